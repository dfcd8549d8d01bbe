// The company-register lookup of the settings window: every search goes
// through the built library to the test service on 127.0.0.1.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/lookup/testing/register_service.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;
using lookup::testing::RegisterFixture;
using lookup::testing::TRegisterService;
using testing::AnswerModal;
using testing::Click;

const std::string kBuiltLookupLibrary = KORVEX_LOOKUP_LIBRARY;

std::string WebFileBytes(const fs::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

class WebStrankaTest : public testing::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        Saved = MakerServices();
        TMakerServices Services = Saved;
        Services.JavnaBaza = Service.Url();
        Services.NaSpletu = [this] { return Online; };
        SetMakerServices(Services);
        MakeTables({{"podatkimaticni", {"Leto=2026;Verzija=17.02.10"}}});
        Start();
    }
    void TearDown() override
    {
        SetMakerServices(Saved);
        ShellTest::TearDown();
    }

    void PlaceLibrary(const std::string& From = kBuiltLookupLibrary)
    {
        fs::copy_file(From, Program.path() / "Drelisto.dll", fs::copy_options::overwrite_existing);
    }
    // The window of the purpose, shown and active, with the search texts.
    TNastavitve& Page(const char* Naziv = "", const char* Naslov = "", const char* Davcna = "")
    {
        Okno = PripraviNastavitve(*Main, Main.get(), {"WEBSTRANKA", "", "ISKANJE STRANKE V JAVNI BAZI"});
        Okno->Show();
        EXPECT_TRUE(testing::WaitUntil([this] { return Okno->isActiveWindow(); }));
        Okno->VnosNazivWebStranka->SetText(QString::fromUtf8(Naziv));
        Okno->VnosNaslovWebStranka->SetText(QString::fromUtf8(Naslov));
        Okno->VnosDavcnaWebStranka->SetText(QString::fromUtf8(Davcna));
        return *Okno;
    }
    // The rows of Zadetki as "naziv1|naslov1|kraj|posta|id|ALIzavezanec|DRZAVA",
    // the current row kept.
    static std::vector<std::string> Hits(TNastavitve& Window)
    {
        rezezo::dataset::TREZEZOQuery& Q = *Window.Zadetki;
        std::vector<std::string> Rows;
        if (!Q.Active()) return Rows;
        const int Current = Q.RecNo();
        for (Q.First(); !Q.Eof(); Q.Next()) {
            std::string Row;
            for (const char* Name : {"naziv1", "naslov1", "kraj", "posta", "id", "ALIzavezanec", "DRZAVA"})
                Row += (Row.empty() ? "" : "|") + Q.FieldByName(Name)->AsString();
            Rows.push_back(Row);
        }
        Q.SetRecNo(Current);
        return Rows;
    }
    // The next plain message box's text, answered with OK.
    std::shared_ptr<QString> AnswerMessage()
    {
        auto Text = std::make_shared<QString>();
        AnswerModal([Text](ui::TForm& Form) {
            auto* Message = Form.findChild<ui::TLabel*>("Message");
            auto* Ok = Form.findChild<ui::TTouchButton*>("GumbOK");
            if (Message != nullptr) *Text = Message->Caption();
            if (Ok != nullptr) Click(*Ok);
        });
        return Text;
    }

    TRegisterService Service;
    TMakerServices Saved;
    bool Online = true;
    QPointer<TNastavitve> Okno;
};

const std::vector<std::string> kThreeCompanies = {
    "Čebelarstvo Žužek d.o.o.|Šmartinska cesta 152|Ljubljana|1000|SI12345678|Da|",
    "Kmetija Ćirić|Vrtna ulica 7a|Novo mesto|8000|87654321|Ne|",
};

// The program folder starts without the library: it comes from the
// maintenance account's "Tamberic", and while it cannot the search finds
// nothing. A library without the export is reported, and that search ends
// with the hits closed and the cursor back.
TEST_F(WebStrankaTest, TheSearchFetchesTheLibraryListsTheCompaniesAndTheNextSearchReplacesThem)
{
    Service.Serve(RegisterFixture("three_companies.xml"));
    const fs::path Placed = Program.path() / "Drelisto.dll";
    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    TNastavitve& Window = Page("Čebelarstvo", "Šmartinska", "12345678");
    Click(*Window.AdvGlowButton2);
    EXPECT_FALSE(fs::exists(Placed));
    EXPECT_TRUE(Window.Zadetki->Active());
    EXPECT_TRUE(Hits(Window).empty());
    EXPECT_TRUE(Service.Journal().empty());

    {
        net::testing::TFtpPeer Peer;
        fs::create_directories(Peer.Root() / "Halmira" / "Tamberic");
        fs::copy_file(kBuiltLookupLibrary, Peer.Root() / "Halmira" / "Tamberic" / "Drelisto.dll");
        testing::PointMakerAccountsAt(Peer.Port());
        Click(*Window.AdvGlowButton2);
    }
    EXPECT_TRUE(fs::exists(Placed));
    ASSERT_EQ(Service.Journal().size(), 1u);
    EXPECT_EQ(Service.Journal()[0].Fields, (std::map<std::string, std::string>{
                                              {"naziv", "Čebelarstvo"}, {"naslov", "Šmartinska"}, {"davcna", "12345678"}}));
    EXPECT_EQ(Hits(Window), kThreeCompanies);
    EXPECT_EQ(ui::Screen.Cursor(), ui::crDefault);
    EXPECT_TRUE(Window.DBAdvGrid1->Widget()->hasFocus());

    // The file: the header and the reply's first line share a line, and
    // every line is Windows-1250 ending in CR LF.
    const std::string File = WebFileBytes(Program.path() / "Temp" / "IskanjeStranke.xml");
    const std::string FirstLine = "<?xml version=\"1.0\" encoding=\"Windows-1250\" ?>"
                                  "<NewDataSet xmlns=\"http://www.korvex.invalid/register\">\r\n  <Table>\r\n";
    EXPECT_EQ(File.substr(0, FirstLine.size()), FirstLine);
    EXPECT_NE(File.find("<NazivPoslovnegaSubjekta>\xC8" "ebelarstvo \x8Eu\x9E" "ek d.o.o.</"), std::string::npos);
    for (size_t At = File.find('\n'); At != std::string::npos; At = File.find('\n', At + 1))
        ASSERT_EQ(File[At - 1], '\r') << "at byte " << At;
    EXPECT_EQ(File.substr(File.size() - 15), "</NewDataSet>\r\n");

    // The rows buttons move the current row; the search left the last one.
    ASSERT_EQ(Window.Zadetki->RecNo(), 2);
    Click(*Window.GumbVrsticaGor);
    EXPECT_EQ(Window.Zadetki->RecNo(), 1);
    Click(*Window.GumbVrsticaDol);
    EXPECT_EQ(Window.Zadetki->RecNo(), 2);
    testing::ExpectNotBlank(testing::Grab(Window, "web_stranke"), Window.size());

    // A character without a Windows-1250 form becomes "?"; "d" is not "D";
    // a block without a post code does not keep the one before it.
    // The window processes its messages before the library goes, under the
    // hourglass.
    Service.Serve(RegisterFixture("second_search.xml"));
    ui::TCursor DuringSearch = ui::crDefault;
    QTimer::singleShot(0, &Window, [&DuringSearch] { DuringSearch = ui::Screen.Cursor(); });
    Click(*Window.AdvGlowButton2);
    EXPECT_EQ(DuringSearch, ui::crHourGlass);
    EXPECT_EQ(Hits(Window), (std::vector<std::string>{"Alfa ? trgovina d.o.o.|Glavni trg 3|Celje|3000|22222222|Ne|",
                                                      "Beta storitve s.p.|Obrtna cona 12|Kranj||SI33333333|Da|"}));

    // Off line: the message, nothing sent, the hits as they were.
    Online = false;
    auto Message = AnswerMessage();
    Click(*Window.AdvGlowButton2);
    EXPECT_EQ(*Message, QString::fromUtf8("Prosim, povežite se na internet!"));
    EXPECT_EQ(Service.Journal().size(), 2u);
    EXPECT_EQ(Hits(Window).size(), 2u);
    EXPECT_EQ(Window.Zadetki->RecNo(), 2);

    Online = true;
    PlaceLibrary(lookup::testing::ForeignSharedObject());
    Message = AnswerMessage();
    Click(*Window.AdvGlowButton2);
    EXPECT_NE(Message->indexOf("JavnaBaza_Izbiranje"), -1) << Message->toStdString();
    EXPECT_EQ(ui::Screen.Cursor(), ui::crDefault);
    EXPECT_FALSE(Window.Zadetki->Active());
    EXPECT_EQ(Service.Journal().size(), 2u);
}

TEST_F(WebStrankaTest, ConfirmingCopiesTheCurrentRowOrSaysTheListIsEmpty)
{
    PlaceLibrary();
    Service.Serve(RegisterFixture("three_companies.xml"));
    std::map<QString, ui::TEdit*> Fields;
    ui::TForm Editor;
    for (const char* Name : {"VnosNaziv1", "VnosNaslov", "VnosPosta", "VnosKraj", "VnosID"}) {
        Fields[Name] = new ui::TEdit(&Editor);
        Fields[Name]->SetText("staro");
        RegistrirajCilj(QString("TVnosStranke.") + Name, Fields[Name]);
    }
    auto* Zavezanec = new ui::TRadioGroup(&Editor);
    Zavezanec->Items().Add("zavezanec");
    Zavezanec->Items().Add("NE zavezanec");
    RegistrirajCilj("TVnosStranke.VnosZavezanec", Zavezanec);

    // The payer, with the radio on the other item first; then the other
    // company, with the radio on the payer's item.
    struct TCase {
        bool Up;
        int Before, After;
        std::vector<const char*> Texts;
    } Cases[] = {
        {true, 1, 0, {"Čebelarstvo Žužek d.o.o.", "Šmartinska cesta 152", "1000", "Ljubljana", "SI12345678"}},
        {false, 0, 1, {"Kmetija Ćirić", "Vrtna ulica 7a", "8000", "Novo mesto", "87654321"}},
    };
    for (const TCase& Case : Cases) {
        Zavezanec->SetItemIndex(Case.Before);
        TNastavitve& Window = Page("a");
        Click(*Window.AdvGlowButton2);
        if (Case.Up) Click(*Window.GumbVrsticaGor);
        Click(*Window.GumbYES);
        const char* const Names[] = {"VnosNaziv1", "VnosNaslov", "VnosPosta", "VnosKraj", "VnosID"};
        for (size_t I = 0; I < Case.Texts.size(); ++I)
            EXPECT_EQ(Fields[Names[I]]->Text(), QString::fromUtf8(Case.Texts[I])) << Names[I];
        EXPECT_EQ(Zavezanec->ItemIndex(), Case.After);
        EXPECT_TRUE(testing::WaitUntil([this] { return Okno.isNull(); }));
    }

    // Never searched, and searched with nothing found: the notice, nothing
    // written, and the window closes all the same.
    Service.Serve("<NewDataSet>\n</NewDataSet>\n");
    for (bool Search : {false, true}) {
        for (auto& Field : Fields) Field.second->SetText("staro");
        TNastavitve& Window = Page("nic");
        if (Search) Click(*Window.AdvGlowButton2);
        QStringList Seen;
        AnswerModal([&Seen](ui::TForm& Form) {
            auto& Notice = dynamic_cast<TObvestilo&>(Form);
            Seen = {Notice.NaslovSporocila->Caption(), Notice.PrvaVrstica->Caption(), Notice.DrugaVrstica->Caption()};
            Click(*Notice.GumbNadaljuj);
        });
        Click(*Window.GumbYES);
        EXPECT_EQ(Seen, (QStringList{"OBVESTILO", "Seznam zadetkov je prazen!", QString::fromUtf8("Izbira ni mogoča!")}))
            << Search;
        for (auto& Field : Fields) EXPECT_EQ(Field.second->Text(), "staro") << Field.first.toStdString();
        EXPECT_TRUE(testing::WaitUntil([this] { return Okno.isNull(); })) << Search;
    }
}

}  // namespace
}  // namespace korvex::shell
