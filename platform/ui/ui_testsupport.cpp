/*
 * Runs widget tests in one QApplication per process on an offscreen screen of a chosen size, and
 * supplies synthetic input, grabbed pictures, pixel checks and answers to modal windows.
 * TestApplication builds the application on first use and installs OnModal, which gives a modal
 * window the next queued answer or puts it under a five-second watch. UiTest brackets a test:
 * SetUp makes sure the application exists and resets its state, and TearDown reports answers
 * nobody took. App and Answers are plain globals shared by these functions, so all of this belongs
 * on the GUI thread.
 */
#include "platform/ui/ui_testsupport.h"

#include <cxxabi.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <typeinfo>

#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/application.h"

namespace korvex::testing {
namespace {

QApplication* App = nullptr;
int AppWidth = 0, AppHeight = 0;
// First in, first out: a test queues its answers in the order in which the windows will open,
// nested ones included.
std::deque<std::function<void(ui::TForm&)>> Answers;

std::string ClassName(const ui::TForm& Form) {
    const char* Mangled = typeid(Form).name();
    int Status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. If it fails,
    // the mangled name is returned.
    std::unique_ptr<char, void (*)(void*)> Name(abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), std::free);
    return Status == 0 && Name ? Name.get() : Mangled;
}

// Serial ties the watch to one modal run, so a timer left from an earlier run cannot cancel a
// later run of the same form. With the form as the timer's context, destroying the form also drops
// the timer.
void WatchModal(QPointer<ui::TForm> Form, int Serial) {
    QTimer::singleShot(5000, Qt::PreciseTimer, Form.data(), [Form, Serial] {
        // A result already set is an answer whose loop has not yet come round to end.
        if (!Form || !Form->Modal() || Form->ModalSerial() != Serial || Form->ModalResult() != ui::mrNone) return;
        // A window waiting under a nested one is not the one left unanswered.
        if (ui::Application.ActiveModal() != Form.data()) {
            // Starts a new full five seconds, so time spent under a nested window does not count
            // against this one.
            WatchModal(Form, Serial);
            return;
        }
        ADD_FAILURE() << "modal window " << ClassName(*Form) << " \"" << Form->Caption().toStdString()
                      << "\" left unanswered for 5 s";
        // Ends the modal loop after the failure is recorded, so the test goes on instead of
        // hanging.
        Form->SetModalResult(ui::mrCancel);
    });
}

void OnModal(ui::TForm& Form) {
    QPointer<ui::TForm> Pointer(&Form);
    const int Serial = Form.ModalSerial();
    if (!Answers.empty()) {
        // Taken off the queue before it runs, so an answer that opens another modal window finds
        // the next one at the front.
        auto Answer = std::move(Answers.front());
        Answers.pop_front();
        // The watch starts once the answer has run: a slow answer on a loaded
        // machine is not a window left unanswered.
        QTimer::singleShot(0, &Form, [Pointer, Serial, Answer = std::move(Answer)] {
            // The answer runs later, from the event loop, and by then the form may be gone or in
            // another modal run.
            if (!Pointer || !Pointer->Modal() || Pointer->ModalSerial() != Serial) return;
            Answer(*Pointer);
            // The answer itself may have destroyed the form. If it set a result, the watch finds
            // it and does nothing.
            if (Pointer) WatchModal(Pointer, Serial);
        });
        return;
    }
    WatchModal(Pointer, Serial);
}

class TestApplicationTeardown : public ::testing::Environment {
public:
    void TearDown() override {
        QCoreApplication::processEvents();
        // Deleting one window can destroy others that it owns. QPointer turns null for those, and
        // deleting null does nothing.
        std::vector<QPointer<QWidget>> Windows;
        for (QWidget* Window : QApplication::topLevelWidgets()) Windows.emplace_back(Window);
        for (const QPointer<QWidget>& Window : Windows) delete Window.data();
        delete App;
        App = nullptr;
    }
};

QPoint Centre(ui::TControl& Control) { return Control.Widget()->rect().center(); }

}  // namespace

QApplication& TestApplication(int Width, int Height) {
    // The first call fixes the screen for the whole process. A later call with another size
    // records a failure but still returns the running application.
    if (App != nullptr) {
        if (Width != AppWidth || Height != AppHeight)
            ADD_FAILURE() << "the application runs on a " << AppWidth << " x " << AppHeight << " screen, not "
                          << Width << " x " << Height;
        return *App;
    }
    // The process id in the name keeps test programs running side by side from overwriting each
    // other's file.
    const QString Config = QDir::temp().filePath(
        QStringLiteral("korvex-offscreen-%1-%2x%3.json").arg(getpid()).arg(Width).arg(Height));
    QFile File(Config);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << Config.toStdString();
    } else {
        File.write(QStringLiteral("{\"screens\": [{\"name\": \"korvex\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                  "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                       .arg(Width)
                       .arg(Height)
                       .toUtf8());
        File.close();
    }
    static std::string Program = "korvex-tests", PlatformFlag = "-platform";
    static std::string Platform;
    // Assigned before Argv is initialised, since a later assignment could move the characters that
    // Argv points to. The variables are static because QApplication keeps using argc and argv for
    // as long as it lives.
    Platform = "offscreen:configfile=" + Config.toStdString();
    static int Argc = 3;
    static char* Argv[] = {Program.data(), PlatformFlag.data(), Platform.data(), nullptr};
    App = new QApplication(Argc, Argv);
    // Torn down when the tests end, before Qt's own globals go, so that the
    // font caches it holds are released.
    ::testing::AddGlobalTestEnvironment(new TestApplicationTeardown);
    // The file must last until the constructor above has loaded the platform plugin with it.
    QFile::remove(Config);
    AppWidth = Width;
    AppHeight = Height;
    ui::SetModalHook(&OnModal);
    return *App;
}

void Click(ui::TControl& Control) { Click(Control, Centre(Control)); }

void Click(ui::TControl& Control, QPoint Position) {
    QTest::mouseClick(Control.Widget(), Qt::LeftButton, Qt::NoModifier, Position);
}

void DoubleClick(ui::TControl& Control) { DoubleClick(Control, Centre(Control)); }

void DoubleClick(ui::TControl& Control, QPoint Position) {
    QWidget* Widget = Control.Widget();
    // The plain click comes first, so a control sees what a user's double click delivers: one
    // click, then the double click.
    QTest::mouseClick(Widget, Qt::LeftButton, Qt::NoModifier, Position);
    QTest::mouseDClick(Widget, Qt::LeftButton, Qt::NoModifier, Position);
}

void PressAndHold(ui::TControl& Control) {
    // Leaves the button down; each call needs a matching Release.
    QTest::mousePress(Control.Widget(), Qt::LeftButton, Qt::NoModifier, Centre(Control));
}

void Release(ui::TControl& Control) {
    QTest::mouseRelease(Control.Widget(), Qt::LeftButton, Qt::NoModifier, Centre(Control));
}

void TypeKeys(ui::TControl& Control, const QString& Text) {
    for (QChar C : Text) {
        // QTest maps only ASCII to keys; a letter's key is its capital.
        const Qt::Key Key = C.unicode() < 0x80 ? QTest::asciiToKey(static_cast<char>(C.unicode()))
                            : C.isLetter()     ? static_cast<Qt::Key>(C.toUpper().unicode())
                                               : Qt::Key_unknown;
        // The key ignores case, but the event's text carries the character as typed, so "a" and
        // "A" stay different.
        QTest::sendKeyEvent(QTest::Click, Control.Widget(), Key, QString(C), Qt::NoModifier);
    }
}

void PressKey(ui::TControl& Control, Qt::Key Key) { QTest::keyClick(Control.Widget(), Key); }

void AnswerModal(std::function<void(ui::TForm&)> Answer) { Answers.push_back(std::move(Answer)); }

int PendingAnswers() { return static_cast<int>(Answers.size()); }

QImage Grab(ui::TControl& Control, const QString& Name) {
    // A fixed format without alpha lets pixels from any grab be compared directly.
    const QImage Image = Control.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const std::string Path = (ArtifactsDir() / (Name.toStdString() + ".png")).string();
    if (!Image.save(QString::fromStdString(Path), "PNG")) ADD_FAILURE() << "cannot save " << Path;
    return Image;
}

os::TColor ColorAt(const QImage& Image, int X, int Y) {
    const QColor Pixel = Image.pixelColor(X, Y);
    return os::RGBColor(Pixel.red(), Pixel.green(), Pixel.blue());
}

void ExpectColorAt(const QImage& Image, int X, int Y, os::TColor Color, int Tolerance) {
    // Reports a point outside the picture as such, instead of as a misleading colour mismatch.
    if (X < 0 || Y < 0 || X >= Image.width() || Y >= Image.height()) {
        ADD_FAILURE() << "pixel (" << X << ", " << Y << ") lies outside the " << Image.width() << " x "
                      << Image.height() << " picture";
        return;
    }
    const os::TColor Found = ColorAt(Image, X, Y);
    // The tolerance is inclusive and applies to each channel: 200 with a tolerance of 12 accepts
    // 188 to 212.
    const bool Near = std::abs(os::RedOf(Found) - os::RedOf(Color)) <= Tolerance &&
                      std::abs(os::GreenOf(Found) - os::GreenOf(Color)) <= Tolerance &&
                      std::abs(os::BlueOf(Found) - os::BlueOf(Color)) <= Tolerance;
    EXPECT_TRUE(Near) << "pixel (" << X << ", " << Y << ") is " << os::ColorToString(Found) << ", expected "
                      << os::ColorToString(Color) << " within " << Tolerance;
}

void ExpectNotBlank(const QImage& Image, QSize Size) {
    EXPECT_EQ(Image.size(), Size) << "the picture is " << Image.width() << " x " << Image.height();
    // A blank or one-colour window has one or two colours; text, borders
    // and gradients bring dozens.
    constexpr int Handful = 8;
    std::set<QRgb> Colors;
    // Both loops stop at the ninth colour, since further pixels cannot change the result.
    for (int Y = 0; Y < Image.height() && int(Colors.size()) <= Handful; ++Y)
        for (int X = 0; X < Image.width() && int(Colors.size()) <= Handful; ++X) Colors.insert(Image.pixel(X, Y));
    EXPECT_GT(int(Colors.size()), Handful) << "the picture holds only " << Colors.size() << " colours";
}

bool WaitUntil(const std::function<bool()>& Done, int Milliseconds) {
    QElapsedTimer Clock;
    Clock.start();
    // Done is tested before the clock, so a condition that already holds succeeds even with a
    // limit of 0.
    while (!Done()) {
        if (Clock.elapsed() >= Milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(1);
    }
    return true;
}

void UiTest::SetUp() {
    // A process whose first test made the application on another screen
    // keeps it.
    if (App == nullptr) TestApplication(1920, 1080);
    ui::Application.Reset();
}

void UiTest::TearDown() {
    if (!Answers.empty()) {
        ADD_FAILURE() << Answers.size() << " queued answer(s) were never taken";
        // Leftover answers would otherwise be given to windows of the next test.
        Answers.clear();
    }
    ui::Screen.SetCursor(ui::crDefault);
    QCoreApplication::processEvents();
    ui::Application.Reset();
}

}  // namespace korvex::testing
