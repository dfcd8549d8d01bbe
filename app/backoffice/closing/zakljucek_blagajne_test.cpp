// The daily closing over seeded days in real data folders: its figures
// against the test's own sums of the stored rows, its file against a
// hand-written one, a run killed at each of its durable steps, two runs at
// once, and the refusal without the right.
#include "app/backoffice/closing/zakljucek_blagajne.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "app/backoffice/closing/poizvedbe_zakljucka.h"
#include "app/backoffice/closing/zakljucek_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/commit_journal.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/child_process_testsupport.h"
#include "platform/os/codepage1250.h"
#include "platform/os/os_errors.h"
#include "platform/print/cups_printers.h"
#include "platform/report/report_types.h"
#include "platform/ui/std_controls.h"

namespace korvex::backoffice {
namespace {

namespace fs = std::filesystem;
using korvex::testing::TDanZakljucka;
using korvex::testing::TDatumDneva;

// The day closed in most cases. Ob places its moments on this day unless told otherwise, so the
// names in the tests carry 261214.
const TDatumDneva kDan{2026, 12, 14};
const TDatumDneva kVceraj{2026, 12, 13};

// The 33 seconds tell cutting from rounding: 18:05:33 must be printed as 18:05, while the day row
// must keep the seconds.
rezezo::TDateTime Ob(int Ura, int Minuta, TDatumDneva Dan = kDan)
{
    return rezezo::ComposeDateTime(korvex::testing::DatumDneva(Dan), *rezezo::TryEncodeTime(Ura, Minuta, 33, 0));
}

// Splits a closing file into its lines as UTF-8, without the line ends. Empty lines stay as empty
// strings, so a missing or extra blank line shows in a comparison.
std::vector<std::string> Vrstice(const std::string& Bajti)
{
    std::vector<std::string> V;
    std::size_t Od = 0;
    // The step past the two bytes of the line end runs after the body, so the body still sees the
    // old start. "a\r\n\r\n" gives "a" and "".
    for (std::size_t Do; (Do = Bajti.find("\r\n", Od)) != std::string::npos; Od = Do + 2)
        V.push_back(os::Cp1250ToUtf8(Bajti.substr(Od, Do - Od)));
    // Bytes after the last line end are marked, so a last line without its CRLF cannot equal an
    // expected line.
    if (Od != Bajti.size()) V.push_back("<unterminated>" + os::Cp1250ToUtf8(Bajti.substr(Od)));
    return V;
}

// Gives each test a data folder it can seed, close and read again. The helpers that take a folder
// as an argument are static, so they also serve the copies made for single cases.
class ZakljucekBlagajneTest : public korvex::testing::ShellTest {
protected:
    // The clock is put back before the base class takes its own things down, and just when
    // NastaviUro has replaced it.
    void TearDown() override
    {
        if (Ura_) rezezo::SetLocalClock(StaraUra_);
        ShellTest::TearDown();
    }
    // The tables with the settings row and the day rows of today (unless
    // not wanted, with old totals) and yesterday, and Dan's rows stored.
    void Pripravi(const TDanZakljucka& Dan, bool DnevnaVrstica = true, const std::string& Maticni = "")
    {
        // Yesterday's row gets neither totals nor a closing time, so a test can tell that a
        // closing of today left it alone by its null time.
        std::vector<std::string> Dnevi = {"Datum=2026-12-13;Stevilka=16;Leto=2026"};
        // The old totals 901 to 907 differ from one another and from the day's sums. They stand
        // for the values before a closing, and the row has no closing time yet.
        if (DnevnaVrstica)
            Dnevi.push_back("Datum=2026-12-14;Stevilka=17;Leto=2026;Gotovina=901;Kartice=902;Boni=903;Negotovina=904;"
                            "Ostalo=905;Obroki=906;Promet=907");
        // Maticni is appended to the stamp as it is, so a caller that passes more settings must
        // begin the text with a semicolon.
        MakeTables({{"podatkimaticni", {VersionStamp() + Maticni}}, {"zakljuckiblagajne", Dnevi}});
        korvex::testing::ZapisiDan(Mapa(), Dan);
    }
    // The busy day, stored once per process and copied for each test.
    void PripraviPolnDan()
    {
        // Both statics belong to the process, not to a test, so the folder outlives the test that
        // filled it.
        static korvex::testing::TempDir Sablona;
        static bool Narejena = false;
        // The first caller seeds its own folder and copies the tables out of it. It returns here
        // because its folder already holds them.
        if (!Narejena) {
            Pripravi(korvex::testing::PolnDan(kDan, "2026"));
            Kopiraj(Sablona.path().string());
            Narejena = true;
            return;
        }
        // copy_file without options raises when the target exists, so this must run before the
        // test makes tables of its own.
        for (const auto& Datoteka : fs::directory_iterator(Sablona.path()))
            fs::copy_file(Datoteka.path(), Data.path() / Datoteka.path().filename());
    }
    std::string Mapa() const { return Data.path().string(); }
    // The usual input of a closing. Datum is the day to close and Trenutek the moment of the run;
    // they part when an earlier day is closed later.
    static TVhodZakljucka Vhod(const std::string& Mapa, rezezo::TDateTime Trenutek, TDatumDneva Dan = kDan)
    {
        TVhodZakljucka V;
        V.Datum = korvex::testing::DatumDneva(Dan);
        // The spaces around the number are there on purpose: the expected names start with "1-",
        // so the closing has to trim it.
        V.StevilkaKase = " 1 ";
        V.Leto = "2026";
        V.ObvezenProdajalec = true;
        V.SirinaPapirja = 80;
        V.LahkoZakljuci = true;
        // The files go to a subfolder of the data folder. Kopiraj takes regular files alone, so
        // written closings do not travel with a copy of the tables.
        V.Prenosi = Mapa + "/Prenosi";
        V.Trenutek = Trenutek;
        return V;
    }
    // The figures of the test's own sums for V's day.
    static TRezultatZakljucka Pricakovano(const std::string& Mapa, const TVhodZakljucka& V)
    {
        return korvex::testing::PricakovaniZakljucek(Mapa, V.Datum, V.Leto.toStdString(), V.ObvezenProdajalec);
    }
    // The day row holds exactly the figures F and the time Ura.
    static void PreveriVrstico(const std::string& Mapa, rezezo::TDateTime Datum, const TRezultatZakljucka& F,
                               rezezo::TDateTime Ura)
    {
        const auto Row = korvex::testing::VrsticaZakljucka(Mapa, Datum);
        // A failed ASSERT leaves this helper but not the test that called it; the checks after the
        // call still run.
        ASSERT_TRUE(Row.Obstaja);
        EXPECT_NEAR(Row.Gotovina, F.Gotovina, 1e-9);
        EXPECT_NEAR(Row.Kartice, F.Kartice, 1e-9);
        EXPECT_NEAR(Row.Boni, F.Boni, 1e-9);
        EXPECT_NEAR(Row.Negotovina, F.Negotovina, 1e-9);
        EXPECT_NEAR(Row.Ostalo, F.Ostalo, 1e-9);
        EXPECT_NEAR(Row.Obroki, F.Obroki, 1e-9);
        // Promet is held against the sum of the bill lines, S, and not against the sum of the
        // payment columns above.
        EXPECT_NEAR(Row.Promet, F.S, 1e-9);
        EXPECT_FALSE(Row.UraNull);
        // Times are counted in days, so half a second is 0.5 / 86400. That allows for the rounding
        // of a stored time but not for another second.
        EXPECT_NEAR(Row.UraZakljucka, Ura, 0.5 / 86400);
    }
    // The tables of the data folder copied into Kam, the lock file left.
    void Kopiraj(const std::string& Kam)
    {
        // The target folder must exist and hold none of these names. The database must be at rest,
        // because the files are copied one by one.
        for (const auto& Datoteka : fs::directory_iterator(Data.path()))
            if (Datoteka.is_regular_file() && Datoteka.path().extension() != ".lck")
                fs::copy_file(Datoteka.path(), fs::path(Kam) / Datoteka.path().filename());
    }
    void NastaviUro(rezezo::TDateTime Trenutek)
    {
        const auto Prejsnja = rezezo::SetLocalClock([Trenutek] { return Trenutek; });
        // Just the first call keeps the clock it replaced. A second call would otherwise save the
        // test's own clock, and TearDown would put that one back.
        if (!Ura_) StaraUra_ = Prejsnja;
        Ura_ = true;
    }

private:
    // Tells whether StaraUra_ holds a clock to put back; an empty clock alone could not tell that.
    bool Ura_ = false;
    rezezo::TLocalClock StaraUra_;
};

// The closing runs first, then the same stored bills are summed a second way by Pricakovano.
// Result, day row and file are each held against these sums.
TEST_F(ZakljucekBlagajneTest, ABusyDayStoresAndWritesTheTotalsOfItsOwnRows)
{
    PripraviPolnDan();
    const TVhodZakljucka V = Vhod(Mapa(), Ob(18, 5));
    const TRezultatZakljucka Rez = korvex::testing::Zakljuci(Mapa(), V);
    const TRezultatZakljucka F = Pricakovano(Mapa(), V);

    // The day the sums saw: the 60 bills numbered 95 to 154, compared as
    // numbers; the card kinds in the table's order, the inactive left out.
    EXPECT_EQ(F.Prvi, "95");
    // Compared as text, "100" would come first and "99" last among the numbers 95 to 154, so these
    // two values show which comparison was used.
    EXPECT_EQ(F.Zadnji, "154");
    EXPECT_EQ(Rez.Prvi, "95");
    EXPECT_EQ(Rez.Zadnji, "154");
    EXPECT_EQ(Rez.StevilkaZakljucka, "17-2026");
    // The size is asserted before the elements are read by index here and in the pairs below.
    ASSERT_EQ(Rez.PoKarticah.size(), 2u);
    EXPECT_EQ(Rez.PoKarticah[0].VrstaPlacila, "VISA");
    EXPECT_EQ(Rez.PoKarticah[1].VrstaPlacila, "MASTER");
    // The payment sums are not among the pairs; they are checked through the day row below, and
    // the first card's amount through the file's lines.
    for (const auto& [Nasa, Njihova] : std::initializer_list<std::pair<double, double>>{
             {Rez.S20, F.S20}, {Rez.S85, F.S85}, {Rez.S0, F.S0}, {Rez.S, F.S}, {Rez.Popusti, F.Popusti}, {Rez.Z20, F.Z20},
             {Rez.Z85, F.Z85}, {Rez.Z0, F.Z0}, {Rez.Z, F.Z}, {Rez.PoKarticah[1].Znesek, F.PoKarticah[1].Znesek}})
        EXPECT_NEAR(Nasa, Njihova, 1e-9);
    // Each part of the day shows in the figures: deposits, a rate of no
    // class, payers beside others, a first card of last year's bill.
    EXPECT_GT(F.S - F.S20 - F.S85 - F.S0, 1);
    // These two bounds make sure that some of the turnover, but not all of it, belongs to buyers
    // liable for tax. Otherwise a closing that ignored the buyer could pass.
    EXPECT_GT(F.Z, 1);
    EXPECT_LT(F.Z, F.S - 1);
    EXPECT_LT(F.PoKarticah[1].Znesek + F.PoKarticah[0].Znesek, F.Kartice - 1);
    // More than one group is needed for the group lines to appear in the file at all.
    ASSERT_EQ(F.Skupine.size(), 3u);
    EXPECT_EQ(F.Prodajalci.size(), 3u);
    EXPECT_FALSE(F.Kuponi.empty());

    PreveriVrstico(Mapa(), V.Datum, F, V.Trenutek);
    // The name is built from the trimmed register number, the date of the run as yymmdd and a
    // counter that starts at 1.
    EXPECT_EQ(Rez.Datoteka, Mapa() + "/Prenosi/1-261214-1.txt");
    const std::string Bajti = korvex::testing::BajtiDatoteke(Rez.Datoteka);
    const std::vector<std::string> Pricakovane = korvex::testing::PricakovaneVrstice(V, F);
    // The lines are compared first because their difference can be read. The bytes after them also
    // settle the code page and the line ends.
    EXPECT_EQ(Vrstice(Bajti), Pricakovane);
    EXPECT_EQ(Bajti, korvex::testing::PricakovaniBajti(Pricakovane));
    // Yesterday's row is not touched.
    EXPECT_TRUE(korvex::testing::VrsticaZakljucka(Mapa(), korvex::testing::DatumDneva(kVceraj)).UraNull);
}

// A day whose bills or settings leave parts of the file out; each case's
// file against the test's own lines, and the part it is about checked by
// itself.
TEST_F(ZakljucekBlagajneTest, PartsOfTheFileComeOnlyWithTheirRows)
{
    // One case: Priredi changes the small day, the input or the day row flag before anything is
    // stored, and Preveri looks at the file's lines, the result and the queries afterwards.
    struct TPrimer {
        const char* Ime;
        std::function<void(TDanZakljucka&, TVhodZakljucka&, bool& DnevnaVrstica)> Priredi;
        std::function<void(const std::vector<std::string>& Vrstice, const TRezultatZakljucka& Rez,
                           const TPoizvedbeZakljucka& Poizvedbe)>
            Preveri;
    };
    // rfind with position 0 can match at the start alone, so this asks whether some line begins
    // with Zacetek.
    auto Ima = [](const std::vector<std::string>& V, const std::string& Zacetek) {
        return std::any_of(V.begin(), V.end(), [&](const std::string& L) { return L.rfind(Zacetek, 0) == 0; });
    };
    const std::vector<TPrimer> Primeri = {
        {"no bills",
         [](TDanZakljucka& D, TVhodZakljucka&, bool&) { D.Racuni.clear(); },
         [&](const auto& V, const auto& Rez, const auto&) {
             // With no bills there is no lowest or highest number, so both stay empty instead of
             // becoming 0.
             EXPECT_TRUE(Rez.Prvi.isEmpty());
             EXPECT_TRUE(Rez.Zadnji.isEmpty());
             EXPECT_EQ(V[2], "Gotovina:;0,00;");
             EXPECT_EQ(V[8], "Skupaj:;0,00;");
             EXPECT_EQ(V[11], "Specifikacija kartic;VISA VS;0,00");
             // The 17 lines are 11 from the date to the discounts, 1 card kind, the VAT heading
             // with its 3 classes, and 1 blank line. Groups, coupons and sellers add none.
             EXPECT_EQ(V.size(), 17u);
         }},
        {"one group",
         [](TDanZakljucka& D, TVhodZakljucka&, bool&) { D.Artikli[1].Skupina = "G1"; },
         [&](const auto& V, const auto& Rez, const auto&) {
             // The second article moves into the first one's group. The result still holds that
             // group, but a single group is not written to the file.
             ASSERT_EQ(Rez.Skupine.size(), 1u);
             const auto Ddv0 = std::find_if(V.begin(), V.end(), [](const auto& L) { return L.rfind("DDV 0%", 0) == 0; });
             // Keeps the two reads after the zero-rate line within the file. They must be the
             // blank line and the coupon heading, with no group lines between.
             ASSERT_LT(Ddv0 + 2, V.end());
             EXPECT_EQ(Ddv0[1], "");
             EXPECT_EQ(Ddv0[2], "Promet kuponov;");
             EXPECT_FALSE(Ima(V, "Pijače;"));
         }},
        {"no active card kind",
         [](TDanZakljucka& D, TVhodZakljucka&, bool&) { D.NaciniPlacila[1].Aktiven = false; },
         [&](const auto& V, const auto& Rez, const auto&) {
             // Without an active kind the breakdown is empty, yet the card total stays at 8,19,
             // because it is summed from the bills and not from the kinds.
             EXPECT_TRUE(Rez.PoKarticah.empty());
             EXPECT_FALSE(Ima(V, "Specifikacija kartic"));
             EXPECT_EQ(V[3], "Kartice:;8,19;");
         }},
        {"sellers not recorded",
         [](TDanZakljucka&, TVhodZakljucka& Vhod, bool&) { Vhod.ObvezenProdajalec = false; },
         [&](const auto& V, const auto& Rez, const auto& Poizvedbe) {
             EXPECT_TRUE(Rez.Prodajalci.empty());
             EXPECT_FALSE(Ima(V, "Specifikacija po prodajalcih"));
             // The seller query must not even be opened when sellers are not recorded.
             EXPECT_FALSE(Poizvedbe.ZbirPoProdajalcih->Active());
         }},
        {"no day row",
         [](TDanZakljucka&, TVhodZakljucka&, bool& DnevnaVrstica) { DnevnaVrstica = false; },
         [&](const auto& V, const auto& Rez, const auto&) {
             // The closing number comes from the day row, so it is empty here. The totals are
             // still written to the file, and no row is added, as the end of the loop checks.
             EXPECT_TRUE(Rez.StevilkaZakljucka.isEmpty());
             EXPECT_EQ(V[2], "Gotovina:;12,79;");
         }},
    };
    // Empty tables with the day rows, copied for each case.
    Pripravi(TDanZakljucka{});
    // Gives each case's database a name of its own: PRIMER1, PRIMER2 and so on.
    int Stevec = 0;
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Ime);
        TDanZakljucka Dan = korvex::testing::MajhenDan(kDan, "2026");
        korvex::testing::TempDir Kopija;
        const std::string Mapa = Kopija.path().string();
        TVhodZakljucka V = Vhod(Mapa, Ob(18, 5));
        bool DnevnaVrstica = true;
        // Has to run before the rows are stored and the closing starts, because it changes what
        // both of them use.
        Primer.Priredi(Dan, V, DnevnaVrstica);
        Kopiraj(Mapa);
        korvex::testing::ZapisiDan(Mapa, Dan);
        // The closing is put together here instead of through Zakljuci, because Preveri looks at
        // the queries after the run and they must still be alive.
        rezezo::dataset::TREZEZODatabase Baza(nullptr);
        Baza.SetDatabaseName("PRIMER" + std::to_string(++Stevec));
        Baza.SetDirectory(Mapa);
        Baza.Open();
        rezezo::dataset::TREZEZOQuery Ukaz(nullptr);
        Ukaz.SetDatabaseName(Baza.DatabaseName());
        // The copied tables always hold today's row, so the case without one deletes it before the
        // closing.
        if (!DnevnaVrstica) {
            Ukaz.SQL().Add("delete from zakljuckiblagajne where datum = :datum");
            Ukaz.ParamAt(0)->SetParamDate(V.Datum);
            Ukaz.ExecSQL();
        }
        TPoizvedbeZakljucka Poizvedbe(Baza);
        TZakljucekBlagajne Zakljucek(Baza, Ukaz, Poizvedbe);
        ASSERT_TRUE(Zakljucek.Izvedi(V));
        const TRezultatZakljucka F = Pricakovano(Mapa, V);
        const std::vector<std::string> Dobljene = Vrstice(korvex::testing::BajtiDatoteke(Zakljucek.Rezultat().Datoteka));
        EXPECT_EQ(Dobljene, korvex::testing::PricakovaneVrstice(V, F));
        Primer.Preveri(Dobljene, Zakljucek.Rezultat(), Poizvedbe);
        if (DnevnaVrstica)
            PreveriVrstico(Mapa, V.Datum, F, V.Trenutek);
        else
            EXPECT_FALSE(korvex::testing::VrsticaZakljucka(Mapa, V.Datum).Obstaja);
    }
}

// Closes the same day twice, then the day before, all into one folder. The row is overwritten
// while the files add up.
TEST_F(ZakljucekBlagajneTest, ASecondClosingStoresTheSameTotalsWithItsOwnTimeAndTheNextFile)
{
    PripraviPolnDan();
    const TVhodZakljucka Prva = Vhod(Mapa(), Ob(18, 5));
    const TVhodZakljucka Druga = Vhod(Mapa(), Ob(18, 47));
    const TRezultatZakljucka R1 = korvex::testing::Zakljuci(Mapa(), Prva);
    // One set of sums serves both closings, since no bill is added between them.
    const TRezultatZakljucka F = Pricakovano(Mapa(), Prva);
    const TRezultatZakljucka R2 = korvex::testing::Zakljuci(Mapa(), Druga);
    PreveriVrstico(Mapa(), Prva.Datum, F, Druga.Trenutek);
    EXPECT_EQ(R2.Datoteka, Mapa() + "/Prenosi/1-261214-2.txt");
    std::vector<std::string> Prve = Vrstice(korvex::testing::BajtiDatoteke(R1.Datoteka));
    std::vector<std::string> Druge = Vrstice(korvex::testing::BajtiDatoteke(R2.Datoteka));
    // Equal lengths are asserted before the second line is read from both files.
    ASSERT_EQ(Prve.size(), Druge.size());
    EXPECT_EQ(Prve[1], "Ura: 18:05;");
    EXPECT_EQ(Druge[1], "Ura: 18:47;");
    // The second line holds the time. With it taken out, the two files must agree in all the rest.
    Prve.erase(Prve.begin() + 1);
    Druge.erase(Druge.begin() + 1);
    EXPECT_EQ(Prve, Druge);

    // Yesterday closed today: its own bills and row, today's name.
    const TVhodZakljucka Vcerajsnja = Vhod(Mapa(), Ob(19, 2), kVceraj);
    // The first line and the figures come from Datum, 13.12., but the name comes from Trenutek,
    // 14.12., so the counter goes on to 3.
    const TRezultatZakljucka R3 = korvex::testing::Zakljuci(Mapa(), Vcerajsnja);
    const TRezultatZakljucka FV = Pricakovano(Mapa(), Vcerajsnja);
    EXPECT_EQ(R3.Datoteka, Mapa() + "/Prenosi/1-261214-3.txt");
    EXPECT_EQ(FV.Prvi, "85");
    EXPECT_EQ(FV.Zadnji, "86");
    PreveriVrstico(Mapa(), Vcerajsnja.Datum, FV, Vcerajsnja.Trenutek);
    const std::vector<std::string> Tretje = Vrstice(korvex::testing::BajtiDatoteke(R3.Datoteka));
    ASSERT_FALSE(Tretje.empty());
    EXPECT_EQ(Tretje[0], "Zakljucek blagajne za dan: 13.12.2026;");
    EXPECT_EQ(Tretje, korvex::testing::PricakovaneVrstice(Vcerajsnja, FV));
    // Today's row keeps the second closing's totals and time.
    PreveriVrstico(Mapa(), Prva.Datum, F, Druga.Trenutek);
}

// The copies of the seeded folder that a killed closing works on.
class ZakljucekUbitTest : public ZakljucekBlagajneTest {
protected:
    // A child closing Vhod's day in Mapa; at step Korak it says '1' and
    // waits for 'g', at its end it says '2' ('0' when it raised).
    static std::unique_ptr<korvex::testing::ChildProcess> Otrok(const std::string& Mapa, const TVhodZakljucka& V,
                                                                const std::string& Korak, bool UbijVZapisu = false)
    {
        // The folder, the input and the step name are captured by value, so the child does not
        // depend on the caller's arguments after this function returns.
        return std::make_unique<korvex::testing::ChildProcess>([Mapa, V, Korak, UbijVZapisu](
                                                                    korvex::testing::ChildProcess& Jaz) {
            try {
                if (UbijVZapisu)
                    rezezo::CommitWriteSeam = [](std::uint32_t Zapis) {
                        // SIGKILL cannot be caught, so no destructor, handler or rollback runs.
                        // The files stay as the commit had left them at that write.
                        if (Zapis == 1) ::kill(::getpid(), SIGKILL);
                    };
                korvex::testing::Zakljuci(Mapa, V, [&Jaz, Korak](const std::string& Ta) {
                    // Other steps pass without a stop. A name that is no step, such as the empty
                    // one, lets the closing run to its end.
                    if (Ta != Korak) return;
                    Jaz.Say('1');
                    Jaz.Listen();
                });
                Jaz.Say('2');
            } catch (const std::exception& E) {
                // The text of the error goes to stderr, since the parent hears just one letter.
                std::fprintf(stderr, "closing child: %s\n", E.what());
                Jaz.Say('0');
            }
        });
    }
    // Names with the register and date prefix are closings. Whatever else lies in the folder
    // counts as temporary and goes into Zacasne when that is given.
    static std::vector<std::string> ImenaZakljuckov(const std::string& Prenosi, std::vector<std::string>* Zacasne = nullptr)
    {
        std::vector<std::string> Imena;
        for (const std::string& Ime : korvex::testing::ImenaVMapi(Prenosi)) {
            if (Ime.rfind("1-261214-", 0) == 0)
                Imena.push_back(Ime);
            else if (Zacasne != nullptr)
                Zacasne->push_back(Ime);
        }
        return Imena;
    }
};

// Each case works on a fresh copy: kill the closing, look at the row and the file, audit the
// table, then close again to show that the leftovers do no harm.
TEST_F(ZakljucekUbitTest, AClosingKilledAtAnyStepLeavesTheRowAndTheFileWholeOrAbsent)
{
    PripraviPolnDan();
    struct TPrimer {
        const char* Korak;
        int NovaVrstica;  // 0 the old values, 1 the run's totals, -1 either
        bool Datoteka;
        bool UbijVZapisu;
    };
    // The row's new totals are stored by the step "Posodobitev" and the file has its name by
    // "Datoteka". At the steps between, the row is new and no closing file shows.
    const TPrimer Primeri[] = {{"Poizvedbe", 0, false, false},  {"Posodobitev", 1, false, false},
                               {"Vrstica 1", 1, false, false},  {"Vrstica 10", 1, false, false},
                               {"Zapisana", 1, false, false},
                               {"Datoteka", 1, true, false},    {"(in the commit)", -1, false, true}};
    // Every copy holds the same bills.
    const TRezultatZakljucka F = Pricakovano(Mapa(), Vhod(Mapa(), Ob(18, 5)));
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Korak);
        korvex::testing::TempDir Kopija;
        const std::string Mapa = Kopija.path().string();
        Kopiraj(Mapa);
        const TVhodZakljucka V = Vhod(Mapa, Ob(18, 5));
        {
            auto Child = Otrok(Mapa, V, Primer.Korak, Primer.UbijVZapisu);
            // A child stopped at a step says '1'. One killed inside the commit says nothing, and
            // Hear then gives a zero character.
            EXPECT_EQ(Child->Hear(), Primer.UbijVZapisu ? '\0' : '1');
            Child->Kill();
        }
        const auto Vrstica = korvex::testing::VrsticaZakljucka(Mapa, V.Datum);
        ASSERT_TRUE(Vrstica.Obstaja);
        // The first and the last total together with the null time mark a row that still holds its
        // seeded values.
        const bool Stara = Vrstica.Gotovina == 901 && Vrstica.Promet == 907 && Vrstica.UraNull;
        if (Primer.NovaVrstica != 1) EXPECT_TRUE(Stara || Primer.NovaVrstica < 0);
        if (!Stara) PreveriVrstico(Mapa, V.Datum, F, V.Trenutek);
        const std::vector<std::string> Imena = ImenaZakljuckov(V.Prenosi);
        EXPECT_EQ(Imena.size(), Primer.Datoteka ? 1u : 0u);
        for (const std::string& Ime : Imena) {
            // A file under a closing's name may exist just when the row already has the new
            // totals, because the row is stored first.
            EXPECT_FALSE(Stara);
            EXPECT_EQ(korvex::testing::BajtiDatoteke(V.Prenosi + "/" + Ime),
                      korvex::testing::PricakovaniBajti(korvex::testing::PricakovaneVrstice(V, F)));
        }
        {
            // The block closes this database before the next closing opens the same folder.
            rezezo::dataset::TREZEZODatabase Baza(nullptr);
            Baza.SetDatabaseName("PREGLED");
            Baza.SetDirectory(Mapa);
            Baza.Open();
            EXPECT_EQ(korvex::testing::TableAudit::Check(*Baza.DataDirectory(), "ZakljuckiBlagajne"),
                      std::vector<std::string>{});
        }
        // The next closing completes, with the next file, and leaves no
        // temporary file behind.
        const TVhodZakljucka Naslednji = Vhod(Mapa, Ob(18, 30));
        const TRezultatZakljucka R = korvex::testing::Zakljuci(Mapa, Naslednji);
        // The counter follows the files that exist. After a kill at "Datoteka" the next name ends
        // in -2, after the other kills in -1.
        EXPECT_EQ(R.Datoteka, V.Prenosi + "/1-261214-" + std::to_string(Imena.size() + 1) + ".txt");
        std::vector<std::string> Zacasne;
        EXPECT_EQ(ImenaZakljuckov(V.Prenosi, &Zacasne).size(), Imena.size() + 1);
        EXPECT_EQ(Zacasne, std::vector<std::string>{});
        PreveriVrstico(Mapa, V.Datum, F, Naslednji.Trenutek);
    }
}

// Both processes get the same input and the same moment, so whichever name a file received, its
// bytes must equal the one expected text.
TEST_F(ZakljucekUbitTest, TwoClosingsAtOnceWriteTwoWholeFiles)
{
    PripraviPolnDan();
    const TVhodZakljucka V = Vhod(Mapa(), Ob(18, 5));
    const std::string Pricakovani =
        korvex::testing::PricakovaniBajti(korvex::testing::PricakovaneVrstice(V, Pricakovano(Mapa(), V)));
    // The first stops with its temporary file open after one line, or
    // written and closed but not yet named; the second closes the day
    // meanwhile: it leaves that file alone and takes the next free name, the
    // first then the one after it.
    for (const char* Korak : {"Vrstica 1", "Zapisana"}) {
        SCOPED_TRACE(Korak);
        auto Prvi = Otrok(Mapa(), V, Korak);
        ASSERT_EQ(Prvi->Hear(), '1');
        auto Drugi = Otrok(Mapa(), V, "");
        EXPECT_EQ(Drugi->Hear(), '2');
        // The second closing has ended before the first is let go, so the first finds the name
        // taken when it comes to name its own file.
        Drugi->Join();
        Prvi->Tell('g');
        EXPECT_EQ(Prvi->Hear(), '2');
        Prvi->Join();
    }
    std::vector<std::string> Zacasne;
    // Two rounds with two closings each give four names, with no gap and no name used twice.
    EXPECT_EQ(ImenaZakljuckov(V.Prenosi, &Zacasne), (std::vector<std::string>{"1-261214-1.txt", "1-261214-2.txt",
                                                                              "1-261214-3.txt", "1-261214-4.txt"}));
    EXPECT_EQ(Zacasne, std::vector<std::string>{});
    for (const char* Ime : {"/1-261214-1.txt", "/1-261214-2.txt", "/1-261214-3.txt", "/1-261214-4.txt"})
        EXPECT_EQ(korvex::testing::BajtiDatoteke(V.Prenosi + Ime), Pricakovani) << Ime;
}

// A file that cannot be written whole raises the system's error and leaves
// no file under a closing's name and no temporary file; a register number
// that makes no file name is refused before anything is written.
TEST_F(ZakljucekUbitTest, AFailedFileLeavesNoClosingFileAndABadRegisterNumberNothing)
{
    PripraviPolnDan();
    const TVhodZakljucka V = Vhod(Mapa(), Ob(18, 5));
    {
        korvex::testing::ChildProcess Child([V, M = Mapa()](korvex::testing::ChildProcess& Jaz) {
            // With the signal ignored, a write past the limit fails with EFBIG; by default the
            // signal would end the process.
            std::signal(SIGXFSZ, SIG_IGN);
            try {
                // Files end at 300 bytes from the update's commit on.
                korvex::testing::Zakljuci(M, V, [](const std::string& Korak) {
                    // The hard limit is lowered too, and an ordinary process cannot raise it
                    // again, so this is done in a child.
                    rlimit Meja{300, 300};
                    // The limit is set after the row's commit, so that it strikes the closing file
                    // and not the update of the tables.
                    if (Korak == "Posodobitev") setrlimit(RLIMIT_FSIZE, &Meja);
                });
                Jaz.Say('0');
            } catch (const os::EInOutError& E) {
                // The letters tell the ends apart: '0' no error, '1' the expected one, '2' another
                // system error, '3' any other exception.
                Jaz.Say(E.ErrorCode() == EFBIG ? '1' : '2');
            } catch (const std::exception& E) {
                std::fprintf(stderr, "closing child: %s\n", E.what());
                Jaz.Say('3');
            }
        });
        EXPECT_EQ(Child.Hear(), '1');
        Child.Join();
    }
    EXPECT_EQ(korvex::testing::ImenaVMapi(V.Prenosi), std::vector<std::string>{});
    // What was done before the file stays done.
    const TRezultatZakljucka F = Pricakovano(Mapa(), V);
    PreveriVrstico(Mapa(), V.Datum, F, V.Trenutek);

    // Empty or blank numbers leave nothing for the name, and the others hold a path separator or
    // name the parent folder.
    for (const char* Kasa : {"", "  ", "1/2", "..", "a\\b"}) {
        SCOPED_TRACE(Kasa);
        // The later time would show in the row if the closing stored anything before it refused;
        // the row must still say 18:05:33.
        TVhodZakljucka Slab = Vhod(Mapa(), Ob(19, 0));
        Slab.StevilkaKase = Kasa;
        EXPECT_THROW(korvex::testing::Zakljuci(Mapa(), Slab), std::invalid_argument);
        PreveriVrstico(Mapa(), V.Datum, F, V.Trenutek);
        EXPECT_EQ(korvex::testing::ImenaVMapi(V.Prenosi), std::vector<std::string>{});
    }
}

TEST_F(ZakljucekBlagajneTest, TheBackOfficeEntryRefusesWithoutTheRightAndOtherwiseWritesTheDay)
{
    // The entry takes no moment as an argument, and the hand-written file holds a printed time, so
    // the clock is fixed.
    NastaviUro(Ob(18, 5));
    Pripravi(korvex::testing::MajhenDan(kDan, "2026"), true,
             ";StevilkaKase=1;Leto=2026;ObvezenProdajalec=1;PrometNaZakljucek=1;SirinaPapirja=58;POSTiskalnik=Blagajna");
    // Operator 9 exists and can log in but lacks the right to close.
    AddRows("uporabniki", {"SifraUporabnika=9;Naziv1=Brez pravice;Geslo=99;LahkoZakljuci=0"});
    shell::TShellServices Services;
    Services.Seams.Prijava = [](shell::TdZentavo& Okno) { LogIn(Okno, "9"); };
    shell::TdZentavo& Okno = Start(std::move(Services));
    ASSERT_TRUE(Okno.Started());
    // No print server: the print fails, after the day row and the file.
    print::SetPrintServer(Program.file("nobody.sock"));
    struct TPonastavi {
        // Runs however the test ends, also after a failed ASSERT, so that later tests do not meet
        // the missing server.
        ~TPonastavi() { print::SetPrintServer(""); }
    } Ponastavi;
    const std::string Prenosi = Folders().InProgram("Prenosi");
    const std::vector<std::string> PrejVPrenosih = korvex::testing::ImenaVMapi(Prenosi);

    QStringList Obvestila;
    // Answers the message box with OK and keeps its heading and both lines, so the exact wording
    // and the number of messages can be checked.
    korvex::testing::AnswerModal([&Obvestila](ui::TForm& Form) {
        Obvestila << Form.Find<ui::TLabel>("NaslovSporocila")->Caption() + "|" +
                         Form.Find<ui::TLabel>("PrvaVrstica")->Caption() + "|" +
                         Form.Find<ui::TLabel>("DrugaVrstica")->Caption();
        Form.SetModalResult(ui::mrOk);
    });
    // The refusal ends in an abort after one message, and neither the folder of files nor the day
    // row may have changed.
    EXPECT_THROW(ZakljucekBlagajne(Okno, korvex::testing::DatumDneva(kDan)), os::EAbort);
    EXPECT_EQ(Obvestila, QStringList{"OBVESTILO|Uporabnik nima dovoljenja za|zaključek blagajne KORVEX!"});
    EXPECT_EQ(korvex::testing::ImenaVMapi(Prenosi), PrejVPrenosih);
    const auto Vrstica = korvex::testing::VrsticaZakljucka(Mapa(), korvex::testing::DatumDneva(kDan));
    EXPECT_EQ(Vrstica.Gotovina, 901);
    EXPECT_TRUE(Vrstica.UraNull);

    // The operator with the right closes the day; the time of the day in
    // the argument does not matter.
    LogIn(Okno, "1");
    // The added 0.25 is six hours. The report error comes from the print, so the row and the file
    // are expected to be there in spite of it.
    EXPECT_THROW(ZakljucekBlagajne(Okno, korvex::testing::DatumDneva(kDan) + 0.25), report::EReportError);
    const std::string Zlata = korvex::testing::BajtiDatoteke(
        (fs::path(__FILE__).parent_path() / "testdata" / "1-261214-1.txt").string());
    // BajtiDatoteke gives an empty string for a missing file, so without this check two missing
    // files would compare as equal.
    ASSERT_FALSE(Zlata.empty());
    EXPECT_EQ(korvex::testing::BajtiDatoteke(Prenosi + "/1-261214-1.txt"), Zlata);
    EXPECT_FALSE(korvex::testing::VrsticaZakljucka(Mapa(), korvex::testing::DatumDneva(kDan)).UraNull);
}

}  // namespace
}  // namespace korvex::backoffice
