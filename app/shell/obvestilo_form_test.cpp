/*
 * Runs the notice window through AliSeStrinja and checks what it shows, what it answers and how
 * its logo labels react. Each test first hands AnswerModal a callback and then calls Ask, which
 * blocks until that callback has closed the window. What the checks need is copied out while the
 * window is open, since it frees itself afterwards.
 */
#include "app/shell/obvestilo_form.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::shell {
namespace {

using testing::AnswerModal;
using testing::Click;

// The opener's side: the answer box and the header labels the notice copies.
class ObvestiloTest : public testing::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        Opener = std::make_unique<ui::TForm>();
        Answer = new ui::TCheckBox(Opener.get());
        for (const char* Name : {"LabelVerzija", "LabelUra", "LabelUporabnik"}) {
            auto* Label = new ui::TLabel(Opener.get());
            Label->SetName(Name);
            // A distinct caption for each label, so a caption found in the notice must have come
            // from this opener.
            Label->SetCaption(QString(Name) + " glavnega");
        }
    }
    void TearDown() override
    {
        // The opener goes before the base fixture is torn down, and the check box and labels it
        // owns go with it.
        Opener.reset();
        UiTest::TearDown();
    }
    // Passes both the two lines and the list each time, so the tests show that Line1 alone decides
    // which is displayed.
    bool Ask(const QString& Line1, int Kind)
    {
        return AliSeStrinja(*Answer, Opener.get(), [this] { ++HelpCalls; }, "VPRAŠANJE", Line1, "druga",
                            {"prva v seznamu", "druga v seznamu"}, Kind);
    }

    std::unique_ptr<ui::TForm> Opener;
    ui::TCheckBox* Answer = nullptr;
    int HelpCalls = 0;
};

// A snapshot by value, still valid when the form is gone. Lines stands for the first text line
// only.
struct TSeen {
    bool Memo = false, Lines = false, Yes = false, No = false, Continue = false;
    QString Title, Memo1, Ura;
};

TSeen Look(ui::TForm& Form)
{
    auto& N = dynamic_cast<TObvestilo&>(Form);
    return {N.Memo1->Visible(), N.PrvaVrstica->Visible(), N.GumbYES->Visible(), N.GumbNO->Visible(),
            N.GumbNadaljuj->Visible(), N.NaslovSporocila->Caption(), N.Memo1->Text(), N.LabelUra->Caption()};
}

TEST_F(ObvestiloTest, BlankFirstLineAndKindOneShowTheListAndOnlyContinue)
{
    TSeen Seen;
    // A QPointer turns null when its object is destroyed, which is how the self-freeing is
    // observed.
    QPointer<ui::TForm> Shown;
    AnswerModal([&](ui::TForm& Form) {
        Seen = Look(Form);
        Shown = &Form;
        Click(*dynamic_cast<TObvestilo&>(Form).GumbNadaljuj);
    });
    Answer->SetChecked(false);
    EXPECT_TRUE(Ask("   ", 1));
    EXPECT_TRUE(Seen.Memo);
    EXPECT_FALSE(Seen.Lines);
    EXPECT_FALSE(Seen.Yes);
    EXPECT_FALSE(Seen.No);
    EXPECT_TRUE(Seen.Continue);
    EXPECT_EQ(Seen.Title, "VPRAŠANJE");
    // The memo's text joins its lines with CR LF and has no break after the last one.
    EXPECT_EQ(Seen.Memo1, "prva v seznamu\r\ndruga v seznamu");
    EXPECT_EQ(Seen.Ura, "LabelUra glavnega");
    // The notice frees itself once closed.
    EXPECT_TRUE(testing::WaitUntil([&] { return Shown.isNull(); }));
}

TEST_F(ObvestiloTest, AnswersOfKindTwo)
{
    struct TCase {
        const char* Name;
        // The action that ends the notice, not to be confused with the fixture's check box of the
        // same name.
        std::function<void(TObvestilo&)> Answer;
        bool Expected;
    };
    const TCase Cases[] = {
        {"yes", [](TObvestilo& N) { Click(*N.GumbYES); }, true},
        {"no", [](TObvestilo& N) { Click(*N.GumbNO); }, false},
        {"closed", [](TObvestilo& N) { N.Close(); }, false},
    };
    for (const TCase& Case : Cases) {
        TSeen Seen;
        // A stale true must not leak into the answer.
        Answer->SetChecked(true);
        // Copied so that the callback holds its own action and does not refer to the loop's Case.
        auto Reply = Case.Answer;
        AnswerModal([&Seen, Reply](ui::TForm& Form) {
            Seen = Look(Form);
            Reply(dynamic_cast<TObvestilo&>(Form));
        });
        EXPECT_EQ(Ask("Ali res?", 2), Case.Expected) << Case.Name;
        EXPECT_TRUE(Seen.Lines && Seen.Yes && Seen.No) << Case.Name;
        EXPECT_FALSE(Seen.Memo || Seen.Continue) << Case.Name;
    }
}

TEST_F(ObvestiloTest, TheNoticeIsPaintedAndItsLogoOpensHelp)
{
    QImage Picture;
    AnswerModal([&](ui::TForm& Form) {
        auto& N = dynamic_cast<TObvestilo&>(Form);
        Picture = testing::Grab(N, "obvestilo");
        testing::DoubleClick(*N.LabelLogo1);
        testing::DoubleClick(*N.LabelLogo2);
        // 45811 is 0xB2F3, the title's colour, not the white given in the constructor.
        EXPECT_EQ(N.LabelLogo2->Font().Color, 45811);
        // The double clicks leave the notice open, so the callback must still close it or Ask
        // would not return.
        Click(*N.GumbYES);
    });
    EXPECT_TRUE(Ask("Prva vrstica", 2));
    testing::ExpectNotBlank(Picture, QSize(640, 420));
    EXPECT_EQ(HelpCalls, 2);
}

}  // namespace
}  // namespace korvex::shell
