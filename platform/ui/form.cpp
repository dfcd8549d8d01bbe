/*
 * Shows, closes and runs windows, either freely or as modal dialogs that block their caller.
 * Border, stay-on-top, position and state are stored by setters and applied when a hidden window
 * is shown. A close request ends up in DoClose, where OnClose may change the action: for a modal
 * window Close only records a cancel and the loop in ShowModal asks, otherwise Close asks
 * directly. Closing the main window ends the application.
 */
#include "platform/ui/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "platform/ui/application.h"

namespace korvex::ui {
namespace {

// Called by ShowModal once the window is shown and before it waits, so a hook can set a result and
// the wait is skipped.
TModalHook ModalHook;

}  // namespace

void SetModalHook(TModalHook Hook) { ModalHook = std::move(Hook); }

TForm::TForm() : TControlOf<QWidget>(nullptr) {
    setWindowFlag(Qt::Window);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() {
    // Keeps the application from holding a pointer to a destroyed window.
    if (Application.MainForm() == this) Application.SetMainForm(nullptr);
}

void TForm::SetColor(TColor Color) {
    Color_ = Color;
    update();
}

void TForm::SetWindowState(TWindowState State) {
    WindowState_ = State;
    if (isVisible()) {
        if (State == wsMaximized)
            showMaximized();
        else
            showNormal();
    }
}

void TForm::SetBorderStyle(TBorderStyle Style) { BorderStyle_ = Style; }

void TForm::SetStayOnTop(bool OnTop) { StayOnTop_ = OnTop; }

void TForm::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.fillRect(rect(), ToQColor(Color_));
}

void TForm::closeEvent(QCloseEvent* Event) {
    // Closing from outside (the window manager) takes the same road as Close.
    Event->ignore();
    Close();
}

void TForm::SetFirstFocus(TControl* Control) { FirstFocus_ = Control ? Control->Widget() : nullptr; }

void TForm::ApplyFirstFocus() {
    QWidget* Target = FirstFocus_.data();
    // The request is used up even when the control turns out hidden or disabled, so it does not
    // linger until a later showing.
    FirstFocus_.clear();
    if (Target == nullptr || !Target->isVisibleTo(this) || !Target->isEnabled()) return;
    Target->setFocus(Qt::OtherFocusReason);
}

void TForm::ShowWindow() {
    if (!isVisible()) {
        Qt::WindowFlags Flags = Qt::Window;
        if (BorderStyle_ == bsDialog) Flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (StayOnTop_) Flags |= Qt::WindowStaysOnTopHint;
        // Set only while hidden, because changing the flags of a visible Qt window hides it.
        setWindowFlags(Flags);
        if (BorderStyle_ == bsDialog && WindowState_ != wsMaximized) setFixedSize(size());
        if (Position_ == poScreenCenter && WindowState_ != wsMaximized) {
            if (QScreen* Primary = QGuiApplication::primaryScreen()) {
                const QRect Area = Primary->geometry();
                // Centres on the primary screen: an 800 by 600 window on 1920 by 1080 lands at
                // 560, 240.
                move(Area.x() + (Area.width() - width()) / 2, Area.y() + (Area.height() - height()) / 2);
            }
        }
        if (WindowState_ == wsMaximized)
            showMaximized();
        else
            show();
    }
    raise();
    // At once, not when the window system gets round to it: the first focus
    // and its enter event belong to the showing.
    QApplication::setActiveWindow(this);
    // OnShow comes before the focus is applied, so its handler can still choose the control
    // through SetFirstFocus. It fires on each call, even for a window already visible.
    Fire(OnShow);
    ApplyFirstFocus();
}

void TForm::Show() {
    if (Application.Terminated()) return;
    ShowWindow();
}

void TForm::Hide() { hide(); }

int TForm::ShowModal() {
    if (Application.Terminated()) {
        ModalResult_ = mrCancel;
        return mrCancel;
    }
    THandlerFrame Frame;  // nothing is freed while the loop runs
    ModalResult_ = mrNone;
    ++ModalSerial_;
    setWindowModality(Qt::ApplicationModal);
    Application.PushModal(this);
    ShowWindow();
    if (ModalHook) ModalHook(*this);
    TCloseAction Action = caHide;
    for (;;) {
        // OnShow or the hook may have set a result already; entering the loop then would wait for
        // a quit that has already been missed.
        if (ModalResult_ == mrNone && !Application.Terminated()) {
            QEventLoop Loop;
            ModalLoop_ = &Loop;
            Loop.exec();
            ModalLoop_ = nullptr;
        }
        if (Application.Terminated()) {
            ModalResult_ = mrCancel;
            Action = DoClose(caHide);
            // During termination OnClose is still asked, but it cannot keep the window open.
            if (Action == caNone) Action = caHide;
            break;
        }
        Action = DoClose(caHide);
        if (Action != caNone) break;
        // OnClose refused, so the result is cleared; otherwise the next pass would skip the wait
        // and ask again at once.
        ModalResult_ = mrNone;
    }
    Application.PopModal(this);
    hide();
    setWindowModality(Qt::NonModal);
    if (Action == caFree) ReleaseLater(this);
    return ModalResult_;
}

void TForm::SetModalResult(int Result) {
    ModalResult_ = Result;
    if (Result != mrNone && ModalLoop_ != nullptr) ModalLoop_->quit();
}

void TForm::EndModal() {
    // Leaves ModalResult_ alone; ShowModal wakes and goes on to its termination check and DoClose.
    if (ModalLoop_ != nullptr) ModalLoop_->quit();
}

TCloseAction TForm::DoClose(TCloseAction Default) {
    TCloseAction Action = Default;
    if (OnClose) {
        // Works on a copy, so a handler that replaces OnClose does not destroy the function being
        // run.
        const auto Handler = OnClose;
        Guarded([&] { Handler(this, Action); });
    }
    return Action;
}

void TForm::Close() {
    if (windowModality() == Qt::ApplicationModal) {
        SetModalResult(mrCancel);
        return;
    }
    const bool Main = Application.MainForm() == this;
    // For the main window any action but caNone ends the program.
    const TCloseAction Action = DoClose(Main ? caFree : caHide);
    if (Action == caNone) return;
    if (Main) {
        // Closing the main window ends the program; it is freed by its owner.
        hide();
        Application.Terminate();
        return;
    }
    hide();
    if (Action == caFree) ReleaseLater(this);
}

QObject* TForm::FindComponent(const QString& Name) const {
    if (Name.isEmpty()) return nullptr;
    return findChild<QObject*>(Name);
}

}  // namespace korvex::ui
