// Test support for windows and controls: the process's QApplication on an
// offscreen screen of a chosen size, real mouse and key input, answers to
// modal windows queued in order, and grabbed pictures checked pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QString>
#include <functional>

#include "platform/os/color.h"
#include "platform/ui/control.h"
#include "platform/ui/form.h"

namespace korvex::testing {

// Creates the one QApplication of the process, on an offscreen screen of
// Width x Height at 96 dpi. Asking again for another size fails the test.
QApplication& TestApplication(int Width = 1920, int Height = 1080);

// Real mouse events at the control's centre (or at Position).
void Click(ui::TControl& Control);
void Click(ui::TControl& Control, QPoint Position);
void DoubleClick(ui::TControl& Control);
void DoubleClick(ui::TControl& Control, QPoint Position);
// Presses the left button on the control and keeps it down until Release.
void PressAndHold(ui::TControl& Control);
void Release(ui::TControl& Control);
// Key events carrying each character of Text, then a single key.
void TypeKeys(ui::TControl& Control, const QString& Text);
void PressKey(ui::TControl& Control, Qt::Key Key);

// Queues an answer for the next window that enters its modal loop. Each
// runs inside that loop with that window; nested windows take the answers
// that follow. A modal window still waiting after 5 s is closed with
// mrCancel and fails the test, naming its class and caption.
void AnswerModal(std::function<void(ui::TForm& Form)> Answer);
// Answers not yet taken.
int PendingAnswers();

// The window or control as painted now, saved as <Name>.png under
// ArtifactsDir() for a person to look at.
QImage Grab(ui::TControl& Control, const QString& Name);
// Every channel of the pixel within Tolerance of Color.
void ExpectColorAt(const QImage& Image, int X, int Y, os::TColor Color, int Tolerance = 0);
// A painted window, not an empty one: the picture has the window's Size and
// more than a handful of distinct colours.
void ExpectNotBlank(const QImage& Image, QSize Size);
// The pixel as a TColor.
os::TColor ColorAt(const QImage& Image, int X, int Y);

// Runs the event loop until Done or Milliseconds have passed; true if Done.
bool WaitUntil(const std::function<bool()>& Done, int Milliseconds = 5000);

// A test of windows: the application on a 1920 x 1080 screen (or the one
// the process made first through TestApplication), and after the
// test every queued answer taken, pending frees done and the application
// back to its first state.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace korvex::testing
