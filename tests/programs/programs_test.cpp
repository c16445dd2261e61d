// The program of this parameter set, run as a process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "programs/experiment.h"
#include "programs/report.h"
#include "programs/routes.h"
#include "routes/direct_bubble.h"
#include "tests/support/process.h"
#include "tests/support/text.h"

namespace {

using namespace bubble::program;


// A double as the report writes it: the text parses completely and formats
// back to itself.
bool is_report_double(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return *end == '\0' && format_double(value) == text;
}

bool is_value_line(const std::string& line)
{
    const std::string::size_type comma = line.find(',');
    return line.size() >= 5 && line.front() == '(' && line.back() == ')' && comma != std::string::npos &&
           is_report_double(line.substr(1, comma - 1)) &&
           is_report_double(line.substr(comma + 1, line.size() - comma - 2));
}

constexpr int report_lines = 38;
constexpr int fft_block_first = 2;     // lines are numbered from 1
constexpr int direct_block_first = 21;

class Program : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        run_ = new ProcessResult(run_process(BUBBLE_PROGRAM_PATH));
        lines_ = new std::vector<std::string>(split_lines(run_->out));
    }
    static void TearDownTestSuite()
    {
        delete lines_;
        delete run_;
    }

    static const std::string& line(int number) { return (*lines_)[static_cast<std::size_t>(number - 1)]; }

    static ProcessResult* run_;
    static std::vector<std::string>* lines_;
};

ProcessResult* Program::run_ = nullptr;
std::vector<std::string>* Program::lines_ = nullptr;

}  // namespace

TEST_F(Program, ExitsWithStatusZeroAndNothingOnStandardError)
{
    ASSERT_TRUE(run_->exited) << BUBBLE_PROGRAM_NAME << " did not exit normally, signal " << run_->signal;
    EXPECT_EQ(run_->status, 0) << BUBBLE_PROGRAM_NAME;
    EXPECT_EQ(run_->err, "") << BUBBLE_PROGRAM_NAME;
}

TEST_F(Program, ReportLayout)
{
    ASSERT_FALSE(run_->out.empty());
    EXPECT_EQ(run_->out.back(), '\n') << "the report ends without a newline";
    ASSERT_EQ(lines_->size(), static_cast<std::size_t>(report_lines)) << run_->out;
    EXPECT_EQ(line(1), "k=(8,8)");
    EXPECT_EQ(line(19), "");
    EXPECT_EQ(line(20), "k=(8,8)");
    EXPECT_EQ(line(38), "");
}

// The FFT route's block holds chi0((pi, pi), i nu_m), m = 0 .. 16, as the
// route computes it here in the test process (its values are checked against
// the mathematics in the route's own tests).
TEST_F(Program, FftBlockHoldsTheRoutesBubbleAtPiPi)
{
    ASSERT_EQ(lines_->size(), static_cast<std::size_t>(report_lines));
    const std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());
    fft_route_bubble(arrays->green_kw, arrays->green_rt, arrays->bubble_rt, arrays->bubble_qw);
    for (int m = 0; m < NPRINT; ++m) {
        EXPECT_TRUE(is_value_line(line(fft_block_first + m))) << "line " << fft_block_first + m;
        EXPECT_EQ(line(fft_block_first + m), format_complex(arrays->bubble_qw[8][8][m]))
            << "line " << fft_block_first + m << ", m = " << m;
    }
}

// chi0((pi, pi), i nu_m) for m = 0 .. 16, equal energies omitted, computed
// here in the test process.
TEST_F(Program, DirectBlockHoldsTheBubbleAtPiPi)
{
    ASSERT_EQ(lines_->size(), static_cast<std::size_t>(report_lines));
    namespace detail = bubble::detail;
    const detail::Momentum pi_pi = detail::grid_momentum(program_model, detail::GridPoint{8, 8});
    for (int m = 0; m < NPRINT; ++m) {
        const Complex chi =
            detail::bare_bubble(program_model, pi_pi, detail::boson_freq(program_model, m), detail::EqualEnergies::omit);
        EXPECT_EQ(line(direct_block_first + m), format_complex(chi))
            << "line " << direct_block_first + m << ", m = " << m;
    }
}

// The whole report, byte for byte, against the one pinned for this set.
TEST_F(Program, ReportEqualsThePinnedReport)
{
    std::ifstream in(std::string(BUBBLE_PINNED_DIR) + "/" + BUBBLE_PROGRAM_NAME + ".report", std::ios::binary);
    if (!in) {
        GTEST_SKIP() << "no pinned report for " << BUBBLE_PROGRAM_NAME;
    }
    const std::string pinned((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(run_->out, pinned);
}
