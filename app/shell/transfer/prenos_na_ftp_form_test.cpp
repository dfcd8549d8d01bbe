// The transfer window as built: its frame, its controls and the modes its
// buttons follow.
#include "app/shell/transfer/prenos_na_ftp_form.h"

#include <gtest/gtest.h>

#include "engine/dataset/rezezo_query.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::shell {
namespace {

// Each test owns at most one window, reached through PrenosNaFTP, which reads null once that
// window has been freed.
class PrenosNaFTPTest : public testing::UiTest {
protected:
    // The pointer stays usable only until the window closes and frees itself. The help callback
    // counts its calls, so a test can tell that a click on a logo reached it.
    TPrenosNaFTP* Open(const ui::TForm* Opener = nullptr) {
        PrenosNaFTP = ui::Create<TPrenosNaFTP>(Opener, [this] { ++HelpCalls; });
        return PrenosNaFTP.get();
    }
    void TearDown() override {
        // A test that fails or ends with its window open leaves it to be deleted here, before the
        // base class takes down what the window stands on.
        if (PrenosNaFTP) delete PrenosNaFTP.get();
        UiTest::TearDown();
    }
    int HelpCalls = 0;
};

TEST_F(PrenosNaFTPTest, ADialogOnTopWithItsControlsAndModePrenos) {
    ui::TForm Opener;
    for (const char* Name : {"LabelVerzija", "LabelUporabnik"}) {
        // The window finds the opener's labels by name, so the name must match exactly. The ending
        // added to the caption shows that the text was copied and is not the window's own default.
        auto* Label = new ui::TLabel(&Opener);
        Label->SetName(Name);
        Label->SetCaption(QString(Name) + " glavnega");
    }
    TPrenosNaFTP* W = Open(&Opener);
    EXPECT_EQ(W->Caption(), "Prenos preko FTP");
    EXPECT_EQ(W->BorderStyle(), ui::bsDialog);
    EXPECT_TRUE(W->StayOnTop());
    EXPECT_EQ(W->Position(), ui::poScreenCenter);
    EXPECT_EQ(W->ModeDelovanja->Text(), "PRENOS");
    EXPECT_EQ(W->NaslovSporocila->Caption(), "PRENOS DATOTEK");
    EXPECT_EQ(W->PrvaVrstica->Caption(), "TOLE JE ZGOLJ OBVESTILO UPORABNIKU");
    EXPECT_EQ(W->AdvProgressBar1->Max(), 100);
    EXPECT_EQ(W->GumbIzberi->Hint(), "Izberi artikel");
    EXPECT_EQ(W->LabelVerzija->Caption(), "LabelVerzija glavnega");
    EXPECT_EQ(W->LabelUporabnik->Caption(), "LabelUporabnik glavnega");
    EXPECT_TRUE(W->Timer1->Enabled());
    EXPECT_EQ(W->Timer1->Interval(), 60000);
    // The statement is held as several lines of text; simplified() folds line breaks and runs of
    // blanks, so only the wording counts.
    EXPECT_EQ(QString::fromStdString(W->Fajli->SQL().Text()).simplified(),
              "select NAZIV1 FROM PODATKIMATICNI WHERE NAZIV1 = 'XXrt'");
    // Visibility can be checked only from here on, because a control in a window not yet shown is
    // never visible.
    W->Show();
    for (QWidget* Hidden : std::initializer_list<QWidget*>{W->GumbIzberi, W->AdvComboBox1, W->DriveComboBox1,
                                                          W->FileListBox1, W->Edit1, W->ModeDelovanja})
        EXPECT_FALSE(Hidden->isVisible()) << Hidden->objectName().toStdString();
    EXPECT_TRUE(W->GumbNO->isVisible());
    testing::DoubleClick(*W->LabelLogo2);
    EXPECT_EQ(HelpCalls, 1);
    testing::ExpectNotBlank(testing::Grab(*W, "prenos_na_ftp"), W->size());
}

TEST_F(PrenosNaFTPTest, GumbNOClosesAndFreesTheWindowInEveryMode) {
    for (const char* Mode : {"PRENOS", "ARHIVA", "UVOZCENIKA", "IZVOZPROMETA"}) {
        SCOPED_TRACE(Mode);
        TPrenosNaFTP* W = Open();
        W->ModeDelovanja->SetText(Mode);
        W->Show();
        // The choice button does nothing outside its two modes, and never
        // closes the window; in ARHIVA it makes the archive and in
        // UVOZCENIKA it imports the price list (their own tests).
        if (std::string(Mode) != "ARHIVA" && std::string(Mode) != "UVOZCENIKA") W->GumbIzberiClick();
        EXPECT_TRUE(W->isVisible());
        testing::Click(*W->GumbNO);
        // Closing frees the window later, from the event loop, hence the wait. W must not be used
        // after this point.
        EXPECT_TRUE(testing::WaitUntil([] { return PrenosNaFTP.IsNull(); }, 2000));
    }
}

}  // namespace
}  // namespace korvex::shell
