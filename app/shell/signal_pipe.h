// SIGTERM and SIGINT end the program as closing its main window does,
// without the question: the handler writes a byte to a pipe, and a socket
// notifier on the window thread reads it and terminates the application.
#pragma once

#include <memory>

class QSocketNotifier;

namespace korvex::shell {

class TSignalPipe {
public:
    // Installs the handlers; a second live pipe throws std::logic_error.
    TSignalPipe();
    // Restores the previous handlers.
    ~TSignalPipe();
    TSignalPipe(const TSignalPipe&) = delete;
    TSignalPipe& operator=(const TSignalPipe&) = delete;

private:
    std::unique_ptr<QSocketNotifier> Notifier_;
};

}  // namespace korvex::shell
