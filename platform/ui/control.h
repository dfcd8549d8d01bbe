// The base of every control: a QWidget owned by its window (Qt's parent is
// the owner), placed in absolute pixels, with the properties and events the
// application's windows use. Events are std::function members; each gets
// the control that raised it as Sender, so one handler serves many controls.
// Every handler runs inside the exception guard (guard.h).
#pragma once

#include <QColor>
#include <QFocusEvent>
#include <QImage>
#include <QMouseEvent>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/os/color.h"

namespace korvex::ui {

class TControl;
class TForm;
using os::TColor;
using TNotifyEvent = std::function<void(TControl* Sender)>;

// clNone paints black; system colours get their usual light-theme values.
QColor ToQColor(TColor Color);

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
// Qt's alignment of a text, centred vertically as every label and grid cell
// of the windows is.
Qt::Alignment ToQtAlignment(TAlignment Alignment);

struct TFont {
    QString Name = "Tahoma";
    int Size = 8;  // points, at 96 logical dpi
    TColor Color = os::clWindowText;
    bool Bold = false;
};

// A picture loaded from a png or jpg file; an empty file name clears it.
class TPicture {
public:
    void LoadFromFile(const QString& FileName);
    // A picture already decoded (QImage shares its pixels).
    void Assign(const QImage& Image);
    void Clear();
    bool Empty() const { return Image_.isNull(); }
    const QImage& Image() const { return Image_; }
    std::function<void()> OnChange;

private:
    QImage Image_;
};

// A list of text lines. Text puts CR LF after every line; SetText splits at
// CR LF, LF or CR.
class TStrings {
public:
    int Count() const { return static_cast<int>(Lines_.size()); }
    const QString& operator[](int Index) const;
    void Add(const QString& Line);
    void Insert(int Index, const QString& Line);
    void Delete(int Index);
    void Clear();
    int IndexOf(const QString& Line) const;
    QString Text() const;
    void SetText(const QString& Text);
    void Assign(const QStringList& Lines);
    QStringList ToStringList() const;
    // For the owning control, to show the change.
    std::function<void()> OnChange;

private:
    void Changed() const;
    std::vector<QString> Lines_;
};

class TControl {
public:
    virtual ~TControl() = default;
    virtual QWidget* Widget() = 0;
    const QWidget* Widget() const { return const_cast<TControl*>(this)->Widget(); }

    QString Name() const { return Widget()->objectName(); }
    void SetName(const QString& Name) { Widget()->setObjectName(Name); }
    // Stored text the windows use as data; never shown.
    const QString& Hint() const { return Hint_; }
    void SetHint(const QString& Hint) { Hint_ = Hint; }
    long long Tag() const { return Tag_; }
    void SetTag(long long Tag) { Tag_ = Tag; }

    int Left() const { return Widget()->x(); }
    int Top() const { return Widget()->y(); }
    int Width() const { return Widget()->width(); }
    int Height() const { return Widget()->height(); }
    void SetLeft(int Left) { SetBounds(Left, Top(), Width(), Height()); }
    void SetTop(int Top) { SetBounds(Left(), Top, Width(), Height()); }
    void SetWidth(int Width) { SetBounds(Left(), Top(), Width, Height()); }
    void SetHeight(int Height) { SetBounds(Left(), Top(), Width(), Height); }
    void SetBounds(int Left, int Top, int Width, int Height);

    // The control's own flag; a control on a window not yet shown is visible.
    bool Visible() const;
    void SetVisible(bool Visible) { Widget()->setVisible(Visible); }
    bool Enabled() const { return Widget()->isEnabled(); }
    void SetEnabled(bool Enabled) { Widget()->setEnabled(Enabled); }

    const TFont& Font() const { return Font_; }
    void SetFont(const TFont& Font);

    // Paints now, without waiting for the event loop.
    void Repaint() { Widget()->repaint(); }
    // On a window not yet shown, makes this control its first focus.
    void SetFocus();
    bool Focused() const { return Widget()->hasFocus(); }

    // The window the control lies on (null for a control without one).
    TForm* Form() const;

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    // Live: enabled and shown on its window; only a live control takes input.
    bool Live() const;

protected:
    void FocusEntered(Qt::FocusReason Reason);
    void FocusLeft(Qt::FocusReason Reason);
    // Runs an event through the exception guard with this control as Sender.
    void Fire(const TNotifyEvent& Event);

private:
    QString Hint_;
    long long Tag_ = 0;
    TFont Font_;
};

template <class W>
class TControlOf : public W, public TControl {
public:
    explicit TControlOf(QWidget* Owner) : W(Owner) { SetFont(Font()); }
    QWidget* Widget() override { return this; }

protected:
    void focusInEvent(QFocusEvent* Event) override {
        W::focusInEvent(Event);
        FocusEntered(Event->reason());
    }
    void focusOutEvent(QFocusEvent* Event) override {
        W::focusOutEvent(Event);
        FocusLeft(Event->reason());
    }
};

// A control that answers clicks: OnClick on the release of a press made on
// it, OnDblClick on the second press of a double click (whose release then
// gives no further OnClick).
template <class W>
class TClickableOf : public TControlOf<W> {
public:
    explicit TClickableOf(QWidget* Owner) : TControlOf<W>(Owner) {}
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    bool Down() const { return Down_; }

protected:
    void mousePressEvent(QMouseEvent* Event) override {
        W::mousePressEvent(Event);
        if (Event->button() != Qt::LeftButton || !this->Live()) return;
        Down_ = true;
        this->update();
    }
    void mouseReleaseEvent(QMouseEvent* Event) override {
        W::mouseReleaseEvent(Event);
        if (Event->button() != Qt::LeftButton) return;
        const bool WasDown = Down_;
        Down_ = false;
        this->update();
        if (SkipRelease_) {
            SkipRelease_ = false;
            return;
        }
        if (WasDown && this->Live() && this->rect().contains(Event->position().toPoint())) this->Fire(OnClick);
    }
    void mouseDoubleClickEvent(QMouseEvent* Event) override {
        W::mouseDoubleClickEvent(Event);
        if (Event->button() != Qt::LeftButton || !this->Live()) return;
        Down_ = true;
        // Without a double-click use, the second of two quick taps is a
        // click of its own: a keypad key tapped twice types twice.
        if (!OnDblClick) return;
        SkipRelease_ = true;
        this->Fire(OnDblClick);
    }

private:
    bool Down_ = false;
    bool SkipRelease_ = false;
};

}  // namespace korvex::ui
