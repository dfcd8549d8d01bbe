#include <gtest/gtest.h>

#include "platform/os/child_process_testsupport.h"

namespace child_process_test {
namespace {

using korvex::testing::ChildProcess;

TEST(ChildProcessAnswers, WaitingAnswersAreSeenWithoutBlocking) {
    // The child answers each command with its successor, and ends on 'q'.
    ChildProcess Child([](ChildProcess& Self) {
        for (char C = Self.Listen(); C != 'q' && C != '\0'; C = Self.Listen()) Self.Say(char(C + 1));
    });
    EXPECT_FALSE(Child.AnswerWaiting());
    Child.Tell('a');
    EXPECT_TRUE(Child.AnswerWaiting(10000));
    EXPECT_EQ(Child.Hear(), 'b');
    EXPECT_FALSE(Child.AnswerWaiting());
    Child.Tell('q');
    // An ended child counts as an answer: Hear returns at once.
    EXPECT_TRUE(Child.AnswerWaiting(10000));
    EXPECT_EQ(Child.Hear(), '\0');
    EXPECT_EQ(Child.Join(), 0);
}

}  // namespace
}  // namespace child_process_test
