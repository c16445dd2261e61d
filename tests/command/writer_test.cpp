// The JSON writers write as they go, holding no document: their text must be
// the text nlohmann's dump(1) gives for the same document, byte for byte, and
// every double must read back as itself.  A document parsed from the text
// and dumped again is the oracle: the dump is the same bytes only where the
// layout (indent, separators, empty arrays) and the text of every number
// (Grisu2's shortest round trip, "1.0", "-0.0", "1e-05", null for what is not
// finite) are the serializer's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/bubble.h"
#include "command/options.h"
#include "command/output.h"

namespace {

using Json = nlohmann::ordered_json;
using bubble::Complex;

// Doubles whose text is easy to get wrong: signed zero, the smallest
// subnormal, the largest finite, a value between decades, integers that
// need and do not need an exponent, and those with no JSON text at all.
const std::vector<double> hard_doubles = {
    0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 1.0 / 3.0, -2.5, 1e-5, 1e21,
    123456789012345678.0, 1e16, 1e15, std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

std::vector<Complex> values_of(std::size_t count, std::size_t offset)
{
    std::vector<Complex> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = Complex(hard_doubles[(i + offset) % hard_doubles.size()],
                            hard_doubles[(3 * i + offset + 1) % hard_doubles.size()]);
    }
    return values;
}

bubble::command::Invocation json_invocation()
{
    bubble::command::Invocation invocation;
    invocation.format = bubble::command::OutputFormat::json;
    return invocation;
}

// The text parsed and dumped again as the command's documents were dumped.
std::string dumped_again(const std::string& text)
{
    std::ostringstream out;
    out << std::setw(1) << Json::parse(text) << '\n';
    return out.str();
}

// The number a JSON value holds, NaN for null.
double number_of(const Json& value)
{
    return value.is_null() ? std::numeric_limits<double>::quiet_NaN() : value.get<double>();
}

// Whether the text read back is the double written, bit for bit, and reads
// as a double ("1.0", not "1"); a double that is not finite is written as
// null.
bool reads_back(const Json& value, double written)
{
    if (!std::isfinite(written)) {
        return value.is_null();
    }
    const double read = number_of(value);
    return value.is_number_float() && std::memcmp(&read, &written, sizeof read) == 0;
}

bubble::Result band_result(bool momenta)
{
    bubble::Result result;
    const std::size_t frequencies = 3;
    if (momenta) {
        result.momenta = {{0.5, -0.25}, {1e-5, 1.0}};
        result.w = {-1.0, 0.0, 2.5};
    } else {
        result.points = {{0, 0}, {4, 2}};
        result.nu = {0.0, 0.6283185307179586, 1.2566370614359172};
    }
    result.parameters = {{"temperature", 0.1},      {"nf", 0LL},
                         {"tail_correction", std::string("none")}, {"mu", -0.0},
                         {"interaction", 1.5},      {"interaction", -2.0}};
    for (bubble::Route route : {bubble::Route::dlr, bubble::Route::direct}) {
        bubble::RouteValues values;
        values.route = route;
        values.values = values_of(2 * frequencies, result.routes.size());
        for (double u : {1.5, -2.0}) {
            bubble::ResponseValues responses;
            responses.interaction = u;
            responses.spin = values_of(2 * frequencies, 5);
            responses.charge = values_of(2 * frequencies, 7);
            values.responses.push_back(responses);
        }
        result.routes.push_back(values);
    }
    return result;
}

}  // namespace

// A run's document on the imaginary axis at grid points and on the real axis
// at momenta, with responses: the serializer's own text, and every value read
// back as the double written.
TEST(CommandWriters, AJsonRunIsTheTextOfTheDocumentDumped)
{
    for (bool momenta : {false, true}) {
        const bubble::Result result = band_result(momenta);
        std::ostringstream out;
        bubble::command::write_result(json_invocation(), result, out);
        const std::string text = out.str();
        ASSERT_EQ(dumped_again(text), text) << (momenta ? "momenta" : "grid points");
        const Json document = Json::parse(text);
        EXPECT_TRUE(document.at("parameters").at("nf").is_number_integer());
        EXPECT_EQ(document.at("parameters").at("interactions"), Json::parse("[1.5, -2.0]"));
        const Json& results = document.at("results");
        ASSERT_EQ(results.size(), 4u);
        for (std::size_t r = 0; r < result.routes.size(); ++r) {
            for (std::size_t i = 0; i < 2; ++i) {
                const Json& entry = results.at(r * 2 + i);
                EXPECT_EQ(entry.at("route"), bubble::route_name(result.routes[r].route));
                for (std::size_t m = 0; m < 3; ++m) {
                    const Complex v = result.routes[r].values[i * 3 + m];
                    EXPECT_TRUE(reads_back(entry.at("re").at(m), v.real())) << v.real();
                    EXPECT_TRUE(reads_back(entry.at("im").at(m), v.imag())) << v.imag();
                }
            }
        }
        const Json& axis = document.at(momenta ? "w" : "nu");
        ASSERT_EQ(axis.size(), 3u);
        for (std::size_t m = 0; m < 3; ++m) {
            EXPECT_TRUE(reads_back(axis.at(m), momenta ? result.w[m] : result.nu[m]));
        }
    }
}

// A model's document, the charge bubble (one number per frequency) and every
// quadruple (an array per frequency), on both axes.
TEST(CommandWriters, AJsonModelIsTheTextOfTheDocumentDumped)
{
    for (bubble::Orbitals selection : {bubble::Orbitals::charge, bubble::Orbitals::all}) {
        bubble::ModelResult result;
        result.mesh = {2, 1, 1};
        result.orbitals = 2;
        result.dimension = 2;
        result.selection = selection;
        result.temperature = 0.05;
        result.beta = 20.0;
        result.mu = -0.0;
        result.density = 1.8;
        result.accuracy = 1e-12;
        result.dlr_cutoff = 160.0;
        result.dlr_rank = 40;
        result.points = {{0, 0, 0}, {1, 0, 0}};
        const bool real = selection == bubble::Orbitals::all;
        (real ? result.w : result.nu) = {0.0, 1e-5};
        result.broadening = real ? 0.05 : 0.0;
        const std::size_t slots = result.slots();
        result.routes.push_back({bubble::Route::dlr, values_of(2 * 2 * slots, 3)});
        std::ostringstream out;
        bubble::command::write_model_result(json_invocation(), result, out);
        const std::string text = out.str();
        ASSERT_EQ(dumped_again(text), text) << (real ? "every quadruple" : "charge");
        const Json document = Json::parse(text);
        const Json& re = document.at("results").at(1).at("re");
        ASSERT_EQ(re.size(), 2u);
        for (std::size_t m = 0; m < 2; ++m) {
            for (std::size_t quad = 0; quad < slots; ++quad) {
                const Json& value = real ? re.at(m).at(quad) : re.at(m);
                EXPECT_TRUE(reads_back(value, result.routes[0].values[(2 + m) * slots + quad].real()));
            }
        }
    }
}

// The studies' documents, and an empty table of rows ([] as the serializer
// writes an empty array).
TEST(CommandWriters, AJsonStudyIsTheTextOfTheDocumentDumped)
{
    bubble::command::Invocation invocation = json_invocation();
    invocation.request.temperature = 0.1;
    for (std::size_t rows : {0, 3}) {
        std::vector<bubble::StudyRow> study;
        std::vector<bubble::AccuracyRow> accuracy;
        for (std::size_t i = 0; i < rows; ++i) {
            study.push_back({16 << i, "fft_tail_on", hard_doubles[i + 2]});
            accuracy.push_back({1e-6, 20 + static_cast<int>(i), 160.0, hard_doubles[i]});
        }
        std::ostringstream study_out;
        bubble::command::write_study(invocation, study, study_out);
        EXPECT_EQ(dumped_again(study_out.str()), study_out.str()) << rows << " rows";
        std::ostringstream accuracy_out;
        bubble::command::write_accuracy_study(invocation, accuracy, accuracy_out);
        EXPECT_EQ(dumped_again(accuracy_out.str()), accuracy_out.str()) << rows << " rows";
        EXPECT_EQ(Json::parse(study_out.str()).at("rows").size(), rows);
    }
}
