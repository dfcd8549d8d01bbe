// Exceptions of the platform layers. EAbort is a silent abort: every event
// guard catches and drops it, so an operation can stop without a message.
// EConvertError reports a text that does not convert to the value asked for.
#pragma once

#include <stdexcept>
#include <string>

namespace korvex::os {

class EAbort : public std::runtime_error {
public:
    EAbort() : std::runtime_error("Operation aborted") {}
    explicit EAbort(const std::string& Message) : std::runtime_error(Message) {}
};

// Stops the current operation silently.
[[noreturn]] inline void Abort() { throw EAbort(); }

class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& Message) : std::runtime_error(Message) {}
};

// A file that cannot be written or read as asked: the operating system's
// error number and "I/O error <number>" as its text.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int ErrorCode)
        : std::runtime_error("I/O error " + std::to_string(ErrorCode)), ErrorCode_(ErrorCode) {}
    int ErrorCode() const { return ErrorCode_; }

private:
    int ErrorCode_;
};

}  // namespace korvex::os
