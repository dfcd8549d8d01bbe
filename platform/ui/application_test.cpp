/*
 * Drives the global Application and Screen through real windows: a small form whose one button is
 * clicked, and modal windows answered by a helper. The tests cover how Run and modal loops end,
 * what becomes of an exception from a handler or from form creation, and the screen with its
 * cursor. Run and ShowModal hold their caller until they end, so a click or an answer is arranged
 * before the call that blocks.
 */
#include "platform/ui/application.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCursor>
#include <QElapsedTimer>
#include <QTimer>
#include <stdexcept>

#include "platform/os/os_errors.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::ui {
namespace application_test {

using testing::AnswerModal;
using testing::Click;

// A window with one button whose handler the test sets.
class TOkno : public TForm {
public:
    TOkno() {
        SetCaption("Okno");
        resize(300, 200);
        Gumb = new TTouchButton(this);
        Gumb->SetName("Gumb");
        Gumb->SetBounds(10, 10, 120, 50);
    }
    TTouchButton* Gumb;
};

class TNapakaObUstvarjanju : public TOkno {
public:
    // Thrown from a virtual function and not from the constructor, so the form is already a
    // complete object at that point.
    void FormCreate() override { throw std::runtime_error("Ni nastavitev"); }
};

class ApplicationTest : public testing::UiTest {};

// A missing label gives a text of its own instead of a null access, so the comparison in the test
// fails with a readable reason.
QString MessageOf(TForm& Box) {
    TLabel* Label = Box.Find<TLabel>("Message");
    return Label ? Label->Caption() : QString("(no message label)");
}

TEST_F(ApplicationTest, TerminateBeforeRunEndsAtOnce) {
    std::unique_ptr<TOkno> Main(Create<TOkno>());
    Application.SetMainForm(Main.get());
    Application.Terminate();
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_EQ(Application.Run(), 0);
    EXPECT_LT(Clock.elapsed(), 1000);
    // Run returns on the flag before it reaches the main form's Show.
    EXPECT_FALSE(Main->isVisible());
    // A window asked to show after the end answers at once.
    std::unique_ptr<TOkno> Late(Create<TOkno>());
    EXPECT_EQ(Late->ShowModal(), mrCancel);
}

TEST_F(ApplicationTest, TerminateInAModalWindowEndsItAndRun) {
    std::unique_ptr<TOkno> Main(Create<TOkno>());
    Application.SetMainForm(Main.get());
    int ModalResult = -1;
    bool ClosedDialog = false;
    Main->Gumb->OnClick = [&](TControl*) {
        std::unique_ptr<TOkno> Dialog(Create<TOkno>());
        Dialog->OnClose = [&](TControl*, TCloseAction&) { ClosedDialog = true; };
        Dialog->Gumb->OnClick = [](TControl*) { Application.Terminate(); };
        ModalResult = Dialog->ShowModal();
    };
    // Both steps are set up before Run. The zero timer fires once Run's loop turns and clicks the
    // main button, which opens the dialog; the waiting answer then clicks the dialog's button, so
    // Terminate is called with the modal loop still inside Run.
    AnswerModal([](TForm& Shown) { Click(*Shown.Find<TTouchButton>("Gumb")); });
    QTimer::singleShot(0, Main.get(), [&] { Click(*Main->Gumb); });
    EXPECT_EQ(Application.Run(), 0);
    EXPECT_EQ(ModalResult, mrCancel);
    EXPECT_TRUE(ClosedDialog);
    EXPECT_TRUE(Application.Terminated());
}

TEST_F(ApplicationTest, ClosingTheMainWindowEndsRun) {
    std::unique_ptr<TOkno> Main(Create<TOkno>());
    Application.SetMainForm(Main.get());
    Main->Gumb->OnClick = [&](TControl*) { Main->Close(); };
    QTimer::singleShot(0, Main.get(), [&] { Click(*Main->Gumb); });
    EXPECT_EQ(Application.Run(), 0);
    EXPECT_TRUE(Application.Terminated());
}

TEST_F(ApplicationTest, AFailingHandlerShowsItsMessageAndTheProgramGoesOn) {
    std::unique_ptr<TOkno> Form(Create<TOkno>());
    int Calls = 0;
    Form->Gumb->OnClick = [&](TControl*) {
        // Throws at the first click only, so the second shows that the handler is still attached
        // and works after a failure.
        if (++Calls == 1) throw std::runtime_error("Napaka X");
    };
    Form->Show();
    QString Shown;
    AnswerModal([&](TForm& Box) {
        Shown = MessageOf(Box);
        Click(*Box.Find<TTouchButton>("GumbOK"));
    });
    // The message box is modal and is answered inside this click, so Shown is filled when the
    // click returns.
    Click(*Form->Gumb);
    EXPECT_EQ(Shown, "Napaka X");
    Click(*Form->Gumb);
    EXPECT_EQ(Calls, 2);
}

TEST_F(ApplicationTest, AbortIsSilent) {
    std::unique_ptr<TOkno> Form(Create<TOkno>());
    bool After = false;
    Form->Gumb->OnClick = [&](TControl*) {
        os::Abort();
        After = true;
    };
    Form->Show();
    QElapsedTimer Clock;
    Clock.start();
    Click(*Form->Gumb);  // a box would wait here for an answer and fail
    EXPECT_FALSE(After);
    EXPECT_LT(Clock.elapsed(), 4000);
}

TEST_F(ApplicationTest, FormCreateRunsInTheGuard) {
    QString Shown;
    AnswerModal([&](TForm& Box) {
        Shown = MessageOf(Box);
        Box.SetModalResult(mrOk);
    });
    std::unique_ptr<TNapakaObUstvarjanju> Form(Create<TNapakaObUstvarjanju>());
    EXPECT_EQ(Shown, "Ni nastavitev");
    // The failure was told in the box and not passed to the caller, who still gets the form.
    ASSERT_NE(Form, nullptr);
}

TEST_F(ApplicationTest, TheExceptionTextFunctionGivesTheBoxItsText) {
    Application.SetExceptionText([](const std::exception& Error) { return "Besedilo: " + QString::fromUtf8(Error.what()); });
    QStringList Shown;
    AnswerModal([&](TForm& Box) {
        Shown << MessageOf(Box);
        Box.SetModalResult(mrOk);
    });
    // The letter outside ASCII shows that what() is read as UTF-8.
    Application.ShowException(std::runtime_error("Čaj"));
    // Application is shared by the tests and its Reset leaves this function in place, so it is
    // taken out here; the second box then shows what() alone.
    Application.SetExceptionText({});
    AnswerModal([&](TForm& Box) {
        Shown << MessageOf(Box);
        Box.SetModalResult(mrOk);
    });
    Application.ShowException(std::runtime_error("Čaj"));
    EXPECT_EQ(Shown, QStringList({"Besedilo: Čaj", "Čaj"}));
}

TEST_F(ApplicationTest, ExpectNotBlankTellsAPaintedWindowFromAnEmptyOne) {
    TOkno Form;
    Form.Gumb->SetCaption("Gumb z besedilom");
    Form.Show();
    const QImage Painted = Form.grab().toImage();
    testing::ExpectNotBlank(Painted, Form.size());
    QImage Empty(Form.size(), QImage::Format_RGB32);
    Empty.fill(Qt::white);
    // Passes only when the inner check fails with a message holding these words. An all-white
    // picture must fail for its colours, and the painted one for its size when 10 x 10 is
    // expected.
    EXPECT_NONFATAL_FAILURE(testing::ExpectNotBlank(Empty, Form.size()), "colours");
    EXPECT_NONFATAL_FAILURE(testing::ExpectNotBlank(Painted, QSize(10, 10)), "picture is");
}

TEST_F(ApplicationTest, ScreenSizeAndHourGlass) {
    EXPECT_EQ(Screen.Width(), 1920);
    EXPECT_EQ(Screen.Height(), 1080);
    // The running application has a 1920 x 1080 screen; a request for another size has to be
    // reported, not quietly ignored.
    EXPECT_NONFATAL_FAILURE(testing::TestApplication(800, 600), "1920 x 1080 screen, not 800 x 600");

    Screen.SetCursor(crHourGlass);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Set twice on purpose: a second push on Qt's cursor stack would survive the single return to
    // default and fail the check below.
    Screen.SetCursor(crHourGlass);
    Screen.SetCursor(crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    std::unique_ptr<TOkno> Form(Create<TOkno>());
    Form->SetWindowState(wsMaximized);
    Form->Show();
    // The new size may arrive only after events are handled, so the test waits for it; a width
    // from 1901 to 1920 counts as maximized.
    EXPECT_TRUE(testing::WaitUntil([&] { return Form->width() > 1900 && Form->width() <= 1920; }))
        << Form->width();
}

}  // namespace application_test
}  // namespace korvex::ui
