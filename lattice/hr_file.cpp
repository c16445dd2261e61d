// The reader of hopping files in the standard _hr.dat layout:
//
//   <comment line>
//   num_wann
//   nrpts
//   deg_1 ... deg_15          (nrpts values, 15 a line, the last line the rest)
//   ...
//   R1 R2 R3 m n Re Im        (num_wann^2 lines for each of the nrpts R, the
//   ...                        lines of one R consecutive)
//
// Fields are separated by white space; CR line ends, trailing white space and
// blank lines after the last block are accepted.  Nothing is allocated by the
// counts of the header: a block's entries are kept as its lines arrive and
// made into its n x n array once all of them are in.
#include "lattice/tight_binding.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace bubble::detail {

namespace {

// More orbitals than this is not a model but a damaged header.
constexpr std::int64_t max_orbitals = 1000000;

constexpr int degeneracies_per_line = 15;
constexpr int fields_per_hopping = 7;

// The quoted text of a message: quotes, backslashes and control characters
// escaped, so that the message stays one line; long text cut short.
std::string quoted(std::string_view text)
{
    constexpr std::size_t longest = 80;
    std::string out = "\"";
    const std::size_t shown = text.size() > longest ? longest : text.size();
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            const char* digits = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (shown < text.size()) {
        out += "...";
    }
    out += '"';
    return out;
}

constexpr std::string_view end_of_file = "the end of the file";

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) {
            ++i;
        }
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

// A leading '+' is accepted, which std::from_chars alone does not.
std::string_view without_plus(std::string_view field)
{
    if (field.size() > 1 && field[0] == '+' && field[1] != '-' && field[1] != '+') {
        field.remove_prefix(1);
    }
    return field;
}

// The whole field as a decimal integer.
bool read_integer(std::string_view field, std::int64_t& value)
{
    field = without_plus(field);
    const char* end = field.data() + field.size();
    const std::from_chars_result result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// The whole field as a finite double (std::from_chars: independent of the
// locale, correctly rounded).
bool read_real(std::string_view field, double& value)
{
    field = without_plus(field);
    const char* end = field.data() + field.size();
    const std::from_chars_result result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

std::string vector_text(const std::array<int, 3>& r)
{
    return "(" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " + std::to_string(r[2]) + ")";
}

class HrReader {
public:
    HrReader(std::istream& in, const std::string& name) : in_(in), name_(name) {}

    // The next line into line(), false at the end of the file.
    bool next()
    {
        ++number_;
        if (std::getline(in_, line_)) {
            return true;
        }
        if (in_.bad()) {
            throw std::invalid_argument(name_ + ": cannot be read past line " + std::to_string(number_ - 1));
        }
        line_.clear();
        return false;
    }

    // The next line, which must be there.
    void expect_line(const std::string& what)
    {
        if (!next()) {
            fail(what, std::string(end_of_file));
        }
    }

    const std::string& line() const { return line_; }
    std::int64_t number() const { return number_; }

    [[noreturn]] void fail(const std::string& what, const std::string& got) const
    {
        throw std::invalid_argument(name_ + ", line " + std::to_string(number_) + ": expected " + what + ", got " +
                                    got);
    }

private:
    std::istream& in_;
    const std::string& name_;
    std::string line_;
    std::int64_t number_ = 0;
};

// A header line of one positive integer, at most largest.
std::int64_t read_count(HrReader& reader, const std::string& what, std::int64_t largest)
{
    reader.expect_line(what);
    const std::vector<std::string_view> fields = fields_of(reader.line());
    std::int64_t value = 0;
    if (fields.size() != 1 || !read_integer(fields[0], value) || value < 1 || value > largest) {
        reader.fail(what, quoted(reader.line()));
    }
    return value;
}

// One line "R1 R2 R3 m n Re Im", m and n turned into 0-based orbitals.
struct HoppingLine {
    std::array<int, 3> r{0, 0, 0};
    int a = 0;
    int b = 0;
    Complex value;
};

HoppingLine read_hopping(HrReader& reader, std::int64_t orbitals)
{
    const std::vector<std::string_view> fields = fields_of(reader.line());
    if (fields.size() != fields_per_hopping) {
        reader.fail("a line of 7 fields \"R1 R2 R3 m n Re Im\"", quoted(reader.line()));
    }
    HoppingLine hopping;
    const char* r_names[3] = {"R1", "R2", "R3"};
    for (int axis = 0; axis < 3; ++axis) {
        std::int64_t value = 0;
        if (!read_integer(fields[static_cast<std::size_t>(axis)], value) ||
            value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            reader.fail(std::string("an integer ") + r_names[axis], quoted(fields[static_cast<std::size_t>(axis)]));
        }
        hopping.r[static_cast<std::size_t>(axis)] = static_cast<int>(value);
    }
    const char* orbital_names[2] = {"m", "n"};
    int* orbital[2] = {&hopping.a, &hopping.b};
    for (int k = 0; k < 2; ++k) {
        const std::string_view field = fields[static_cast<std::size_t>(3 + k)];
        std::int64_t value = 0;
        if (!read_integer(field, value) || value < 1 || value > orbitals) {
            reader.fail(std::string("an orbital ") + orbital_names[k] + " from 1 to " + std::to_string(orbitals),
                        quoted(field));
        }
        *orbital[k] = static_cast<int>(value - 1);
    }
    double parts[2] = {0.0, 0.0};
    const char* part_names[2] = {"Re", "Im"};
    for (int k = 0; k < 2; ++k) {
        const std::string_view field = fields[static_cast<std::size_t>(5 + k)];
        if (!read_real(field, parts[k])) {
            reader.fail(std::string("a finite number ") + part_names[k], quoted(field));
        }
    }
    hopping.value = Complex(parts[0], parts[1]);
    return hopping;
}

}  // namespace

TightBinding parse_hr(std::istream& in, const std::string& name)
{
    HrReader reader(in, name);
    reader.expect_line("a comment line");
    const std::int64_t orbitals =
        read_count(reader, "the number of orbitals num_wann, one integer from 1 to " + std::to_string(max_orbitals),
                   max_orbitals);
    const std::int64_t vectors = read_count(reader, "the number of lattice vectors nrpts, one positive integer",
                                            std::numeric_limits<int>::max());

    std::vector<int> degeneracies;
    while (static_cast<std::int64_t>(degeneracies.size()) < vectors) {
        const std::int64_t left = vectors - static_cast<std::int64_t>(degeneracies.size());
        const std::int64_t on_line = left < degeneracies_per_line ? left : degeneracies_per_line;
        const std::string what =
            std::to_string(on_line) + " degeneracies (nrpts = " + std::to_string(vectors) + ", 15 a line)";
        reader.expect_line(what);
        const std::vector<std::string_view> fields = fields_of(reader.line());
        if (static_cast<std::int64_t>(fields.size()) != on_line) {
            reader.fail(what, quoted(reader.line()));
        }
        for (const std::string_view field : fields) {
            std::int64_t value = 0;
            if (!read_integer(field, value) || value < 1 || value > std::numeric_limits<int>::max()) {
                reader.fail("a degeneracy, a positive integer", quoted(field));
            }
            degeneracies.push_back(static_cast<int>(value));
        }
    }

    TightBinding model;
    model.orbitals = static_cast<int>(orbitals);
    const std::int64_t lines_per_block = orbitals * orbitals;
    std::map<std::array<int, 3>, std::int64_t> first_line_of;
    // The block being read: its entries (a n + b, value) as they arrive, and
    // the indices seen, for the pair given twice.
    std::vector<std::pair<std::size_t, Complex>> entries;
    std::unordered_set<std::size_t> seen_pairs;
    for (std::size_t block = 0; block < degeneracies.size(); ++block) {
        const std::string block_name = "lattice vector " + std::to_string(block + 1) + " of " + std::to_string(vectors);
        std::array<int, 3> r{0, 0, 0};
        std::int64_t first_line = 0;
        entries.clear();
        seen_pairs.clear();
        for (std::int64_t k = 0; k < lines_per_block; ++k) {
            if (k == 0) {
                reader.expect_line("the first line of the block of " + block_name);
            } else {
                reader.expect_line("line " + std::to_string(k + 1) + " of the " + std::to_string(lines_per_block) +
                                   " of the block of R = " + vector_text(r) + " from line " +
                                   std::to_string(first_line));
            }
            const HoppingLine hopping = read_hopping(reader, orbitals);
            if (k == 0) {
                r = hopping.r;
                first_line = reader.number();
                const auto [earlier, is_new] = first_line_of.emplace(r, first_line);
                if (!is_new) {
                    reader.fail("a lattice vector not given before (the block of R = " + vector_text(r) +
                                    " began on line " + std::to_string(earlier->second) + ")",
                                quoted(reader.line()));
                }
            } else if (hopping.r != r) {
                reader.fail("R = " + vector_text(r) + " as in the block from line " + std::to_string(first_line) +
                                " (" + std::to_string(lines_per_block) + " lines for each R)",
                            quoted(reader.line()));
            }
            const std::size_t index = static_cast<std::size_t>(hopping.a) * static_cast<std::size_t>(orbitals) +
                                      static_cast<std::size_t>(hopping.b);
            if (!seen_pairs.insert(index).second) {
                reader.fail("a pair m, n not given before in the block of R = " + vector_text(r),
                            quoted(reader.line()));
            }
            entries.emplace_back(index, hopping.value);
        }
        HoppingBlock done;
        done.r = r;
        done.h.assign(static_cast<std::size_t>(lines_per_block), Complex(0.0, 0.0));
        const double degeneracy = degeneracies[block];
        for (const auto& [index, value] : entries) {
            done.h[index] = value / degeneracy;
        }
        model.blocks.push_back(std::move(done));
    }

    while (reader.next()) {
        if (!fields_of(reader.line()).empty()) {
            reader.fail("the end of the file after the last block (nrpts = " + std::to_string(vectors) + ")",
                        quoted(reader.line()));
        }
    }

    try {
        check_tight_binding(model);
    } catch (const std::invalid_argument& refused) {
        throw std::invalid_argument(name + ": " + refused.what());
    }
    return model;
}

TightBinding read_hr_file(const std::string& path)
{
    std::ifstream in(path);
    if (in) {
        // A directory opens; its first read fails.
        in.peek();
    }
    if (!in || in.bad()) {
        const int error = errno;
        throw std::invalid_argument(path + ": cannot be read: " + std::strerror(error));
    }
    return parse_hr(in, path);
}

}  // namespace bubble::detail
