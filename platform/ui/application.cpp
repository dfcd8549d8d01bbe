/*
 * Runs the program's message loop, keeps the list of open modal windows, shows message boxes and
 * sets the hourglass cursor. Run shows the main form and enters a local event loop; Terminate ends
 * the modal windows, innermost first, and then quits that loop. The flag it leaves makes a later
 * Run return at once, until Reset clears it.
 */
#include "platform/ui/application.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::ui {

TApplication Application;
TScreen Screen;

namespace {

// The plain message box: its text in the label "Message", closed by "GumbOK".
class TMessageForm : public TForm {
public:
    explicit TMessageForm(const QString& Text) {
        SetCaption(Application.Title());
        SetBorderStyle(bsDialog);
        SetPosition(poScreenCenter);
        SetStayOnTop(true);
        auto* Label = new TLabel(this);
        Label->SetName(QStringLiteral("Message"));
        Label->SetCaption(Text);
        Label->SetAlignment(taCenter);
        Label->setWordWrap(true);
        // Measured twice. The text wrapped at 560 gives the window's width, kept within 300 to
        // 600: a text 100 wide gives 140, so 300, and one 400 wide gives 440. The height is then
        // taken at the label's real width, since another wrap can need more lines.
        const int TextWidth = QFontMetrics(Label->font()).boundingRect(QRect(0, 0, 560, 2000), Qt::TextWordWrap, Text).width();
        const int Width = std::clamp(TextWidth + 40, 300, 600);
        const int TextHeight = QFontMetrics(Label->font()).boundingRect(QRect(0, 0, Width - 40, 2000), Qt::TextWordWrap, Text).height();
        Label->SetBounds(20, 16, Width - 40, std::max(24, TextHeight));
        auto* Ok = new TTouchButton(this);
        Ok->SetName(QStringLiteral("GumbOK"));
        Ok->SetCaption(QStringLiteral("OK"));
        Ok->SetBounds((Width - 90) / 2, Label->Top() + Label->Height() + 16, 90, 40);
        Ok->OnClick = [this](TControl*) { SetModalResult(mrOk); };
        resize(Width, Ok->Top() + Ok->Height() + 16);
        SetFirstFocus(Ok);
    }
};

}  // namespace

int TApplication::Run() {
    if (Terminated_) return 0;
    if (TForm* Main = MainForm_.data()) Main->Show();
    // If Terminate came while the form was being shown, RunLoop_ was still null and nothing was
    // quit; entering the loop now would leave it running.
    if (Terminated_) return 0;
    QEventLoop Loop;
    RunLoop_ = &Loop;
    Loop.exec();
    // The loop is a local object, so the pointer must not outlive it: Terminate quits whatever it
    // points to.
    RunLoop_ = nullptr;
    return 0;
}

void TApplication::Terminate() {
    Terminated_ = true;
    for (auto It = Modal_.rbegin(); It != Modal_.rend(); ++It)
        if (*It) (*It)->EndModal();
    if (RunLoop_ != nullptr) RunLoop_->quit();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::ShowException(const std::exception& Error) {
    try {
        MessageBox(ExceptionText_ ? ExceptionText_(Error) : QString::fromUtf8(Error.what()));
    } catch (...) {
        // Nothing may leave the guard; a box that cannot show is dropped.
    }
}

void TApplication::MessageBox(const QString& Text) {
    auto* Box = new TMessageForm(Text);
    Box->ShowModal();
    ReleaseLater(Box);
}

void TApplication::PushModal(TForm* Form) { Modal_.emplace_back(Form); }

void TApplication::PopModal(TForm* Form) {
    for (auto It = Modal_.rbegin(); It != Modal_.rend(); ++It)
        if (*It == Form) {
            // A reverse iterator's base lies one element further on, so the base of the next one
            // is the element found. Just the innermost entry of the form is removed.
            Modal_.erase(std::next(It).base());
            return;
        }
}

TForm* TApplication::ActiveModal() const {
    for (auto It = Modal_.rbegin(); It != Modal_.rend(); ++It)
        if (*It) return It->data();
    return nullptr;
}

// The title and the exception-text function are kept; whoever installed a function has to take it
// out.
void TApplication::Reset() {
    Terminated_ = false;
    MainForm_.clear();
    Modal_.clear();
}

int TScreen::Width() const {
    const QScreen* Primary = QGuiApplication::primaryScreen();
    return Primary ? Primary->geometry().width() : 0;
}

int TScreen::Height() const {
    const QScreen* Primary = QGuiApplication::primaryScreen();
    return Primary ? Primary->geometry().height() : 0;
}

void TScreen::SetCursor(TCursor Cursor) {
    // Qt stacks override cursors, so an unchanged cursor must not push again: hourglass twice and
    // then default would leave one hourglass behind.
    if (Cursor == Cursor_) return;
    if (Cursor == crHourGlass)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
    Cursor_ = Cursor;
}

}  // namespace korvex::ui
