// What a request may ask for, its defaults, and the messages that refuse it.
#include "api/bubble.h"

#include <charconv>
#include <cmath>
#include <thread>

#include "api/request_rules.h"

#ifndef BUBBLE_VERSION
#error "BUBBLE_VERSION must be defined by the build"
#endif

namespace bubble {

InvalidArgument::InvalidArgument(std::string parameter, std::string accepts, std::string value)
    : std::invalid_argument(parameter + " accepts " + accepts + ", got " + value), parameter_(std::move(parameter)),
      accepts_(std::move(accepts)), value_(std::move(value))
{
}

OutOfMemory::OutOfMemory(const std::string& message, std::size_t bytes_needed)
    : std::runtime_error(message), bytes_needed_(bytes_needed)
{
}

const char* version()
{
    return BUBBLE_VERSION;
}

const char* route_name(Route route)
{
    switch (route) {
    case Route::fft:
        return "fft";
    case Route::direct:
        return "direct";
    }
    return "";
}

const char* choice_name(TailCorrection tail_correction)
{
    return tail_correction == TailCorrection::on ? "on" : "off";
}

const char* choice_name(EqualEnergies equal_energies)
{
    return equal_energies == EqualEnergies::limit ? "limit" : "omit";
}

const RouteValues* Result::find(Route route) const
{
    for (const RouteValues& values : routes) {
        if (values.route == route) {
            return &values;
        }
    }
    return nullptr;
}

namespace detail {

std::string number_text(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool is_power_of_two(long long n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

int default_frequencies(int nf)
{
    return nf + 1 < 17 ? nf + 1 : 17;
}

int hardware_threads()
{
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

}  // namespace detail

std::string accepted_values(const std::string& parameter, const Request& request)
{
    using detail::number_text;
    if (parameter == "temperature") {
        return "a positive finite number whose inverse is finite";
    }
    if (parameter == "nf") {
        return "a power of two from 1 to " + std::to_string(max_nf);
    }
    if (parameter == "lattice") {
        return "a power of two from " + std::to_string(min_lattice) + " to " + std::to_string(max_lattice);
    }
    if (parameter == "points") {
        const std::string half = std::to_string(request.lattice / 2);
        return "grid points (x, y) with integers 0 <= x, y <= " + half;
    }
    if (parameter == "frequencies") {
        return "an integer from 1 to NF + 1 = " + std::to_string(request.nf + 1);
    }
    if (parameter == "routes") {
        return "a non-empty list of distinct routes from fft, direct";
    }
    if (parameter == "threads") {
        return "an integer from 1 to " + std::to_string(max_threads);
    }
    if (parameter == "t" || parameter == "t1" || parameter == "t2" || parameter == "mu") {
        return "a finite number";
    }
    if (parameter == "hopping") {
        return "T, T,T1 or T,T1,T2: one to three finite numbers";
    }
    return "";
}

namespace {

[[noreturn]] void refuse(const std::string& parameter, const Request& request, const std::string& value)
{
    throw InvalidArgument(parameter, accepted_values(parameter, request), value);
}

void check_band(const Request& request)
{
    const Band& band = request.band;
    const std::pair<const char*, double> terms[] = {{"t", band.t}, {"t1", band.t1}, {"t2", band.t2}, {"mu", band.mu}};
    for (const auto& term : terms) {
        if (!std::isfinite(term.second)) {
            refuse(term.first, request, detail::number_text(term.second));
        }
    }
}

}  // namespace

void validate(const Request& request)
{
    using detail::number_text;
    const double t = request.temperature;
    if (!(t > 0.0) || !std::isfinite(t) || !std::isfinite(1.0 / t)) {
        refuse("temperature", request, number_text(t));
    }
    check_band(request);
    if (!detail::is_power_of_two(request.nf) || request.nf > max_nf) {
        refuse("nf", request, std::to_string(request.nf));
    }
    if (!detail::is_power_of_two(request.lattice) || request.lattice < min_lattice || request.lattice > max_lattice) {
        refuse("lattice", request, std::to_string(request.lattice));
    }
    if (request.routes.empty()) {
        refuse("routes", request, "none");
    }
    for (std::size_t i = 0; i < request.routes.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (request.routes[i] == request.routes[j]) {
                refuse("routes", request, std::string(route_name(request.routes[i])) + " twice");
            }
        }
    }
    if (request.frequencies < 0 || request.frequencies > request.nf + 1) {
        refuse("frequencies", request, std::to_string(request.frequencies));
    }
    if (request.q == QSelection::points) {
        const int half = request.lattice / 2;
        for (const GridPoint& p : request.points) {
            if (p.x < 0 || p.x > half || p.y < 0 || p.y > half) {
                refuse("points", request, "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
            }
        }
    }
    if (request.threads < 0 || request.threads > max_threads) {
        refuse("threads", request, std::to_string(request.threads));
    }
}

Request resolved(const Request& request)
{
    Request r = request;
    if (r.frequencies == 0) {
        r.frequencies = detail::default_frequencies(r.nf);
    }
    if (r.q == QSelection::points && r.points.empty()) {
        r.points.push_back(GridPoint{r.lattice / 2, r.lattice / 2});
    }
    if (r.q == QSelection::all) {
        const int folded = r.lattice / 2 + 1;
        r.points.clear();
        for (int x = 0; x < folded; ++x) {
            for (int y = 0; y < folded; ++y) {
                r.points.push_back(GridPoint{x, y});
            }
        }
    }
    if (r.threads == 0) {
        r.threads = detail::hardware_threads();
    }
    return r;
}

}  // namespace bubble
