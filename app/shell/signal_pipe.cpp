/*
 * Turns SIGTERM and SIGINT into an ordinary event of the Qt loop. The pipe and its notifier exist
 * before the handlers are installed, and the destructor restores the old handlers before it closes
 * the pipe. This state is file-wide because a signal handler receives no object.
 */
#include "app/shell/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

#include "platform/ui/application.h"

namespace korvex::shell {

namespace {

int PipeFds[2] = {-1, -1};
struct sigaction OldTerm {};
struct sigaction OldInt {};

void OnSignal(int)
{
    // The signal may land between a failed call and its check of errno, so the handler must leave
    // errno unchanged.
    const int Saved = errno;
    const char Byte = 1;
    // A full pipe already holds a wake-up; the byte may be dropped.
    [[maybe_unused]] const ssize_t Written = ::write(PipeFds[1], &Byte, 1);
    errno = Saved;
}

}  // namespace

TSignalPipe::TSignalPipe()
{
    if (PipeFds[0] != -1) throw std::logic_error("a signal pipe is already installed");
    if (::pipe2(PipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the signal pipe");
    Notifier_ = std::make_unique<QSocketNotifier>(PipeFds[0], QSocketNotifier::Read);
    QObject::connect(Notifier_.get(), &QSocketNotifier::activated, [] {
        char Buffer[64];
        // Emptying the pipe merges several signals into one Terminate; the loop ends because the
        // read end does not block.
        while (::read(PipeFds[0], Buffer, sizeof Buffer) > 0) {
        }
        ui::Application.Terminate();
    });
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &Action, &OldTerm);
    ::sigaction(SIGINT, &Action, &OldInt);
}

TSignalPipe::~TSignalPipe()
{
    ::sigaction(SIGTERM, &OldTerm, nullptr);
    ::sigaction(SIGINT, &OldInt, nullptr);
    Notifier_.reset();
    ::close(PipeFds[0]);
    ::close(PipeFds[1]);
    PipeFds[0] = PipeFds[1] = -1;
}

}  // namespace korvex::shell
