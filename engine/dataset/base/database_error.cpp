/*
 * Throws database errors with the name of the component concerned, and passes caught exceptions to
 * one handler shared by the process. The handler starts out as a writer to standard error and can
 * be exchanged at run time. A mutex guards reading and replacing it.
 */
#include "engine/dataset/base/database_error.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "engine/core/values/conversion_errors.h"
#include "engine/dataset/base/component.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {

namespace {

// A static inside a function is built on first use, so it is ready even for calls made during
// static initialization.
std::mutex& HandlerMutex() {
    static std::mutex m;
    return m;
}

void WriteToStandardError(std::exception_ptr E) {
    std::string text;
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        text = ExceptionMessage(e);
    } catch (...) {
        text = "Unknown exception";
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

TExceptionHandler& InstalledHandler() {
    static TExceptionHandler handler = WriteToStandardError;
    return handler;
}

}  // namespace

void DatabaseError(const std::string& Message, const TComponent* Component) {
    throw EDatabaseError(Message, Component != nullptr ? Component->Name() : std::string());
}

void DatabaseErrorFmt(std::string_view Format, std::initializer_list<std::string_view> Args,
                      const TComponent* Component) {
    DatabaseError(FormatMessageText(Format, Args), Component);
}

std::string ExceptionMessage(const std::exception& E) {
    if (const auto* db = dynamic_cast<const EDatabaseError*>(&E)) return db->Message();
    return E.what();
}

TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler Handler) {
    // An empty handler restores the default, so HandleException has something to call.
    if (!Handler) Handler = WriteToStandardError;
    std::lock_guard<std::mutex> lock(HandlerMutex());
    return std::exchange(InstalledHandler(), std::move(Handler));
}

void HandleException(std::exception_ptr E) {
    if (!E) return;
    try {
        // Thrown again only to learn its type; an EAbort ends here without a report.
        std::rethrow_exception(E);
    } catch (const korvex::os::EAbort&) {
        return;
    } catch (...) {
    }
    TExceptionHandler handler;
    {
        // Copied under the lock and called after it is released, so a handler may itself install
        // another one without a deadlock.
        std::lock_guard<std::mutex> lock(HandlerMutex());
        handler = InstalledHandler();
    }
    handler(E);
}

}  // namespace rezezo::dataset
