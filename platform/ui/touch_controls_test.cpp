/*
 * Exercises the touch controls, and the image and label beside them, by placing them on a form,
 * sending synthetic mouse events and reading pixels back from grabbed pictures. The fixture gives
 * each test its own 800 x 600 white form, which the controls receive as owner; no test deletes a
 * control itself. Colour checks depend on the same row arithmetic as the painting code, so a
 * change to how the halves are split has to be made in RowsOf as well. Event checks record what
 * the handlers saw in counters or vectors local to the test.
 */
#include "platform/ui/touch_controls.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QStyleHints>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QApplication>

#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::ui {
namespace touch_controls_test {

using os::RGBColor;
using testing::ExpectColorAt;
using testing::Grab;

class TouchTest : public testing::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        Form = std::make_unique<TForm>();
        Form->SetCaption("Gumbi");
        Form->resize(800, 600);
        Form->SetColor(os::clWhite);
    }
    void TearDown() override {
        // The form goes first, so that the event processing and the reset in UiTest::TearDown run
        // without it.
        Form.reset();
        UiTest::TearDown();
    }
    std::unique_ptr<TForm> Form;
};

// The rows of each half's ends, and the column between the sides.
struct HalfRows {
    // UpperEnd and LowerStart are neighbouring rows, so a split that is off by one row shows up as
    // a wrong colour in one of them.
    int Top, UpperEnd, LowerStart, Bottom, Column;
};
HalfRows RowsOf(const TControl& Control) {
    // Rounds down as PaintMirrorGradient does. A height of 80 gives rows 0, 39, 40 and 79.
    const int Upper = Control.Height() / 2;
    return {0, Upper - 1, Upper, Control.Height() - 1, Control.Width() / 2};
}

// Top and bottom rows of each half carry the four colours in order.
void ExpectHalves(const QImage& Image, const TControl& Control, const TColor (&Colors)[4]) {
    const HalfRows R = RowsOf(Control);
    ExpectColorAt(Image, R.Column, R.Top, Colors[0]);
    ExpectColorAt(Image, R.Column, R.UpperEnd, Colors[1]);
    ExpectColorAt(Image, R.Column, R.LowerStart, Colors[2]);
    ExpectColorAt(Image, R.Column, R.Bottom, Colors[3]);
}

TEST_F(TouchTest, ButtonHalvesShowTheirColoursAndTheHotOnesWhilePressed) {
    auto* Button = new TTouchButton(Form.get());
    Button->SetBounds(20, 20, 120, 80);
    const TColor Normal[] = {RGBColor(250, 0, 0), RGBColor(0, 250, 0), RGBColor(0, 0, 250), RGBColor(250, 250, 0)};
    // Each hot colour differs from the normal one at the same place, so painting with the wrong
    // set fails at all four rows.
    const TColor Hot[] = {RGBColor(0, 250, 250), RGBColor(250, 0, 250), RGBColor(120, 60, 0), RGBColor(0, 60, 120)};
    Button->SetColor(Normal[0]);
    Button->SetColorTo(Normal[1]);
    Button->SetColorMirror(Normal[2]);
    Button->SetColorMirrorTo(Normal[3]);
    Button->SetColorHot(Hot[0]);
    Button->SetColorHotTo(Hot[1]);
    Button->SetColorMirrorHot(Hot[2]);
    Button->SetColorMirrorHotTo(Hot[3]);
    Form->show();
    ExpectHalves(Grab(*Button, "touch_button_up"), *Button, Normal);
    // The button stays down until Release, so the grab in between sees the pressed state. The
    // third grab then shows that letting go brings the normal colours back.
    testing::PressAndHold(*Button);
    ExpectHalves(Grab(*Button, "touch_button_pressed"), *Button, Hot);
    testing::Release(*Button);
    ExpectHalves(Grab(*Button, "touch_button_released"), *Button, Normal);
}

TEST_F(TouchTest, PanelHalvesShowTheirColours) {
    auto* Panel = new TTouchPanel(Form.get());
    // The odd height tests the uneven split: 50 rows above and 51 below, with row 49 showing
    // ColorTo and row 50 ColorMirror.
    Panel->SetBounds(0, 0, 300, 101);
    const TColor Colors[] = {RGBColor(10, 20, 30), RGBColor(200, 100, 50), RGBColor(5, 150, 5), RGBColor(90, 90, 250)};
    Panel->SetColor(Colors[0]);
    Panel->SetColorTo(Colors[1]);
    Panel->SetColorMirror(Colors[2]);
    Panel->SetColorMirrorTo(Colors[3]);
    Form->show();
    ExpectHalves(Grab(*Panel, "touch_panel"), *Panel, Colors);
}

// The bands of rows (first, last) that hold a caption's dark text pixels
// on a white button.
std::vector<std::pair<int, int>> TextBands(const QImage& Image) {
    std::vector<std::pair<int, int>> Bands;
    for (int Y = 0; Y < Image.height(); ++Y) {
        bool Ink = false;
        // One dark pixel is enough to mark the row, so the scan stops there.
        for (int X = 0; X < Image.width() && !Ink; ++X) Ink = qGray(Image.pixel(X, Y)) < 128;
        if (!Ink) continue;
        // A row directly below the last band extends it, and any gap starts a new one: dark rows
        // 40, 41 and 43 give (40, 41) and (43, 43). The gap under the dot of an i does not split a
        // line of text, because taller letters have ink in the same rows.
        if (!Bands.empty() && Bands.back().second == Y - 1)
            Bands.back().second = Y;
        else
            Bands.emplace_back(Y, Y);
    }
    return Bands;
}

TEST_F(TouchTest, BackslashNInACaptionBreaksTheLine) {
    auto MakeButton = [&](const QString& Caption) {
        auto* Button = new TTouchButton(Form.get());
        Button->SetBounds(0, 0, 420, 120);
        // White in all four places makes the background flat, which leaves the black text as the
        // only thing dark enough for TextBands to count.
        for (auto Set : {&TTouchButton::SetColor, &TTouchButton::SetColorTo, &TTouchButton::SetColorMirror,
                         &TTouchButton::SetColorMirrorTo})
            (Button->*Set)(os::clWhite);
        TFont Font;
        Font.Size = 14;
        Font.Color = os::clBlack;
        Button->SetFont(Font);
        Button->SetCaption(Caption);
        return Button;
    };
    Form->show();
    // Half of the button's height of 120. Two centred lines must fall on either side of it, while
    // a single line must cross it.
    const int Middle = 60;
    TTouchButton* Two = MakeButton("Vsi uporabniki\\n4h 15min");
    const auto TwoBands = TextBands(Grab(*Two, "touch_caption_two_lines"));
    // Fatal, because the lines below index both bands.
    ASSERT_EQ(TwoBands.size(), 2u);
    EXPECT_LT(TwoBands[0].second, Middle);
    EXPECT_GE(TwoBands[1].first, Middle);

    TTouchButton* One = MakeButton("Vsi uporabniki");
    const auto OneBands = TextBands(Grab(*One, "touch_caption_one_line"));
    ASSERT_EQ(OneBands.size(), 1u);
    EXPECT_LT(OneBands[0].first, Middle);
    EXPECT_GE(OneBands[0].second, Middle);
    // Together with the next check this keeps the line within rows 46 to 74, so it is centred and
    // not merely touching the middle.
    EXPECT_GT(OneBands[0].first, Middle - 15);
    EXPECT_LT(OneBands[0].second, Middle + 15);
}

// A picture file of one colour.
QString SavedPicture(const testing::TempDir& Dir, const std::string& Name, int Side, QColor Color) {
    QImage Picture(Side, Side, QImage::Format_RGB32);
    Picture.fill(Color);
    const QString File = QString::fromStdString(Dir.file(Name));
    // The file type follows from the suffix in Name. The check is EXPECT because a fatal assertion
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(Picture.save(File)) << Name;
    return File;
}

TEST_F(TouchTest, PictureSitsAtTheCentreWithoutACaption) {
    testing::TempDir Dir;
    const QString File = SavedPicture(Dir, "kvadrat.png", 24, QColor(12, 200, 99));

    auto* Button = new TTouchButton(Form.get());
    Button->SetBounds(0, 0, 100, 60);
    Button->Picture().LoadFromFile(File);
    Form->show();
    const QImage Image = Grab(*Button, "touch_picture");
    // The inner area is 94 x 54 from (3, 3), so the 24 pixel square covers columns 38 to 61 and
    // rows 18 to 41, and (50, 30) lies inside it.
    ExpectColorAt(Image, 50, 30, RGBColor(12, 200, 99));
    // The first pixel of the inner area. A picture kept at its own size does not reach it, so the
    // button's colour must show; the default clBtnFace is expected to paint as grey 240.
    ExpectColorAt(Image, 3, 3, os::clBtnFace == Button->Color() ? RGBColor(240, 240, 240) : Button->Color());

    Button->Picture().LoadFromFile("");
    EXPECT_TRUE(Button->Picture().Empty());
    // No file of this name was written to Dir, so the load must throw instead of quietly leaving
    // the button without a picture.
    EXPECT_THROW(Button->Picture().LoadFromFile(QString::fromStdString(Dir.file("ni.png"))), std::runtime_error);
}

TEST_F(TouchTest, ImageStretchesItsJpegAndAnswersClicks) {
    testing::TempDir Dir;
    const QString File = SavedPicture(Dir, "promocija.jpg", 10, QColor(200, 40, 40));

    auto* Image = new TImage(Form.get());
    Image->SetBounds(0, 0, 200, 100);
    Image->Picture().LoadFromFile(File);
    int Clicks = 0;
    Image->OnClick = [&](TControl*) { ++Clicks; };
    Form->show();
    const QImage Natural = Grab(*Image, "image_natural");
    // JPEG does not keep colours exactly, hence the tolerance of 12 per channel.
    ExpectColorAt(Natural, 5, 5, RGBColor(200, 40, 40), 12);
    // The picture's red exceeds its green by 160. A difference below 20 shows that the unstretched
    // 10 pixel picture does not reach this point, which the stretched one must cover.
    EXPECT_LT(os::RedOf(testing::ColorAt(Natural, 150, 80)) - os::GreenOf(testing::ColorAt(Natural, 150, 80)), 20);
    Image->SetStretch(true);
    ExpectColorAt(Grab(*Image, "image_stretched"), 150, 80, RGBColor(200, 40, 40), 12);
    testing::Click(*Image);
    EXPECT_EQ(Clicks, 1);
}

TEST_F(TouchTest, ColourFromItsTextPaintsTheButton) {
    auto* Button = new TTouchButton(Form.get());
    Button->SetBounds(0, 0, 90, 50);
    const TColor Blue = os::StringToColor("$00FFAE1F");
    Button->SetColor(Blue);
    Button->SetColorTo(Blue);
    Button->SetColorMirror(Blue);
    Button->SetColorMirrorTo(Blue);
    Form->show();
    // The text holds blue, green and red in that order: FF, AE and 1F are 255, 174 and 31. Reading
    // it as red first would swap the outer two.
    ExpectColorAt(Grab(*Button, "touch_colour_text"), 45, 25, RGBColor(31, 174, 255));
    EXPECT_EQ(os::ColorToString(Button->Color()), "$00FFAE1F");
}

TEST_F(TouchTest, OneHandlerServesTheKeypadThroughSender) {
    std::vector<std::pair<long long, QString>> Seen;
    std::vector<TTouchButton*> Buttons;
    for (int Row = 1; Row <= 4; ++Row)
        for (int Col = 1; Col <= 9; ++Col) {
            auto* Button = new TTouchButton(Form.get());
            Button->SetName(QString("Gumb%1%2").arg(Row).arg(Col));
            // Keys of 70 x 50 at steps of 72 and 52 leave gaps of 2 pixels, so no key covers
            // another.
            Button->SetBounds(10 + (Col - 1) * 72, 10 + (Row - 1) * 52, 70, 50);
            // Row 2, column 3 gets tag 23 and the name Gumb23, so tag and name can both be worked
            // out from the position.
            Button->SetTag(Row * 10 + Col);
            // The characters run on past z: the 27th key, row 3 column 9, gets the one after it.
            // They only have to differ from key to key.
            Button->SetHint(QString(QChar('a' + (Row - 1) * 9 + Col - 1)));
            // The handler captures nothing about its own button, so what it records can only come
            // from Sender.
            Button->OnClick = [&Seen](TControl* Sender) { Seen.emplace_back(Sender->Tag(), Sender->Hint()); };
            Buttons.push_back(Button);
        }
    Form->show();
    for (TTouchButton* Button : Buttons) testing::Click(*Button);
    ASSERT_EQ(Seen.size(), Buttons.size());
    for (size_t I = 0; I < Buttons.size(); ++I) {
        // Undoes the creation order: index 10 gives row 10 / 9 + 1 = 2 and column 10 % 9 + 1 = 2.
        const int Row = static_cast<int>(I) / 9 + 1, Col = static_cast<int>(I) % 9 + 1;
        EXPECT_EQ(Seen[I].first, Row * 10 + Col);
        EXPECT_EQ(Seen[I].second, QString(QChar('a' + static_cast<int>(I))));
        EXPECT_EQ(Form->Find<TTouchButton>(QString("Gumb%1%2").arg(Row).arg(Col)), Buttons[I]);
    }
}

TEST_F(TouchTest, DoubleClickGivesOneClickThenOneDoubleClick) {
    std::vector<std::string> Events;
    auto* Button = new TTouchButton(Form.get());
    Button->SetBounds(0, 0, 70, 50);
    Button->OnClick = [&](TControl*) { Events.push_back("click"); };
    Button->OnDblClick = [&](TControl*) { Events.push_back("dblclick"); };
    auto* Label = new TLabel(Form.get());
    Label->SetBounds(100, 0, 80, 20);
    Label->SetCaption("Logo");
    Label->OnDblClick = [&](TControl*) { Events.push_back("label dblclick"); };
    Form->show();
    testing::DoubleClick(*Button);
    testing::DoubleClick(*Label);
    // All handlers write to one vector, so this checks the order as well as the counts. The label
    // has no OnClick, so its double click adds a single entry.
    EXPECT_EQ(Events, (std::vector<std::string>{"click", "dblclick", "label dblclick"}));
}

// Taps Apart ms apart as a screen delivers them: the toolkit turns a press
// that follows the one before within its double-click time into a press and
// a double click, and the press after a double click starts anew.
void TapsAsDelivered(QWidget* Widget, QPoint At, int Taps, int Apart) {
    // Apart is only compared with the toolkit's interval; the function never waits.
    const bool Quick = Apart < QGuiApplication::styleHints()->mouseDoubleClickInterval();
    bool Paired = false;
    for (int Tap = 0; Tap < Taps; ++Tap) {
        QTest::mousePress(Widget, Qt::LeftButton, Qt::NoModifier, At);
        // Four quick taps give false, true, false, true, so the second and fourth carry a double
        // click. Slow taps never pair.
        Paired = Tap > 0 && Quick && !Paired;
        if (Paired) {
            QMouseEvent Double(QEvent::MouseButtonDblClick, QPointF(At), Widget->mapToGlobal(QPointF(At)),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(Widget, &Double);
        }
        QTest::mouseRelease(Widget, Qt::LeftButton, Qt::NoModifier, At);
    }
}

// A key without a double-click use takes every tap as a click, however
// quickly they follow each other: a cashier typing "100" gets three digits.
// A key with one keeps the rule of one click, then one double click.
TEST_F(TouchTest, QuickTapsOnAKeyWithoutADoubleClickUseAreEachAClick) {
    auto* Key = new TTouchButton(Form.get());
    Key->SetBounds(0, 0, 70, 50);
    int Clicks = 0;
    Key->OnClick = [&](TControl*) { ++Clicks; };
    Form->show();
    for (const int Taps : {2, 3, 4}) {
        for (const int Apart : {50, 150, 300}) {
            SCOPED_TRACE(std::to_string(Taps) + " taps " + std::to_string(Apart) + " ms apart");
            Clicks = 0;
            TapsAsDelivered(Key, QPoint(35, 25), Taps, Apart);
            EXPECT_EQ(Clicks, Taps);
        }
    }
    int Doubles = 0;
    // Setting this handler is what changes the rule for the same key. The counts below also need
    // 150 ms to be shorter than the toolkit's double-click interval, or TapsAsDelivered would send
    // no double click.
    Key->OnDblClick = [&](TControl*) { ++Doubles; };
    Clicks = 0;
    TapsAsDelivered(Key, QPoint(35, 25), 4, 150);
    EXPECT_EQ(Clicks, 2);
    EXPECT_EQ(Doubles, 2);
}

TEST_F(TouchTest, HiddenOrDisabledControlsGetNoEvents) {
    int Clicks = 0;
    auto* Hidden = new TTouchButton(Form.get());
    auto* Disabled = new TTouchButton(Form.get());
    auto* Panel = new TTouchPanel(Form.get());
    // The element type is spelled out because a braced list of different pointer types has none to
    // deduce.
    for (TMirrorGradientControl* Control : std::initializer_list<TMirrorGradientControl*>{Hidden, Disabled, Panel}) {
        Control->SetBounds(0, 0, 70, 50);
        Control->OnClick = [&](TControl*) { ++Clicks; };
        // Both handlers raise the same counter, so an event of either kind that gets through is
        // noticed.
        Control->OnDblClick = [&](TControl*) { ++Clicks; };
    }
    Panel->SetLeft(200);
    Hidden->SetVisible(false);
    Disabled->SetEnabled(false);
    Form->show();
    for (TControl* Control : std::initializer_list<TControl*>{Hidden, Disabled}) {
        testing::Click(*Control);
        testing::DoubleClick(*Control);
    }
    EXPECT_EQ(Clicks, 0);
    // The visible, enabled panel has the same handlers. Its click must count, which shows that the
    // zero above is not due to handlers that never fire.
    testing::Click(*Panel);
    EXPECT_EQ(Clicks, 1);
}

}  // namespace touch_controls_test
}  // namespace korvex::ui
