// The command's CSV writer against the formatting it replaced, in the same
// run: rows of the dlr route's shape (grid points, the imaginary axis, no
// responses: route,qx,qy,m,re,im,nu) written to a stream that discards them,
// the new writer on 1 thread and on 15, the old one on 1.  The run ends with
// ns per row and each time over the old formatting's.
//
//   build/bench/csv_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

#include "bench/bench_support.h"
#include "command/output.h"

namespace {

using Complex = bubble::Complex;

// Points (x, y), x = 0 .. 128, y = 0 .. 31, and M = 1024: 4.2 million rows,
// values of chi0's size and digits (17 significant digits, most of them).
constexpr int points_x = 129;
constexpr int points_y = 32;
constexpr int frequencies = 1024;
constexpr double temperature = 0.001;
constexpr double rows = static_cast<double>(points_x) * points_y * frequencies;

// The points (x, y), x < columns, y < points_y, at every frequency.
bubble::Result result_of(int columns)
{
    bubble::Result r;
    for (int x = 0; x < columns; ++x) {
        for (int y = 0; y < points_y; ++y) {
            r.points.push_back({x, y});
        }
    }
    for (int m = 0; m < frequencies; ++m) {
        r.nu.push_back(2.0 * m * 3.141592653589793 * temperature);
    }
    bubble::RouteValues values;
    values.route = bubble::Route::dlr;
    std::mt19937_64 gen(12345);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-6, 0);
    values.values.resize(r.points.size() * static_cast<std::size_t>(frequencies));
    for (Complex& v : values.values) {
        v = Complex(std::ldexp(mantissa(gen), exponent(gen)), std::ldexp(mantissa(gen), exponent(gen) - 8));
    }
    r.routes.push_back(std::move(values));
    return r;
}

const bubble::Result& band_result()
{
    static const bubble::Result result = result_of(points_x);
    return result;
}

// A stream that counts what it is given and keeps none of it.
class Discard : public std::streambuf {
public:
    std::size_t bytes = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        bytes += static_cast<std::size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        ++bytes;
        return traits_type::not_eof(c);
    }
};

// The formatting the writer replaced: one line built in place per row,
// every field by std::to_chars (nu_m and the point's indices again in every
// row), and one write to the stream per row.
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
    static constexpr std::size_t capacity = 512;
    std::size_t end_of(std::to_chars_result result) const { return static_cast<std::size_t>(result.ptr - buffer_); }

    char buffer_[capacity];
    std::size_t length_ = 0;
};

void old_csv(const bubble::Result& result, std::ostream& out)
{
    out << "route,qx,qy,m,re,im,nu\n";
    const std::size_t count = result.nu.size();
    Line line;
    for (const bubble::RouteValues& route : result.routes) {
        for (std::size_t i = 0; i < result.points.size(); ++i) {
            for (std::size_t m = 0; m < count; ++m) {
                const Complex v = route.values[i * count + m];
                line.text(bubble::route_name(route.route));
                line.character(',');
                line.number(result.points[i].x);
                line.character(',');
                line.number(result.points[i].y);
                line.character(',');
                line.number(m);
                line.character(',');
                line.number(v.real());
                line.character(',');
                line.number(v.imag());
                line.character(',');
                line.number(result.nu[m]);
                line.character('\n');
                line.write(out);
            }
        }
    }
}

void new_csv(const bubble::Result& result, std::ostream& out, int threads)
{
    bubble::command::Invocation invocation;
    invocation.format = bubble::command::OutputFormat::csv;
    invocation.request.threads = threads;
    bubble::command::write_result(invocation, result, out);
}

// Both write the same bytes, or there is nothing to compare.
void check_same_text()
{
    std::ostringstream before;
    std::ostringstream after;
    const bubble::Result result = result_of(3);
    old_csv(result, before);
    new_csv(result, after, 15);
    if (before.str() != after.str()) {
        std::fprintf(stderr, "csv_bench: the writer's text differs from the old formatting's\n");
        std::exit(1);
    }
}

void old_formatting(benchmark::State& state)
{
    for (auto _ : state) {
        Discard sink;
        std::ostream out(&sink);
        old_csv(band_result(), out);
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.counters["rows"] = rows;
}

void writer(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Discard sink;
        std::ostream out(&sink);
        new_csv(band_result(), out, threads);
        benchmark::DoNotOptimize(sink.bytes);
    }
    state.counters["rows"] = rows;
}

BENCHMARK(old_formatting)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(writer)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

class RatioReporter : public TimesReporter {
public:
    RatioReporter() : TimesReporter("min") {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double* old = time("old_formatting/real_time");
        if (old == nullptr) {
            return;
        }
        std::printf("\nns per row, and time over the old formatting's, same run:\n");
        std::printf("  %-24s %7.1f ns  %5.2f\n", "old formatting, 1 thread", per_row(*old), 1.0);
        for (const char* threads : {"1", "15"}) {
            const double* t = time(std::string("writer/threads:") + threads + "/real_time");
            if (t != nullptr) {
                std::printf("  writer, %-16s %7.1f ns  %5.2f\n", (std::string(threads) + " thread(s)").c_str(),
                            per_row(*t), *t / *old);
            }
        }
    }

private:
    // The reporter's times are in the benchmarks' unit, milliseconds.
    static double per_row(double milliseconds) { return milliseconds * 1e6 / rows; }
};

}  // namespace

int main(int argc, char** argv)
{
    check_same_text();
    RatioReporter reporter;
    return run_benchmarks(argc, argv, {}, &reporter);
}
