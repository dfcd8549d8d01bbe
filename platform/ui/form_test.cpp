/*
 * Drives TForm through whole showings: modal results, nested modal windows, refused closes,
 * release after a close and focus set before showing. A modal test queues its answers with
 * AnswerModal before it calls ShowModal, because ShowModal returns only when its loop has ended;
 * the one exception checks what happens when no answer is queued. TVprasanje is the window under
 * test throughout. Windows the test owns sit in a unique_ptr, while those that free themselves
 * through caFree are held by a TFormRef, which turns null once the window is gone.
 */
#include "platform/ui/form.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::ui {
namespace form_test {

using testing::AnswerModal;
using testing::Click;

// A question with yes and no, a note field and a status label.
class TVprasanje : public TForm {
public:
    TVprasanje() {
        SetCaption(QString::fromUtf8("Vprašanje"));
        SetBorderStyle(bsDialog);
        SetPosition(poScreenCenter);
        SetStayOnTop(true);
        resize(400, 260);
        GumbYES = Button("GumbYES", 20, [this](TControl*) { SetModalResult(mrYes); });
        GumbNO = Button("GumbNO", 110, [this](TControl*) { SetModalResult(mrNo); });
        // Takes the Close() path instead of setting a result, so the same button ends a modal
        // showing with mrCancel and closes a window that was shown without being modal.
        GumbZapri = Button("GumbZapri", 200, [this](TControl*) { Close(); });
        VnosOpombe = new TEdit(this);
        VnosOpombe->SetName("VnosOpombe");
        VnosOpombe->SetBounds(20, 20, 300, 30);
        Stanje = new TLabel(this);
        Stanje->SetName("Stanje");
        Stanje->SetBounds(20, 60, 300, 20);
        Stanje->SetCaption("pripravljen");
    }
    // The name doubles as the caption and is the key by which the answers look the button up with
    // Find.
    TTouchButton* Button(const char* Name, int Left, TNotifyEvent Click) {
        auto* Result = new TTouchButton(this);
        Result->SetName(Name);
        Result->SetCaption(Name);
        Result->SetBounds(Left, 180, 80, 50);
        Result->OnClick = std::move(Click);
        return Result;
    }
    TTouchButton *GumbYES, *GumbNO, *GumbZapri;
    TEdit* VnosOpombe;
    TLabel* Stanje;
};

class FormTest : public testing::UiTest {};

// One window is shown three times, so a result left over from one showing must not end or colour
// the next.
TEST_F(FormTest, ShowModalReturnsTheResultOfTheClickedButton) {
    std::unique_ptr<TVprasanje> Form(Create<TVprasanje>());
    AnswerModal([](TForm& Shown) { Click(*Shown.Find<TTouchButton>("GumbYES")); });
    EXPECT_EQ(Form->ShowModal(), mrYes);
    AnswerModal([](TForm& Shown) { Click(*Shown.Find<TTouchButton>("GumbNO")); });
    EXPECT_EQ(Form->ShowModal(), mrNo);
    AnswerModal([](TForm& Shown) { Click(*Shown.Find<TTouchButton>("GumbZapri")); });
    EXPECT_EQ(Form->ShowModal(), mrCancel);
    // With no OnClose set the window is only hidden after its loop; the unique_ptr still owns it.
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(FormTest, ModalOpenedFromAModalHandlerTakesTheNextAnswer) {
    std::unique_ptr<TVprasanje> Outer(Create<TVprasanje>());
    std::vector<std::string> Order;
    int InnerResult = -1;
    // Replaces the handler from the constructor, so this click no longer gives mrYes; the outer
    // loop ends only through the SetModalResult(mrOk) at the end.
    Outer->GumbYES->OnClick = [&](TControl*) {
        Order.push_back("outer handler");
        std::unique_ptr<TVprasanje> Inner(Create<TVprasanje>());
        Inner->SetCaption("Notranje");
        InnerResult = Inner->ShowModal();
        Order.push_back("inner returned");
        Outer->SetModalResult(mrOk);
    };
    // Both answers are queued up front and are used in the order the windows enter their loops:
    // the first for Outer, the second for the window its click opens.
    AnswerModal([&](TForm& Shown) {
        EXPECT_EQ(&Shown, Outer.get());
        Order.push_back("answer 1");
        Click(*Shown.Find<TTouchButton>("GumbYES"));
    });
    AnswerModal([&](TForm& Shown) {
        EXPECT_EQ(Shown.Caption(), "Notranje");
        Order.push_back("answer 2");
        Click(*Shown.Find<TTouchButton>("GumbNO"));
    });
    EXPECT_EQ(Outer->ShowModal(), mrOk);
    EXPECT_EQ(InnerResult, mrNo);
    // "answer 2" must fall between the two entries of the outer handler, which shows the inner
    // loop running to its end inside that handler.
    EXPECT_EQ(Order, (std::vector<std::string>{"answer 1", "outer handler", "answer 2", "inner returned"}));
}

// Borrowed pointer for the statement inside EXPECT_NONFATAL_FAILURE; the test's unique_ptr keeps
// ownership.
TVprasanje* Unanswered = nullptr;

TEST_F(FormTest, AnUnansweredModalWindowFailsTheTestNamingIt) {
    std::unique_ptr<TVprasanje> Form(Create<TVprasanje>());
    Unanswered = Form.get();
    QElapsedTimer Clock;
    Clock.start();
    // The macro captures the expected failure, so it does not fail this test, and checks that its
    // text contains the window's class and caption.
    EXPECT_NONFATAL_FAILURE(Unanswered->ShowModal(), "form_test::TVprasanje \"Vprašanje\" left unanswered");
    // The bounds show that the window is given a real wait before it is given up, and that the
    // wait ends instead of hanging the run.
    EXPECT_GE(Clock.elapsed(), 4500);
    EXPECT_LT(Clock.elapsed(), 8000);
    EXPECT_EQ(Form->ModalResult(), mrCancel);
}

// Counts the show events a window receives.
class ShowCounter : public QObject {
public:
    int Shows = 0;
    // Returning false passes the event on to the window, so counting does not alter its behaviour.
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::Show) ++Shows;
        return false;
    }
};

TEST_F(FormTest, AServiceWindowIsUsedAndFreedUnseen) {
    ShowCounter Counter;
    TFormRef<TVprasanje> Ref = Create<TVprasanje>();
    Ref->installEventFilter(&Counter);
    Ref->OnClose = [](TControl*, TCloseAction& Action) { Action = caFree; };
    Ref->VnosOpombe->SetText("račun 17");
    EXPECT_EQ(Ref->VnosOpombe->Text(), QString::fromUtf8("račun 17"));
    Ref->Close();
    // Release happens from the event loop, so events must be pumped until the reference turns
    // null.
    EXPECT_TRUE(testing::WaitUntil([&] { return Ref.IsNull(); }));
    EXPECT_EQ(Counter.Shows, 0);
}

TEST_F(FormTest, AFreedWindowIsReadableUntilTheHandlerReturns) {
    TFormRef<TVprasanje> Ref = Create<TVprasanje>();
    Ref->OnClose = [](TControl*, TCloseAction& Action) { Action = caFree; };
    AnswerModal([](TForm& Shown) {
        testing::TypeKeys(*Shown.Find<TEdit>("VnosOpombe"), "dostava");
        Click(*Shown.Find<TTouchButton>("GumbYES"));
    });
    EXPECT_EQ(Ref->ShowModal(), mrYes);
    // The close has already chosen caFree, but deletion waits for the event loop, so the fields
    // can still be read here. ASSERT stops the test before the next line would go through a null
    // pointer.
    ASSERT_FALSE(Ref.IsNull());
    EXPECT_EQ(Ref->VnosOpombe->Text(), "dostava");
    EXPECT_TRUE(testing::WaitUntil([&] { return Ref.IsNull(); }));
}

TEST_F(FormTest, ClosingAWindowWhileItsHandlerProcessesMessagesFreesItAfterwards) {
    TFormRef<TVprasanje> Ref = Create<TVprasanje>();
    Ref->OnClose = [](TControl*, TCloseAction& Action) { Action = caFree; };
    QString ReadAfter;
    // A transfer that lets the window's buttons live; its close button is
    // clicked while the transfer still runs.
    Ref->GumbYES->OnClick = [&](TControl* Sender) {
        auto* Self = static_cast<TVprasanje*>(Sender->Form());
        // Posted, not called, so the click arrives inside one of the ProcessMessages calls below
        // while this handler is still on the stack. The close then asks for release, and Self must
        // stay valid for the remaining steps.
        QTimer::singleShot(0, [Self] { Click(*Self->GumbZapri); });
        for (int Step = 0; Step < 5; ++Step) {
            Application.ProcessMessages();
            Self->Stanje->SetCaption(QString("korak %1").arg(Step));
        }
        ReadAfter = Self->Stanje->Caption() + " " + Self->VnosOpombe->Text();
    };
    Ref->Show();
    Click(*Ref->GumbYES);
    // The last of the steps 0 to 4 leaves "korak 4"; the note was never filled in, so only the
    // joining space follows.
    EXPECT_EQ(ReadAfter, "korak 4 ");
    EXPECT_TRUE(testing::WaitUntil([&] { return Ref.IsNull(); }));
}

TEST_F(FormTest, AFieldFocusedBeforeShowingHasEnteredWhenTheFirstAnswerRuns) {
    std::unique_ptr<TVprasanje> Form(Create<TVprasanje>());
    QString Fokus;
    Form->VnosOpombe->OnEnter = [&](TControl* Sender) { Fokus = Sender->Name(); };
    Form->VnosOpombe->SetFocus();
    // Focus asked for before the window is shown is only remembered; OnEnter waits for the
    // showing.
    EXPECT_TRUE(Fokus.isEmpty());
    AnswerModal([&](TForm& Shown) {
        EXPECT_EQ(Fokus, "VnosOpombe");
        EXPECT_TRUE(Shown.Find<TEdit>("VnosOpombe")->Focused());
        Shown.SetModalResult(mrOk);
    });
    EXPECT_EQ(Form->ShowModal(), mrOk);
}

TEST_F(FormTest, CloseCanBeRefused) {
    std::unique_ptr<TVprasanje> Form(Create<TVprasanje>());
    int Asked = 0;
    Form->OnClose = [&](TControl*, TCloseAction& Action) {
        // Only the first request is refused; the second leaves Action at the default it came with,
        // and the window closes.
        if (++Asked == 1) Action = caNone;
    };
    AnswerModal([](TForm& Shown) {
        Click(*Shown.Find<TTouchButton>("GumbNO"));
        // Runs once the refused close has put the window back in its loop.
        QTimer::singleShot(0, &Shown, [&Shown] {
            // The refusal must also have cleared the mrNo set by the first click, or the loop
            // would still have a result to end on.
            EXPECT_EQ(Shown.ModalResult(), mrNone);
            Click(*Shown.Find<TTouchButton>("GumbYES"));
        });
    });
    EXPECT_EQ(Form->ShowModal(), mrYes);
    EXPECT_EQ(Asked, 2);
}

}  // namespace form_test
}  // namespace korvex::ui
