// Windows. A window class builds its controls in code in its constructor;
// Create<T>() then runs its FormCreate inside the exception guard. A window
// shown modally returns its ModalResult; a window may also be shown without
// being modal, or used hidden as a service object and closed unseen.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/ui/control.h"
#include "platform/ui/guard.h"

namespace korvex::ui {

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };
enum TCloseAction { caNone, caHide, caFree };
enum TWindowState { wsNormal, wsMaximized };
enum TPosition { poDesigned, poScreenCenter };
enum TBorderStyle { bsSizeable, bsDialog };

class TForm : public TControlOf<QWidget> {
public:
    TForm();
    ~TForm() override;

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& Caption) { setWindowTitle(Caption); }
    TColor Color() const { return Color_; }
    void SetColor(TColor Color);

    TWindowState WindowState() const { return WindowState_; }
    void SetWindowState(TWindowState State);
    TPosition Position() const { return Position_; }
    void SetPosition(TPosition Position) { Position_ = Position; }
    // A dialog border: fixed size, no title-bar buttons.
    TBorderStyle BorderStyle() const { return BorderStyle_; }
    void SetBorderStyle(TBorderStyle Style);
    bool StayOnTop() const { return StayOnTop_; }
    void SetStayOnTop(bool OnTop);

    int ShowModal();
    bool Modal() const { return ModalLoop_ != nullptr; }
    int ModalResult() const { return ModalResult_; }
    // A non-zero result ends the modal loop.
    void SetModalResult(int Result);
    void Show();
    void Hide();
    // Modal: ends the loop with mrCancel. Otherwise asks OnClose and hides or
    // frees the window.
    void Close();

    // The named component among the window's descendants, or null.
    QObject* FindComponent(const QString& Name) const;
    template <class T>
    T* Find(const QString& Name) const {
        return dynamic_cast<T*>(FindComponent(Name));
    }

    TNotifyEvent OnShow;
    std::function<void(TControl* Sender, TCloseAction& Action)> OnClose;

    // The window's own setup, run by Create<T>() in the guard.
    virtual void FormCreate() {}

    // Focus bookkeeping for the controls (see TControl).
    TControl* EnteredControl() const { return Entered_; }
    void SetEnteredControl(TControl* Control) { Entered_ = Control; }
    void SetFirstFocus(TControl* Control);
    // Bumped at every ShowModal; tells one modal showing from the next.
    int ModalSerial() const { return ModalSerial_; }
    // For Application.Terminate: ends the loop with mrCancel.
    void EndModal();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    void ShowWindow();
    void ApplyFirstFocus();
    // Runs OnClose; returns the action decided.
    TCloseAction DoClose(TCloseAction Default);

    TColor Color_ = os::clBtnFace;
    TWindowState WindowState_ = wsNormal;
    TPosition Position_ = poDesigned;
    TBorderStyle BorderStyle_ = bsSizeable;
    bool StayOnTop_ = false;
    int ModalResult_ = mrNone;
    QEventLoop* ModalLoop_ = nullptr;
    int ModalSerial_ = 0;
    TControl* Entered_ = nullptr;
    QPointer<QWidget> FirstFocus_;
};

// Builds a window of class T and runs its FormCreate in the guard.
template <class T, class... Args>
T* Create(Args&&... Arguments) {
    T* Form = new T(std::forward<Args>(Arguments)...);
    Guarded([Form] { Form->FormCreate(); });
    return Form;
}

// The form variable of a window class: null once the window is freed.
template <class T>
class TFormRef {
public:
    TFormRef() = default;
    TFormRef(T* Form) : Form_(Form) {}
    TFormRef& operator=(T* Form) {
        Form_ = Form;
        return *this;
    }
    T* operator->() const { return Form_.data(); }
    T* get() const { return Form_.data(); }
    explicit operator bool() const { return !Form_.isNull(); }
    bool IsNull() const { return Form_.isNull(); }

private:
    QPointer<T> Form_;
};

// Called with each window as it enters its modal loop (test support answers
// modal windows through it). Null for none.
using TModalHook = std::function<void(TForm& Form)>;
void SetModalHook(TModalHook Hook);

}  // namespace korvex::ui
