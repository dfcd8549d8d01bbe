/*
 * Forks a child and joins it to the parent by two one-way pipes, each message being a single byte.
 * The parent uses Tell, Hear and AnswerWaiting, the child Listen and Say, over the same two
 * descriptor fields. Calls interrupted by a signal are repeated.
 */
#include "platform/os/child_process_testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvex::testing {

ChildProcess::ChildProcess(std::function<void(ChildProcess&)> Body)
{
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) == -1 || pipe2(up, O_CLOEXEC) == -1)
        throw std::runtime_error("pipe failed");
    Pid = fork();
    if (Pid == -1) throw std::runtime_error("fork failed");
    if (Pid == 0) {
        // Without this the child would itself hold the command pipe open, and Listen would not see
        // its end when the parent goes.
        close(down[1]);
        close(up[0]);
        ToChild = down[0];
        FromChild = up[1];
        try {
            Body(*this);
        } catch (...) {
            // _exit skips the exit handlers and stdio buffers copied from the parent by fork.
            _exit(2);
        }
        _exit(0);
    }
    close(down[0]);
    // The parent must drop its write end, or Hear could block after the child has exited.
    close(up[1]);
    ToChild = down[1];
    FromChild = up[0];
}

ChildProcess::~ChildProcess()
{
    if (Pid > 0) Kill();
    if (ToChild != -1) close(ToChild);
    if (FromChild != -1) close(FromChild);
}

void ChildProcess::Tell(char Command)
{
    while (write(ToChild, &Command, 1) == -1 && errno == EINTR) {
    }
}

char ChildProcess::Hear()
{
    char reply = '\0';
    ssize_t n;
    do {
        n = read(FromChild, &reply, 1);
    } while (n == -1 && errno == EINTR);
    return n == 1 ? reply : '\0';
}

bool ChildProcess::AnswerWaiting(int WaitMs)
{
    pollfd Wanted{FromChild, POLLIN, 0};
    int n;
    do {
        n = poll(&Wanted, 1, WaitMs);
    } while (n == -1 && errno == EINTR);
    return n == 1 && (Wanted.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void ChildProcess::Kill()
{
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    Join();
}

int ChildProcess::Join()
{
    if (Pid <= 0) return -1;
    int status = 0;
    while (waitpid(Pid, &status, 0) == -1 && errno == EINTR) {
    }
    // Makes a later Kill or Join a no-op, so a reused process id is not signalled.
    Pid = -1;
    // Death by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

char ChildProcess::Listen()
{
    char command;
    ssize_t n;
    do {
        n = read(ToChild, &command, 1);
    } while (n == -1 && errno == EINTR);
    if (n != 1) _exit(0);
    return command;
}

void ChildProcess::Say(char Reply)
{
    while (write(FromChild, &Reply, 1) == -1 && errno == EINTR) {
    }
}

}  // namespace korvex::testing
