// The price-list import: the number readers, the file reader, and whole
// imports from a real FTP peer on loopback into the application's tables.
#include <gtest/gtest.h>

#include <QPointer>
#include <QString>
#include <filesystem>
#include <fstream>

#include "app/shell/maintenance/maker_peer_testsupport.h"
#include "app/shell/transfer/price_list_import.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_record.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/net/net_peers_testsupport.h"
#include "platform/os/codepage1250.h"
#include "platform/os/file_contents_testsupport.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;
using net::testing::TFtpPeer;

// Pins the rules of the two text readers. The comma is the decimal sign and a point ends the
// number, so "12.50" reads as 12. Blanks are passed over even around the comma, digits after the
// sixth decimal are cut and not rounded (0,1234567 gives 0.123456), and a text without a leading
// number is 0.
TEST(CenikNumbers, DecimalCommaTextsReadAsTheirNumbers)
{
    // "-0,5" stands here because a sign taken from the whole part alone would be lost when that
    // part is 0; "1,005" because the zeros after the comma count for the places.
    const struct {
        const char* Text;
        double Value;
    } Cases[] = {{"12,05", 12.05}, {"1,005", 1.005},     {"3,5", 3.5}, {"0,1234567", 0.123456}, {"7", 7},
                 {"12.50", 12},    {"", 0},              {"12x", 12},  {"-12,5", -12.5},         {"-0,5", -0.5},
                 {" 4 , 25 ", 4.25}, {"abc", 0}};
    for (const auto& Case : Cases) EXPECT_DOUBLE_EQ(TdZentavo::StringVStevilo(Case.Text), Case.Value) << Case.Text;
    // The whole-number reader skips the leading blank, takes the sign and stops at the first
    // character that is no digit.
    EXPECT_EQ(TdZentavo::StringVInteger(" -7x"), -7);
    EXPECT_EQ(TdZentavo::StringVInteger(""), 0);
    EXPECT_EQ(TdZentavo::StringVInteger("+12"), 12);
}

// Runs the reader on one hand-made file whose lines each break a different rule. Nine lines go in
// and five records come out: S1, G1, S2, G2 and S3, with the header, the small "a", the "X" and
// the empty line dropped.
TEST(CenikReader, RecordsAreTypedByTheirFirstCharacterAndCutAtSemicolons)
{
    const std::string Wide(700, 'x');
    // The header is written like an "A" record on purpose: it must be dropped for its place, not
    // for its first character.
    const std::string File = "A;header;is;ignored;\r\n"
                             "A;S1;Opis;1,5;22;\r\n"          // fewer than 42 fields
                             "a;lower;case;\r\n"               // skipped
                             "B;G1;Skupina;Vse;;3;00112233\r\n"  // the colour has no ";": lost
                             "X;other;\r\n"
                             "\r\n"
                             "A;S2;" + Wide + ";tail;\r\n"     // beyond 600 characters
                             "B;G2;\xC8\x9A;Hrana;G1;4;$00112233;extra;\r\n"
                             "A;S3";                           // a last line without CR LF
    const std::vector<TCenikZapis> Zapisi = PreberiCenik(File);
    ASSERT_EQ(Zapisi.size(), 5u);
    EXPECT_EQ(Zapisi[0].Vrsta, 'A');
    // 41 is the count of fields 2 to 42, so field F stands at index F - 2. The vector has its full
    // length however short the line is, and callers can index it without a check.
    ASSERT_EQ(Zapisi[0].Polja.size(), 41u);
    EXPECT_EQ(Zapisi[0].Polja[0], "S1");
    // The fifth field, 22, stands at index 3.
    EXPECT_EQ(Zapisi[0].Polja[3], "22");
    EXPECT_EQ(Zapisi[0].Polja[4], "");
    EXPECT_EQ(Zapisi[0].Polja[40], "");
    EXPECT_EQ(Zapisi[1].Vrsta, 'B');
    ASSERT_EQ(Zapisi[1].Polja.size(), 6u);
    // The empty field between the two semicolons before it keeps its place; if it were swallowed,
    // "3" would slide to index 3.
    EXPECT_EQ(Zapisi[1].Polja[4], "3");
    EXPECT_EQ(Zapisi[1].Polja[5], "");
    // 600 characters after "A;": "S2;" and 597 of the x's, whose ";" lies beyond.
    EXPECT_EQ(Zapisi[2].Polja[0], "S2");
    // A field that is cut off is dropped whole, not kept as its first 597 characters.
    EXPECT_EQ(Zapisi[2].Polja[1], "");
    // The reader hands the bytes on as they came; turning them into UTF-8 is left to whoever uses
    // the record.
    EXPECT_EQ(Zapisi[3].Polja[1], "\xC8\x9A");
    // The "extra" field after the colour is ignored, since a "B" record ends at field 7.
    EXPECT_EQ(Zapisi[3].Polja[5], "$00112233");
    // A lone "A;S3" still makes a record, but S3 has no semicolon behind it and so is lost as
    // well.
    EXPECT_EQ(Zapisi[4].Polja[0], "");
    EXPECT_TRUE(PreberiCenik("A;only;the;header;\r\n").empty());

    // Only a capital F in the very first place gives false. An empty field is true, so a record
    // too short to carry its flags gets them all set, and " F" is true because blanks are not
    // trimmed.
    const struct {
        const char* Field;
        bool Flag;
    } Flags[] = {{"F", false}, {"False", false}, {"f", true}, {"", true}, {"T", true}, {" F", true}};
    for (const auto& Case : Flags) EXPECT_EQ(CenikZastavica(Case.Field), Case.Flag) << Case.Field;
    // Length is looked at before content: "$0011223" has exactly 8 characters but already begins
    // with "$", so it gets no second one, and the 9 characters of "ABCDEFGHI" pass through though
    // they are no colour.
    const struct {
        const char* Field;
        const char* Colour;
    } Colours[] = {{"00112233", "$00112233"}, {"$00112233", "$00112233"}, {"12", "$00FFAE1F"},
                   {"", "$00FFAE1F"},         {"ABCDEFGHI", "ABCDEFGHI"}, {"$0011223", "$0011223"}};
    for (const auto& Case : Colours) EXPECT_EQ(CenikBarva(Case.Field), Case.Colour) << Case.Field;
}

// The test's own account of an "A" record's columns, in file order, with
// their sizes: T text, N number, F flag.
struct TCenikStolpec {
    const char* Ime;
    // Decides which of the three expected-value lists of TCenikPrimer holds the column's value.
    char Vrsta;
    // Size in characters, not bytes; 0 for numbers and flags, which are not cut.
    int Velikost;
};
// The position matters: entry C describes field C + 2 of the record, so an entry added or moved
// here shifts the meaning of each one after it. Artikel writes the file in this order and the big
// import test reads the columns by it.
const TCenikStolpec CenikStolpci[] = {
    {"Sifra", 'T', 13},      {"Opis1", 'T', 40},         {"Pc", 'N', 0},          {"DDV", 'N', 0},
    {"EAN", 'T', 13},        {"Cena", 'N', 0},           {"Enota", 'T', 3},       {"AliZaloga", 'T', 3},
    {"Skupina", 'T', 13},    {"PodSkupina", 'T', 13},    {"PrimarniDobavitelj", 'T', 20},
    {"Status", 'T', 3},      {"AliDeljenaSifra", 'T', 2}, {"Parameter1", 'T', 20}, {"KriticnaZaloga", 'N', 0},
    {"Parameter2", 'T', 20}, {"Parameter3", 'T', 20},    {"PodPodSkupina", 'T', 13}, {"Parameter4", 'T', 20},
    {"Parameter5", 'T', 20}, {"Parameter6", 'T', 20},    {"DrugiOpis", 'T', 40},  {"AngOpis1", 'T', 40},
    {"AngDrugiOpis", 'T', 40}, {"Aktiven", 'F', 0},      {"Parameter7", 'T', 20}, {"Parameter8", 'T', 20},
    {"Parameter9", 'T', 20}, {"Parameter10", 'T', 20},   {"Parameter11", 'T', 20}, {"Parameter12", 'T', 20},
    {"Parameter13", 'T', 20}, {"Kuhinja", 'F', 0},       {"Tehtnica", 'F', 0},    {"Gostinec", 'T', 8},
    {"Proteini", 'N', 0},    {"Hidrati", 'N', 0},        {"Mascobe", 'N', 0},     {"Kalorije", 'N', 0},
    {"Kolicina", 'N', 0},    {"Kratko", 'T', 15},
};

// One record of the generated file: the field texts (UTF-8) and what each
// column must hold afterwards.
struct TCenikPrimer {
    // All four lists run parallel to CenikStolpci. Each column has a place in every list, and only
    // the one of its own kind is meaningful; the others hold "", 0 or false as padding.
    std::vector<std::string> Polja;
    std::vector<std::string> Besedila;
    std::vector<double> Stevila;
    std::vector<bool> Zastavice;
};

TCenikPrimer Artikel(int I)
{
    TCenikPrimer P;
    const char* const FlagTexts[] = {"F", "False", "", "T", "f"};
    const int N = int(std::size(CenikStolpci));
    for (int C = 0; C < N; ++C) {
        const TCenikStolpec& S = CenikStolpci[C];
        std::string Text;
        P.Besedila.emplace_back();
        P.Stevila.push_back(0);
        P.Zastavice.push_back(false);
        if (S.Vrsta == 'T') {
            // Short texts keep the record within the 600 characters read;
            // Opis1 is longer than its column.
            Text = C == 0   ? "Š" + std::to_string(I)
                   : C == 1 ? "Opis čšž đ ŠĐŽ " + std::to_string(I) + " ki je daljši od štiridesetih znakov"
                            : "Čž" + std::to_string(C) + "-" + std::to_string(I);
            // Every third article gets a Kratko of blanks only, which leads to the fallback worked
            // out at the end.
            if (C == N - 1 && I % 3 == 0) Text = "  ";
            // The cut is made on the QString because the size counts characters; cutting the UTF-8
            // text would count a letter such as "Š" twice and could split it.
            P.Besedila.back() = QString::fromStdString(Text).left(S.Velikost).toStdString();
        } else if (S.Vrsta == 'N') {
            // Example: article 1, column 2 gives whole part 3 and hundredths 9, written "-3,09"
            // because 1 % 4 is 1. Without the padding zero it would be "-3,9", another number.
            // Article 45 gives Cena as "-0,20", a negative number with whole part 0.
            const int Whole = (I + C) % 50, Hundredths = (I * 7 + C) % 100;
            Text = (I % 4 == 1 ? "-" : "") + std::to_string(Whole) + "," + (Hundredths < 10 ? "0" : "") +
                   std::to_string(Hundredths);
            P.Stevila.back() = (I % 4 == 1 ? -1 : 1) * (Whole + Hundredths / 100.0);
        } else {
            // The five texts rotate over articles and columns, so each flag column meets every one
            // of them within five articles.
            Text = FlagTexts[(I + C) % 5];
            P.Zastavice.back() = Text.empty() || Text[0] != 'F';
        }
        P.Polja.push_back(Text);
    }
    // A blank Kratko falls back to Opis1, cut to Kratko's size; a text
    // parameter loses its trailing blanks.
    if (I % 3 == 0) {
        // The first 15 characters of Opis1 are "Opis čšž đ ŠĐŽ " with a blank at the end, so the
        // expected Kratko is the 14 characters before it.
        QString Kratko = QString::fromStdString(P.Besedila[1]).left(15);
        while (Kratko.endsWith(' ')) Kratko.chop(1);
        P.Besedila.back() = Kratko.toStdString();
    }
    return P;
}

// Builds one line of the file from UTF-8 texts. Each field, the last one too, gets its semicolon,
// without which the reader would drop it. A text must not hold a semicolon itself and must be
// expressible in Windows-1250.
std::string CenikVrstica(char Vrsta, const std::vector<std::string>& Polja)
{
    std::string Line(1, Vrsta);
    Line += ";";
    for (const std::string& Polje : Polja) Line += Polje + ";";
    return *os::Utf8ToCp1250(Line) + "\r\n";
}

std::vector<std::string> Skupina(int I)
{
    const char* const Colours[] = {"00112233", "$00112233", "12", "ABCDEFGHI"};
    return {"G" + std::to_string(I), "Skupina čšž " + std::to_string(I), I % 2 ? "Hrana" : "Pijača",
            "G" + std::to_string(I / 10), std::to_string(I), Colours[I % 4]};
}

// The colour as the table must hold it after the import. Entry by entry it answers Colours in
// Skupina, so the two lists have to change together.
std::string SkupinaBarva(int I)
{
    const char* const Stored[] = {"$00112233", "$00112233", "$00FFAE1F", "ABCDEFGHI"};
    return Stored[I % 4];
}

// Each test calls Begin to make the tables and start the application, Serve to put a file on the
// FTP peer, and Import to press the button in a new import window.
class CenikImportTest : public testing::FtpPeerShellTest {
protected:
    void SetUp() override
    {
        FtpPeerShellTest::SetUp();
        // The case of the missing file needs a peer folder with no price list left in it.
        fs::remove_all(Peer().Root() / "Halmira");
    }
    void TearDown() override
    {
        // The window belongs to the main window, so it goes first, before the base class takes the
        // application down.
        if (PrenosNaFTP) delete PrenosNaFTP.get();
        // The engine is global and a test's trigger holds references to that test's local
        // variables, so it must not stay set after the test.
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
        FtpPeerShellTest::TearDown();
    }
    TdZentavo& Begin(const std::string& OffLine,
                     std::vector<std::pair<std::string, std::vector<std::string>>> Rows = {})
    {
        // The Trgovina and 0001 of this row appear again as folders in ServerFile. The row is
        // added to the caller's tables before the application starts on them.
        Rows.push_back({"podatkimaticni", {"Verzija=17.02.10;AktivnaBaza=Trgovina;POSDisplay=Brez;KodaEnote=0001;"
                                           "FTPMapa=Trgovina;OffLine=" + OffLine}});
        MakeTables(Rows);
        TdZentavo& Okno = Start();
        EXPECT_TRUE(Okno.Started());
        return Okno;
    }
    void Serve(const std::string& Bytes) { testing::WriteFileIn(ServerFile(), Bytes); }
    static fs::path ServerFile() { return Peer().Root() / "Halmira/Trgovina/0001/Artikli.txt"; }
    // The import window as the general menu opens it.
    TPrenosNaFTP& Window(TdZentavo& Main)
    {
        PrenosNaFTP = ui::Create<TPrenosNaFTP>(&Main);
        PrenosNaFTP->MapaPrograma = Program.path().string() + "/";
        PrenosNaFTP->ModeDelovanja->SetText("UVOZCENIKA");
        PrenosNaFTP->NaslovSporocila->SetCaption("UVOZ PODATKOV CENIKA");
        PrenosNaFTP->PrvaVrstica->SetCaption("KLIKNI ZA UVOZ CENIKA!");
        PrenosNaFTP->GumbIzberi->SetVisible(true);
        return *PrenosNaFTP.get();
    }
    // Runs the import through the window's button; true when the window
    // closed (a successful import).
    bool Import(TdZentavo& Main, int Wait = 2000)
    {
        // The QPointer turns null when the window is destroyed, so its end can be seen without
        // touching freed memory.
        QPointer<TPrenosNaFTP> Alive = &Window(Main);
        Alive->GumbIzberiClick();
        // A failed import leaves the window open and uses up the whole wait; the cases that expect
        // a failure therefore pass a short one.
        return testing::WaitUntil([&Alive] { return Alive.isNull(); }, Wait);
    }
    // A snapshot of both tables for comparing before and after. The "B|" in front keeps a group's
    // row from being taken for an article's.
    std::vector<std::string> Both()
    {
        std::vector<std::string> Rows = Select("select * from artikli");
        for (const std::string& Row : Select("select * from blagovneskupine")) Rows.push_back("B|" + Row);
        return Rows;
    }
};

TEST_F(CenikImportTest, ThreeThousandArticlesAndFiftyGroupsReplaceTheTables)
{
    // Each record's texts and expected values are made once: the file and
    // the check both read them.
    std::vector<TCenikPrimer> Primeri;
    for (int I = 0; I < 3000; ++I) Primeri.push_back(Artikel(I));
    std::string File = "Glava cenika;\r\n";
    for (const TCenikPrimer& P : Primeri) File += CenikVrstica('A', P.Polja);
    for (int I = 0; I < 50; ++I) File += CenikVrstica('B', Skupina(I));
    Serve(File);
    // One import of the whole file (in the mode that takes its prices; the
    // mode that keeps them at 0 is the short file's case below).
    TdZentavo& Main = Begin("OffLineZArhivom", {{"artikli", {"Sifra=STARI;Opis1=Stari artikel"}},
                                                {"blagovneskupine", {"Sifra=STARA;Opis1=Stara skupina"}}});
    {
        const bool Cene = true;
        ASSERT_TRUE(Import(Main)) << "the window closes after a successful import";
        // The fetched copy must equal the served bytes exactly: a transfer that changed line ends
        // or letters would show here.
        EXPECT_EQ(testing::GetFileContents((Program.path() / "Prenosi/Artikli.txt").string()), File);

        rezezo::dataset::TREZEZOQuery Q(nullptr);
        Q.SetSessionName("POS");
        Q.SetDatabaseName("BAZA");
        Q.SQL().Add("select * from artikli order by zapst");
        Q.Open();
        // The fields are looked up once and follow the cursor, which spares a search by name for
        // each of 3000 times 41 values.
        std::vector<rezezo::dataset::TField*> Fields;
        for (const TCenikStolpec& S : CenikStolpci) Fields.push_back(Q.FieldByName(S.Ime));
        rezezo::dataset::TField* Barva = Q.FieldByName("Barva");
        int I = 0;
        for (Q.First(); !Q.Eof(); Q.Next(), ++I) {
            if (I >= 3000) break;
            const TCenikPrimer& P = Primeri[std::size_t(I)];
            for (std::size_t C = 0; C < std::size(CenikStolpci); ++C) {
                const TCenikStolpec& S = CenikStolpci[C];
                rezezo::dataset::TField* Field = Fields[C];
                const std::string Where = std::to_string(I) + " " + S.Ime;
                const bool Price = std::string(S.Ime) == "Pc" || std::string(S.Ime) == "Cena" ||
                                   std::string(S.Ime) == "Kolicina";
                // The ASSERT forms end the test at the first wrong value, which Where names by row
                // and column; otherwise one shifted column would report thousands of failures.
                if (S.Vrsta == 'T')
                    ASSERT_EQ(Field->AsString(), P.Besedila[C]) << Where;
                else if (S.Vrsta == 'F')
                    ASSERT_EQ(Field->AsBoolean(), bool(P.Zastavice[C])) << Where;
                else
                    ASSERT_NEAR(Field->AsFloat(), Price && !Cene ? 0.0 : P.Stevila[C], 1e-9) << Where;
            }
            // A column the file does not carry is back at its default.
            ASSERT_EQ(Barva->AsString(), "$00FFAE1F");
        }
        EXPECT_EQ(I, 3000);
        Q.Close();
        Q.SQL().Clear();
        Q.SQL().Add("select sifra, opis1, tip, nadrejena, mesto, barva, zapst from blagovneskupine order by zapst");
        Q.Open();
        std::vector<std::string> Groups, Expected;
        for (Q.First(); !Q.Eof(); Q.Next()) {
            std::string Row;
            // Only the first six columns are joined; zapst is selected for the order alone.
            for (int F = 0; F < 6; ++F) Row += Q.Fields()[std::size_t(F)]->AsString() + "|";
            Groups.push_back(Row);
        }
        Q.Close();
        for (int G = 0; G < 50; ++G) {
            std::vector<std::string> Fields = Skupina(G);
            // The file's colour text is replaced by its stored form: group 2 sends "12" and must
            // hold "$00FFAE1F".
            Fields[5] = SkupinaBarva(G);
            std::string Row;
            for (const std::string& F : Fields) Row += F + "|";
            Expected.push_back(Row);
        }
        EXPECT_EQ(Groups, Expected);
    }
}

// Imports the same short file twice, first with prices and then without, and after it a file with
// a header only. The second run also shows how repeated codes and running numbers behave when the
// tables are already filled.
TEST_F(CenikImportTest, ShortAndRepeatedRecordsAndAHeaderOnlyFile)
{
    std::string Full = "A;K2;Drugi";
    // Fields 4 to 41 carry their own number as text, so a value in the wrong column gives itself
    // away: DDV is field 5, Enota field 8 and Proteini field 37.
    for (int F = 4; F <= 41; ++F) Full += ";" + std::to_string(F);
    Full += ";KRATKO";  // its ";" is missing, so Kratko is lost
    Serve(*os::Utf8ToCp1250("Glava\r\n"
                            "A;K1;Prvi čaj;5,5;22;;7,25;\r\n" + Full + "\r\n"
                            "A;K3;Prva vrednost;\r\n"
                            "a;K9;mala črka;\r\n"
                            "A;K3;Druga vrednost;\r\n"
                            "B;S1;Skupina ena;Vse;;1;00112233;\r\n"
                            "B;S2;Druga;Vse;;3;12;\r\n"
                            "B;S1;Skupina dve;Hrana;S2;2;$00112233;\r\n"
                            "B;S3;Tretja;Vse;;4;ABCDEFGHI;\r\n"));
    TdZentavo& Main = Begin("", {{"artikli", {"Sifra=STARI;Opis1=Stari"}}});
    // The mode is changed after the start, so the import has to read the setting when it runs and
    // not keep the one from the start.
    Main.MaticniPodatki->Edit();
    Main.MaticniPodatki->FieldByName("OffLine")->SetAsString("OffLineZArhivom");
    Main.MaticniPodatki->Post();
    ASSERT_TRUE(Import(Main));
    EXPECT_EQ(Select("select pc, cena, kolicina from artikli where sifra = 'K1'"),
              std::vector<std::string>{"5,5|7,25|0"})
        << "in an offline mode the prices are the file's";
    Main.MaticniPodatki->Edit();
    Main.MaticniPodatki->FieldByName("OffLine")->SetAsString("");
    Main.MaticniPodatki->Post();
    ASSERT_TRUE(Import(Main));
    // Pc, Cena and Kolicina are now 0 while DDV and Proteini stay. Both K3 records have a row, and
    // both rows hold the later record's values. The zapst numbers run on over emptied tables: 1
    // was the old article, 2 to 5 the first import, 6 to 9 this one.
    EXPECT_EQ(Select("select sifra, opis1, kratko, pc, ddv, cena, proteini, kolicina, aktiven, kuhinja, tehtnica, "
                     "enota, zapst from artikli order by zapst"),
              (std::vector<std::string>{"K1|Prvi čaj|Prvi čaj|0|22|0|0|0|True|True|True||6",
                                        "K2|Drugi|Drugi|0|5|0|37|0|True|True|True|8|7",
                                        "K3|Druga vrednost|Druga vrednost|0|0|0|0|0|True|True|True||8",
                                        "K3|Druga vrednost|Druga vrednost|0|0|0|0|0|True|True|True||9"}));
    // Unlike an article, a repeated group keeps one row: S1 stays in its first place with the
    // values of its last record, and the three groups take the numbers 4 to 6.
    EXPECT_EQ(Select("select sifra, opis1, tip, nadrejena, mesto, barva, zapst from blagovneskupine order by zapst"),
              (std::vector<std::string>{"S1|Skupina dve|Hrana|S2|2|$00112233|4", "S2|Druga|Vse||3|$00FFAE1F|5",
                                        "S3|Tretja|Vse||4|ABCDEFGHI|6"}));

    // A file without records is a successful import of nothing, so it empties both tables.
    Serve("Glava\r\n");
    ASSERT_TRUE(Import(Main));
    EXPECT_TRUE(Select("select sifra from artikli").empty());
    EXPECT_TRUE(Select("select sifra from blagovneskupine").empty());
}

// Three failures, each later in the job than the one before: no connection, no file on the server,
// and an error in the middle of the inserts. After each one both tables must equal the snapshot.
TEST_F(CenikImportTest, FailuresLeaveBothTablesAsTheyWere)
{
    TdZentavo& Main = Begin("OffLine", {{"artikli", {"Sifra=A1;Opis1=Kava;Cena=1.5", "Sifra=A2;Opis1=Čaj"}},
                                        {"blagovneskupine", {"Sifra=G1;Opis1=Pijače"}}});
    const std::vector<std::string> Before = Both();
    ASSERT_EQ(Before.size(), 3u);

    testing::PointMakerAccountsAt(testing::ClosedLoopbackPort());
    EXPECT_FALSE(Import(Main, 300)) << "the window stays open";
    EXPECT_EQ(PrenosNaFTP->PrvaVrstica->Caption(), "Povezave ni bilo mogoče vzpostaviti!");
    EXPECT_TRUE(PrenosNaFTP->GumbIzberi->Enabled());
    delete PrenosNaFTP.get();
    EXPECT_EQ(Both(), Before);

    testing::PointMakerAccountsAt(Peer().Port());
    // The folder exists and only the file is missing, so the message is about the file and not the
    // path.
    fs::create_directories(ServerFile().parent_path());
    EXPECT_FALSE(Import(Main, 300));
    EXPECT_EQ(PrenosNaFTP->PrvaVrstica->Caption(), "Datoteka na obstaja!");
    delete PrenosNaFTP.get();
    // A failed fetch must not leave an empty local file behind.
    EXPECT_FALSE(fs::exists(Program.path() / "Prenosi/Artikli.txt"));
    EXPECT_EQ(Both(), Before);

    // An engine error deep inside the import: everything rolls back.
    std::string File = "Glava\r\n";
    // With 2100 articles the error at insert 2000 falls after 1999 finished rows and before the
    // rest, so there is real work to roll back.
    for (int I = 0; I < 2100; ++I) File += CenikVrstica('A', Artikel(I).Polja);
    File += CenikVrstica('B', Skupina(1));
    Serve(File);
    int Inserts = 0;
    bool IdleButtons = false;
    rezezo::dataset::GlobalEngine().BeforeInsertTrigger =
        [&Inserts, &IdleButtons](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&,
                                 rezezo::dataset::TREZEZODatabase&, const std::string& Table,
                                 rezezo::dataset::TREZEZORecord&) {
            // Inserts into the groups table are not counted.
            if (!QString::fromStdString(Table).contains("artikli", Qt::CaseInsensitive)) return;
            // While the job runs, a click processed in it cannot start another.
            IdleButtons = IdleButtons || PrenosNaFTP->GumbIzberi->Enabled() || PrenosNaFTP->GumbNO->Enabled();
            // The count also shows that the import stops: if it went on after the error, Inserts
            // would end above 2000.
            if (++Inserts == 2000) throw std::runtime_error("Sprožilec ustavi uvoz");
        };
    TPrenosNaFTP& W = Window(Main);
    std::string Error;
    // The click runs the job to its end and lets the error out to the caller, so this case presses
    // the button itself instead of using Import.
    try {
        W.GumbIzberiClick();
    } catch (const std::exception& E) {
        Error = E.what();
    }
    rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
    EXPECT_EQ(Inserts, 2000);
    EXPECT_FALSE(IdleButtons);
    EXPECT_NE(Error.find("11314"), std::string::npos) << Error;
    EXPECT_NE(Error.find("ustavi uvoz"), std::string::npos) << Error;
    EXPECT_TRUE(W.GumbNO->Enabled() && W.GumbIzberi->Enabled()) << "the buttons come back after the job";
    EXPECT_EQ(Both(), Before);
    // The program's own database, which ran the import, is out of its
    // transaction and counts the rows as they were.
    EXPECT_FALSE(Main.REZEZODatabase1->InTransaction());
    rezezo::dataset::TREZEZOQuery Q(nullptr);
    Q.SetSessionName("POS");
    Q.SetDatabaseName("BAZA");
    Q.SQL().Add("select count(*) as n from artikli");
    Q.Open();
    EXPECT_EQ(Q.FieldByName("n")->AsInteger(), 2);
}

// Needs no server: the window is only opened in its import mode, shown and checked to have drawn
// something.
TEST_F(CenikImportTest, TheImportWindowIsPainted)
{
    TdZentavo& Main = Begin("");
    TPrenosNaFTP& W = Window(Main);
    W.Show();
    testing::ExpectNotBlank(testing::Grab(W, "uvoz_cenika"), W.size());
}

}  // namespace
}  // namespace korvex::shell
