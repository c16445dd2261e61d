/*
 * Turns results into a flat byte string and back. Two functions write a head and then their fields
 * in a fixed order through a Writer, and two read them through a Reader, which moves a position
 * forward and throws on the first thing that does not fit. The bytes carry no field names or tags,
 * so the order of calls is the whole format: each write needs its matching read at the same place
 * and of the same width. The head must come first on both sides, and the reading side finishes
 * with a check that nothing is left over.
 */
#include "python/state.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace bubble_python {

namespace {

using bubble::Complex;

// The head: what the bytes are, and the machine they were made on.
constexpr char magic[8] = {'b', 'u', 'b', 'b', 'l', 'e', 's', 't'};
// With no tags in the bytes, a changed order, width or set of fields would be misread without
// notice. The version has to change along with the layout, so that head() refuses bytes of the
// other one.
constexpr std::uint32_t state_version = 1;
constexpr std::uint8_t band_kind = 1;
constexpr std::uint8_t model_kind = 2;
// Four different bytes, so that their order shows: a little-endian machine stores 04 03 02 01, and
// a big-endian one reading those gets 0x04030201, which differs from this constant.
constexpr std::uint32_t byte_order = 0x01020304;

// Appends values back to back, without padding or alignment. It checks nothing about their
// meaning; limits are enforced when the bytes are read.
class Writer {
public:
    // Copies the value's own bytes, so a double keeps its exact bits, including -0.0, infinities
    // and NaN. The width is that of T as deduced, which is why callers cast to a fixed-width type
    // first where the width matters.
    template <typename T>
    void raw(const T& value)
    {
        static_assert(std::is_trivially_copyable<T>::value, "plain bytes");
        const char* bytes = reinterpret_cast<const char*>(&value);
        out_.append(bytes, sizeof value);
    }
    // Counts and single indices both take 8 bytes, whatever the width of std::size_t.
    void size(std::size_t n) { raw(static_cast<std::uint64_t>(n)); }
    void flag(bool b) { raw(static_cast<std::uint8_t>(b ? 1 : 0)); }
    void integer(long long v) { raw(static_cast<std::int64_t>(v)); }
    void number(double v) { raw(v); }
    // The length goes first and no terminator is written, so a text may hold zero bytes and an
    // empty one is just 8 bytes of count.
    void text(const std::string& s)
    {
        size(s.size());
        out_.append(s);
    }
    // The count is of elements, not bytes: three doubles take 8 + 3 * 8 = 32 bytes.
    template <typename T>
    void array(const std::vector<T>& v)
    {
        static_assert(std::is_trivially_copyable<T>::value, "plain bytes");
        size(v.size());
        // An empty vector's data() may be null, so nothing is appended after its count of 0.
        if (!v.empty()) {
            out_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
        }
    }
    void indices(const std::vector<std::size_t>& v)
    {
        size(v.size());
        for (std::size_t i : v) {
            size(i);
        }
    }
    // Takes 1 byte when empty and 1 + 8 = 9 when set; the flag tells the reader which of the two
    // follows.
    void optional_number(const std::optional<double>& v)
    {
        flag(v.has_value());
        if (v) {
            number(*v);
        }
    }
    // Comes to 8 + 4 + 4 + 1 + 1 + 1 = 19 bytes. Reader::head checks them in this same order.
    void head(std::uint8_t kind)
    {
        out_.append(magic, sizeof magic);
        raw(state_version);
        raw(byte_order);
        raw(static_cast<std::uint8_t>(sizeof(std::size_t)));
        raw(static_cast<std::uint8_t>(sizeof(int)));
        raw(kind);
    }
    // Moves the bytes out, so the Writer is finished after this call.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// The single way out for bad bytes. Being [[noreturn]], it lets Reader::choice end without a
// return value, and code after a failed check can rely on the check having held.
[[noreturn]] void refuse(const std::string& what)
{
    throw bubble::InvalidArgument("state", "a state that Result.__getstate__ or ModelResult.__getstate__ made", what);
}

// Walks the bytes from front to back, checking each length before it reads. at_ never passes
// in_.size(), and the subtractions in need(), array() and end() rely on that.
class Reader {
public:
    explicit Reader(const std::string& in) : in_(in) {}

    template <typename T>
    T raw()
    {
        static_assert(std::is_trivially_copyable<T>::value, "plain bytes");
        need(sizeof(T));
        T value;
        // The position need not be aligned for T, so the bytes are copied out instead of being
        // read through a cast pointer.
        std::memcpy(&value, in_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // A counted element takes at least one byte here, so a count above the length of the whole
    // string cannot be genuine. This check comes before callers allocate: in a state of 100 bytes
    // a count of 2^40 is refused and never reaches a vector.
    std::size_t size()
    {
        const std::uint64_t n = raw<std::uint64_t>();
        if (n > std::numeric_limits<std::size_t>::max() || n > in_.size()) {
            refuse("a count of " + std::to_string(n) + " in " + std::to_string(in_.size()) + " bytes");
        }
        return static_cast<std::size_t>(n);
    }
    bool flag()
    {
        const std::uint8_t b = raw<std::uint8_t>();
        // Only 0 and 1 are ever written, so another value means that the bytes are damaged or the
        // position is off.
        if (b > 1) {
            refuse("a flag of " + std::to_string(b));
        }
        return b == 1;
    }
    long long integer() { return raw<std::int64_t>(); }
    // Integers are stored in 64 bits whatever their type. The range is checked before narrowing,
    // so 2147483648 is refused with a 32-bit int instead of turning into another number.
    int small_integer()
    {
        const long long v = integer();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            refuse("an int of " + std::to_string(v));
        }
        return static_cast<int>(v);
    }
    double number() { return raw<double>(); }
    std::string text()
    {
        const std::size_t n = size();
        // size() bounds the length by the whole string only; this bounds it by what is left.
        // Without it substr would quietly return a shorter text and at_ would run past the end.
        need(n);
        std::string s = in_.substr(at_, n);
        at_ += n;
        return s;
    }
    template <typename T>
    std::vector<T> array()
    {
        const std::size_t n = size();
        // Dividing the remaining bytes avoids forming n * sizeof(T) before n is known to be small
        // enough. With 20 bytes left and 8-byte elements, 20 / 8 = 2, so a count of 3 is refused.
        if (n > (in_.size() - at_) / sizeof(T)) {
            refuse("an array of " + std::to_string(n) + " elements beyond its end");
        }
        std::vector<T> v(n);
        if (n > 0) {
            std::memcpy(v.data(), in_.data() + at_, n * sizeof(T));
        }
        at_ += n * sizeof(T);
        return v;
    }
    // The count goes through size() and is bounded, which keeps the reserve modest, but the
    // elements go through size_any(): an index may well be larger than the number of bytes in the
    // state.
    std::vector<std::size_t> indices()
    {
        const std::size_t n = size();
        std::vector<std::size_t> v;
        v.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            v.push_back(size_any());
        }
        return v;
    }
    std::optional<double> optional_number()
    {
        if (flag()) {
            return number();
        }
        return std::nullopt;
    }
    // Returns an enumerator only if the caller listed it, so a byte that matches none is refused
    // and never becomes an enum value without a name. An enumerator missing from the list can be
    // written but not read back.
    template <typename Enum>
    Enum choice(std::initializer_list<Enum> values)
    {
        const std::uint8_t v = raw<std::uint8_t>();
        for (Enum e : values) {
            if (static_cast<std::uint8_t>(e) == v) {
                return e;
            }
        }
        refuse("a choice of " + std::to_string(v));
    }
    // Must be the first call, since it compares from the start of the string and then sets the
    // position itself. The magic and version come first because the meaning of the later bytes
    // depends on them.
    void head(std::uint8_t kind)
    {
        need(sizeof magic);
        if (std::memcmp(in_.data(), magic, sizeof magic) != 0) {
            refuse("bytes that are no state of a result");
        }
        at_ = sizeof magic;
        const std::uint32_t version = raw<std::uint32_t>();
        if (version != state_version) {
            refuse("a state of version " + std::to_string(version) + ", this bubble reads version " +
                   std::to_string(state_version));
        }
        // The operands read from the string, so their order is the order in which Writer::head
        // wrote them. Stopping at the first mismatch leaves the rest unread, which does no harm
        // because refuse() throws.
        if (raw<std::uint32_t>() != byte_order || raw<std::uint8_t>() != sizeof(std::size_t) ||
            raw<std::uint8_t>() != sizeof(int)) {
            refuse("a state made on a machine of another byte order or word size");
        }
        const std::uint8_t got = raw<std::uint8_t>();
        if (got != kind) {
            refuse(got == band_kind ? "the state of a Result" : got == model_kind ? "the state of a ModelResult"
                                                                                   : "a state of another kind");
        }
    }
    // Call it after the last field. Leftover bytes mean that the reads did not match the writes,
    // even if each single read succeeded.
    void end()
    {
        if (at_ != in_.size()) {
            refuse(std::to_string(in_.size() - at_) + " bytes after the state");
        }
    }

private:
    // Any index, as a count is, but not bounded by the size of the bytes.
    std::size_t size_any()
    {
        const std::uint64_t n = raw<std::uint64_t>();
        if (n > std::numeric_limits<std::size_t>::max()) {
            refuse("an index of " + std::to_string(n));
        }
        return static_cast<std::size_t>(n);
    }
    void need(std::size_t n)
    {
        // Compares with the bytes left instead of testing at_ + n, which could wrap around for a
        // huge n.
        if (n > in_.size() - at_) {
            refuse("a state cut short after " + std::to_string(in_.size()) + " bytes");
        }
    }

    // A reference, not a copy: the string must outlive the Reader, and a temporary must not be
    // given to the constructor of one that is kept.
    const std::string& in_;
    std::size_t at_ = 0;
};

// Stores the enumerator's number in one byte, so that number must fit in 0 to 255 and is itself
// part of the format: renumbering an enum changes what existing bytes mean.
template <typename Enum>
void put_choice(Writer& w, Enum e)
{
    w.raw(static_cast<std::uint8_t>(e));
}

// The routes accepted on reading, in requests, route values and instabilities alike. A new Route
// has to be added here, or states that contain it are written but refused when read.
const std::initializer_list<bubble::Route> all_routes = {bubble::Route::fft, bubble::Route::direct,
                                                          bubble::Route::dlr};

// Written member by member, 16 bytes a point, so neither the layout of the struct nor the width of
// int enters the bytes.
void put_grid_points(Writer& w, const std::vector<bubble::GridPoint>& points)
{
    w.size(points.size());
    for (const bubble::GridPoint& p : points) {
        w.integer(p.x);
        w.integer(p.y);
    }
}

std::vector<bubble::GridPoint> grid_points(Reader& r)
{
    const std::size_t n = r.size();
    // Sized before any point is read; the bound in size() is what keeps this allocation in
    // proportion to the input.
    std::vector<bubble::GridPoint> points(n);
    for (bubble::GridPoint& p : points) {
        p.x = r.small_integer();
        p.y = r.small_integer();
    }
    return points;
}

void put_momenta(Writer& w, const std::vector<bubble::Momentum>& momenta)
{
    w.size(momenta.size());
    for (const bubble::Momentum& q : momenta) {
        w.number(q.qx);
        w.number(q.qy);
    }
}

std::vector<bubble::Momentum> momenta(Reader& r)
{
    const std::size_t n = r.size();
    std::vector<bubble::Momentum> q(n);
    for (bubble::Momentum& p : q) {
        p.qx = r.number();
        p.qy = r.number();
    }
    return q;
}

void put_texts(Writer& w, const std::vector<std::string>& texts)
{
    w.size(texts.size());
    for (const std::string& t : texts) {
        w.text(t);
    }
}

std::vector<std::string> texts(Reader& r)
{
    const std::size_t n = r.size();
    std::vector<std::string> t;
    t.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        t.push_back(r.text());
    }
    return t;
}

// request() below reads these fields in exactly this order; change the two together.
void put_request(Writer& w, const bubble::Request& q)
{
    w.number(q.temperature);
    w.number(q.band.t);
    w.number(q.band.t1);
    w.number(q.band.t2);
    w.number(q.band.mu);
    w.optional_number(q.density);
    w.integer(q.lattice);
    w.size(q.routes.size());
    for (bubble::Route route : q.routes) {
        put_choice(w, route);
    }
    w.flag(q.sampled_check);
    w.integer(q.nf);
    w.flag(q.accept_unconverged_nf);
    w.integer(q.frequencies);
    put_choice(w, q.q);
    put_grid_points(w, q.points);
    put_momenta(w, q.momenta);
    w.number(q.real_frequencies.w0);
    w.number(q.real_frequencies.w1);
    w.integer(q.real_frequencies.count);
    w.number(q.real_frequencies.broadening);
    w.array(q.real_frequencies.values);
    w.array(q.interactions);
    // An optional choice is a flag byte and, only if set, the choice byte. An unset one therefore
    // stays distinct from each of the enumerators.
    w.flag(q.tail_correction.has_value());
    if (q.tail_correction) {
        put_choice(w, *q.tail_correction);
    }
    w.flag(q.equal_energies.has_value());
    if (q.equal_energies) {
        put_choice(w, *q.equal_energies);
    }
    w.optional_number(q.accuracy);
    w.integer(q.threads);
}

// Mirrors put_request field by field. It checks the form of the bytes, such as int ranges and
// known choices, but not whether the values make sense together as a request.
bubble::Request request(Reader& r)
{
    bubble::Request q;
    q.temperature = r.number();
    q.band.t = r.number();
    q.band.t1 = r.number();
    q.band.t2 = r.number();
    q.band.mu = r.number();
    q.density = r.optional_number();
    q.lattice = r.small_integer();
    const std::size_t routes = r.size();
    for (std::size_t i = 0; i < routes; ++i) {
        q.routes.push_back(r.choice(all_routes));
    }
    q.sampled_check = r.flag();
    q.nf = r.small_integer();
    q.accept_unconverged_nf = r.flag();
    q.frequencies = r.small_integer();
    q.q = r.choice({bubble::QSelection::points, bubble::QSelection::all, bubble::QSelection::path});
    q.points = grid_points(r);
    q.momenta = momenta(r);
    q.real_frequencies.w0 = r.number();
    q.real_frequencies.w1 = r.number();
    q.real_frequencies.count = r.small_integer();
    q.real_frequencies.broadening = r.number();
    q.real_frequencies.values = r.array<double>();
    q.interactions = r.array<double>();
    if (r.flag()) {
        q.tail_correction = r.choice({bubble::TailCorrection::off, bubble::TailCorrection::on});
    }
    if (r.flag()) {
        q.equal_energies = r.choice({bubble::EqualEnergies::omit, bubble::EqualEnergies::limit});
    }
    q.accuracy = r.optional_number();
    q.threads = r.small_integer();
    return q;
}

}  // namespace

// Nested lists are written depth first: each route's values, then its responses, then its error
// bound, before the next route starts. result_from_state follows the same path.
std::string result_state(const bubble::Result& result)
{
    Writer w;
    w.head(band_kind);
    put_grid_points(w, result.points);
    put_momenta(w, result.momenta);
    w.array(result.nu);
    w.array(result.w);
    w.size(result.routes.size());
    for (const bubble::RouteValues& route : result.routes) {
        put_choice(w, route.route);
        w.array(route.values);
        w.size(route.responses.size());
        for (const bubble::ResponseValues& response : route.responses) {
            w.number(response.interaction);
            w.array(response.spin);
            w.array(response.charge);
        }
        w.number(route.error_bound);
    }
    w.size(result.unstable.size());
    for (const bubble::Unstable& u : result.unstable) {
        put_choice(w, u.route);
        w.number(u.interaction);
        put_choice(w, u.channel);
        w.indices(u.points);
        w.size(u.point);
        w.number(u.chi0);
    }
    put_texts(w, result.notes);
    w.size(result.parameters.size());
    for (const bubble::Parameter& p : result.parameters) {
        w.text(p.name);
        // The variant's index goes ahead of the value, since an integer and a number both take 8
        // bytes and could not be told apart: 0 is long long, 1 is double, 2 is a string.
        w.raw(static_cast<std::uint8_t>(p.value.index()));
        if (const long long* i = std::get_if<long long>(&p.value)) {
            w.integer(*i);
        } else if (const double* d = std::get_if<double>(&p.value)) {
            w.number(*d);
        } else {
            w.text(std::get<std::string>(p.value));
        }
    }
    put_request(w, result.request);
    w.optional_number(result.density);
    w.number(result.beta);
    w.number(result.dlr_cutoff);
    w.integer(result.dlr_rank);
    w.flag(result.sampled_check.has_value());
    if (result.sampled_check) {
        const bubble::SampledCheck& c = *result.sampled_check;
        w.indices(c.indices);
        put_grid_points(w, c.points);
        w.array(c.direct);
        w.number(c.direct_error_bound);
        w.number(c.difference);
        w.number(c.bound);
        w.flag(c.within);
        w.size(c.point);
        w.size(c.frequency);
    }
    return w.take();
}

// Builds the result in a local, so bytes refused halfway throw and no partly filled Result reaches
// the caller.
bubble::Result result_from_state(const std::string& state)
{
    Reader r(state);
    r.head(band_kind);
    bubble::Result result;
    result.points = grid_points(r);
    result.momenta = momenta(r);
    result.nu = r.array<double>();
    result.w = r.array<double>();
    const std::size_t routes = r.size();
    for (std::size_t i = 0; i < routes; ++i) {
        bubble::RouteValues route;
        route.route = r.choice(all_routes);
        route.values = r.array<Complex>();
        const std::size_t responses = r.size();
        for (std::size_t k = 0; k < responses; ++k) {
            bubble::ResponseValues response;
            response.interaction = r.number();
            response.spin = r.array<Complex>();
            response.charge = r.array<Complex>();
            route.responses.push_back(std::move(response));
        }
        route.error_bound = r.number();
        result.routes.push_back(std::move(route));
    }
    const std::size_t unstable = r.size();
    for (std::size_t i = 0; i < unstable; ++i) {
        bubble::Unstable u;
        u.route = r.choice(all_routes);
        u.interaction = r.number();
        u.channel = r.choice({bubble::Channel::spin, bubble::Channel::charge});
        u.points = r.indices();
        // Written with size() but read raw: Reader::size() would hold this index to the length of
        // the state, a limit that is meant for counts.
        u.point = r.raw<std::uint64_t>();
        u.chi0 = r.number();
        result.unstable.push_back(std::move(u));
    }
    result.notes = texts(r);
    const std::size_t parameters = r.size();
    for (std::size_t i = 0; i < parameters; ++i) {
        bubble::Parameter p;
        p.name = r.text();
        const std::uint8_t index = r.raw<std::uint8_t>();
        // Each branch assigns the exact type that the index stood for, so the variant comes back
        // holding the same alternative: an integer 2 does not return as 2.0.
        if (index == 0) {
            p.value = r.integer();
        } else if (index == 1) {
            p.value = r.number();
        } else if (index == 2) {
            p.value = r.text();
        } else {
            refuse("a parameter of kind " + std::to_string(index));
        }
        result.parameters.push_back(std::move(p));
    }
    result.request = request(r);
    result.density = r.optional_number();
    result.beta = r.number();
    result.dlr_cutoff = r.number();
    result.dlr_rank = r.small_integer();
    if (r.flag()) {
        bubble::SampledCheck c;
        c.indices = r.indices();
        c.points = grid_points(r);
        c.direct = r.array<Complex>();
        c.direct_error_bound = r.number();
        c.difference = r.number();
        c.bound = r.number();
        c.within = r.flag();
        // Single indices again, read without the bound on counts, as for Unstable above.
        c.point = r.raw<std::uint64_t>();
        c.frequency = r.raw<std::uint64_t>();
        result.sampled_check = std::move(c);
    }
    r.end();
    return result;
}

// Uses the same primitives as result_state but its own kind byte and field order; the kind is what
// stops one reader from taking the other's bytes. model_result_from_state has to match it call for
// call.
std::string model_result_state(const bubble::ModelResult& result)
{
    Writer w;
    w.head(model_kind);
    w.integer(result.mesh.l1);
    w.integer(result.mesh.l2);
    w.integer(result.mesh.l3);
    w.integer(result.orbitals);
    w.integer(result.dimension);
    put_choice(w, result.selection);
    w.number(result.temperature);
    w.number(result.beta);
    w.number(result.mu);
    w.optional_number(result.density);
    w.number(result.accuracy);
    w.number(result.dlr_cutoff);
    w.integer(result.dlr_rank);
    w.size(result.points.size());
    for (const bubble::MeshPoint& p : result.points) {
        w.integer(p.i1);
        w.integer(p.i2);
        w.integer(p.i3);
    }
    put_choice(w, result.q);
    w.array(result.nu);
    w.array(result.w);
    w.number(result.broadening);
    w.size(result.routes.size());
    for (const bubble::ModelRouteValues& route : result.routes) {
        put_choice(w, route.route);
        w.array(route.values);
        w.number(route.error_bound);
    }
    put_texts(w, result.notes);
    return w.take();
}

// The mesh, orbital and dimension numbers are checked only for fitting an int, and the lengths of
// the arrays are not compared with them or with each other.
bubble::ModelResult model_result_from_state(const std::string& state)
{
    Reader r(state);
    r.head(model_kind);
    bubble::ModelResult result;
    result.mesh.l1 = r.small_integer();
    result.mesh.l2 = r.small_integer();
    result.mesh.l3 = r.small_integer();
    result.orbitals = r.small_integer();
    result.dimension = r.small_integer();
    result.selection = r.choice({bubble::Orbitals::charge, bubble::Orbitals::all});
    result.temperature = r.number();
    result.beta = r.number();
    result.mu = r.number();
    result.density = r.optional_number();
    result.accuracy = r.number();
    result.dlr_cutoff = r.number();
    result.dlr_rank = r.small_integer();
    const std::size_t points = r.size();
    for (std::size_t i = 0; i < points; ++i) {
        bubble::MeshPoint p;
        p.i1 = r.small_integer();
        p.i2 = r.small_integer();
        p.i3 = r.small_integer();
        result.points.push_back(p);
    }
    result.q = r.choice({bubble::QSelection::points, bubble::QSelection::all, bubble::QSelection::path});
    result.nu = r.array<double>();
    result.w = r.array<double>();
    result.broadening = r.number();
    const std::size_t routes = r.size();
    for (std::size_t i = 0; i < routes; ++i) {
        bubble::ModelRouteValues route;
        route.route = r.choice(all_routes);
        route.values = r.array<Complex>();
        route.error_bound = r.number();
        result.routes.push_back(std::move(route));
    }
    result.notes = texts(r);
    r.end();
    return result;
}

}  // namespace bubble_python
