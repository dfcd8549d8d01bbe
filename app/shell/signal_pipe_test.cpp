/*
 * Raises real signals in the test process and waits for the application to report termination,
 * then checks that two pipes cannot live together.
 */
#include "app/shell/signal_pipe.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/ui/application.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::shell {
namespace {

class SignalPipeTest : public testing::UiTest {};

TEST_F(SignalPipeTest, TermAndIntTerminateTheApplication)
{
    for (int Signal : {SIGTERM, SIGINT}) {
        // Clears the termination left by the previous signal, which would otherwise satisfy the
        // wait at once.
        ui::Application.Reset();
        TSignalPipe Pipe;
        ASSERT_EQ(::raise(Signal), 0);
        EXPECT_TRUE(testing::WaitUntil([] { return ui::Application.Terminated(); })) << Signal;
    }
    EXPECT_THROW(
        {
            TSignalPipe First;
            TSignalPipe Second;
        },
        std::logic_error);
    ui::Application.Reset();
}

}  // namespace
}  // namespace korvex::shell
