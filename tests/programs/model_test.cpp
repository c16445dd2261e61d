// The program's model: its constants, evaluated when it is compiled.
#include <gtest/gtest.h>

#include "programs/model.h"

using namespace bubble::program;
namespace detail = bubble::detail;

// beta = 1 / (k_B T) in one rounding, dk = pi / 8 exactly, and the values
// themselves for the two programs' temperatures.
TEST(ProgramModel, ConstantsOfTheSet)
{
    EXPECT_EQ(beta, 1.0 / (1.0 * temperature));
    EXPECT_EQ(dk, detail::pi / 8.0);
    EXPECT_EQ(dk, 0.39269908169872414);
    EXPECT_EQ(8 * dk, detail::pi);
    EXPECT_EQ(16 * dk, 2.0 * detail::pi);
    EXPECT_EQ(num_sites, 256.0);
    if (temperature == 0.1) {
        EXPECT_EQ(beta, 10.0);
    }
    if (temperature == 1.0) {
        EXPECT_EQ(beta, 1.0);
    }
}
