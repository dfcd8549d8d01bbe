// The promotions: their descriptors, the window, the draw, the link and the
// fetching from a real FTP peer on loopback.
#include "app/shell/transfer/reklama_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QImage>
#include <QTextDocument>
#include <QUrl>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <set>

#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/transfer/posta_dokumenta.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/os/os_errors.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;
using net::testing::TFtpPeer;

// Eight descriptor lines, CR LF after each.
std::string Descriptor(const std::string& Line1, const std::string& Colour, const std::string& Top,
                       const std::string& Left, const std::string& Width, const std::string& Height,
                       const std::string& Link)
{
    std::string Text;
    for (const std::string& Line : {Line1, std::string("Druga ") + Line1, Colour, Top, Left, Width, Height, Link})
        Text += Line + "\r\n";
    return Text;
}

TEST(ReklamaDescriptor, GroupsOfEightTheLastOneUsed)
{
    testing::TempDir Dir;
    const std::string Path = Dir.file("Akcija1.txt");
    const std::string First = Descriptor("Prva", "CRNA", "10", "20", "640", "480", "https://akcija.example/1");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "a" would join \xC8 and make a value too large for a char. Byte C8 is "Č" in Windows-1250.
    const std::string Second = Descriptor("\xC8" "aj", "crna", "11", "21", "641", "481", "");
    struct TCase {
        const char* Name;
        std::string Text;
        QString Line1;
        QString Colour;
        int Top, Left, Width, Height;
        QString Link;
    };
    const TCase Cases[] = {
        {"eight lines", First, "Prva", "CRNA", 10, 20, 640, 480, "https://akcija.example/1"},
        // The second group wins; its text is Windows-1250.
        {"sixteen lines", First + Second, "Čaj", "crna", 11, 21, 641, 481, ""},
        // LF alone and no end after the last line read the same.
        {"LF, no last end", "A\nDruga A\nCRNA\n1\n2\n3\n4\nlink", "A", "CRNA", 1, 2, 3, 4, "link"},
    };
    for (const TCase& Case : Cases) {
        testing::WriteFileIn(Path, Case.Text);
        const TOpisReklame Opis = PreberiOpisReklame(Path);
        EXPECT_EQ(Opis.PrvaVrstica, Case.Line1) << Case.Name;
        // In the sixteen-line case the first group holds "Druga Prva" here, so a reader that mixed
        // fields of two groups would fail on this line.
        EXPECT_EQ(Opis.DrugaVrstica, "Druga " + Case.Line1) << Case.Name;
        EXPECT_EQ(Opis.Barva, Case.Colour) << Case.Name;
        EXPECT_EQ(Opis.Zgoraj, Case.Top) << Case.Name;
        EXPECT_EQ(Opis.Levo, Case.Left) << Case.Name;
        EXPECT_EQ(Opis.Sirina, Case.Width) << Case.Name;
        EXPECT_EQ(Opis.Visina, Case.Height) << Case.Name;
        EXPECT_EQ(Opis.Povezava, Case.Link) << Case.Name;
    }

    // No integer in one of lines 4 to 7, or lines a short last group lacks.
    const std::string Bad[] = {Descriptor("x", "", "1O", "2", "3", "4", ""), Descriptor("x", "", "1", "2", "3", "", ""),
                               First + "A\r\nB\r\n", ""};
    for (const std::string& Text : Bad) {
        testing::WriteFileIn(Path, Text);
        EXPECT_THROW(PreberiOpisReklame(Path), os::EConvertError) << Text;
    }
    EXPECT_THROW(PreberiOpisReklame(Dir.file("Ni.txt")), os::EInOutError);
}

TEST(ReklamaDraw, ASeededDrawReachesEachPair)
{
    // With four equally likely values, 100 draws miss one of them with a chance of about 4 x
    // 0.75^100, near 1 in 10^12. The fixed seed also makes each run repeat the same draws.
    SejReklame(2026);
    std::set<int> Seen;
    for (int I = 0; I < 100; ++I) {
        const int N = IzzrebajReklamo();
        ASSERT_TRUE(N >= 1 && N <= 4) << N;
        Seen.insert(N);
    }
    // The parentheses around the set are needed: the preprocessor would split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(Seen, (std::set<int>{1, 2, 3, 4}));
    // The same seed, the same draws.
    SejReklame(7);
    // Declarators of one declaration are initialised from left to right, so A, B and C hold the
    // draws in their order. As arguments of one call they would have no fixed order.
    const int A = IzzrebajReklamo(), B = IzzrebajReklamo(), C = IzzrebajReklamo();
    SejReklame(7);
    EXPECT_EQ(IzzrebajReklamo(), A);
    EXPECT_EQ(IzzrebajReklamo(), B);
    EXPECT_EQ(IzzrebajReklamo(), C);
}

// What the modal promotion looked like.
struct TSeenPromotion {
    // False until the handler has run. Tests assert this first, because the other fields hold only
    // their defaults before that.
    bool Shown = false;
    QString Caption;
    QSize Size;
    QPoint Line1, Line2;
    QString Text1, Text2;
    os::TColor Colour1 = 0, Colour2 = 0, DesignColour = 0;
    // Starts as the opposite of what is expected, as do Timer1Enabled and Timer2Enabled, so a
    // record that was never filled cannot pass these checks.
    bool ButtonAtFirst = true;
    bool Timer1Enabled = false;
    int Timer1Interval = 0;
    bool Timer2Enabled = true;
    QString Link;
};

// Fixture for the promotions and for document mail. Its helpers lay out Slike, start the main
// window and queue an answer for the next modal promotion; the order is files first, then the
// answer, then the call or timer tick that opens the window.
class ReklamaTest : public testing::ShellTest {
protected:
    TdZentavo& StartPromotions(TShellServices Services = {})
    {
        // The row has to exist before Start, which brings up the main window on these tables.
        MakeTables({{"podatkimaticni", {"Leto=2026;Verzija=17.02.10"}}});
        return Start(std::move(Services));
    }
    fs::path Slike() const { return Program.path() / "Slike"; }
    // A picture of many colours as Akcija<N>.jpg.
    void WritePicture(int N)
    {
        // At 96 x 64 the channels reach 190, 189 and 158, so no value leaves the 0 to 255 range.
        // The varied colours keep the grabbed window from looking blank.
        QImage Picture(96, 64, QImage::Format_RGB32);
        for (int Y = 0; Y < Picture.height(); ++Y)
            for (int X = 0; X < Picture.width(); ++X) Picture.setPixel(X, Y, qRgb(X * 2, Y * 3, (X + Y) % 256));
        // QImage::save does not create folders, so Slike has to exist first.
        fs::create_directories(Slike());
        ASSERT_TRUE(Picture.save(QString::fromStdString((Slike() / ("Akcija" + std::to_string(N) + ".jpg")).string()),
                                 "JPG"));
    }
    void WriteDescriptors(const std::string& Text)
    {
        // All four are written because the draw decides which one is read. Pictures are left
        // alone, so a test can vary descriptors and pictures separately.
        for (int N = 1; N <= 4; ++N) testing::WriteFileIn(Slike() / ("Akcija" + std::to_string(N) + ".txt"), Text);
    }
    // Answers the next promotion: records it, then waits for the continue
    // button when asked (else closes it at once) and clicks it.
    std::shared_ptr<TSeenPromotion> AnswerPromotion(TdZentavo& Main, bool WaitForButton)
    {
        // Shared between the caller and the handler: the handler is only queued here and fills the
        // record later, when the modal window opens. The caller gets the record back still
        // unfilled.
        auto Seen = std::make_shared<TSeenPromotion>();
        testing::AnswerModal([Seen, &Main, WaitForButton](ui::TForm& Form) {
            // A cast to a reference throws std::bad_cast when another window turns up, such as an
            // error box, so a wrong window cannot be recorded as a promotion.
            auto& R = dynamic_cast<TReklama&>(Form);
            Seen->Shown = true;
            Seen->Caption = R.Caption();
            Seen->Size = R.size();
            Seen->Line1 = {R.PrvaVrstica->Left(), R.PrvaVrstica->Top()};
            // The height of the first label is taken off, so the expected value does not depend on
            // the font. With the first label at 40 and 20 high, a second label at 61 is recorded
            // as 41.
            Seen->Line2 = {R.DrugaVrstica->Left(), R.DrugaVrstica->Top() - R.PrvaVrstica->Height()};
            Seen->Text1 = R.PrvaVrstica->Caption();
            Seen->Text2 = R.DrugaVrstica->Caption();
            Seen->Colour1 = R.PrvaVrstica->Font().Color;
            Seen->Colour2 = R.DrugaVrstica->Font().Color;
            // A fresh window that no descriptor has touched supplies the colour the form is
            // designed with. The value is copied out before the temporary is destroyed.
            Seen->DesignColour = TReklama().PrvaVrstica->Font().Color;
            // Read before any waiting, since Timer1 makes the button visible later.
            Seen->ButtonAtFirst = R.GumbNadaljuj->Visible();
            Seen->Timer1Enabled = R.Timer1->Enabled();
            Seen->Timer1Interval = R.Timer1->Interval();
            // Read from inside the modal window, the only moment at which the switched-off Timer2
            // can be seen; OdpriReklamo enables it again before it returns.
            Seen->Timer2Enabled = Main.Timer2->Enabled();
            Seen->Link = R.Edit1->Text();
            if (WaitForButton) {
                testing::ExpectNotBlank(testing::Grab(R, "reklama"), R.size());
                // 4000 ms leaves one second over the 3000 ms of Timer1. The wait has to process
                // events, or the timer would not fire.
                ASSERT_TRUE(testing::WaitUntil([&R] { return R.GumbNadaljuj->Visible(); }, 4000));
                testing::Click(*R.GumbNadaljuj);
            } else {
                // Closes without the button, which saves the three seconds in tests that do not
                // look at it.
                R.Close();
            }
        });
        return Seen;
    }
};

int TransferWindows()
{
    int Count = 0;
    // Each comparison adds 0 or 1. The cast gives null for windows of other types, so only
    // transfer windows count, hidden ones too.
    for (QWidget* Window : QApplication::topLevelWidgets()) Count += dynamic_cast<TPrenosNaFTP*>(Window) != nullptr;
    return Count;
}

// Takes no arguments so that it can be handed to WaitUntil as it is: a closed window may stay
// among the top-level widgets until pending events have been processed.
bool NoPromotionLeft()
{
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (dynamic_cast<TReklama*>(Window)) return false;
    return true;
}

TEST_F(ReklamaTest, APromotionIsPlacedFromItsDescriptorAndRunsTheTimerAgain)
{
    TdZentavo& Main = StartPromotions();
    // Pictures come first because WritePicture creates Slike, and a promotion shows only when its
    // picture is there.
    for (int N = 1; N <= 4; ++N) WritePicture(N);

    // Every pair holds the same descriptor, so whichever is drawn shows it.
    WriteDescriptors(Descriptor("Kava 1 EUR", "CRNA", "40", "25", "700", "500", "https://akcija.example/1"));
    // The answer has to be queued before OdpriReklamo, which returns only after the modal window
    // has closed. From then on the record is complete.
    auto Seen = AnswerPromotion(Main, true);
    OdpriReklamo(Main);
    ASSERT_TRUE(Seen->Shown);
    EXPECT_EQ(Seen->Caption, "KORVEX - klikni na sliko");
    EXPECT_EQ(Seen->Size, QSize(700, 500));
    EXPECT_EQ(Seen->Line1, QPoint(25, 40));
    // 41 is the top of 40 plus one: the second label begins one pixel below the bottom edge of the
    // first.
    EXPECT_EQ(Seen->Line2, QPoint(25, 41));
    EXPECT_EQ(Seen->Text1, "Kava 1 EUR");
    EXPECT_EQ(Seen->Text2, "Druga Kava 1 EUR");
    EXPECT_EQ(Seen->Colour1, os::clBlack);
    EXPECT_EQ(Seen->Colour2, os::clBlack);
    EXPECT_FALSE(Seen->ButtonAtFirst);
    EXPECT_TRUE(Seen->Timer1Enabled);
    EXPECT_EQ(Seen->Timer1Interval, 3000);
    EXPECT_FALSE(Seen->Timer2Enabled);
    EXPECT_EQ(Seen->Link, "https://akcija.example/1");
    EXPECT_TRUE(Main.Timer2->Enabled());
    // 300000 ms are the five minutes to the next promotion, counted from the close of this one.
    EXPECT_EQ(Main.Timer2->Interval(), 300000);
    EXPECT_TRUE(testing::WaitUntil(NoPromotionLeft, 2000));

    // Two groups, the second used; "crna" is not the colour word.
    WriteDescriptors(Descriptor("Stara", "CRNA", "1", "1", "300", "300", "") +
                     Descriptor("Nova", "crna", "12", "30", "520", "410", ""));
    Seen = AnswerPromotion(Main, false);
    OdpriReklamo(Main);
    ASSERT_TRUE(Seen->Shown);
    // The first group would have given 300 x 300, so the size shows which group was used.
    EXPECT_EQ(Seen->Size, QSize(520, 410));
    EXPECT_EQ(Seen->Line1, QPoint(30, 12));
    EXPECT_EQ(Seen->Text1, "Nova");
    // Guards the next two checks: were the design colour black itself, they would pass even if
    // "crna" were taken for the colour word.
    EXPECT_NE(Seen->DesignColour, os::clBlack);
    EXPECT_EQ(Seen->Colour1, Seen->DesignColour);
    EXPECT_EQ(Seen->Colour2, Seen->DesignColour);
    // Nothing left in the queue means that each prepared answer met a window.
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

// A loopback port that listens and never accepts: a connection would wait
// there, and one that was tried is left in its queue.
class TSilentListener {
public:
    TSilentListener()
    {
        // Nonblocking, so that accept in Tried returns at once when no connection is queued.
        Socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof Address;
        // The order matters. The address still has port 0, so bind lets the system choose a free
        // port; getsockname then writes the chosen one back into Address, using Length for both
        // input and output.
        if (Socket_ < 0 || ::bind(Socket_, reinterpret_cast<sockaddr*>(&Address), Length) != 0 ||
            ::listen(Socket_, 4) != 0 || ::getsockname(Socket_, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
            throw std::runtime_error("no silent listener");
        Port_ = ntohs(Address.sin_port);
    }
    ~TSilentListener() { ::close(Socket_); }
    int Port() const { return Port_; }
    // Takes one connection off the queue per call, so a single attempt is reported once and a
    // second call returns false.
    bool Tried() const
    {
        const int Connection = ::accept(Socket_, nullptr, nullptr);
        if (Connection < 0) return false;
        ::close(Connection);
        return true;
    }

private:
    int Socket_ = -1;
    int Port_ = 0;
};

TEST_F(ReklamaTest, StartUpRunsThePromotionsFromTimer2)
{
    for (int N = 1; N <= 4; ++N) WritePicture(N);
    WriteDescriptors(Descriptor("Kava", "", "10", "10", "400", "300", ""));
    TSilentListener Silent;
    // Has to come before the start, because the fetch under test runs during start-up.
    testing::PointMakerAccountsAt(Silent.Port());
    TShellServices Services;
    // The real functions go into the seams, so start-up and Timer2 reach the code tested here.
    Services.Seams.SkopirajReklamo = SkopirajReklamo;
    Services.Seams.OdpriReklamo = OdpriReklamo;
    TdZentavo& Main = StartPromotions(std::move(Services));
    ASSERT_TRUE(Main.Started());
    // Every picture present: the fetch did not even connect.
    EXPECT_FALSE(Silent.Tried());
    EXPECT_TRUE(Main.Timer2->Enabled());
    EXPECT_EQ(Main.Timer2->Interval(), 3000);

    // Its tick shows a promotion (sooner than 3 s, to keep the test short).
    auto Seen = AnswerPromotion(Main, false);
    // Only the waiting time changes. OdpriReklamo sets 300000 itself, which makes the 1 a marker
    // for a tick that has not finished.
    Main.Timer2->SetInterval(1);
    ASSERT_TRUE(testing::WaitUntil([&Seen] { return Seen->Shown; }, 4000));
    EXPECT_EQ(Seen->Size, QSize(400, 300));
    EXPECT_FALSE(Seen->Timer2Enabled);
    EXPECT_TRUE(testing::WaitUntil([&Main] { return Main.Timer2->Interval() == 300000; }, 2000));
    EXPECT_TRUE(Main.Timer2->Enabled());

    // A non-integer in line 4: the guard shows the error, no promotion shows,
    // and the timer stays off.
    WriteDescriptors(Descriptor("x", "", "1O", "5", "400", "300", ""));
    auto Shown = std::make_shared<QString>();
    testing::AnswerModal([Shown](ui::TForm& Form) {
        // Falls back to the class name when the window has no such label. The text is then still
        // not empty, the wait below ends, and the failure names the window that opened.
        auto* Message = Form.Find<ui::TLabel>("Message");
        *Shown = Message != nullptr ? Message->Caption() : QString(Form.metaObject()->className());
        Form.SetModalResult(ui::mrOk);
    });
    Main.Timer2->SetInterval(1);
    ASSERT_TRUE(testing::WaitUntil([&Shown] { return !Shown->isEmpty(); }, 4000));
    EXPECT_TRUE(Shown->contains("1O")) << Shown->toStdString();
    // The error leaves OdpriReklamo after it has disabled Timer2 and before it would enable it
    // again.
    EXPECT_FALSE(Main.Timer2->Enabled());
    EXPECT_TRUE(NoPromotionLeft());

    // Pictures missing and not to be fetched, descriptors present: no window,
    // and the timer runs again.
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    for (int N = 1; N <= 4; ++N) fs::remove(Slike() / ("Akcija" + std::to_string(N) + ".jpg"));
    // The descriptor is valid again, so only the missing pictures can be the reason that no window
    // opens.
    WriteDescriptors(Descriptor("x", "", "1", "5", "400", "300", ""));
    OdpriReklamo(Main);
    // Timer2 was still off from the failed descriptor, so it was this call that switched it on.
    EXPECT_TRUE(Main.Timer2->Enabled());
    EXPECT_EQ(Main.Timer2->Interval(), 300000);
    EXPECT_TRUE(testing::WaitUntil(NoPromotionLeft, 2000));

    // Both files missing, as on a fresh install that cannot fetch them: no
    // window, no error, and the timer runs again.
    for (int N = 1; N <= 4; ++N) fs::remove(Slike() / ("Akcija" + std::to_string(N) + ".txt"));
    // Through the timer, as after a login: an error box would be a modal
    // window nobody answers.
    Main.Timer2->SetInterval(1);
    Main.Timer2->SetEnabled(true);
    // Waits for the interval and not for Enabled, which is already true: only a finished tick
    // turns 1 into 300000.
    ASSERT_TRUE(testing::WaitUntil([&Main] { return Main.Timer2->Interval() == 300000; }, 4000));
    EXPECT_TRUE(Main.Timer2->Enabled());
    EXPECT_TRUE(NoPromotionLeft());

    // A picture without its descriptor: the read error, and the timer
    // stays off.
    for (int N = 1; N <= 4; ++N) WritePicture(N);
    // Called directly, so the error reaches the test and not the guard around the timer's tick.
    // The descriptors were removed above; the same lack raised nothing while the pictures were
    // missing too.
    EXPECT_THROW(OdpriReklamo(Main), os::EInOutError);
    EXPECT_FALSE(Main.Timer2->Enabled());
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

TEST_F(ReklamaTest, FetchingTakesOnlyThePairsWhosePictureIsMissing)
{
    TdZentavo& Main = StartPromotions();
    TFtpPeer Peer;
    // The peer offers all four pairs, and each file holds its own name, such as "nova 2.jpg".
    // Whatever stays "stara" or absent was therefore left out by choice, and a mixed-up file would
    // show.
    for (int N = 1; N <= 4; ++N)
        for (const char* Kind : {".jpg", ".txt"})
            testing::WriteFileIn(Peer.Root() / "Reklame" / ("Akcija" + std::to_string(N) + Kind),
                                 "nova " + std::to_string(N) + Kind);
    const auto Local = [this](int N, const char* Kind) { return Slike() / ("Akcija" + std::to_string(N) + Kind); };
    // Sets up the three situations: pair 1 complete, pair 3 with a picture only, pairs 2 and 4
    // with nothing.
    testing::WriteFileIn(Local(1, ".jpg"), "stara");
    testing::WriteFileIn(Local(1, ".txt"), "stara");
    // A picture without its descriptor is not fetched again.
    testing::WriteFileIn(Local(3, ".jpg"), "stara");
    testing::PointMakerAccountsAt(Peer.Port());
    SkopirajReklamo(Main);
    for (int N : {2, 4})
        for (const char* Kind : {".jpg", ".txt"})
            EXPECT_EQ(testing::GetFileContents(Local(N, Kind).string()), "nova " + std::to_string(N) + Kind);
    EXPECT_EQ(testing::GetFileContents(Local(1, ".jpg").string()), "stara");
    EXPECT_EQ(testing::GetFileContents(Local(1, ".txt").string()), "stara");
    EXPECT_EQ(testing::GetFileContents(Local(3, ".jpg").string()), "stara");
    // The peer does have this descriptor; the picture alone decides whether a pair is fetched.
    EXPECT_FALSE(fs::exists(Local(3, ".txt")));
    // The hidden transfer window is gone.
    EXPECT_TRUE(testing::WaitUntil([] { return TransferWindows() == 0; }, 2000));

    // The peer gone: nothing shown, nothing raised, nothing fetched.
    int Gone = 0;
    {
        // Lives only long enough to supply a port number. At the end of the block the peer is
        // destroyed, and nobody listens there.
        TFtpPeer Stopped;
        Gone = Stopped.Port();
    }
    testing::PointMakerAccountsAt(Gone);
    // Without this, all pictures would be present and the call would not try to connect at all.
    for (int N : {2, 4})
        for (const char* Kind : {".jpg", ".txt"}) fs::remove(Local(N, Kind));
    EXPECT_NO_THROW(SkopirajReklamo(Main));
    for (int N : {2, 4}) EXPECT_FALSE(fs::exists(Local(N, ".jpg")));

    // Until the back office installs its e-mail window, the interim notice.
    auto Notice = std::make_shared<QString>();
    testing::AnswerModal([Notice](ui::TForm& Form) {
        *Notice = Form.Find<ui::TLabel>("PrvaVrstica")->Caption();
        Form.SetModalResult(ui::mrOk);
    });
    // This test starts the shell without a Zaledje, so the notice appears in place of an e-mail
    // window and names the window's class.
    PosljiEmail(Main, "Racun.pdf", "racun 1", "");
    EXPECT_EQ(*Notice, "TElektronskaPosta");
    EXPECT_EQ(testing::PendingAnswers(), 0);
}

TEST_F(ReklamaTest, ThePictureOpensItsLinkOrTheMakersAddress)
{
    // Serves as a ready-made QObject: QDesktopServices calls a method by name with a QUrl, and the
    // signal baseUrlChanged has that signature. The lambda connected to it collects the addresses,
    // and no browser starts.
    QTextDocument Receiver;
    QList<QUrl> Opened;
    QObject::connect(&Receiver, &QTextDocument::baseUrlChanged, [&Opened](const QUrl& Url) { Opened << Url; });
    QDesktopServices::setUrlHandler("https", &Receiver, "baseUrlChanged");
    TMakerServices Services = MakerServices();
    Services.Splet = "https://www.korvex.example/";
    // Has to precede the creation of the window, which takes its initial link from Splet.
    SetMakerServices(Services);

    std::unique_ptr<TReklama> Okno(ui::Create<TReklama>());
    EXPECT_EQ(Okno->Edit1->Text(), "https://www.korvex.example/");
    EXPECT_FALSE(Okno->Edit1->Visible());
    // Blanks alone count as no link, so the first click has to open the maker's address.
    Okno->Edit1->SetText("  ");
    Okno->resize(400, 300);
    Okno->Show();
    testing::Click(*Okno->Image1);
    Okno->Edit1->SetText("https://akcija.example/1");
    testing::Click(*Okno->Image1);
    // Done before the assertions, since a failing ASSERT leaves the test and would keep a handler
    // registered for the destroyed Receiver.
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(Opened.size(), 2);
    EXPECT_EQ(Opened[0], QUrl("https://www.korvex.example/"));
    EXPECT_EQ(Opened[1], QUrl("https://akcija.example/1"));
    EXPECT_EQ(Okno->Edit1->Text(), "https://akcija.example/1");
}

// Stands in for the back office and keeps each mail it is handed, so the test can inspect what
// PosljiEmail put together without any window.
class TRecordingBackOffice : public TBackOfficeWindows {
public:
    // Holds a reference because the object itself is given away to the services; the test's vector
    // has to outlive it and is declared first for that reason.
    explicit TRecordingBackOffice(std::vector<TPostaDokumenta>& Seen) : Seen_(Seen) {}
    void ElektronskaPostaDokumenta(TdZentavo&, const TPostaDokumenta& Posta) override { Seen_.push_back(Posta); }

private:
    std::vector<TPostaDokumenta>& Seen_;
};

TEST_F(ReklamaTest, ADocumentMailGetsItsBodyRecipientAndAccountingCopy)
{
    // K001 has an address and K002 has none, while K999, used below, is in no row. EMAILRac is the
    // address expected for RACUNOVODSTVO.
    MakeTables({{"podatkimaticni", {"Leto=2026;Verzija=17.02.10;MailDokumentovVRac=1;EMAILRac=rac@lipa.example"}},
                {"stranke", {"Stranka=K001;Email=kupec@lipa.example", "Stranka=K002;Naziv1=Brez naslova"}}});
    std::vector<TPostaDokumenta> Seen;
    TShellServices Services;
    Services.Zaledje = std::make_unique<TRecordingBackOffice>(Seen);
    TdZentavo& Main = Start(std::move(Services));
    ASSERT_TRUE(Main.Started());

    // No value differs from an empty text: a blank recipient leaves Stranka unset, while a
    // customer without an address, or an unknown one, gives "".
    const std::optional<QString> None;
    struct TCase {
        QString FileName, Description, Recipient;
        int BodyLines;
        std::optional<QString> Stranka;
        bool Accounting;
    };
    const TCase Cases[] = {
        {"DobavnicaX.pdf", "dobavnica 5", "RACUNOVODSTVO", 2, QString("rac@lipa.example"), false},
        // The prefix is compared with its case.
        {"dobavnicaX.pdf", "dobavnica 6", "K001", 1, QString("kupec@lipa.example"), true},
        {"Racun 7.pdf", "racun 7", "K002", 1, QString(""), true},
        {"Racun 8.pdf", "racun 8", "K999", 1, QString(""), true},
        {"Racun 9.pdf", "racun 9", "  ", 1, None, true},
        {"  ", "opis", "", 1, None, true},
    };
    for (const TCase& Case : Cases) {
        // Each case expects exactly one mail, so the one before it has to go.
        Seen.clear();
        PosljiEmail(Main, Case.FileName, Case.Description, Case.Recipient);
        ASSERT_EQ(Seen.size(), 1u);
        const TPostaDokumenta& P = Seen[0];
        const std::string Name = Case.FileName.toStdString() + " / " + Case.Recipient.toStdString();
        EXPECT_EQ(P.AdvOfficePage3, "Elektronsko sporočilo") << Name;
        EXPECT_EQ(P.AdvGlowButton1, "Pošlji elektronsko sporočilo") << Name;
        EXPECT_TRUE(P.AdvOfficeCheckBox16) << Name;
        EXPECT_EQ(P.AdvOfficeCheckBox16Caption, Case.Description) << Name;
        // A name of blanks only means no attachment; any other name is passed on untrimmed.
        EXPECT_EQ(P.Edit2, Case.FileName.trimmed().isEmpty() ? None : std::optional<QString>(Case.FileName)) << Name;
        ASSERT_EQ(P.Memo1.size(), Case.BodyLines) << Name;
        EXPECT_EQ(P.Memo1[0], "V prilogi pošiljam " + Case.Description) << Name;
        if (Case.BodyLines == 2) {
            EXPECT_EQ(P.Memo1[1], "Na strežniku čaka datoteka " + Case.Description + " na prevzem.") << Name;
        }
        EXPECT_EQ(P.Edit1, "UPORABNIK") << Name;
        // The accounting copy is off only in the first case, where the mail already goes to
        // accounting.
        EXPECT_EQ(P.AdvOfficeCheckBox1, std::optional<bool>(Case.Accounting)) << Name;
        EXPECT_EQ(P.Stranka, Case.Stranka) << Name;
    }
}

}  // namespace
}  // namespace korvex::shell
