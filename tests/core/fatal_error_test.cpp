#include "core/fatal_error.h"

#include <gtest/gtest.h>
#include <unistd.h>

// The message goes to the console's standard output; the death test watches
// standard error, so the child sends one to the other before failing.
TEST(fatal_error, prints_the_message_and_exits_with_code_1)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            fatal_error("Unknown switch '%c'", 'q');
        },
        testing::ExitedWithCode(1), "^\nError: Unknown switch 'q'\n$");
}
