// Test helper: a forked child process that a test drives step by step
// through two pipes, so that tests between processes need no sleeps. The
// child runs Body and then _exit(0); it must only call the layer under test
// (no test assertions: it reports through Say).
#pragma once

#include <sys/types.h>

#include <functional>

namespace korvex::testing {

class ChildProcess {
public:
    explicit ChildProcess(std::function<void(ChildProcess&)> Body);
    // Kills the child when it still runs, and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Parent side.
    void Tell(char Command);
    // The child's next byte; '\0' when it has exited without one.
    char Hear();
    // Whether Hear would return at once (a byte waits, or the child has
    // closed its end), waiting at most WaitMs milliseconds.
    bool AnswerWaiting(int WaitMs = 0);
    // The child's process id, for reading its use of the machine in /proc.
    pid_t Id() const { return Pid; }
    // SIGKILL, then wait: its descriptors, and locks on them, are gone then.
    void Kill();
    // Waits for the child's exit and returns its exit status.
    int Join();

    // Child side: the parent's next byte (the child exits when there is none).
    char Listen();
    void Say(char Reply);
    void Say(bool Ok) { Say(Ok ? '1' : '0'); }

private:
    pid_t Pid = -1;
    int ToChild = -1;    // parent writes, child reads
    int FromChild = -1;  // child writes, parent reads
};

}  // namespace korvex::testing
