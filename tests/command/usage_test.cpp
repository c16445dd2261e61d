// The command line: what the command refuses, and its help and version.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <cctype>
#include <string>
#include <vector>

#include "tests/command/bubble_run.h"

namespace {

// Exit status of a refused command line, against the 0 that the help and version tests expect.
// Each refusal test in this file compares with this constant, so a change of the command's status
// is followed here in one place.
constexpr int status_usage = 2;

// A row of the first table. It asks only that the error line contains a text, where Refusal below
// asks how the line begins. The looser form also fits rows such as the stray argument "extra",
// where the thing to be named is not an option.
struct BadLine {
    std::vector<std::string> args;
    // Searched for anywhere in the line, not as a whole word. It points to a string literal, so
    // the row owns nothing.
    const char* names;  // what the one line on standard error must contain
};

}  // namespace

// Each bad command line ends with status 2 before anything is computed: one
// line on standard error that names the offending option (or argument), and
// nothing on standard output.
TEST(CommandUsage, RefusesBadCommandLines)
{
    // The rows take the different ways a value can fail: not a number, a good number with
    // something after it ("0.1x", "16a", "64.0"), out of range, too few or too many parts, and, in
    // the last three rows, no value at all. Some rows carry a second, valid option because the
    // limit depends on it: an index of --q may reach L/2, so "5,0" passes at the default L = 16
    // but not at "--lattice 8", where the limit is 4. Likewise the count 18 is too large only
    // because NF is 16, which allows 17.
    const BadLine cases[] = {
        {{"--temperature", "warm"}, "--temperature"},
        {{"--temperature", "0.1x"}, "--temperature"},
        {{"--temperature", "0"}, "--temperature"},
        {{"--temperature", "-0"}, "--temperature"},
        {{"--temperature", "-1"}, "--temperature"},
        {{"--temperature", "inf"}, "--temperature"},
        {{"--temperature", "nan"}, "--temperature"},
        {{"--temperature", "1e-320"}, "--temperature"},  // 1/T overflows
        {{"--temperature", ""}, "--temperature"},
        {{"--nf", "sixty"}, "--nf"},
        {{"--nf", "64.0"}, "--nf"},
        {{"--nf", "12"}, "--nf"},
        {{"--nf", "0"}, "--nf"},
        {{"--nf", "-64"}, "--nf"},
        {{"--nf", "2097152"}, "--nf"},  // 2^21
        {{"--nf", "18446744073709551616"}, "--nf"},  // beyond every integer type
        {{"--lattice", "16a"}, "--lattice"},
        {{"--lattice", "12"}, "--lattice"},
        {{"--lattice", "2"}, "--lattice"},
        {{"--lattice", "8192"}, "--lattice"},
        {{"--q", "9,8"}, "--q"},  // L = 16: X, Y <= 8
        {{"--q", "8,-1"}, "--q"},
        {{"--lattice", "8", "--q", "5,0"}, "--q"},
        {{"--q", "8"}, "--q"},
        {{"--q", "8,8,8"}, "--q"},
        {{"--q", "a,b"}, "--q"},
        {{"--q", ","}, "--q"},
        {{"--q", " 8,8"}, "--q"},
        {{"--q", "ALL"}, "--q"},
        {{"--frequencies", "0"}, "--frequencies"},
        {{"--route", "fft,direct", "--nf", "16", "--accept-unconverged-nf", "--frequencies", "18"},
         "--frequencies"},  // NF + 2
        {{"--route", "fft,direct", "--frequencies", "258"},
         "--frequencies"},  // NF + 2 at the default NF = 256 of T = 0.1, L = 16
        {{"--frequencies", "x"}, "--frequencies"},
        {{"--route", "fast"}, "--route"},
        {{"--format", "xml"}, "--format"},
        {{"--tail-correction", "maybe"}, "--tail-correction"},
        {{"--equal-energies", "sometimes"}, "--equal-energies"},
        {{"--threads", "0"}, "--threads"},
        {{"--threads", "-3"}, "--threads"},
        {{"--threads", "two"}, "--threads"},
        {{"--bogus"}, "--bogus"},
        {{"--quiet", "extra"}, "extra"},
        {{"--output", "/nonexistent-directory-of-bubble/values.csv"}, "--output"},
        {{"--nf"}, "--nf"},
        {{"--lattice", "16", "--temperature"}, "--temperature"},
        {{"--q"}, "--q"},
    };
    for (const BadLine& c : cases) {
        // This text is only the label of the failure messages; the command receives c.args itself.
        // The quotes keep an empty argument visible, as '' after its option.
        std::string line = "bubble";
        for (const std::string& arg : c.args) {
            line += " '" + arg + "'";
        }
        // No --quiet is added here, unlike in the tests below, so the refusal has to be a single
        // line even when the command is free to print its notes.
        const ProcessResult result = run_bubble(c.args);
        // Checked apart from the status, because a process ended by a signal has no exit status of
        // its own to judge. These are EXPECT checks, not ASSERT, so one bad row does not hide the
        // rows after it.
        EXPECT_TRUE(result.exited) << line << ": ended by signal " << result.signal;
        EXPECT_EQ(result.status, status_usage) << line << ": " << result.err;
        EXPECT_TRUE(result.out.empty()) << line << ": " << result.out.size() << " bytes on standard output";
        // A refusal that went on to print a usage text or a second message fails here, even if its
        // first line names the right option.
        EXPECT_TRUE(is_one_line(result.err)) << line << ": standard error is\n" << result.err;
        EXPECT_NE(result.err.find(c.names), std::string::npos)
            << line << ": standard error does not name " << c.names << ": " << result.err;
    }
}

// An option given an empty value has been given something that is not a
// value; it must not fall back silently to the default.
TEST(CommandUsage, RefusesEmptyValues)
{
    // The empty string is passed as an argument of its own, so this is not the case of an option
    // that ends the command line without a value. A silent fall back to the default would end as
    // an ordinary run, with status 0 and values on standard output, and the checks below would
    // catch it.
    for (const char* option : {"--q", "--frequencies", "--threads", "--route", "--format"}) {
        const ProcessResult result = run_bubble({option, "", "--quiet"});
        EXPECT_EQ(result.status, status_usage) << option << " '': " << result.err;
        EXPECT_TRUE(result.out.empty()) << option << " '': " << result.out.size() << " bytes on standard output";
        EXPECT_NE(result.err.find(option), std::string::npos) << option << " '': " << result.err;
    }
}

namespace {

// A row for expect_refusals, which fixes the beginning of the error line and not just a text
// inside it.
struct Refusal {
    std::vector<std::string> args;
    // One entry pins the option that must be blamed: "--mu 0.1 --density 0.5" has to name --mu, in
    // either order of the two. Several entries mean that any one of them will do, as when two
    // options clash. The list must not be empty, or the row can never pass.
    std::vector<std::string> options;  // the line begins "bubble: <one of them> accepts "
};

// Runs the command once for each row and applies the same checks to all of them. The two tests
// below differ only in their tables, so a new refusal needs only a new row.
void expect_refusals(const std::vector<Refusal>& cases)
{
    for (const Refusal& c : cases) {
        // The option goes after the row's own arguments, so it does not come between an option and
        // its value. A row must therefore not end in an option that still waits for its value,
        // since --quiet would then stand in that place; such rows belong in the first table. It
        // also means that a refusal has to be printed even when the run is asked to be quiet.
        const std::vector<std::string> args = with(c.args, {"--quiet"});
        const ProcessResult result = run_bubble(args);
        const std::string line = command_line(args);
        EXPECT_TRUE(result.exited) << line << ": ended by signal " << result.signal;
        EXPECT_EQ(result.status, status_usage) << line << ": " << result.err;
        EXPECT_TRUE(result.out.empty()) << line << ": " << result.out.size() << " bytes on standard output";
        EXPECT_TRUE(is_one_line(result.err)) << line << ": standard error is\n" << result.err;
        bool named = false;
        std::string names;
        for (const std::string& option : c.options) {
            // The word after the name makes this a match of the whole option: a line that begins
            // "bubble: --quiet accepts " does not count for --q. Once one option has matched, the
            // result stays true for the rest of the list.
            named = named || starts_with(result.err, "bubble: " + option + " accepts ");
            // Joins the candidates for the failure message, for example "--route or --sweep-nf".
            names += (names.empty() ? "" : " or ") + option;
        }
        EXPECT_TRUE(named) << line << ": the line does not begin with 'bubble: " << names << " accepts ': "
                           << result.err;
    }
}

}  // namespace

// The band, filling, response, real-axis, momentum and accuracy options on
// bad input: one line that names the option and what it accepts, status 2,
// nothing on standard output.
TEST(CommandUsage, RefusesBadValuesOfTheBandResponseAndAccuracyOptions)
{
    // Ends in the option itself, so that a row only adds the value: with(real, {"1:1:3"}) gives
    // "--route direct --broadening 0.1 --real-frequencies 1:1:3". The route and the broadening
    // have to be there and be valid. Without them --real-frequencies is refused for the
    // combination, in a line that may name the same option, and the row would pass without its
    // value having been tested.
    const std::vector<std::string> real = {"--route", "direct", "--broadening", "0.1", "--real-frequencies"};
    // Built like the list above, with the range still to be added. The search and its interaction
    // must be present, because --temperature-range without them is itself refused under the same
    // name, which would hide whether the bad range was noticed.
    const std::vector<std::string> search = {"--instability", "--interaction", "1", "--temperature-range"};
    // Some rules these rows hold: the ends 0 and 2 of the density are themselves refused; a range
    // needs its first end strictly below its second, so "0.1:0.1" fails as "1:0.1" does; an empty
    // item in a comma list, as in "1,,2" or "16,", is an error and is not skipped. The interaction
    // is stricter with --instability: a list or a negative value is accepted in an ordinary run,
    // but the search takes one positive number.
    expect_refusals({
        {{"--hopping", "1,2,3,4"}, {"--hopping"}},
        {{"--hopping", ""}, {"--hopping"}},
        {{"--hopping", "1,,2"}, {"--hopping"}},
        {{"--hopping", "inf"}, {"--hopping"}},
        {{"--hopping", "1,nan"}, {"--hopping"}},
        {{"--hopping", "1,2,x"}, {"--hopping"}},
        {{"--mu", "inf"}, {"--mu"}},
        {{"--mu", "nan"}, {"--mu"}},
        {{"--mu", "0.1.2"}, {"--mu"}},
        {{"--mu", "0.1", "--density", "0.5"}, {"--mu"}},
        {{"--density", "0.5", "--mu", "0"}, {"--mu"}},
        {{"--density", "0"}, {"--density"}},
        {{"--density", "2"}, {"--density"}},
        {{"--density", "-0.1"}, {"--density"}},
        {{"--density", "2.5"}, {"--density"}},
        {{"--density", "nan"}, {"--density"}},
        {{"--density", "half"}, {"--density"}},
        {{"--interaction", "nan"}, {"--interaction"}},
        {{"--interaction", "inf"}, {"--interaction"}},
        {{"--interaction", "-inf"}, {"--interaction"}},
        {{"--interaction", "1,"}, {"--interaction"}},
        {{"--interaction", ""}, {"--interaction"}},
        {{"--interaction", "1,x"}, {"--interaction"}},
        {{"--instability", "--interaction", "0"}, {"--interaction"}},
        {{"--instability", "--interaction", "-1"}, {"--interaction"}},
        {{"--instability", "--interaction", "nan"}, {"--interaction"}},
        {{"--instability", "--interaction", "1,2"}, {"--interaction"}},
        {with(search, {"1:0.1"}), {"--temperature-range"}},
        {with(search, {"0.1:0.1"}), {"--temperature-range"}},
        {with(search, {"0:1"}), {"--temperature-range"}},
        {with(search, {"1e-11:1"}), {"--temperature-range"}},
        {with(search, {"1:2e10"}), {"--temperature-range"}},
        {with(search, {"0.1"}), {"--temperature-range"}},
        {with(search, {"0.1:1:2"}), {"--temperature-range"}},
        {with(search, {"a:b"}), {"--temperature-range"}},
        {with(search, {"nan:1"}), {"--temperature-range"}},
        {with(real, {"1:1:3"}), {"--real-frequencies"}},
        {with(real, {"1:0:3"}), {"--real-frequencies"}},
        {with(real, {"0:1:0"}), {"--real-frequencies"}},
        {with(real, {"0:1:-1"}), {"--real-frequencies"}},
        {with(real, {"0:1"}), {"--real-frequencies"}},
        {with(real, {"0:1:2:3"}), {"--real-frequencies"}},
        {with(real, {"0:inf:3"}), {"--real-frequencies"}},
        {with(real, {"nan:1:3"}), {"--real-frequencies"}},
        {with(real, {"0:1:2.5"}), {"--real-frequencies"}},
        {with(real, {"0:1:1048578"}), {"--real-frequencies"}},
        {with(real, {""}), {"--real-frequencies"}},
        {{"--route", "direct", "--real-frequencies", "0:1:3"}, {"--real-frequencies", "--broadening"}},
        {{"--route", "direct", "--real-frequencies", "0:1:3", "--broadening", "0"}, {"--broadening"}},
        {{"--route", "direct", "--real-frequencies", "0:1:3", "--broadening", "-0.1"}, {"--broadening"}},
        {{"--route", "direct", "--real-frequencies", "0:1:3", "--broadening", "nan"}, {"--broadening"}},
        {{"--route", "direct", "--real-frequencies", "0:1:3", "--broadening", "inf"}, {"--broadening"}},
        {{"--route", "direct", "--real-frequencies", "0:1:3", "--broadening", "wide"}, {"--broadening"}},
        {{"--route", "direct", "--momentum", "0.5"}, {"--momentum"}},
        {{"--route", "direct", "--momentum", "0.5,nan"}, {"--momentum"}},
        {{"--route", "direct", "--momentum", "inf,0"}, {"--momentum"}},
        {{"--route", "direct", "--momentum", "0.5,0.5,0.5"}, {"--momentum"}},
        {{"--route", "direct", "--momentum", "0.5,0.5/"}, {"--momentum"}},
        {{"--route", "direct", "--momentum", ""}, {"--momentum"}},
        {{"--accuracy", "1e-15"}, {"--accuracy"}},
        {{"--accuracy", "0.1"}, {"--accuracy"}},
        {{"--accuracy", "0"}, {"--accuracy"}},
        {{"--accuracy", "nan"}, {"--accuracy"}},
        {{"--accuracy", "fine"}, {"--accuracy"}},
        {{"--sweep-accuracy", "1e-15"}, {"--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6,0.1"}, {"--sweep-accuracy"}},
        {{"--sweep-accuracy", ""}, {"--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6,"}, {"--sweep-accuracy"}},
        {{"--sweep-accuracy", "nan"}, {"--sweep-accuracy"}},
        {{"--sweep-nf", ""}, {"--sweep-nf"}},
        {{"--sweep-nf", "12"}, {"--sweep-nf"}},
        {{"--sweep-nf", "0"}, {"--sweep-nf"}},
        {{"--sweep-nf", "16,x"}, {"--sweep-nf"}},
        {{"--sweep-nf", "16,"}, {"--sweep-nf"}},
        {{"--sweep-nf", "2097152"}, {"--sweep-nf"}},
    });
}

// Options that would do nothing in the combination given are refused, not
// ignored: the line names one of the options of the combination.
TEST(CommandUsage, RefusesOptionsThatDoNothingTogether)
{
    // Unlike the list of the same name in the test above, this one is complete, with a valid grid
    // and a valid broadening. It can stand anywhere in a row, and what is refused is its company.
    const std::vector<std::string> real = {"--real-frequencies", "0:1:3", "--broadening", "0.1"};
    // The values in these rows are well formed, so that the refusal comes from the combination and
    // not from a bad number. Rows without --route rest on the default routes: "--nf 16" alone is
    // refused because no fft route runs by default, and the real-axis options alone because the
    // default is not the direct route by itself. A change of the default routes would therefore
    // touch these rows.
    expect_refusals({
        // The study runs its own routes, NF and variants.
        {{"--sweep-nf", "16,32", "--route", "fft"}, {"--route", "--sweep-nf"}},
        {{"--sweep-nf", "16,32", "--nf", "16"}, {"--nf", "--sweep-nf"}},
        {{"--sweep-nf", "16,32", "--tail-correction", "on"}, {"--tail-correction", "--sweep-nf"}},
        {{"--sweep-nf", "16,32", "--equal-energies", "omit"}, {"--equal-energies", "--sweep-nf"}},
        {{"--sweep-nf", "16,32", "--accept-unconverged-nf"}, {"--accept-unconverged-nf", "--sweep-nf"}},
        {{"--sweep-nf", "16,32", "--accuracy", "1e-6"}, {"--accuracy", "--sweep-nf"}},
        {{"--sweep-nf", "16,32", "--interaction", "1"}, {"--interaction", "--sweep-nf"}},
        {{"--sweep-nf", "16,32", "--route", "direct", "--momentum", "0.5,0.5"}, {"--route", "--momentum", "--sweep-nf"}},
        {{"--sweep-nf", "16,32", "--momentum", "0.5,0.5"}, {"--momentum", "--sweep-nf"}},
        {with({"--sweep-nf", "16,32"}, real), {"--real-frequencies", "--sweep-nf"}},
        {{"--sweep-nf", "16", "--instability"}, {"--sweep-nf", "--instability"}},
        {{"--sweep-nf", "16", "--sweep-accuracy", "1e-6"}, {"--sweep-nf", "--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6", "--route", "dlr"}, {"--route", "--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6", "--accuracy", "1e-6"}, {"--accuracy", "--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6", "--nf", "16"}, {"--nf", "--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6", "--tail-correction", "on"}, {"--tail-correction", "--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6", "--equal-energies", "limit"}, {"--equal-energies", "--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6", "--interaction", "1"}, {"--interaction", "--sweep-accuracy"}},
        {{"--sweep-accuracy", "1e-6", "--instability"}, {"--sweep-accuracy", "--instability"}},
        // A route's own options without the route.
        {{"--tail-correction", "on", "--route", "direct"}, {"--tail-correction"}},
        {{"--tail-correction", "off"}, {"--tail-correction"}},
        {{"--tail-correction", "on", "--route", "dlr"}, {"--tail-correction"}},
        {{"--equal-energies", "omit", "--route", "fft"}, {"--equal-energies"}},
        {{"--equal-energies", "limit", "--route", "dlr"}, {"--equal-energies"}},
        {{"--accuracy", "1e-6", "--route", "direct"}, {"--accuracy"}},
        {{"--accuracy", "1e-6", "--route", "direct"}, {"--accuracy"}},
        {{"--nf", "16"}, {"--nf"}},
        {{"--nf", "16", "--route", "direct,dlr"}, {"--nf"}},
        {{"--accept-unconverged-nf"}, {"--accept-unconverged-nf"}},
        {{"--accept-unconverged-nf", "--route", "direct"}, {"--accept-unconverged-nf"}},
        // The default NF is converged: there is no risk to accept.
        {{"--accept-unconverged-nf", "--route", "fft"}, {"--accept-unconverged-nf"}},
        // The real axis: the direct route alone, with a broadening, no M.
        {{"--broadening", "0.1"}, {"--broadening"}},
        {{"--broadening", "0.1", "--route", "direct"}, {"--broadening"}},
        {with({"--route", "fft"}, real), {"--real-frequencies"}},
        {with({"--route", "dlr"}, real), {"--real-frequencies"}},
        {with({"--route", "direct,dlr"}, real), {"--real-frequencies"}},
        {real, {"--real-frequencies"}},
        {with({"--route", "direct", "--frequencies", "3"}, real), {"--frequencies", "--real-frequencies"}},
        // Momenta off the grid: the direct route alone, no grid points.
        {{"--momentum", "0.5,0.5", "--route", "direct", "--q", "1,1"}, {"--momentum", "--q"}},
        {{"--momentum", "0.5,0.5", "--route", "direct", "--q", "all"}, {"--momentum", "--q"}},
        {{"--momentum", "0.5,0.5", "--route", "direct", "--q", "path"}, {"--momentum", "--q"}},
        {{"--momentum", "0.5,0.5", "--route", "fft"}, {"--momentum"}},
        {{"--momentum", "0.5,0.5"}, {"--momentum"}},
        // The search: its own grid, temperatures and route.
        {{"--temperature-range", "0.1:1"}, {"--temperature-range"}},
        {{"--temperature-range", "0.1:1", "--interaction", "1"}, {"--temperature-range"}},
        {{"--instability", "--temperature-range", "0.1:1"}, {"--temperature-range"}},
        {{"--instability", "--route", "fft"}, {"--route", "--instability"}},
        {{"--instability", "--route", "dlr"}, {"--route", "--instability"}},
        {{"--instability", "--nf", "16"}, {"--nf", "--instability"}},
        {{"--instability", "--tail-correction", "on"}, {"--tail-correction", "--instability"}},
        {{"--instability", "--accept-unconverged-nf"}, {"--accept-unconverged-nf", "--instability"}},
        {{"--instability", "--accuracy", "1e-6"}, {"--accuracy", "--instability"}},
        {{"--instability", "--equal-energies", "omit"}, {"--equal-energies", "--instability"}},
        {{"--instability", "--q", "all"}, {"--q", "--instability"}},
        {{"--instability", "--q", "1,1"}, {"--q", "--instability"}},
        {{"--instability", "--frequencies", "3"}, {"--frequencies", "--instability"}},
        {{"--instability", "--momentum", "0.5,0.5"}, {"--momentum", "--instability"}},
        {with({"--instability"}, real), {"--real-frequencies", "--instability"}},
    });
}

// The offending value is quoted with its control characters, quotes and
// backslashes escaped, so that the refusal stays one line that a terminal
// prints as it is: by the command's own parsing, by the library's checks and
// by the parser of the command line alike.
TEST(CommandUsage, QuotesTheOffendingValueEscaped)
{
    const std::string newline(1, '\n');
    // Kept as a string of its own and joined with +, because a hexadecimal escape in a C++ literal
    // takes in every hex digit that follows. Written in one literal, the escape byte followed by
    // the letter b would be read as a single number.
    const std::string escape(1, '\x1b');
    struct Case {
        std::vector<std::string> args;
        // Holds the escaped text as it is printed, so its backslashes are doubled in the source:
        // "1\\n2" is the four characters 1, backslash, n, 2.
        std::string written;  // what the line must hold
    };
    // The argument c\d has three characters and must come out as c\\d with four, so that a
    // backslash typed by the user differs from one that starts an escape. The quote in "it's" is
    // escaped because it would otherwise seem to close the quoted value. The last three rows have
    // no value to quote: there the unknown option or stray argument itself is escaped, including
    // two bytes that are not ASCII. Companions such as "--route direct" give an option what it
    // needs, so that its value is what gets refused.
    const Case cases[] = {
        {{"--temperature", "1" + newline + "2"}, "got '1\\n2'"},
        {{"--temperature", escape + "[2J"}, "got '\\x1b[2J'"},
        {{"--temperature", "c\\d"}, "got 'c\\\\d'"},
        {{"--route", "fft" + newline}, "got 'fft\\n'"},
        {{"--format", escape + "]0;title"}, "got '\\x1b]0;title'"},
        {{"--q", "1," + newline + "1"}, "got '1,\\n1'"},
        {{"--nf", "it's"}, "got 'it\\'s'"},
        {{"--hopping", "2" + escape}, "got '2\\x1b'"},
        {{"--density", "0.5\\"}, "got '0.5\\\\'"},
        {{"--interaction", "1" + newline + "2"}, "got '1\\n2'"},
        {{"--momentum", "0.5," + escape, "--route", "direct"}, "got '0.5,\\x1b'"},
        {{"--sweep-nf", "16" + newline}, "got '16\\n'"},
        {{"--real-frequencies", "0:1:" + escape, "--broadening", "0.1", "--route", "direct"}, "got '0:1:\\x1b'"},
        {{"--instability", "--interaction", "1", "--temperature-range", "0.1:" + newline}, "got '0.1:\\n'"},
        {{"--output", "/nonexistent-directory-of-bubble/a" + newline + escape + "b"},
         "got '/nonexistent-directory-of-bubble/a\\n\\x1bb'"},
        {{"--bogus" + newline + escape}, "--bogus\\n\\x1b"},
        {{"extra" + escape + "[1m"}, "extra\\x1b[1m"},
        {{"\xff\xfe"}, "\\xff\\xfe"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = run_bubble(with(c.args, {"--quiet"}));
        const std::string line = command_line(c.args);
        EXPECT_EQ(result.status, status_usage) << line << ": " << result.err;
        EXPECT_TRUE(is_one_line(result.err)) << line << ": standard error is\n" << result.err;
        // Cuts off the last byte, the newline that ends the line, since the check below would
        // reject it. An empty standard error is handled apart, so that size() - 1 does not wrap
        // round.
        const std::string text = result.err.substr(0, result.err.empty() ? 0 : result.err.size() - 1);
        for (const char byte : text) {
            // Where char is signed the byte 0xff is -1; as unsigned char it is compared and
            // reported as 255.
            const unsigned char u = static_cast<unsigned char>(byte);
            // The printable ASCII range, from space to tilde. A raw newline (0x0a) or escape byte
            // (0x1b) left in the text fails, and so does any byte from 0x80 up.
            EXPECT_TRUE(u >= 0x20 && u <= 0x7e) << line << ": byte " << static_cast<int>(u) << " in " << result.err;
        }
        // The byte check alone would accept a message that simply dropped the odd characters; this
        // one requires each of them to be shown.
        EXPECT_NE(result.err.find(c.written), std::string::npos)
            << line << ": " << result.err << " does not hold " << c.written;
    }
}

// The list of names is written out by hand, so a new option has to be added to it. The comparison
// with the manual below cannot replace it: an option missing from both the help and the manual
// would go unseen there.
TEST(CommandUsage, HelpListsEveryOption)
{
    const ProcessResult result = run_bubble({"--help"});
    EXPECT_TRUE(result.exited && result.status == 0) << result.status;
    EXPECT_EQ(result.err, "");
    for (const char* option : {"--temperature", "--hopping", "--mu", "--density", "--lattice", "--route", "--accuracy",
                               "--nf", "--q", "--momentum", "--frequencies", "--real-frequencies", "--broadening",
                               "--interaction", "--tail-correction", "--equal-energies", "--threads",
                               "--instability", "--temperature-range", "--sweep-nf", "--sweep-accuracy",
                               "--accept-unconverged-nf", "--format", "--output", "--quiet", "--help", "--version"}) {
        // An option name followed by a space or comma, so that --q is not
        // found inside --quiet.
        const std::string name(option);
        // The name has to be followed by a space or a comma at least once in the help. A layout
        // that put a line end or an equals sign straight after each mention of a name would fail
        // here.
        EXPECT_TRUE(result.out.find(name + " ") != std::string::npos || result.out.find(name + ",") != std::string::npos)
            << option << " missing from\n" << result.out;
    }
}

// The manual page and --help name the same options: an option added to the
// command line without its manual entry, or left in the manual after it went,
// is found here.  roff writes each dash of an option as "\-".
TEST(CommandUsage, TheManualNamesTheOptionsOfTheHelp)
{
    const ProcessResult result = run_bubble({"--help"});
    // Stops the test at once: with no help text, each option of the manual would be reported as
    // missing from it, and the real cause would be lost.
    ASSERT_TRUE(result.exited && result.status == 0) << result.status;
    std::ifstream file(BUBBLE_MANUAL_PATH);
    ASSERT_TRUE(file) << BUBBLE_MANUAL_PATH;
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function. The pair of iterators reads the whole file, line ends included.
    std::string manual((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string plain;
    // Drops just the backslash of each "\-"; the dash is copied on the next pass. So
    // "\fB\-\-nf\fR" becomes "\fB--nf\fR". Other backslashes stay, and the one after the name is
    // where the scan below stops. The length test keeps a backslash at the very end of the file
    // from being looked past.
    for (std::size_t i = 0; i < manual.size(); ++i) {
        if (manual[i] == '\\' && i + 1 < manual.size() && manual[i + 1] == '-') {
            continue;
        }
        plain += manual[i];
    }
    // Collects the option names of a text in a set, so it does not matter how often or in what
    // order they are mentioned. The same function reads the help and the manual, which keeps the
    // two results comparable.
    const auto options_of = [](const std::string& text) {
        std::set<std::string> options;
        // Going on two characters after the last find is enough, because the single dashes inside
        // a name such as "--sweep-nf" do not match "--".
        for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
            std::size_t end = at + 2;
            // A name runs over lower-case letters and dashes and ends at anything else, so
            // "--temperature-range A:B" gives "--temperature-range". An option with a digit or a
            // capital in its name would be cut short here. The cast is needed because islower is
            // undefined for a negative char.
            while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) != 0 || text[end] == '-')) {
                ++end;
            }
            // Two dashes with no name after them are not an option.
            if (end > at + 2) {
                options.insert(text.substr(at, end - at));
            }
        }
        return options;
    };
    const std::set<std::string> in_help = options_of(result.out);
    const std::set<std::string> in_manual = options_of(plain);
    // Each loop sees only one direction: this one finds options the manual lacks, the next one
    // finds options the manual has kept or misspelt. Both go on after a failure, so one run lists
    // all the differences.
    for (const std::string& option : in_help) {
        EXPECT_EQ(in_manual.count(option), 1u) << option << " is in --help but not in the manual";
    }
    for (const std::string& option : in_manual) {
        EXPECT_EQ(in_help.count(option), 1u) << option << " is in the manual but not in --help";
    }
}

TEST(CommandUsage, VersionNamesTheProgramAndItsVersion)
{
    const ProcessResult result = run_bubble({"--version"});
    EXPECT_TRUE(result.exited && result.status == 0) << result.status;
    EXPECT_EQ(result.err, "");
    // Compares the whole output, so any further text or a missing line end fails. The first
    // operand is made a std::string so that + joins the texts.
    EXPECT_EQ(result.out, std::string("bubble ") + BUBBLE_VERSION + "\n");
    // With an empty version the comparison above could still hold, for an output of "bubble " and
    // a line end; this rules that out.
    EXPECT_NE(std::string(BUBBLE_VERSION), "");
}
