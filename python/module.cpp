// The Python module `bubble`: the library's computations as numpy arrays.
//
// The binding only converts arguments, releases the GIL around the work and
// hands the result's own arrays to numpy: every number is the one the library
// computed, bit for bit the one the command writes.  Parameters are named as
// the command's options are (--real-frequencies is real_frequencies=), and a
// value the library does not accept raises ValueError with its message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/bubble.h"
#include "python/results.h"

namespace py = pybind11;

namespace {

// The result classes (python/results.h), shared with python/data.cpp.
using bubble_python::PyResult;

// Goes through repr so that messages show a value as Python writes it: a string appears in quotes,
// and '3' can be told from 3.
std::string text_of(const py::handle& value)
{
    return py::str(py::repr(value)).cast<std::string>();
}

// Raises InvalidArgument, which Python sees as ValueError, with the library's own description of
// what the parameter accepts. The attribute noreturn lets callers use it as the last statement of
// a function that returns a value.
[[noreturn]] void refuse(const std::string& parameter, const bubble::Request& request, const py::handle& value)
{
    throw bubble::InvalidArgument(parameter, bubble::accepted_values(parameter, request), text_of(value));
}

// A real number as a double: Python's int or float, or a numpy integer or
// floating scalar; never a bool (Python's or numpy's), a complex number, a
// string or a container.  An int beyond the doubles is no number either.
bool number_of(const py::handle& value, double& out)
{
    // After the first import this is a lookup in sys.modules, so asking for numpy on each call
    // costs little.
    const py::module_ numpy = py::module_::import("numpy");
    // Tested before anything else: Python's bool is a subclass of int and would pass the index
    // test below as 0 or 1.
    if (PyBool_Check(value.ptr()) || py::isinstance(value, numpy.attr("bool_"))) {
        return false;
    }
    // numpy.float64 derives from Python's float and passes the first test; numpy.float32 and the
    // other widths need the second.
    const bool real = PyFloat_Check(value.ptr()) || py::isinstance(value, numpy.attr("floating"));
    if (!real && !PyIndex_Check(value.ptr())) {
        return false;
    }
    // Both functions return a new reference, hence reinterpret_steal, or null with a Python error
    // set when the conversion fails.
    const py::object number = py::reinterpret_steal<py::object>(real ? PyNumber_Float(value.ptr())
                                                                       : PyNumber_Index(value.ptr()));
    // A result of -1.0 is also how the C functions report failure, so PyErr_Occurred has to tell
    // the cases apart. The number -1 gives -1.0 with no error pending; 10**400 gives -1.0 with an
    // OverflowError. A null number is mapped to the same marker.
    const double v = number ? (real ? PyFloat_AsDouble(number.ptr()) : PyLong_AsDouble(number.ptr())) : -1.0;
    if (v == -1.0 && PyErr_Occurred() != nullptr) {
        // The pending error has to go, or it would surface from some later, unrelated Python call.
        PyErr_Clear();
        return false;
    }
    // Written on success alone; after false the caller's variable keeps its old value.
    out = v;
    return true;
}

// A value of the wrong type: TypeError "<parameter> takes <takes>, got
// <repr>", as Python's own functions refuse one.
[[noreturn]] void wrong_type(const char* parameter, const char* takes, const py::handle& value)
{
    // The counterpart of refuse for a value of the wrong kind: TypeError here, ValueError there.
    throw py::type_error(std::string(parameter) + " takes " + takes + ", got " + text_of(value));
}

// One number, as number_of takes it, for a parameter that is a single value;
// anything else (a list, a string, a bool) is a TypeError.
double scalar(const py::object& value, const char* parameter, const bubble::Request&)
{
    // The Request parameter stays unnamed because the TypeError does not depend on the other
    // arguments.
    double v = 0.0;
    if (!number_of(value, v)) {
        wrong_type(parameter, "a real number", value);
    }
    return v;
}


// A number, or a sequence of numbers (a list, a tuple, a numpy array), as a
// list.
std::vector<double> numbers(const py::object& value, const char* parameter, const bubble::Request& request)
{
    // A single number is tried first and becomes a list of one, so interaction=4 and
    // interaction=[4] mean the same.
    double v = 0.0;
    if (number_of(value, v)) {
        return {v};
    }
    // str and bytes are sequences too, and iterating over them would read characters or byte
    // values as items, so they are refused before the loop.
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || !py::isinstance<py::sequence>(value)) {
        refuse(parameter, request, value);
    }
    // An empty sequence gives an empty list and no error. Callers that need a certain count test
    // the size themselves, as band_hoppings does for hopping and band_instability for the range.
    std::vector<double> list;
    for (const py::handle item : value) {
        // One bad item, a bool or a nested list for instance, refuses the whole value, and the
        // message quotes all of it.
        if (!number_of(item, v)) {
            refuse(parameter, request, value);
        }
        list.push_back(v);
    }
    return list;
}

// A double that is an integer within the range of int, as that int; false
// for any other, a NaN and an infinity included.
bool int_value(double v, int& out)
{
    // A NaN fails the comparison with its own floor; an infinity equals its floor but fails the
    // range test. The range has to be checked before the cast below, because converting a double
    // outside int is undefined behaviour: 2147483648.0 is refused here for a 32-bit int.
    if (!(v == std::floor(v) && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// An integer that fits an int, given as a number (number_of) that is one:
// 3, numpy.int64(3) or 3.0, not 2.5.
bool integer_of(const py::handle& value, int& out)
{
    // Going through a double loses nothing for values that fit a 32-bit int, since a double holds
    // integers exactly up to 2^53.
    double v = 0.0;
    return number_of(value, v) && int_value(v, out);
}

// An integer parameter: Python's int or a numpy integer, never a bool or a
// float (2.0 included: a count is not a measurement); beyond the ints it is
// refused as a value (ValueError).
bool is_integer(const py::handle& value)
{
    const py::module_ numpy = py::module_::import("numpy");
    // PyIndex_Check asks for __index__, which numpy's integers have and floats lack. The bools are
    // excluded by name, as Python's passes that test.
    return PyIndex_Check(value.ptr()) && !PyBool_Check(value.ptr()) && !py::isinstance(value, numpy.attr("bool_")) &&
           !PyFloat_Check(value.ptr());
}

int integer_argument(const py::object& value, const char* parameter, const bubble::Request& request)
{
    // Two stages with two kinds of error: a float or a bool is a TypeError, while an integer too
    // large for int, such as 2**40, passes this test and becomes a ValueError below.
    if (!is_integer(value)) {
        wrong_type(parameter, "an integer", value);
    }
    int out = 0;
    if (!integer_of(value, out)) {
        refuse(parameter, request, value);
    }
    return out;
}

// A count whose default is None: `none` for None (the library's own default
// marker), an integer from 1 otherwise; 0 and below are refused, naming the
// default that None stands for.
int count_or_none(const py::object& value, const char* parameter, const bubble::Request& request, int none,
                  const char* none_means)
{
    // None maps to the library's own marker, and the callers pass 0 for it.
    if (value.is_none()) {
        return none;
    }
    const int count = integer_argument(value, parameter, request);
    // An explicit 0 would be taken by the library as that marker, so it is refused like a negative
    // count: threads=0 raises a ValueError that points to None.
    if (count < 1) {
        throw bubble::InvalidArgument(parameter,
                                      bubble::accepted_values(parameter, request) + ", or None for " + none_means,
                                      text_of(value));
    }
    return count;
}

// A flag: True or False (or numpy's), nothing else.
bool flag_argument(const py::object& value, const char* parameter)
{
    const py::module_ numpy = py::module_::import("numpy");
    // Integers are refused here as well, so 1 does not pass for True.
    if (!PyBool_Check(value.ptr()) && !py::isinstance(value, numpy.attr("bool_"))) {
        wrong_type(parameter, "True or False", value);
    }
    return value.cast<bool>();
}

std::vector<bubble::Route> parse_routes(const py::object& routes, const bubble::Request& request)
{
    // Collects the names first and parses them afterwards, so that a single name and a list share
    // one loop. Order and repetitions are passed on as given.
    std::vector<py::object> names;
    // A str is iterable itself; without this branch "fft" would be read as the three names 'f',
    // 'f' and 't'.
    if (py::isinstance<py::str>(routes)) {
        names.push_back(routes);
    } else {
        // An object that cannot be iterated raises Python's own TypeError from this loop.
        for (const py::handle item : routes) {
            names.push_back(py::reinterpret_borrow<py::object>(item));
        }
    }
    std::vector<bubble::Route> parsed;
    for (const py::object& name : names) {
        // An item that is no str is not cast, so it ends in the refusal below with its repr rather
        // than in a cast error.
        const std::string text = py::isinstance<py::str>(name) ? name.cast<std::string>() : std::string();
        if (text == "fft") {
            parsed.push_back(bubble::Route::fft);
        } else if (text == "direct") {
            parsed.push_back(bubble::Route::direct);
        } else if (text == "dlr") {
            parsed.push_back(bubble::Route::dlr);
        } else {
            // Quotes the one name that is wrong, whereas an empty list is refused below as a
            // whole.
            refuse("routes", request, name);
        }
    }
    if (parsed.empty()) {
        refuse("routes", request, routes);
    }
    return parsed;
}

// A pair (a, b) of numbers (a tuple, a list or a numpy row), or nothing.
bool pair_of(const py::handle& item, double& a, double& b)
{
    // Strings and bytes are ruled out first, because one of two characters would otherwise have
    // the right length.
    if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item) || !py::isinstance<py::sequence>(item)) {
        return false;
    }
    // Returns -1 with a Python error set for an object whose len() raises, as a 0-d numpy array's
    // does. That is why the error is cleared before false is returned; with a length of 1 or 3
    // nothing is pending and the call has no effect.
    const Py_ssize_t length = PyObject_Length(item.ptr());
    if (length != 2) {
        PyErr_Clear();
        return false;
    }
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    // If the second number fails, a has been written already, so callers must disregard both after
    // false.
    return number_of(pair[0], a) && number_of(pair[1], b);
}

// One pair or a sequence of pairs.
std::vector<std::pair<double, double>> pairs(const py::object& value, const char* parameter,
                                             const bubble::Request& request)
{
    // Tries the value as one pair before it reads it as a list of them. (0.5, 0.5) is one
    // momentum, while [(0, 1), (1, 1)] fails as a pair because its items are no numbers, and goes
    // on to the loop.
    std::vector<std::pair<double, double>> list;
    double a = 0.0;
    double b = 0.0;
    if (pair_of(value, a, b)) {
        return {{a, b}};
    }
    if (py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) {
        refuse(parameter, request, value);
    }
    for (const py::handle item : value) {
        if (!pair_of(item, a, b)) {
            refuse(parameter, request, value);
        }
        list.push_back({a, b});
    }
    // An empty list would leave the request as if no momenta had been given, so it is refused.
    if (list.empty()) {
        refuse(parameter, request, value);
    }
    return list;
}

// A grid point (x, y) of integers (integer_of), as a tuple, a list or a
// numpy row, or nothing.
bool grid_point_of(const py::handle& item, bubble::GridPoint& point)
{
    // The same screening as in pair_of, but the components go through integer_of: (8.0, 8) is
    // accepted as the point (8, 8), (8.5, 8) is not. Mesh points of a model are stricter and go
    // through int_triple_of, which takes no floats.
    if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item) || !py::isinstance<py::sequence>(item)) {
        return false;
    }
    const Py_ssize_t length = PyObject_Length(item.ptr());
    if (length != 2) {
        PyErr_Clear();
        return false;
    }
    const py::sequence pair = py::reinterpret_borrow<py::sequence>(item);
    // May leave x written and y not; the callers use the point after true alone.
    return integer_of(pair[0], point.x) && integer_of(pair[1], point.y);
}

// q: None (the point (L/2, L/2)), "all", "path", one point (x, y), or a list
// (or a (P, 2) numpy array) of points.
void parse_q(const py::object& q, bubble::Request& request)
{
    // None leaves the selection and the points of the request as they are by default, and the
    // library picks the point.
    if (q.is_none()) {
        return;
    }
    if (py::isinstance<py::str>(q)) {
        const std::string text = q.cast<std::string>();
        if (text == "all") {
            request.q = bubble::QSelection::all;
        } else if (text == "path") {
            request.q = bubble::QSelection::path;
        } else {
            refuse("points", request, q);
        }
        return;
    }
    // One point is tried before a list: (8, 8) is a point, and [(0, 0), (8, 8)] is no point
    // because its items are tuples.
    bubble::GridPoint point;
    if (grid_point_of(q, point)) {
        request.points.push_back(point);
        return;
    }
    if (py::isinstance<py::bytes>(q) || !py::isinstance<py::sequence>(q)) {
        refuse("points", request, q);
    }
    // Points are appended while they are checked. A bad one throws, and the half-filled request is
    // dropped with the call.
    for (const py::handle item : q) {
        if (!grid_point_of(item, point)) {
            refuse("points", request, q);
        }
        request.points.push_back(point);
    }
    // A list without points would leave the request looking the same as q=None, so it is an error
    // rather than the default point.
    if (request.points.empty()) {
        refuse("points", request, q);
    }
}

// Maps one of two words to one of two values, for options such as 'on' and 'off'. None becomes
// nullopt, which leaves the choice to the library; anything else is refused with the library's
// text for the parameter.
template <typename Choice>
std::optional<Choice> parse_choice(const char* parameter, const py::object& value, const bubble::Request& request,
                                   const char* first, Choice first_value, const char* second, Choice second_value)
{
    if (value.is_none()) {
        return std::nullopt;
    }
    const std::string text = py::isinstance<py::str>(value) ? value.cast<std::string>() : std::string();
    if (text == first) {
        return first_value;
    }
    if (text == second) {
        return second_value;
    }
    refuse(parameter, request, value);
}

// The arguments every computation shares, named as the command's options.
struct Arguments {
    // Read by scalar, so it has to be a number; None is a TypeError.
    py::object temperature;
    // None keeps the default lattice of the request.
    py::object lattice;
    // One number or a sequence of up to three, read in the signs that convention names.
    py::object hopping;
    // Excludes density: giving both is an error in base_request and in model_request.
    py::object mu;
    // When it is given, the library finds mu from it.
    py::object density;
    // None is passed to the library as 0, which stands for every hardware thread.
    py::object threads;
    // None and 'bubble' mean the same for the built-in band. With model= anything but None is
    // refused, so the two have to stay distinguishable up to that point.
    py::object convention;
};

// The sign of the hoppings as given: +1 for the library's own band,
// eps = +2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + cos 2ky) - mu,
// -1 for the usual one, eps = -2 t (cos kx + cos ky) - 4 t' cos kx cos ky
// - 2 t'' (cos 2kx + cos 2ky) - mu, whose (t, t', t'') are the library's
// (-t, -t1, -t2).
double convention_sign(const py::object& convention)
{
    // Text of a str alone; None is tested as itself on the next line and any other type falls
    // through to the refusal.
    const std::string text = py::isinstance<py::str>(convention) ? convention.cast<std::string>() : "";
    if (convention.is_none() || text == "bubble") {
        return 1.0;
    }
    if (text == "usual") {
        return -1.0;
    }
    throw bubble::InvalidArgument("convention",
                                  "'bubble' (eps = +2t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + "
                                  "cos 2ky), the default) or 'usual' (eps = -2t (cos kx + cos ky) - 4t' cos kx cos ky "
                                  "- 2t'' (cos 2kx + cos 2ky))",
                                  text_of(convention));
}

// The band's (t, t1, t2) from hopping= (t or (t[, t1[, t2]]), in the signs
// of `convention`), the default band's for None.
std::array<double, 3> band_hoppings(const py::object& hopping, const py::object& convention,
                                    const bubble::Request& request)
{
    // Evaluated before the early return, so a wrong convention is refused even without a hopping.
    // The default hoppings are returned in the library's signs whichever convention is named.
    const double sign = convention_sign(convention);
    if (hopping.is_none()) {
        return {request.band.t, request.band.t1, request.band.t2};
    }
    const std::vector<double> t = numbers(hopping, "hopping", request);
    // Between one and three values are allowed; the empty list comes from an empty sequence and
    // has to be caught before t[0] is read.
    if (t.empty() || t.size() > 3) {
        refuse("hopping", request, hopping);
    }
    // 0 - x rather than -x: a hopping 0 stays +0 in either convention.
    const auto signed_value = [sign](double x) { return sign > 0.0 ? x : 0.0 - x; };
    // Missing hoppings are 0. With convention='usual', hopping=(1, -0.3) becomes (-1, 0.3, 0) in
    // the library's signs.
    return {signed_value(t[0]), t.size() > 1 ? signed_value(t[1]) : 0.0, t.size() > 2 ? signed_value(t[2]) : 0.0};
}

// Turns the shared arguments into a Request for the band's functions. It starts from the library's
// defaults and overwrites what was given, handing the request as filled so far to the helpers for
// their messages. The checks here concern types and contradictions between arguments; the library
// does the rest when it runs.
bubble::Request base_request(const Arguments& a)
{
    bubble::Request request;
    request.temperature = scalar(a.temperature, "temperature", request);
    if (!a.lattice.is_none()) {
        request.lattice = integer_argument(a.lattice, "lattice", request);
    }
    request.threads = count_or_none(a.threads, "threads", request, 0, "every hardware thread");
    const std::array<double, 3> t = band_hoppings(a.hopping, a.convention, request);
    request.band.t = t[0];
    request.band.t1 = t[1];
    request.band.t2 = t[2];
    // The density determines mu, so a second value for it would contradict the first.
    if (!a.mu.is_none() && !a.density.is_none()) {
        throw bubble::InvalidArgument("mu", "no value with a density, which sets mu itself", text_of(a.mu));
    }
    if (!a.mu.is_none()) {
        request.band.mu = scalar(a.mu, "mu", request);
    }
    // band.mu keeps its default until the library has searched for the value that gives this
    // density.
    if (!a.density.is_none()) {
        request.density = scalar(a.density, "density", request);
    }
    return request;
}

// How a call shows its progress: `progress` None or False for not at all,
// True for a line on sys.stderr (a bar with the time left, redrawn in place
// in a terminal or a notebook), or a callable called as
// progress(done, total, label) from the calling thread.
class ProgressReport {
public:
    // Settles the mode once: stream_ set for a bar, callback_ set for a callable, neither for
    // silence. A wrong argument throws here, before run_watched has started a thread.
    explicit ProgressReport(const py::object& progress)
    {
        // Both members stay null, and report then has nothing to do but remember the last state.
        if (progress.is_none() || (PyBool_Check(progress.ptr()) && !progress.cast<bool>())) {
            return;
        }
        if (PyBool_Check(progress.ptr())) {
            // sys.stderr is looked up at this moment; a stream assigned to it later in the call is
            // not picked up.
            stream_ = py::module_::import("sys").attr("stderr");
        } else if (PyCallable_Check(progress.ptr())) {
            callback_ = progress;
        } else {
            wrong_type("progress", "None, True, False or a callable progress(done, total, label)", progress);
        }
    }

    // Called with the GIL held; a Python exception it raises ends the call.
    void report(const bubble::Progress& progress, bool last)
    {
        // The worker updates these values while they are read one by one, so they may belong to
        // slightly different moments. draw limits done to total for that reason among others.
        const char* label = progress.label.load();
        const long total = progress.total.load();
        const long done = progress.done.load();
        if (callback_) {
            // The callable hears of changes alone: a new label or a new count. Labels are compared
            // by address, not by text. As done_ starts at -1, the first poll with a count of 0
            // gets through as well.
            if (label != label_ || done != done_) {
                callback_(done, total, label);
            }
        } else if (stream_) {
            draw(label, done, total, last);
        }
        // Stored after draw, which compares the new values with the previous ones to notice a new
        // stage.
        label_ = label;
        done_ = done;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Redraws one line in place: label, bar, percentage, time since the call began and an estimate
    // of the rest. It writes through Python's stream object, so it needs the GIL, and an exception
    // from the stream leaves through report.
    void draw(const char* label, long done, long total, bool last)
    {
        const auto now = Clock::now();
        // A new label, or a count that falls back, marks the start of a new stage. This has to
        // come before the early return below: report remembers the new label either way, so a
        // stage change noticed during a skipped redraw would otherwise be lost.
        if (label != label_ || done < done_) {
            stage_start_ = now;
        }
        // Five redraws a second at most, and the last.
        if (!last && now - drawn_ < std::chrono::milliseconds(200)) {
            return;
        }
        // The first bar appears about 200 ms into the call, since drawn_ starts at the
        // construction time; a shorter call shows its final line alone.
        drawn_ = now;
        // Two clocks: the estimate uses the time in this stage, because the stages run at
        // different rates, and the line shows the time of the whole call.
        const double in_stage = std::chrono::duration<double>(now - stage_start_).count();
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // Keeps the percentage at 100 or below and the bar within its width if the count runs past
        // the total.
        const long shown = done < total ? done : total;
        // A total of 0 gives 0 percent instead of a division by zero. The integer division rounds
        // down, so 100 is not shown before the count reaches the total: 30 of 120 gives 25 percent
        // and, below, 24 * 30 / 120 = 6 filled cells.
        const int percent = total > 0 ? static_cast<int>(100 * shown / total) : 0;
        constexpr int width = 24;
        const int filled = total > 0 ? static_cast<int>(width * shown / total) : 0;
        // Stays empty while there is no estimate, and then adds nothing to the line.
        char left[64] = "";
        // The rest of the stage at the rate so far, once there is a rate.
        if (done > 0 && done < total && in_stage > 0.5) {
            // Time spent times what is left over what is done: 2 s for 30 of 120 gives 2 * 90 / 30
            // = 6 s. The condition above guarantees done > 0, and the half second keeps the first
            // noisy rates out.
            const double seconds = in_stage * static_cast<double>(total - done) / static_cast<double>(done);
            if (seconds < 1.0) {
                std::snprintf(left, sizeof left, ", under 1 s left");
            } else {
                std::snprintf(left, sizeof left, ", about %.0f s left", seconds);
            }
        }
        // width - filled cannot go negative, because shown is at most total; a negative count
        // would wrap to a huge length in the cast.
        const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(width - filled), ' ');
        // snprintf cuts a line that would exceed this buffer instead of writing past its end.
        char line[240];
        std::snprintf(line, sizeof line, "%s [%s] %3d%%, %.1f s%s", label, bar.c_str(), percent, elapsed, left);
        std::string text = line;
        // Spaces over what a longer line before left behind.
        const std::size_t length = text.size();
        // A carriage return moves the cursor but erases nothing. If the line before had 60
        // characters and this one has 52, eight spaces cover the rest.
        if (length < shown_width_) {
            text.append(shown_width_ - length, ' ');
        }
        // The length without the padding, so one long line does not make all the later ones as
        // long.
        shown_width_ = length;
        // The carriage return starts the line over at its beginning; the last call ends it with a
        // newline, so that later output starts on a line of its own.
        stream_.attr("write")("\r" + text + (last ? "\n" : ""));
        // The text has no newline until the last call, so a line-buffered stream would hold it
        // back without the flush.
        stream_.attr("flush")();
    }

    // At most one of these two is set. Both are Python references, so the object has to be built
    // and destroyed with the GIL held; run_watched keeps it outside the block that releases the
    // GIL.
    py::object callback_;
    py::object stream_;
    // The label of the previous report, kept as the pointer it came as.
    const char* label_ = nullptr;
    // Starts at a value no count takes, so the first report differs from it.
    long done_ = -1;
    // Declared before the two time points below, which copy it: members are initialised in the
    // order of their declaration.
    Clock::time_point start_ = Clock::now();
    Clock::time_point stage_start_ = start_;
    Clock::time_point drawn_ = start_;
    // Characters of the last line written, padding not counted.
    std::size_t shown_width_ = 0;
};

// Runs work(progress) on a thread of its own while the calling thread waits
// without the GIL.  Every 50 ms the calling thread takes the GIL back to run
// Python's signal handlers (Ctrl-C, a notebook's "interrupt kernel") and to
// report the progress.  An exception from either sets Progress::stop: the
// work ends at its next stop point, freeing what it held, its thread is
// joined, and the exception is raised.  The work's own exceptions are raised
// as they are.
template <typename Work>
auto run_watched(const py::object& progress_argument, Work work) -> decltype(work(nullptr))
{
    using Value = decltype(work(nullptr));
    // Built before the thread starts, so a wrong progress argument is refused without any work
    // done.
    ProgressReport report(progress_argument);
    // This and the variables after it are shared with the worker by reference. They are declared
    // outside the block below, which joins the thread at its end, and so outlive it.
    bubble::Progress progress;
    std::optional<Value> value;
    // Written by the worker and read after the join. At the end either this or value is set, not
    // both.
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    // A Python error caught in the loop has to be carried through a stretch without the GIL. Raw
    // pointers can be held there without touching a reference count; a non-null type marks that an
    // error is waiting.
    PyObject* type = nullptr;
    PyObject* error = nullptr;
    PyObject* trace = nullptr;
    {
        // The calling thread gives up the GIL for the whole wait and takes it back when the block
        // ends, after the worker has been joined. Other Python threads run meanwhile.
        py::gil_scoped_release release;
        // The worker does not take the GIL, so work may use C++ state alone. The callers copy what
        // they need out of the Python arguments before they come here.
        std::thread worker([&] {
            try {
                value.emplace(work(&progress));
            } catch (...) {
                // An exception that left the thread's function would end the process, so it is
                // kept for the calling thread to rethrow.
                failure = std::current_exception();
            }
            // The flag is set under the mutex so that the waiting side cannot test it, find it
            // false and miss the signal that comes just before it goes to sleep.
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            finished_signal.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for returns the value of the predicate: false after 50 ms without an end, which
        // runs the body once, and true as soon as the worker has finished.
        while (!finished_signal.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished; })) {
            // Released before asking for the GIL, which another Python thread may hold for a
            // while. The worker needs the mutex to announce its end and must not wait for Python.
            lock.unlock();
            {
                py::gil_scoped_acquire acquire;
                try {
                    // Python's C signal handler just sets a flag; the Python-level handler runs
                    // when this is called, and that happens in the main thread alone. A nonzero
                    // result means that the handler raised, for Ctrl-C normally KeyboardInterrupt.
                    if (PyErr_CheckSignals() != 0) {
                        throw py::error_already_set();
                    }
                    report.report(progress, false);
                } catch (py::error_already_set& e) {
                    // restore makes the caught error the current one again, and PyErr_Fetch takes
                    // it out as three owned references and leaves no error pending. Both need the
                    // GIL, which acquire still holds here.
                    e.restore();
                    PyErr_Fetch(&type, &error, &trace);
                    // A request and not a kill: the library polls the flag and leaves its loops by
                    // itself, so its destructors run.
                    progress.stop.store(true);
                }
            }
            lock.lock();
            // After an error the loop stops polling. Neither a second signal nor another callback
            // is handled, and the wait has no time limit, because returning earlier would destroy
            // variables the worker still uses.
            if (type != nullptr) {
                finished_signal.wait(lock, [&] { return finished; });
            }
        }
        lock.unlock();
        // A std::thread that is still joinable when it is destroyed terminates the process. The
        // join also makes value and failure, written by the worker without the lock, visible to
        // this thread.
        worker.join();
    }
    // Looked at before failure, because a stopped work normally ends with an exception of its own;
    // the caller should see the interrupt or the callback's error instead.
    if (type != nullptr) {
        // PyErr_Restore takes over the three references, and error_already_set picks the error up
        // again, so nothing has to be released here.
        PyErr_Restore(type, error, trace);
        throw py::error_already_set();
    }
    // The library's exceptions go on to the translator registered in PYBIND11_MODULE, which turns
    // them into Python's.
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Reached on success alone: it draws the finished bar and its newline, or gives a callable the
    // final count if that has changed. An error raised here still ends the call, and the result is
    // lost.
    report.report(progress, true);
    // value is filled whenever no failure was stored. Moving out of it spares a copy of the result
    // arrays.
    return std::move(*value);
}

// A view and not a copy: owner becomes the array's base and keeps the result, and with it the
// vector, alive for as long as the array exists.
py::array_t<double> array_of(const std::vector<double>& values, const py::object& owner)
{
    return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data(), owner);
}

py::object parameter_value(const bubble::Parameter& p)
{
    // Keeps the type of the parameter: an integer arrives as int, a real as float, and what is
    // neither must be the string alternative, as std::get throws otherwise.
    if (const long long* i = std::get_if<long long>(&p.value)) {
        return py::int_(*i);
    }
    if (const double* d = std::get_if<double>(&p.value)) {
        return py::float_(*d);
    }
    return py::str(std::get<std::string>(p.value));
}

// real_frequencies=: a tuple (w0, w1, N), N frequencies from w0 to w1
// spaced as numpy.linspace(w0, w1, N) spaces them, or the frequencies
// themselves as a list or a 1-D array (numpy.linspace(...) among them) of
// real numbers.  A tuple is always the grid and a list or an array always
// the frequencies, so that three frequencies are never read as a grid.
bubble::RealFrequencies real_axis_of(const py::object& value, const bubble::Request& request)
{
    // Fills one of two forms. A tuple sets w0, w1 and count and leaves values empty; a list or an
    // array fills values and sets count to their number.
    bubble::RealFrequencies real;
    if (py::isinstance<py::tuple>(value)) {
        const py::tuple grid = py::reinterpret_borrow<py::tuple>(value);
        double w0 = 0.0;
        double w1 = 0.0;
        // The size is tested first, so the items are read from a tuple of three alone.
        if (grid.size() != 3 || !number_of(grid[0], w0) || !number_of(grid[1], w1)) {
            wrong_type("real_frequencies", "a tuple (w0, w1, N), or a list or 1-D array of frequencies", value);
        }
        int count = 0;
        // A float count is a TypeError even when it is whole: (0, 5, 100.0) is refused, (0, 5,
        // 100) is not.
        if (!is_integer(grid[2])) {
            wrong_type("real_frequencies", "a tuple (w0, w1, N) with an integer N, or a list or 1-D array of "
                       "frequencies", value);
        }
        // Fails for an integer beyond int, which is a matter of value and so a ValueError.
        if (!integer_of(grid[2], count)) {
            refuse("real_frequencies", request, value);
        }
        real.w0 = w0;
        real.w1 = w1;
        real.count = count;
        return real;
    }
    const py::module_ numpy = py::module_::import("numpy");
    const bool array = py::isinstance(value, numpy.attr("ndarray"));
    // ndim exists on arrays alone, hence the order of the tests. Generators, sets and
    // two-dimensional arrays end here as a TypeError.
    if ((!array && !py::isinstance<py::list>(value)) || (array && value.attr("ndim").cast<int>() != 1)) {
        wrong_type("real_frequencies", "a tuple (w0, w1, N), or a list or 1-D array of frequencies", value);
    }
    for (const py::handle item : value) {
        double w = 0.0;
        if (!number_of(item, w)) {
            wrong_type("real_frequencies", "real numbers in a list or 1-D array of frequencies", value);
        }
        real.values.push_back(w);
    }
    // Written as a negated comparison so that a NaN, for which every comparison is false, counts
    // as out of range too.
    const auto out_of_range = [](double w) { return !(std::fabs(w) <= bubble::max_real_frequency); };
    // The number of values is limited here, which also keeps the cast to int below in range.
    if (real.values.empty() || real.values.size() > static_cast<std::size_t>(bubble::max_frequencies) ||
        std::any_of(real.values.begin(), real.values.end(), out_of_range)) {
        refuse("real_frequencies", request, value);
    }
    real.count = static_cast<int>(real.values.size());
    return real;
}

// The band's branch of chi0. It reads the arguments into a Request while it holds the GIL, lets
// run_watched prepare and compute it on another thread, and works out the shape that the result's
// arrays will have.
std::shared_ptr<PyResult> band_chi0(const Arguments& arguments, py::object routes, py::object nf,
                                    py::object accept_unconverged_nf, py::object q, py::object momentum,
                                    py::object frequencies, py::object real_frequencies, py::object broadening,
                                    py::object interaction, py::object tail_correction, py::object equal_energies,
                                    py::object accuracy, py::object progress)
{
    bubble::Request request = base_request(arguments);
    // None keeps the library's own set of routes, which parse_routes could not express: an empty
    // list is an error there.
    if (!routes.is_none()) {
        request.routes = parse_routes(routes, request);
    }
    request.nf = count_or_none(nf, "nf", request, 0, "the rule's NF");
    request.accept_unconverged_nf = flag_argument(accept_unconverged_nf, "accept_unconverged_nf");
    parse_q(q, request);
    if (!momentum.is_none()) {
        // The components stay in units of pi, as the library's Momentum takes them; nothing is
        // multiplied here.
        for (const auto& [qx, qy] : pairs(momentum, "momenta", request)) {
            request.momenta.push_back(bubble::Momentum{qx, qy});
        }
    }
    request.frequencies = count_or_none(frequencies, "frequencies", request, 0, "17");
    if (!real_frequencies.is_none()) {
        // Replaces the whole group of real-axis settings, the broadening included. The broadening
        // therefore has to be read after this line, or it would be overwritten by its default.
        request.real_frequencies = real_axis_of(real_frequencies, request);
    }
    if (!broadening.is_none()) {
        // Also stored when no real frequencies are given; the combination is left to the library
        // to judge.
        request.real_frequencies.broadening = scalar(broadening, "broadening", request);
    }
    if (!interaction.is_none()) {
        // A single U and a list of them both arrive as a list, and the responses keep that order.
        request.interactions = numbers(interaction, "interactions", request);
    }
    // None stays an empty optional, so the library can tell an option that was not given from one
    // given with its default value.
    request.tail_correction = parse_choice("tail_correction", tail_correction, request, "on",
                                           bubble::TailCorrection::on, "off", bubble::TailCorrection::off);
    request.equal_energies = parse_choice("equal_energies", equal_energies, request, "limit",
                                          bubble::EqualEnergies::limit, "omit", bubble::EqualEnergies::omit);
    if (!accuracy.is_none()) {
        request.accuracy = scalar(accuracy, "accuracy", request);
    }
    // Checked, resolved (a density's chemical potential is a search over the
    // lattice) and run, all without the GIL and stopped by Ctrl-C; a refusal
    // is still Python's ValueError.
    auto result = std::make_shared<PyResult>();
    // The lambda touches request and nothing of Python. It may capture by reference because
    // run_watched does not return before its thread has ended. prepare and compute share one
    // Progress, so the stop flag reaches both.
    result->result = run_watched(progress, [&](bubble::Progress* watched) {
        return bubble::compute(bubble::prepare(request, watched), watched);
    });
    const bubble::Result& r = result->result;
    const py::ssize_t count = static_cast<py::ssize_t>(r.nu.empty() ? r.w.size() : r.nu.size());
    // Follows what was asked and not what came out: a list that happens to name every point of the
    // folded grid keeps the shape (P, M), where values_shape may see the whole grid. Pickling
    // stores the shape for that reason.
    if (request.q == bubble::QSelection::all && request.momenta.empty()) {
        const py::ssize_t folded = request.lattice / 2 + 1;
        result->shape = {folded, folded, count};
    } else {
        // Same rule as in values_shape: momenta off the grid, if there are some, take the place of
        // the points.
        const std::size_t points = r.momenta.empty() ? r.points.size() : r.momenta.size();
        result->shape = {static_cast<py::ssize_t>(points), count};
    }
    return result;
}

// Reads the same shared arguments as chi0, runs the study on the watched thread and turns its rows
// into columns, a form that tables and plots take directly.
py::dict convergence_study(py::object sweep_nf, py::object temperature, py::object lattice, py::object hopping,
                           py::object mu, py::object density, py::object q, py::object frequencies,
                           py::object threads, py::object convention, py::object progress)
{
    // The initialiser is positional and the members are all py::object, so two swapped names would
    // compile without a warning. The order has to follow the struct.
    bubble::Request request =
        base_request(Arguments{temperature, lattice, hopping, mu, density, threads, convention});
    parse_q(q, request);
    request.frequencies = count_or_none(frequencies, "frequencies", request, 0, "17");
    std::vector<int> values;
    // numbers delivers doubles, so 64 and 64.0 are both good here; int_value then rejects 2.5 and
    // values beyond int. The message quotes the whole argument, not the one bad item.
    for (double nf : numbers(sweep_nf, "nf_values", request)) {
        int value = 0;
        if (!int_value(nf, value)) {
            refuse("nf_values", request, sweep_nf);
        }
        values.push_back(value);
    }
    // Nothing of Python is needed for the study, and both captured variables outlive the call.
    const std::vector<bubble::StudyRow> rows = run_watched(
        progress, [&](bubble::Progress* watched) { return bubble::convergence_study(request, values, watched); });
    // Entry i of each column belongs to row i. The arrays are filled by copying, so the rows can
    // go at the end of the function.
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

// Works like convergence_study, with tolerances in place of sizes.
py::dict accuracy_study(py::object sweep_accuracy, py::object temperature, py::object lattice, py::object hopping,
                        py::object mu, py::object density, py::object q, py::object frequencies, py::object threads,
                        py::object convention, py::object progress)
{
    bubble::Request request =
        base_request(Arguments{temperature, lattice, hopping, mu, density, threads, convention});
    parse_q(q, request);
    request.frequencies = count_or_none(frequencies, "frequencies", request, 0, "17");
    // The tolerances stay doubles, so there is no second check as for the sizes of sweep_nf.
    const std::vector<double> accuracies = numbers(sweep_accuracy, "accuracies", request);
    const std::vector<bubble::AccuracyRow> rows = run_watched(
        progress, [&](bubble::Progress* watched) { return bubble::accuracy_study(request, accuracies, watched); });
    py::array_t<double> accuracy(static_cast<py::ssize_t>(rows.size()));
    py::array_t<long long> rank(static_cast<py::ssize_t>(rows.size()));
    py::array_t<double> cutoff(static_cast<py::ssize_t>(rows.size()));
    py::array_t<double> error(static_cast<py::ssize_t>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // numpy's index type is signed, the vector's is not; converting once keeps the four
        // assignments readable.
        const py::ssize_t at = static_cast<py::ssize_t>(i);
        accuracy.mutable_at(at) = rows[i].accuracy;
        rank.mutable_at(at) = rows[i].rank;
        cutoff.mutable_at(at) = rows[i].cutoff;
        error.mutable_at(at) = rows[i].max_error;
    }
    py::dict table;
    table["accuracy"] = accuracy;
    table["rank"] = rank;
    table["cutoff"] = cutoff;
    table["max_error"] = error;
    return table;
}

// The band's form of a maximum, with the point given twice: as grid indices, and in units of pi,
// where the conversion needs the lattice size.
py::dict maximum_dict(const bubble::StaticMaximum& m, int lattice)
{
    py::dict d;
    d["temperature"] = m.temperature;
    d["q"] = py::make_tuple(m.q.x, m.q.y);
    // 2 x / L in units of pi: x = 8 with L = 16 gives 1.0. The factor 2.0 stands first so that the
    // division is one of doubles; x / lattice would cut to an integer.
    d["q_pi"] = py::make_tuple(2.0 * m.q.x / lattice, 2.0 * m.q.y / lattice);
    d["chi0_max"] = m.chi0;
    // Empty when the library gives no critical interaction, and then None in Python.
    d["critical_interaction"] = m.critical_interaction ? py::object(py::float_(*m.critical_interaction)) : py::none();
    return d;
}

// The temperature search's crossings, range, the maxima at its ends, its
// hints and its tolerances, as the band's and a model's search both return
// them.
template <typename Search, typename MaximumDict>
void search_dict(py::dict& d, const Search& search, const MaximumDict& maximum_dict)
{
    // Adds its keys to the caller's dict and leaves those already there. The band's and the
    // model's maxima have different fields, so the caller supplies the function that turns one
    // into a dict, and it is used for the crossings and for both ends.
    py::list crossings;
    for (const auto& c : search.crossings) {
        py::dict entry = maximum_dict(c.maximum);
        // The entry is a maximum's dict with this one key added.
        entry["unstable_below"] = c.unstable_below;
        crossings.append(entry);
    }
    d["crossings"] = crossings;
    d["temperature_range"] = py::make_tuple(search.low, search.high);
    d["at_low"] = maximum_dict(search.at_low);
    d["at_high"] = maximum_dict(search.at_high);
    d["may_cross_below"] = search.may_cross_below;
    d["may_cross_above"] = search.may_cross_above;
    // The library's constants, returned so that a caller can judge how fine the search was.
    d["tolerance"] = bubble::temperature_tolerance;
    d["scan_ratio"] = bubble::instability_scan_ratio;
}

// The band's branch of leading_instability. The maximum at the given temperature is part of the
// answer in either case; the search over temperatures adds its keys when an interaction was given.
py::dict band_instability(py::object temperature, py::object lattice, py::object hopping, py::object mu,
                          py::object density, py::object interaction, py::object temperature_range,
                          py::object threads, py::object convention, py::object progress)
{
    const bubble::Request request =
        base_request(Arguments{temperature, lattice, hopping, mu, density, threads, convention});
    bubble::InstabilitySearch search;
    if (!interaction.is_none()) {
        // An empty optional otherwise, which is also what decides about the extra keys further
        // down.
        search.interaction = scalar(interaction, "interaction", request);
    }
    // Read even without an interaction. The caller replaces None by the default range first,
    // because numbers would refuse it.
    const std::vector<double> range = numbers(temperature_range, "temperature_range", request);
    if (range.size() != 2) {
        refuse("temperature_range", request, temperature_range);
    }
    search.low = range[0];
    search.high = range[1];
    const bubble::Instability instability = run_watched(
        progress, [&](bubble::Progress* watched) { return bubble::leading_instability(request, search, watched); });
    // Taken from the request and not from the argument, which may be None for the default.
    const int lattice_size = request.lattice;
    py::dict d;
    d["at_temperature"] = maximum_dict(instability.at_temperature, lattice_size);
    // Without an interaction nothing crosses, so the keys of the search are left out rather than
    // filled with placeholders.
    if (instability.interaction) {
        d["interaction"] = *instability.interaction;
        d["crossing"] = instability.crossing;
        // The maximum at that temperature is meaningful when there is a crossing; otherwise the
        // key holds None.
        d["critical_temperature"] =
            instability.crossing ? py::object(maximum_dict(instability.at_critical_temperature, lattice_size)) : py::none();
        // The lambda supplies the lattice size, which search_dict does not know about.
        search_dict(d, instability, [&](const bubble::StaticMaximum& m) { return maximum_dict(m, lattice_size); });
        d["steps"] = instability.steps;
    }
    return d;
}

// Per route, the arrays of one channel of the responses, one per interaction,
// each a view of the result's storage.
py::dict response_arrays(const py::object& self, std::vector<std::complex<double>> bubble::ResponseValues::*channel)
{
    // The pointer to member selects spin or charge, so one function serves both properties.
    const PyResult& r = self.cast<const PyResult&>();
    py::dict values;
    for (const bubble::RouteValues& route : r.result.routes) {
        py::list arrays;
        for (const bubble::ResponseValues& response : route.responses) {
            // Passing self as the base makes each array a view that keeps the result alive.
            // r.shape fits, because a response has one value per value of chi0.
            arrays.append(py::array_t<std::complex<double>>(r.shape, (response.*channel).data(), self));
        }
        values[bubble::route_name(route.route)] = arrays;
    }
    return values;
}

// ---------------------------------------------------------------------------
// Tight-binding models.

using bubble_python::PyModelResult;

// The built-in band's request, for the texts of what its fields accept.
const bubble::Request& band_defaults()
{
    // Made on the first call and shared from then on. It is constant, so the model's functions can
    // use it for messages and defaults without copying it.
    static const bubble::Request request;
    return request;
}

// An integer that fits an int: Python's or numpy's (anything with __index__),
// never a bool or a float.
bool int_of(const py::handle& value, int& out)
{
    // Stricter than integer_of: no float gets through, a whole one included, since lattice vectors
    // and mesh points have to be integers.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        return false;
    }
    // Null if the object's __index__ raises; that error is dropped and the value counts as no
    // integer.
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    // Beyond long long the function sets overflow and returns -1 without raising, so the flag has
    // to be read as well. 2**40 fits a long long and is caught by the comparison with int.
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0 || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        PyErr_Clear();
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// The length of a sequence, or -1 for one without (a 0-d numpy array is a
// sequence whose len() raises).
Py_ssize_t length_of(const py::handle& value)
{
    const Py_ssize_t length = PyObject_Length(value.ptr());
    // Clears the error that len() left, so the caller can test the number alone.
    if (length < 0) {
        PyErr_Clear();
    }
    return length;
}

// One to three integers (a tuple, a list or a numpy row), the missing ones 0.
bool int_triple_of(const py::handle& value, std::array<int, 3>& out)
{
    // Text is a sequence as well, but has no integers in it, so it is ruled out at the start.
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || !py::isinstance<py::sequence>(value)) {
        return false;
    }
    const Py_ssize_t count = length_of(value);
    // Covers an empty sequence and, through -1, one without a length.
    if (count < 1 || count > 3) {
        return false;
    }
    const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    // Reset before the items are read: (1, 2) gives {1, 2, 0}. parse_mesh_q reuses one array for
    // many points, and without this a third component could be left over from the point before.
    out = {0, 0, 0};
    for (Py_ssize_t a = 0; a < count; ++a) {
        if (!int_of(items[static_cast<std::size_t>(a)], out[static_cast<std::size_t>(a)])) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void refuse_hoppings(const std::string& accepts, const std::string& value)
{
    // The hoppings can be wrong in several ways, so the caller says what was expected at the place
    // where it failed.
    throw bubble::InvalidArgument("hoppings", accepts, value);
}

// Checks the model as compute() would, on a one-point mesh by the direct
// route, so that a malformed model is refused where it is made.
void check_model(const bubble::TightBinding& model)
{
    // The request has the library's defaults apart from the three fields set here. Nothing is
    // computed; validate alone is called.
    bubble::ModelRequest request;
    request.model = model;
    request.mesh = bubble::Mesh{1, 1, 1};
    request.routes = {bubble::Route::direct};
    // Released after the model has been copied into the request. If validate throws, the
    // destructor takes the GIL back before the exception reaches pybind11.
    py::gil_scoped_release release;
    bubble::validate(request);
}

// {(R1[, R2[, R3]]): n x n matrix} as the library's model, the blocks in the
// dict's order.
bubble::TightBinding tight_binding_of(const py::object& hoppings)
{
    // Reads the dict block by block. The first matrix fixes the number of orbitals and the others
    // have to agree with it; the check of the model as a whole comes at the end.
    const char* const accepts_dict = "a dict {(R1[, R2[, R3]]): n x n matrix} with at least one lattice vector";
    // len is evaluated for a dict alone, so an object without a length does not raise here.
    if (!py::isinstance<py::dict>(hoppings) || py::len(hoppings) == 0) {
        refuse_hoppings(accepts_dict, text_of(hoppings));
    }
    using ComplexArray = py::array_t<bubble::Complex, py::array::c_style | py::array::forcecast>;
    bubble::TightBinding model;
    // 0 means that no block has been seen yet. It cannot be confused with a size, because matrices
    // smaller than 1 x 1 are refused below.
    model.orbitals = 0;
    std::string first_key;
    for (const auto& [key, matrix] : py::reinterpret_borrow<py::dict>(hoppings)) {
        bubble::Hopping hopping;
        // A key has to be a sequence even in one dimension: (1,) is a lattice vector, the integer
        // 1 is not.
        if (!int_triple_of(key, hopping.r)) {
            refuse_hoppings("lattice vectors R = (R1[, R2[, R3]]) of integers as keys", text_of(key));
        }
        // ensure converts nested lists and other number types into a complex array in C order. It
        // returns a null array and clears Python's error when that fails, so the test below can
        // give a message of its own.
        const ComplexArray array = ComplexArray::ensure(matrix);
        // ndim comes first, as asking a one-dimensional array for shape(1) throws.
        if (!array || array.ndim() != 2 || array.shape(0) != array.shape(1) || array.shape(0) < 1) {
            refuse_hoppings("a square n x n matrix of numbers for every R", text_of(key) + ": " + text_of(matrix));
        }
        const int n = static_cast<int>(array.shape(0));
        if (model.orbitals == 0) {
            model.orbitals = n;
            // Remembered for the message about a later block of another size, which names the key
            // that set the size.
            first_key = text_of(key);
        } else if (n != model.orbitals) {
            refuse_hoppings("matrices of one size, " + std::to_string(model.orbitals) + " x " +
                                std::to_string(model.orbitals) + " as at " + first_key,
                            text_of(key) + ": " + text_of(matrix));
        }
        // Copies the n * n elements row by row, [a][b] at a n + b. C order without gaps is
        // guaranteed by the array type above, and afterwards the model holds nothing of Python's.
        hopping.matrix.assign(array.data(), array.data() + array.size());
        model.hoppings.push_back(std::move(hopping));
    }
    // Has to wait for the last block, because the condition H(-R) = H(R)^dagger ties pairs of
    // blocks together.
    check_model(model);
    return model;
}

py::dict hoppings_dict(const bubble::TightBinding& model)
{
    // The keys come back with three components, so a block given at (1,) is listed at (1, 0, 0).
    const py::ssize_t n = model.orbitals;
    py::dict hoppings;
    for (const bubble::Hopping& hopping : model.hoppings) {
        // A copy: the model is a value, and its matrices stay as they were made.
        hoppings[py::make_tuple(hopping.r[0], hopping.r[1], hopping.r[2])] =
            py::array_t<bubble::Complex>({n, n}, hopping.matrix.data());
    }
    return hoppings;
}

bubble::TightBinding model_from_file(const py::object& path)
{
    // os.fspath passes str and bytes through, asks a path object for its text and raises TypeError
    // for anything else.
    const py::object name = py::module_::import("os").attr("fspath")(path);
    const std::string text = name.cast<std::string>();
    // The text has been taken out of the Python object above, so the file can be read without the
    // GIL.
    py::gil_scoped_release release;
    return bubble::TightBinding::from_file(text);
}

bubble::TightBinding square_band(double t, double t1, double t2)
{
    // The static method of the library does the work; the check afterwards is the one a model from
    // a dict gets, so that bad hoppings are refused here and not in a later chi0 call.
    bubble::TightBinding model = bubble::TightBinding::square_band(t, t1, t2);
    check_model(model);
    return model;
}

// mesh: L for (L, L, 1), (L1, L2) for (L1, L2, 1), or (L1, L2, L3); a single
// size in a sequence stands for (L, L, 1), as the command reads it.
bubble::Mesh parse_mesh(const py::object& mesh)
{
    // Sizes and points share the reader int_triple_of, whose missing entries are 0. That is right
    // for a point but not for a size, so the zeros are replaced below.
    std::array<int, 3> l{0, 0, 1};
    // Tried first, since a plain integer is no sequence.
    if (int_of(mesh, l[0])) {
        return bubble::Mesh{l[0], l[0], 1};
    }
    // Overwrites the preset 1 of the third size as well: (8,) gives {8, 0, 0} and (8, 4) gives {8,
    // 4, 0}.
    if (!int_triple_of(mesh, l)) {
        throw bubble::InvalidArgument("mesh", bubble::accepted_values("mesh"), text_of(mesh));
    }
    // From {8, 0, 0} this makes {8, 8, 0}, and the next step {8, 8, 1}. A 0 written out in a full
    // triple is kept and goes to the library as given.
    if (py::len(mesh) == 1) {
        l[1] = l[0];
    }
    if (py::len(mesh) < 3) {
        l[2] = 1;
    }
    return bubble::Mesh{l[0], l[1], l[2]};
}

// q: None (the point (L1/2, L2/2, L3/2)), "all", one mesh point (i1[, i2[,
// i3]]), or a list or (P, d) integer array of them.
void parse_mesh_q(const py::object& q, bubble::ModelRequest& request)
{
    // None adds no point and leaves the selection as it is; the library then takes the middle of
    // the mesh.
    if (q.is_none()) {
        return;
    }
    const char* const accepts = "\"all\", a mesh point (i1[, i2[, i3]]) of integers, or a list of them";
    if (py::isinstance<py::str>(q)) {
        const std::string text = q.cast<std::string>();
        if (text == "all") {
            request.q = bubble::QSelection::all;
        } else if (text == "path") {
            // Refused by the library, which says why.
            request.q = bubble::QSelection::path;
        } else {
            // The text is given here and not by accepted_values, as the band's description of q
            // would be wrong for a mesh.
            throw bubble::InvalidArgument("q", accepts, text_of(q));
        }
        return;
    }
    std::array<int, 3> i{0, 0, 0};
    // One point is tried before a list, so [0, 1, 2] is the point (0, 1, 2) and not three points
    // of a chain; those are written [(0,), (1,), (2,)].
    if (int_triple_of(q, i)) {
        request.points.push_back(bubble::MeshPoint{i[0], i[1], i[2]});
        return;
    }
    // The length test refuses an empty list, which would otherwise pass for q=None, and a 0-d
    // array, which cannot be iterated.
    if (py::isinstance<py::bytes>(q) || !py::isinstance<py::sequence>(q) || length_of(q) < 1) {
        throw bubble::InvalidArgument("q", accepts, text_of(q));
    }
    for (const py::handle point : q) {
        if (!int_triple_of(point, i)) {
            throw bubble::InvalidArgument("q", accepts, text_of(q));
        }
        request.points.push_back(bubble::MeshPoint{i[0], i[1], i[2]});
    }
}

// The options of chi0() that a model takes, read into a ModelRequest.
struct ModelArguments {
    // Comes first in the positional initialisers of chi0, leading_instability and eliashberg; the
    // members after it are all py::object, so a new one has to be added in the same place there.
    Arguments shared;
    py::object routes;
    py::object q;
    py::object frequencies;
    // Read by real_axis_of with the same rules as for the band.
    py::object real_frequencies;
    py::object broadening;
    py::object accuracy;
    // None stands for the built-in band as a one-orbital model, made from shared.hopping.
    py::object model;
    // None stands for (L, L, 1) with L from shared.lattice.
    py::object mesh;
    // None keeps the library's default selection.
    py::object orbitals;
};

// Reads the arguments of the three model computations into a ModelRequest. Model and mesh come
// first, as they exclude hopping, convention and lattice; the other options follow the rules of
// the band. It runs with the GIL held and leaves nothing of Python in the request.
bubble::ModelRequest model_request(const ModelArguments& arguments)
{
    // Used for the texts of messages and for the default lattice; its hoppings serve when neither
    // a model nor a hopping is given.
    const bubble::Request& band = band_defaults();
    const Arguments& a = arguments.shared;
    const ModelArguments& m = arguments;
    bubble::ModelRequest request;
    if (!m.model.is_none()) {
        if (!py::isinstance<bubble::TightBinding>(m.model)) {
            throw bubble::InvalidArgument("model",
                                          "a bubble.TightBinding: TightBinding(hoppings), "
                                          "TightBinding.from_file(path) or TightBinding.square_band(t, t1, t2)",
                                          text_of(m.model));
        }
        // A model carries its own hoppings in its own signs.
        if (!a.hopping.is_none()) {
            throw bubble::InvalidArgument("hopping", "no value with model=, whose hoppings are the model's",
                                          text_of(a.hopping));
        }
        // Even 'bubble', the default for the band, is refused here, because no convention is
        // applied to a model's hoppings.
        if (!a.convention.is_none()) {
            throw bubble::InvalidArgument("convention", "no value with model=, whose hoppings carry their own signs",
                                          text_of(a.convention));
        }
        // A copy of the model, so the worker thread does not depend on the Python object.
        request.model = m.model.cast<const bubble::TightBinding&>();
    } else {
        const std::array<double, 3> t = band_hoppings(a.hopping, a.convention, band);
        for (double value : t) {
            // Checked here so that the message names hopping, the argument the caller gave;
            // further on the values are entries of a model's hoppings.
            if (!std::isfinite(value)) {
                refuse("hopping", band, a.hopping);
            }
        }
        request.model = bubble::TightBinding::square_band(t[0], t[1], t[2]);
    }
    if (m.mesh.is_none()) {
        // The square lattice of the band is a mesh with a third size of 1: lattice=16 gives 16 x
        // 16 x 1.
        const int lattice = a.lattice.is_none() ? band.lattice : integer_argument(a.lattice, "lattice", band);
        request.mesh = bubble::Mesh{lattice, lattice, 1};
    } else {
        // The mesh would silently win over the lattice, so giving both is an error.
        if (!a.lattice.is_none()) {
            throw bubble::InvalidArgument("lattice", "no value with mesh=, which sets the sizes", text_of(a.lattice));
        }
        request.mesh = parse_mesh(m.mesh);
    }
    request.temperature = scalar(a.temperature, "temperature", band);
    // The same contradiction as in base_request: a density determines mu.
    if (!a.mu.is_none() && !a.density.is_none()) {
        throw bubble::InvalidArgument("mu", "no value with a density, which sets mu itself", text_of(a.mu));
    }
    if (!a.mu.is_none()) {
        request.mu = scalar(a.mu, "mu", band);
    }
    if (!a.density.is_none()) {
        request.density = scalar(a.density, "density", band);
    }
    if (!m.routes.is_none()) {
        request.routes = parse_routes(m.routes, band);
    }
    parse_mesh_q(m.q, request);
    // Only a given value is parsed; an unknown word or another type is refused with the library's
    // text.
    if (!m.orbitals.is_none()) {
        const std::string text = py::isinstance<py::str>(m.orbitals) ? m.orbitals.cast<std::string>() : "";
        if (text == "charge") {
            request.orbitals = bubble::Orbitals::charge;
        } else if (text == "all") {
            request.orbitals = bubble::Orbitals::all;
        } else {
            throw bubble::InvalidArgument("orbitals", bubble::accepted_values("orbitals"), text_of(m.orbitals));
        }
    }
    request.frequencies = count_or_none(m.frequencies, "frequencies", band, 0, "17");
    if (!m.real_frequencies.is_none()) {
        // As for the band, this assignment replaces the broadening too, which is why the
        // broadening is read after it.
        request.real_frequencies = real_axis_of(m.real_frequencies, band);
    }
    if (!m.broadening.is_none()) {
        request.real_frequencies.broadening = scalar(m.broadening, "broadening", band);
    }
    if (!m.accuracy.is_none()) {
        request.accuracy = scalar(m.accuracy, "accuracy", band);
    }
    // The last of the options read; from here on the request is complete and is not changed any
    // more by the callers, which keep it const.
    request.threads = count_or_none(a.threads, "threads", band, 0, "every hardware thread");
    return request;
}

std::shared_ptr<PyModelResult> model_chi0(const ModelArguments& arguments, const py::object& progress)
{
    // The arguments are read before the thread starts, so their errors appear at once and without
    // a progress bar.
    const bubble::ModelRequest request = model_request(arguments);
    auto result = std::make_shared<PyModelResult>();
    result->result =
        run_watched(progress, [&](bubble::Progress* watched) { return bubble::compute(request, watched); });
    const bubble::ModelResult& r = result->result;
    const py::ssize_t count = static_cast<py::ssize_t>(r.nu.empty() ? r.w.size() : r.nu.size());
    // Has to give the same axes as values_shape for a ModelResult, which rebuilds the shape after
    // loading and unpickling; a change in one belongs in the other.
    if (request.q == bubble::QSelection::all) {
        result->shape = {r.mesh.l1, r.mesh.l2, r.mesh.l3, count};
    } else {
        result->shape = {static_cast<py::ssize_t>(r.points.size()), count};
    }
    if (r.selection == bubble::Orbitals::all) {
        // Appends the axes a, b, c, d, each of length n, after the frequencies.
        result->shape.insert(result->shape.end(), 4, r.orbitals);
    }
    return result;
}

// The vertex of kanamori= (U, (U, J) or (U, U', J, J')) or vertex= (a file's
// path) for a model of `orbitals` orbitals: exactly one of the two.
bubble::Vertex vertex_of(const py::object& kanamori, const py::object& vertex, int orbitals)
{
    const bubble::Request& band = band_defaults();
    // Equal answers mean that both are missing or both are given. The error then names kanamori in
    // the first case and vertex in the second.
    if (kanamori.is_none() == vertex.is_none()) {
        throw bubble::InvalidArgument(kanamori.is_none() ? "kanamori" : "vertex",
                                      "one interaction: kanamori=U, (U, J) or (U, U', J, J'), or vertex=path",
                                      kanamori.is_none() ? "neither" : "both");
    }
    if (!vertex.is_none()) {
        // os.fspath leaves a bytes path as bytes, which the next test refuses: the vertex file
        // takes str or os.PathLike.
        const py::object path = py::module_::import("os").attr("fspath")(vertex);
        if (!py::isinstance<py::str>(path)) {
            throw bubble::InvalidArgument("vertex", "a path (str or os.PathLike)", text_of(vertex));
        }
        // The number of orbitals is passed along, because the file's indices have to fit the
        // model.
        return bubble::Vertex::from_file(path.cast<std::string>(), orbitals);
    }
    std::vector<double> u;
    // A tuple or a list is read item by item. Anything else is taken for a single number, so a
    // numpy array is a TypeError from scalar.
    if (py::isinstance<py::tuple>(kanamori) || py::isinstance<py::list>(kanamori)) {
        for (const py::handle item : kanamori) {
            u.push_back(scalar(py::reinterpret_borrow<py::object>(item), "kanamori", band));
        }
    } else {
        u.push_back(scalar(kanamori, "kanamori", band));
    }
    // Empty when the values do not make an interaction, three of them for instance, since the
    // accepted forms have one, two or four.
    const std::optional<bubble::Kanamori> k = bubble::Kanamori::from_values(u);
    if (!k) {
        throw bubble::InvalidArgument("kanamori", bubble::accepted_values("kanamori"), text_of(kanamori));
    }
    return bubble::Vertex::kanamori(orbitals, *k);
}

// A numpy array that owns `values` (moved into a capsule): no copy.
py::array_t<std::complex<double>> owned_array(std::vector<std::complex<double>>&& values,
                                              const std::vector<py::ssize_t>& shape)
{
    // The vector has to live on the heap: the array points into its buffer, and numpy frees it
    // through the capsule when the last array that uses it goes away.
    auto* held = new std::vector<std::complex<double>>(std::move(values));
    const py::capsule owner(held, [](void* p) { delete static_cast<std::vector<std::complex<double>>*>(p); });
    return py::array_t<std::complex<double>>(shape, held->data(), owner);
}

py::dict rpa(const py::object& chi0, const py::object& kanamori, const py::object& vertex)
{
    // The argument is an arbitrary Python object, and a band's Result, a likely mistake, gets a
    // message that names the right call.
    if (!py::isinstance<PyModelResult>(chi0)) {
        throw bubble::InvalidArgument("chi0", "a ModelResult of chi0(model=..., orbitals='all')", text_of(chi0));
    }
    // A reference into the Python object. The argument chi0 keeps that object alive while the GIL
    // is released below.
    const PyModelResult& r = chi0.cast<const PyModelResult&>();
    // Made before the release, because reading kanamori or vertex needs Python.
    const bubble::Vertex v = vertex_of(kanamori, vertex, r.result.orbitals);
    bubble::Rpa responses;
    {
        // Runs on the calling thread and not through run_watched, so there is no progress here,
        // and Ctrl-C is noticed after the call.
        py::gil_scoped_release released;
        responses = bubble::rpa(r.result, v);
    }
    // The traces have no orbital axes. For a result with them the last four are cut off: {3, 17,
    // 2, 2, 2, 2} becomes {3, 17}.
    std::vector<py::ssize_t> traces(r.shape.begin(), r.shape.end());
    if (r.result.selection == bubble::Orbitals::all) {
        traces.resize(traces.size() - 4);
    }
    py::dict spin;
    py::dict charge;
    py::dict spin_trace;
    py::dict charge_trace;
    // The loop variable is not const, because the four vectors are moved into the arrays;
    // responses is left empty behind it and is not used again.
    for (bubble::RpaValues& route : responses.routes) {
        const char* name = bubble::route_name(route.route);
        spin[name] = owned_array(std::move(route.spin), r.shape);
        charge[name] = owned_array(std::move(route.charge), r.shape);
        spin_trace[name] = owned_array(std::move(route.spin_trace), traces);
        charge_trace[name] = owned_array(std::move(route.charge_trace), traces);
    }
    py::dict d;
    d["spin"] = spin;
    d["charge"] = charge;
    d["spin_trace"] = spin_trace;
    d["charge_trace"] = charge_trace;
    // The vertex is const, so its matrix is copied into the vector that the array will own. Its
    // sides run over orbital pairs: two orbitals give 4 x 4.
    d["vertex_spin"] = owned_array(std::vector<std::complex<double>>(v.spin), {v.orbitals * v.orbitals, v.orbitals * v.orbitals});
    d["vertex_charge"] =
        owned_array(std::vector<std::complex<double>>(v.charge), {v.orbitals * v.orbitals, v.orbitals * v.orbitals});
    return d;
}

// One channel's largest eigenvalue with the point and the mode that belong to it. The field kind
// appears in Python under the key "order".
py::dict mode_dict(const bubble::StaticMode& m, int orbitals)
{
    py::dict d;
    d["eigenvalue"] = m.eigenvalue;
    d["q"] = py::make_tuple(m.q.i1, m.q.i2, m.q.i3);
    d["order"] = m.kind;
    d["density_part"] = m.density_part;
    // Copied, since the mode belongs to a const object; the array has the two orbital indices as
    // its axes.
    d["mode"] = owned_array(std::vector<std::complex<double>>(m.mode), {orbitals, orbitals});
    return d;
}

// The model's form of a maximum. Both channels are listed in full, and leading names the one with
// the larger say, so a caller does not have to compare them.
py::dict model_maximum_dict(const bubble::ModelStaticMaximum& m, int orbitals)
{
    py::dict d;
    d["temperature"] = m.temperature;
    d["mu"] = m.mu;
    d["spin"] = mode_dict(m.spin, orbitals);
    d["charge"] = mode_dict(m.charge, orbitals);
    d["leading"] = bubble::channel_name(m.leading().channel);
    d["error_bound"] = m.error_bound;
    d["exact_points"] = m.exact_points;
    return d;
}

// The model's branch of leading_instability. Unlike the band's it needs an interaction in every
// case, and it is the temperature range, not the interaction, that turns the search on.
py::dict model_instability(const ModelArguments& arguments, const py::object& kanamori, const py::object& vertex,
                           const py::object& temperature_range, const py::object& progress)
{
    const bubble::ModelRequest request = model_request(arguments);
    // Follows the request, since the vertex has to be built for the model's number of orbitals.
    const bubble::Vertex v = vertex_of(kanamori, vertex, request.model.orbitals);
    bubble::ModelInstabilitySearch search;
    if (!temperature_range.is_none()) {
        const std::vector<double> range = numbers(temperature_range, "temperature_range", band_defaults());
        // Exactly a low and a high end; their order and sign are not examined here.
        if (range.size() != 2) {
            refuse("temperature_range", band_defaults(), temperature_range);
        }
        // The flag asks for the search. Without a range it keeps its default, and the ends below
        // stay unset.
        search.critical_temperatures = true;
        search.low = range[0];
        search.high = range[1];
    }
    const bubble::ModelInstability found = run_watched(
        progress, [&](bubble::Progress* watched) { return bubble::leading_instability(request, v, search, watched); });
    const int n = request.model.orbitals;
    py::dict d;
    d["at_temperature"] = model_maximum_dict(found.at_temperature, n);
    // Reported by the library, so the keys of the search appear when it has really been done.
    if (found.searched) {
        // The crossings are ordered from the highest temperature down, so the first is the
        // critical one. The emptiness has to be tested before front() is called.
        d["critical_temperature"] =
            found.crossings.empty() ? py::object(py::none()) : py::object(py::float_(found.crossings.front().maximum.temperature));
        // The lambda adds the number of orbitals, which the modes need for their shape.
        search_dict(d, found, [&](const bubble::ModelStaticMaximum& m) { return model_maximum_dict(m, n); });
    }
    d["steps"] = found.steps;
    return d;
}

// Chooses between the two searches: one of model, mesh, kanamori or vertex is enough for the
// model's. A kanamori without model or mesh therefore takes the band of hopping as a one-orbital
// model.
py::dict leading_instability(py::object temperature, py::object lattice, py::object hopping, py::object mu,
                             py::object density, py::object interaction, py::object temperature_range,
                             py::object threads, py::object convention, py::object progress, py::object model,
                             py::object mesh, py::object kanamori, py::object vertex)
{
    if (model.is_none() && mesh.is_none() && kanamori.is_none() && vertex.is_none()) {
        // Supplies the default range. band_instability needs two numbers in every case, while the
        // model's search reads None as no range.
        const bubble::InstabilitySearch defaults;
        return band_instability(temperature, lattice, hopping, mu, density, interaction,
                                temperature_range.is_none() ? py::object(py::make_tuple(defaults.low, defaults.high))
                                                            : temperature_range,
                                threads, convention, progress);
    }
    // The number U belongs to the band's Stoner criterion; for a model it would be ambiguous which
    // vertex it means.
    if (!interaction.is_none()) {
        throw bubble::InvalidArgument("interaction", "no value for a model: its interaction is kanamori= or vertex=",
                                      text_of(interaction));
    }
    // Positional, in the order of the struct: threads and convention follow the density.
    const Arguments shared{temperature, lattice, hopping, mu, density, threads, convention};
    // Fills the members of ModelArguments that this function does not offer: the six from routes
    // to accuracy and, at the end, orbitals. model_request reads None as not given.
    const py::object none = py::none();
    return model_instability(ModelArguments{shared, none, none, none, none, none, none, model, mesh, none}, kanamori,
                             vertex, temperature_range, progress);
}

// Checks and reads everything first, then solves on the watched thread and joins the gaps into one
// array. Model, mesh and interaction are read by the same helpers as in leading_instability, so
// they accept the same forms.
py::dict eliashberg(py::object temperature, py::object lattice, py::object hopping, py::object mu, py::object density,
                    py::object threads, py::object convention, py::object model, py::object mesh, py::object kanamori,
                    py::object vertex, py::object channel, py::object eigenvalues, py::object tolerance,
                    py::object orbital_symmetry, py::object progress)
{
    const Arguments shared{temperature, lattice, hopping, mu, density, threads, convention};
    const py::object none = py::none();
    // The six None values stand for routes, q, frequencies, real_frequencies, broadening and
    // accuracy, the last one for orbitals.
    const bubble::ModelRequest request =
        model_request(ModelArguments{shared, none, none, none, none, none, none, model, mesh, none});
    const bubble::Vertex v = vertex_of(kanamori, vertex, request.model.orbitals);
    bubble::PairingRequest pairing;
    // A channel that is no str ends in the refusal below, which quotes its repr.
    const std::string name = py::isinstance<py::str>(channel) ? channel.cast<std::string>() : "";
    if (name == "singlet") {
        pairing.channel = bubble::PairingChannel::singlet;
    } else if (name == "triplet") {
        pairing.channel = bubble::PairingChannel::triplet;
    } else {
        throw bubble::InvalidArgument("channel", "'singlet' or 'triplet'", text_of(channel));
    }
    // Handled like the channel: two words are known, and there is no None, because the binding
    // supplies 'invariant' as the default.
    const std::string orbitals = py::isinstance<py::str>(orbital_symmetry) ? orbital_symmetry.cast<std::string>() : "";
    if (orbitals == "invariant") {
        pairing.orbital_symmetry = bubble::OrbitalSymmetry::invariant;
    } else if (orbitals == "vector") {
        pairing.orbital_symmetry = bubble::OrbitalSymmetry::vector;
    } else {
        throw bubble::InvalidArgument("orbital_symmetry", "'invariant' or 'vector'", text_of(orbital_symmetry));
    }
    // Has to be an integer that fits int; its range is not tested at this point.
    pairing.eigenvalues = integer_argument(eigenvalues, "eigenvalues", band_defaults());
    pairing.tolerance = scalar(tolerance, "tolerance", band_defaults());
    // Not const, because the loop below releases the gap vectors one by one.
    bubble::Pairing found = run_watched(
        progress, [&](bubble::Progress* watched) { return bubble::eliashberg(request, v, pairing, watched); });
    const int n = found.orbitals;
    const py::ssize_t count = static_cast<py::ssize_t>(found.gaps.size());
    // All gaps one after another, as a single array over (K, L1, L2, L3, n, n) needs them in one
    // stretch of memory.
    std::vector<std::complex<double>> gaps;
    py::array_t<double> lambdas(count);
    py::array_t<double> residuals(count);
    py::list symmetry;
    py::list irreps;
    py::array_t<double> onsite(count);
    // Entry i of each column and block i of gaps describe the same solution, so the order of
    // found.gaps is kept throughout.
    for (py::ssize_t i = 0; i < count; ++i) {
        bubble::GapFunction& g = found.gaps[static_cast<std::size_t>(i)];
        lambdas.mutable_at(i) = g.eigenvalue;
        residuals.mutable_at(i) = g.residual;
        onsite.mutable_at(i) = g.onsite;
        symmetry.append(g.symmetry);
        py::dict weights;
        for (const bubble::GapIrrep& irrep : g.irreps) {
            // The key joins the name and the label of the representation as "name (label)".
            weights[py::str(irrep.name + " (" + irrep.label + ")")] = irrep.weight;
        }
        irreps.append(weights);
        gaps.insert(gaps.end(), g.gap.begin(), g.gap.end());
        // Assigning a new vector gives the memory back at once, which clear() would not do. The
        // separate copies thus shrink while the joined one grows.
        g.gap = std::vector<std::complex<double>>();
    }
    py::dict d;
    d["eigenvalues"] = lambdas;
    d["residuals"] = residuals;
    // The first index counts the solutions and varies slowest, in step with the order in which the
    // blocks were appended. The vector is moved, so this makes no further copy.
    d["gaps"] = owned_array(std::move(gaps), {count, found.mesh.l1, found.mesh.l2, found.mesh.l3, n, n});
    d["symmetry"] = symmetry;
    d["irreps"] = irreps;
    d["onsite"] = onsite;
    d["point_group"] = found.point_group;
    d["channel"] = bubble::channel_name(found.channel);
    d["dimension"] = found.dimension;
    d["spin_eigenvalue"] = found.spin_eigenvalue;
    d["charge_eigenvalue"] = found.charge_eigenvalue;
    d["temperature"] = found.temperature;
    d["mu"] = found.mu;
    d["applications"] = found.applications;
    d["converged"] = found.converged;
    return d;
}

// The options of chi0() that are the built-in band's alone, refused for a model.
void refuse_band_options(const py::object& nf, const py::object& accept_unconverged_nf, const py::object& momentum,
                         const py::object& interaction, const py::object& tail_correction,
                         const py::object& equal_energies)
{
    // Refusing is better than ignoring here: a caller who sets nf for a model would otherwise
    // believe that it had an effect.
    const char* const accepts = "no value for a model (model=, mesh=): it is the built-in band's";
    // This option has a bool as its default and not None, so it needs a test of its own. Python's
    // False passes; True, None and numpy's bools do not.
    if (!PyBool_Check(accept_unconverged_nf.ptr()) || accept_unconverged_nf.cast<bool>()) {
        throw bubble::InvalidArgument("accept_unconverged_nf", accepts, text_of(accept_unconverged_nf));
    }
    // Pointers to the arguments, paired with their Python names. If several are given, the first
    // in this order is the one reported.
    const std::pair<const char*, const py::object*> options[] = {{"nf", &nf},
                                                                 {"momentum", &momentum},
                                                                 {"interaction", &interaction},
                                                                 {"tail_correction", &tail_correction},
                                                                 {"equal_energies", &equal_energies}};
    for (const auto& [name, value] : options) {
        if (!value->is_none()) {
            throw bubble::InvalidArgument(name, accepts, text_of(*value));
        }
    }
}

// The built-in band's bubble, or a model's when model= or mesh= is given.
py::object chi0(py::object temperature, py::object lattice, py::object hopping, py::object mu, py::object density,
                py::object routes, py::object nf, py::object accept_unconverged_nf, py::object q,
                py::object momentum, py::object frequencies, py::object real_frequencies, py::object broadening,
                py::object interaction, py::object tail_correction, py::object equal_energies,
                py::object accuracy, py::object threads, py::object model, py::object mesh, py::object orbitals,
                py::object convention, py::object progress)
{
    // Collects the arguments that both branches take, then picks the branch. The return type is
    // py::object, because one branch yields a Result and the other a ModelResult.
    const Arguments shared{temperature, lattice, hopping, mu, density, threads, convention};
    if (model.is_none() && mesh.is_none()) {
        // The band has no orbital axes, so a selection of orbitals is refused instead of being
        // dropped.
        if (!orbitals.is_none()) {
            throw bubble::InvalidArgument("orbitals", "a value only for a model (model= or mesh=)",
                                          text_of(orbitals));
        }
        // The cast hands the shared_ptr to Python, which then shares the ownership of the result;
        // the arrays are not copied.
        return py::cast(band_chi0(shared, routes, nf, accept_unconverged_nf, q, momentum, frequencies,
                                  real_frequencies, broadening, interaction, tail_correction, equal_energies,
                                  accuracy, progress));
    }
    // Comes before the model is read, so a band option is reported ahead of mistakes in the model
    // or mesh.
    refuse_band_options(nf, accept_unconverged_nf, momentum, interaction, tail_correction, equal_energies);
    return py::cast(model_chi0(
        ModelArguments{shared, routes, q, frequencies, real_frequencies, broadening, accuracy, model, mesh, orbitals},
        progress));
}

// Added by model_doc to the documentation of TightBinding and ModelResult. It is a raw string, so
// its line breaks and columns appear in help() as they stand here.
const char* const model_conventions = R"(
Conventions (k_B = 1; per spin; reduced momenta k = (i1/L1, i2/L2, i3/L3) on an
L1 x L2 x L3 mesh of N = L1 L2 L3 points, 0 <= i_a < L_a):
  model        H_ab(k) = sum_R H_ab(R) exp(2 pi i k.R),  k.R = k1 R1 + k2 R2 + k3 R3,
               Hermitian: H(-R) = H(R)^dagger;  H(k) = U(k) diag(eps(k)) U(k)^dagger
  Green's      G_ab(k, tau) = -sum_nu U_a,nu conj(U_b,nu) exp(-e tau) / (1 + exp(-beta e)),
  function     e = eps_nu(k) - mu, 0 < tau < beta
  bubble       chi0_ab,cd(q, tau) = -(1/N) sum_k G_bc(k + q, tau) G_da(k, -tau)
               chi0_ab,cd(q, z) = (1/N) sum_k sum_{mu,nu} U_b,nu(k+q) conj(U_c,nu(k+q))
                                    U_d,mu(k) conj(U_a,mu(k))
                                    [f(eps_nu(k+q)) - f(eps_mu(k))] / (z - (eps_nu(k+q) - eps_mu(k))),
               f(e) = 1/(exp((e - mu)/T) + 1), with -f'(e) for every pair of equal energies at
               z = 0 (z = 0 is not the limit z -> i0+: at q = 0 the charge bubble is dn/dmu / 2
               at z = 0 and 0 at every z != 0)
  charge       sum_{a,c} chi0_aa,cc(q, z): real and positive at nu = 0 for every model; for one
  bubble       orbital it is the chi0 of the built-in band
  frequencies  z = i nu_m, nu_m = 2 pi m T, or z = w + i broadening on the real axis
  Fourier      f(r) = (1/N) sum_k F(k) exp(+2 pi i k.r),  F(q) = sum_r f(r) exp(-2 pi i q.r)
  layout       mesh arrays [i1][i2][i3], i3 fastest; orbital indices from 0
)";

std::string model_doc(const char* text)
{
    // Returns a temporary whose c_str() the callers pass on. It lives to the end of that full
    // expression, and pybind11 has copied the text by then.
    return std::string(text) + model_conventions;
}

// Added by doc to the module's text and to those of its functions. The table shows what
// band_hoppings does with convention='usual': (1, -0.3) in the middle column becomes (-1, 0.3) in
// the last.
const char* const conventions = R"(
Hopping signs: the library's band below has +2t, +4t1, +2t2; the usual one is
eps(k) = -2t (cos kx + cos ky) - 4t' cos kx cos ky - 2t'' (cos 2kx + cos 2ky) - mu,
so that (t, t1, t2) = (-t, -t', -t'').  convention='usual' takes hopping=(t, t', t'')
in the usual signs (Result.parameters holds the library's).
  the usual model                    density  usual (t, t', t'')  hopping= in the library's signs
  nearest neighbours, half filling   1        1                   -1, the same bubble as 1
  t'/t = -0.3, hole-doped            0.85     (1, -0.3)           (-1, 0.3)
  t'/t = -0.3, electron-doped        1.15     (1, -0.3)           (-1, 0.3)
  t'/t = -0.3, t''/t = 0.2, hole-d.  0.85     (1, -0.3, 0.2)      (-1, 0.3, -0.2)
  hopping=(1, -0.3) at density 0.85 is the usual t'/t = +0.3 band (t -> -t is k -> k + (pi, pi)),
  the particle-hole image of the usual t'/t = -0.3 model at 1.15: its electron-doped side.
  A TightBinding model's hoppings are its own H(R), signs and all.

Conventions (k_B = 1, lattice constant 1):
  band         eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky
                        + 2 t2 (cos 2kx + cos 2ky) - mu,   hopping = t or (t, t1) or (t, t1, t2)
  bubble       chi0(q, z) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))] / (z - (eps(k+q) - eps(k))),
               f(e) = 1/(exp(e/T) + 1); chi0(q, 0) > 0 (per spin)
  frequencies  nu_m = 2 pi m T, m = 0 .. frequencies-1; on the real axis z = w + i broadening
  momenta      the grid q = (x, y) 2 pi/L; results live on the folded grid
               0 <= x, y <= L/2 (chi0 is even in qx and in qy); momentum= takes (qx, qy) in units of pi
  Fourier      f(r) = (1/L^2) sum_k F(k) exp(+i k.r), F(q) = sum_r f(r) exp(-i q.r);
               G(tau) = T sum_n G(i w_n) exp(-i w_n tau)
  RPA          spin chi0/(1 - U chi0), charge chi0/(1 + U chi0)
)";

std::string doc(const char* text)
{
    return std::string(text) + conventions;
}

// {route name: error bound} of a result's routes, in their order.
template <typename Routes>
py::dict error_bounds_of(const Routes& routes)
{
    // A template because the band's and the model's routes are different types with the same two
    // fields. An infinite bound is passed on as Python's inf.
    py::dict bounds;
    for (const auto& route : routes) {
        bounds[bubble::route_name(route.route)] = route.error_bound;
    }
    return bounds;
}

}  // namespace

// Runs once, when the module is first imported. The error translator and the classes are
// registered first, the functions after them, and bind_data last, because it looks up Result and
// ModelResult as attributes of the module.
PYBIND11_MODULE(bubble, m)
{
    m.doc() = doc("The bare particle-hole bubble chi0(q, i nu_m) of a square-lattice tight-binding band,\n"
                  "computed by independent routes (a discrete Lehmann representation in imaginary time,\n"
                  "the default with the direct momentum sum beside it, in full where that is cheap and\n"
                  "otherwise at a few sampled points as its check; an FFT route through real space\n"
                  "and imaginary time), and the orbital-resolved bubble chi0_ab,cd(q, z) of any\n"
                  "tight-binding model (bubble.TightBinding, from a hopping file or a dict of hoppings;\n"
                  "chi0(model=..., mesh=...)), bit for bit the values of the bubble command.\n");
    m.attr("__version__") = bubble::version();

    // Called by pybind11 with the C++ exception that ended a call. A type that none of the
    // handlers names leaves through the rethrow, and pybind11 passes it to the next translator, so
    // the standard exceptions keep their usual mapping.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const bubble::InvalidArgument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const bubble::OutOfMemory& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const bubble::Cancelled& e) {
            // Seldom seen after Ctrl-C itself: run_watched raises the Python error it caught in
            // place of the library's Cancelled.
            PyErr_SetString(PyExc_KeyboardInterrupt, e.what());
        }
    });

    // The shared_ptr holder has to be the same here, in the make_shared calls and in ResultClass
    // of python/data.cpp, since pybind11 stores the object through it.
    py::class_<PyResult, std::shared_ptr<PyResult>>(m, "Result",
                                                   "The values of one computation; its arrays are views of "
                                                   "storage that the result owns.")
        .def_property_readonly(
            "values",
            [](py::object self) {
                // The getter takes self as a Python object and not as a PyResult, because the
                // arrays need the Python object as their base.
                const PyResult& r = self.cast<const PyResult&>();
                py::dict values;
                for (const bubble::RouteValues& route : r.result.routes) {
                    // New array objects on each access, over the same storage and with the
                    // result's one shape for each of the routes.
                    values[bubble::route_name(route.route)] =
                        py::array_t<std::complex<double>>(r.shape, route.values.data(), self);
                }
                return values;
            },
            "dict route -> complex128 array of chi0: shape (L/2 + 1, L/2 + 1, M) indexed [qx, qy, m] for "
            "q = \"all\", else (P, M) indexed [point, m] in the order of `points` (or `momenta`).")
        .def_property_readonly(
            "spin", [](py::object self) { return response_arrays(self, &bubble::ResponseValues::spin); },
            "dict route -> list, one array per interaction U (in the order of `interactions`), of the spin "
            "channel chi0/(1 - U chi0), shaped as `values`: finite everywhere, and 0 at every frequency of a "
            "point where the channel is unstable (listed in `unstable`), where it is undefined.")
        .def_property_readonly(
            "charge", [](py::object self) { return response_arrays(self, &bubble::ResponseValues::charge); },
            "dict route -> list of the charge channel chi0/(1 + U chi0), as `spin` (0 where `unstable` lists "
            "the charge channel).")
        .def_property_readonly(
            "interactions",
            [](const PyResult& r) {
                // Read from the first route, as the responses of the routes stand in the same
                // order of interactions. Empty without routes or without responses.
                std::vector<double> u;
                if (!r.result.routes.empty()) {
                    for (const bubble::ResponseValues& response : r.result.routes.front().responses) {
                        u.push_back(response.interaction);
                    }
                }
                return u;
            },
            "list of the interactions U of the responses.")
        .def_property_readonly(
            "nu", [](py::object self) { return array_of(self.cast<const PyResult&>().result.nu, self); },
            "float64 array of the bosonic frequencies nu_m = 2 pi m T (empty on the real axis).")
        .def_property_readonly(
            "w", [](py::object self) { return array_of(self.cast<const PyResult&>().result.w, self); },
            "float64 array of the real frequencies w_j (empty on the imaginary axis).")
        .def_property_readonly(
            "points",
            [](const PyResult& r) {
                // A copy, filled element by element, unlike nu and w: the points are structs and
                // not one run of numbers. Without grid points the shape is (0, 2).
                py::array_t<int> points({static_cast<py::ssize_t>(r.result.points.size()), py::ssize_t{2}});
                for (std::size_t i = 0; i < r.result.points.size(); ++i) {
                    points.mutable_at(static_cast<py::ssize_t>(i), 0) = r.result.points[i].x;
                    points.mutable_at(static_cast<py::ssize_t>(i), 1) = r.result.points[i].y;
                }
                return points;
            },
            "int array (P, 2) of the grid points (x, y) computed: q = (x, y) 2 pi/L.")
        .def_property_readonly(
            "momenta",
            [](const PyResult& r) {
                // Built like points, from doubles in units of pi.
                py::array_t<double> momenta({static_cast<py::ssize_t>(r.result.momenta.size()), py::ssize_t{2}});
                for (std::size_t i = 0; i < r.result.momenta.size(); ++i) {
                    momenta.mutable_at(static_cast<py::ssize_t>(i), 0) = r.result.momenta[i].qx;
                    momenta.mutable_at(static_cast<py::ssize_t>(i), 1) = r.result.momenta[i].qy;
                }
                return momenta;
            },
            "float array (P, 2) of the momenta off the grid, in units of pi (empty for grid points).")
        .def_property_readonly(
            "unstable",
            [](const PyResult& r) {
                // Plain dicts with copied values, so the list stays valid after the result has
                // gone.
                py::list list;
                for (const bubble::Unstable& u : r.result.unstable) {
                    py::dict d;
                    d["route"] = bubble::route_name(u.route);
                    d["interaction"] = u.interaction;
                    d["channel"] = bubble::channel_name(u.channel);
                    d["points"] = u.points;
                    d["point"] = u.point;
                    d["chi0"] = u.chi0;
                    list.append(d);
                }
                return list;
            },
            "list of dicts, one per route, interaction U and channel ('spin', 'charge') with a point where the "
            "paramagnet is unstable: 1 - U chi0(q, 0) <= 0 (spin) or 1 + U chi0(q, 0) <= 0 (charge), chi0(q, 0) "
            "the route's static value (the direct route's at z = 0 on the real axis).  'points': every such "
            "index into `points` (or `momenta`), ascending; 'point': the first, where chi0(q, 0) is 'chi0'.  "
            "The channel's response there is undefined at every frequency, and is 0 in its array.")
        .def_property_readonly(
            "error_bounds",
            [](const PyResult& r) { return error_bounds_of(r.result.routes); },
            "dict {route: bound}: the largest error of the route's values that its own check allows, relative "
            "to their largest magnitude (max|value - exact| <= bound max|value|); inf where a route has no "
            "check (the fft route at NF = 1).")
        .def_property_readonly(
            "notes", [](const PyResult& r) { return r.result.notes; },
            "list of remarks on the values (the fft route's rounding floor at low temperature, where the "
            "direct route ran only as the dlr route's sampled check).")
        .def_property_readonly(
            "sampled_check",
            [](const PyResult& r) -> py::object {
                // The optional is filled when the direct route ran as a sampled check; it has to
                // be tested before it is dereferenced.
                if (!r.result.sampled_check) {
                    return py::none();
                }
                const bubble::SampledCheck& check = *r.result.sampled_check;
                py::list points;
                for (const bubble::GridPoint& p : check.points) {
                    points.append(py::make_tuple(p.x, p.y));
                }
                py::dict d;
                d["route"] = "direct";
                d["points"] = points;
                d["indices"] = check.indices;
                // The number of frequencies is not stored, so it follows from the sizes: 85 values
                // at 5 points make 17 each. The test for no points avoids a division by zero.
                // There is no base argument, and pybind11 therefore copies the data.
                d["direct"] = py::array_t<std::complex<double>>(
                    {static_cast<py::ssize_t>(check.points.size()),
                     static_cast<py::ssize_t>(check.points.empty() ? 0 : check.direct.size() / check.points.size())},
                    check.direct.data());
                d["direct_error_bound"] = check.direct_error_bound;
                d["difference"] = check.difference;
                d["bound"] = check.bound;
                d["within"] = check.within;
                // The move turns the dict into the declared return type py::object without another
                // reference.
                return std::move(d);
            },
            "None, or where the default routes left the direct route out (values has 'dlr' alone): dict of "
            "its check, 'points' [(x, y), ...] where the direct route ran, 'indices' into `points`, "
            "'direct' its values there (complex128 array (P, M), a copy), 'difference' max|dlr - direct| / "
            "max|dlr|, 'bound' the dlr route's error bound plus the direct route's, relative alike, and "
            "'within' (True: a check beyond its bound raises ValueError).")
        .def_property_readonly(
            "temperature", [](const PyResult& r) { return r.result.request.temperature; }, "T.")
        .def_property_readonly(
            "beta", [](const PyResult& r) { return r.result.beta; }, "1/T.")
        .def_property_readonly(
            "lattice", [](const PyResult& r) { return r.result.request.lattice; }, "L.")
        .def_property_readonly(
            "hopping",
            [](const PyResult& r) {
                // Read from the stored request, so the signs are the library's even if the caller
                // used convention='usual'.
                const bubble::Band& band = r.result.request.band;
                return py::make_tuple(band.t, band.t1, band.t2);
            },
            "(t, t1, t2) in the library's signs (convention='bubble').")
        .def_property_readonly(
            "mu", [](const PyResult& r) { return r.result.request.band.mu; },
            "The chemical potential the run used: given, or found from the density.")
        .def_property_readonly(
            "density", [](const PyResult& r) { return r.result.density; }, "The density asked for, or None.")
        .def_property_readonly(
            "routes",
            [](const PyResult& r) {
                // Collected in a list, which can grow, and returned as a tuple, which the caller
                // cannot change by mistake.
                py::list names;
                for (const bubble::RouteValues& values : r.result.routes) {
                    names.append(bubble::route_name(values.route));
                }
                return py::tuple(names);
            },
            "The routes that ran, in their order (the default set chosen by cost).")
        .def_property_readonly(
            "parameters",
            [](const PyResult& r) {
                py::dict parameters;
                py::list interactions;
                for (const bubble::Parameter& p : r.result.parameters) {
                    // A run with several interactions has several parameters of this one name, and
                    // a dict would keep the last of them. They are gathered in a list under
                    // "interactions" instead.
                    if (p.name == "interaction") {
                        interactions.append(parameter_value(p));
                    } else {
                        parameters[py::str(p.name)] = parameter_value(p);
                    }
                }
                // The key is missing, not empty, for a run without interactions.
                if (!interactions.empty()) {
                    parameters["interactions"] = interactions;
                }
                return parameters;
            },
            "dict of every parameter of the run, defaults resolved, as in the command's JSON.");

    // Instances come from the factory functions, which return a model by value that pybind11 moves
    // into the new object. The properties are read-only or give copies, so a model that passed its
    // check stays as it was.
    py::class_<bubble::TightBinding>(
        m, "TightBinding",
        model_doc("A tight-binding model: n orbitals in the unit cell of a lattice of dimension 1 to 3, and\n"
                  "the hoppings H_ab(R) (energies, the units of temperature and mu) on integer lattice\n"
                  "vectors R.  Made from a dict, from a hopping file, or as the built-in band; checked\n"
                  "where it is made (square n x n blocks of one n, finite, H(-R) = H(R)^dagger within\n"
                  "1e-6 of max|H|), else ValueError.  A value: chi0(model=...) takes a copy.\n")
            .c_str())
        .def(py::init([](const py::object& hoppings) { return tight_binding_of(hoppings); }), py::arg("hoppings"),
             "TightBinding(hoppings): hoppings a dict {(R1[, R2[, R3]]): matrix}, R integers (the missing\n"
             "components 0), matrix[a][b] = H_ab(R) an n x n array-like of numbers (complex or real,\n"
             "nested lists or numpy), the same n for every R; the block of -R must be there too.")
        .def_static("from_file", &model_from_file, py::arg("path"),
                    "The model of a hopping file (str or os.PathLike) in the standard _hr.dat layout: a\n"
                    "comment line, num_wann, nrpts, nrpts degeneracies (15 a line), then for every R the\n"
                    "lines \"R1 R2 R3 m n Re Im\", H_mn(R) = (Re + i Im) / degeneracy(R), m and n from 1.\n"
                    "ValueError names the file, the line and what was expected.")
        .def_static("square_band", &square_band, py::arg("t"), py::arg("t1") = 0.0, py::arg("t2") = 0.0,
                    "The built-in band as a one-orbital model on the square lattice: H(R) = t on the four\n"
                    "nearest neighbours, t1 on the four diagonals, t2 two sites along an axis, so that\n"
                    "eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + cos 2ky) with\n"
                    "kx = 2 pi k1, ky = 2 pi k2 (mu is chi0's).")
        .def_property_readonly(
            "orbitals", [](const bubble::TightBinding& model) { return model.orbitals; }, "int: n.")
        .def_property_readonly("hoppings", &hoppings_dict,
                               "dict {(R1, R2, R3): complex128 array (n, n)} of H_ab(R), a copy, in the order "
                               "the model was made.")
        .def("__repr__", [](const bubble::TightBinding& model) {
            // Writes the count with its noun and adds an s except for 1: "1 orbital", "5 lattice
            // vectors".
            const auto count = [](std::size_t k, const char* noun) {
                return std::to_string(k) + " " + noun + (k == 1 ? "" : "s");
            };
            return "<bubble.TightBinding: " + count(static_cast<std::size_t>(model.orbitals), "orbital") + ", " +
                   count(model.hoppings.size(), "lattice vector") + ">";
        });

    // The model's counterpart of Result, registered under the name that bind_data looks up and
    // with the same kind of holder.
    py::class_<PyModelResult, std::shared_ptr<PyModelResult>>(
        m, "ModelResult",
        model_doc("The bubble of a tight-binding model by chi0(model=..., mesh=...); its arrays are views of\n"
                  "storage that the result owns (base: the result).  values[route] is chi0_ab,cd(q, z), or\n"
                  "the charge bubble sum_{a,c} chi0_aa,cc(q, z) with selection 'charge', per spin, in\n"
                  "inverse units of the hoppings.\n")
            .c_str())
        .def_property_readonly(
            "values",
            [](py::object self) {
                // As in Result.values, self becomes the base of the arrays, which are views of the
                // routes' storage.
                const PyModelResult& r = self.cast<const PyModelResult&>();
                py::dict values;
                for (const bubble::ModelRouteValues& route : r.result.routes) {
                    values[bubble::route_name(route.route)] =
                        py::array_t<bubble::Complex>(r.shape, route.values.data(), self);
                }
                return values;
            },
            "dict route -> complex128 array, no copy: indexed [point, m, a, b, c, d] (shape\n"
            "(P, M, n, n, n, n)) in the order of `points`, or [i1, i2, i3, m, a, b, c, d] (shape\n"
            "(L1, L2, L3, M, n, n, n, n)) for q = \"all\"; without the four orbital axes for the charge\n"
            "bubble.")
        .def_property_readonly(
            "points",
            [](const PyModelResult& r) {
                // Three columns even for a model of lower dimension, whose further indices are 0
                // on axes of length 1.
                const std::vector<bubble::MeshPoint>& points = r.result.points;
                py::array_t<int> array({static_cast<py::ssize_t>(points.size()), py::ssize_t{3}});
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const py::ssize_t at = static_cast<py::ssize_t>(i);
                    array.mutable_at(at, 0) = points[i].i1;
                    array.mutable_at(at, 1) = points[i].i2;
                    array.mutable_at(at, 2) = points[i].i3;
                }
                return array;
            },
            "int array (P, 3) of the mesh points (i1, i2, i3) computed, in the order of the values.")
        .def_property_readonly(
            "q",
            [](const PyModelResult& r) {
                const std::vector<bubble::MeshPoint>& points = r.result.points;
                const bubble::Mesh& mesh = r.result.mesh;
                py::array_t<double> array({static_cast<py::ssize_t>(points.size()), py::ssize_t{3}});
                for (std::size_t i = 0; i < points.size(); ++i) {
                    const py::ssize_t at = static_cast<py::ssize_t>(i);
                    // The conversion comes before the division, which would otherwise be one of
                    // integers: i1 = 4 with L1 = 16 gives 0.25.
                    array.mutable_at(at, 0) = static_cast<double>(points[i].i1) / mesh.l1;
                    array.mutable_at(at, 1) = static_cast<double>(points[i].i2) / mesh.l2;
                    array.mutable_at(at, 2) = static_cast<double>(points[i].i3) / mesh.l3;
                }
                return array;
            },
            "float array (P, 3) of the reduced momenta q = (i1/L1, i2/L2, i3/L3) of `points`.")
        .def_property_readonly(
            "nu", [](py::object self) { return array_of(self.cast<const PyModelResult&>().result.nu, self); },
            "float64 array of the bosonic frequencies nu_m = 2 pi m T (empty on the real axis).")
        .def_property_readonly(
            "w", [](py::object self) { return array_of(self.cast<const PyModelResult&>().result.w, self); },
            "float64 array of the real frequencies w_j (empty on the imaginary axis).")
        .def_property_readonly(
            "mesh",
            [](const PyModelResult& r) {
                // The sizes actually used, with those that the caller left out filled in.
                return py::make_tuple(r.result.mesh.l1, r.result.mesh.l2, r.result.mesh.l3);
            },
            "(L1, L2, L3).")
        .def_property_readonly(
            "orbitals", [](const PyModelResult& r) { return r.result.orbitals; }, "int: the model's n.")
        .def_property_readonly(
            "selection",
            [](const PyModelResult& r) { return r.result.selection == bubble::Orbitals::all ? "all" : "charge"; },
            "'charge' (the charge bubble) or 'all' (every quadruple a, b, c, d).")
        .def_property_readonly(
            "dimension", [](const PyModelResult& r) { return r.result.dimension; },
            "int 1 .. 3: the highest axis along which the model hops.")
        .def_property_readonly(
            "temperature", [](const PyModelResult& r) { return r.result.temperature; }, "T.")
        .def_property_readonly(
            "beta", [](const PyModelResult& r) { return r.result.beta; }, "1/T.")
        .def_property_readonly(
            "mu", [](const PyModelResult& r) { return r.result.mu; },
            "the chemical potential: as given, or found from the density.")
        .def_property_readonly(
            "density", [](const PyModelResult& r) { return r.result.density; },
            "the density asked (electrons per unit cell, both spins), or None when mu was given.")
        .def_property_readonly(
            "accuracy", [](const PyModelResult& r) { return r.result.accuracy; },
            "the dlr route's accuracy, asked or default, relative to the largest value (0 without the route).")
        .def_property_readonly(
            "dlr_rank", [](const PyModelResult& r) { return r.result.dlr_rank; },
            "the rank of the dlr route's representation (0 without the route).")
        .def_property_readonly(
            "dlr_cutoff", [](const PyModelResult& r) { return r.result.dlr_cutoff; },
            "beta W of the dlr route's basis, W the width the hoppings bound (0 without the route).")
        .def_property_readonly(
            "broadening", [](const PyModelResult& r) { return r.result.broadening; },
            "eta of z = w + i eta on the real axis (0 on the imaginary axis).")
        .def_property_readonly(
            "error_bounds",
            [](const PyModelResult& r) { return error_bounds_of(r.result.routes); },
            "dict {route: bound}: the largest error of the route's values that its own check allows, relative "
            "to their largest magnitude over every point, frequency and slot (max|value - exact| <= bound "
            "max|value|): the dlr route's from the residual of its fit between its nodes, the direct route's "
            "its rounding; inf where nothing is bounded.")
        .def_property_readonly(
            "notes", [](const PyModelResult& r) { return r.result.notes; },
            "list of remarks on the values (a default accuracy that the dlr route's check could not hold).");

    // Its temperature and flag become default arguments below. pybind11 converts a default to a
    // Python object when the function is defined, so the values show in the signature and this
    // object is not needed afterwards.
    const bubble::Request defaults;
    // The py::arg entries belong to the C++ parameters by position. Since those are all
    // py::object, a wrong order would compile and hand values to the wrong names, so a new
    // argument has to go to the same place in both lists. kw_only at the front makes callers use
    // names throughout.
    m.def("chi0", &chi0,
          doc("The bare bubble chi0(q, z) by each of `routes`.  The default is ('dlr', 'direct') where the\n"
              "direct route in full is cheap (L^2 x points x M at most 2^27 terms, or at most 5 points), and\n"
              "otherwise ('dlr',) with the direct route at 5 sampled points, every m, as its check\n"
              "(Result.sampled_check; a difference beyond the two routes' bounds raises ValueError);\n"
              "routes=('dlr', 'direct') runs the direct route everywhere:\n"
              "  'fft'     G tabulated at NF = nf fermionic frequencies (-NF .. NF-1), taken to real space and\n"
              "            imaginary time by FFTs, multiplied into chi0(r, tau) = G(r, tau) G(r, beta - tau)\n"
              "            and taken back; tail_correction='on' (default) takes the first four moments of G\n"
              "            in closed form (error ~NF^-5), 'off' is the programs' route (~1/NF).  nf=None chooses\n"
              "            the smallest NF >= 16 whose cut-off pi T (2 NF - 1) is at least 16 max|eps|, doubled\n"
              "            until the route's check (NF against NF/2) holds the accuracy; an NF below 4 max|eps| is\n"
              "            refused unless accept_unconverged_nf=True.\n"
              "  'direct'  the momentum sum over the L^2 lattice momenta; equal_energies='limit' (default)\n"
              "            takes degenerate terms at z = 0 at their limit (exact), 'omit' drops them.\n"
              "  'dlr'     G exact in imaginary time at the nodes of a discrete Lehmann representation of\n"
              "            chi0(r, tau) for the cut-off beta W, its coefficients taken to every nu_m in\n"
              "            closed form, at a cost growing as log(1/T); its basis is tightened as its check\n"
              "            of the fit between the nodes asks.\n"
              "accuracy: the largest error over the output relative to its largest value, 1e-14 .. 1e-2,\n"
              "asked of the dlr and fft routes (default 1e-12 for dlr, 1e-8 for fft, held where they can\n"
              "be and otherwise said in Result.notes); a route whose check cannot hold an accuracy that is\n"
              "asked for raises ValueError saying what it holds.  Result.error_bounds states each route's\n"
              "bound.\n\n"
              "q: None for (L/2, L/2), i.e. (pi, pi); 'all' for the whole folded grid; 'path' for\n"
              "Gamma-X-M-Gamma; a grid point (x, y) or a list of them, 0 <= x, y <= L/2.  momentum: (qx, qy)\n"
              "in units of pi, or a list, off the grid (direct route alone).  frequencies: M, m = 0 .. M-1\n"
              "(None for 17, at most NF + 1 with the fft route).  real_frequencies=(w0, w1, N), a tuple, with\n"
              "broadening=eta: z = w + i eta at N frequencies from w0 to w1, spaced as numpy.linspace\n"
              "spaces them; or a list or 1-D array of the frequencies w themselves (direct route alone).\n"
              "interaction: U or a list; adds the RPA responses `spin` and `charge`.  hopping, mu, density:\n"
              "the band (lattice None for 16, hopping None for t = 2; density in electrons per site with\n"
              "both spins finds mu); convention='usual' reads hopping=(t, t', t'') in the usual signs (the\n"
              "table below).  threads: None for every hardware thread; the values never depend on it.\n"
              "Every argument is a keyword; a count is an int (Python's or numpy's), a value a real\n"
              "number, and anything else raises TypeError naming the argument and what it got.\n\n"
              "The work runs without the GIL on a thread of its own: Ctrl-C (a notebook's interrupt)\n"
              "raises KeyboardInterrupt within a fraction of a second, freeing what the run held.\n"
              "progress: None (default), True for a bar with the time left on sys.stderr, or a callable\n"
              "progress(done, total, label), called from the calling thread; an exception it raises\n"
              "ends the call.\n\n"
              "Returns a Result: values (dict of complex128 arrays, no copy), nu or w, points or momenta,\n"
              "spin, charge, unstable, parameters.  Raises ValueError for an argument the library does not\n"
              "accept, with its message, and MemoryError, before allocating, for a run that would not fit.\n"
              "\n"
              "Models: with model= (a TightBinding) or mesh=, the orbital-resolved bubble of a\n"
              "tight-binding model, chi0_ab,cd(q, tau) = -(1/N) sum_k G_bc(k + q, tau) G_da(k, -tau)\n"
              "taken to z = i nu_m or w + i broadening, on the full mesh of reduced momenta\n"
              "k = (i1/L1, i2/L2, i3/L3) (no folding; help(bubble.ModelResult) states the conventions).  mesh: L for (L, L, 1), (L1, L2) or\n"
              "(L1, L2, L3), any sizes from 1 (default (lattice, lattice, 1)); mesh= alone takes the band of\n"
              "`hopping` as a one-orbital model, TightBinding.square_band(t, t1, t2), whose charge bubble\n"
              "is the chi0 above.  routes: 'dlr' (default) and 'direct' (the band-basis sum, the exact\n"
              "reference, O(N^2) per frequency).  q: None for (L1/2, L2/2, L3/2), 'all' for the whole mesh\n"
              "[i1][i2][i3], a mesh point (i1, i2[, i3]) or a list or (P, d) integer array of them.\n"
              "orbitals: 'charge' (default) for sum_{a,c} chi0_aa,cc, 'all' for every quadruple.  mu,\n"
              "density (electrons per unit cell with both spins, 0 < N < 2 n), temperature, frequencies,\n"
              "real_frequencies with broadening (direct route alone), accuracy and threads as above;\n"
              "nf, accept_unconverged_nf, momentum, interaction, tail_correction and equal_energies are\n"
              "the built-in band's and raise ValueError.  Returns a ModelResult.\n")
              .c_str(),
          py::kw_only(), py::arg("temperature") = defaults.temperature, py::arg("lattice") = py::none(),
          py::arg("hopping") = py::none(), py::arg("mu") = py::none(), py::arg("density") = py::none(),
          py::arg("routes") = py::none(), py::arg("nf") = py::none(),
          py::arg("accept_unconverged_nf") = defaults.accept_unconverged_nf, py::arg("q") = py::none(),
          py::arg("momentum") = py::none(), py::arg("frequencies") = py::none(),
          py::arg("real_frequencies") = py::none(), py::arg("broadening") = py::none(),
          py::arg("interaction") = py::none(), py::arg("tail_correction") = py::none(),
          py::arg("equal_energies") = py::none(), py::arg("accuracy") = py::none(),
          py::arg("threads") = py::none(), py::arg("model") = py::none(), py::arg("mesh") = py::none(),
          py::arg("orbitals") = py::none(), py::arg("convention") = py::none(), py::arg("progress") = py::none());

    // sweep_nf stands before kw_only and may be given by position; the rest need their names. The
    // order is again that of the C++ parameters.
    m.def("convergence_study", &convergence_study,
          doc("For each NF of sweep_nf (powers of two), the largest |chi0 - exact| over the points and\n"
              "m < M of the FFT route without and with the tail correction ('fft_tail_off', 'fft_tail_on')\n"
              "and of the direct route with equal energies omitted ('direct_omit'), the exact values being\n"
              "the direct route with equal energies at their limit.  Returns a dict of columns: nf (int\n"
              "array), route (list of str), max_error (float array), the rows of the command's --sweep-nf.\n"
              "The other arguments, keywords all, are chi0's, progress and Ctrl-C included.\n")
              .c_str(),
          py::arg("sweep_nf"), py::kw_only(), py::arg("temperature") = defaults.temperature,
          py::arg("lattice") = py::none(), py::arg("hopping") = py::none(), py::arg("mu") = py::none(),
          py::arg("density") = py::none(), py::arg("q") = py::none(), py::arg("frequencies") = py::none(),
          py::arg("threads") = py::none(), py::arg("convention") = py::none(), py::arg("progress") = py::none());

    // Laid out like convergence_study, so that the two can be called alike.
    m.def("accuracy_study", &accuracy_study,
          doc("The dlr route's counterpart of convergence_study: for each tolerance of sweep_accuracy, the\n"
              "rank and cut-off of its basis and the largest |chi0 - exact| over the points and m < M,\n"
              "exact being the direct route with equal energies at their limit.  Returns a dict of\n"
              "columns: accuracy, rank, cutoff, max_error, the rows of the command's --sweep-accuracy.\n"
              "The other arguments, keywords all, are chi0's, progress and Ctrl-C included.\n")
              .c_str(),
          py::arg("sweep_accuracy"), py::kw_only(), py::arg("temperature") = defaults.temperature,
          py::arg("lattice") = py::none(), py::arg("hopping") = py::none(), py::arg("mu") = py::none(),
          py::arg("density") = py::none(), py::arg("q") = py::none(), py::arg("frequencies") = py::none(),
          py::arg("threads") = py::none(), py::arg("convention") = py::none(), py::arg("progress") = py::none());

    // The order differs from chi0's: model, mesh, kanamori and vertex come after progress, as in
    // the C++ signature. temperature_range stays None here, because its meaning depends on the
    // branch that leading_instability takes.
    m.def("leading_instability", &leading_instability,
          doc("The leading instability of the paramagnet: the Q that maximises chi0(q, 0) over every point\n"
              "of the folded grid (direct route, exact static sum), the maximum, and U_c = 1/max (Stoner;\n"
              "None where chi0 is 0 to underflow, a band far from mu).\n\n"
              "With interaction=U also every critical temperature T_c in temperature_range=(low, high) at\n"
              "which U max_q chi0(q, 0; T) = 1: log(U max chi0) is scanned in log T with neighbours less\n"
              "than a factor 1.25 (scan_ratio) apart, so that every window of stability or instability\n"
              "wider than that is found, and each sign change refined by regula falsi to a relative\n"
              "tolerance of 1e-10; with the density held, mu is found anew at every temperature.\n\n"
              "Returns a dict: at_temperature, and with an interaction\n"
              "  crossings             every crossing, highest T first, each a maximum as below with\n"
              "                        unstable_below: True where the paramagnet is unstable just below\n"
              "                        T_c, False where it is stable again below it (reentrant)\n"
              "  critical_temperature  the highest crossing (None without one); crossing: whether any\n"
              "  temperature_range     (low, high) as searched; at_low, at_high the maxima there\n"
              "  may_cross_below       U max chi0 still moves towards 1 as T falls at low: widen low\n"
              "  may_cross_above       unstable at high, or U max chi0 still growing as T rises there:\n"
              "                        widen high\n"
              "  tolerance, scan_ratio, steps (static sums over the grid)\n"
              "each maximum a dict of temperature, q, q_pi, chi0_max, critical_interaction.  The other\n"
              "arguments, keywords all, are chi0's, progress and Ctrl-C included.\n\n"
              "Models: with model= or mesh= and kanamori=U, (U, J) (U' = U - 2J, J' = J) or (U, U', J, J'),\n"
              "or vertex=path (a file of lines 'spin|charge a b c d re [im]'), the largest eigenvalue of\n"
              "U^s chi0(q, 0) (spin) and of -U^c chi0(q, 0) (charge) over the whole mesh, the first q in mesh\n"
              "order where it is reached, and its mode d rho_ab = <c+_a c_b> as an (n, n) array (the\n"
              "eigenvector of chi0 U; order 'orbital' for a charge mode with little orbital-uniform part):\n"
              "the paramagnet is unstable where the eigenvalue reaches 1.  The dlr route's static values\n"
              "with its bound pick the points that may hold each maximum and the exact sum is taken there.\n"
              "With temperature_range, every T_c where the leading eigenvalue crosses 1, as above, mu found\n"
              "anew at every temperature where density= is given.  Returns a dict: at_temperature, and with\n"
              "a range crossings, critical_temperature, at_low, at_high, may_cross_below, may_cross_above;\n"
              "each maximum a dict of temperature, mu, spin and charge (eigenvalue, q, order, density_part,\n"
              "mode), leading, error_bound.\n")
              .c_str(),
          py::kw_only(), py::arg("temperature") = defaults.temperature, py::arg("lattice") = py::none(),
          py::arg("hopping") = py::none(), py::arg("mu") = py::none(), py::arg("density") = py::none(),
          py::arg("interaction") = py::none(), py::arg("temperature_range") = py::none(),
          py::arg("threads") = py::none(), py::arg("convention") = py::none(), py::arg("progress") = py::none(),
          py::arg("model") = py::none(), py::arg("mesh") = py::none(), py::arg("kanamori") = py::none(),
          py::arg("vertex") = py::none());

    // Has no progress argument, in keeping with rpa, which works on the calling thread. Giving
    // neither kanamori nor vertex is allowed by the signature and refused in vertex_of.
    m.def("rpa", &rpa,
          doc("The RPA responses of a model's bubble: chi0 a ModelResult of chi0(model=..., orbitals='all'),\n"
              "kanamori=U, (U, J) (U' = U - 2J, J' = J) or (U, U', J, J') for the Hubbard-Kanamori interaction\n"
              "  U sum_a n_a,up n_a,down + U' sum_{a<b} n_a n_b + J sum_{a<b,s,s'} c+_as c+_bs' c_as' c_bs\n"
              "  + J' sum_{a!=b} c+_a,up c+_a,down c_b,down c_b,up,\n"
              "or vertex=path for U^s, U^c given entry by entry (lines 'spin|charge a b c d re [im]').\n"
              "chi_s = chi0 (1 - U^s chi0)^-1 and chi_c = chi0 (1 + U^c chi0)^-1 as n^2 x n^2 matrices over the\n"
              "pairs (ab) = a n + b at every point and frequency, per spin as chi0 (for one orbital\n"
              "chi0/(1 -+ U chi0)); docs/rpa.md derives U^s and U^c from the interaction.  Returns a dict:\n"
              "spin, charge (per route, arrays of chi0's shape), spin_trace, charge_trace (sum_{a,c}\n"
              "chi_aa,cc, what a measurement sees: the charge susceptibility and twice <S^z; S^z>), and\n"
              "vertex_spin, vertex_charge (n^2 x n^2).  Raises ValueError where 1 -+ U chi0 is singular.\n")
              .c_str(),
          py::arg("chi0"), py::kw_only(), py::arg("kanamori") = py::none(), py::arg("vertex") = py::none());

    // The defaults of channel, eigenvalues, tolerance and orbital_symmetry are real values and not
    // None, because eliashberg reads these four without a test for None.
    m.def("eliashberg", &eliashberg,
          doc("The linearized gap equation of spin-fluctuation pairing for a model (model= or mesh= with\n"
              "hopping=, as chi0's) and its interaction (kanamori= or vertex=, as rpa's):\n"
              "  lambda Delta_ab(k) = -(1/N) sum_k' sum_cd K_ab,cd(k - k') F_cd(k'),\n"
              "  F_cd(k) = sum_ef [T sum_n G_ce(k, i w_n) G_df(-k, -i w_n)] Delta_ef(k),\n"
              "with the full G of the bands (the frequency sum in closed form) and the static kernel of the\n"
              "RPA's fluctuations, K = {(1/2)[U^s chi_s U^s - U^c chi_c U^c] + p [U^s + U^s chi_s U^s]}_ac,bd\n"
              "at q = k - k' (docs/rpa.md; one orbital: U + 3/2 U^2 chi_s - 1/2 U^2 chi_c for the singlet),\n"
              "in the channel Delta_ab(k) = p Delta_ba(-k), channel='singlet' (p = 1) or 'triplet' (-1).\n"
              "The `eigenvalues` largest lambda (lambda -> 1 at T_c) by a block Krylov-Schur solver, each\n"
              "to ||A y - lambda y|| <= tolerance max|lambda|.  Refused (ValueError) where the RPA is not\n"
              "defined: the leading eigenvalue of U^s chi0 or -U^c chi0 reaches 1 (the message gives it).\n"
              "Returns a dict: eigenvalues, residuals, gaps (complex, (K, L1, L2, L3, n, n): Delta_ab(k), unit\n"
              "norm, no copy), symmetry (the leading irreducible representation's label for the square or\n"
              "cubic mesh, 'unclassified' otherwise; orbital_symmetry='invariant' maps each orbital to\n"
              "itself, 'vector' turns the n orbitals as the components of a vector: p_x, p_y or xz, yz on the\n"
              "square mesh, p_x, p_y, p_z on the cubic one), irreps (each gap's\n"
              "weights), onsite, point_group, dimension, spin_eigenvalue, charge_eigenvalue, temperature,\n"
              "mu, applications, converged.  Progress and Ctrl-C as chi0's.\n")
              .c_str(),
          py::kw_only(), py::arg("temperature") = defaults.temperature, py::arg("lattice") = py::none(),
          py::arg("hopping") = py::none(), py::arg("mu") = py::none(), py::arg("density") = py::none(),
          py::arg("threads") = py::none(), py::arg("convention") = py::none(), py::arg("model") = py::none(),
          py::arg("mesh") = py::none(), py::arg("kanamori") = py::none(), py::arg("vertex") = py::none(),
          py::arg("channel") = "singlet", py::arg("eigenvalues") = 4, py::arg("tolerance") = 1e-10,
          py::arg("orbital_symmetry") = "invariant", py::arg("progress") = py::none());

    // save, load, pickling, full_zone, the path and xarray (python/data.cpp).
    bubble_python::bind_data(m);
}
