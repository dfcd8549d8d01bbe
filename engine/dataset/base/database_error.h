// Raising the layer's EDatabaseError, and the application's exception
// handler: where an error that no caller can take is shown.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/core/engine_error.h"

namespace rezezo::dataset {

class TComponent;

// The message as it stands (UTF-8); the exception carries the component's
// Name, never the component, and the message is not prefixed with it.
[[noreturn]] void DatabaseError(const std::string& Message, const TComponent* Component = nullptr);
// Each "%s" of Format takes the next of Args; "%%" is one "%".
[[noreturn]] void DatabaseErrorFmt(std::string_view Format, std::initializer_list<std::string_view> Args,
                                   const TComponent* Component = nullptr);

// The text to show for an exception: Message() of an EDatabaseError (UTF-8,
// never the Windows-1250 what() of an engine error), what() of any other.
std::string ExceptionMessage(const std::exception& E);

// The handler receives every exception that HandleException does not drop.
// The default writes ExceptionMessage and a line end to standard error. The
// program's entry point replaces it with one that shows the message.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
// Installs Handler (an empty one restores the default) and gives back the
// one it replaces.
TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler Handler);

// Shows E through the installed handler. A korvex::os::EAbort is dropped
// silently, whatever handler is installed.
void HandleException(std::exception_ptr E);

}  // namespace rezezo::dataset
