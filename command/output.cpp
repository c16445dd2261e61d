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

std::string parameter_text(const Result& result, const char* name)
{
    const Parameter* p = parameter_of(result, name);
    if (p == nullptr) {
        return "";
    }
    if (const long long* i = std::get_if<long long>(&p->value)) {
        return std::to_string(*i);
    }
    if (const double* d = std::get_if<double>(&p->value)) {
        return exact_text(*d);
    }
    return std::get<std::string>(p->value);
}

Json parameter_json(const Parameter& p)
{
    if (const long long* i = std::get_if<long long>(&p.value)) {
        return *i;
    }
    if (const double* d = std::get_if<double>(&p.value)) {
        return *d;
    }
    return std::get<std::string>(p.value);
}

std::size_t frequencies_of(const Result& result)
{
    return result.nu.size();
}

void write_table(const Result& result, std::ostream& out)
{
    const std::string lattice = parameter_text(result, "lattice");
    out << "# bubble " << version() << ": the bare particle-hole bubble chi0(q, i nu_m)\n";
    out << "# lattice " << lattice << " x " << lattice << ", temperature " << parameter_text(result, "temperature")
        << " (beta " << parameter_text(result, "beta") << "), NF " << parameter_text(result, "nf")
        << ", tail correction " << parameter_text(result, "tail_correction") << ", equal energies "
        << parameter_text(result, "equal_energies") << '\n';
    out << "# band t " << parameter_text(result, "t") << ", t1 " << parameter_text(result, "t1") << ", t2 "
        << parameter_text(result, "t2") << ", mu " << parameter_text(result, "mu") << '\n';
    out << "# q = (qx, qy) 2 pi/" << lattice << ", nu_m = 2 m pi/beta\n";
    out << std::left << std::setw(7) << "route" << std::right << std::setw(5) << "qx" << std::setw(5) << "qy"
        << std::setw(7) << "m" << std::setw(25) << "nu_m" << std::setw(25) << "Re chi0" << std::setw(25)
        << "Im chi0" << '\n';
    const std::size_t frequencies = frequencies_of(result);
    for (const RouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            for (std::size_t m = 0; m < frequencies; ++m) {
                const Complex v = route.values[i * frequencies + m];
                out << std::left << std::setw(7) << route_name(route.route) << std::right << std::setw(5)
                    << result.points[i].x << std::setw(5) << result.points[i].y << std::setw(7) << m
                    << std::setw(25) << exact_text(result.nu[m]) << std::setw(25) << exact_text(v.real())
                    << std::setw(25) << exact_text(v.imag()) << '\n';
            }
        }
    }
}

void write_csv(const Result& result, std::ostream& out)
{
    out << "route,qx,qy,m,re,im,nu\n";
    const std::size_t frequencies = frequencies_of(result);
    for (const RouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            for (std::size_t m = 0; m < frequencies; ++m) {
                const Complex v = route.values[i * frequencies + m];
                out << route_name(route.route) << ',' << result.points[i].x << ',' << result.points[i].y << ','
                    << m << ',' << exact_text(v.real()) << ',' << exact_text(v.imag()) << ','
                    << exact_text(result.nu[m]) << '\n';
            }
        }
    }
}

void write_json(const Result& result, std::ostream& out)
{
    Json document;
    document["program"] = "bubble";
    document["version"] = version();
    Json parameters = Json::object();
    for (const Parameter& p : result.parameters) {
        parameters[p.name] = parameter_json(p);
    }
    document["parameters"] = parameters;
    document["nu"] = result.nu;
    Json results = Json::array();
    const std::size_t frequencies = frequencies_of(result);
    for (const RouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            Json re = Json::array();
            Json im = Json::array();
            for (std::size_t m = 0; m < frequencies; ++m) {
                const Complex v = route.values[i * frequencies + m];
                re.push_back(v.real());
                im.push_back(v.imag());
            }
            results.push_back({{"route", route_name(route.route)},
                               {"qx", result.points[i].x},
                               {"qy", result.points[i].y},
                               {"re", std::move(re)},
                               {"im", std::move(im)}});
        }
    }
    document["results"] = std::move(results);
    out << document.dump(1) << '\n';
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

std::size_t output_bytes(const Invocation& invocation, const Request& request)
{
    if (invocation.format != OutputFormat::json) {
        return 0;
    }
    const Request r = resolved(request);
    const std::size_t values = r.routes.size() * r.points.size() * static_cast<std::size_t>(r.frequencies);
    // Per value two numbers, each a JSON element (sizeof(Json)) and at most
    // 25 characters of the dumped text with its indentation; per point an
    // object of five members.
    return values * 2 * (sizeof(Json) + 32) + r.routes.size() * r.points.size() * 1024;
}

void write_study(const Request& request, const std::vector<StudyRow>& rows, std::ostream& out)
{
    const std::string prefix = exact_text(request.temperature) + "," + std::to_string(request.lattice) + ",";
    out << "temperature,lattice,nf,route,max_error\n";
    for (const StudyRow& row : rows) {
        out << prefix << row.nf << "," << row.route << "," << exact_text(row.max_error) << "\n";
    }
    out.flush();
}

}  // namespace bubble::command
