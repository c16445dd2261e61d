#include "command/output.h"

#include <charconv>
#include <iomanip>

#include <nlohmann/json.hpp>

namespace bubble::command {

namespace {

using Json = nlohmann::ordered_json;

const Parameter* parameter_of(const Result& result, const char* name)
{
    for (const Parameter& p : result.parameters) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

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

std::string parameter_text(const Result& result, const char* name)
{
    const Parameter* p = parameter_of(result, name);
    return p == nullptr ? std::string() : value_text(*p);
}

Json value_json(const Parameter& p)
{
    if (const long long* i = std::get_if<long long>(&p.value)) {
        return *i;
    }
    if (const double* d = std::get_if<double>(&p.value)) {
        return *d;
    }
    return std::get<std::string>(p.value);
}

// The parameters as a JSON object; repeated names (the interactions) become
// one array.
Json parameters_json(const std::vector<Parameter>& parameters)
{
    Json object = Json::object();
    for (const Parameter& p : parameters) {
        if (p.name == "interaction") {
            object["interactions"].push_back(value_json(p));
        } else {
            object[p.name] = value_json(p);
        }
    }
    return object;
}

bool real_axis(const Result& result)
{
    return !result.w.empty();
}

std::size_t frequencies_of(const Result& result)
{
    return real_axis(result) ? result.w.size() : result.nu.size();
}

std::size_t points_of(const Result& result)
{
    return result.momenta.empty() ? result.points.size() : result.momenta.size();
}

std::string qx_text(const Result& result, std::size_t i)
{
    return result.momenta.empty() ? std::to_string(result.points[i].x) : exact_text(result.momenta[i].qx);
}

std::string qy_text(const Result& result, std::size_t i)
{
    return result.momenta.empty() ? std::to_string(result.points[i].y) : exact_text(result.momenta[i].qy);
}

// Calls row(route, point, frequency, response) for every row of the output:
// response is -1 for none, else the index of the interaction.
template <typename Row>
void for_each_row(const Result& result, Row row)
{
    const std::size_t frequencies = frequencies_of(result);
    for (const RouteValues& route : result.routes) {
        for (std::size_t i = 0; i < points_of(result); ++i) {
            for (std::size_t m = 0; m < frequencies; ++m) {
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

void write_header_lines(const Result& result, std::ostream& out, const char* what)
{
    const std::string lattice = parameter_text(result, "lattice");
    out << "# bubble " << version() << ": " << what << '\n';
    out << "# lattice " << lattice << " x " << lattice << ", temperature " << parameter_text(result, "temperature")
        << " (beta " << parameter_text(result, "beta") << ")";
    const std::string nf = parameter_text(result, "nf");
    if (nf != "0") {
        out << ", NF " << nf << ", tail correction " << parameter_text(result, "tail_correction");
    }
    if (parameter_text(result, "equal_energies") != "none") {
        out << ", equal energies " << parameter_text(result, "equal_energies");
    }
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
}

void write_table(const Result& result, std::ostream& out)
{
    const bool real = real_axis(result);
    const bool responses = !result.routes.empty() && !result.routes.front().responses.empty();
    write_header_lines(result, out, real ? "the retarded bare bubble chi0(q, w + i broadening)"
                                         : "the bare particle-hole bubble chi0(q, i nu_m)");
    if (result.momenta.empty()) {
        out << "# q = (qx, qy) 2 pi/" << parameter_text(result, "lattice");
    } else {
        out << "# q = (qx, qy) pi";
    }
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
    }
    const int q_width = result.momenta.empty() ? 5 : 22;
    out << std::left << std::setw(7) << "route" << std::right << std::setw(q_width) << "qx" << std::setw(q_width)
        << "qy" << std::setw(7) << (real ? "j" : "m") << std::setw(25) << (real ? "w" : "nu_m") << std::setw(25)
        << "Re chi0" << std::setw(25) << "Im chi0";
    if (responses) {
        out << std::setw(25) << "U" << std::setw(25) << "Re spin" << std::setw(25) << "Im spin" << std::setw(25)
            << "Re charge" << std::setw(25) << "Im charge";
    }
    out << '\n';
    const std::size_t frequencies = frequencies_of(result);
    for_each_row(result, [&](const RouteValues& route, std::size_t i, std::size_t m, int u) {
        const std::size_t at = i * frequencies + m;
        const Complex v = route.values[at];
        out << std::left << std::setw(7) << route_name(route.route) << std::right << std::setw(q_width)
            << qx_text(result, i) << std::setw(q_width) << qy_text(result, i) << std::setw(7) << m << std::setw(25)
            << exact_text(real ? result.w[m] : result.nu[m]) << std::setw(25) << exact_text(v.real())
            << std::setw(25) << exact_text(v.imag());
        if (u >= 0) {
            const ResponseValues& r = route.responses[static_cast<std::size_t>(u)];
            out << std::setw(25) << exact_text(r.interaction) << std::setw(25) << exact_text(r.spin[at].real())
                << std::setw(25) << exact_text(r.spin[at].imag()) << std::setw(25) << exact_text(r.charge[at].real())
                << std::setw(25) << exact_text(r.charge[at].imag());
        }
        out << '\n';
    });
}

// One output line built in place, each number by std::to_chars (the same
// text as exact_text), and written with one call: a CSV of many rows spends
// its time in the numbers, not in the stream.
class Line {
public:
    void text(const char* t)
    {
        while (*t != '\0') {
            character(*t++);
        }
    }
    void character(char c)
    {
        if (length_ < capacity) {
            buffer_[length_++] = c;
        }
    }
    void number(double value) { length_ = end_of(std::to_chars(buffer_ + length_, buffer_ + capacity, value)); }
    void number(std::size_t value) { length_ = end_of(std::to_chars(buffer_ + length_, buffer_ + capacity, value)); }
    void number(int value) { length_ = end_of(std::to_chars(buffer_ + length_, buffer_ + capacity, value)); }
    void write(std::ostream& out)
    {
        out.write(buffer_, static_cast<std::streamsize>(length_));
        length_ = 0;
    }

private:
    // A row holds at most 14 fields of at most 24 characters each.
    static constexpr std::size_t capacity = 512;
    std::size_t end_of(std::to_chars_result result) const { return static_cast<std::size_t>(result.ptr - buffer_); }

    char buffer_[capacity];
    std::size_t length_ = 0;
};

void write_csv(const Result& result, std::ostream& out)
{
    const bool real = real_axis(result);
    const bool responses = !result.routes.empty() && !result.routes.front().responses.empty();
    out << (real ? "route,qx,qy,w,re,im" : "route,qx,qy,m,re,im,nu");
    out << (responses ? ",interaction,spin_re,spin_im,charge_re,charge_im\n" : "\n");
    const std::size_t frequencies = frequencies_of(result);
    Line line;
    for_each_row(result, [&](const RouteValues& route, std::size_t i, std::size_t m, int u) {
        const std::size_t at = i * frequencies + m;
        const Complex v = route.values[at];
        line.text(route_name(route.route));
        line.character(',');
        if (result.momenta.empty()) {
            line.number(result.points[i].x);
            line.character(',');
            line.number(result.points[i].y);
        } else {
            line.number(result.momenta[i].qx);
            line.character(',');
            line.number(result.momenta[i].qy);
        }
        line.character(',');
        if (real) {
            line.number(result.w[m]);
            line.character(',');
            line.number(v.real());
            line.character(',');
            line.number(v.imag());
        } else {
            line.number(m);
            line.character(',');
            line.number(v.real());
            line.character(',');
            line.number(v.imag());
            line.character(',');
            line.number(result.nu[m]);
        }
        if (u >= 0) {
            const ResponseValues& r = route.responses[static_cast<std::size_t>(u)];
            for (double part : {r.interaction, r.spin[at].real(), r.spin[at].imag(), r.charge[at].real(),
                                r.charge[at].imag()}) {
                line.character(',');
                line.number(part);
            }
        }
        line.character('\n');
        line.write(out);
    });
}

Json parts(const std::vector<Complex>& values, std::size_t first, std::size_t count, bool real_part)
{
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(count);
    for (std::size_t m = 0; m < count; ++m) {
        array.push_back(real_part ? values[first + m].real() : values[first + m].imag());
    }
    return array;
}

void write_json(const Result& result, std::ostream& out)
{
    Json document;
    document["program"] = "bubble";
    document["version"] = version();
    document["parameters"] = parameters_json(result.parameters);
    if (real_axis(result)) {
        document["w"] = result.w;
    } else {
        document["nu"] = result.nu;
    }
    Json results = Json::array();
    const std::size_t frequencies = frequencies_of(result);
    for (const RouteValues& route : result.routes) {
        for (std::size_t i = 0; i < points_of(result); ++i) {
            const std::size_t first = i * frequencies;
            Json entry = {{"route", route_name(route.route)}};
            if (result.momenta.empty()) {
                entry["qx"] = result.points[i].x;
                entry["qy"] = result.points[i].y;
            } else {
                entry["qx"] = result.momenta[i].qx;
                entry["qy"] = result.momenta[i].qy;
            }
            entry["re"] = parts(route.values, first, frequencies, true);
            entry["im"] = parts(route.values, first, frequencies, false);
            if (!route.responses.empty()) {
                Json responses = Json::array();
                for (const ResponseValues& r : route.responses) {
                    responses.push_back({{"interaction", r.interaction},
                                         {"spin_re", parts(r.spin, first, frequencies, true)},
                                         {"spin_im", parts(r.spin, first, frequencies, false)},
                                         {"charge_re", parts(r.charge, first, frequencies, true)},
                                         {"charge_im", parts(r.charge, first, frequencies, false)}});
                }
                entry["responses"] = std::move(responses);
            }
            results.push_back(std::move(entry));
        }
    }
    document["results"] = std::move(results);
    // Serialised into the stream as it goes, as dump(1) would write it: the
    // document's text is never held whole beside the document.
    out << std::setw(1) << document << '\n';
}

// Calls row(route, point, frequency, slot) for every row of a model's output.
template <typename Row>
void for_each_model_row(const ModelResult& result, Row row)
{
    const std::size_t frequencies = result.w.empty() ? result.nu.size() : result.w.size();
    const std::size_t slots = result.slots();
    for (const ModelRouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            for (std::size_t m = 0; m < frequencies; ++m) {
                for (std::size_t quad = 0; quad < slots; ++quad) {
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

Quadruple quadruple_of(std::size_t quad, int n)
{
    Quadruple q{};
    for (int position = 3; position >= 0; --position) {
        q.orbital[position] = static_cast<int>(quad % static_cast<std::size_t>(n));
        quad /= static_cast<std::size_t>(n);
    }
    return q;
}

Json model_parameters_json(const ModelResult& result)
{
    Json p = Json::object();
    p["mesh"] = {result.mesh.l1, result.mesh.l2, result.mesh.l3};
    p["orbitals"] = result.orbitals;
    p["dimension"] = result.dimension;
    p["selection"] = result.selection == Orbitals::all ? "all" : "charge";
    p["temperature"] = result.temperature;
    p["beta"] = result.beta;
    p["mu"] = result.mu;
    if (result.density) {
        p["density"] = *result.density;
    }
    if (result.dlr_rank > 0) {
        p["accuracy"] = result.accuracy;
        p["dlr_cutoff"] = result.dlr_cutoff;
        p["dlr_rank"] = result.dlr_rank;
    }
    if (!result.w.empty()) {
        p["broadening"] = result.broadening;
    }
    return p;
}

// Rows gathered in a block of text and written a block at a time.
class RowBlock {
public:
    explicit RowBlock(std::ostream& out) : out_(out) { text_.reserve(capacity); }
    ~RowBlock() { flush(); }
    RowBlock(const RowBlock&) = delete;
    RowBlock& operator=(const RowBlock&) = delete;

    void append(const std::string& piece) { text_ += piece; }
    void append(char c) { text_ += c; }
    void number(double value)
    {
        char digits[32];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, result.ptr);
    }
    // After each row: the block goes out once it is nearly full.
    void end_row()
    {
        if (text_.size() > capacity - 512) {
            flush();
        }
    }
    void flush()
    {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }

private:
    static constexpr std::size_t capacity = 1 << 16;
    std::ostream& out_;
    std::string text_;
};

std::string number_text(std::size_t value)
{
    return std::to_string(value);
}

void write_model_csv(const ModelResult& result, std::ostream& out)
{
    const bool real = !result.w.empty();
    const bool all = result.selection == Orbitals::all;
    out << (real ? "route,q1,q2,q3,w,a,b,c,d,re,im\n" : "route,q1,q2,q3,m,a,b,c,d,re,im,nu\n");
    // What repeats from row to row is made once: each frequency's text before
    // the orbitals ("m," or "w,") and after the values (",nu"), each
    // quadruple's ("a,b,c,d,", or ",,,," for the charge bubble), each point's
    // ("route,q1,q2,q3,"); a row formats its two parts alone.
    const std::size_t frequencies = real ? result.w.size() : result.nu.size();
    const std::size_t slots = result.slots();
    std::vector<std::string> head(frequencies);
    std::vector<std::string> tail(frequencies);
    for (std::size_t m = 0; m < frequencies; ++m) {
        head[m] = (real ? exact_text(result.w[m]) : number_text(m)) + ",";
        tail[m] = real ? "\n" : "," + exact_text(result.nu[m]) + "\n";
    }
    std::vector<std::string> orbitals(slots);
    for (std::size_t quad = 0; quad < slots; ++quad) {
        const Quadruple q = quadruple_of(quad, result.orbitals);
        for (int orbital : q.orbital) {
            orbitals[quad] += (all ? std::to_string(orbital) : std::string()) + ",";
        }
    }
    RowBlock block(out);
    for (const ModelRouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            const MeshPoint& p = result.points[i];
            const std::string point = std::string(route_name(route.route)) + "," + std::to_string(p.i1) + "," +
                                      std::to_string(p.i2) + "," + std::to_string(p.i3) + ",";
            for (std::size_t m = 0; m < frequencies; ++m) {
                const Complex* values = route.values.data() + (i * frequencies + m) * slots;
                for (std::size_t quad = 0; quad < slots; ++quad) {
                    block.append(point);
                    block.append(head[m]);
                    block.append(orbitals[quad]);
                    block.number(values[quad].real());
                    block.append(',');
                    block.number(values[quad].imag());
                    block.append(tail[m]);
                    block.end_row();
                }
            }
        }
    }
}

void write_model_json(const ModelResult& result, std::ostream& out)
{
    Json document;
    document["program"] = "bubble";
    document["version"] = version();
    document["parameters"] = model_parameters_json(result);
    const bool real = !result.w.empty();
    if (real) {
        document["w"] = result.w;
    } else {
        document["nu"] = result.nu;
    }
    const std::size_t frequencies = real ? result.w.size() : result.nu.size();
    const std::size_t slots = result.slots();
    const bool all = result.selection == Orbitals::all;
    Json results = Json::array();
    for (const ModelRouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            Json entry = {{"route", route_name(route.route)},
                          {"q", {result.points[i].i1, result.points[i].i2, result.points[i].i3}}};
            Json re = Json::array();
            Json im = Json::array();
            for (std::size_t m = 0; m < frequencies; ++m) {
                const std::size_t first = (i * frequencies + m) * slots;
                if (all) {
                    re.push_back(parts(route.values, first, slots, true));
                    im.push_back(parts(route.values, first, slots, false));
                } else {
                    re.push_back(route.values[first].real());
                    im.push_back(route.values[first].imag());
                }
            }
            entry["re"] = std::move(re);
            entry["im"] = std::move(im);
            results.push_back(std::move(entry));
        }
    }
    document["results"] = std::move(results);
    out << std::setw(1) << document << '\n';
}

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
    const std::size_t frequencies = real ? result.w.size() : result.nu.size();
    out << "# q = (q1/L1, q2/L2, q3/L3) in reduced coordinates, "
        << (real ? "z = w + i " + exact_text(result.broadening) : "nu_m = 2 m pi/beta") << ", "
        << (real ? "j" : "m") << " = 0 .. " << frequencies - 1 << "; "
        << (all ? "every quadruple a, b, c, d (0-based)" : "the charge bubble sum_ac chi0_aa,cc") << '\n';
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

std::string pi_units(int index, int lattice)
{
    return exact_text(2.0 * index / lattice);
}

}  // namespace

std::string exact_text(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void write_result(const Invocation& invocation, const Result& result, std::ostream& out)
{
    switch (invocation.format) {
    case OutputFormat::table:
        write_table(result, out);
        break;
    case OutputFormat::csv:
        write_csv(result, out);
        break;
    case OutputFormat::json:
        write_json(result, out);
        break;
    }
    out.flush();
}

void write_model_result(const Invocation& invocation, const ModelResult& result, std::ostream& out)
{
    switch (invocation.format) {
    case OutputFormat::table:
        write_model_table(result, out);
        break;
    case OutputFormat::csv:
        write_model_csv(result, out);
        break;
    case OutputFormat::json:
        write_model_json(result, out);
        break;
    }
    out.flush();
}

std::size_t model_output_bytes(const Invocation& invocation, const ModelRequest& request)
{
    if (invocation.format != OutputFormat::json) {
        return 0;
    }
    const std::size_t n = static_cast<std::size_t>(request.model.orbitals);
    const std::size_t slots = request.orbitals == Orbitals::all ? n * n * n * n : 1;
    const std::size_t points = request.q == QSelection::all
                                   ? static_cast<std::size_t>(request.mesh.l1) * static_cast<std::size_t>(request.mesh.l2) *
                                         static_cast<std::size_t>(request.mesh.l3)
                                   : (request.points.empty() ? 1 : request.points.size());
    const std::size_t frequencies = static_cast<std::size_t>(
        request.real_frequencies.count > 0 ? request.real_frequencies.count
                                           : (request.frequencies > 0 ? request.frequencies : default_frequency_count));
    const std::size_t routes = request.routes.empty() ? 1 : request.routes.size();
    // Two JSON numbers per value, one array per frequency and part, one
    // object of a few members per point and route.
    return (2 * routes * points * frequencies * (slots + 1) + frequencies) * sizeof(Json) + routes * points * 1024;
}

std::size_t output_bytes(const Invocation& invocation, const Problem& problem)
{
    if (invocation.format != OutputFormat::json) {
        return 0;
    }
    const Request& r = problem.request();
    const std::size_t points = r.momenta.empty() ? r.points.size() : r.momenta.size();
    const std::size_t frequencies =
        static_cast<std::size_t>(r.real_frequencies.count > 0 ? r.real_frequencies.count : r.frequencies);
    const std::size_t values =
        r.routes.size() * points * frequencies * (1 + 2 * r.interactions.size());
    // Per value two numbers, each a JSON element in an array reserved to its
    // length; the frequencies once more; per point and route an object of a
    // few members and per interaction one more, each with its keys.  The
    // text is written as it is made.
    return (2 * values + frequencies) * sizeof(Json) +
           r.routes.size() * points * (1024 + 1024 * r.interactions.size());
}

std::vector<std::string> instability_warnings(const Result& result)
{
    std::vector<std::string> lines;
    for (const Unstable& u : result.unstable) {
        bool seen = false;
        for (const Unstable& earlier : result.unstable) {
            if (&earlier == &u) {
                break;
            }
            seen = seen || earlier.interaction == u.interaction;
        }
        if (seen) {
            continue;
        }
        const std::string q = result.momenta.empty()
                                  ? "(" + std::to_string(result.points[u.point].x) + ", " +
                                        std::to_string(result.points[u.point].y) + ")"
                                  : "(" + exact_text(result.momenta[u.point].qx) + ", " +
                                        exact_text(result.momenta[u.point].qy) + ") pi";
        lines.push_back("bubble: at U = " + exact_text(u.interaction) +
                        " the paramagnet is unstable: 1 - U chi0(q, 0) = " + exact_text(u.denominator) +
                        " <= 0 first at q = " + q + " (" + route_name(u.route) +
                        " route); the RPA responses there are not physical");
    }
    return lines;
}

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
        Json document;
        document["program"] = "bubble";
        document["version"] = version();
        document["parameters"] = {{"temperature", request.temperature}, {"lattice", request.lattice}};
        Json table = Json::array();
        for (const StudyRow& row : rows) {
            table.push_back({{"nf", row.nf}, {"route", row.route}, {"max_error", row.max_error}});
        }
        document["rows"] = std::move(table);
        out << document.dump(1) << '\n';
        break;
    }
    }
    out.flush();
}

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
        out << std::right << std::setw(12) << "accuracy" << std::setw(7) << "rank" << std::setw(25) << "cutoff"
            << std::setw(25) << "max error" << '\n';
        for (const AccuracyRow& row : rows) {
            out << std::setw(12) << exact_text(row.accuracy) << std::setw(7) << row.rank << std::setw(25)
                << exact_text(row.cutoff) << std::setw(25) << exact_text(row.max_error) << '\n';
        }
        break;
    case OutputFormat::json: {
        Json document;
        document["program"] = "bubble";
        document["version"] = version();
        document["parameters"] = {{"temperature", request.temperature}, {"lattice", request.lattice}};
        Json table = Json::array();
        for (const AccuracyRow& row : rows) {
            table.push_back({{"accuracy", row.accuracy},
                             {"rank", row.rank},
                             {"cutoff", row.cutoff},
                             {"max_error", row.max_error}});
        }
        document["rows"] = std::move(table);
        out << document.dump(1) << '\n';
        break;
    }
    }
    out.flush();
}

void write_instability(const Invocation& invocation, const Instability& instability, std::ostream& out)
{
    const int lattice = invocation.request.lattice;
    struct Row {
        std::string kind;
        const StaticMaximum* maximum;
    };
    std::vector<Row> rows{{"at_temperature", &instability.at_temperature}};
    if (instability.interaction) {
        rows.push_back({instability.crossing ? "critical_temperature" : "no_crossing",
                        instability.crossing ? &instability.at_critical_temperature : nullptr});
    }
    const std::string u = instability.interaction ? exact_text(*instability.interaction) : std::string();
    switch (invocation.format) {
    case OutputFormat::csv:
        out << "kind,temperature,qx,qy,qx_pi,qy_pi,chi0_max,critical_interaction,interaction\n";
        for (const Row& row : rows) {
            out << row.kind << ',';
            if (row.maximum != nullptr) {
                const StaticMaximum& m = *row.maximum;
                out << exact_text(m.temperature) << ',' << m.q.x << ',' << m.q.y << ',' << pi_units(m.q.x, lattice)
                    << ',' << pi_units(m.q.y, lattice) << ',' << exact_text(m.chi0) << ','
                    << exact_text(m.critical_interaction);
            } else {
                out << exact_text(instability.low) << ':' << exact_text(instability.high) << ",,,,,,";
            }
            out << ',' << (row.kind == "at_temperature" ? std::string() : u) << '\n';
        }
        break;
    case OutputFormat::table:
        out << "# bubble " << version() << ": the leading instability of the paramagnet (spin channel)\n";
        out << "# lattice " << lattice << " x " << lattice << "; Q = (qx, qy) 2 pi/" << lattice
            << " maximises chi0(q, 0); U_c = 1 / chi0(Q, 0)\n";
        out << std::left << std::setw(22) << "" << std::right << std::setw(25) << "temperature" << std::setw(5)
            << "qx" << std::setw(5) << "qy" << std::setw(12) << "qx/pi" << std::setw(12) << "qy/pi"
            << std::setw(25) << "chi0(Q, 0)" << std::setw(25) << "U_c" << '\n';
        for (const Row& row : rows) {
            out << std::left << std::setw(22) << row.kind << std::right;
            if (row.maximum != nullptr) {
                const StaticMaximum& m = *row.maximum;
                out << std::setw(25) << exact_text(m.temperature) << std::setw(5) << m.q.x << std::setw(5) << m.q.y
                    << std::setw(12) << pi_units(m.q.x, lattice) << std::setw(12) << pi_units(m.q.y, lattice)
                    << std::setw(25) << exact_text(m.chi0) << std::setw(25) << exact_text(m.critical_interaction);
            } else {
                out << "  no crossing of U chi0(Q, 0) = 1 for T in [" << exact_text(instability.low) << ", "
                    << exact_text(instability.high) << "]";
            }
            out << '\n';
        }
        if (instability.interaction) {
            out << "# U = " << u << ": T_c is where U chi0(Q, 0; T) = 1, to a relative "
                << exact_text(temperature_tolerance) << ", after " << instability.steps
                << " static sums over the grid\n";
        }
        break;
    case OutputFormat::json: {
        auto maximum_json = [&](const StaticMaximum& m) {
            return Json{{"temperature", m.temperature},     {"qx", m.q.x},
                        {"qy", m.q.y},                      {"qx_pi", 2.0 * m.q.x / lattice},
                        {"qy_pi", 2.0 * m.q.y / lattice},   {"chi0_max", m.chi0},
                        {"critical_interaction", m.critical_interaction}};
        };
        Json document;
        document["program"] = "bubble";
        document["version"] = version();
        document["parameters"] = {{"temperature", invocation.request.temperature}, {"lattice", lattice}};
        document["at_temperature"] = maximum_json(instability.at_temperature);
        if (instability.interaction) {
            document["interaction"] = *instability.interaction;
            document["temperature_range"] = {instability.low, instability.high};
            document["tolerance"] = temperature_tolerance;
            document["crossing"] = instability.crossing;
            if (instability.crossing) {
                document["critical_temperature"] = maximum_json(instability.at_critical_temperature);
            }
            document["steps"] = instability.steps;
        }
        out << document.dump(1) << '\n';
        break;
    }
    }
    out.flush();
}

}  // namespace bubble::command
