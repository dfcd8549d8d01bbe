/*
 * Holds the behaviour the controls share: colours and alignment for Qt, pictures, line lists, and
 * the visibility, font, focus and events of the base class. Pictures and line lists call OnChange
 * after their data has changed, so the listener reads the new state. For focus, the form remembers
 * which control was entered; OnEnter and OnExit are raised only when that record changes, and
 * their handlers run inside the exception guard.
 */
#include "platform/ui/control.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <stdexcept>

#include "platform/ui/form.h"
#include "platform/ui/guard.h"

namespace korvex::ui {

Qt::Alignment ToQtAlignment(TAlignment Alignment) {
    switch (Alignment) {
        case taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
        case taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
        case taLeftJustify: break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QColor ToQColor(TColor Color) {
    if (Color == os::clNone || Color == os::clDefault) return QColor(0, 0, 0);
    // A system colour has 0xFF in its top byte and its index in the lowest: 0xFF00000D is index
    // 13, the highlight blue. An index not listed gets the light grey of the faces.
    if ((static_cast<std::uint32_t>(Color) & 0xFF000000u) == 0xFF000000u) {
        switch (Color & 0xFF) {
            case 5: return QColor(255, 255, 255);   // window
            case 8: return QColor(0, 0, 0);         // window text
            case 13: return QColor(0, 120, 215);    // highlight
            case 14: return QColor(255, 255, 255);  // highlight text
            default: return QColor(240, 240, 240);  // faces
        }
    }
    return QColor(os::RedOf(Color), os::GreenOf(Color), os::BlueOf(Color));
}

void TPicture::LoadFromFile(const QString& FileName) {
    if (FileName.isEmpty()) {
        Clear();
        return;
    }
    QImageReader Reader(FileName);
    // Read into a local first: when decoding fails, the exception leaves the earlier picture in
    // place and OnChange is not called.
    QImage Loaded = Reader.read();
    if (Loaded.isNull())
        throw std::runtime_error("Cannot load picture \"" + FileName.toStdString() +
                                 "\": " + Reader.errorString().toStdString());
    Image_ = std::move(Loaded);
    if (OnChange) OnChange();
}

void TPicture::Assign(const QImage& Image) {
    Image_ = Image;
    if (OnChange) OnChange();
}

void TPicture::Clear() {
    Image_ = QImage();
    if (OnChange) OnChange();
}

const QString& TStrings::operator[](int Index) const {
    // The reference returned points into the list itself, so it must not be kept across a change
    // of the lines.
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return Lines_[Index];
}

void TStrings::Changed() const {
    if (OnChange) OnChange();
}

void TStrings::Add(const QString& Line) {
    Lines_.push_back(Line);
    Changed();
}

void TStrings::Insert(int Index, const QString& Line) {
    // An index equal to Count is allowed here and appends, while Delete refuses it.
    if (Index < 0 || Index > Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    Lines_.insert(Lines_.begin() + Index, Line);
    Changed();
}

void TStrings::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    Lines_.erase(Lines_.begin() + Index);
    Changed();
}

void TStrings::Clear() {
    Lines_.clear();
    Changed();
}

int TStrings::IndexOf(const QString& Line) const {
    // Compares without regard to case and gives the first match, so of "Ena" and "ENA" the earlier
    // one is found.
    for (int I = 0; I < Count(); ++I)
        if (Lines_[I].compare(Line, Qt::CaseInsensitive) == 0) return I;
    return -1;
}

QString TStrings::Text() const {
    QString Out;
    for (const QString& Line : Lines_) Out += Line + "\r\n";
    return Out;
}

void TStrings::SetText(const QString& Text) {
    Lines_.clear();
    QString Line;
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const QChar C = Text[I];
        if (C == '\r' || C == '\n') {
            Lines_.push_back(Line);
            Line.clear();
            // CR LF is one break, so its LF is skipped: "a", CR LF, CR LF, "b" gives the three
            // lines "a", empty and "b".
            if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        } else {
            Line += C;
        }
    }
    // A last line without a break still counts, but a break at the end adds no empty line. So what
    // Text returns splits back into the same number of lines when no line holds a break itself.
    if (!Line.isEmpty()) Lines_.push_back(Line);
    Changed();
}

void TStrings::Assign(const QStringList& Lines) {
    Lines_.assign(Lines.begin(), Lines.end());
    Changed();
}

QStringList TStrings::ToStringList() const { return QStringList(Lines_.begin(), Lines_.end()); }

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
    Widget()->setGeometry(Left, Top, Width, Height);
}

bool TControl::Visible() const {
    const QWidget* W = Widget();
    // Qt calls a child invisible until its window is shown, so a child is judged by its own hidden
    // flag instead.
    return W->isWindow() ? W->isVisible() : !W->isHidden();
}

bool TControl::Live() const {
    const QWidget* W = Widget();
    // isVisibleTo covers the control and its parents below the window, as if the window were
    // shown; whether it is shown is asked separately.
    return W->isEnabled() && (W->isWindow() ? W->isVisible() : W->isVisibleTo(W->window())) &&
           W->window()->isVisible();
}

void TControl::SetFont(const TFont& Font) {
    Font_ = Font;
    QFont Q(Font.Name);
    Q.setPointSize(Font.Size);
    Q.setBold(Font.Bold);
    QWidget* W = Widget();
    W->setFont(Q);
    // Starts from the widget's present palette, so the colours not set here stay as they are.
    QPalette Palette = W->palette();
    const QColor Color = ToQColor(Font.Color);
    Palette.setColor(QPalette::WindowText, Color);
    // A check box's or radio button's Text is the mark in its indicator,
    // drawn on the indicator's own light face: the caption's colour would
    // hide which choice is made.
    if (!W->inherits("QCheckBox") && !W->inherits("QRadioButton")) Palette.setColor(QPalette::Text, Color);
    Palette.setColor(QPalette::ButtonText, Color);
    W->setPalette(Palette);
    W->update();
}

TForm* TControl::Form() const {
    return dynamic_cast<TForm*>(const_cast<QWidget*>(Widget())->window());
}

void TControl::SetFocus() {
    QWidget* W = Widget();
    QWidget* Window = W->window();
    if (!Window->isVisible()) {
        // A hidden window cannot take the focus, so the wish is left with the form; without a form
        // the call does nothing.
        if (TForm* Owner = Form()) Owner->SetFirstFocus(this);
        return;
    }
    if (!Window->isActiveWindow()) QApplication::setActiveWindow(Window);
    W->setFocus(Qt::OtherFocusReason);
}

void TControl::FocusEntered(Qt::FocusReason Reason) {
    (void)Reason;
    TForm* Owner = Form();
    // Returning from a dialog brings a focus event although the control was never recorded as
    // left; the comparison keeps OnEnter from being raised again.
    if (Owner == nullptr || Owner->EnteredControl() == this) return;
    Owner->SetEnteredControl(this);
    Fire(OnEnter);
}

void TControl::FocusLeft(Qt::FocusReason Reason) {
    // Another window taking the activation (a modal dialog, a pop-up) does
    // not move the focus within this one.
    if (Reason == Qt::ActiveWindowFocusReason || Reason == Qt::PopupFocusReason) return;
    TForm* Owner = Form();
    if (Owner == nullptr || Owner->EnteredControl() != this) return;
    // Cleared before the event runs: a handler that moves the focus records another control, and
    // clearing afterwards would wipe that out.
    Owner->SetEnteredControl(nullptr);
    Fire(OnExit);
}

void TControl::Fire(const TNotifyEvent& Event) {
    if (!Event) return;
    // A copy: the handler may replace the event it runs from.
    const TNotifyEvent Handler = Event;
    Guarded([&] { Handler(this); });
}

}  // namespace korvex::ui
