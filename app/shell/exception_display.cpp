/*
 * Registers two callbacks: one turns an exception into display text, the other rethrows the
 * dataset layer's exception pointer to recover its type before showing it.
 */
#include "app/shell/exception_display.h"

#include <QString>
#include <exception>

#include "engine/dataset/base/database_error.h"
#include "platform/ui/application.h"

namespace korvex::shell {

void InstallExceptionDisplay()
{
    ui::Application.SetExceptionText(
        [](const std::exception& Error) { return QString::fromStdString(rezezo::dataset::ExceptionMessage(Error)); });
    rezezo::dataset::SetApplicationExceptionHandler([](std::exception_ptr Error) {
        try {
            // Rethrowing is how the object behind an exception_ptr is reached; one not derived
            // from std::exception gets a fixed text.
            std::rethrow_exception(Error);
        } catch (const std::exception& E) {
            ui::Application.ShowException(E);
        } catch (...) {
            ui::Application.ShowException(std::runtime_error("Unknown exception"));
        }
    });
}

}  // namespace korvex::shell
