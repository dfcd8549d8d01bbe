// The application object and the screen. The process's QApplication is made
// by the program entry (or the test support) before either is used.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <vector>

#include "platform/ui/form.h"

namespace korvex::ui {



class TApplication {
public:
    QString Title() const { return Title_; }
    void SetTitle(const QString& Title) { Title_ = Title; }
    // Closing the main form ends Run.
    TForm* MainForm() const { return MainForm_.data(); }
    void SetMainForm(TForm* Form) { MainForm_ = Form; }

    // Shows the main form and runs the message loop until Terminate. Returns
    // at once when Terminate came first.
    int Run();
    // Ends every modal loop with mrCancel, then Run; sticks until Reset.
    void Terminate();
    bool Terminated() const { return Terminated_; }
    void ProcessMessages();
    // A modal box with the exception's message: the text that the installed
    // text-of-exception function gives, or what() read as UTF-8.
    void ShowException(const std::exception& Error);
    using TExceptionText = std::function<QString(const std::exception& Error)>;
    // An empty function goes back to what().
    void SetExceptionText(TExceptionText Text) { ExceptionText_ = std::move(Text); }
    // A plain modal box with Text and an OK button.
    void MessageBox(const QString& Text);

    // The modal windows now open, innermost last (for Terminate).
    void PushModal(TForm* Form);
    void PopModal(TForm* Form);
    // The innermost modal window, or null.
    TForm* ActiveModal() const;

    // Back to the state before Run and Terminate (a test starts from it).
    void Reset();

private:
    QString Title_;
    TExceptionText ExceptionText_;
    QPointer<TForm> MainForm_;
    bool Terminated_ = false;
    QEventLoop* RunLoop_ = nullptr;
    std::vector<QPointer<TForm>> Modal_;
};

enum TCursor { crDefault, crHourGlass };

class TScreen {
public:
    int Width() const;
    int Height() const;
    TCursor Cursor() const { return Cursor_; }
    void SetCursor(TCursor Cursor);

private:
    TCursor Cursor_ = crDefault;
};

extern TApplication Application;
extern TScreen Screen;

}  // namespace korvex::ui
