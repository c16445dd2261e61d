#include "command/output.h"

#include <charconv>
#include <cstdio>
#include <iomanip>

#include <nlohmann/json.hpp>

namespace {

const char* tail_name(TailCorrection tail)
{
    return tail == TailCorrection::on ? "on" : "off";
}

const char* equal_name(EqualEnergies equal)
{
    return equal == EqualEnergies::limit ? "limit" : "omit";
}

double nu(const Model& model, int m)
{
    return boson_freq(model, m).imag();
}

void write_table(const Request& request, const Computation& c, std::ostream& out)
{
    const Model& model = c.model;
    out << "# bubble " << BUBBLE_VERSION << ": the bare particle-hole bubble chi0(q, i nu_m)\n";
    out << "# lattice " << model.size << " x " << model.size << ", temperature " << exact_text(model.temperature)
        << " (beta " << exact_text(model.beta) << "), NF " << model.nf << ", tail correction "
        << tail_name(request.tail_correction) << ", equal energies " << equal_name(request.equal_energies) << '\n';
    out << "# q = (qx, qy) 2 pi/" << model.size << ", nu_m = 2 m pi/beta\n";
    out << std::left << std::setw(7) << "route" << std::right << std::setw(5) << "qx" << std::setw(5) << "qy"
        << std::setw(7) << "m" << std::setw(25) << "nu_m" << std::setw(25) << "Re chi0" << std::setw(25)
        << "Im chi0" << '\n';
    for (const RouteValues& route : c.routes) {
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            for (int m = 0; m < c.frequencies; ++m) {
                const Complex v = route.values[i * static_cast<std::size_t>(c.frequencies) + static_cast<std::size_t>(m)];
                out << std::left << std::setw(7) << route.route << std::right << std::setw(5) << c.points[i].x
                    << std::setw(5) << c.points[i].y << std::setw(7) << m << std::setw(25) << exact_text(nu(model, m))
                    << std::setw(25) << exact_text(v.real()) << std::setw(25) << exact_text(v.imag()) << '\n';
            }
        }
    }
}

void write_csv(const Computation& c, std::ostream& out)
{
    out << "route,qx,qy,m,re,im,nu\n";
    for (const RouteValues& route : c.routes) {
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            for (int m = 0; m < c.frequencies; ++m) {
                const Complex v = route.values[i * static_cast<std::size_t>(c.frequencies) + static_cast<std::size_t>(m)];
                out << route.route << ',' << c.points[i].x << ',' << c.points[i].y << ',' << m << ','
                    << exact_text(v.real()) << ',' << exact_text(v.imag()) << ',' << exact_text(nu(c.model, m))
                    << '\n';
            }
        }
    }
}

void write_json(const Request& request, const Computation& c, std::ostream& out)
{
    const Model& model = c.model;
    nlohmann::ordered_json document;
    document["program"] = "bubble";
    document["version"] = BUBBLE_VERSION;
    document["parameters"] = {{"temperature", model.temperature},
                              {"beta", model.beta},
                              {"nf", model.nf},
                              {"lattice", model.size},
                              {"frequencies", c.frequencies},
                              {"tail_correction", tail_name(request.tail_correction)},
                              {"equal_energies", equal_name(request.equal_energies)}};
    nlohmann::ordered_json frequencies = nlohmann::ordered_json::array();
    for (int m = 0; m < c.frequencies; ++m) {
        frequencies.push_back(nu(model, m));
    }
    document["nu"] = frequencies;
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const RouteValues& route : c.routes) {
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            nlohmann::ordered_json re = nlohmann::ordered_json::array();
            nlohmann::ordered_json im = nlohmann::ordered_json::array();
            for (int m = 0; m < c.frequencies; ++m) {
                const Complex v = route.values[i * static_cast<std::size_t>(c.frequencies) + static_cast<std::size_t>(m)];
                re.push_back(v.real());
                im.push_back(v.imag());
            }
            results.push_back({{"route", route.route},
                               {"qx", c.points[i].x},
                               {"qy", c.points[i].y},
                               {"re", re},
                               {"im", im}});
        }
    }
    document["results"] = results;
    out << document.dump(1) << '\n';
}

}  // namespace

std::string exact_text(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

void write_output(const Request& request, const Computation& computation, std::ostream& out)
{
    switch (request.format) {
    case OutputFormat::table:
        write_table(request, computation, out);
        break;
    case OutputFormat::csv:
        write_csv(computation, out);
        break;
    case OutputFormat::json:
        write_json(request, computation, out);
        break;
    }
    out.flush();
}
