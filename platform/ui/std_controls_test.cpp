/*
 * Drives the controls inside a real form with simulated keys, clicks and waits, then checks their
 * values, the handlers called and, where drawing matters, pixels of grabbed pictures. Each test
 * gets a fresh form from the fixture and parents its controls to it. The form is shown before keys
 * or clicks are sent. Many tests set a value by code and also act as the user, because the two
 * paths differ in filters and in the handlers they call.
 */
#include "platform/ui/std_controls.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

#include "platform/os/os_errors.h"
#include "platform/ui/form.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::ui {
namespace std_controls_test {

using testing::TypeKeys;

// Controls are created with plain new and belong to Form, which deletes them as its children.
class ControlsTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Form = std::make_unique<TForm>();
        Form->SetCaption("Kontrole");
        Form->resize(900, 700);
        Form->SetColor(os::clWhite);
    }
    void TearDown() override {
        // The form goes first, so its controls are destroyed while what the base fixture set up
        // still stands.
        Form.reset();
        UiTest::TearDown();
    }
    TEdit* NewEdit(int Top) {
        auto* Edit = new TEdit(Form.get());
        Edit->SetBounds(10, Top, 300, 30);
        return Edit;
    }
    std::unique_ptr<TForm> Form;
};

// Each filter is tried twice, by keys and by SetText, because the filters sit in keyPressEvent and
// setText never passes through it.
TEST_F(ControlsTest, FiltersLimitTypingButNeverTextSetByCode) {
    TEdit* Limited = NewEdit(10);
    Limited->SetMaxLength(13);
    Limited->SetPasswordChar('*');
    Limited->SetAlignment(taCenter);
    TEdit* Digits = NewEdit(50);
    Digits->SetNumbersOnly(true);
    TEdit* Upper = NewEdit(90);
    Upper->SetCharCase(ecUpperCase);
    Form->show();

    // Fourteen keys against a limit of 13: the last is refused and the first thirteen stay. The 20
    // characters set next remain whole.
    TypeKeys(*Limited, "12345678901234");
    EXPECT_EQ(Limited->Text(), "1234567890123");
    Limited->SetText("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Limited->Text().size(), 20);

    TypeKeys(*Digits, "4a5-b6");
    EXPECT_EQ(Digits->Text(), "456");
    Digits->SetText("XXX");
    EXPECT_EQ(Digits->Text(), "XXX");

    // The letter outside ASCII shows that the case change covers more than a to z; fromUtf8 keeps
    // it one character instead of two bytes.
    TypeKeys(*Upper, QString::fromUtf8("abč"));
    EXPECT_EQ(Upper->Text(), QString::fromUtf8("ABČ"));
    Upper->SetText("mala");
    EXPECT_EQ(Upper->Text(), "mala");
}

// Three keys and two SetText calls make five changes. Each call sets a text different from the one
// before, since Qt reports nothing when the text stays equal.
TEST_F(ControlsTest, ChangeFiresForEveryKeyAndEverySetText) {
    TEdit* Edit = NewEdit(10);
    int Changes = 0;
    Edit->OnChange = [&](TControl* Sender) {
        EXPECT_EQ(Sender, Edit);
        ++Changes;
    };
    Form->show();
    TypeKeys(*Edit, "abc");
    EXPECT_EQ(Changes, 3);
    Edit->SetText("geslo");
    Edit->SetText("");
    EXPECT_EQ(Changes, 5);
}

// Pins the order a handler may rely on: the edit has lost the focus, and its OnExit has run,
// before the button's OnClick starts.
TEST_F(ControlsTest, EnterOnFocusExitWhenATouchButtonIsClicked) {
    TEdit* Edit = NewEdit(10);
    auto* Button = new TTouchButton(Form.get());
    Button->SetBounds(10, 100, 70, 50);
    std::vector<std::string> Events;
    Edit->OnEnter = [&](TControl*) { Events.push_back("enter"); };
    Edit->OnExit = [&](TControl*) { Events.push_back("exit"); };
    Button->OnClick = [&](TControl*) { Events.push_back("click"); };
    Form->show();
    // Focus events are delivered in an active window, and activation arrives through the event
    // loop, so the test has to wait for it.
    ASSERT_TRUE(testing::WaitUntil([&] { return Form->isActiveWindow(); }));
    Edit->SetFocus();
    EXPECT_TRUE(Edit->Focused());
    testing::Click(*Button);
    EXPECT_EQ(Events, (std::vector<std::string>{"enter", "exit", "click"}));
    EXPECT_TRUE(Button->Focused());
}

// Return and the keypad's Enter must both find the item stored under Qt::Key_Return, while the
// item with Ctrl+Delete stays untouched. The text remains "12" because the menu takes the key
// before the edit sees it.
TEST_F(ControlsTest, EnterRunsThePopupItemWithThatShortcut) {
    TEdit* Edit = NewEdit(10);
    auto* Menu = new TPopupMenu(Form.get());
    Menu->setObjectName("PopupMenu1");
    int Other = 0, Confirmed = 0;
    Menu->Add("Briši", (Qt::ControlModifier | Qt::Key_Delete).toCombined())->OnClick = [&](TMenuItem*) { ++Other; };
    Menu->Add("Potrdi", Qt::Key_Return)->OnClick = [&](TMenuItem* Sender) {
        EXPECT_EQ(Sender->Caption(), "Potrdi");
        ++Confirmed;
    };
    Edit->SetPopupMenu(Menu);
    Form->show();
    TypeKeys(*Edit, "12");
    testing::PressKey(*Edit, Qt::Key_Return);
    testing::PressKey(*Edit, Qt::Key_Enter);
    EXPECT_EQ(Confirmed, 2);
    EXPECT_EQ(Other, 0);
    EXPECT_EQ(Edit->Text(), "12");
    EXPECT_EQ(Form->FindComponent("PopupMenu1"), Menu);
}

TEST_F(ControlsTest, NumericEditShowsDecimalCommaAndReadsItBack) {
    auto* Number = new TNumericEdit(Form.get());
    EXPECT_EQ(Number->Text(), "0,00");
    Number->SetFloatValue(12.5);
    EXPECT_EQ(Number->Text(), "12,50");
    Number->SetText("1,00");
    EXPECT_EQ(Number->FloatValue(), 1);
    EXPECT_EQ(Number->IntValue(), 1);
    Number->SetText("");
    EXPECT_EQ(Number->FloatValue(), 0);
    // The new precision shows once a value is set again, which the next call does.
    Number->SetPrecision(3);
    Number->SetIntValue(0);
    EXPECT_EQ(Number->Text(), "0,000");
    // Made of permitted characters only, yet no number, so the error has to come from reading the
    // value. The failure line after the call catches the case where nothing is thrown.
    Number->SetText("1,2,3");
    try {
        Number->FloatValue();
        ADD_FAILURE() << "no error for 1,2,3";
    } catch (const os::EConvertError& Error) {
        EXPECT_NE(std::string(Error.what()).find("'1,2,3'"), std::string::npos) << Error.what();
    }
}

// Covers both directions of the memo's copying: first the lines change and the widget must follow,
// then keys change the widget and the lines must follow.
TEST_F(ControlsTest, MemoLinesInsertFirstAndJoinWithCrLf) {
    auto* Memo = new TMemo(Form.get());
    Memo->SetBounds(10, 10, 300, 200);
    Memo->Lines().Add("druga");
    Memo->Lines().Add("tretja");
    Memo->Lines().Insert(0, "prva");
    ASSERT_EQ(Memo->Lines().Count(), 3);
    EXPECT_EQ(Memo->Lines()[0], "prva");
    // Three forms of one text: Lines().Text() ends every line with CR LF, Memo's Text() puts it
    // between lines, and the widget itself uses a bare LF.
    EXPECT_EQ(Memo->Lines().Text(), "prva\r\ndruga\r\ntretja\r\n");
    EXPECT_EQ(Memo->Text(), "prva\r\ndruga\r\ntretja");
    EXPECT_EQ(Memo->toPlainText(), "prva\ndruga\ntretja");
    // CR, LF and CR LF each count as one line end, so three of them give four lines; index 4 is
    // then the first one out of range.
    Memo->Lines().SetText("a\rb\nc\r\nd");
    EXPECT_EQ(Memo->Lines().Count(), 4);
    EXPECT_EQ(Memo->Lines()[3], "d");
    EXPECT_THROW(Memo->Lines()[4], std::out_of_range);
    Memo->Lines().Clear();
    EXPECT_EQ(Memo->Lines().Count(), 0);
    EXPECT_EQ(Memo->toPlainText(), "");

    Form->show();
    Memo->setFocus();
    TypeKeys(*Memo, "x");
    testing::PressKey(*Memo, Qt::Key_Return);
    TypeKeys(*Memo, "y");
    EXPECT_EQ(Memo->Lines().Count(), 2);
    EXPECT_EQ(Memo->Lines()[1], "y");
}

TEST_F(ControlsTest, TimerFiresAndStopsWhenDisabled) {
    auto* Timer = new TTimer(Form.get());
    EXPECT_EQ(Timer->Interval(), 1000);
    int Ticks = 0;
    Timer->OnTimer = [&](TTimer* Sender) {
        EXPECT_EQ(Sender, Timer);
        // Stops the timer from inside its own handler, the case in which a tick already under way
        // must not be followed by another.
        if (++Ticks == 3) Sender->SetEnabled(false);
    };
    Timer->SetInterval(20);
    EXPECT_TRUE(testing::WaitUntil([&] { return Ticks >= 3; }, 5000));
    // The condition is never true, so this simply runs the event loop for 120 ms, six intervals in
    // which a timer still running would tick again.
    testing::WaitUntil([] { return false; }, 120);
    EXPECT_EQ(Ticks, 3);
}

// Without the restart the first tick would come at 300 ms, inside the watch that ends at 420 ms.
// With it the tick is due 300 ms after the second call, which leaves about 80 ms of margin.
TEST_F(ControlsTest, SettingTheIntervalRestartsTheCount) {
    auto* Timer = new TTimer(Form.get());
    int Ticks = 0;
    Timer->OnTimer = [&](TTimer*) { ++Ticks; };
    Timer->SetInterval(300);
    QElapsedTimer Clock;
    Clock.start();
    testing::WaitUntil([] { return false; }, 200);
    Timer->SetInterval(300);  // the count starts again: no tick before 500 ms
    testing::WaitUntil([&] { return Ticks > 0 || Clock.elapsed() >= 420; }, 1000);
    EXPECT_EQ(Ticks, 0) << "ticked after " << Clock.elapsed() << " ms";
    EXPECT_TRUE(testing::WaitUntil([&] { return Ticks > 0; }, 5000));
}

TEST_F(ControlsTest, PageControlShowsTabsOnlyWhileOneIsVisible) {
    auto* Pages = new TPageControl(Form.get());
    Pages->SetBounds(50, 40, 400, 300);
    TTabSheet* Sheets[3];
    for (int I = 0; I < 3; ++I) {
        Sheets[I] = new TTabSheet(Pages);
        Sheets[I]->SetCaption(QString("Stran %1").arg(I + 1));
        Sheets[I]->SetTabVisible(false);
    }
    // The marker sits in the sheet's top left corner, so its place on the form tells whether a tab
    // bar pushes the sheet down. All its colours are made equal so that the sampled pixel is red
    // whichever of them is drawn there.
    auto* Marker = new TTouchPanel(Sheets[1]);
    Marker->SetBounds(0, 0, 40, 40);
    const TColor Red = os::RGBColor(220, 10, 10);
    for (auto Set : {&TTouchPanel::SetColor, &TTouchPanel::SetColorTo, &TTouchPanel::SetColorMirror,
                     &TTouchPanel::SetColorMirrorTo})
        (Marker->*Set)(Red);
    Pages->SetActivePage(Sheets[1]);
    Form->show();
    // Without tabs the sheet fills the control, and the marker's corner falls on the control's own
    // corner.
    testing::ExpectColorAt(testing::Grab(*Form, "page_control_no_tabs"), Pages->Left(), Pages->Top(), Red);

    for (TTabSheet* Sheet : Sheets) Sheet->SetTabVisible(true);
    const QImage WithTabs = testing::Grab(*Form, "page_control_tabs");
    EXPECT_GT(Marker->mapTo(Form.get(), QPoint(0, 0)).y(), Pages->Top() + 10);
    EXPECT_NE(testing::ColorAt(WithTabs, Pages->Left(), Pages->Top()), Red);
    // Showing the tabs rebuilt the bar three times; the active page must outlast that.
    EXPECT_EQ(Pages->ActivePage(), Sheets[1]);
}

// Of 402 pixels the border takes one on each side, so 400 can fill and position 125 of 250 should
// colour 200. The samples at 5 and 396 lie well inside the filled and the empty half and supply
// the two colours to count by.
TEST_F(ControlsTest, ProgressBarFillsItsShareAtOnce) {
    auto* Bar = new TProgressBar(Form.get());
    Bar->SetBounds(10, 10, 402, 20);
    Bar->SetMax(250);
    Form->show();
    Bar->SetPosition(125);
    const QImage Image = testing::Grab(*Bar, "progress_half");
    const TColor Fill = testing::ColorAt(Image, 5, 10), Empty = testing::ColorAt(Image, 396, 10);
    ASSERT_NE(Fill, Empty);
    int Filled = 0;
    for (int X = 1; X < 401; ++X) Filled += testing::ColorAt(Image, X, 10) == Fill;
    EXPECT_NEAR(Filled, 200, 2);
    // A position beyond the maximum is cut to the maximum.
    Bar->SetPosition(1000);
    EXPECT_EQ(Bar->Position(), 250);
}

TEST_F(ControlsTest, ListsAndChoices) {
    auto* Combo = new TComboBox(Form.get());
    Combo->SetBounds(10, 10, 200, 30);
    Combo->SetStyle(csDropDownList);
    Combo->Items().Add("Epson");
    Combo->Items().Add("Star");
    Combo->SetItemIndex(1);
    EXPECT_EQ(Combo->Text(), "Star");
    Combo->SetText("Epson");
    EXPECT_EQ(Combo->ItemIndex(), 0);
    // A text that is not in the list clears the choice of a list-only box instead of keeping the
    // previous one.
    Combo->SetText("Ni ga");
    EXPECT_EQ(Combo->ItemIndex(), -1);

    auto* Radio = new TRadioGroup(Form.get());
    Radio->SetBounds(10, 60, 200, 120);
    Radio->Items().Add("Danes");
    Radio->Items().Add("Ta mesec");
    int RadioClicks = 0;
    Radio->OnClick = [&](TControl*) { ++RadioClicks; };
    // A choice made by code stays silent; the mouse click further down is the one that counts.
    Radio->SetItemIndex(0);
    EXPECT_EQ(RadioClicks, 0);

    auto* Check = new TCheckBox(Form.get());
    Check->SetBounds(10, 200, 200, 30);
    Check->SetCaption("Storno");
    auto* Date = new TDatePicker(Form.get());
    Date->SetBounds(10, 240, 200, 30);
    int DateChanges = 0;
    Date->OnChange = [&](TControl*) { ++DateChanges; };
    Date->SetDate(QDate(2026, 3, 1));
    EXPECT_EQ(Date->Date(), QDate(2026, 3, 1));
    EXPECT_EQ(DateChanges, 0);

    Form->show();
    testing::Grab(*Form, "lists_and_choices");
    // Qt lists children in the order they were created, which is the order of the items, so index
    // 1 is the second one.
    auto* Second = Radio->findChildren<QRadioButton*>().at(1);
    // The click lands near the left edge, on the indicator, because a radio button need not react
    // on the blank space beside its caption. The check box below is clicked the same way.
    QTest::mouseClick(Second, Qt::LeftButton, Qt::NoModifier, QPoint(8, Second->height() / 2));
    EXPECT_EQ(Radio->ItemIndex(), 1);
    EXPECT_EQ(RadioClicks, 1);
    QTest::mouseClick(Check, Qt::LeftButton, Qt::NoModifier, QPoint(8, Check->height() / 2));
    EXPECT_TRUE(Check->Checked());
}

// Pixels of the indicator (the box or circle left of the caption) that
// differ clearly between two pictures of one button.
int IndicatorPixelsThatDiffer(const QImage& A, const QImage& B, int IndicatorWidth) {
    // Compares grey values, which run from 0 to 255, and counts differences above 96, so faint
    // shading at the edges does not pass for a mark. Both pictures must be at least IndicatorWidth
    // wide; the height is limited to the smaller one.
    int Differ = 0;
    for (int Y = 0; Y < std::min(A.height(), B.height()); ++Y)
        for (int X = 0; X < IndicatorWidth; ++X)
            if (std::abs(qGray(A.pixel(X, Y)) - qGray(B.pixel(X, Y))) > 96) ++Differ;
    return Differ;
}

// White captions on a dark frame, as the program's windows set them: which
// choice is made must still show in the indicator, whose mark is drawn on
// its own light face.
TEST_F(ControlsTest, AChoiceShowsInItsIndicatorUnderALightCaptionColour) {
    Form->SetColor(os::TColor(0x00302824));
    const TFont Light{"Tahoma", 12, os::clWhite, true};
    auto* Radio = new TRadioGroup(Form.get());
    Radio->SetBounds(10, 10, 240, 120);
    Radio->Items().Add("NE potrjeni");
    Radio->Items().Add("VSI");
    // One button is chosen and the other is not, so comparing the two pictures shows the mark
    // itself.
    Radio->SetItemIndex(0);
    // Set after the items exist, so the font has to reach buttons already created.
    Radio->SetFont(Light);
    auto* Check = new TCheckBox(Form.get());
    Check->SetBounds(10, 150, 240, 30);
    Check->SetCaption("Storno");
    Check->SetFont(Light);
    Form->show();

    const auto Buttons = Radio->findChildren<QRadioButton*>();
    ASSERT_EQ(Buttons.size(), 2);
    // The style decides how wide an indicator is, so it is asked; a fixed width could take in the
    // differing captions.
    const int RadioWidth = Buttons[0]->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, Buttons[0]);
    EXPECT_GT(IndicatorPixelsThatDiffer(Buttons[0]->grab().toImage(), Buttons[1]->grab().toImage(), RadioWidth), 4);

    const int CheckWidth = Check->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, Check);
    // There is a single check box, so it is compared with its own picture from before the change.
    const QImage Unchecked = Check->grab().toImage();
    Check->SetChecked(true);
    EXPECT_GT(IndicatorPixelsThatDiffer(Check->grab().toImage(), Unchecked, CheckWidth), 4);
    // The caption keeps the colour it was given.
    EXPECT_EQ(Buttons[0]->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(Check->palette().color(QPalette::WindowText), QColor(Qt::white));
}

}  // namespace std_controls_test
}  // namespace korvex::ui
