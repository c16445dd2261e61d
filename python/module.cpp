// The Python module `bubble`: the library's computations as numpy arrays.
//
// The binding only converts arguments, releases the GIL around the work and
// hands the result's own arrays to numpy: every number is the one the library
// computed, bit for bit the one the command writes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "api/bubble.h"

namespace py = pybind11;

namespace {

// The result, owned by Python; its arrays are handed out as views whose base
// is this object, so they live as long as any of them does.
struct PyResult {
    bubble::Result result;
    bool grid = false;  // q = "all": values have the shape (L/2 + 1, L/2 + 1, M)
    int folded = 0;
};

std::string text_of(const py::handle& value)
{
    return py::str(py::repr(value)).cast<std::string>();
}

[[noreturn]] void refuse(const std::string& parameter, const bubble::Request& request, const py::handle& value)
{
    throw bubble::InvalidArgument(parameter, bubble::accepted_values(parameter, request), text_of(value));
}

std::vector<bubble::Route> parse_routes(const py::object& routes, const bubble::Request& request)
{
    std::vector<py::object> names;
    if (py::isinstance<py::str>(routes)) {
        names.push_back(routes);
    } else {
        for (const py::handle item : routes) {
            names.push_back(py::reinterpret_borrow<py::object>(item));
        }
    }
    std::vector<bubble::Route> parsed;
    for (const py::object& name : names) {
        const std::string text = py::isinstance<py::str>(name) ? name.cast<std::string>() : std::string();
        if (text == "fft") {
            parsed.push_back(bubble::Route::fft);
        } else if (text == "direct") {
            parsed.push_back(bubble::Route::direct);
        } else {
            refuse("routes", request, name);
        }
    }
    return parsed;
}

bubble::GridPoint parse_point(const py::handle& item, const bubble::Request& request)
{
    try {
        const std::vector<int> xy = item.cast<std::vector<int>>();
        if (xy.size() == 2) {
            return bubble::GridPoint{xy[0], xy[1]};
        }
    } catch (const py::cast_error&) {
    }
    refuse("points", request, item);
}

// q: None (the point (L/2, L/2)), "all", one point (x, y), or a list of points.
void parse_q(const py::object& q, bubble::Request& request)
{
    if (q.is_none()) {
        return;
    }
    if (py::isinstance<py::str>(q)) {
        if (q.cast<std::string>() != "all") {
            refuse("points", request, q);
        }
        request.q = bubble::QSelection::all;
        return;
    }
    const py::sequence items = q.cast<py::sequence>();
    if (items.size() == 2 && !py::isinstance<py::sequence>(items[0])) {
        request.points = {parse_point(q, request)};
        return;
    }
    for (const py::handle item : items) {
        request.points.push_back(parse_point(item, request));
    }
    if (request.points.empty()) {
        refuse("points", request, q);
    }
}

template <typename Choice>
Choice parse_choice(const std::string& parameter, const std::string& text, const char* first, Choice first_value,
                    const char* second, Choice second_value)
{
    if (text == first) {
        return first_value;
    }
    if (text == second) {
        return second_value;
    }
    throw bubble::InvalidArgument(parameter, std::string(first) + "|" + second, "'" + text + "'");
}

// hopping: t, or (t, t1) or (t, t1, t2).
void parse_hopping(const py::object& hopping, bubble::Request& request)
{
    std::vector<double> amplitudes;
    if (py::isinstance<py::float_>(hopping) || py::isinstance<py::int_>(hopping)) {
        amplitudes.push_back(hopping.cast<double>());
    } else {
        try {
            amplitudes = hopping.cast<std::vector<double>>();
        } catch (const py::cast_error&) {
            refuse("hopping", request, hopping);
        }
    }
    if (amplitudes.empty() || amplitudes.size() > 3) {
        refuse("hopping", request, hopping);
    }
    request.band.t = amplitudes[0];
    request.band.t1 = amplitudes.size() > 1 ? amplitudes[1] : 0.0;
    request.band.t2 = amplitudes.size() > 2 ? amplitudes[2] : 0.0;
}

bubble::Request make_request(double temperature, int lattice, int nf, const py::object& q, const py::object& routes,
                             int frequencies, const std::string& tail_correction, const std::string& equal_energies,
                             const py::object& hopping, double mu, int threads)
{
    bubble::Request request;
    request.temperature = temperature;
    request.lattice = lattice;
    request.nf = nf;
    request.frequencies = frequencies;
    request.threads = threads;
    request.band.mu = mu;
    parse_hopping(hopping, request);
    request.routes = parse_routes(routes, request);
    parse_q(q, request);
    request.tail_correction = parse_choice("tail_correction", tail_correction, "on", bubble::TailCorrection::on,
                                           "off", bubble::TailCorrection::off);
    request.equal_energies = parse_choice("equal_energies", equal_energies, "limit", bubble::EqualEnergies::limit,
                                          "omit", bubble::EqualEnergies::omit);
    bubble::validate(request);
    return request;
}

py::object parameter_value(const bubble::Parameter& p)
{
    if (const long long* i = std::get_if<long long>(&p.value)) {
        return py::int_(*i);
    }
    if (const double* d = std::get_if<double>(&p.value)) {
        return py::float_(*d);
    }
    return py::str(std::get<std::string>(p.value));
}

std::shared_ptr<PyResult> chi0(double temperature, int lattice, int nf, const py::object& q, const py::object& routes,
                               int frequencies, const std::string& tail_correction, const std::string& equal_energies,
                               const py::object& hopping, double mu, int threads)
{
    const bubble::Request request = make_request(temperature, lattice, nf, q, routes, frequencies, tail_correction,
                                                 equal_energies, hopping, mu, threads);
    auto result = std::make_shared<PyResult>();
    result->grid = request.q == bubble::QSelection::all;
    result->folded = request.lattice / 2 + 1;
    {
        py::gil_scoped_release release;
        result->result = bubble::compute(request);
    }
    return result;
}

py::dict convergence_study(const std::vector<int>& sweep_nf, double temperature, int lattice, const py::object& q,
                           int frequencies, const py::object& hopping, double mu, int threads)
{
    const bubble::Request request =
        make_request(temperature, lattice, sweep_nf.empty() ? 1 : sweep_nf.front(), q, py::str("direct"),
                     frequencies, "on", "limit", hopping, mu, threads);
    std::vector<bubble::StudyRow> rows;
    {
        py::gil_scoped_release release;
        rows = bubble::convergence_study(request, sweep_nf);
    }
    py::array_t<long long> nf(static_cast<py::ssize_t>(rows.size()));
    py::array_t<double> error(static_cast<py::ssize_t>(rows.size()));
    py::list route;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        nf.mutable_at(static_cast<py::ssize_t>(i)) = rows[i].nf;
        error.mutable_at(static_cast<py::ssize_t>(i)) = rows[i].max_error;
        route.append(rows[i].route);
    }
    py::dict table;
    table["nf"] = nf;
    table["route"] = route;
    table["max_error"] = error;
    return table;
}

const char* const conventions = R"(
Conventions (k_B = 1, lattice constant 1):
  band         eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky
                        + 2 t2 (cos 2kx + cos 2ky) - mu,   hopping = (t, t1, t2)
  bubble       chi0(q, z) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))] / (z - (eps(k+q) - eps(k))),
               f(e) = 1/(exp(e/T) + 1); chi0(q, 0) > 0 (per spin)
  frequencies  nu_m = 2 pi m T, m = 0 .. frequencies-1
  momenta      the grid q = (x, y) 2 pi/L; results live on the folded grid
               0 <= x, y <= L/2 (chi0 is even in qx and in qy)
  Fourier      f(r) = (1/L^2) sum_k F(k) exp(+i k.r), F(q) = sum_r f(r) exp(-i q.r);
               G(tau) = T sum_n G(i w_n) exp(-i w_n tau)
)";

}  // namespace

PYBIND11_MODULE(bubble, m)
{
    m.doc() = std::string("The bare particle-hole bubble chi0(q, i nu_m) of a square-lattice tight-binding band,\n"
                          "computed by independent routes (an FFT route through real space and imaginary time,\n"
                          "the direct momentum sum), bit for bit the values of the bubble command.\n") +
              conventions;
    m.attr("__version__") = bubble::version();

    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const bubble::InvalidArgument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const bubble::OutOfMemory& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });

    py::class_<PyResult, std::shared_ptr<PyResult>>(m, "Result",
                                                   "The values of one computation; its arrays are views of "
                                                   "storage that the result owns.")
        .def_property_readonly(
            "values",
            [](py::object self) {
                const PyResult& r = self.cast<const PyResult&>();
                const std::size_t frequencies = r.result.nu.size();
                std::vector<py::ssize_t> shape;
                if (r.grid) {
                    shape = {r.folded, r.folded, static_cast<py::ssize_t>(frequencies)};
                } else {
                    shape = {static_cast<py::ssize_t>(r.result.points.size()),
                             static_cast<py::ssize_t>(frequencies)};
                }
                py::dict values;
                for (const bubble::RouteValues& route : r.result.routes) {
                    values[bubble::route_name(route.route)] =
                        py::array_t<std::complex<double>>(shape, route.values.data(), self);
                }
                return values;
            },
            "dict route -> complex128 array of chi0: shape (L/2 + 1, L/2 + 1, M) indexed [qx, qy, m] "
            "for q = \"all\", else (P, M) indexed [point, m] in the order of `points`.")
        .def_property_readonly(
            "nu",
            [](py::object self) {
                const PyResult& r = self.cast<const PyResult&>();
                return py::array_t<double>(static_cast<py::ssize_t>(r.result.nu.size()), r.result.nu.data(), self);
            },
            "float64 array of the bosonic frequencies nu_m = 2 pi m T.")
        .def_property_readonly(
            "points",
            [](const PyResult& r) {
                py::array_t<int> points({static_cast<py::ssize_t>(r.result.points.size()), py::ssize_t{2}});
                for (std::size_t i = 0; i < r.result.points.size(); ++i) {
                    points.mutable_at(static_cast<py::ssize_t>(i), 0) = r.result.points[i].x;
                    points.mutable_at(static_cast<py::ssize_t>(i), 1) = r.result.points[i].y;
                }
                return points;
            },
            "int array (P, 2) of the grid points (x, y) computed: q = (x, y) 2 pi/L.")
        .def_property_readonly(
            "parameters",
            [](const PyResult& r) {
                py::dict parameters;
                for (const bubble::Parameter& p : r.result.parameters) {
                    parameters[py::str(p.name)] = parameter_value(p);
                }
                return parameters;
            },
            "dict of every parameter of the run, defaults resolved, as in the command's JSON.");

    const bubble::Request defaults;
    m.def("chi0", &chi0,
          (std::string("The bare bubble chi0(q, i nu_m) by each of `routes`:\n"
                       "  'fft'     G tabulated at NF = nf fermionic frequencies (-NF .. NF-1), taken to real\n"
                       "            space and imaginary time by FFTs, multiplied into chi0(r, tau) =\n"
                       "            G(r, tau) G(r, beta - tau) and taken back; with tail_correction='on' the\n"
                       "            first four moments of G in closed form (error ~NF^-5), 'off' the\n"
                       "            programs' route (~1/NF)\n"
                       "  'direct'  the momentum sum over the L^2 lattice momenta; equal_energies='limit'\n"
                       "            takes degenerate terms at m = 0 at their limit (exact), 'omit' drops them\n\n"
                       "q: None for (L/2, L/2), i.e. (pi, pi); 'all' for the whole folded grid; a grid point\n"
                       "(x, y) or a list of them, 0 <= x, y <= L/2.  frequencies: M, m = 0 .. M-1 (0 for\n"
                       "min(17, NF + 1)).  threads: 0 for every hardware thread; the values never depend on it.\n"
                       "The GIL is released while the routes run.\n\n"
                       "Returns a Result: values (dict of complex128 arrays, no copy), nu, points, parameters.\n"
                       "Raises ValueError for an argument out of range, with the command's message, and\n"
                       "MemoryError, before allocating, for a run that would not fit.\n") +
           conventions)
              .c_str(),
          py::arg("temperature") = defaults.temperature, py::arg("lattice") = defaults.lattice,
          py::arg("nf") = defaults.nf, py::arg("q") = py::none(),
          py::arg("routes") = py::make_tuple("fft", "direct"), py::arg("frequencies") = defaults.frequencies,
          py::arg("tail_correction") = py::none(), py::arg("equal_energies") = py::none(),
          py::arg("hopping") = defaults.band.t, py::arg("mu") = defaults.band.mu,
          py::arg("threads") = defaults.threads);

    m.def("convergence_study", &convergence_study,
          "For each NF of sweep_nf (powers of two), the largest |chi0 - exact| over the points and\n"
          "m < M of the FFT route without and with the tail correction ('fft_tail_off',\n"
          "'fft_tail_on') and of the direct route with equal energies omitted ('direct_omit'), the\n"
          "exact values being the direct route with equal energies at their limit.  Returns a dict of\n"
          "columns: nf (int array), route (list of str), max_error (float array), in the rows of the\n"
          "command's --sweep-nf.",
          py::arg("sweep_nf"), py::arg("temperature") = defaults.temperature, py::arg("lattice") = defaults.lattice,
          py::arg("q") = py::none(), py::arg("frequencies") = defaults.frequencies,
          py::arg("hopping") = defaults.band.t, py::arg("mu") = defaults.band.mu,
          py::arg("threads") = defaults.threads);
}
