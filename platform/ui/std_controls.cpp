/*
 * Binds the application's control interface to Qt widgets. Qt signals and overridden events end in
 * the public handlers, through Fire or Guarded, while setters store a value and push it into the
 * widget. Controls that keep a list or pages of their own beside the widget's state rebuild the
 * widget from that copy after a change, then lay out the result where children are placed by hand.
 * Where a change made by code could come back as a Qt signal, a Syncing_ flag is up during the
 * change and the signal's handler drops the echo.
 */
#include "platform/ui/std_controls.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QApplication>
#include <QRadioButton>
#include <QTabBar>
#include <cmath>

#include "platform/os/number_format.h"
#include "platform/os/os_errors.h"
#include "platform/ui/guard.h"

namespace korvex::ui {
// Plain text is forced because QLabel otherwise guesses the format, and a caption such as "<b>"
// would be read as markup instead of shown.
TLabel::TLabel(QWidget* Owner) : TClickableOf<QLabel>(Owner) {
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setAlignment(ToQtAlignment(Alignment_));
}

void TLabel::SetAlignment(TAlignment Alignment) {
    Alignment_ = Alignment;
    setAlignment(ToQtAlignment(Alignment));
}

// The handler is copied before the call, so one that assigns a new OnClick to its own item does
// not destroy the function still running.
void TMenuItem::Click() {
    if (!OnClick) return;
    const TMenuEvent Handler = OnClick;
    Guarded([&] { Handler(this); });
}

// Each item has its own heap block, so the returned pointer stays valid when later additions make
// the vector move its elements. The menu keeps ownership.
TMenuItem* TPopupMenu::Add(const QString& Caption, TShortCut ShortCut) {
    Items_.push_back(std::make_unique<TMenuItem>());
    Items_.back()->SetCaption(Caption);
    Items_.back()->SetShortCut(ShortCut);
    return Items_.back().get();
}

// Folds the keypad's Enter into Return and drops the keypad flag, so both keys match a shortcut of
// Qt::Key_Return. Other modifiers stay in the number: Shift+Enter does not match it. With
// duplicate shortcuts the item added first wins, and items with shortcut 0 are passed over.
TMenuItem* TPopupMenu::ItemForKey(const QKeyEvent& Event) const {
    int Key = Event.key() == Qt::Key_Enter ? Qt::Key_Return : Event.key();
    Key |= static_cast<int>((Event.modifiers() & ~Qt::KeypadModifier).toInt());
    for (const auto& Item : Items_)
        if (Item->ShortCut() != 0 && Item->ShortCut() == Key) return Item.get();
    return nullptr;
}

TEdit::TEdit(QWidget* Owner) : TControlOf<QLineEdit>(Owner) {
    setAlignment(ToQtAlignment(Alignment_));
    // Qt emits textChanged for typing and setText alike, but not when the text stays the same.
    QObject::connect(this, &QLineEdit::textChanged, this, [this] { Fire(OnChange); });
}

// The character acts as a switch between two echo modes; the mask drawn on screen is the one Qt's
// style supplies.
void TEdit::SetPasswordChar(QChar Char) {
    PasswordChar_ = Char;
    setEchoMode(Char.isNull() ? QLineEdit::Normal : QLineEdit::Password);
}

void TEdit::SetAlignment(TAlignment Alignment) {
    Alignment_ = Alignment;
    setAlignment(ToQtAlignment(Alignment));
}

// A menu shortcut comes first and swallows its key. Keys that print nothing, such as Backspace and
// the arrows, go straight to Qt, as do all keys of a read-only edit. The rest pass the case
// change, the character filter and the length limit in that order, so ValidChars_ is compared with
// the converted characters.
void TEdit::keyPressEvent(QKeyEvent* Event) {
    if (PopupMenu_ != nullptr) {
        if (TMenuItem* Item = PopupMenu_->ItemForKey(*Event)) {
            Event->accept();
            Item->Click();
            return;
        }
    }
    QString Typed = Event->text();
    const bool Printable = !Typed.isEmpty() && Typed.at(0).isPrint() &&
                           !(Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (!Printable || isReadOnly()) {
        QLineEdit::keyPressEvent(Event);
        return;
    }
    if (CharCase_ == ecUpperCase) Typed = Typed.toUpper();
    if (!ValidChars_.isEmpty())
        for (QChar C : Typed)
            if (!ValidChars_.contains(C)) {
                // Accepting a refused key ends it here; an ignored one would travel on to the
                // parent widget.
                Event->accept();
                return;
            }
    // The selection is subtracted because typing replaces it. With a limit of 13 and 13 characters
    // present, one more gives 14 and is refused; with 3 of them selected it gives 13 - 3 + 1 = 11
    // and passes.
    if (MaxLength_ > 0 && text().size() - selectedText().size() + Typed.size() > MaxLength_) {
        Event->accept();
        return;
    }
    if (Typed == Event->text()) {
        QLineEdit::keyPressEvent(Event);
        return;
    }
    // The text of a key event is fixed at construction, so the converted text needs a new event.
    // Its accepted state is copied back because Qt decides on further delivery by the original.
    QKeyEvent Changed(Event->type(), Event->key(), Event->modifiers(), Typed, Event->isAutoRepeat(),
                      static_cast<quint16>(Event->count()));
    QLineEdit::keyPressEvent(&Changed);
    Event->setAccepted(Changed.isAccepted());
}

// A menu with items replaces Qt's own edit menu. The QMenu is built anew on each request, so it
// shows the captions of that moment.
void TEdit::contextMenuEvent(QContextMenuEvent* Event) {
    if (PopupMenu_ == nullptr || PopupMenu_->Count() == 0) {
        QLineEdit::contextMenuEvent(Event);
        return;
    }
    QMenu Menu;
    std::vector<std::pair<QAction*, TMenuItem*>> Actions;
    for (int I = 0; I < PopupMenu_->Count(); ++I) {
        TMenuItem* Item = PopupMenu_->Items(I);
        Actions.emplace_back(Menu.addAction(Item->Caption()), Item);
    }
    // Blocks until the user picks or dismisses. A dismissed menu returns null, which equals none
    // of the stored actions, so nothing is clicked.
    QAction* Chosen = Menu.exec(Event->globalPos());
    for (const auto& [Action, Item] : Actions)
        if (Action == Chosen) Item->Click();
}

// The filter judges single characters, not their order: "1,2,3" can be typed and is found out when
// FloatValue reads it.
TNumericEdit::TNumericEdit(QWidget* Owner) : TEdit(Owner) {
    SetValidChars(QStringLiteral("0123456789,-"));
    SetFloatValue(0);
}

// Leaves the shown text as it is; the new precision applies from the next SetFloatValue or
// SetIntValue. A negative value counts as 0.
void TNumericEdit::SetPrecision(int Precision) { Precision_ = std::max(0, Precision); }

double TNumericEdit::FloatValue() const {
    const QString Current = text().trimmed();
    if (Current.isEmpty()) return 0;
    double Value = 0;
    if (!os::TextToFloat(Current.toStdString(), Value))
        throw os::EConvertError("'" + Current.toStdString() + "' is not a valid floating point value");
    return Value;
}

void TNumericEdit::SetFloatValue(double Value) {
    setText(QString::fromStdString(os::FloatToStrF(Value, os::ffFixed, 15, Precision_)));
}

// Halves round away from zero: 2,5 gives 3 and -2,5 gives -3. The EConvertError of FloatValue
// passes through.
long long TNumericEdit::IntValue() const { return std::llround(FloatValue()); }

TMemo::TMemo(QWidget* Owner) : TControlOf<QPlainTextEdit>(Owner) {
    // The text lives both in Lines_ and in the widget, and each side's handler copies to the
    // other. The flag stops the copy from starting a copy back. It is lowered before OnChange
    // fires, so a handler may change the text again and still have both sides updated.
    Lines_.OnChange = [this] {
        if (Syncing_) return;
        Syncing_ = true;
        setPlainText(Lines_.ToStringList().join('\n'));
        Syncing_ = false;
        Fire(OnChange);
    };
    QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (Syncing_) return;
        Syncing_ = true;
        Lines_.SetText(toPlainText());
        Syncing_ = false;
        Fire(OnChange);
    });
}

QString TMemo::Text() const { return Lines_.ToStringList().join(QStringLiteral("\r\n")); }

namespace {

// The mark of a check box or radio button keeps the application's text
// colour, whatever its caption's colour or the one it inherits.
void KeepIndicatorMark(QWidget& Button) {
    // Text alone is overridden. The caption is drawn with WindowText, which stays free to follow
    // the colour given to the control.
    QPalette Own = Button.palette();
    Own.setColor(QPalette::Text, QApplication::palette().color(QPalette::Text));
    Button.setPalette(Own);
}

}  // namespace

TCheckBox::TCheckBox(QWidget* Owner) : TControlOf<QCheckBox>(Owner) {
    KeepIndicatorMark(*this);
    // Qt's clicked comes from the user's action, not from setChecked, so SetChecked stays silent.
    QObject::connect(this, &QCheckBox::clicked, this, [this] { Fire(OnClick); });
}

TRadioGroup::TRadioGroup(QWidget* Owner) : TControlOf<QGroupBox>(Owner) {
    Items_.OnChange = [this] { Rebuild(); };
}

// Replaces the buttons after a change of the items. The choice is kept by position, not by
// caption, and falls back to -1 when its position no longer exists.
void TRadioGroup::Rebuild() {
    for (QRadioButton* Button : Buttons_) delete Button;
    Buttons_.clear();
    for (int I = 0; I < Items_.Count(); ++I) {
        auto* Button = new QRadioButton(Items_[I], this);
        KeepIndicatorMark(*Button);
        Button->setChecked(I == ItemIndex_);
        QObject::connect(Button, &QRadioButton::clicked, this, [this, I] {
            if (ItemIndex_ == I) return;
            ItemIndex_ = I;
            Fire(OnClick);
        });
        // Qt keeps a child hidden when it is added to a parent already on screen, until it is
        // shown explicitly.
        Button->show();
        Buttons_.push_back(Button);
    }
    if (ItemIndex_ >= Items_.Count()) ItemIndex_ = -1;
    PlaceButtons();
}

// Shares the height below the title among the buttons: at height 120 with two of them, a row is
// (120 - 18 - 4) / 2 = 49, so they start at 18 and 67. The early return also keeps the division
// from meeting zero.
void TRadioGroup::PlaceButtons() {
    if (Buttons_.empty()) return;
    const int Top = 18, Row = std::max(16, (height() - Top - 4) / static_cast<int>(Buttons_.size()));
    for (size_t I = 0; I < Buttons_.size(); ++I)
        Buttons_[I]->setGeometry(8, Top + static_cast<int>(I) * Row, std::max(0, width() - 16), Row);
}

void TRadioGroup::resizeEvent(QResizeEvent* Event) {
    QGroupBox::resizeEvent(Event);
    PlaceButtons();
}

// Exclusivity is lifted around each change because Qt refuses to uncheck the checked button of an
// exclusive group, and -1 could then not clear the choice. An index out of range counts as -1.
void TRadioGroup::SetItemIndex(int Index) {
    if (Index < -1 || Index >= Items_.Count()) Index = -1;
    ItemIndex_ = Index;
    for (int I = 0; I < static_cast<int>(Buttons_.size()); ++I) {
        Buttons_[I]->setAutoExclusive(false);
        Buttons_[I]->setChecked(I == Index);
        Buttons_[I]->setAutoExclusive(true);
    }
}

TComboBox::TComboBox(QWidget* Owner) : TControlOf<QComboBox>(Owner) {
    SetStyle(csDropDown);
    Items_.OnChange = [this] { Rebuild(); };
    QObject::connect(this, &QComboBox::activated, this, [this] { Fire(OnChange); });
}

// Clearing the widget also wipes its edit text, so an editable box gets its text back afterwards.
// A list-only box ends with nothing selected, since Qt would pick the first item added; set the
// index after filling the list.
void TComboBox::Rebuild() {
    const QString Current = currentText();
    Syncing_ = true;
    clear();
    addItems(Items_.ToStringList());
    if (Style_ == csDropDown)
        setEditText(Current);
    else
        setCurrentIndex(-1);
    Syncing_ = false;
}

void TComboBox::SetStyle(TComboBoxStyle Style) {
    Style_ = Style;
    setEditable(Style == csDropDown);
    // Otherwise Enter would add the typed text to the widget's list, which would then differ from
    // Items_.
    setInsertPolicy(QComboBox::NoInsert);
    if (QLineEdit* Line = lineEdit()) {
        QObject::connect(Line, &QLineEdit::textEdited, this, [this] {
            if (!Syncing_) Fire(OnChange);
        });
        // The line edit covers most of an editable box and receives the mouse events there, so its
        // double-clicks are caught in eventFilter; the others reach mouseDoubleClickEvent.
        Line->installEventFilter(this);
    }
}

void TComboBox::SetItemIndex(int Index) {
    Syncing_ = true;
    setCurrentIndex(Index >= 0 && Index < count() ? Index : -1);
    Syncing_ = false;
}

void TComboBox::SetText(const QString& Text) {
    Syncing_ = true;
    if (Style_ == csDropDown)
        setEditText(Text);
    else
        setCurrentIndex(Items_.IndexOf(Text));
    Syncing_ = false;
}

void TComboBox::mouseDoubleClickEvent(QMouseEvent* Event) {
    QComboBox::mouseDoubleClickEvent(Event);
    if (Live()) Fire(OnDblClick);
}

bool TComboBox::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::MouseButtonDblClick && Watched == lineEdit() && Live()) Fire(OnDblClick);
    return QComboBox::eventFilter(Watched, Event);
}

// Registration happens in the body because AddPage rebuilds the tabs at once and reads the sheet's
// caption and visibility, which must be initialised by then. Owner must not be null.
TTabSheet::TTabSheet(TPageControl* Owner) : TControlOf<QWidget>(Owner), Owner_(Owner) { Owner->AddPage(this); }

void TTabSheet::SetCaption(const QString& Caption) {
    Caption_ = Caption;
    Owner_->PageChanged();
}

void TTabSheet::SetTabVisible(bool Visible) {
    TabVisible_ = Visible;
    Owner_->PageChanged();
}

TPageControl::TPageControl(QWidget* Owner) : TControlOf<QWidget>(Owner), TabBar_(new QTabBar(this)) {
    // Tab numbers count visible tabs, so the page is looked up in TabPages_, not Pages_. OnChange
    // fires here and not in SetActivePage, which keeps a switch made by code silent.
    QObject::connect(TabBar_, &QTabBar::currentChanged, this, [this](int Index) {
        if (Syncing_ || Index < 0 || Index >= static_cast<int>(TabPages_.size())) return;
        SetActivePage(TabPages_[Index]);
        Fire(OnChange);
    });
}

void TPageControl::AddPage(TTabSheet* Page) {
    Pages_.push_back(Page);
    if (Active_ == nullptr) Active_ = Page;
    Rebuild();
}

void TPageControl::PageChanged() { Rebuild(); }

// Null is allowed and hides every page; a sheet of another page control is ignored.
void TPageControl::SetActivePage(TTabSheet* Page) {
    if (Page != nullptr && Page->PageControl() != this) return;
    Active_ = Page;
    Rebuild();
}

// With the second of three pages hidden, TabPages_ holds the first and third, and tab 1 means the
// third page. Removing and adding tabs moves Qt's current tab, hence the flag. An active page
// without a tab stays active and shown.
void TPageControl::Rebuild() {
    Syncing_ = true;
    while (TabBar_->count() > 0) TabBar_->removeTab(0);
    TabPages_.clear();
    for (TTabSheet* Page : Pages_) {
        if (!Page->TabVisible()) continue;
        TabBar_->addTab(Page->Caption());
        TabPages_.push_back(Page);
        if (Page == Active_) TabBar_->setCurrentIndex(TabBar_->count() - 1);
    }
    Syncing_ = false;
    Place();
}

void TPageControl::Place() {
    QRect Client = rect();
    if (!TabPages_.empty()) {
        const int BarHeight = TabBar_->sizeHint().height();
        TabBar_->setGeometry(0, 0, width(), BarHeight);
        TabBar_->show();
        // Moves the top edge alone: a control 300 high with a bar of 30 leaves 270 for the page.
        Client.setTop(BarHeight);
    } else {
        TabBar_->hide();
    }
    for (TTabSheet* Page : Pages_) {
        Page->setGeometry(Client);
        Page->setVisible(Page == Active_);
    }
}

void TPageControl::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    Place();
}

TDatePicker::TDatePicker(QWidget* Owner) : TControlOf<QDateEdit>(Owner) {
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setDate(QDate::currentDate());
    // Unlike clicked, dateChanged is also emitted for setDate, so SetDate needs the flag to stay
    // silent.
    QObject::connect(this, &QDateEdit::dateChanged, this, [this] {
        if (!Syncing_) Fire(OnChange);
    });
}

void TDatePicker::SetDate(const QDate& Date) {
    Syncing_ = true;
    setDate(Date);
    Syncing_ = false;
}

TProgressBar::TProgressBar(QWidget* Owner) : TControlOf<QWidget>(Owner) {}

void TProgressBar::SetMin(int Min) {
    Min_ = Min;
    update();
}

void TProgressBar::SetMax(int Max) {
    Max_ = Max;
    update();
}

void TProgressBar::SetPosition(int Position) {
    // Ordering the bounds keeps std::clamp defined while Min_ is above Max_, as can happen between
    // two setter calls. Set the limits first: the position is clamped to those of the moment.
    Position_ = std::clamp(Position, std::min(Min_, Max_), std::max(Min_, Max_));
    repaint();
}

void TProgressBar::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    Painter.fillRect(rect(), QColor(230, 230, 230));
    const QRect Inner = rect().adjusted(1, 1, -1, -1);
    if (Max_ > Min_ && Position_ > Min_) {
        // Widened because the difference of two ints, and its product with the width, can exceed
        // an int. At width 402 the inner part is 400, and position 125 of 0 to 250 fills 400 * 125
        // / 250 = 200.
        const long long Span = static_cast<long long>(Max_) - Min_;
        const int Filled = static_cast<int>(Inner.width() * (static_cast<long long>(Position_) - Min_) / Span);
        Painter.fillRect(Inner.x(), Inner.y(), Filled, Inner.height(), QColor(6, 176, 37));
    }
    Painter.setPen(QColor(188, 188, 188));
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size, so
    // it is shrunk to stay inside the control.
    Painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TImage::TImage(QWidget* Owner) : TClickableOf<QWidget>(Owner) {
    Picture_.OnChange = [this] { update(); };
}

void TImage::SetStretch(bool Stretch) {
    Stretch_ = Stretch;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (Picture_.Empty()) return;
    QPainter Painter(this);
    if (Stretch_) {
        Painter.setRenderHint(QPainter::SmoothPixmapTransform);
        Painter.drawImage(rect(), Picture_.Image());
    } else {
        Painter.drawImage(0, 0, Picture_.Image());
    }
}

// The timer already runs when the constructor returns, with the default interval; ticks without a
// handler do nothing. The handler is copied so it may replace OnTimer while it runs.
TTimer::TTimer(QObject* Owner) : QObject(Owner) {
    QObject::connect(&Timer_, &QTimer::timeout, this, [this] {
        if (!OnTimer) return;
        const auto Handler = OnTimer;
        Guarded([&] { Handler(this); });
    });
    Restart();
}

void TTimer::SetInterval(int Interval) {
    Interval_ = std::max(0, Interval);
    Restart();
}

void TTimer::SetEnabled(bool Enabled) {
    Enabled_ = Enabled;
    Restart();
}

// An interval of 0 stops the timer here, whereas a QTimer started with 0 would fire on every pass
// of the event loop.
void TTimer::Restart() {
    Timer_.stop();
    if (Enabled_ && Interval_ > 0) Timer_.start(Interval_);
}

}  // namespace korvex::ui
