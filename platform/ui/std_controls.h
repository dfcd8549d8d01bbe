// The standard controls of the windows: labels, edits (with the input
// filters that act on typed keys only), numeric edits, memos, check boxes,
// radio groups, combo boxes, page controls, date pickers, progress bars,
// images, pop-up menus and timers.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "platform/ui/control.h"

class QRadioButton;
class QTabBar;

namespace korvex::ui {

class TLabel : public TClickableOf<QLabel> {
public:
    explicit TLabel(QWidget* Owner);
    QString Caption() const { return text(); }
    void SetCaption(const QString& Caption) { setText(Caption); }
    TAlignment Alignment() const { return Alignment_; }
    void SetAlignment(TAlignment Alignment);

private:
    TAlignment Alignment_ = taLeftJustify;
};

class TMenuItem;
using TMenuEvent = std::function<void(TMenuItem* Sender)>;
// A key with its modifiers, as Qt writes it (Qt::Key_Return for Enter).
using TShortCut = int;

class TMenuItem {
public:
    QString Caption() const { return Caption_; }
    void SetCaption(const QString& Caption) { Caption_ = Caption; }
    TShortCut ShortCut() const { return ShortCut_; }
    void SetShortCut(TShortCut ShortCut) { ShortCut_ = ShortCut; }
    TMenuEvent OnClick;
    // Runs OnClick in the guard.
    void Click();

private:
    QString Caption_;
    TShortCut ShortCut_ = 0;
};

// Owned by its window (a QObject child, found by name); its items act on
// their shortcuts while the control that uses the menu has the focus.
class TPopupMenu : public QObject {
public:
    explicit TPopupMenu(QObject* Owner) : QObject(Owner) {}
    TMenuItem* Add(const QString& Caption, TShortCut ShortCut = 0);
    int Count() const { return static_cast<int>(Items_.size()); }
    TMenuItem* Items(int Index) const { return Items_.at(Index).get(); }
    // The item whose shortcut is this key press, or null.
    TMenuItem* ItemForKey(const QKeyEvent& Event) const;

private:
    std::vector<std::unique_ptr<TMenuItem>> Items_;
};

enum TEditCharCase { ecNormal, ecUpperCase };

class TEdit : public TControlOf<QLineEdit> {
public:
    explicit TEdit(QWidget* Owner);

    QString Text() const { return text(); }
    // Text set by code passes no input filter.
    void SetText(const QString& Text) { setText(Text); }
    // '*' hides the text; a null character shows it.
    QChar PasswordChar() const { return PasswordChar_; }
    void SetPasswordChar(QChar Char);
    // 0 for no limit. Limits typing only.
    int MaxLength() const { return MaxLength_; }
    void SetMaxLength(int Length) { MaxLength_ = Length; }
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool ReadOnly) { setReadOnly(ReadOnly); }
    TAlignment Alignment() const { return Alignment_; }
    void SetAlignment(TAlignment Alignment);
    TEditCharCase CharCase() const { return CharCase_; }
    void SetCharCase(TEditCharCase Case) { CharCase_ = Case; }
    // The characters typing may add; empty admits every character.
    QString ValidChars() const { return ValidChars_; }
    void SetValidChars(const QString& Chars) { ValidChars_ = Chars; }
    void SetNumbersOnly(bool Only) { SetValidChars(Only ? QStringLiteral("0123456789") : QString()); }
    TPopupMenu* PopupMenu() const { return PopupMenu_.data(); }
    void SetPopupMenu(TPopupMenu* Menu) { PopupMenu_ = Menu; }

    // Every change of the text, typed or set by code.
    TNotifyEvent OnChange;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void contextMenuEvent(QContextMenuEvent* Event) override;

private:
    QChar PasswordChar_;
    int MaxLength_ = 0;
    TAlignment Alignment_ = taLeftJustify;
    TEditCharCase CharCase_ = ecNormal;
    QString ValidChars_;
    QPointer<TPopupMenu> PopupMenu_;
};

// A number shown with Precision decimals and a decimal comma, no grouping.
class TNumericEdit : public TEdit {
public:
    explicit TNumericEdit(QWidget* Owner);
    int Precision() const { return Precision_; }
    void SetPrecision(int Precision);
    // An empty text reads 0; a text that is no number raises EConvertError.
    double FloatValue() const;
    void SetFloatValue(double Value);
    // FloatValue rounded to the nearest integer.
    long long IntValue() const;
    void SetIntValue(long long Value) { SetFloatValue(static_cast<double>(Value)); }

private:
    int Precision_ = 2;
};

class TMemo : public TControlOf<QPlainTextEdit> {
public:
    explicit TMemo(QWidget* Owner);
    TStrings& Lines() { return Lines_; }
    // The lines joined with CR LF, without a line end after the last.
    QString Text() const;
    void SetText(const QString& Text) { Lines_.SetText(Text); }
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool ReadOnly) { setReadOnly(ReadOnly); }
    TNotifyEvent OnChange;

private:
    TStrings Lines_;
    bool Syncing_ = false;
};

class TCheckBox : public TControlOf<QCheckBox> {
public:
    explicit TCheckBox(QWidget* Owner);
    QString Caption() const { return text(); }
    void SetCaption(const QString& Caption) { setText(Caption); }
    bool Checked() const { return isChecked(); }
    void SetChecked(bool Checked) { setChecked(Checked); }
    // A click by the user.
    TNotifyEvent OnClick;
};

class TRadioGroup : public TControlOf<QGroupBox> {
public:
    explicit TRadioGroup(QWidget* Owner);
    QString Caption() const { return title(); }
    void SetCaption(const QString& Caption) { setTitle(Caption); }
    TStrings& Items() { return Items_; }
    int ItemIndex() const { return ItemIndex_; }
    void SetItemIndex(int Index);
    // The user picked an item.
    TNotifyEvent OnClick;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Rebuild();
    void PlaceButtons();
    TStrings Items_;
    std::vector<QRadioButton*> Buttons_;
    int ItemIndex_ = -1;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TControlOf<QComboBox> {
public:
    explicit TComboBox(QWidget* Owner);
    TStrings& Items() { return Items_; }
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int Index);
    QString Text() const { return currentText(); }
    // In a list-only box, selects the item of that text (or none).
    void SetText(const QString& Text);
    TComboBoxStyle Style() const { return Style_; }
    void SetStyle(TComboBoxStyle Style);
    // The user picked an item or typed.
    TNotifyEvent OnChange;
    TNotifyEvent OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Rebuild();
    TStrings Items_;
    TComboBoxStyle Style_ = csDropDown;
    bool Syncing_ = false;
};

class TPageControl;

class TTabSheet : public TControlOf<QWidget> {
public:
    explicit TTabSheet(TPageControl* Owner);
    QString Caption() const { return Caption_; }
    void SetCaption(const QString& Caption);
    bool TabVisible() const { return TabVisible_; }
    void SetTabVisible(bool Visible);
    TPageControl* PageControl() const { return Owner_; }

private:
    TPageControl* Owner_;
    QString Caption_;
    bool TabVisible_ = true;
};

// Pages with a tab bar that shows only while a tab is visible: a single
// page with its tab hidden fills the whole control.
class TPageControl : public TControlOf<QWidget> {
public:
    explicit TPageControl(QWidget* Owner);
    int PageCount() const { return static_cast<int>(Pages_.size()); }
    TTabSheet* Pages(int Index) const { return Pages_.at(Index); }
    TTabSheet* ActivePage() const { return Active_; }
    void SetActivePage(TTabSheet* Page);
    TNotifyEvent OnChange;

    // For the sheets.
    void AddPage(TTabSheet* Page);
    void PageChanged();

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void Rebuild();
    void Place();
    QTabBar* TabBar_;
    std::vector<TTabSheet*> Pages_;
    std::vector<TTabSheet*> TabPages_;  // the page of each tab shown
    TTabSheet* Active_ = nullptr;
    bool Syncing_ = false;
};

class TDatePicker : public TControlOf<QDateEdit> {
public:
    explicit TDatePicker(QWidget* Owner);
    QDate Date() const { return date(); }
    // Set by code: no OnChange.
    void SetDate(const QDate& Date);
    // A date the user picked or typed.
    TNotifyEvent OnChange;

private:
    bool Syncing_ = false;
};

class TProgressBar : public TControlOf<QWidget> {
public:
    explicit TProgressBar(QWidget* Owner);
    int Min() const { return Min_; }
    int Max() const { return Max_; }
    int Position() const { return Position_; }
    void SetMin(int Min);
    void SetMax(int Max);
    // Repaints at once, so a long task shows its progress between steps.
    void SetPosition(int Position);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    int Min_ = 0, Max_ = 100, Position_ = 0;
};

class TImage : public TClickableOf<QWidget> {
public:
    explicit TImage(QWidget* Owner);
    TPicture& Picture() { return Picture_; }
    // Scaled to the control; otherwise drawn at its own size from the corner.
    bool Stretch() const { return Stretch_; }
    void SetStretch(bool Stretch);

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TPicture Picture_;
    bool Stretch_ = false;
};

// Not a control: owned by its window, found by name.
class TTimer : public QObject {
public:
    explicit TTimer(QObject* Owner);
    QString Name() const { return objectName(); }
    void SetName(const QString& Name) { setObjectName(Name); }
    long long Tag() const { return Tag_; }
    void SetTag(long long Tag) { Tag_ = Tag; }
    // Changing either while the timer runs starts the count anew.
    int Interval() const { return Interval_; }
    void SetInterval(int Interval);
    bool Enabled() const { return Enabled_; }
    void SetEnabled(bool Enabled);
    std::function<void(TTimer* Sender)> OnTimer;

private:
    void Restart();
    QTimer Timer_;
    int Interval_ = 1000;
    bool Enabled_ = true;
    long long Tag_ = 0;
};

}  // namespace korvex::ui
