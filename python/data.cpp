// Results a physicist keeps and reuses: saved to HDF5 files and loaded back
// (storage/hdf5_file.h, the command's --format hdf5 shares it), pickled (for
// multiprocessing), unfolded onto the whole zone (bubble::full_zone), placed
// along their path, and handed to xarray.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "python/results.h"
#include "python/state.h"

#if defined(BUBBLE_HAVE_HDF5)
#include "storage/hdf5_file.h"
#endif

namespace bubble_python {

// The numpy shape of one route's values, derived from the result's own fields: two momentum axes
// for the whole folded grid, one axis of points otherwise, and the frequencies last. With L = 16
// and 17 frequencies the whole grid gives {9, 9, 17} and a list of three points {3, 17}.
// band_result relies on it for results that are loaded or unpickled.
std::vector<py::ssize_t> values_shape(const bubble::Result& r)
{
    // A result on the real axis leaves nu empty and holds its frequencies in w, so the axis length
    // comes from w in that case.
    const py::ssize_t count = static_cast<py::ssize_t>(r.nu.empty() ? r.w.size() : r.nu.size());
    if (bubble::selection_of(r) == bubble::QSelection::all) {
        const py::ssize_t folded = r.request.lattice / 2 + 1;
        return {folded, folded, count};
    }
    // Momenta off the grid take precedence; the grid points are counted when there are none.
    const std::size_t points = r.momenta.empty() ? r.points.size() : r.momenta.size();
    return {static_cast<py::ssize_t>(points), count};
}

// The same for a model, whose whole-mesh selection keeps three mesh axes, since nothing is folded.
// With every orbital quadruple kept, four axes of length n follow the frequencies: three points,
// 17 frequencies and two orbitals give {3, 17, 2, 2, 2, 2}.
std::vector<py::ssize_t> values_shape(const bubble::ModelResult& r)
{
    const py::ssize_t count = static_cast<py::ssize_t>(r.nu.empty() ? r.w.size() : r.nu.size());
    std::vector<py::ssize_t> shape;
    if (r.q == bubble::QSelection::all) {
        shape = {r.mesh.l1, r.mesh.l2, r.mesh.l3, count};
    } else {
        shape = {static_cast<py::ssize_t>(r.points.size()), count};
    }
    if (r.selection == bubble::Orbitals::all) {
        shape.insert(shape.end(), 4, r.orbitals);
    }
    return shape;
}

namespace {

using ResultClass = py::class_<PyResult, std::shared_ptr<PyResult>>;
using ModelResultClass = py::class_<PyModelResult, std::shared_ptr<PyModelResult>>;

constexpr double pi = 3.141592653589793238462643383279502884;

// A path as str, bytes or os.PathLike, as the file system names it.
std::string path_text(const py::object& path)
{
    // os.fsdecode takes all three forms, decodes bytes by the file system's encoding and raises
    // TypeError for anything else. It runs Python code, so the GIL must be held.
    return py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
}

// The attribute noreturn lets load end without a return value in a build without HDF5;
// maybe_unused covers the build with it, where nothing calls this function.
[[noreturn, maybe_unused]] void needs_hdf5(const char* what)
{
    throw std::runtime_error(std::string(what) +
                             " needs a build with HDF5: this bubble was built without HDF5's C library "
                             "(Debian: libhdf5-dev), so it neither writes nor reads HDF5 files");
}

// Wraps a result for Python. The arrays handed to numpy are views of this storage laid out by
// shape, so the two must be set together and agree.
std::shared_ptr<PyResult> band_result(bubble::Result&& result)
{
    auto made = std::make_shared<PyResult>();
    made->result = std::move(result);
    // Read from made->result, because the argument has been moved from by now.
    made->shape = values_shape(made->result);
    return made;
}

// The model's counterpart of band_result; values_shape picks the overload by the result's type.
std::shared_ptr<PyModelResult> model_result(bubble::ModelResult&& result)
{
    auto made = std::make_shared<PyModelResult>();
    made->result = std::move(result);
    made->shape = values_shape(made->result);
    return made;
}

// Serves both result classes, with write_hdf5 chosen by the type of result. The path is turned
// into text first, since that needs Python, and the file is then written without the GIL.
template <typename AnyResult>
void save(const AnyResult& result, const py::object& path, const char* what)
{
    const std::string name = path_text(path);
#if defined(BUBBLE_HAVE_HDF5)
    (void)what;
    // No Python object may be touched while this is in scope. Its destructor takes the GIL back,
    // also when write_hdf5 throws, so that the exception can be translated into a Python one.
    py::gil_scoped_release release;
    bubble::storage::write_hdf5(name, result);
#else
    (void)result;
    needs_hdf5(what);
#endif
}

// Opens the file in two passes: the first finds out which kind of result it holds, the second
// reads it with the reader of that kind. The file therefore decides whether the caller gets a
// Result or a ModelResult.
py::object load(const py::object& path)
{
    const std::string name = path_text(path);
#if defined(BUBBLE_HAVE_HDF5)
    // Declared outside the block so that the value survives it; the block ends the release of the
    // GIL before anything else happens.
    bubble::storage::Contents contents;
    {
        py::gil_scoped_release release;
        contents = bubble::storage::contents(name);
    }
    if (contents == bubble::storage::Contents::model_result) {
        bubble::ModelResult result;
        {
            py::gil_scoped_release release;
            result = bubble::storage::read_model_result(name);
        }
        // Making the Python object needs the GIL, which the block above has given back by now.
        return py::cast(model_result(std::move(result)));
    }
    // Contents other than a model's result are read as the band's.
    bubble::Result result;
    {
        py::gil_scoped_release release;
        result = bubble::storage::read_result(name);
    }
    return py::cast(band_result(std::move(result)));
#else
    needs_hdf5("bubble.load");
#endif
}

// A complex array that owns the vector it views.
py::array_t<bubble::Complex> owned_array(std::vector<bubble::Complex>&& values, const std::vector<py::ssize_t>& shape)
{
    // The vector goes to the heap because the array points into its buffer. Moving it keeps the
    // buffer, so the values are not copied, and the capsule deletes the vector once the last array
    // that refers to it is gone.
    auto* held = new std::vector<bubble::Complex>(std::move(values));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<bubble::Complex>*>(p); });
    // Given a base object, pybind11 makes a view of the data; without the owner here it would
    // copy.
    return py::array_t<bubble::Complex>(shape, held->data(), owner);
}

// Finds the route a caller names, None standing for the first one. The reference returned points
// into result, which must outlive it.
const bubble::RouteValues& route_of(const bubble::Result& result, const py::object& route)
{
    // The names that ran, such as "dlr, direct", for the text of the refusal at the end.
    std::string ran;
    for (const bubble::RouteValues& r : result.routes) {
        ran += (ran.empty() ? "" : ", ") + std::string(bubble::route_name(r.route));
    }
    // Tested before front() below, which is undefined on an empty vector.
    if (result.routes.empty()) {
        throw bubble::InvalidArgument("route", "a route of the result, which has none", "None");
    }
    if (route.is_none()) {
        return result.routes.front();
    }
    // A value that is no str is not cast, which would raise pybind11's own error; the refusal
    // below quotes its repr instead.
    const std::string name = py::isinstance<py::str>(route) ? route.cast<std::string>() : std::string();
    for (const bubble::RouteValues& r : result.routes) {
        if (name == bubble::route_name(r.route)) {
            return r;
        }
    }
    throw bubble::InvalidArgument("route", "a route of the result (" + ran + ")", py::repr(route).cast<std::string>());
}

// Result.full_zone(route=None, channel=None, interaction=None).
py::array_t<bubble::Complex> full_zone(const PyResult& self, const py::object& route, const py::object& channel,
                                       const py::object& interaction)
{
    // Selects one stored vector and unfolds it: folded starts at the route's chi0 and is moved to
    // a response's spin or charge values when a channel is given. It is a pointer into the result,
    // so the selection copies nothing.
    const bubble::Result& result = self.result;
    const bubble::RouteValues& values = route_of(result, route);
    const std::vector<bubble::Complex>* folded = &values.values;
    if (!channel.is_none()) {
        const std::string name = py::isinstance<py::str>(channel) ? channel.cast<std::string>() : std::string();
        if (name != "spin" && name != "charge") {
            throw bubble::InvalidArgument("channel", "None (chi0), 'spin' or 'charge'",
                                          py::repr(channel).cast<std::string>());
        }
        // Without an interaction in the run there are no responses to choose from, and the lookups
        // below would have nothing to find.
        if (values.responses.empty()) {
            throw bubble::InvalidArgument("channel", "None: the result has no responses (chi0(interaction=...))",
                                          py::repr(channel).cast<std::string>());
        }
        const bubble::ResponseValues* response = nullptr;
        if (interaction.is_none()) {
            // Leaving the interaction out is unambiguous with exactly one response; with several
            // the caller has to say which.
            if (values.responses.size() != 1) {
                throw bubble::InvalidArgument("interaction", "one of the result's interactions, which has several",
                                              "None");
            }
            response = &values.responses.front();
        } else {
            const double u = interaction.cast<double>();
            for (const bubble::ResponseValues& r : values.responses) {
                // Compared as doubles without a tolerance: 4 finds a stored 4.0, but 0.1 + 0.2
                // does not find a stored 0.3. Values taken from Result.interactions match.
                if (r.interaction == u) {
                    response = &r;
                    break;
                }
            }
            if (response == nullptr) {
                throw bubble::InvalidArgument("interaction", "one of the result's interactions (Result.interactions)",
                                              py::repr(interaction).cast<std::string>());
            }
        }
        // The name was checked above, so what is not 'spin' is 'charge' here.
        folded = name == "spin" ? &response->spin : &response->charge;
    } else if (!interaction.is_none()) {
        // An interaction has no effect on chi0, so it is refused rather than silently ignored.
        throw bubble::InvalidArgument("interaction", "None without a channel ('spin' or 'charge')",
                                      py::repr(interaction).cast<std::string>());
    }
    std::vector<bubble::Complex> full;
    {
        py::gil_scoped_release release;
        full = bubble::full_zone(result, *folded);
    }
    // The full extent L, not L/2 + 1: for L = 16 a folded 9 x 9 grid becomes 16 x 16, with the
    // frequency axis unchanged.
    const py::ssize_t l = result.request.lattice;
    const py::ssize_t count = static_cast<py::ssize_t>(result.nu.empty() ? result.w.size() : result.nu.size());
    return owned_array(std::move(full), {l, l, count});
}

// Guards the two path properties, whose formulas suppose that neighbouring points are neighbours
// on the path. The refusal tells the three other kinds of result apart.
void require_path(const PyResult& self, const char* what)
{
    const bubble::QSelection q = bubble::selection_of(self.result);
    if (q != bubble::QSelection::path) {
        throw bubble::InvalidArgument(what, "a result of q='path' (Gamma-X-M-Gamma)",
                                      q == bubble::QSelection::all ? "a result of q='all'"
                                      : self.result.momenta.empty() ? "a result of a list of points"
                                                                    : "a result of momenta off the grid");
    }
}

// Turns the integer grid indices into radians. With L = 16 the step is pi/8, so the point (8, 0)
// becomes (pi, 0).
py::array_t<double> path_q(const PyResult& self)
{
    require_path(self, "path_q");
    const std::vector<bubble::GridPoint>& points = self.result.points;
    const double step = 2.0 * pi / self.result.request.lattice;
    py::array_t<double> q({static_cast<py::ssize_t>(points.size()), py::ssize_t{2}});
    for (std::size_t i = 0; i < points.size(); ++i) {
        q.mutable_at(static_cast<py::ssize_t>(i), 0) = points[i].x * step;
        q.mutable_at(static_cast<py::ssize_t>(i), 1) = points[i].y * step;
    }
    return q;
}

// Adds up the lengths of the steps between successive points. For L = 16 the 8 steps from Gamma to
// X make 8 pi/8 = pi, the next 8 end at M with 2 pi, and the 7 diagonal steps to (1, 1) add 7
// sqrt(2) pi/8.
py::array_t<double> path_distance(const PyResult& self)
{
    require_path(self, "path_distance");
    const std::vector<bubble::GridPoint>& points = self.result.points;
    const double step = 2.0 * pi / self.result.request.lattice;
    py::array_t<double> distance(static_cast<py::ssize_t>(points.size()));
    // In grid units along each leg, then in radians: exact along the axes,
    // sqrt(2) a step along the diagonal.
    double along = 0.0;
    // The first point has no predecessor and stays at distance 0.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            along += std::hypot(static_cast<double>(points[i].x - points[i - 1].x),
                                static_cast<double>(points[i].y - points[i - 1].y));
        }
        distance.mutable_at(static_cast<py::ssize_t>(i)) = along * step;
    }
    return distance;
}

// Result.to_xarray, in Python: xarray is imported when it is called, and
// needed only then.
const char* const xarray_source = R"python(
def to_xarray(result, selection, lattice, version):
    try:
        import xarray
    except ImportError as error:
        raise ImportError(
            "Result.to_xarray needs xarray, which this Python cannot import "
            "(Debian: apt install python3-xarray; elsewhere pip install xarray)") from error
    import numpy
    values = result.values
    routes = list(values)
    real = len(result.w) > 0
    axis = "w" if real else "nu"
    coords = {
        "route": ("route", routes),
        axis: (axis, numpy.array(result.w if real else result.nu),
               {"long_name": "real frequency w" if real else "bosonic Matsubara frequency nu_m = 2 pi m T"}),
    }
    step = 2.0 * numpy.pi / lattice
    radians = {"units": "radians"}
    if len(result.momenta):
        q = ("q",)
        momenta = result.momenta * numpy.pi
        coords["qx"] = ("q", momenta[:, 0], radians)
        coords["qy"] = ("q", momenta[:, 1], radians)
    elif selection == "all":
        q = ("qx", "qy")
        grid = numpy.arange(lattice // 2 + 1) * step
        coords["qx"] = ("qx", grid, radians)
        coords["qy"] = ("qy", grid, radians)
    else:
        q = ("q",)
        points = result.points
        coords["x"] = ("q", points[:, 0], {"long_name": "grid index x, qx = 2 pi x / L"})
        coords["y"] = ("q", points[:, 1], {"long_name": "grid index y, qy = 2 pi y / L"})
        coords["qx"] = ("q", points[:, 0] * step, radians)
        coords["qy"] = ("q", points[:, 1] * step, radians)
        if selection == "path":
            coords["distance"] = ("q", result.path_distance,
                                  {"units": "radians", "long_name": "distance along Gamma-X-M-Gamma"})
    data = {"chi0": (("route",) + q + (axis,), numpy.stack([values[r] for r in routes]))}
    if result.interactions:
        coords["interaction"] = ("interaction", numpy.array(result.interactions))
        for channel in ("spin", "charge"):
            arrays = getattr(result, channel)
            data[channel] = (("route", "interaction") + q + (axis,),
                             numpy.stack([numpy.stack(arrays[r]) for r in routes]))
    attrs = dict(result.parameters)
    attrs["version"] = version
    attrs["notes"] = list(result.notes)
    for route, bound in result.error_bounds.items():
        attrs["error_bound_" + route] = bound
    return xarray.Dataset(data, coords=coords, attrs=attrs)
)python";

// Runs the Python source above on the first call and then calls the function it defined. The
// function receives self as a Python object, because it reads the result through its properties.
py::object to_xarray(const py::object& self)
{
    // Made once, and kept for the life of the interpreter.
    static py::object* function = nullptr;
    // A pointer to an object that is not deleted: a static py::object would drop its reference at
    // process exit, when the interpreter may be gone already.
    if (function == nullptr) {
        // The dict serves as the globals of the executed source, and the function made there keeps
        // it alive.
        py::dict scope;
        py::exec(xarray_source, scope);
        function = new py::object(scope["to_xarray"]);
    }
    const PyResult& r = self.cast<const PyResult&>();
    const bubble::QSelection q = bubble::selection_of(r.result);
    // A result of momenta off the grid is also called "points" here; the Python code tests
    // result.momenta before it looks at this text.
    const char* selection = q == bubble::QSelection::all ? "all" : q == bubble::QSelection::path ? "path" : "points";
    // The Python code stacks one array per route, and numpy.stack raises an error of its own for
    // an empty list.
    if (r.result.routes.empty()) {
        throw bubble::InvalidArgument("routes", "a result with a route", "a result without one");
    }
    return (*function)(self, selection, r.result.request.lattice, bubble::version());
}

// Shared by Result.save and ModelResult.save, which is why it speaks of both.
const char* const save_doc =
    "save(path): the result in an HDF5 file at path (str or os.PathLike), every value and\n"
    "parameter as it is here: bubble.load(path) gives it back, field for field, and h5py\n"
    "and the field's tools read it as it is (the command's --format hdf5 writes the same\n"
    "layout).  The root group's attributes hold the parameters (temperature, beta,\n"
    "lattice or mesh, t, t1, t2, mu, density, frequencies, accuracy, dlr_cutoff and\n"
    "dlr_rank, version, routes, notes, error_bound_<route>); /nu or /w the frequencies;\n"
    "/points (and /q in radians, or reduced for a model) the momenta; /<route>/values the\n"
    "values, complex (h5py reads complex128), shaped as Result.values (and /<route>/spin\n"
    "and /<route>/charge, stacked over the interactions).  Written to a new file beside\n"
    "path and renamed over it once complete: a write that fails leaves a file at path as\n"
    "it was.  The GIL is released while it writes.  Raises ValueError for a path that\n"
    "cannot be written, RuntimeError in a build without HDF5.\n";

}  // namespace

// Adds methods to classes that must already be registered on the module, since it looks them up by
// name. PYBIND11_MODULE therefore calls it last.
void bind_data(py::module_& module)
{
    // reinterpret_borrow checks nothing: the type and its shared_ptr holder in ResultClass have to
    // match the class_ declaration in python/module.cpp.
    ResultClass result = py::reinterpret_borrow<ResultClass>(module.attr("Result"));
    ModelResultClass model = py::reinterpret_borrow<ModelResultClass>(module.attr("ModelResult"));

    result.def(
        "save", [](const PyResult& self, const py::object& path) { save(self.result, path, "Result.save"); },
        py::arg("path"), save_doc);
    model.def(
        "save", [](const PyModelResult& self, const py::object& path) { save(self.result, path, "ModelResult.save"); },
        py::arg("path"), save_doc);
    module.def("load", &load, py::arg("path"),
               "load(path): the Result or ModelResult that Result.save, ModelResult.save or the command's\n"
               "--format hdf5 wrote at path (str or os.PathLike), every value and parameter equal to\n"
               "the bit.  Raises ValueError for a file that is not there, is not an HDF5 file or not\n"
               "one of bubble's results (naming what is missing), RuntimeError in a build without HDF5.\n");

    // The pickled state is a pair: the result as bytes and the shape as a tuple. Unpickling checks
    // the form of the pair, rebuilds the result and then puts the stored shape in place of the
    // derived one.
    result.def(py::pickle(
        [](const PyResult& self) {
            // Wrapped in py::bytes because the state is binary; a plain std::string would be
            // decoded as UTF-8 on its way to Python.
            return py::make_tuple(py::bytes(result_state(self.result)), py::tuple(py::cast(self.shape)));
        },
        [](const py::tuple& state) {
            if (state.size() != 2 || !py::isinstance<py::bytes>(state[0]) || !py::isinstance<py::tuple>(state[1])) {
                throw bubble::InvalidArgument("state", "a state that Result.__getstate__ made",
                                              py::repr(state).cast<std::string>());
            }
            std::shared_ptr<PyResult> made = band_result(result_from_state(state[0].cast<std::string>()));
            // The shape as chi0() gave it (a list of points that is the whole
            // folded grid keeps its (P, M)), if it holds the values.
            const std::vector<py::ssize_t> shape = state[1].cast<std::vector<py::ssize_t>>();
            // The product of the axes has to equal the number of values, because the arrays are
            // views that read that many elements from the buffer: {9, 9, 17} needs 1377.
            py::ssize_t count = 1;
            for (py::ssize_t n : shape) {
                count *= n;
            }
            // A result without routes has no values to compare with, and its shape is taken as it
            // stands.
            if (!made->result.routes.empty() &&
                static_cast<std::size_t>(count) != made->result.routes.front().values.size()) {
                throw bubble::InvalidArgument("state", "a state whose shape holds its values",
                                              py::repr(state[1]).cast<std::string>());
            }
            made->shape = shape;
            return made;
        }));
    // A model's state has no shape in it: model_result derives the shape again from the result's
    // own fields.
    model.def(py::pickle(
        [](const PyModelResult& self) { return py::make_tuple(py::bytes(model_result_state(self.result))); },
        [](const py::tuple& state) {
            if (state.size() != 1 || !py::isinstance<py::bytes>(state[0])) {
                throw bubble::InvalidArgument("state", "a state that ModelResult.__getstate__ made",
                                              py::repr(state).cast<std::string>());
            }
            return model_result(model_result_from_state(state[0].cast<std::string>()));
        }));

    result.def("full_zone", &full_zone, py::arg("route") = py::none(), py::arg("channel") = py::none(),
               py::arg("interaction") = py::none(),
               "full_zone(route=None, channel=None, interaction=None): the values on the whole L x L grid,\n"
               "a new complex128 array of shape (L, L, M) indexed [x, y, m] with q = (x, y) 2 pi/L,\n"
               "0 <= x, y < L (numpy.fft.fftshift over the first two axes centres q = 0).  The result\n"
               "holds the folded grid 0 <= x, y <= L/2, whose values stand for x and L - x, y and\n"
               "L - y (the band is even in qx and in qy): full[x, y] = values[min(x, L - x),\n"
               "min(y, L - y)], by bubble::full_zone of the C++ library.  route: one of the result's\n"
               "(default the first); channel: None for chi0, 'spin' or 'charge' for a response, at\n"
               "interaction=U (one of Result.interactions; None when there is one).  Needs a result of\n"
               "q='all' (or of points that list the whole folded grid): ValueError otherwise.  A\n"
               "model's result is on its whole mesh already.\n");
    // As a property it raises on plain attribute access. The error is a ValueError and not an
    // AttributeError, so hasattr on a result of another q raises as well.
    result.def_property_readonly(
        "path_q", &path_q,
        "float64 array (n, 2) of the momenta q = (qx, qy) in radians (q = 2 pi (x, y)/L) along the path\n"
        "Gamma-X-M-Gamma of a result of q='path', in the order of `points`.  ValueError for another q.");
    result.def_property_readonly(
        "path_distance", &path_distance,
        "float64 array (n,) of the distance along the path Gamma-X-M-Gamma in radians, |dq| summed\n"
        "from Gamma: X = (pi, 0) is at pi, M = (pi, pi) at 2 pi, and the last point (1, 1) 2 pi/L at\n"
        "2 pi + sqrt(2) pi (1 - 2/L); the abscissa of a band-structure-like plot.  ValueError for a\n"
        "result of another q.");
    result.def("to_xarray", &to_xarray,
               "to_xarray(): the result as an xarray.Dataset: chi0 (and spin and charge with\n"
               "interactions) complex over the dimensions route, the momenta and nu (or w); the momenta\n"
               "as dimensions qx, qy (radians) for q='all', else a dimension q with the coordinates x, y\n"
               "(grid indices), qx, qy (radians) and, for q='path', distance; the parameters, the\n"
               "version, the notes and error_bound_<route> as attrs.  xarray is imported only here:\n"
               "ImportError, saying so, where it is not installed.");
}

}  // namespace bubble_python
