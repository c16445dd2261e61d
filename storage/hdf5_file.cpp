#include "storage/hdf5_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <hdf5.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bubble::storage {

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;
const char* const band_format = "bubble result";
const char* const model_format = "bubble model result";
const char* const accepts_writable = "a file that can be written";
const char* const accepts_readable =
    "an HDF5 file of a bubble result (Result.save, ModelResult.save or bubble --format hdf5)";

// What went wrong, before the path is added to it.
struct Failure {
    std::string reason;
};

[[noreturn]] void fail(const std::string& reason)
{
    throw Failure{reason};
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u > 0x7e) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(u));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "'";
}

// ---------------------------------------------------------------------------
// HDF5's calls: their errors as reasons, their identifiers closed by scope.

herr_t collect_error(unsigned, const H5E_error2_t* error, void* data)
{
    static_cast<std::vector<std::string>*>(data)->push_back(error->desc != nullptr ? error->desc : "");
    return 0;
}

// The deepest entry of HDF5's error stack, the one nearest the cause (the
// system's own message where a read or a write failed), after `what`; the
// stack is cleared.
std::string hdf5_reason(const std::string& what)
{
    std::vector<std::string> entries;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect_error, &entries);
    H5Eclear2(H5E_DEFAULT);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::string::size_type at = entry->find("error message = '");
        if (at != std::string::npos) {
            const std::string::size_type from = at + 17;
            const std::string::size_type to = entry->find('\'', from);
            return what + ": " + entry->substr(from, to == std::string::npos ? std::string::npos : to - from);
        }
    }
    if (!entries.empty() && !entries.back().empty()) {
        return what + ": " + entries.back();
    }
    return what;
}

hid_t made(hid_t id, const std::string& what)
{
    if (id < 0) {
        fail(hdf5_reason(what));
    }
    return id;
}

void done(herr_t status, const std::string& what)
{
    if (status < 0) {
        fail(hdf5_reason(what));
    }
}

// An identifier and the call that closes it.
class Handle {
public:
    Handle() = default;
    Handle(hid_t id, herr_t (*closer)(hid_t)) : id_(id), close_(closer) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            id_ = other.id_;
            close_ = other.close_;
            other.id_ = -1;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    operator hid_t() const { return id_; }

    // Closes it, reporting a failure (the file's last writes are made here).
    void close(const std::string& what)
    {
        const hid_t id = id_;
        id_ = -1;
        done(close_(id), what);
    }

private:
    void reset()
    {
        if (id_ >= 0) {
            close_(id_);
            H5Eclear2(H5E_DEFAULT);
        }
        id_ = -1;
    }

    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

// HDF5's printing of its error stack off on this thread while the calls
// here run (each thread has its own stack), as it was after them.
class Quiet {
public:
    Quiet()
    {
        saved_ = H5Eget_auto2(H5E_DEFAULT, &function_, &data_) >= 0;
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~Quiet()
    {
        if (saved_) {
            H5Eset_auto2(H5E_DEFAULT, function_, data_);
        }
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    H5E_auto2_t function_ = nullptr;
    void* data_ = nullptr;
    bool saved_ = false;
};

// One call into HDF5 at a time from here, for a library built without its
// own lock.
std::mutex& hdf5_mutex()
{
    static std::mutex mutex;
    return mutex;
}

Handle space_of(const std::vector<hsize_t>& dims)
{
    if (dims.empty()) {
        return Handle(made(H5Screate(H5S_SCALAR), "a dataspace could not be made"), H5Sclose);
    }
    return Handle(made(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr),
                       "a dataspace could not be made"),
                  H5Sclose);
}

// The complex type: the compound {"r": float64, "i": float64} that h5py reads
// as complex128, in the file little-endian, in memory as std::complex lays
// out its two doubles.
Handle complex_type(bool in_file)
{
    static_assert(sizeof(Complex) == 2 * sizeof(double), "std::complex<double> is two doubles");
    Handle type(made(H5Tcreate(H5T_COMPOUND, sizeof(Complex)), "the complex type could not be made"), H5Tclose);
    const hid_t member = in_file ? H5T_IEEE_F64LE : H5T_NATIVE_DOUBLE;
    done(H5Tinsert(type, "r", 0, member), "the complex type could not be made");
    done(H5Tinsert(type, "i", sizeof(double), member), "the complex type could not be made");
    return type;
}

Handle text_type()
{
    Handle type(made(H5Tcopy(H5T_C_S1), "the string type could not be made"), H5Tclose);
    done(H5Tset_size(type, H5T_VARIABLE), "the string type could not be made");
    done(H5Tset_cset(type, H5T_CSET_UTF8), "the string type could not be made");
    return type;
}

// h5py's boolean: an enumeration FALSE = 0, TRUE = 1 of int8.
Handle flag_type()
{
    Handle type(made(H5Tenum_create(H5T_NATIVE_INT8), "the boolean type could not be made"), H5Tclose);
    const signed char no = 0;
    const signed char yes = 1;
    done(H5Tenum_insert(type, "FALSE", &no), "the boolean type could not be made");
    done(H5Tenum_insert(type, "TRUE", &yes), "the boolean type could not be made");
    return type;
}

// ---------------------------------------------------------------------------
// Writing.

std::string name_in(hid_t location, const std::string& name)
{
    char buffer[512];
    const ssize_t length = H5Iget_name(location, buffer, sizeof buffer);
    std::string where = length > 0 ? std::string(buffer, static_cast<std::size_t>(std::min<ssize_t>(length, 511)))
                                   : std::string("/");
    return where == "/" ? "/" + name : where + "/" + name;
}

void put_attribute(hid_t location, const std::string& name, hid_t file_type, hid_t memory_type, const void* data,
                   const std::vector<hsize_t>& dims)
{
    const std::string what = "the attribute " + quoted(name_in(location, name)) + " could not be written";
    if (H5Aexists(location, name.c_str()) > 0) {
        fail(what + ": the result has two entries of that name");
    }
    const Handle space = space_of(dims);
    const Handle attribute(made(H5Acreate2(location, name.c_str(), file_type, space, H5P_DEFAULT, H5P_DEFAULT), what),
                           H5Aclose);
    // A buffer even for an empty array, which HDF5 insists on.
    const char nothing = 0;
    done(H5Awrite(attribute, memory_type, data != nullptr ? data : &nothing), what);
}

void put_double(hid_t location, const std::string& name, double value)
{
    put_attribute(location, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &value, {});
}

void put_integer(hid_t location, const std::string& name, long long value)
{
    put_attribute(location, name, H5T_STD_I64LE, H5T_NATIVE_LLONG, &value, {});
}

void put_text(hid_t location, const std::string& name, const std::string& value)
{
    const Handle type = text_type();
    const char* pointer = value.c_str();
    put_attribute(location, name, type, type, &pointer, {});
}

void put_flag(hid_t location, const std::string& name, bool value)
{
    const Handle type = flag_type();
    const signed char v = value ? 1 : 0;
    put_attribute(location, name, type, type, &v, {});
}

void put_doubles(hid_t location, const std::string& name, const std::vector<double>& values)
{
    put_attribute(location, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, values.data(), {values.size()});
}

void put_integers(hid_t location, const std::string& name, const std::vector<long long>& values)
{
    put_attribute(location, name, H5T_STD_I64LE, H5T_NATIVE_LLONG, values.data(), {values.size()});
}

void put_texts(hid_t location, const std::string& name, const std::vector<std::string>& values)
{
    const Handle type = text_type();
    std::vector<const char*> pointers;
    for (const std::string& value : values) {
        pointers.push_back(value.c_str());
    }
    put_attribute(location, name, type, type, pointers.data(), {values.size()});
}

Handle new_group(hid_t location, const std::string& name)
{
    const Handle properties(made(H5Pcreate(H5P_GROUP_CREATE), "a property list could not be made"), H5Pclose);
    done(H5Pset_link_creation_order(properties, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
         "a property list could not be made");
    done(H5Pset_attr_creation_order(properties, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
         "a property list could not be made");
    return Handle(made(H5Gcreate2(location, name.c_str(), H5P_DEFAULT, properties, H5P_DEFAULT),
                       "the group " + quoted(name_in(location, name)) + " could not be made"),
                  H5Gclose);
}

Handle new_dataset(hid_t location, const std::string& name, hid_t file_type, const std::vector<hsize_t>& dims)
{
    const Handle space = space_of(dims);
    const Handle properties(made(H5Pcreate(H5P_DATASET_CREATE), "a property list could not be made"), H5Pclose);
    done(H5Pset_attr_creation_order(properties, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
         "a property list could not be made");
    return Handle(made(H5Dcreate2(location, name.c_str(), file_type, space, H5P_DEFAULT, properties, H5P_DEFAULT),
                       "the dataset " + quoted(name_in(location, name)) + " could not be made"),
                  H5Dclose);
}

hsize_t count_of(const std::vector<hsize_t>& dims)
{
    hsize_t count = 1;
    for (hsize_t d : dims) {
        count *= d;
    }
    return count;
}

// Rows [first, first + rows) of a dataset whose first axis is the row, from
// `data` (the rows' elements one after the other).
void write_rows(hid_t dataset, hid_t memory_type, const std::vector<hsize_t>& dims, hsize_t first, hsize_t rows,
                const void* data, const std::string& what)
{
    if (rows == 0 || count_of(dims) == 0) {
        return;
    }
    const Handle file_space(made(H5Dget_space(dataset), what), H5Sclose);
    std::vector<hsize_t> start(dims.size(), 0);
    std::vector<hsize_t> count = dims;
    start[0] = first;
    count[0] = rows;
    done(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr), what);
    const hsize_t elements = count_of(count);
    const Handle memory_space = space_of({elements});
    done(H5Dwrite(dataset, memory_type, memory_space, file_space, H5P_DEFAULT, data), what);
}

void put_dataset(hid_t location, const std::string& name, hid_t file_type, hid_t memory_type, const void* data,
                 const std::vector<hsize_t>& dims)
{
    const Handle dataset = new_dataset(location, name, file_type, dims);
    if (count_of(dims) > 0) {
        done(H5Dwrite(dataset, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data),
             "the dataset " + quoted(name_in(location, name)) + " could not be written");
    }
}

void put_double_dataset(hid_t location, const std::string& name, const std::vector<double>& values)
{
    put_dataset(location, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, values.data(), {values.size()});
}

void put_index_dataset(hid_t location, const std::string& name, const std::vector<std::size_t>& values)
{
    std::vector<unsigned long long> v(values.begin(), values.end());
    put_dataset(location, name, H5T_STD_U64LE, H5T_NATIVE_ULLONG, v.data(), {v.size()});
}

// Rows of `width` elements made by fill(row, out) a block at a time, so that
// no copy of the whole array is held.
template <typename Element, typename Fill>
void put_rows(hid_t location, const std::string& name, hid_t file_type, hid_t memory_type, std::size_t rows,
              std::size_t width, Fill fill)
{
    const std::vector<hsize_t> dims = {rows, width};
    const Handle dataset = new_dataset(location, name, file_type, dims);
    const std::string what = "the dataset " + quoted(name_in(location, name)) + " could not be written";
    constexpr std::size_t block = std::size_t{1} << 15;
    std::vector<Element> buffer(std::min(rows, block) * width);
    for (std::size_t first = 0; first < rows; first += block) {
        const std::size_t count = std::min(block, rows - first);
        for (std::size_t r = 0; r < count; ++r) {
            fill(first + r, buffer.data() + r * width);
        }
        write_rows(dataset, memory_type, dims, first, count, buffer.data(), what);
    }
}

void put_complex(hid_t location, const std::string& name, const std::vector<Complex>& values,
                 const std::vector<hsize_t>& dims, const std::string& axes)
{
    const Handle file_type = complex_type(true);
    const Handle memory_type = complex_type(false);
    put_dataset(location, name, file_type, memory_type, values.data(), dims);
    const Handle dataset(made(H5Dopen2(location, name.c_str(), H5P_DEFAULT), "a dataset could not be opened"),
                         H5Dclose);
    put_text(dataset, "axes", axes);
}

// Arrays of one shape, one after the other along a first axis.
void put_complex_stack(hid_t location, const std::string& name, const std::vector<const std::vector<Complex>*>& arrays,
                       const std::vector<hsize_t>& shape, const std::string& axes)
{
    const Handle file_type = complex_type(true);
    const Handle memory_type = complex_type(false);
    std::vector<hsize_t> dims = {arrays.size()};
    dims.insert(dims.end(), shape.begin(), shape.end());
    const Handle dataset = new_dataset(location, name, file_type, dims);
    const std::string what = "the dataset " + quoted(name_in(location, name)) + " could not be written";
    for (std::size_t u = 0; u < arrays.size(); ++u) {
        write_rows(dataset, memory_type, dims, u, 1, arrays[u]->data(), what);
    }
    put_text(dataset, "axes", axes);
}

const char* selection_name(QSelection q)
{
    switch (q) {
    case QSelection::points:
        return "points";
    case QSelection::all:
        return "all";
    case QSelection::path:
        return "path";
    }
    return "";
}

std::size_t frequency_count(const std::vector<double>& nu, const std::vector<double>& w)
{
    return nu.empty() ? w.size() : nu.size();
}

void put_frequencies(hid_t file, const std::vector<double>& nu, const std::vector<double>& w)
{
    if (!nu.empty()) {
        put_double_dataset(file, "nu", nu);
    }
    if (!w.empty()) {
        put_double_dataset(file, "w", w);
    }
    put_text(file, "axis", w.empty() ? "imaginary" : "real");
}

std::string size_text(std::size_t size, const std::string& what)
{
    return std::to_string(size) + " " + what;
}

const Parameter* parameter_named(const Result& result, const std::string& name)
{
    for (const Parameter& p : result.parameters) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A field of the result that has a parameter of the same name is written once,
// as the parameter, which must then be the field.
void put_field(hid_t file, const Result& result, const std::string& name, const std::optional<double>& value,
               bool integer)
{
    const Parameter* p = parameter_named(result, name);
    if (p == nullptr) {
        if (value) {
            if (integer) {
                put_integer(file, name, static_cast<long long>(*value));
            } else {
                put_double(file, name, *value);
            }
        }
        return;
    }
    const bool agrees = value && (integer ? std::holds_alternative<long long>(p->value) &&
                                                static_cast<double>(std::get<long long>(p->value)) == *value
                                          : std::holds_alternative<double>(p->value) &&
                                                same_bits(std::get<double>(p->value), *value));
    if (!agrees) {
        fail("the result's parameter " + name + " is not its field " + name);
    }
}

void write_request(hid_t file, const Request& request)
{
    const Handle group = new_group(file, "request");
    put_double(group, "temperature", request.temperature);
    put_double(group, "t", request.band.t);
    put_double(group, "t1", request.band.t1);
    put_double(group, "t2", request.band.t2);
    put_double(group, "mu", request.band.mu);
    if (request.density) {
        put_double(group, "density", *request.density);
    }
    put_integer(group, "lattice", request.lattice);
    std::vector<std::string> routes;
    for (Route route : request.routes) {
        routes.push_back(route_name(route));
    }
    put_texts(group, "routes", routes);
    put_flag(group, "sampled_check", request.sampled_check);
    put_integer(group, "nf", request.nf);
    put_flag(group, "accept_unconverged_nf", request.accept_unconverged_nf);
    put_integer(group, "frequencies", request.frequencies);
    put_text(group, "q", selection_name(request.q));
    if (!request.points.empty()) {
        put_rows<int>(group, "points", H5T_STD_I32LE, H5T_NATIVE_INT, request.points.size(), 2,
                      [&](std::size_t i, int* out) {
                          out[0] = request.points[i].x;
                          out[1] = request.points[i].y;
                      });
    }
    if (!request.momenta.empty()) {
        put_rows<double>(group, "momenta", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, request.momenta.size(), 2,
                         [&](std::size_t i, double* out) {
                             out[0] = request.momenta[i].qx;
                             out[1] = request.momenta[i].qy;
                         });
    }
    put_double(group, "real_frequencies_w0", request.real_frequencies.w0);
    put_double(group, "real_frequencies_w1", request.real_frequencies.w1);
    put_integer(group, "real_frequencies_count", request.real_frequencies.count);
    put_double(group, "broadening", request.real_frequencies.broadening);
    if (!request.real_frequencies.values.empty()) {
        put_double_dataset(group, "real_frequencies", request.real_frequencies.values);
    }
    if (!request.interactions.empty()) {
        put_double_dataset(group, "interactions", request.interactions);
    }
    if (request.tail_correction) {
        put_text(group, "tail_correction", choice_name(*request.tail_correction));
    }
    if (request.equal_energies) {
        put_text(group, "equal_energies", choice_name(*request.equal_energies));
    }
    if (request.accuracy) {
        put_double(group, "accuracy", *request.accuracy);
    }
    put_integer(group, "threads", request.threads);
}

void write_band(hid_t file, const Result& result)
{
    const std::size_t frequencies = frequency_count(result.nu, result.w);
    const std::size_t points = result.momenta.empty() ? result.points.size() : result.momenta.size();
    const QSelection selection = selection_of(result);
    const bool folded = selection == QSelection::all;
    const std::vector<hsize_t> shape =
        folded ? std::vector<hsize_t>{static_cast<hsize_t>(result.request.lattice / 2 + 1),
                                      static_cast<hsize_t>(result.request.lattice / 2 + 1), frequencies}
               : std::vector<hsize_t>{points, frequencies};
    const std::string axes = folded ? "x,y,m" : "point,m";
    const std::string expected = size_text(points, "points") + " x " + size_text(frequencies, "frequencies");
    for (const RouteValues& route : result.routes) {
        if (route.values.size() != points * frequencies) {
            fail("the " + std::string(route_name(route.route)) + " route holds " +
                 size_text(route.values.size(), "values") + ", not " + expected);
        }
        for (const ResponseValues& response : route.responses) {
            if (response.spin.size() != points * frequencies || response.charge.size() != points * frequencies) {
                fail("a response of the " + std::string(route_name(route.route)) + " route holds " +
                     size_text(response.spin.size(), "spin") + " and " + size_text(response.charge.size(), "charge") +
                     " values, not " + expected);
            }
        }
    }

    // The parameters, then what the layout adds.
    put_text(file, "format", band_format);
    put_integer(file, "format_version", format_version);
    put_text(file, "version", version());
    std::vector<std::string> order;
    std::vector<double> interactions;
    for (const Parameter& p : result.parameters) {
        order.push_back(p.name);
        if (p.name == "interaction" && std::holds_alternative<double>(p.value)) {
            interactions.push_back(std::get<double>(p.value));
            continue;
        }
        if (const long long* i = std::get_if<long long>(&p.value)) {
            put_integer(file, p.name, *i);
        } else if (const double* d = std::get_if<double>(&p.value)) {
            put_double(file, p.name, *d);
        } else {
            put_text(file, p.name, std::get<std::string>(p.value));
        }
    }
    if (!interactions.empty()) {
        put_doubles(file, "interactions", interactions);
    }
    put_texts(file, "parameter_order", order);
    put_field(file, result, "beta", result.beta, false);
    put_field(file, result, "density", result.density, false);
    put_field(file, result, "dlr_cutoff", result.dlr_cutoff, false);
    put_field(file, result, "dlr_rank", static_cast<double>(result.dlr_rank), true);
    std::vector<std::string> routes;
    for (const RouteValues& route : result.routes) {
        routes.push_back(route_name(route.route));
    }
    put_texts(file, "routes", routes);
    put_text(file, "q", selection_name(selection));
    put_texts(file, "notes", result.notes);
    for (const RouteValues& route : result.routes) {
        put_double(file, std::string("error_bound_") + route_name(route.route), route.error_bound);
    }

    put_frequencies(file, result.nu, result.w);
    const double step = 2.0 * pi / result.request.lattice;
    if (!result.points.empty()) {
        put_rows<int>(file, "points", H5T_STD_I32LE, H5T_NATIVE_INT, result.points.size(), 2,
                      [&](std::size_t i, int* out) {
                          out[0] = result.points[i].x;
                          out[1] = result.points[i].y;
                      });
    }
    if (!result.momenta.empty()) {
        put_rows<double>(file, "momenta", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, result.momenta.size(), 2,
                         [&](std::size_t i, double* out) {
                             out[0] = result.momenta[i].qx;
                             out[1] = result.momenta[i].qy;
                         });
    }
    put_rows<double>(file, "q", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, points, 2, [&](std::size_t i, double* out) {
        if (result.momenta.empty()) {
            out[0] = result.points[i].x * step;
            out[1] = result.points[i].y * step;
        } else {
            out[0] = result.momenta[i].qx * pi;
            out[1] = result.momenta[i].qy * pi;
        }
    });
    {
        const Handle q(made(H5Dopen2(file, "q", H5P_DEFAULT), "the dataset '/q' could not be opened"), H5Dclose);
        put_text(q, "units", "radians");
    }

    for (const RouteValues& route : result.routes) {
        const Handle group = new_group(file, route_name(route.route));
        put_double(group, "error_bound", route.error_bound);
        put_complex(group, "values", route.values, shape, axes);
        if (!route.responses.empty()) {
            std::vector<double> u;
            std::vector<const std::vector<Complex>*> spin;
            std::vector<const std::vector<Complex>*> charge;
            for (const ResponseValues& response : route.responses) {
                u.push_back(response.interaction);
                spin.push_back(&response.spin);
                charge.push_back(&response.charge);
            }
            put_double_dataset(group, "interactions", u);
            put_complex_stack(group, "spin", spin, shape, "interaction," + axes);
            put_complex_stack(group, "charge", charge, shape, "interaction," + axes);
        }
    }

    if (!result.unstable.empty()) {
        const Handle group = new_group(file, "unstable");
        put_integer(group, "count", static_cast<long long>(result.unstable.size()));
        for (std::size_t k = 0; k < result.unstable.size(); ++k) {
            const Unstable& u = result.unstable[k];
            const Handle entry = new_group(group, std::to_string(k));
            put_text(entry, "route", route_name(u.route));
            put_double(entry, "interaction", u.interaction);
            put_text(entry, "channel", channel_name(u.channel));
            put_integer(entry, "point", static_cast<long long>(u.point));
            put_double(entry, "chi0", u.chi0);
            put_index_dataset(entry, "points", u.points);
        }
    }

    if (result.sampled_check) {
        const SampledCheck& check = *result.sampled_check;
        const Handle group = new_group(file, "sampled_check");
        put_index_dataset(group, "indices", check.indices);
        put_rows<int>(group, "points", H5T_STD_I32LE, H5T_NATIVE_INT, check.points.size(), 2,
                      [&](std::size_t i, int* out) {
                          out[0] = check.points[i].x;
                          out[1] = check.points[i].y;
                      });
        const std::vector<hsize_t> direct_shape =
            check.direct.size() == check.points.size() * frequencies
                ? std::vector<hsize_t>{check.points.size(), frequencies}
                : std::vector<hsize_t>{check.direct.size()};
        put_complex(group, "direct", check.direct, direct_shape, direct_shape.size() == 2 ? "point,m" : "value");
        put_double(group, "direct_error_bound", check.direct_error_bound);
        put_double(group, "difference", check.difference);
        put_double(group, "bound", check.bound);
        put_flag(group, "within", check.within);
        put_integer(group, "point", static_cast<long long>(check.point));
        put_integer(group, "frequency", static_cast<long long>(check.frequency));
    }

    write_request(file, result.request);
}

bool is_whole_mesh(const ModelResult& result)
{
    const std::size_t l1 = static_cast<std::size_t>(std::max(result.mesh.l1, 0));
    const std::size_t l2 = static_cast<std::size_t>(std::max(result.mesh.l2, 0));
    const std::size_t l3 = static_cast<std::size_t>(std::max(result.mesh.l3, 0));
    if (result.q != QSelection::all || result.points.size() != l1 * l2 * l3) {
        return false;
    }
    for (std::size_t p = 0; p < result.points.size(); ++p) {
        const MeshPoint& point = result.points[p];
        if (static_cast<std::size_t>(point.i1) != p / (l2 * l3) ||
            static_cast<std::size_t>(point.i2) != (p / l3) % l2 || static_cast<std::size_t>(point.i3) != p % l3) {
            return false;
        }
    }
    return true;
}

void write_model(hid_t file, const ModelResult& result)
{
    const std::size_t frequencies = frequency_count(result.nu, result.w);
    const std::size_t points = result.points.size();
    if (result.orbitals < 1 || result.orbitals > max_orbitals) {
        fail("the result has " + std::to_string(result.orbitals) + " orbitals");
    }
    const std::size_t slots = result.slots();
    const bool whole = is_whole_mesh(result);
    std::vector<hsize_t> shape = whole ? std::vector<hsize_t>{static_cast<hsize_t>(result.mesh.l1),
                                                              static_cast<hsize_t>(result.mesh.l2),
                                                              static_cast<hsize_t>(result.mesh.l3), frequencies}
                                       : std::vector<hsize_t>{points, frequencies};
    std::string axes = whole ? "i1,i2,i3,m" : "point,m";
    if (result.selection == Orbitals::all) {
        shape.insert(shape.end(), 4, static_cast<hsize_t>(result.orbitals));
        axes += ",a,b,c,d";
    }
    for (const ModelRouteValues& route : result.routes) {
        if (route.values.size() != points * frequencies * slots) {
            fail("the " + std::string(route_name(route.route)) + " route holds " +
                 size_text(route.values.size(), "values") + ", not " + size_text(points, "points") + " x " +
                 size_text(frequencies, "frequencies") + " x " + size_text(slots, "orbital slots"));
        }
    }

    put_text(file, "format", model_format);
    put_integer(file, "format_version", format_version);
    put_text(file, "version", version());
    put_integers(file, "mesh", {result.mesh.l1, result.mesh.l2, result.mesh.l3});
    put_integer(file, "orbitals", result.orbitals);
    put_integer(file, "dimension", result.dimension);
    put_text(file, "selection", result.selection == Orbitals::all ? "all" : "charge");
    put_double(file, "temperature", result.temperature);
    put_double(file, "beta", result.beta);
    put_double(file, "mu", result.mu);
    if (result.density) {
        put_double(file, "density", *result.density);
    }
    put_double(file, "accuracy", result.accuracy);
    put_double(file, "dlr_cutoff", result.dlr_cutoff);
    put_integer(file, "dlr_rank", result.dlr_rank);
    put_double(file, "broadening", result.broadening);
    put_integer(file, "frequencies", static_cast<long long>(frequencies));
    std::vector<std::string> routes;
    for (const ModelRouteValues& route : result.routes) {
        routes.push_back(route_name(route.route));
    }
    put_texts(file, "routes", routes);
    put_text(file, "q", selection_name(result.q));
    put_texts(file, "notes", result.notes);
    for (const ModelRouteValues& route : result.routes) {
        put_double(file, std::string("error_bound_") + route_name(route.route), route.error_bound);
    }

    put_frequencies(file, result.nu, result.w);
    put_rows<int>(file, "points", H5T_STD_I32LE, H5T_NATIVE_INT, points, 3, [&](std::size_t i, int* out) {
        out[0] = result.points[i].i1;
        out[1] = result.points[i].i2;
        out[2] = result.points[i].i3;
    });
    put_rows<double>(file, "q", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, points, 3, [&](std::size_t i, double* out) {
        out[0] = static_cast<double>(result.points[i].i1) / result.mesh.l1;
        out[1] = static_cast<double>(result.points[i].i2) / result.mesh.l2;
        out[2] = static_cast<double>(result.points[i].i3) / result.mesh.l3;
    });
    {
        const Handle q(made(H5Dopen2(file, "q", H5P_DEFAULT), "the dataset '/q' could not be opened"), H5Dclose);
        put_text(q, "units", "reduced (i1/L1, i2/L2, i3/L3)");
    }
    for (const ModelRouteValues& route : result.routes) {
        const Handle group = new_group(file, route_name(route.route));
        put_double(group, "error_bound", route.error_bound);
        put_complex(group, "values", route.values, shape, axes);
    }
}

std::string folder_of(const std::string& path);

// An upper bound on the bytes of a file: its arrays, its texts twice over,
// and a generous allowance for HDF5's own structures (object headers,
// B-trees and heaps, the superblock).
struct Extent {
    double raw = 0.0;      // bytes of the arrays
    double texts = 0.0;    // bytes of the strings
    double objects = 0.0;  // groups and datasets
    double attributes = 0.0;

    double bytes() const { return raw + 2.0 * texts + 16384.0 * objects + 4096.0 * attributes + 1048576.0; }
};

double text_bytes(const std::vector<std::string>& texts)
{
    double bytes = 0.0;
    for (const std::string& t : texts) {
        bytes += static_cast<double>(t.size()) + 64.0;
    }
    return bytes;
}

double extent_of(const Result& result)
{
    Extent e;
    const double points = static_cast<double>(result.momenta.empty() ? result.points.size() : result.momenta.size());
    const double frequencies = static_cast<double>(frequency_count(result.nu, result.w));
    e.raw += points * (2 * 8 + 2 * 8) + frequencies * 8;
    for (const RouteValues& route : result.routes) {
        e.raw += static_cast<double>(route.values.size()) * 16 + static_cast<double>(route.responses.size()) * 8;
        for (const ResponseValues& response : route.responses) {
            e.raw += static_cast<double>(response.spin.size() + response.charge.size()) * 16;
        }
        e.objects += 5;
        e.attributes += 5;
    }
    for (const Unstable& u : result.unstable) {
        e.raw += static_cast<double>(u.points.size()) * 8;
        e.objects += 2;
        e.attributes += 5;
    }
    if (result.sampled_check) {
        const SampledCheck& c = *result.sampled_check;
        e.raw += static_cast<double>(c.indices.size()) * 8 + static_cast<double>(c.points.size()) * 8 +
                 static_cast<double>(c.direct.size()) * 16;
        e.objects += 4;
        e.attributes += 8;
    }
    const Request& q = result.request;
    e.raw += static_cast<double>(q.points.size()) * 8 + static_cast<double>(q.momenta.size()) * 16 +
             static_cast<double>(q.real_frequencies.values.size() + 2 * q.interactions.size()) * 8;
    e.objects += 12;
    e.attributes += 64 + static_cast<double>(result.parameters.size());
    e.texts += text_bytes(result.notes) + 64.0 * static_cast<double>(2 * result.parameters.size() + 64);
    for (const Parameter& p : result.parameters) {
        if (const std::string* t = std::get_if<std::string>(&p.value)) {
            e.texts += static_cast<double>(t->size());
        }
    }
    return e.bytes();
}

double extent_of(const ModelResult& result)
{
    Extent e;
    const double points = static_cast<double>(result.points.size());
    e.raw += points * (3 * 4 + 3 * 8) + static_cast<double>(result.nu.size() + result.w.size()) * 8;
    for (const ModelRouteValues& route : result.routes) {
        e.raw += static_cast<double>(route.values.size()) * 16;
        e.objects += 2;
        e.attributes += 3;
    }
    e.objects += 6;
    e.attributes += 48;
    e.texts += text_bytes(result.notes) + 64.0 * 64;
    return e.bytes();
}

// Whether a file of `bytes` can be written without a write failing: within
// the file-size limit, and on a file system with the room for it.  HDF5
// 1.10 cannot close a file whose writes failed (H5Fclose fails, leaving the
// file's identifier to point at freed memory, which the next call or the
// library's own exit handler touches), so nothing may fail once it has
// started: a file that would not fit is refused before it is made.
void check_room(const std::string& path, double bytes)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        bytes > static_cast<double>(limit.rlim_cur)) {
        fail("the file may take " + std::to_string(static_cast<unsigned long long>(bytes)) +
             " bytes, more than the file-size limit of " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
             " bytes (ulimit -f)");
    }
    struct statvfs room {};
    if (statvfs(folder_of(path).c_str(), &room) == 0 && room.f_frsize > 0) {
        const double free_blocks = static_cast<double>(geteuid() == 0 ? room.f_bfree : room.f_bavail);
        const double available = free_blocks * static_cast<double>(room.f_frsize);
        if (bytes > available) {
            fail("the file may take " + std::to_string(static_cast<unsigned long long>(bytes)) + " bytes, more than the " +
                 std::to_string(static_cast<unsigned long long>(available)) + " bytes free on its file system");
        }
    }
}

// The file at path made anew (truncated) and written by `write`, its room
// checked first and then reserved, so that no write fails.
void write_file_here(const std::string& path, double bytes, const std::function<void(hid_t)>& write)
{
    check_room(path, bytes);
    const Handle creation(made(H5Pcreate(H5P_FILE_CREATE), "a property list could not be made"), H5Pclose);
    done(H5Pset_link_creation_order(creation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
         "a property list could not be made");
    done(H5Pset_attr_creation_order(creation, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
         "a property list could not be made");
    errno = 0;
    Handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, creation, H5P_DEFAULT), H5Fclose);
    if (file < 0) {
        const int error = errno;
        const std::string reason = hdf5_reason("it could not be created");
        fail(error != 0 ? std::string(std::strerror(error)) : reason);
    }
#if defined(FALLOC_FL_KEEP_SIZE)
    // The blocks reserved beyond the end, the size left to HDF5: another
    // writer cannot take the room meanwhile.  A file system without the
    // call has its free room checked alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        const off_t length = static_cast<off_t>(bytes);
        const int reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
        const int error = errno;
        ::close(fd);
        if (reserved != 0 && (error == ENOSPC || error == EDQUOT || error == EFBIG)) {
            fail("the file may take " + std::to_string(static_cast<long long>(length)) + " bytes, and " +
                 std::strerror(error));
        }
    }
#endif
    write(file);
    file.close("it could not be written");
}

std::string folder_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The name a chain of symbolic links ends at, whether a file is there or not.
std::string end_of_links(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char next[4096];
        const ssize_t length = readlink(path.c_str(), next, sizeof next);
        if (length < 0 || length == static_cast<ssize_t>(sizeof next)) {
            return path;
        }
        const std::string name(next, static_cast<std::size_t>(length));
        path = name.front() == '/' ? name : folder_of(path) + "/" + name;
    }
    return path;
}

// The process's file-mode creation mask, read without changing it where
// Linux says it (another thread may be making a file meanwhile).
mode_t creation_mask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Through a new file beside the target, renamed over it once complete.
void write_file_atomically(const std::string& path, double bytes, const std::function<void(hid_t)>& write)
{
    if (path.empty()) {
        fail("the path is empty");
    }
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        fail("it is a directory");
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        fail("it is not a regular file: HDF5 writes a file that it can seek in, not a device, a pipe or a socket");
    }
    std::string target = path;
    if (char* resolved = exists ? realpath(path.c_str(), nullptr) : nullptr) {
        target = resolved;
        std::free(resolved);
    } else {
        target = end_of_links(path);
    }
    std::string name = folder_of(target) + "/.bubble-hdf5-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        fail(std::string("a new file beside it could not be made: ") + std::strerror(errno));
    }
    const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~creation_mask());
    fchmod(fd, mode);
    close(fd);
    const std::string temporary(buffer.data());
    try {
        write_file_here(temporary, bytes, write);
    } catch (...) {
        unlink(temporary.c_str());
        throw;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        fail(std::string("the new file could not be renamed over it: ") + std::strerror(error));
    }
}

// One public call: HDF5 quiet and locked, its failures the library's.
template <typename Body>
auto guarded(const std::string& path, const char* accepts, Body body) -> decltype(body())
{
    const std::lock_guard<std::mutex> lock(hdf5_mutex());
    const Quiet quiet;
    try {
        return body();
    } catch (const Failure& failure) {
        throw FileError(path, accepts, failure.reason);
    }
}

// ---------------------------------------------------------------------------
// Reading.

class Reader {
public:
    explicit Reader(hid_t location, std::string where) : location_(location), where_(std::move(where)) {}

    hid_t location() const { return location_; }

    bool has_attribute(const std::string& name) const
    {
        const htri_t exists = H5Aexists(location_, name.c_str());
        if (exists < 0) {
            fail(hdf5_reason("the attributes of " + quoted(where_) + " could not be read"));
        }
        return exists > 0;
    }

    bool has_link(const std::string& name) const
    {
        const htri_t exists = H5Lexists(location_, name.c_str(), H5P_DEFAULT);
        if (exists < 0) {
            fail(hdf5_reason("the members of " + quoted(where_) + " could not be read"));
        }
        return exists > 0;
    }

    double number(const std::string& name) const
    {
        const Attribute a = open(name, H5T_FLOAT, 1, "a number");
        double value = 0.0;
        done(H5Aread(a.handle, H5T_NATIVE_DOUBLE, &value), a.what);
        return value;
    }

    long long integer(const std::string& name) const
    {
        const Attribute a = open(name, H5T_INTEGER, 1, "an integer");
        long long value = 0;
        done(H5Aread(a.handle, H5T_NATIVE_LLONG, &value), a.what);
        return value;
    }

    int small_integer(const std::string& name) const
    {
        const long long value = integer(name);
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
            fail("the attribute " + quoted(path_of(name)) + " is " + std::to_string(value) + ", beyond an int");
        }
        return static_cast<int>(value);
    }

    std::size_t index(const std::string& name) const
    {
        const long long value = integer(name);
        if (value < 0) {
            fail("the attribute " + quoted(path_of(name)) + " is " + std::to_string(value) + ", not an index");
        }
        return static_cast<std::size_t>(value);
    }

    bool flag(const std::string& name) const
    {
        const Attribute a = open(name, H5T_NO_CLASS, 1, "True or False");
        const H5T_class_t type_class = H5Tget_class(a.type);
        signed char value = 0;
        if (type_class == H5T_ENUM) {
            const Handle type = flag_type();
            done(H5Aread(a.handle, type, &value), a.what + " (an enumeration other than FALSE, TRUE)");
        } else if (type_class == H5T_INTEGER) {
            done(H5Aread(a.handle, H5T_NATIVE_SCHAR, &value), a.what);
        } else {
            fail("the attribute " + quoted(path_of(name)) + " is not True or False");
        }
        return value != 0;
    }

    std::string text(const std::string& name) const
    {
        const std::vector<std::string> values = texts(name, true);
        return values.front();
    }

    std::vector<std::string> texts(const std::string& name, bool one = false) const
    {
        const Attribute a = open(name, H5T_STRING, one ? 1 : -1, one ? "a string" : "strings");
        std::vector<std::string> values;
        if (a.count == 0) {
            return values;
        }
        const htri_t variable = H5Tis_variable_str(a.type);
        if (variable < 0) {
            fail(hdf5_reason(a.what));
        }
        if (variable > 0) {
            const Handle type = text_type();
            std::vector<char*> pointers(a.count, nullptr);
            done(H5Aread(a.handle, type, pointers.data()), a.what);
            for (char* p : pointers) {
                values.push_back(p != nullptr ? p : "");
                H5free_memory(p);
            }
        } else {
            const std::size_t size = H5Tget_size(a.type);
            const Handle type(made(H5Tcopy(a.type), a.what), H5Tclose);
            std::vector<char> buffer(a.count * size + 1, '\0');
            done(H5Aread(a.handle, type, buffer.data()), a.what);
            for (std::size_t i = 0; i < a.count; ++i) {
                const char* begin = buffer.data() + i * size;
                values.emplace_back(begin, strnlen(begin, size));
            }
        }
        return values;
    }

    std::vector<double> numbers(const std::string& name) const
    {
        const Attribute a = open(name, H5T_FLOAT, -1, "numbers");
        std::vector<double> values(a.count);
        if (a.count > 0) {
            done(H5Aread(a.handle, H5T_NATIVE_DOUBLE, values.data()), a.what);
        }
        return values;
    }

    std::vector<long long> integers(const std::string& name) const
    {
        const Attribute a = open(name, H5T_INTEGER, -1, "integers");
        std::vector<long long> values(a.count);
        if (a.count > 0) {
            done(H5Aread(a.handle, H5T_NATIVE_LLONG, values.data()), a.what);
        }
        return values;
    }

    // A parameter: an integer, a number or a text, as it was written.
    std::variant<long long, double, std::string> parameter(const std::string& name) const
    {
        const Attribute a = open(name, H5T_NO_CLASS, 1, "a parameter");
        switch (H5Tget_class(a.type)) {
        case H5T_INTEGER:
            return integer(name);
        case H5T_FLOAT:
            return number(name);
        case H5T_STRING:
            return text(name);
        default:
            fail("the attribute " + quoted(path_of(name)) + " is neither a number nor a string");
        }
    }

    Reader group(const std::string& name, Handle& handle) const
    {
        if (!has_link(name)) {
            fail("the file has no group " + quoted(path_of(name)));
        }
        handle = Handle(made(H5Gopen2(location_, name.c_str(), H5P_DEFAULT),
                             "the group " + quoted(path_of(name)) + " could not be opened"),
                        H5Gclose);
        return Reader(handle, path_of(name));
    }

    // A dataset of `type_class`, its dimensions, and its elements read as
    // memory_type into `out` (sized by the caller from the dimensions).
    std::vector<hsize_t> dataset_shape(const std::string& name, H5T_class_t type_class, Handle& handle) const
    {
        if (!has_link(name)) {
            fail("the file has no dataset " + quoted(path_of(name)));
        }
        const std::string what = "the dataset " + quoted(path_of(name)) + " could not be read";
        handle = Handle(made(H5Dopen2(location_, name.c_str(), H5P_DEFAULT), what), H5Dclose);
        const Handle type(made(H5Dget_type(handle), what), H5Tclose);
        if (H5Tget_class(type) != type_class) {
            fail("the dataset " + quoted(path_of(name)) + " holds " + class_name(H5Tget_class(type)) + ", not " +
                 class_name(type_class));
        }
        const Handle space(made(H5Dget_space(handle), what), H5Sclose);
        const int rank = H5Sget_simple_extent_ndims(space);
        if (rank < 0) {
            fail(hdf5_reason(what));
        }
        std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
        if (rank > 0 && H5Sget_simple_extent_dims(space, dims.data(), nullptr) < 0) {
            fail(hdf5_reason(what));
        }
        return dims;
    }

    template <typename Element>
    std::vector<Element> read_dataset(const std::string& name, H5T_class_t type_class, hid_t memory_type,
                                      std::size_t width, std::size_t* rows = nullptr) const
    {
        Handle dataset;
        const std::vector<hsize_t> dims = dataset_shape(name, type_class, dataset);
        const hsize_t count = count_of(dims);
        if (width > 1 && (dims.size() != 2 || dims[1] != width)) {
            fail("the dataset " + quoted(path_of(name)) + " is not of " + std::to_string(width) + " columns");
        }
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(Element)) {
            fail("the dataset " + quoted(path_of(name)) + " is larger than the memory can address");
        }
        std::vector<Element> values(static_cast<std::size_t>(count));
        if (count > 0) {
            done(H5Dread(dataset, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()),
                 "the dataset " + quoted(path_of(name)) + " could not be read");
        }
        if (rows != nullptr) {
            *rows = width > 0 ? static_cast<std::size_t>(count) / width : 0;
        }
        return values;
    }

    std::vector<double> double_dataset(const std::string& name) const
    {
        return read_dataset<double>(name, H5T_FLOAT, H5T_NATIVE_DOUBLE, 1);
    }

    std::vector<std::size_t> index_dataset(const std::string& name) const
    {
        const std::vector<unsigned long long> v =
            read_dataset<unsigned long long>(name, H5T_INTEGER, H5T_NATIVE_ULLONG, 1);
        return std::vector<std::size_t>(v.begin(), v.end());
    }

    std::vector<Complex> complex_dataset(const std::string& name) const
    {
        const Handle type = complex_type(false);
        return read_dataset<Complex>(name, H5T_COMPOUND, type, 1);
    }

    // One array of a stack along the first axis (put_complex_stack).
    std::vector<std::vector<Complex>> complex_stack(const std::string& name, std::size_t arrays,
                                                    std::size_t each) const
    {
        Handle dataset;
        const std::vector<hsize_t> dims = dataset_shape(name, H5T_COMPOUND, dataset);
        if (dims.empty() || dims[0] != arrays || count_of(dims) != static_cast<hsize_t>(arrays) * each) {
            fail("the dataset " + quoted(path_of(name)) + " is not " + std::to_string(arrays) + " arrays of " +
                 std::to_string(each) + " values");
        }
        const Handle type = complex_type(false);
        const std::string what = "the dataset " + quoted(path_of(name)) + " could not be read";
        std::vector<std::vector<Complex>> values(arrays, std::vector<Complex>(each));
        for (std::size_t u = 0; u < arrays && each > 0; ++u) {
            const Handle file_space(made(H5Dget_space(dataset), what), H5Sclose);
            std::vector<hsize_t> start(dims.size(), 0);
            std::vector<hsize_t> count = dims;
            start[0] = u;
            count[0] = 1;
            done(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr),
                 what);
            const Handle memory_space = space_of({each});
            done(H5Dread(dataset, type, memory_space, file_space, H5P_DEFAULT, values[u].data()), what);
        }
        return values;
    }

    std::string path_of(const std::string& name) const { return where_ == "/" ? "/" + name : where_ + "/" + name; }

private:
    struct Attribute {
        Handle handle;
        Handle type;
        std::size_t count = 0;
        std::string what;
    };

    static std::string class_name(H5T_class_t type_class)
    {
        switch (type_class) {
        case H5T_INTEGER:
            return "integers";
        case H5T_FLOAT:
            return "numbers";
        case H5T_STRING:
            return "strings";
        case H5T_COMPOUND:
            return "complex numbers (compounds)";
        case H5T_ENUM:
            return "an enumeration";
        default:
            return "values of another type";
        }
    }

    // The attribute, of type_class (H5T_NO_CLASS: any), holding `count`
    // elements (-1: any number, in a scalar or a one-dimensional space).
    Attribute open(const std::string& name, H5T_class_t type_class, int count, const char* expected) const
    {
        const std::string where = quoted(path_of(name));
        if (!has_attribute(name)) {
            fail("the attribute " + where + " is missing");
        }
        Attribute a;
        a.what = "the attribute " + where + " could not be read";
        a.handle = Handle(made(H5Aopen(location_, name.c_str(), H5P_DEFAULT), a.what), H5Aclose);
        a.type = Handle(made(H5Aget_type(a.handle), a.what), H5Tclose);
        if (type_class != H5T_NO_CLASS && H5Tget_class(a.type) != type_class) {
            fail("the attribute " + where + " is not " + expected);
        }
        const Handle space(made(H5Aget_space(a.handle), a.what), H5Sclose);
        const hssize_t points = H5Sget_simple_extent_npoints(space);
        const int rank = H5Sget_simple_extent_ndims(space);
        if (points < 0 || rank < 0 || rank > 1 || (count >= 0 && points != count)) {
            fail("the attribute " + where + " is not " + expected);
        }
        a.count = static_cast<std::size_t>(points);
        return a;
    }

    hid_t location_;
    std::string where_;
};

Route route_of(const std::string& name)
{
    for (Route route : {Route::fft, Route::direct, Route::dlr}) {
        if (name == route_name(route)) {
            return route;
        }
    }
    fail("the route " + quoted(name) + " is not one of fft, direct, dlr");
}

QSelection selection_named(const std::string& name)
{
    for (QSelection q : {QSelection::points, QSelection::all, QSelection::path}) {
        if (name == selection_name(q)) {
            return q;
        }
    }
    fail("the selection of momenta " + quoted(name) + " is not one of points, all, path");
}

Channel channel_of(const std::string& name)
{
    for (Channel channel : {Channel::spin, Channel::charge}) {
        if (name == channel_name(channel)) {
            return channel;
        }
    }
    fail("the channel " + quoted(name) + " is not one of spin, charge");
}

struct OpenFile {
    Handle file;
    Contents contents = Contents::result;
};

OpenFile open_file(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        fail(std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        fail("it is a directory");
    }
    if (access(path.c_str(), R_OK) != 0) {
        fail(std::strerror(errno));
    }
    const htri_t hdf5 = H5Fis_hdf5(path.c_str());
    if (hdf5 == 0) {
        fail("it is not an HDF5 file");
    }
    if (hdf5 < 0) {
        fail(hdf5_reason("it could not be read"));
    }
    OpenFile open;
    open.file = Handle(made(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), "it could not be opened"), H5Fclose);
    const Reader root(open.file, "/");
    if (!root.has_attribute("format")) {
        fail("it is an HDF5 file without bubble's attribute 'format' on its root group");
    }
    const std::string format = root.text("format");
    if (format == band_format) {
        open.contents = Contents::result;
    } else if (format == model_format) {
        open.contents = Contents::model_result;
    } else {
        fail("its format is " + quoted(format) + ", not " + quoted(band_format) + " or " + quoted(model_format));
    }
    const long long written = root.integer("format_version");
    if (written > format_version || written < 1) {
        fail("it is of format version " + std::to_string(written) + " (bubble " +
             (root.has_attribute("version") ? root.text("version") : std::string("unknown")) + "), this bubble " +
             version() + " reads version " + std::to_string(format_version));
    }
    return open;
}

std::vector<GridPoint> grid_points(const Reader& reader, const std::string& name)
{
    std::size_t rows = 0;
    const std::vector<int> v = reader.read_dataset<int>(name, H5T_INTEGER, H5T_NATIVE_INT, 2, &rows);
    std::vector<GridPoint> points(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        points[i] = GridPoint{v[2 * i], v[2 * i + 1]};
    }
    return points;
}

std::vector<Momentum> momenta_of(const Reader& reader, const std::string& name)
{
    std::size_t rows = 0;
    const std::vector<double> v = reader.read_dataset<double>(name, H5T_FLOAT, H5T_NATIVE_DOUBLE, 2, &rows);
    std::vector<Momentum> momenta(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        momenta[i] = Momentum{v[2 * i], v[2 * i + 1]};
    }
    return momenta;
}

void read_frequencies(const Reader& root, std::vector<double>& nu, std::vector<double>& w)
{
    if (root.has_link("nu")) {
        nu = root.double_dataset("nu");
    }
    if (root.has_link("w")) {
        w = root.double_dataset("w");
    }
}

void check_size(const std::vector<Complex>& values, std::size_t expected, const std::string& where)
{
    if (values.size() != expected) {
        fail("the dataset " + quoted(where) + " holds " + std::to_string(values.size()) + " values, not " +
             std::to_string(expected));
    }
}

Request read_request(const Reader& root)
{
    Handle handle;
    const Reader group = root.group("request", handle);
    Request request;
    request.temperature = group.number("temperature");
    request.band.t = group.number("t");
    request.band.t1 = group.number("t1");
    request.band.t2 = group.number("t2");
    request.band.mu = group.number("mu");
    if (group.has_attribute("density")) {
        request.density = group.number("density");
    }
    request.lattice = group.small_integer("lattice");
    for (const std::string& name : group.texts("routes")) {
        request.routes.push_back(route_of(name));
    }
    request.sampled_check = group.flag("sampled_check");
    request.nf = group.small_integer("nf");
    request.accept_unconverged_nf = group.flag("accept_unconverged_nf");
    request.frequencies = group.small_integer("frequencies");
    request.q = selection_named(group.text("q"));
    if (group.has_link("points")) {
        request.points = grid_points(group, "points");
    }
    if (group.has_link("momenta")) {
        request.momenta = momenta_of(group, "momenta");
    }
    request.real_frequencies.w0 = group.number("real_frequencies_w0");
    request.real_frequencies.w1 = group.number("real_frequencies_w1");
    request.real_frequencies.count = group.small_integer("real_frequencies_count");
    request.real_frequencies.broadening = group.number("broadening");
    if (group.has_link("real_frequencies")) {
        request.real_frequencies.values = group.double_dataset("real_frequencies");
    }
    if (group.has_link("interactions")) {
        request.interactions = group.double_dataset("interactions");
    }
    if (group.has_attribute("tail_correction")) {
        const std::string text = group.text("tail_correction");
        if (text == "on" || text == "off") {
            request.tail_correction = text == "on" ? TailCorrection::on : TailCorrection::off;
        } else {
            fail("the tail correction " + quoted(text) + " is not on or off");
        }
    }
    if (group.has_attribute("equal_energies")) {
        const std::string text = group.text("equal_energies");
        if (text == "limit" || text == "omit") {
            request.equal_energies = text == "limit" ? EqualEnergies::limit : EqualEnergies::omit;
        } else {
            fail("the equal energies " + quoted(text) + " are not limit or omit");
        }
    }
    if (group.has_attribute("accuracy")) {
        request.accuracy = group.number("accuracy");
    }
    request.threads = group.small_integer("threads");
    return request;
}

Result read_band(hid_t file)
{
    const Reader root(file, "/");
    Result result;
    // The parameters in their order, the interactions one by one.
    std::vector<double> interactions;
    if (root.has_attribute("interactions")) {
        interactions = root.numbers("interactions");
    }
    std::size_t next_interaction = 0;
    for (const std::string& name : root.texts("parameter_order")) {
        if (name == "interaction") {
            if (next_interaction >= interactions.size()) {
                fail("the attribute '/interactions' holds fewer interactions than '/parameter_order' names");
            }
            result.parameters.push_back({name, interactions[next_interaction++]});
        } else {
            result.parameters.push_back({name, root.parameter(name)});
        }
    }
    result.beta = root.number("beta");
    if (root.has_attribute("density")) {
        result.density = root.number("density");
    }
    result.dlr_cutoff = root.number("dlr_cutoff");
    result.dlr_rank = root.small_integer("dlr_rank");
    result.notes = root.texts("notes");
    read_frequencies(root, result.nu, result.w);
    if (root.has_link("points")) {
        result.points = grid_points(root, "points");
    }
    if (root.has_link("momenta")) {
        result.momenta = momenta_of(root, "momenta");
    }
    result.request = read_request(root);

    const std::size_t frequencies = frequency_count(result.nu, result.w);
    const std::size_t points = result.momenta.empty() ? result.points.size() : result.momenta.size();
    for (const std::string& name : root.texts("routes")) {
        RouteValues route;
        route.route = route_of(name);
        Handle handle;
        const Reader group = root.group(name, handle);
        route.error_bound = group.number("error_bound");
        route.values = group.complex_dataset("values");
        check_size(route.values, points * frequencies, group.path_of("values"));
        if (group.has_link("interactions")) {
            const std::vector<double> u = group.double_dataset("interactions");
            std::vector<std::vector<Complex>> spin = group.complex_stack("spin", u.size(), points * frequencies);
            std::vector<std::vector<Complex>> charge = group.complex_stack("charge", u.size(), points * frequencies);
            for (std::size_t i = 0; i < u.size(); ++i) {
                route.responses.push_back(ResponseValues{u[i], std::move(spin[i]), std::move(charge[i])});
            }
        }
        result.routes.push_back(std::move(route));
    }

    if (root.has_link("unstable")) {
        Handle handle;
        const Reader group = root.group("unstable", handle);
        const std::size_t count = group.index("count");
        for (std::size_t k = 0; k < count; ++k) {
            Handle entry_handle;
            const Reader entry = group.group(std::to_string(k), entry_handle);
            Unstable u;
            u.route = route_of(entry.text("route"));
            u.interaction = entry.number("interaction");
            u.channel = channel_of(entry.text("channel"));
            u.point = entry.index("point");
            u.chi0 = entry.number("chi0");
            u.points = entry.index_dataset("points");
            result.unstable.push_back(std::move(u));
        }
    }

    if (root.has_link("sampled_check")) {
        Handle handle;
        const Reader group = root.group("sampled_check", handle);
        SampledCheck check;
        check.indices = group.index_dataset("indices");
        check.points = grid_points(group, "points");
        check.direct = group.complex_dataset("direct");
        check.direct_error_bound = group.number("direct_error_bound");
        check.difference = group.number("difference");
        check.bound = group.number("bound");
        check.within = group.flag("within");
        check.point = group.index("point");
        check.frequency = group.index("frequency");
        result.sampled_check = std::move(check);
    }
    return result;
}

ModelResult read_model(hid_t file)
{
    const Reader root(file, "/");
    ModelResult result;
    const std::vector<long long> mesh = root.integers("mesh");
    if (mesh.size() != 3) {
        fail("the attribute '/mesh' holds " + std::to_string(mesh.size()) + " sizes, not 3");
    }
    for (long long l : mesh) {
        if (l < 1 || l > max_mesh_points) {
            fail("the attribute '/mesh' holds the size " + std::to_string(l));
        }
    }
    result.mesh = Mesh{static_cast<int>(mesh[0]), static_cast<int>(mesh[1]), static_cast<int>(mesh[2])};
    result.orbitals = root.small_integer("orbitals");
    if (result.orbitals < 1 || result.orbitals > max_orbitals) {
        fail("the attribute '/orbitals' is " + std::to_string(result.orbitals));
    }
    result.dimension = root.small_integer("dimension");
    const std::string selection = root.text("selection");
    if (selection != "charge" && selection != "all") {
        fail("the orbital selection " + quoted(selection) + " is not charge or all");
    }
    result.selection = selection == "all" ? Orbitals::all : Orbitals::charge;
    result.temperature = root.number("temperature");
    result.beta = root.number("beta");
    result.mu = root.number("mu");
    if (root.has_attribute("density")) {
        result.density = root.number("density");
    }
    result.accuracy = root.number("accuracy");
    result.dlr_cutoff = root.number("dlr_cutoff");
    result.dlr_rank = root.small_integer("dlr_rank");
    result.broadening = root.number("broadening");
    result.q = selection_named(root.text("q"));
    result.notes = root.texts("notes");
    read_frequencies(root, result.nu, result.w);
    std::size_t rows = 0;
    const std::vector<int> points = root.read_dataset<int>("points", H5T_INTEGER, H5T_NATIVE_INT, 3, &rows);
    result.points.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        result.points[i] = MeshPoint{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    }
    const std::size_t expected = rows * frequency_count(result.nu, result.w) * result.slots();
    for (const std::string& name : root.texts("routes")) {
        ModelRouteValues route;
        route.route = route_of(name);
        Handle handle;
        const Reader group = root.group(name, handle);
        route.error_bound = group.number("error_bound");
        route.values = group.complex_dataset("values");
        check_size(route.values, expected, group.path_of("values"));
        result.routes.push_back(std::move(route));
    }
    return result;
}

}  // namespace

FileError::FileError(const std::string& path, const std::string& accepts, const std::string& reason)
    : InvalidArgument("path", accepts, quoted(path) + " (" + reason + ")"), path_(path), reason_(reason)
{
}

void write_hdf5(const std::string& path, const Result& result)
{
    guarded(path, accepts_writable,
            [&] { write_file_atomically(path, extent_of(result), [&](hid_t file) { write_band(file, result); }); });
}

void write_hdf5(const std::string& path, const ModelResult& result)
{
    guarded(path, accepts_writable,
            [&] { write_file_atomically(path, extent_of(result), [&](hid_t file) { write_model(file, result); }); });
}

void write_hdf5_here(const std::string& path, const Result& result)
{
    guarded(path, accepts_writable,
            [&] { write_file_here(path, extent_of(result), [&](hid_t file) { write_band(file, result); }); });
}

void write_hdf5_here(const std::string& path, const ModelResult& result)
{
    guarded(path, accepts_writable,
            [&] { write_file_here(path, extent_of(result), [&](hid_t file) { write_model(file, result); }); });
}

Contents contents(const std::string& path)
{
    return guarded(path, accepts_readable, [&] { return open_file(path).contents; });
}

Result read_result(const std::string& path)
{
    return guarded(path, accepts_readable, [&] {
        OpenFile open = open_file(path);
        if (open.contents != Contents::result) {
            fail("it holds a model's result, which read_model_result reads");
        }
        Result result = read_band(open.file);
        open.file.close("it could not be closed");
        return result;
    });
}

ModelResult read_model_result(const std::string& path)
{
    return guarded(path, accepts_readable, [&] {
        OpenFile open = open_file(path);
        if (open.contents != Contents::model_result) {
            fail("it holds a band's result, which read_result reads");
        }
        ModelResult result = read_model(open.file);
        open.file.close("it could not be closed");
        return result;
    });
}

}  // namespace bubble::storage
