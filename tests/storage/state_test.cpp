// python/state.h, the state that pickles a result: every field back equal
// to the bit, and bytes that are no such state refused.
#include "python/state.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/storage/result_equality.h"
#include "tests/storage/sample_results.h"

namespace {

using result_equality::expect_same;

// Returns the message with which the chosen reader refuses the state, and checks that the error
// names the parameter "state". Any other exception type passes through and fails the test.
std::string refusal_of(const std::string& state, bool model)
{
    try {
        if (model) {
            bubble_python::model_result_from_state(state);
        } else {
            bubble_python::result_from_state(state);
        }
    } catch (const bubble::InvalidArgument& e) {
        EXPECT_EQ(e.parameter(), "state");
        return e.what();
    }
    // Reached only if the reader threw nothing. The empty string returned next also fails every
    // caller that searches it for a text.
    ADD_FAILURE() << "the state was taken";
    return "";
}

}  // namespace

TEST(PickleState, EveryResultComesBackEqualToTheBit)
{
    for (const auto& [what, result] : sample_results::band_results()) {
        SCOPED_TRACE(what);
        // The restored result goes first and the original second, so messages print them in that
        // order. The trace adds the sample's label, which expect_same does not know.
        expect_same(bubble_python::result_from_state(bubble_python::result_state(result)), result);
    }
    for (const auto& [what, result] : sample_results::model_results()) {
        SCOPED_TRACE(what);
        expect_same(bubble_python::model_result_from_state(bubble_python::model_result_state(result)), result);
    }
}

TEST(PickleState, BytesThatAreNoStateAreRefused)
{
    // Copies the result out, because the vector it comes from is gone at the end of this
    // statement.
    const bubble::Result result = sample_results::band_results().front().second;
    const std::string state = bubble_python::result_state(result);
    EXPECT_NE(refusal_of(state.substr(0, state.size() - 1), false).find("cut short"), std::string::npos);
    EXPECT_NE(refusal_of(state + "x", false).find("bytes after the state"), std::string::npos);
    // An intact state given to the wrong reader: the kind must be refused too, not only damaged
    // bytes.
    EXPECT_NE(refusal_of(state, true).find("the state of a Result"), std::string::npos);
    EXPECT_NE(refusal_of("not a state", false).find("no state"), std::string::npos);
    EXPECT_NE(refusal_of("", false).find("cut short"), std::string::npos);
    std::string other_version = state;
    // Changes one byte at offset 8, which the reader reports as the version. The value must differ
    // from the version being written.
    other_version[8] = 9;
    EXPECT_NE(refusal_of(other_version, false).find("version 9"), std::string::npos);
    // Every cut of the state is refused, none read past the end.
    for (std::size_t length = 0; length < state.size(); length += 7) {
        // The message is dropped, since refusal_of itself records a failure if a cut is accepted.
        // Lengths run 0, 7, 14 and so on, so the cuts fall at shifting offsets within eight-byte
        // fields.
        refusal_of(state.substr(0, length), false);
    }
}
