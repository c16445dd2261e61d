/*
 * Turns the finished results of a run into text on a stream, as an aligned table, as CSV or as
 * JSON, according to the invocation's format; for HDF5 the stream gets nothing but a flush. Large
 * results go out as they are formed: the JSON through JsonText's single block, the CSV as numbered
 * rows that BandRows or ModelRows can form from a row number alone, so that write_ordered_rows can
 * share them among threads. The instability and pairing documents are built whole with nlohmann's
 * ordered_json and then dumped. output_bytes and model_output_bytes work out a writer's memory
 * from the same counts and row widths, so a change to a CSV row or to a kept text has to be made
 * there too.
 */
#include "command/output.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "command/hdf5_output.h"
#include "command/ordered_rows.h"

namespace bubble::command {

namespace {

using Json = nlohmann::ordered_json;

// Returns a pointer into result.parameters, which holds while that vector is neither changed nor
// destroyed. A repeated name, as "interaction" can be, gives its first entry; a name that is not
// there gives null, which write_header_lines uses to tell whether a clause applies.
const Parameter* parameter_of(const Result& result, const char* name)
{
    for (const Parameter& p : result.parameters) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

// The value as text by the alternative the variant holds: an integer in plain decimal, a double
// through exact_text so that it reads back unchanged, a string as it is. The last line takes what
// is left to be a string; std::get would throw std::bad_variant_access for another alternative.
std::string value_text(const Parameter& p)
{
    if (const long long* i = std::get_if<long long>(&p.value)) {
        return std::to_string(*i);
    }
    if (const double* d = std::get_if<double>(&p.value)) {
        return exact_text(*d);
    }
    return std::get<std::string>(p.value);
}

// A missing parameter gives an empty text rather than an error. A caller that compares the text
// with "0" or "none" therefore needs the parameter to be there, since an empty text differs from
// both.
std::string parameter_text(const Result& result, const char* name)
{
    const Parameter* p = parameter_of(result, name);
    return p == nullptr ? std::string() : value_text(*p);
}

// A JSON document written as it is made, laid out as nlohmann's dump(1)
// lays one out (one space of indent a level, "key": value, one member or
// element a line, {} and [] when empty), so that the text is the one a
// document built whole and dumped would have, without the document: the
// writer holds one block of text, and nothing of it allocates.  Doubles go
// through the function nlohmann's serializer calls for them (its Grisu2
// shortest round trip), a non-finite one as null, as it writes them.
class JsonText {
public:
    // Keeps a reference to the stream, which has to outlive the writer. Text reaches the stream
    // when the block is full and in finish(), not before.
    explicit JsonText(std::ostream& out) : out_(out) {}
    // A copy would carry the same unwritten block and send it to the stream a second time.
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;

    // Each begin needs its own end, in nested order; the closing bracket is the one the caller
    // asks for and is not compared with the one that was opened.
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The next member's key; its value follows.
    void key(std::string_view name)
    {
        // The separator belongs to the key, not to the value: next_element puts the comma, the new
        // line and the indent here, and after_key_ tells the value that follows to stay on this
        // line.
        next_element();
        string_text(name);
        text(": ");
        after_key_ = true;
    }

    void number(double value)
    {
        // Comes before the test for null as well, since null too is an element that needs its
        // separator and its count.
        next_value();
        // JSON has no text for NaN or infinity, and nlohmann's to_chars takes finite values only.
        // Writers that want to keep an infinite bound apart from null test for it themselves and
        // write "unbounded".
        if (!std::isfinite(value)) {
            text("null");
            return;
        }
        // Room to spare for a shortest round-trip double, sign and exponent included. This
        // function puts ".0" on a whole value it writes without an exponent, so 1 is 1.0 here but
        // 1 in the CSV and the table, which use std::to_chars.
        char digits[64];
        text(std::string_view(digits, static_cast<std::size_t>(
                                          nlohmann::detail::to_chars(digits, digits + sizeof digits, value) - digits)));
    }
    void integer(long long value)
    {
        next_value();
        // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
        // has no failure to test for.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    void string(std::string_view value)
    {
        next_value();
        string_text(value);
    }
    void boolean(bool value)
    {
        next_value();
        text(value ? "true" : "false");
    }

    // One array of `count` doubles part(i), i = 0 .. count-1.
    template <typename Part>
    void numbers(std::size_t count, Part part)
    {
        // part is called once for each index, in rising order, as the element is written, so the
        // values need no array of their own. A count of 0 leaves [] on one line.
        begin_array();
        for (std::size_t i = 0; i < count; ++i) {
            number(part(i));
        }
        end_array();
    }

    // The document's end: a newline, and everything out to the stream.
    void finish()
    {
        // There is no destructor that flushes, so a document that ends without this call loses
        // whatever the block still holds, up to 32768 bytes. Call it once, after the outermost
        // end.
        character('\n');
        flush();
    }

private:
    // Levels that have a counter of their own. The deepest document written through this class is
    // the band's JSON with responses, six levels: the document, results, one entry, responses, one
    // response, its array of numbers.
    static constexpr int max_depth = 16;
    // 32768 bytes inside the object itself; writer_bytes follows it through sizeof(JsonText), so a
    // change here is counted there without further work.
    static constexpr std::size_t capacity = std::size_t{1} << 15;

    // The members or elements written so far into the innermost object or
    // array (the command's documents nest four deep at most).
    long& elements() { return elements_[depth_ <= max_depth ? depth_ - 1 : max_depth - 1]; }

    void open(char bracket)
    {
        // The new object or array is itself a value of its parent, so its separator is written and
        // counted while depth_ still means the parent. Then the depth grows, and the new level's
        // counter is cleared because an earlier sibling may have used the same slot.
        next_value();
        character(bracket);
        ++depth_;
        elements() = 0;
    }
    void close(char bracket)
    {
        // Read before depth_ falls, because elements() looks at the innermost open level. With no
        // elements the bracket closes on the line it opened on; otherwise it goes on a line of its
        // own at the parent's indent.
        const bool any = elements() > 0;
        --depth_;
        if (any) {
            character('\n');
            indent(depth_);
        }
        character(bracket);
    }
    // Before a member or an element: the separator, a new line, the indent.
    void next_element()
    {
        // The outermost value has no parent: it takes no separator and no new line, and elements()
        // has no slot for depth 0.
        if (depth_ == 0) {
            return;
        }
        // The count is tested before it is raised: 0 gives a bare new line for the first element,
        // 1 and above a comma first. With the comma written before an element and not after it,
        // nobody has to know which element is the last.
        text(elements()++ > 0 ? ",\n" : "\n");
        indent(depth_);
    }
    // A value: a member's, right after its key, or an array's element.
    void next_value()
    {
        // Clears the mark as it uses it, so the next value without a key is an array element
        // again. Within an object each value must therefore follow its own key().
        if (after_key_) {
            after_key_ = false;
        } else {
            next_element();
        }
    }
    // The depth is a parameter because the callers mean different levels: close() passes the
    // parent's, next_element that of the level being filled.
    void indent(int depth)
    {
        for (int i = 0; i < depth; ++i) {
            character(' ');
        }
    }
    // Quoted and escaped as the serializer escapes without ensure_ascii:
    // the quote, the backslash and the control characters.
    void string_text(std::string_view value)
    {
        // Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays as it came.
        character('"');
        for (const char c : value) {
            const char* escape = c == '"'   ? "\\\""
                                 : c == '\\' ? "\\\\"
                                 : c == '\b' ? "\\b"
                                 : c == '\f' ? "\\f"
                                 : c == '\n' ? "\\n"
                                 : c == '\r' ? "\\r"
                                 : c == '\t' ? "\\t"
                                             : nullptr;
            if (escape != nullptr) {
                text(escape);
            } else if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                text(escaped);
            } else {
                character(c);
            }
        }
        character('"');
    }
    // Goes character by character, so a piece may straddle two blocks and the test for a full
    // block stands in one place.
    void text(std::string_view piece)
    {
        for (const char c : piece) {
            character(c);
        }
    }
    void character(char c)
    {
        // Tested before the store, so length_ never passes capacity and there is room for c.
        if (length_ == capacity) {
            flush();
        }
        buffer_[length_++] = c;
    }
    void flush()
    {
        // A failed write is kept in the stream's own state and not looked at here. Setting length_
        // back to 0 makes the block reusable, and a second flush in a row writes nothing.
        out_.write(buffer_, static_cast<std::streamsize>(length_));
        length_ = 0;
    }

    std::ostream& out_;
    // Objects and arrays open at the moment; 0 before the document and after its end.
    int depth_ = 0;
    // Slot depth_ - 1 belongs to the innermost level. Levels beyond max_depth share the last slot,
    // which keeps the index inside the array.
    long elements_[max_depth] = {};
    // True only between key() and the value that follows it.
    bool after_key_ = false;
    std::size_t length_ = 0;
    // Not initialised: only the first length_ bytes are ever read.
    char buffer_[capacity];
};

// The kind of the value decides the JSON type: an integer has to go through integer(), since
// number() would write 4 as 4.0.
void parameter_json(JsonText& json, const Parameter& p)
{
    if (const long long* i = std::get_if<long long>(&p.value)) {
        json.integer(*i);
    } else if (const double* d = std::get_if<double>(&p.value)) {
        json.number(*d);
    } else {
        json.string(std::get<std::string>(p.value));
    }
}

// The repeated "interaction" parameter goes under a plural key, as its values are gathered in an
// array. The view refers to p.name or to a literal, so it is good for as long as p is.
std::string_view json_key(const Parameter& p)
{
    return p.name == "interaction" ? std::string_view("interactions") : std::string_view(p.name);
}

// The parameters as a JSON object, each name once where it first comes: the
// interactions as one array "interactions", another repeated name with its
// last value.
void parameters_json(JsonText& json, const std::vector<Parameter>& parameters)
{
    json.begin_object();
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const std::string_view key = json_key(parameters[i]);
        bool seen = false;
        // Compares the JSON keys, not the names, so the test agrees with what is written. The scan
        // is quadratic in the number of parameters but needs no set beside it.
        for (std::size_t j = 0; j < i && !seen; ++j) {
            seen = json_key(parameters[j]) == key;
        }
        if (seen) {
            continue;
        }
        json.key(key);
        if (parameters[i].name == "interaction") {
            json.begin_array();
            // Can start at i because this is the first parameter with that key; the later ones are
            // skipped by the test above when the outer loop reaches them.
            for (std::size_t j = i; j < parameters.size(); ++j) {
                if (parameters[j].name == "interaction") {
                    parameter_json(json, parameters[j]);
                }
            }
            json.end_array();
        } else {
            // Parameters a = 1, b = 2, a = 3 give {"a": 3, "b": 2}: the place is that of the first
            // a, the value that of the last. Without a later match i itself stays.
            std::size_t last = i;
            for (std::size_t j = i + 1; j < parameters.size(); ++j) {
                last = json_key(parameters[j]) == key ? j : last;
            }
            parameter_json(json, parameters[last]);
        }
    }
    json.end_object();
}

// The axis is told from the data: a result with real frequencies w counts as real-axis, and one
// without them is read through nu, even if nu is empty too.
bool real_axis(const Result& result)
{
    return !result.w.empty();
}

// The M of the layouts below: a route's values hold this many numbers for each point, so entry (i,
// m) is at i M + m.
std::size_t frequencies_of(const Result& result)
{
    return real_axis(result) ? result.w.size() : result.nu.size();
}

// Momenta off the grid take precedence: when there are some, points is not looked at. The point
// index i of the band's writers runs over whichever list this counts.
std::size_t points_of(const Result& result)
{
    return result.momenta.empty() ? result.points.size() : result.momenta.size();
}

// A grid point prints as its integer index, in units of 2 pi/L, and a free momentum as a double in
// units of pi; write_table states the unit in its header. i must be below points_of(result).
std::string qx_text(const Result& result, std::size_t i)
{
    return result.momenta.empty() ? std::to_string(result.points[i].x) : exact_text(result.momenta[i].qx);
}

std::string qy_text(const Result& result, std::size_t i)
{
    return result.momenta.empty() ? std::to_string(result.points[i].y) : exact_text(result.momenta[i].qy);
}

// The text that stands for a response that is undefined: at a point where
// the paramagnet is unstable in the channel (api/bubble.h, Unstable).
constexpr const char* unstable_text = "unstable";

// Result::unstable unfolded, for the writers to ask of each row whether a
// channel's response is undefined at (route, interaction, point), the route
// and the interaction by their index in the result.
class UnstableFlags {
public:
    // The number of interactions is taken from the first route, so the layout needs each route to
    // hold as many responses as the first. Without routes or responses the table is empty and must
    // not be asked.
    explicit UnstableFlags(const Result& result)
        : interactions_(result.routes.empty() ? 0 : result.routes.front().responses.size()),
          points_(result.momenta.empty() ? result.points.size() : result.momenta.size()),
          flags_(result.routes.size() * interactions_ * 2 * points_, 0)
    {
        for (const Unstable& entry : result.unstable) {
            // An entry names its route and its interaction by value, and they are turned into
            // indices here by comparison. The interaction is compared as an exact double, so both
            // must come from the same number. The search does not stop at the first match, so an
            // interaction listed twice is flagged in both places.
            for (std::size_t r = 0; r < result.routes.size(); ++r) {
                // The route test sits in the loop's condition: for another route it fails at once
                // and the loop does nothing.
                for (std::size_t u = 0; result.routes[r].route == entry.route && u < interactions_; ++u) {
                    if (result.routes[r].responses[u].interaction == entry.interaction) {
                        for (std::size_t p : entry.points) {
                            flags_[at(r, u, entry.channel, p)] = 1;
                        }
                    }
                }
            }
        }
    }
    bool operator()(std::size_t route, std::size_t interaction, Channel channel, std::size_t point) const
    {
        // Not range-checked: the indices must lie within the counts the constructor took.
        return flags_[at(route, interaction, channel, point)] != 0;
    }

private:
    std::size_t at(std::size_t route, std::size_t interaction, Channel channel, std::size_t point) const
    {
        // Four indices packed into one, the point fastest. With 2 interactions and 10 points,
        // route 1, interaction 0, charge, point 3 is ((1 * 2 + 0) * 2 + 1) * 10 + 3 = 53.
        return ((route * interactions_ + interaction) * 2 + (channel == Channel::spin ? 0 : 1)) * points_ + point;
    }

    std::size_t interactions_;
    std::size_t points_;
    // One byte a flag, 0 for defined. output_bytes counts the same product of routes,
    // interactions, two channels and points.
    std::vector<unsigned char> flags_;
};

std::size_t route_index(const Result& result, const RouteValues& route)
{
    // Works by address, so route has to be the very element of result.routes, taken by reference;
    // the address of a copy would give a meaningless distance.
    return static_cast<std::size_t>(&route - result.routes.data());
}

// Calls row(route, point, frequency, response) for every row of the output:
// response is -1 for none, else the index of the interaction.
template <typename Row>
void for_each_row(const Result& result, Row row)
{
    // The interaction runs fastest, then the frequency, the point and the route. BandRows::form
    // takes row numbers apart in the same order, so the table and the CSV list their rows alike.
    const std::size_t frequencies = frequencies_of(result);
    for (const RouteValues& route : result.routes) {
        for (std::size_t i = 0; i < points_of(result); ++i) {
            for (std::size_t m = 0; m < frequencies; ++m) {
                // Without responses the row still has to appear once, and -1 tells the callback to
                // leave the response columns out. The loop below then has nothing to do.
                if (route.responses.empty()) {
                    row(route, i, m, -1);
                }
                for (std::size_t u = 0; u < route.responses.size(); ++u) {
                    row(route, i, m, static_cast<int>(u));
                }
            }
        }
    }
}

// Reads the run's parameters back from result.parameters by name and prints them as lines
// beginning with #, so that a reader of the columns can skip them.
void write_header_lines(const Result& result, std::ostream& out, const char* what)
{
    const std::string lattice = parameter_text(result, "lattice");
    out << "# bubble " << version() << ": " << what << '\n';
    out << "# lattice " << lattice << " x " << lattice << ", temperature " << parameter_text(result, "temperature")
        << " (beta " << parameter_text(result, "beta") << ")";
    const std::string nf = parameter_text(result, "nf");
    // NF and its tail correction are reported when the text is other than "0", and the equal
    // energies below when theirs is other than "none".
    if (nf != "0") {
        out << ", NF " << nf << ", tail correction " << parameter_text(result, "tail_correction");
    }
    if (parameter_text(result, "equal_energies") != "none") {
        out << ", equal energies " << parameter_text(result, "equal_energies");
    }
    // dlr_rank decides for the three dlr figures together; when it is absent the whole clause is
    // left out.
    if (parameter_of(result, "dlr_rank") != nullptr) {
        out << ", dlr accuracy " << parameter_text(result, "accuracy") << " (rank " << parameter_text(result, "dlr_rank")
            << ", cut-off beta W " << parameter_text(result, "dlr_cutoff") << ")";
    }
    out << '\n';
    out << "# band eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + cos 2ky) - mu: t "
        << parameter_text(result, "t") << ", t1 " << parameter_text(result, "t1") << ", t2 "
        << parameter_text(result, "t2") << ", mu " << parameter_text(result, "mu");
    if (parameter_of(result, "density") != nullptr) {
        out << " (density " << parameter_text(result, "density") << ")";
    }
    out << '\n';
    out << "# error bounds, max|error| / max|value| as each route's check finds it:";
    for (const RouteValues& route : result.routes) {
        // The address comparison picks out the first route, which takes a space where the others
        // take a comma.
        out << (&route == &result.routes.front() ? " " : ", ") << route_name(route.route) << ' '
            << bound_text(route.error_bound);
    }
    out << '\n';
    // What ran of the direct route where the default routes left it out.
    if (result.sampled_check) {
        const SampledCheck& check = *result.sampled_check;
        out << "# sampled check: the direct route at";
        for (const GridPoint& p : check.points) {
            out << (&p == &check.points.front() ? " (" : ", (") << p.x << ", " << p.y << ')';
        }
        out << " alone, every m: max|dlr - direct| / max|dlr| " << bound_text(check.difference)
            << ", within the bounds " << bound_text(check.bound) << " (--route dlr,direct runs it everywhere)\n";
    }
}

void write_table(const Result& result, std::ostream& out)
{
    const bool real = real_axis(result);
    // The first route speaks for the others here, as the heading and the response columns are laid
    // out once for the whole table.
    const bool responses = !result.routes.empty() && !result.routes.front().responses.empty();
    write_header_lines(result, out, real ? "the retarded bare bubble chi0(q, w + i broadening)"
                                         : "the bare particle-hole bubble chi0(q, i nu_m)");
    if (result.momenta.empty()) {
        out << "# q = (qx, qy) 2 pi/" << parameter_text(result, "lattice");
    } else {
        out << "# q = (qx, qy) pi";
    }
    // The count is unsigned, so this needs at least one frequency; 8 frequencies give "0 .. 7".
    const std::string last = std::to_string(frequencies_of(result) - 1);
    out << (real ? ", z = w + i " + parameter_text(result, "broadening") + ", j = 0 .. " + last
                 : ", nu_m = 2 m pi/beta, m = 0 .. " + last)
        << '\n';
    if (responses) {
        out << "# RPA responses at U =";
        for (const ResponseValues& r : result.routes.front().responses) {
            out << (&r == &result.routes.front().responses.front() ? " " : ", ") << exact_text(r.interaction);
        }
        out << ": spin chi0/(1 - U chi0), charge chi0/(1 + U chi0)\n";
        if (!result.unstable.empty()) {
            out << "# " << unstable_text
                << ": the paramagnet is unstable in the channel at that q (1 - U chi0(q, 0) <= 0 for spin, "
                   "1 + U chi0(q, 0) <= 0 for charge), where its response is undefined\n";
        }
    }
    // A grid index has at most 4 digits (L/2 <= 2048); a momentum off the
    // grid is a double, whose shortest text takes up to 24 characters
    // ("-2.2250738585072014e-308"): each column one wider, so that a space
    // always parts it from the one before.
    const int q_width = result.momenta.empty() ? 5 : 25;
    // The widths here and in the rows below have to stay equal, field by field, or the headings
    // drift off their columns: 7 for the route, q_width twice, 7 for the index, then 25 for each
    // double. setw holds for one field while std::left and std::right persist, which is why the
    // alignment is switched back after the route.
    out << std::left << std::setw(7) << "route" << std::right << std::setw(q_width) << "qx" << std::setw(q_width)
        << "qy" << std::setw(7) << (real ? "j" : "m") << std::setw(25) << (real ? "w" : "nu_m") << std::setw(25)
        << "Re chi0" << std::setw(25) << "Im chi0";
    if (responses) {
        out << std::setw(25) << "U" << std::setw(25) << "Re spin" << std::setw(25) << "Im spin" << std::setw(25)
            << "Re charge" << std::setw(25) << "Im charge";
    }
    out << '\n';
    const std::size_t frequencies = frequencies_of(result);
    const UnstableFlags unstable(result);
    for_each_row(result, [&](const RouteValues& route, std::size_t i, std::size_t m, int u) {
        // Values lie point by point with the frequencies inside: with 3 frequencies, point 2 at m
        // = 1 is entry 2 * 3 + 1 = 7. The response arrays use the same index.
        const std::size_t at = i * frequencies + m;
        const Complex v = route.values[at];
        out << std::left << std::setw(7) << route_name(route.route) << std::right << std::setw(q_width)
            << qx_text(result, i) << std::setw(q_width) << qy_text(result, i) << std::setw(7) << m << std::setw(25)
            << exact_text(real ? result.w[m] : result.nu[m]) << std::setw(25) << exact_text(v.real())
            << std::setw(25) << exact_text(v.imag());
        if (u >= 0) {
            const ResponseValues& r = route.responses[static_cast<std::size_t>(u)];
            out << std::setw(25) << exact_text(r.interaction);
            for (Channel channel : {Channel::spin, Channel::charge}) {
                const Complex value = (channel == Channel::spin ? r.spin : r.charge)[at];
                const bool undefined = unstable(route_index(result, route), static_cast<std::size_t>(u), channel, i);
                // The word replaces both parts, so no number is shown for an undefined response;
                // chi0 itself still stands on the row.
                out << std::setw(25) << (undefined ? unstable_text : exact_text(value.real())) << std::setw(25)
                    << (undefined ? unstable_text : exact_text(value.imag()));
            }
        }
        out << '\n';
    });
}

// The CSV's rows, each a run of fields of bounded length: a route's name,
// then per field a number's shortest text (24 characters at most, the
// width of "-2.2250738585072014e-308", or "unstable") and its separator;
// route_name_bytes holds the longest of route_name()'s names ("direct").
constexpr std::size_t route_name_bytes = 16;
// 24 characters of number and one separator. It is also the limit that number_at and integer_at
// give to std::to_chars.
constexpr std::size_t field_bytes = 25;

// A row of the band's CSV: route, qx, qy, m or w, re, im (and nu), then
// with responses interaction and four parts, and the newline.
constexpr std::size_t band_row_bytes(bool responses)
{
    // The six fields are qx, qy, the frequency, re, im and nu; the five more are the interaction
    // and both parts of the two responses. That makes 16 + 6 * 25 + 1 = 167 bytes without
    // responses and 16 + 11 * 25 + 1 = 292 with them. A new column has to be added here too, since
    // form() writes without testing for the end of its room.
    return route_name_bytes + (6 + (responses ? 5 : 0)) * field_bytes + 1;
}

// Writes no terminating null and returns the place after the last character, so calls chain. The
// caller must leave field_bytes free at at; a double's shortest text is 24 characters at most, so
// the conversion fits and its error code is not examined.
char* number_at(char* at, double value)
{
    return std::to_chars(at, at + field_bytes, value).ptr;
}

// The same for integers: a 64-bit value takes 20 characters at most, so it fits a field as well.
template <typename Integer>
char* integer_at(char* at, Integer value)
{
    return std::to_chars(at, at + field_bytes, value).ptr;
}

// Copies without a bound of its own, so the caller answers for the room. Source and target must
// not overlap, as std::memcpy requires; when form() repeats an earlier part of its own output,
// that part ends before at.
char* text_at(char* at, std::string_view text)
{
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// The text of one frequency's fields, before the values ("m," or "w,") and
// after them (",nu" on the imaginary axis, nothing on the real one).
struct FrequencyText {
    FixedText head;
    FixedText tail;
};

std::vector<FrequencyText> frequency_texts(const std::vector<double>& nu, const std::vector<double>& w)
{
    const bool real = !w.empty();
    std::vector<FrequencyText> texts(real ? w.size() : nu.size());
    for (std::size_t m = 0; m < texts.size(); ++m) {
        // Twice a field's size, so a comma before or after the longest number still fits.
        char field[2 * field_bytes];
        char* end = real ? number_at(field, w[m]) : integer_at(field, m);
        *end++ = ',';
        texts[m].head = fixed_text(std::string_view(field, static_cast<std::size_t>(end - field)));
        if (!real) {
            // The same array serves again for the tail, the comma first and the number after it.
            field[0] = ',';
            end = number_at(field + 1, nu[m]);
            texts[m].tail = fixed_text(std::string_view(field, static_cast<std::size_t>(end - field)));
        }
    }
    return texts;
}

// Bytes the CSV writers hold beside their rows in flight: the texts of the
// frequencies, and of `pieces` more fixed texts.
std::size_t fixed_texts_bytes(std::size_t frequencies, std::size_t pieces)
{
    // Counts what the row classes keep: one FrequencyText a frequency in texts_, the pieces in
    // interaction_ or pair_, and the two vector objects themselves.
    return frequencies * sizeof(FrequencyText) + pieces * sizeof(FixedText) + 2 * sizeof(std::vector<char>);
}

// The band's CSV rows, in the order of for_each_row: row ((r P + i) M + m) U'
// + u of route r, point i, frequency m and interaction u, U' = max(1, U).
// What repeats from row to row is made once: each frequency's text, each
// interaction's, a point's ("route,qx,qy,") once per point of a chunk, and
// with responses the part up to nu once per route, point and frequency.
class BandRows {
public:
    // Makes the shared texts before the first row is formed. Members are initialised in the order
    // they are declared, whatever the order of this list, so interactions_ has to stay declared
    // ahead of per_frequency_, which reads it. The result is held by reference and must outlive
    // this object.
    explicit BandRows(const Result& result)
        : result_(result),
          unstable_(result),
          frequencies_(frequencies_of(result)),
          points_(points_of(result)),
          interactions_(result.routes.empty() ? 0 : result.routes.front().responses.size()),
          per_frequency_(interactions_ > 0 ? interactions_ : 1),
          texts_(frequency_texts(result.nu, result.w))
    {
        for (const RouteValues& route : result.routes) {
            for (const ResponseValues& r : route.responses) {
                // A comma and then the number, in one byte more than a field; U = 4 gives ",4".
                // The routes are the outer loop, which is what puts a text at r U + u, provided
                // each route holds the same number of responses.
                char field[field_bytes + 1] = {','};
                interaction_.push_back(fixed_text(std::string_view(
                    field, static_cast<std::size_t>(number_at(field + 1, r.interaction) - field))));
            }
        }
    }

    // The rows of the file without its header; 3 routes, 3 points, 4 frequencies and 2
    // interactions make 72.
    std::size_t rows() const { return result_.routes.size() * points_ * frequencies_ * per_frequency_; }
    std::size_t row_bytes() const { return band_row_bytes(interactions_ > 0); }

    // Writes rows first to last - 1 at at and returns the end of what it wrote. The row number
    // alone says where to start and the members are only read, so chunks can be formed in any
    // order and on several threads at once. first must be below rows(), and the point and
    // frequency counts must not be 0, because they divide below; write_csv returns before this
    // when either is.
    char* form(std::size_t first, std::size_t last, char* at) const
    {
        // Peels the indices off the row number, the fastest first. With 3 points, 4 frequencies
        // and 2 interactions, row 53 has u = 53 % 2 = 1, leaving 26; m = 26 % 4 = 2, leaving 6; i
        // = 6 % 3 = 0 and r = 6 / 3 = 2. Going back, ((2 * 3 + 0) * 4 + 2) * 2 + 1 = 53.
        std::size_t rest = first;
        std::size_t u = rest % per_frequency_;
        rest /= per_frequency_;
        std::size_t m = rest % frequencies_;
        rest /= frequencies_;
        std::size_t i = rest % points_;
        std::size_t r = rest / points_;
        char point[route_name_bytes + 3 * field_bytes];
        std::size_t point_length = point_text(r, i, point);
        // Points into the output already written, not at a copy: the part of a row that is the
        // same for each interaction of one frequency. Null while there is nothing to repeat.
        const char* common = nullptr;
        std::size_t common_length = 0;
        for (std::size_t row = first; row < last; ++row) {
            const RouteValues& route = result_.routes[r];
            const std::size_t at_value = i * frequencies_ + m;
            // A chunk may begin in the middle of a frequency, with u above 0 and no row before it
            // to copy from, so the null test is needed beside u == 0.
            if (u == 0 || common == nullptr) {
                char* start = at;
                at = text_at(at, std::string_view(point, point_length));
                at = append(at, texts_[m].head);
                const Complex v = route.values[at_value];
                at = number_at(at, v.real());
                *at++ = ',';
                at = number_at(at, v.imag());
                at = append(at, texts_[m].tail);
                // Later rows are only appended after this stretch, so it stays intact until the
                // frequency changes.
                common = start;
                common_length = static_cast<std::size_t>(at - start);
            } else {
                at = text_at(at, std::string_view(common, common_length));
            }
            // Without responses the row ends after nu; per_frequency_ is 1 then, so u stays 0.
            if (interactions_ > 0) {
                const ResponseValues& response = route.responses[u];
                at = append(at, interaction_[r * interactions_ + u]);
                for (Channel channel : {Channel::spin, Channel::charge}) {
                    const Complex value = (channel == Channel::spin ? response.spin : response.charge)[at_value];
                    if (unstable_(r, u, channel, i)) {
                        // Two fields in one literal, 18 bytes with their commas, well within the
                        // two fields that band_row_bytes allows for them.
                        at = text_at(at, ",unstable,unstable");
                    } else {
                        *at++ = ',';
                        at = number_at(at, value.real());
                        *at++ = ',';
                        at = number_at(at, value.imag());
                    }
                }
            }
            *at++ = '\n';
            // Steps the indices like an odometer, which saves the divisions on each row: u turns
            // over into m, m into i, i into r.
            if (++u == per_frequency_) {
                u = 0;
                // The next row has another frequency, so the kept part no longer applies.
                common = nullptr;
                if (++m == frequencies_) {
                    m = 0;
                    if (++i == points_) {
                        i = 0;
                        ++r;
                    }
                    // After the last row of the output r equals the number of routes, and
                    // point_text would read past the end of them. The test also spares a text that
                    // this chunk would not use.
                    if (row + 1 < last) {
                        point_length = point_text(r, i, point);
                    }
                }
            }
        }
        return at;
    }

private:
    // "route,qx,qy," of route r at point i.
    std::size_t point_text(std::size_t r, std::size_t i, char* point) const
    {
        // Ends in a comma, so that a frequency's head follows directly: "direct,0,3," and then
        // "2,". The length is returned because the text has no terminating null.
        char* at = text_at(point, route_name(result_.routes[r].route));
        *at++ = ',';
        // Has to tell grid points from momenta as points_of() does, or i would index the wrong
        // list.
        if (result_.momenta.empty()) {
            at = integer_at(at, result_.points[i].x);
            *at++ = ',';
            at = integer_at(at, result_.points[i].y);
        } else {
            at = number_at(at, result_.momenta[i].qx);
            *at++ = ',';
            at = number_at(at, result_.momenta[i].qy);
        }
        *at++ = ',';
        return static_cast<std::size_t>(at - point);
    }

    const Result& result_;
    const UnstableFlags unstable_;
    std::size_t frequencies_;
    std::size_t points_;
    std::size_t interactions_;
    // Rows for one route, point and frequency: 1 without responses, so that form() does not divide
    // by 0 here.
    std::size_t per_frequency_;
    std::vector<FrequencyText> texts_;
    std::vector<FixedText> interaction_;  // ",U" of route r's interaction u at r U + u
};

// The threads the CSV writers form their rows on: the run's, as the library
// resolves them (Request::threads, every hardware thread for 0); a run's
// resolved request where the invocation holds one.
int csv_threads(int threads)
{
    // A positive count is taken as it is; 0 and below ask for the hardware's.
    if (threads > 0) {
        return threads;
    }
    // The standard lets hardware_concurrency return 0 when the number is not known; one thread is
    // used then, so the count is at least 1.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int band_threads(const Invocation& invocation)
{
    return csv_threads(invocation.problem ? invocation.problem->request().threads : invocation.request.threads);
}

int model_threads(const Invocation& invocation)
{
    return csv_threads(invocation.model_request.threads);
}

void write_csv(const Result& result, std::ostream& out, int threads)
{
    const bool real = real_axis(result);
    const bool responses = !result.routes.empty() && !result.routes.front().responses.empty();
    // The axes differ by more than a name: m needs nu as a further column at the end of the chi0
    // part, while w says everything in one field. The head and tail of FrequencyText carry the
    // same distinction, so the header and frequency_texts have to change together.
    out << (real ? "route,qx,qy,w,re,im" : "route,qx,qy,m,re,im,nu");
    out << (responses ? ",interaction,spin_re,spin_im,charge_re,charge_im\n" : "\n");
    // An empty result is a header alone. form() must not be reached with either count at 0, since
    // it takes remainders by both.
    if (frequencies_of(result) == 0 || points_of(result) == 0) {
        return;
    }
    const BandRows rows(result);
    // row_bytes() is the bound that the unchecked writes in form() count on. The lambda refers to
    // rows, so the call has to be done with it before it returns.
    write_ordered_rows(out, rows.rows(), rows.row_bytes(), threads,
                       [&rows](std::size_t first, std::size_t last, char* at) { return rows.form(first, last, at); });
}

// The real or the imaginary parts of values[first .. first + count - 1].
void parts(JsonText& json, const std::vector<Complex>& values, std::size_t first, std::size_t count, bool real_part)
{
    // Reads the values as the numbers are written, so no array of real or imaginary parts is
    // built. first + count must not pass the end of values.
    json.numbers(count, [&](std::size_t m) { return real_part ? values[first + m].real() : values[first + m].imag(); });
}

void axis_json(JsonText& json, const std::vector<double>& values)
{
    json.numbers(values.size(), [&](std::size_t m) { return values[m]; });
}

// The sampled check's points, difference and bound: "sampled_check":
// {"route": "direct", "points": [[x, y], ...], "difference": D, "bound": B,
// "within": true}.
void sampled_check_json(JsonText& json, const SampledCheck& check)
{
    json.key("sampled_check");
    json.begin_object();
    json.key("route");
    json.string("direct");
    json.key("points");
    json.begin_array();
    for (const GridPoint& p : check.points) {
        json.begin_array();
        json.integer(p.x);
        json.integer(p.y);
        json.end_array();
    }
    json.end_array();
    // Both figures go through one loop and so treat a non-finite value alike: number() would turn
    // it into null, where a reader is to find the word instead.
    for (const auto& figure : {std::make_pair("difference", check.difference), std::make_pair("bound", check.bound)}) {
        json.key(figure.first);
        if (std::isfinite(figure.second)) {
            json.number(figure.second);
        } else {
            json.string("unbounded");
        }
    }
    json.key("within");
    json.boolean(check.within);
    json.end_object();
}

// Writes the document straight from the result, member by member. The sequence of calls is the
// layout: moving a key() with its value moves the member, and each begin has its end in this
// function or in the helper that opened it.
void write_json(const Result& result, std::ostream& out)
{
    JsonText json(out);
    json.begin_object();
    json.key("program");
    json.string("bubble");
    json.key("version");
    json.string(version());
    json.key("parameters");
    parameters_json(json, result.parameters);
    json.key("error_bounds");
    json.begin_object();
    for (const RouteValues& route : result.routes) {
        json.key(route_name(route.route));
        // A reader of error_bounds has to expect either a number or the string "unbounded".
        if (std::isfinite(route.error_bound)) {
            json.number(route.error_bound);
        } else {
            json.string("unbounded");
        }
    }
    json.end_object();
    if (result.sampled_check) {
        sampled_check_json(json, *result.sampled_check);
    }
    json.key(real_axis(result) ? "w" : "nu");
    axis_json(json, real_axis(result) ? result.w : result.nu);
    json.key("results");
    json.begin_array();
    const std::size_t frequencies = frequencies_of(result);
    const UnstableFlags unstable(result);
    for (const RouteValues& route : result.routes) {
        for (std::size_t i = 0; i < points_of(result); ++i) {
            // Where this point's stretch of frequencies begins, in values and in the response
            // arrays alike; with 3 frequencies, point 2 covers entries 6 to 8.
            const std::size_t first = i * frequencies;
            json.begin_object();
            json.key("route");
            json.string(route_name(route.route));
            if (result.momenta.empty()) {
                json.key("qx");
                json.integer(result.points[i].x);
                json.key("qy");
                json.integer(result.points[i].y);
            } else {
                json.key("qx");
                json.number(result.momenta[i].qx);
                json.key("qy");
                json.number(result.momenta[i].qy);
            }
            json.key("re");
            parts(json, route.values, first, frequencies, true);
            json.key("im");
            parts(json, route.values, first, frequencies, false);
            // For a run without interactions the member is missing, not an empty array.
            if (!route.responses.empty()) {
                json.key("responses");
                json.begin_array();
                for (std::size_t u = 0; u < route.responses.size(); ++u) {
                    const ResponseValues& r = route.responses[u];
                    json.begin_object();
                    json.key("interaction");
                    json.number(r.interaction);
                    for (Channel channel : {Channel::spin, Channel::charge}) {
                        // The stem of two keys, one for each part, with "_re" and "_im" added
                        // below.
                        const std::string name = channel_name(channel);
                        const bool undefined = unstable(route_index(result, route), u, channel, i);
                        for (bool real_part : {true, false}) {
                            json.key(name + (real_part ? "_re" : "_im"));
                            if (undefined) {
                                // Keeps the array as long as a defined one, one string a
                                // frequency, so that element m still belongs to frequency m of the
                                // axis.
                                json.begin_array();
                                for (std::size_t m = 0; m < frequencies; ++m) {
                                    json.string(unstable_text);
                                }
                                json.end_array();
                            } else {
                                parts(json, channel == Channel::spin ? r.spin : r.charge, first, frequencies,
                                      real_part);
                            }
                        }
                    }
                    json.end_object();
                }
                json.end_array();
            }
            json.end_object();
        }
    }
    json.end_array();
    json.end_object();
    json.finish();
}

// Calls row(route, point, frequency, slot) for every row of a model's output.
template <typename Row>
void for_each_model_row(const ModelResult& result, Row row)
{
    // The same choice of axis as real_axis and frequencies_of make for the band's Result.
    const std::size_t frequencies = result.w.empty() ? result.nu.size() : result.w.size();
    const std::size_t slots = result.slots();
    for (const ModelRouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            for (std::size_t m = 0; m < frequencies; ++m) {
                for (std::size_t quad = 0; quad < slots; ++quad) {
                    // Passed along with the indices so that a callback need not repeat the
                    // arithmetic. With 4 frequencies and 16 slots, point 1, m = 2, quad = 5 is
                    // entry (1 * 4 + 2) * 16 + 5 = 101.
                    row(route, i, m, quad, route.values[(i * frequencies + m) * slots + quad]);
                }
            }
        }
    }
}

// The orbitals a, b, c, d of a quadruple's index ((a n + b) n + c) n + d.
struct Quadruple {
    int orbital[4];
};

// Reads quad as a four-digit number in base n, the last digit first. For n = 3, quad = 46 gives d
// = 46 % 3 = 1 and leaves 15, c = 0 leaves 5, b = 2 leaves 1, a = 1; back again, ((1 * 3 + 2) * 3
// + 0) * 3 + 1 = 46. n must be at least 1.
Quadruple quadruple_of(std::size_t quad, int n)
{
    Quadruple q{};
    for (int position = 3; position >= 0; --position) {
        q.orbital[position] = static_cast<int>(quad % static_cast<std::size_t>(n));
        quad /= static_cast<std::size_t>(n);
    }
    return q;
}

void integers_json(JsonText& json, std::initializer_list<int> values)
{
    json.begin_array();
    for (int value : values) {
        json.integer(value);
    }
    json.end_array();
}

// Where the band's writer goes through a list of named parameters, this one names its members
// itself, so a new field of ModelResult has to be added here to be seen. Members that do not apply
// are left out rather than written as null.
void model_parameters_json(JsonText& json, const ModelResult& result)
{
    json.begin_object();
    json.key("mesh");
    integers_json(json, {result.mesh.l1, result.mesh.l2, result.mesh.l3});
    json.key("orbitals");
    json.integer(result.orbitals);
    json.key("dimension");
    json.integer(result.dimension);
    json.key("selection");
    // The selection also fixes the shape of re and im further down: an array for each frequency
    // with "all", a plain number with "charge".
    json.string(result.selection == Orbitals::all ? "all" : "charge");
    json.key("temperature");
    json.number(result.temperature);
    json.key("beta");
    json.number(result.beta);
    json.key("mu");
    json.number(result.mu);
    // Stands beside mu and does not replace it.
    if (result.density) {
        json.key("density");
        json.number(*result.density);
    }
    if (result.dlr_rank > 0) {
        json.key("accuracy");
        json.number(result.accuracy);
        json.key("dlr_cutoff");
        json.number(result.dlr_cutoff);
        json.key("dlr_rank");
        json.integer(result.dlr_rank);
    }
    // The broadening belongs to the real axis, which the presence of w signals.
    if (!result.w.empty()) {
        json.key("broadening");
        json.number(result.broadening);
    }
    json.end_object();
}

// A row of a model's CSV: route, q1, q2, q3 (integers of at most 11
// characters), m or w, a, b, c, d (each below max_orbitals, two digits),
// re, im, nu, and the newline.
constexpr std::size_t model_row_bytes = route_name_bytes + 3 * 12 + 3 * field_bytes + 4 * 3 + field_bytes + 1;

// A model's CSV rows, in the order of for_each_model_row: row ((r P + i) M
// + m) Q + quad.  Made once: each frequency's text, each pair of orbitals'
// ("a,b," for the pair a n + b, so that a quadruple is two copies), and a
// point's ("route,q1,q2,q3,") once per point of a chunk.
class ModelRows {
public:
    // Fills the vectors once; form() only reads them. The result is kept by reference and must
    // outlive this object.
    explicit ModelRows(const ModelResult& result)
        : result_(result),
          frequencies_(result.w.empty() ? result.nu.size() : result.w.size()),
          slots_(result.slots()),
          texts_(frequency_texts(result.nu, result.w))
    {
        // The tail of a model's row holds its newline.
        for (FrequencyText& text : texts_) {
            // Lets form() end a row with one append. The longest tail is then a comma, 24
            // characters and the new line, 26 in all, which a FixedText has to hold.
            text.tail.text[text.tail.length++] = '\n';
        }
        const std::size_t n = static_cast<std::size_t>(result.orbitals);
        pairs_ = n;
        if (result.selection == Orbitals::all) {
            // In the order a n + b: for n = 2 the texts are "0,0,", "0,1,", "1,0," and "1,1,".
            for (std::size_t pair = 0; pair < n * n; ++pair) {
                const std::string text = std::to_string(pair / n) + "," + std::to_string(pair % n) + ",";
                pair_.push_back(fixed_text(text));
            }
        } else {
            // Appended twice, so a row of the charge bubble keeps the columns a, b, c and d but
            // leaves the four empty.
            pair_.push_back(fixed_text(",,"));
        }
    }

    // Also write_model_csv's test for an empty result: a single factor of 0 makes it 0.
    std::size_t rows() const { return result_.routes.size() * result_.points.size() * frequencies_ * slots_; }

    // Works as BandRows::form does: it starts from the row number alone and only reads the
    // members, so chunks may be formed side by side. The caller keeps first below rows(), which
    // also means that none of the divisors below is 0.
    char* form(std::size_t first, std::size_t last, char* at) const
    {
        const bool all = result_.selection == Orbitals::all;
        const std::size_t points = result_.points.size();
        // With 2 points, 4 frequencies and 16 slots, row 229 has quad = 229 % 16 = 5, leaving 14;
        // m = 14 % 4 = 2, leaving 3; i = 3 % 2 = 1 and r = 3 / 2 = 1.
        std::size_t rest = first;
        std::size_t quad = rest % slots_;
        rest /= slots_;
        std::size_t m = rest % frequencies_;
        rest /= frequencies_;
        std::size_t i = rest % points;
        std::size_t r = rest / points;
        char point[route_name_bytes + 3 * field_bytes];
        std::size_t point_length = point_text(r, i, point);
        // n squared, the number of pairs. A quadruple's index divided by it gives the pair a, b
        // and the remainder the pair c, d: for n = 2, quad = 9 has 9 / 4 = 2, "1,0,", and 9 % 4 =
        // 1, "0,1,".
        const std::size_t pairs = pairs_ * pairs_;
        for (std::size_t row = first; row < last; ++row) {
            const Complex v = result_.routes[r].values[(i * frequencies_ + m) * slots_ + quad];
            at = text_at(at, std::string_view(point, point_length));
            at = append(at, texts_[m].head);
            // Without the full selection there is a single text, at index 0.
            at = append(at, pair_[all ? quad / pairs : 0]);
            at = append(at, pair_[all ? quad % pairs : 0]);
            at = number_at(at, v.real());
            *at++ = ',';
            at = number_at(at, v.imag());
            at = append(at, texts_[m].tail);
            // The same stepping as in BandRows::form, with the slot as the fastest index.
            if (++quad == slots_) {
                quad = 0;
                if (++m == frequencies_) {
                    m = 0;
                    if (++i == points) {
                        i = 0;
                        ++r;
                    }
                    // Past the last row r can equal the number of routes, so the next point's text
                    // is made only when this chunk has a row for it.
                    if (row + 1 < last) {
                        point_length = point_text(r, i, point);
                    }
                }
            }
        }
        return at;
    }

private:
    // The comma is written before each index and once more at the end, so that the frequency's
    // text can follow. At most 16 + 3 * 12 + 1 = 53 bytes go into the caller's array, which has
    // 91.
    std::size_t point_text(std::size_t r, std::size_t i, char* point) const
    {
        const MeshPoint& p = result_.points[i];
        char* at = text_at(point, route_name(result_.routes[r].route));
        for (int index : {p.i1, p.i2, p.i3}) {
            *at++ = ',';
            at = integer_at(at, index);
        }
        *at++ = ',';
        return static_cast<std::size_t>(at - point);
    }

    const ModelResult& result_;
    std::size_t frequencies_;
    std::size_t slots_;
    std::size_t pairs_ = 0;  // n
    std::vector<FrequencyText> texts_;
    // n n texts for the full selection, indexed by pair; one text otherwise.
    std::vector<FixedText> pair_;
};

void write_model_csv(const ModelResult& result, std::ostream& out, int threads)
{
    const bool real = !result.w.empty();
    out << (real ? "route,q1,q2,q3,w,a,b,c,d,re,im\n" : "route,q1,q2,q3,m,a,b,c,d,re,im,nu\n");
    const ModelRows rows(result);
    // The header has gone out already, so an empty result is a file of one line. form() takes
    // remainders by the counts and must not run when one of them is 0.
    if (rows.rows() == 0) {
        return;
    }
    // model_row_bytes is 16 + 36 + 75 + 12 + 25 + 1 = 165, the most that form() is to write for a
    // row.
    write_ordered_rows(out, rows.rows(), model_row_bytes, threads,
                       [&rows](std::size_t first, std::size_t last, char* at) { return rows.form(first, last, at); });
}

// {route: bound}, a bound without a finite value written as "unbounded".
void model_bounds_json(JsonText& json, const ModelResult& result)
{
    json.key("error_bounds");
    json.begin_object();
    for (const ModelRouteValues& route : result.routes) {
        json.key(route_name(route.route));
        if (std::isfinite(route.error_bound)) {
            json.number(route.error_bound);
        } else {
            json.string("unbounded");
        }
    }
    json.end_object();
}

// Uses the same pieces as write_json, JsonText, axis_json and parts, but its entries differ: a
// point is a list of three integers under "q", and the values take their shape from the selection.
void write_model_json(const ModelResult& result, std::ostream& out)
{
    JsonText json(out);
    json.begin_object();
    json.key("program");
    json.string("bubble");
    json.key("version");
    json.string(version());
    json.key("parameters");
    model_parameters_json(json, result);
    model_bounds_json(json, result);
    const bool real = !result.w.empty();
    json.key(real ? "w" : "nu");
    axis_json(json, real ? result.w : result.nu);
    const std::size_t frequencies = real ? result.w.size() : result.nu.size();
    const std::size_t slots = result.slots();
    const bool all = result.selection == Orbitals::all;
    json.key("results");
    json.begin_array();
    for (const ModelRouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            json.begin_object();
            json.key("route");
            json.string(route_name(route.route));
            json.key("q");
            integers_json(json, {result.points[i].i1, result.points[i].i2, result.points[i].i3});
            // Per frequency the one value of the charge bubble, or the array
            // of every quadruple's.
            for (const bool real_part : {true, false}) {
                json.key(real_part ? "re" : "im");
                json.begin_array();
                for (std::size_t m = 0; m < frequencies; ++m) {
                    // The first slot of this point and frequency; with 4 frequencies and 16 slots,
                    // point 1 at m = 2 starts at 96.
                    const std::size_t first = (i * frequencies + m) * slots;
                    if (all) {
                        parts(json, route.values, first, slots, real_part);
                    } else {
                        json.number(real_part ? route.values[first].real() : route.values[first].imag());
                    }
                }
                json.end_array();
            }
            json.end_object();
        }
    }
    json.end_array();
    json.end_object();
    json.finish();
}

// Lists its rows in the same order as ModelRows, through for_each_model_row, with each number
// padded to a column. The header takes its figures from the result's own fields, not from a
// parameter list.
void write_model_table(const ModelResult& result, std::ostream& out)
{
    const bool real = !result.w.empty();
    const bool all = result.selection == Orbitals::all;
    out << "# bubble " << version() << ": the orbital-resolved bare bubble chi0_ab,cd(q, "
        << (real ? "w + i broadening" : "i nu_m") << ") of a tight-binding model\n";
    out << "# mesh " << result.mesh.l1 << " x " << result.mesh.l2 << " x " << result.mesh.l3
        << " (the full zone), " << result.orbitals << " orbital" << (result.orbitals == 1 ? "" : "s")
        << ", dimension " << result.dimension << ", temperature " << exact_text(result.temperature) << " (beta "
        << exact_text(result.beta) << "), mu " << exact_text(result.mu);
    if (result.density) {
        out << " (density " << exact_text(*result.density) << ")";
    }
    out << '\n';
    if (result.dlr_rank > 0) {
        out << "# dlr accuracy " << exact_text(result.accuracy) << " (rank " << result.dlr_rank
            << ", cut-off beta W " << exact_text(result.dlr_cutoff) << ")\n";
    }
    out << "# error bounds, max|error| / max|value| as each route's check finds it:";
    for (const ModelRouteValues& route : result.routes) {
        out << (&route == &result.routes.front() ? " " : ", ") << route_name(route.route) << ' '
            << bound_text(route.error_bound);
    }
    out << '\n';
    const std::size_t frequencies = real ? result.w.size() : result.nu.size();
    // The last index is an unsigned count less one, so this expects at least one frequency.
    out << "# q = (q1/L1, q2/L2, q3/L3) in reduced coordinates, "
        << (real ? "z = w + i " + exact_text(result.broadening) : "nu_m = 2 m pi/beta") << ", "
        << (real ? "j" : "m") << " = 0 .. " << frequencies - 1 << "; "
        << (all ? "every quadruple a, b, c, d (0-based)" : "the charge bubble sum_ac chi0_aa,cc") << '\n';
    // Heading and rows repeat the same widths: 7, three times 6, 7, four times 3 where the
    // orbitals are shown, then three times 25. A change has to be made in both.
    out << std::left << std::setw(7) << "route" << std::right << std::setw(6) << "q1" << std::setw(6) << "q2"
        << std::setw(6) << "q3" << std::setw(7) << (real ? "j" : "m");
    if (all) {
        out << std::setw(3) << "a" << std::setw(3) << "b" << std::setw(3) << "c" << std::setw(3) << "d";
    }
    out << std::setw(25) << (real ? "w" : "nu_m") << std::setw(25) << "Re chi0" << std::setw(25) << "Im chi0" << '\n';
    for_each_model_row(result, [&](const ModelRouteValues& route, std::size_t i, std::size_t m, std::size_t quad,
                                   Complex v) {
        out << std::left << std::setw(7) << route_name(route.route) << std::right << std::setw(6)
            << result.points[i].i1 << std::setw(6) << result.points[i].i2 << std::setw(6) << result.points[i].i3
            << std::setw(7) << m;
        // The orbitals are worked back from the slot's index; the heading shows their four columns
        // under the same condition.
        if (all) {
            const Quadruple q = quadruple_of(quad, result.orbitals);
            for (int orbital : q.orbital) {
                out << std::setw(3) << orbital;
            }
        }
        out << std::setw(25) << exact_text(real ? result.w[m] : result.nu[m]) << std::setw(25)
            << exact_text(v.real()) << std::setw(25) << exact_text(v.imag()) << '\n';
    });
}

// Index i on a lattice of L is the momentum 2 pi i/L, hence 2 i/L in units of pi: index 5 of 8
// gives 1.25. Starting with 2.0 makes the arithmetic floating point; in integers 2 * 5 / 8 would
// be 1.
std::string pi_units(int index, int lattice)
{
    return exact_text(2.0 * index / lattice);
}

// A study's document up to its rows: the program, the version, the
// parameters, and "rows" opened for them.
void study_head_json(JsonText& json, const Request& request)
{
    json.begin_object();
    json.key("program");
    json.string("bubble");
    json.key("version");
    json.string(version());
    json.key("parameters");
    json.begin_object();
    json.key("temperature");
    json.number(request.temperature);
    json.key("lattice");
    json.integer(request.lattice);
    json.end_object();
    // The array and the document around it are left open. A caller adds its rows and then owes
    // end_array(), end_object() and finish(), in that order.
    json.key("rows");
    json.begin_array();
}

}  // namespace

// std::to_chars without a format gives the shortest text that reads back to the same double,
// whatever the locale: 0.1 stays 0.1, and 1.0 becomes 1. Values that are not finite come out as
// inf or nan. 64 characters are more than a double needs, so the error code is not examined.
std::string exact_text(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Only the CSV writer takes a thread count, since it alone forms its rows in chunks; the table and
// the JSON are written by the calling thread.
void write_result(const Invocation& invocation, const Result& result, std::ostream& out)
{
    switch (invocation.format) {
    case OutputFormat::table:
        write_table(result, out);
        break;
    case OutputFormat::csv:
        write_csv(result, out, band_threads(invocation));
        break;
    case OutputFormat::json:
        write_json(result, out);
        break;
    case OutputFormat::hdf5:
        // A file by its name (command/hdf5_output.h), no stream.
        break;
    }
    // Pushes the text out of the stream's buffer, so that a write that fails shows in out's state
    // when this returns.
    out.flush();
}

// The counterpart for a tight-binding model's result; here the threads come from the model's own
// request.
void write_model_result(const Invocation& invocation, const ModelResult& result, std::ostream& out)
{
    switch (invocation.format) {
    case OutputFormat::table:
        write_model_table(result, out);
        break;
    case OutputFormat::csv:
        write_model_csv(result, out, model_threads(invocation));
        break;
    case OutputFormat::json:
        write_model_json(result, out);
        break;
    case OutputFormat::hdf5:
        break;
    }
    out.flush();
}

// What every writer holds beside the result, whatever its size: the JSON
// writer's block of text (on the stack, which grows by as much), a CSV
// row's point, the table's fields and the lines for standard error.
constexpr std::size_t writer_bytes = sizeof(JsonText) + (std::size_t{16} << 10);

// Works out from the request, without a result, what writing the result will hold in memory beside
// it. It has to follow ModelRows and write_model_csv: when they keep another text or write a
// longer row, this figure must grow with them.
std::size_t model_output_bytes(const Invocation& invocation, const ModelRequest& request)
{
    if (invocation.format == OutputFormat::hdf5) {
        return hdf5_writer_bytes;
    }
    // Table and JSON go out piece by piece, so their need does not grow with the number of rows.
    if (invocation.format != OutputFormat::csv) {
        return writer_bytes;
    }
    // The CSV's rows in flight on the run's threads, and the text it makes
    // once: each frequency's and each pair of orbitals'.  The rows of the
    // request as the library resolves it: the routes (dlr for none), the
    // points (the mesh, or (L1/2, L2/2, L3/2) for none), M and Q.
    const std::size_t n = static_cast<std::size_t>(request.model.orbitals);
    // n orbitals make n to the fourth quadruples, 81 for n = 3; the charge bubble is one number.
    const std::size_t slots = request.orbitals == Orbitals::all ? n * n * n * n : 1;
    // A positive real-axis count wins over the imaginary-axis one, and an imaginary-axis count of
    // 0 or less stands for the default.
    const std::size_t frequencies = static_cast<std::size_t>(
        request.real_frequencies.count > 0 ? request.real_frequencies.count
                                           : (request.frequencies > 0 ? request.frequencies : default_frequency_count));
    const std::size_t routes = request.routes.empty() ? 1 : request.routes.size();
    // The mesh's lengths are widened before they are multiplied, as the product of three ints
    // could overflow an int: 2048 cubed is over eight thousand million.
    const std::size_t points =
        request.q == QSelection::all ? static_cast<std::size_t>(request.mesh.l1) *
                                           static_cast<std::size_t>(request.mesh.l2) *
                                           static_cast<std::size_t>(request.mesh.l3)
                                     : (request.points.empty() ? 1 : request.points.size());
    const std::size_t rows = routes * points * frequencies * slots;
    // n n texts for the pairs of orbitals; the one more covers the single text of the charge
    // selection without a case of its own.
    return writer_bytes + ordered_rows_bytes(rows, model_row_bytes, csv_threads(request.threads)) +
           fixed_texts_bytes(frequencies, n * n + 1);
}

// The same for the band, taken from the problem's request. The routes, the points and the
// frequency count are used as they stand there, with no defaults filled in.
std::size_t output_bytes(const Invocation& invocation, const Problem& problem)
{
    if (invocation.format == OutputFormat::hdf5) {
        return hdf5_writer_bytes;
    }
    // With responses, the flags of the unstable ones: a byte per route,
    // interaction, channel and point.
    const Request& r = problem.request();
    const std::size_t points = r.momenta.empty() ? r.points.size() : r.momenta.size();
    // Matches the size of UnstableFlags: 2 routes, 3 interactions and 100 points take 1200 bytes.
    // It is 0 without interactions.
    const std::size_t flags = r.routes.size() * r.interactions.size() * 2 * points;
    if (invocation.format != OutputFormat::csv) {
        return writer_bytes + flags;
    }
    // The CSV's rows in flight on the run's threads, and the text it makes
    // once: each frequency's and each route's interactions'.
    const std::size_t frequencies =
        static_cast<std::size_t>(r.real_frequencies.count > 0 ? r.real_frequencies.count : r.frequencies);
    const std::size_t interactions = r.interactions.size();
    const std::size_t rows = r.routes.size() * points * frequencies * (interactions > 0 ? interactions : 1);
    // The pieces here are the texts of interaction_ in BandRows, one for each route and
    // interaction.
    return writer_bytes + flags + ordered_rows_bytes(rows, band_row_bytes(interactions > 0), csv_threads(r.threads)) +
           fixed_texts_bytes(frequencies, r.routes.size() * interactions);
}

// One line for each entry of result.unstable, that is for a route, a channel and an interaction
// together; a result without such entries gives no lines. The lines are returned, not written, so
// where they go is up to the caller.
std::vector<std::string> instability_warnings(const Result& result)
{
    std::vector<std::string> lines;
    for (const Unstable& u : result.unstable) {
        // u.point picks the one point that is quoted, while u.points says how many there are. A
        // grid point is shown by its integer indices, a free momentum with its unit, pi.
        const std::string q = result.momenta.empty()
                                  ? "(" + std::to_string(result.points[u.point].x) + ", " +
                                        std::to_string(result.points[u.point].y) + ")"
                                  : "(" + exact_text(result.momenta[u.point].qx) + ", " +
                                        exact_text(result.momenta[u.point].qy) + ") pi";
        // Decides the sign in the quoted condition, minus for spin and plus for charge.
        const bool spin = u.channel == Channel::spin;
        lines.push_back("bubble: at U = " + exact_text(u.interaction) + " the paramagnet is unstable in the " +
                        channel_name(u.channel) + " channel (" + route_name(u.route) + " route): " +
                        (spin ? "1 - U chi0(q, 0)" : "1 + U chi0(q, 0)") + " <= 0 at " +
                        std::to_string(u.points.size()) + " of " + std::to_string(points_of(result)) +
                        " points, first at q = " + q + " where chi0(q, 0) = " + exact_text(u.chi0) +
                        "; its responses there are written as " + unstable_text);
    }
    return lines;
}

// Writes the rows in the order given. Temperature and lattice are the same for the whole study:
// the CSV repeats them on each row, so that a row can be read by itself, while the table and the
// JSON state them once.
void write_study(const Invocation& invocation, const std::vector<StudyRow>& rows, std::ostream& out)
{
    const Request& request = invocation.request;
    const std::string temperature = exact_text(request.temperature);
    const std::string lattice = std::to_string(request.lattice);
    switch (invocation.format) {
    case OutputFormat::csv:
        out << "temperature,lattice,nf,route,max_error\n";
        for (const StudyRow& row : rows) {
            out << temperature << ',' << lattice << ',' << row.nf << ',' << row.route << ','
                << exact_text(row.max_error) << '\n';
        }
        break;
    case OutputFormat::table:
        out << "# bubble " << version() << ": the largest |chi0 - exact| of each route against NF\n";
        out << "# lattice " << lattice << " x " << lattice << ", temperature " << temperature << '\n';
        out << std::left << std::setw(14) << "route" << std::right << std::setw(9) << "nf" << std::setw(25)
            << "max error" << '\n';
        for (const StudyRow& row : rows) {
            out << std::left << std::setw(14) << row.route << std::right << std::setw(9) << row.nf << std::setw(25)
                << exact_text(row.max_error) << '\n';
        }
        break;
    case OutputFormat::json: {
        // The braces around this case are needed: a jump to the hdf5 label past the initialisation
        // of json in the same scope would not compile.
        JsonText json(out);
        study_head_json(json, request);
        for (const StudyRow& row : rows) {
            json.begin_object();
            json.key("nf");
            json.integer(row.nf);
            json.key("route");
            json.string(row.route);
            json.key("max_error");
            json.number(row.max_error);
            json.end_object();
        }
        json.end_array();
        json.end_object();
        json.finish();
        break;
    }
    case OutputFormat::hdf5:
        // Refused with the studies and the search (command/options.cpp).
        break;
    }
    out.flush();
}

// Follows write_study format by format with other columns: a row is one accuracy with its rank,
// its cut-off and its largest error.
void write_accuracy_study(const Invocation& invocation, const std::vector<AccuracyRow>& rows, std::ostream& out)
{
    const Request& request = invocation.request;
    const std::string temperature = exact_text(request.temperature);
    const std::string lattice = std::to_string(request.lattice);
    switch (invocation.format) {
    case OutputFormat::csv:
        out << "temperature,lattice,accuracy,rank,cutoff,max_error\n";
        for (const AccuracyRow& row : rows) {
            out << temperature << ',' << lattice << ',' << exact_text(row.accuracy) << ',' << row.rank << ','
                << exact_text(row.cutoff) << ',' << exact_text(row.max_error) << '\n';
        }
        break;
    case OutputFormat::table:
        out << "# bubble " << version() << ": the largest |chi0 - exact| of the dlr route against its tolerance\n";
        out << "# lattice " << lattice << " x " << lattice << ", temperature " << temperature << '\n';
        // std::right stays in force on the stream, and no column here is aligned left, so the rows
        // need not set it again.
        out << std::right << std::setw(12) << "accuracy" << std::setw(7) << "rank" << std::setw(25) << "cutoff"
            << std::setw(25) << "max error" << '\n';
        for (const AccuracyRow& row : rows) {
            out << std::setw(12) << exact_text(row.accuracy) << std::setw(7) << row.rank << std::setw(25)
                << exact_text(row.cutoff) << std::setw(25) << exact_text(row.max_error) << '\n';
        }
        break;
    case OutputFormat::json: {
        JsonText json(out);
        study_head_json(json, request);
        for (const AccuracyRow& row : rows) {
            json.begin_object();
            json.key("accuracy");
            json.number(row.accuracy);
            json.key("rank");
            json.integer(row.rank);
            json.key("cutoff");
            json.number(row.cutoff);
            json.key("max_error");
            json.number(row.max_error);
            json.end_object();
        }
        json.end_array();
        json.end_object();
        json.finish();
        break;
    }
    case OutputFormat::hdf5:
        // Refused with the studies and the search (command/options.cpp).
        break;
    }
    out.flush();
}

namespace {

// The rows of the instability's output, in order: the run's temperature, then
// with an interaction every crossing from the highest down (or the one row
// saying the range holds none) and the ends of the range.  A crossing is
// critical_temperature where the paramagnet is unstable below it,
// reentrant_temperature where it is stable again below it.
struct InstabilityRow {
    std::string kind;
    // Points into the Instability the rows were made from, which has to outlive them.
    const StaticMaximum* maximum;  // null for no_crossing
};

// The one place that decides which rows there are and in what order; the CSV, the table and
// instability_notes go by it. Without an interaction there is just the run's own temperature; with
// one and two crossings there are 1 + 2 + 2 = 5 rows.
std::vector<InstabilityRow> instability_rows(const Instability& instability)
{
    std::vector<InstabilityRow> rows{{"at_temperature", &instability.at_temperature}};
    if (instability.interaction) {
        // Bound by reference because the address of its maximum is kept; the address within a copy
        // would dangle after the iteration.
        for (const Crossing& c : instability.crossings) {
            rows.push_back({c.unstable_below ? "critical_temperature" : "reentrant_temperature", &c.maximum});
        }
        // Makes a search without a crossing visible as a row. Its null maximum is why the users of
        // these rows test the pointer first.
        if (instability.crossings.empty()) {
            rows.push_back({"no_crossing", nullptr});
        }
        rows.push_back({"at_low", &instability.at_low});
        rows.push_back({"at_high", &instability.at_high});
    }
    return rows;
}

}  // namespace

// Returns notes for whoever reads the run's messages. The one on a vanishing chi0 applies with and
// without an interaction, so it comes before the early return.
std::vector<std::string> instability_notes(const Instability& instability)
{
    std::vector<std::string> lines;
    std::string none;
    // Gathers the temperatures without a critical interaction into one list, such as "0.1
    // (at_temperature), 0.05 (at_low)", so that they share a line.
    for (const InstabilityRow& row : instability_rows(instability)) {
        if (row.maximum != nullptr && !row.maximum->critical_interaction) {
            none += (none.empty() ? "" : ", ") + exact_text(row.maximum->temperature) + " (" + row.kind + ")";
        }
    }
    if (!none.empty()) {
        lines.push_back("bubble: chi0(q, 0) is 0 to underflow at every q at T = " + none +
                        ": no interaction makes the paramagnet unstable there, and U_c is written as none");
    }
    if (!instability.interaction) {
        return lines;
    }
    const double u = *instability.interaction;
    // The two flags are tested independently, so one range can earn both notes.
    if (instability.may_cross_below) {
        lines.push_back("bubble: at T = " + exact_text(instability.low) +
                        ", the low end of the range, U max_q chi0(q, 0) = " +
                        exact_text(u * instability.at_low.chi0) +
                        " still moves towards 1 as T falls: a crossing may lie below; widen the range "
                        "(--temperature-range A:B with A < " + exact_text(instability.low) + ")");
    }
    if (instability.may_cross_above) {
        // Above 1 at the top of the range the paramagnet is still unstable there, and the note
        // says that a crossing lies above; otherwise it speaks only of the growth and of a
        // crossing that may lie there.
        const double at_high = u * instability.at_high.chi0;
        lines.push_back("bubble: at T = " + exact_text(instability.high) +
                        ", the high end of the range, U max_q chi0(q, 0) = " + exact_text(at_high) +
                        (at_high > 1.0 ? " > 1: the paramagnet is unstable there and a crossing lies above"
                                       : " still grows as T rises: a crossing may lie above") +
                        "; widen the range (--temperature-range A:B with B > " + exact_text(instability.high) +
                        ")");
    }
    return lines;
}

namespace {

// The temperature search's crossings, the maxima at the ends of its range,
// its hints and its steps, as the band's and a model's JSON both write them.
template <typename Search, typename MaximumJson>
void search_json(Json& document, const Search& search, const MaximumJson& maximum_json)
{
    // maximum_json has to return a JSON object for one maximum, to which unstable_below is then
    // added. The keys are appended to document in this order, which ordered_json keeps, so the
    // place of the call sets their place in the output.
    Json crossings = Json::array();
    for (const auto& c : search.crossings) {
        Json entry = maximum_json(c.maximum);
        entry["unstable_below"] = c.unstable_below;
        crossings.push_back(std::move(entry));
    }
    document["crossings"] = std::move(crossings);
    document["at_low"] = maximum_json(search.at_low);
    document["at_high"] = maximum_json(search.at_high);
    document["may_cross_below"] = search.may_cross_below;
    document["may_cross_above"] = search.may_cross_above;
    document["steps"] = search.steps;
}

}  // namespace

// The CSV and the table go by instability_rows, one line a row. The JSON goes by the fields
// themselves, with the crossings as an array instead of rows told apart by their kind.
void write_instability(const Invocation& invocation, const Instability& instability, std::ostream& out)
{
    const int lattice = invocation.request.lattice;
    const std::vector<InstabilityRow> rows = instability_rows(instability);
    const std::string u = instability.interaction ? exact_text(*instability.interaction) : std::string();
    // U_c is none where chi0 = 0: an empty field in the CSV, "none" in the
    // table, null in JSON.
    auto critical_text = [](const StaticMaximum& m, const char* none) {
        // The caller supplies the word for an empty optional, so one helper serves both text
        // formats.
        return m.critical_interaction ? exact_text(*m.critical_interaction) : std::string(none);
    };
    switch (invocation.format) {
    case OutputFormat::csv:
        out << "kind,temperature,qx,qy,qx_pi,qy_pi,chi0_max,critical_interaction,interaction\n";
        for (const InstabilityRow& row : rows) {
            out << row.kind << ',';
            if (row.maximum != nullptr) {
                const StaticMaximum& m = *row.maximum;
                out << exact_text(m.temperature) << ',' << m.q.x << ',' << m.q.y << ',' << pi_units(m.q.x, lattice)
                    << ',' << pi_units(m.q.y, lattice) << ',' << exact_text(m.chi0) << ',' << critical_text(m, "");
            } else {
                // The range takes the temperature's place as low:high. The six commas leave qx,
                // qy, qx_pi, qy_pi, chi0_max and critical_interaction empty, and the one written
                // next opens the interaction, which keeps the row at nine fields.
                out << exact_text(instability.low) << ':' << exact_text(instability.high) << ",,,,,,";
            }
            // The maximum at the run's own temperature does not depend on an interaction, so its
            // field is left empty even when there is one.
            out << ',' << (row.kind == "at_temperature" ? std::string() : u) << '\n';
        }
        break;
    case OutputFormat::table:
        out << "# bubble " << version() << ": the leading instability of the paramagnet (spin channel)\n";
        out << "# lattice " << lattice << " x " << lattice << "; Q = (qx, qy) 2 pi/" << lattice
            << " maximises chi0(q, 0); U_c = 1 / chi0(Q, 0), none where chi0 = 0\n";
        out << std::left << std::setw(22) << "" << std::right << std::setw(25) << "temperature" << std::setw(5)
            << "qx" << std::setw(5) << "qy" << std::setw(12) << "qx/pi" << std::setw(12) << "qy/pi"
            << std::setw(25) << "chi0(Q, 0)" << std::setw(25) << "U_c" << '\n';
        for (const InstabilityRow& row : rows) {
            out << std::left << std::setw(22) << row.kind << std::right;
            if (row.maximum != nullptr) {
                const StaticMaximum& m = *row.maximum;
                out << std::setw(25) << exact_text(m.temperature) << std::setw(5) << m.q.x << std::setw(5) << m.q.y
                    << std::setw(12) << pi_units(m.q.x, lattice) << std::setw(12) << pi_units(m.q.y, lattice)
                    << std::setw(25) << exact_text(m.chi0) << std::setw(25) << critical_text(m, "none");
            } else {
                // A sentence in place of the columns, as there is no maximum to print.
                out << "  no crossing of U chi0(Q, 0) = 1 for T in [" << exact_text(instability.low) << ", "
                    << exact_text(instability.high) << "]";
            }
            out << '\n';
        }
        if (instability.interaction) {
            out << "# U = " << u << ": T_c is where U chi0(Q, 0; T) = 1, to a relative "
                << exact_text(temperature_tolerance) << ", after " << instability.steps
                << " static sums over the grid\n";
            out << "# every crossing in [" << exact_text(instability.low) << ", " << exact_text(instability.high)
                << "] whose window is wider than a factor " << exact_text(instability_scan_ratio)
                << " in T, highest first; critical_temperature: unstable below it, reentrant_temperature: stable"
                   " again below it\n";
        }
        break;
    case OutputFormat::json: {
        auto maximum_json = [&](const StaticMaximum& m) {
            // One shape for each maximum in the document, also handed to search_json. 2.0 keeps
            // the division in floating point. Both branches of the last member are made Json so
            // that the conditional has one type, which then holds a number or null.
            return Json{{"temperature", m.temperature},
                        {"qx", m.q.x},
                        {"qy", m.q.y},
                        {"qx_pi", 2.0 * m.q.x / lattice},
                        {"qy_pi", 2.0 * m.q.y / lattice},
                        {"chi0_max", m.chi0},
                        {"critical_interaction",
                         m.critical_interaction ? Json(*m.critical_interaction) : Json(nullptr)}};
        };
        // Members keep the order in which they are assigned, as Json is ordered_json; nlohmann's
        // default json type would sort them by key.
        Json document;
        document["program"] = "bubble";
        document["version"] = version();
        document["parameters"] = {{"temperature", invocation.request.temperature}, {"lattice", lattice}};
        document["at_temperature"] = maximum_json(instability.at_temperature);
        if (instability.interaction) {
            document["interaction"] = *instability.interaction;
            // Two numbers in braces become a JSON array; nlohmann makes an object only of pairs
            // that begin with a string.
            document["temperature_range"] = {instability.low, instability.high};
            document["tolerance"] = temperature_tolerance;
            document["scan_ratio"] = instability_scan_ratio;
            document["crossing"] = instability.crossing;
            // critical_temperature may be missing, and the member crossing tells a reader whether
            // to expect it.
            if (instability.crossing) {
                document["critical_temperature"] = maximum_json(instability.at_critical_temperature);
            }
            search_json(document, instability, maximum_json);
        }
        out << document.dump(1) << '\n';
        break;
    }
    case OutputFormat::hdf5:
        break;
    }
    out.flush();
}

namespace {

// One temperature of the model's output. It becomes two lines, spin and charge, in the CSV and in
// the table.
struct ModelInstabilityRow {
    std::string kind;  // at_temperature, critical_temperature, reentrant_temperature, at_low, at_high
    // Points into the ModelInstability, which has to outlive the row. Unlike InstabilityRow's it
    // is set for each row, so the writers use it untested.
    const ModelStaticMaximum* maximum;
};

// Here the flag searched decides whether the search's rows follow. A search without a crossing
// adds no row of its own; the table says so in its last line.
std::vector<ModelInstabilityRow> model_instability_rows(const ModelInstability& instability)
{
    std::vector<ModelInstabilityRow> rows{{"at_temperature", &instability.at_temperature}};
    if (instability.searched) {
        // By reference, since the address of each maximum is kept.
        for (const ModelCrossing& c : instability.crossings) {
            rows.push_back({c.unstable_below ? "critical_temperature" : "reentrant_temperature", &c.maximum});
        }
        rows.push_back({"at_low", &instability.at_low});
        rows.push_back({"at_high", &instability.at_high});
    }
    return rows;
}

// One CSV field for the complex vector, with semicolons because a comma would end the field: (0.5,
// 0) and (0, -0.25) give "0.5+0j;0-0.25j". An empty mode gives an empty field.
std::string mode_text(const std::vector<Complex>& mode)
{
    std::string text;
    for (const Complex& z : mode) {
        text += text.empty() ? "" : ";";
        // The sign is written by hand and the magnitude after it, so exactly one sign parts the
        // two numbers. signbit also catches -0.0, which is not below 0, and it comes out as -0j.
        text += exact_text(z.real()) + (z.imag() < 0.0 || std::signbit(z.imag()) ? "-" : "+") +
                exact_text(std::fabs(z.imag())) + "j";
    }
    return text;
}

}  // namespace

// The run's interaction, as a header line says it and as the JSON holds it.
std::string interaction_text(const Invocation& invocation)
{
    // The Kanamori parameters win when they are set; otherwise the vertex's path names the
    // interaction. interaction_json makes the same choice, so the table and the JSON agree.
    if (invocation.kanamori) {
        const Kanamori& k = *invocation.kanamori;
        return "Hubbard-Kanamori U " + exact_text(k.u) + ", U' " + exact_text(k.u_prime) + ", J " + exact_text(k.j) +
               ", J' " + exact_text(k.j_prime);
    }
    return "the vertex of " + quoted(invocation.vertex_path);
}

Json interaction_json(const Invocation& invocation)
{
    if (invocation.kanamori) {
        const Kanamori& k = *invocation.kanamori;
        // Nested braces of string-and-value pairs become nested objects: a member "kanamori" that
        // holds the four numbers by name.
        return Json{{"kanamori", {{"u", k.u}, {"u_prime", k.u_prime}, {"j", k.j}, {"j_prime", k.j_prime}}}};
    }
    return Json{{"vertex", invocation.vertex_path}};
}

// A model run's parameters in a header line: the model, its mesh, mu or the
// density, the interaction.
std::string model_parameters_text(const Invocation& invocation)
{
    const ModelRequest& request = invocation.model_request;
    return "temperature " + exact_text(request.temperature) + ", " +
           (request.density ? "density " + exact_text(*request.density) : "mu " + exact_text(request.mu)) +
           "; interaction: " + interaction_text(invocation);
}

// Takes the run's parameters from the request and the figures from the instability. A run without
// a search gives two lines in the CSV, and one with a single crossing 2 * (1 + 1 + 2) = 8.
void write_model_instability(const Invocation& invocation, const ModelInstability& instability, std::ostream& out)
{
    const ModelRequest& request = invocation.model_request;
    const Mesh& mesh = request.mesh;
    const std::vector<ModelInstabilityRow> rows = model_instability_rows(instability);
    const int n = request.model.orbitals;
    switch (invocation.format) {
    case OutputFormat::csv:
        out << "kind,temperature,mu,channel,order,eigenvalue,i1,i2,i3,density_part,error_bound,mode\n";
        for (const ModelInstabilityRow& row : rows) {
            // A list of pointers, so neither mode is copied with its vector. Temperature, mu and
            // the error bound belong to both and are repeated on each line.
            for (const StaticMode* m : {&row.maximum->spin, &row.maximum->charge}) {
                out << row.kind << ',' << exact_text(row.maximum->temperature) << ',' << exact_text(row.maximum->mu)
                    << ',' << channel_name(m->channel) << ',' << m->kind << ',' << exact_text(m->eigenvalue) << ','
                    << m->q.i1 << ',' << m->q.i2 << ',' << m->q.i3 << ',' << exact_text(m->density_part) << ','
                    << exact_text(row.maximum->error_bound) << ',' << mode_text(m->mode) << '\n';
            }
        }
        break;
    case OutputFormat::table:
        out << "# bubble " << version() << ": the leading static modes of the paramagnet, " << n << (n == 1 ? " orbital\n" : " orbitals\n");
        out << "# mesh " << mesh.l1 << " x " << mesh.l2 << " x " << mesh.l3
            << "; lambda: the largest eigenvalue of U^s chi0(Q, 0) (spin) or -U^c chi0(Q, 0) (charge) over the mesh, "
               "unstable where it reaches 1; Q = (i1/L1, i2/L2, i3/L3)\n";
        out << "# " << model_parameters_text(invocation) << '\n';
        out << "# mode d rho_ab = <c+_a c_b> in pair order (a n + b); order: spin, charge, or orbital (a charge mode "
               "whose orbital-uniform part, density_part, is below 1/2)\n";
        // The first heading is blank above the row's kind. The widths have to match those of the
        // loop below: 22, 25, 8, 9, 25, three times 6, 25.
        out << std::left << std::setw(22) << "" << std::right << std::setw(25) << "temperature" << std::setw(8)
            << "channel" << std::setw(9) << "order" << std::setw(25) << "lambda" << std::setw(6) << "i1"
            << std::setw(6) << "i2" << std::setw(6) << "i3" << std::setw(25) << "density_part" << '\n';
        for (const ModelInstabilityRow& row : rows) {
            for (const StaticMode* m : {&row.maximum->spin, &row.maximum->charge}) {
                out << std::left << std::setw(22) << row.kind << std::right << std::setw(25)
                    << exact_text(row.maximum->temperature) << std::setw(8) << channel_name(m->channel)
                    << std::setw(9) << m->kind << std::setw(25) << exact_text(m->eigenvalue) << std::setw(6)
                    << m->q.i1 << std::setw(6) << m->q.i2 << std::setw(6) << m->q.i3 << std::setw(25)
                    << exact_text(m->density_part) << '\n';
            }
        }
        // The line is put together in parts: the bound in each case, the search's range and step
        // count when there was one, and ", no crossing" when it found none.
        out << "# lambda is within " << exact_text(instability.at_temperature.error_bound)
            << " of the exact sum's at the request's temperature";
        if (instability.searched) {
            out << "; T_c: lambda = 1 to a relative " << exact_text(temperature_tolerance) << " in ["
                << exact_text(instability.low) << ", " << exact_text(instability.high) << "], " << instability.steps
                << " static steps" << (instability.crossings.empty() ? ", no crossing" : "");
        }
        out << '\n';
        break;
    case OutputFormat::json: {
        // Used for at_temperature here and for the other maxima through search_json. The channels
        // become an object keyed by channel name, and leading holds one of those names.
        auto maximum_json = [&](const ModelStaticMaximum& m) {
            Json channels = Json::object();
            for (const StaticMode* mode : {&m.spin, &m.charge}) {
                Json components = Json::array();
                for (const Complex& z : mode->mode) {
                    // components is an array already, so the two numbers go in as one element,
                    // [re, im].
                    components.push_back({z.real(), z.imag()});
                }
                channels[channel_name(mode->channel)] = {{"eigenvalue", mode->eigenvalue},
                                                         {"q", {mode->q.i1, mode->q.i2, mode->q.i3}},
                                                         {"order", mode->kind},
                                                         {"density_part", mode->density_part},
                                                         {"mode", components}};
            }
            return Json{{"temperature", m.temperature}, {"mu", m.mu}, {"error_bound", m.error_bound},
                        {"exact_points", m.exact_points}, {"leading", channel_name(m.leading().channel)},
                        {"channels", channels}};
        };
        Json document;
        document["program"] = "bubble";
        document["version"] = version();
        Json parameters = {{"temperature", request.temperature},
                           {"mesh", {mesh.l1, mesh.l2, mesh.l3}},
                           {"orbitals", n}};
        // One of the two, as the request gave it; the mu that goes with each temperature stands
        // inside each maximum.
        if (request.density) {
            parameters["density"] = *request.density;
        } else {
            parameters["mu"] = request.mu;
        }
        parameters["interaction"] = interaction_json(invocation);
        document["parameters"] = parameters;
        document["at_temperature"] = maximum_json(instability.at_temperature);
        if (instability.searched) {
            document["temperature_range"] = {instability.low, instability.high};
            document["tolerance"] = temperature_tolerance;
            document["scan_ratio"] = instability_scan_ratio;
            search_json(document, instability, maximum_json);
        }
        out << document.dump(1) << '\n';
        break;
    }
    case OutputFormat::hdf5:
        break;
    }
    out.flush();
}

// Lists the gap functions in the order pairing holds them, and index is the position in that list.
// The figures come from pairing, the density from the request, and the interaction and the
// settings from the invocation.
void write_pairing(const Invocation& invocation, const Pairing& pairing, std::ostream& out)
{
    const ModelRequest& request = invocation.model_request;
    const Mesh& mesh = pairing.mesh;
    switch (invocation.format) {
    case OutputFormat::csv:
        out << "index,eigenvalue,residual,symmetry,onsite";
        // The names of the representations extend the header and are taken from the first gap, so
        // each gap has to list the same ones in the same order for the weights to fall under their
        // names. Without gaps there are no such columns.
        if (!pairing.gaps.empty()) {
            for (const GapIrrep& irrep : pairing.gaps.front().irreps) {
                out << ',' << irrep.name;
            }
        }
        out << '\n';
        for (std::size_t i = 0; i < pairing.gaps.size(); ++i) {
            const GapFunction& g = pairing.gaps[i];
            out << i << ',' << exact_text(g.eigenvalue) << ',' << exact_text(g.residual) << ',' << g.symmetry << ','
                << exact_text(g.onsite);
            for (const GapIrrep& irrep : g.irreps) {
                out << ',' << exact_text(irrep.weight);
            }
            out << '\n';
        }
        break;
    case OutputFormat::table:
        out << "# bubble " << version() << ": the linearized gap equation of spin-fluctuation pairing, "
            << channel_name(pairing.channel) << " channel\n";
        out << "# mesh " << mesh.l1 << " x " << mesh.l2 << " x " << mesh.l3 << ", " << pairing.orbitals
            << (pairing.orbitals == 1 ? " orbital" : " orbitals") << ", temperature "
            << exact_text(pairing.temperature) << ", mu " << exact_text(pairing.mu)
            << (request.density ? " (density " + exact_text(*request.density) + ")" : std::string()) << '\n';
        out << "# interaction: " << interaction_text(invocation) << '\n';
        out << "# the RPA's leading static eigenvalues: spin " << exact_text(pairing.spin_eigenvalue) << ", charge "
            << exact_text(pairing.charge_eigenvalue) << "; the channel holds " << pairing.dimension
            << " independent Delta_ab(k); lambda -> 1 at T_c\n";
        out << "# symmetry: point group " << pairing.point_group << " acting on k and on the orbitals "
            << (invocation.pairing.orbital_symmetry == OrbitalSymmetry::vector ? "as the components of a vector"
                                                                               : "each mapped to itself")
            << "; weights of its irreducible representations\n";
        out << std::setw(6) << "index" << std::setw(25) << "lambda" << std::setw(12) << "residual" << std::setw(13)
            << "symmetry" << std::setw(10) << "onsite";
        if (!pairing.gaps.empty()) {
            for (const GapIrrep& irrep : pairing.gaps.front().irreps) {
                out << std::setw(10) << irrep.name;
            }
        }
        out << '\n';
        for (std::size_t i = 0; i < pairing.gaps.size(); ++i) {
            const GapFunction& g = pairing.gaps[i];
            // Rounded for the eye: a residual of 0.0000123 shows as 1.23e-05 and a weight of 1 as
            // 1.0000, while the CSV and the JSON keep the full digits. snprintf cuts a text at the
            // array's size rather than write past it.
            char residual[32];
            std::snprintf(residual, sizeof residual, "%.2e", g.residual);
            char onsite[32];
            std::snprintf(onsite, sizeof onsite, "%.4f", g.onsite);
            out << std::setw(6) << i << std::setw(25) << exact_text(g.eigenvalue) << std::setw(12) << residual
                << std::setw(13) << g.symmetry << std::setw(10) << onsite;
            for (const GapIrrep& irrep : g.irreps) {
                char weight[32];
                std::snprintf(weight, sizeof weight, "%.4f", irrep.weight);
                out << std::setw(10) << weight;
            }
            out << '\n';
        }
        // The gaps are listed whether or not the solver converged, so this closing line is where a
        // reader of the table learns that it did not.
        out << "# " << pairing.applications << " applications of the gap equation's operator"
            << (pairing.converged ? "" : "; not every residual reached the tolerance") << '\n';
        break;
    case OutputFormat::json: {
        Json document;
        document["program"] = "bubble";
        document["version"] = version();
        // mu is the pairing's own and is written in each case; a requested density follows as a
        // further member, not in its place.
        Json parameters = {{"temperature", pairing.temperature},
                           {"mu", pairing.mu},
                           {"mesh", {mesh.l1, mesh.l2, mesh.l3}},
                           {"orbitals", pairing.orbitals},
                           {"channel", channel_name(pairing.channel)},
                           {"eigenvalues", invocation.pairing.eigenvalues},
                           {"tolerance", invocation.pairing.tolerance},
                           {"orbital_symmetry",
                            invocation.pairing.orbital_symmetry == OrbitalSymmetry::vector ? "vector" : "invariant"}};
        if (request.density) {
            parameters["density"] = *request.density;
        }
        parameters["interaction"] = interaction_json(invocation);
        document["parameters"] = parameters;
        document["spin_eigenvalue"] = pairing.spin_eigenvalue;
        document["charge_eigenvalue"] = pairing.charge_eigenvalue;
        document["dimension"] = pairing.dimension;
        document["point_group"] = pairing.point_group;
        Json gaps = Json::array();
        // Each gap carries its representations by name, so a reader of the JSON need not rely on
        // the gaps sharing one list, as the columns of the CSV and the table do.
        for (const GapFunction& g : pairing.gaps) {
            Json irreps = Json::array();
            for (const GapIrrep& irrep : g.irreps) {
                irreps.push_back({{"name", irrep.name}, {"label", irrep.label}, {"weight", irrep.weight}});
            }
            gaps.push_back({{"eigenvalue", g.eigenvalue},
                            {"residual", g.residual},
                            {"symmetry", g.symmetry},
                            {"onsite", g.onsite},
                            {"irreps", irreps}});
        }
        document["gaps"] = gaps;
        document["applications"] = pairing.applications;
        document["converged"] = pairing.converged;
        out << document.dump(1) << '\n';
        break;
    }
    case OutputFormat::hdf5:
        break;
    }
    out.flush();
}

}  // namespace bubble::command
