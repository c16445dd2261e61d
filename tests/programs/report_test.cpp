#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "programs/report.h"

using namespace bubble::program;

// General notation, six significant digits: scientific when the decimal
// exponent of the value rounded to six digits is below -4 or at least 6;
// trailing zeros and a trailing point dropped; exponents with a sign and three
// digits.  The rounding cases are decided by the binary value: 99999.95 is
// 99999.949999..., 9.999995 is 9.9999950000...02.
TEST(FormatDouble, GeneralNotationWithThreeDigitExponents)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.5"},
        {-2e-06, "-2e-006"},
        {1234567.0, "1.23457e+006"},
        {0.0001, "0.0001"},
        {1e-05, "1e-005"},
        {-0.0, "-0"},
        {0.0, "0"},
        {123456.0, "123456"},
        {100000.0, "100000"},
        {1000000.0, "1e+006"},
        {999999.4, "999999"},
        {999999.5, "1e+006"},
        {1e-300, "1e-300"},
        {-1.5e+100, "-1.5e+100"},
        {0.00012345678, "0.000123457"},
        {-0.000123, "-0.000123"},
        {9.999995, "10"},
        {9.9999949, "9.99999"},
        {0.000099999996, "0.0001"},
        {0.0000999999449, "9.99999e-005"},
        {99999.95, "99999.9"},
        {99999.96, "100000"},
        {0.1 + 0.2, "0.3"},
        {1e-310, "1e-310"},
        {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
        {std::numeric_limits<double>::max(), "1.79769e+308"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_double(c.value), c.text) << "value " << c.value;
    }
}

TEST(FormatComplex, ParenthesesAndCommaWithoutSpaces)
{
    struct Case {
        Complex value;
        const char* text;
    };
    const Case cases[] = {
        {Complex(0.5, -0.000002), "(0.5,-2e-006)"},
        {Complex(1234567.0, 0.0), "(1.23457e+006,0)"},
        {Complex(0.0001, 0.00001), "(0.0001,1e-005)"},
        {Complex(0.5, -0.0), "(0.5,-0)"},
        {Complex(-0.0, 0.0), "(-0,0)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_complex(c.value), c.text);
    }
}

namespace {

// Decimal comma and grouping by thousands: what the report must not pick up
// from the global locale.
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

class GlobalLocale : public testing::Test {
protected:
    void SetUp() override { previous_ = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals)); }
    void TearDown() override { std::locale::global(previous_); }

private:
    std::locale previous_;
};

}  // namespace

TEST_F(GlobalLocale, ReportUsesTheClassicLocale)
{
    EXPECT_EQ(format_double(1234.5), "1234.5");
    EXPECT_EQ(format_double(123456.0), "123456");
    EXPECT_EQ(format_complex(Complex(0.25, -98765.4)), "(0.25,-98765.4)");
}

namespace {

// A stream buffer without a buffer of its own: it sees every write as it is
// made and records where the text stood at each flush.
class RecordingBuffer : public std::streambuf {
public:
    std::string text;
    std::vector<std::string> writes;
    std::vector<std::string::size_type> flushed_at;

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            writes.emplace_back(1, traits_type::to_char_type(c));
            text.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        writes.emplace_back(s, static_cast<std::string::size_type>(n));
        text.append(s, static_cast<std::string::size_type>(n));
        return n;
    }
    int sync() override
    {
        flushed_at.push_back(text.size());
        return 0;
    }
};

// Every grid point and slot holds a different value, 1000 x + 100 y + m for the
// real part, so a line from the wrong point or slot shows.
class ReportBlock : public testing::Test {
protected:
    struct Grid {
        FoldedGrid<NB> bubble_qw;
    };

    void SetUp() override
    {
        for (int x = 0; x < folded_extent; ++x) {
            for (int y = 0; y < folded_extent; ++y) {
                for (int m = 0; m < NB; ++m) {
                    grid_->bubble_qw[x][y][m] = Complex(1000.0 * x + 100.0 * y + m, -(m + 0.5));
                }
            }
        }
    }

    static std::string value_line(int m) { return "(" + std::to_string(8800 + m) + ",-" + std::to_string(m) + ".5)"; }

    std::unique_ptr<Grid> grid_{new Grid()};
};

}  // namespace

TEST_F(ReportBlock, LabelSeventeenValuesAtEightEightAndAnEmptyLine)
{
    std::ostringstream out;
    write_report_block(out, grid_->bubble_qw);

    std::string expected = "k=(8,8)\n";
    for (int m = 0; m < NPRINT; ++m) {
        expected += value_line(m) + "\n";
    }
    expected += "\n";
    EXPECT_EQ(out.str(), expected);
}

TEST_F(ReportBlock, EachValueWrittenWholeAndEachLineFlushed)
{
    RecordingBuffer buffer;
    std::ostream out(&buffer);
    write_report_block(out, grid_->bubble_qw);

    std::vector<std::string::size_type> line_ends;
    for (std::string::size_type i = 0; i < buffer.text.size(); ++i) {
        if (buffer.text[i] == '\n') {
            line_ends.push_back(i + 1);
        }
    }
    EXPECT_EQ(line_ends.size(), static_cast<std::size_t>(NPRINT + 2));
    EXPECT_EQ(buffer.flushed_at, line_ends);

    for (int m = 0; m < NPRINT; ++m) {
        const std::string line = value_line(m);
        bool whole = false;
        for (const std::string& write : buffer.writes) {
            whole = whole || write.compare(0, line.size(), line) == 0;
        }
        EXPECT_TRUE(whole) << line << " is not written as one string";
    }
}
