// The article turnover reports over a seeded week: run from the reports
// menu as the user runs them, printed on a private print server's queue,
// the captured PDF read back with pdftotext and compared with the test's
// own figures of the lines it seeded; the layouts' facts on the prepared
// pages.
#include "app/backoffice/reports/izpis_porocila_prometa_artikli_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "app/backoffice/izpis_testsupport.h"
#include "app/backoffice/reports/porocila_meni_form.h"
#include "app/backoffice/reports/porocilo_testsupport.h"
#include "app/shell/dzentavo_form.h"
#include "engine/core/values/date_time.h"
#include "engine/sql/testing/app_statements.h"
#include "platform/os/codepage1250.h"
#include "platform/print/cups_printers.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/ui_testsupport.h"

namespace korvex::backoffice {
namespace {

using korvex::testing::RacunMarca;
using korvex::testing::TArtikelDneva;
using korvex::testing::TDanZakljucka;
using korvex::testing::TPosel;
using korvex::testing::TRacunDneva;
using korvex::testing::TVrsticaDneva;
using korvex::testing::VrsticaPorocila;
using korvex::testing::VrsticePdf;
using korvex::testing::VsotaPorocila;
using korvex::testing::Zaokrozi2;

const char* const kNaziv1 = "Čebelarstvo Žužek";
const char* const kNaziv2 = "Glavni trg 3, Kranj";
const char* const kIzpisano = "16.03.2026 10:15:30";  // the test's clock


// The week of 9 to 15 March 2026. Kava and Sok lie in the main group
// Pijace, Zemlja and Pecivo in Hrana; Voda lies in a group of the kind
// "Vse" and Burek has no article row, so neither counts in the group
// report. The subgroups: Sokovi (Sok, Voda), Kruh (Zemlja), Topli (Kava);
// Pecivo has none. Bills of Ana and Bojan, two without a user and one of a
// user code nobody has; Cene sold nothing that week. Bills of the days
// before and after and a delivery note count nowhere; own use on three days.
TDanZakljucka TedenArtiklov()
{
    TDanZakljucka D;
    D.Skupine = {{"G1", "Pijace", "Glavna"},     {"G2", "Hrana", "Glavna"},  {"G3", "Ostalo", "Vse"},
                 {"P1", "Sokovi", "Podskupina"}, {"P2", "Kruh", "Podskupina"}, {"P3", "Topli", "Podskupina"}};
    D.Artikli = {{"A1", "Kava", "G1", 1.8, 22, "P3"},   {"A2", "Sok", "G1", 2.35, 22, "P1"},
                 {"A3", "Zemlja", "G2", 0.45, 9.5, "P2"}, {"A4", "Voda", "G3", 1.15, 0, "P1"},
                 {"A5", "Pecivo", "G2", 1.9, 9.5, ""}};
    D.Prodajalci = {{"U1", "Ana"}, {"U2", "Bojan"}, {"U3", "Cene"}};
    const auto L = [&D](const char* Sifra, double Kolicina, double Pc, double Rabat) {
        TVrsticaDneva V;
        V.Sifra = Sifra;
        V.Opis = Sifra == std::string("A6") ? "Burek" : "";
        for (const TArtikelDneva& A : D.Artikli)
            if (A.Sifra == Sifra) V.Opis = A.Opis, V.DDV = A.DDV;
        V.Kolicina = Kolicina;
        V.Pc = Pc;
        V.Rabat = Rabat;
        return V;
    };
    const auto R = [](const char* Dokument, int Stevilka, int Dan, const char* Uporabnik,
                      std::vector<TVrsticaDneva> Vrstice) {
        TRacunDneva B = RacunMarca(Dokument, Stevilka, Dan, std::move(Vrstice));
        B.SifraUporabnika = Uporabnik;
        return B;
    };
    D.Racuni = {
        R("MP", 1, 8, "U1", {L("A1", 1, 100, 0)}),
        R("MP", 2, 9, "U1", {L("A1", 2, 1.8, 0), L("A2", 1, 2.35, 20), L("A3", 4, 0.45, 0)}),
        R("MP", 3, 9, "U2", {L("A1", 1, 1.7, 0), L("A4", 3, 1.15, 0), L("A6", 1, 2.6, 0)}),
        R("MP", 4, 10, "", {L("A2", 2, 2.35, 0), L("A5", 1, 1.9, 10)}),
        R("IP", 1, 10, "U1", {L("A1", 10, 1.8, 0)}),
        R("MP", 5, 12, "U1", {L("A1", 3, 1.8, 5), L("A3", 6, 0.45, 0)}),
        R("MP", 6, 13, "U9", {L("A4", 1, 1.15, 0), L("A2", 1, 2.35, 0)}),
        R("MP", 7, 15, "", {L("A5", 2, 1.9, 0), L("A1", 1, 1.8, 20)}),
        R("MP", 8, 16, "U2", {L("A2", 5, 2.35, 0)}),
        R("LR", 1, 9, "U2", {L("A1", 2, 1.8, 0), L("A4", 1, 1.15, 0)}),
        R("LR", 2, 11, "U1", {L("A3", 3, 0.45, 0)}),
        R("LR", 3, 14, "U2", {L("A2", 1, 2.35, 12), L("A1", 1, 1.8, 0)}),
    };
    return D;
}

// One printed row: its name and its three amounts as printed.
struct TZapis {
    std::string Opis, Zneski;
    bool operator==(const TZapis&) const = default;
    auto operator<=>(const TZapis&) const = default;
};
void PrintTo(const TZapis& Z, std::ostream* Out) { *Out << "{" << Z.Opis << " | " << Z.Zneski << "}"; }

// The test's own report: the rows in name order and the sums.
struct TPricakovano {
    std::vector<TZapis> Zapisi;
    std::array<double, 3> Skupaj{};
};

// Each line's znesek and rabat rounded to 2 decimals, then summed by the
// mode's key; rows ordered by name ("" first).
TPricakovano Pricakovano(const TDanZakljucka& D, const std::string& Nacin, const std::string& Dokument)
{
    std::map<std::string, const TArtikelDneva*> Artikli;
    for (const auto& A : D.Artikli) Artikli[A.Sifra] = &A;
    std::map<std::string, std::pair<std::string, std::string>> Skupine;  // by code: name, kind
    for (const auto& S : D.Skupine) Skupine[S.Sifra] = {S.Opis, S.Tip};
    std::map<std::string, std::string> Uporabniki;
    for (const auto& P : D.Prodajalci) Uporabniki[P.Sifra] = P.Naziv;

    struct TVrsta {
        std::string Opis;
        std::array<double, 3> Z{};
    };
    std::vector<TVrsta> Vrstice;           // per line, POSAMEZNO
    std::map<std::string, TVrsta> Skupaj;  // by key, the others
    for (const TRacunDneva& R : D.Racuni) {
        if (R.Dokument != Dokument || R.Datum.Dan < 9 || R.Datum.Dan > 15) continue;
        for (const TVrsticaDneva& V : R.Vrstice) {
            for (double X : {V.Pc * V.Kolicina, V.Kolicina * V.Pc * V.Rabat / 100})
                EXPECT_FALSE(korvex::testing::NaPolovici(X)) << X << " lies on a rounding half";
            const std::array<double, 3> Z = {Zaokrozi2(V.Pc * V.Kolicina),
                                             Zaokrozi2(V.Kolicina * V.Pc * V.Rabat / 100), V.Kolicina};
            std::string Kljuc, Opis;
            const auto A = Artikli.find(V.Sifra);
            if (Nacin == "POSAMEZNO") {
                Vrstice.push_back({V.Opis, Z});
                continue;
            }
            if (Nacin == "ZBIRNO") {
                Kljuc = V.Sifra, Opis = V.Opis;
            } else if (Nacin == "UPORABNIKI") {
                const auto U = Uporabniki.find(R.SifraUporabnika);
                if (U != Uporabniki.end()) Kljuc = U->first, Opis = U->second;
            } else {
                if (A == Artikli.end()) continue;
                const std::string Sifra = Nacin == "SKUPINE" ? A->second->Skupina : A->second->Podskupina;
                const auto S = Skupine.find(Sifra);
                if (S == Skupine.end() || S->second.second != (Nacin == "SKUPINE" ? "Glavna" : "Podskupina"))
                    continue;
                Kljuc = Sifra, Opis = S->second.first;
            }
            TVrsta& T = Skupaj[Kljuc];
            T.Opis = Opis;
            for (std::size_t I = 0; I < 3; ++I) T.Z[I] += Z[I];
        }
    }
    for (const auto& [Kljuc, T] : Skupaj) Vrstice.push_back(T);
    std::stable_sort(Vrstice.begin(), Vrstice.end(), [](const auto& A, const auto& B) { return A.Opis < B.Opis; });
    TPricakovano P;
    for (const TVrsta& V : Vrstice) {
        P.Zapisi.push_back({V.Opis, VrsticaPorocila(V.Z[0]) + " " + VrsticaPorocila(V.Z[1]) + " " + VrsticaPorocila(V.Z[2])});
        for (std::size_t I = 0; I < 3; ++I) P.Skupaj[I] += V.Z[I];
    }
    return P;
}

std::vector<std::string> Besede(const std::string& Vrsta)
{
    std::istringstream In(Vrsta);
    std::vector<std::string> R;
    for (std::string B; In >> B;) R.push_back(B);
    return R;
}
bool SamaStevila(const std::vector<std::string>& B)
{
    static const std::regex Stevilo(R"(-?[0-9.]+,[0-9]{2,3})");
    return B.size() == 3 && std::all_of(B.begin(), B.end(), [](const auto& S) { return std::regex_match(S, Stevilo); });
}

// A printed report read back: the rows above the first record, the records
// (wide: "N. name a b c"; narrow: the name's row, then the amounts' row,
// and no name row for an empty name), the running numbers and the rows from
// "SKUPAJ:" on.
struct TPrebrano {
    std::vector<std::string> Glava, Konec;
    std::vector<TZapis> Zapisi;
    std::vector<std::string> Zap;
};
TPrebrano Preberi(const std::vector<std::string>& Vrste, bool Siroka)
{
    TPrebrano P;
    const std::size_t Glava = Siroka ? 6 : 8;  // company, time, two titles, captions
    const auto Skupaj = std::find_if(Vrste.begin(), Vrste.end(), [](const auto& V) { return V.rfind("SKUPAJ:", 0) == 0; });
    if (Vrste.size() < Glava || Skupaj == Vrste.end()) {
        ADD_FAILURE() << "no header or no SKUPAJ: in " << ::testing::PrintToString(Vrste);
        return P;
    }
    P.Glava.assign(Vrste.begin(), Vrste.begin() + std::ptrdiff_t(Glava));
    P.Konec.assign(Skupaj, Vrste.end());
    std::string Ime;
    for (auto It = Vrste.begin() + std::ptrdiff_t(Glava); It != Skupaj; ++It) {
        std::vector<std::string> B = Besede(*It);
        if (Siroka) {
            if (B.size() < 4) {
                ADD_FAILURE() << "a short row: " << *It;
                continue;
            }
            P.Zap.push_back(B.front());
            std::string Opis;
            for (std::size_t I = 1; I + 3 < B.size(); ++I) Opis += (Opis.empty() ? "" : " ") + B[I];
            P.Zapisi.push_back({Opis, B[B.size() - 3] + " " + B[B.size() - 2] + " " + B.back()});
        } else if (SamaStevila(B)) {
            P.Zapisi.push_back({Ime, *It});
            Ime.clear();
        } else {
            EXPECT_TRUE(Ime.empty()) << "two name rows: " << Ime << " / " << *It;
            Ime = *It;
        }
    }
    return P;
}

// The summary's rows: wide "SKUPAJ:" beside the sums, narrow above them.
std::vector<std::string> Konec(const TPricakovano& P, bool Siroka)
{
    const std::string Vsote = VsotaPorocila(P.Skupaj[0]) + " " + VsotaPorocila(P.Skupaj[1]) + " " + VsotaPorocila(P.Skupaj[2]);
    if (Siroka) return {"SKUPAJ: " + Vsote};
    return {"SKUPAJ:", Vsote};
}

std::vector<std::string> Imena(const std::vector<TZapis>& Z)
{
    std::vector<std::string> R;
    for (const auto& V : Z) R.push_back(V.Opis);
    return R;
}
std::vector<TZapis> Urejeni(std::vector<TZapis> Z)
{
    std::sort(Z.begin(), Z.end());
    return Z;
}

// Each mode sends the statement the engine's checks run, markers and all;
// a mode that is none of the five is refused.
TEST(UkaziArtiklov, EachModeSendsTheStatementTheEngineIsCheckedOn)
{
    const auto Stavki = korvex::testing::LoadAppStatements();
    for (const char* Nacin : kNaciniArtiklov) {
        SCOPED_TRACE(Nacin);
        const auto* Stavek = korvex::testing::FindAppStatement(Stavki, Nacin);
        ASSERT_NE(Stavek, nullptr);
        EXPECT_EQ(Stavek->Markers, (std::vector<std::string>{"dat1", "dat2", "doku1"}));
        QString Besedilo = TIzpisPorocilaPrometaArtikli::UkazArtiklov(Nacin).join("\r\n");
        for (const char* Oznaka : {":dat1", ":dat2", ":doku1"}) Besedilo.replace(QLatin1String(Oznaka), "?");
        EXPECT_EQ(Besedilo.toStdString(), Stavek->Text);
    }
    EXPECT_THROW(TIzpisPorocilaPrometaArtikli::UkazArtiklov("SKUPINA"), std::invalid_argument);
}

class PorociloArtiklovTest : public korvex::testing::PorociloTest {
protected:
    void SetUp() override
    {
        PorociloTest::SetUp();
        StaraUra = rezezo::SetLocalClock([] {
            return rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 3, 16), *rezezo::TryEncodeTime(10, 15, 30, 0));
        });
        // The table rows take the stored bytes: Windows-1250.
        Zacni("POSTiskalnik=Kuhinja;SirinaPapirja=80;Naziv1=" + *os::Utf8ToCp1250(kNaziv1) + ";Naziv2=" + kNaziv2,
              TedenArtiklov());
    }
    void TearDown() override
    {
        PorociloTest::TearDown();
        rezezo::SetLocalClock(StaraUra);
    }

    rezezo::TLocalClock StaraUra;
};

// Each report of the menu over the week, by mode, kind and paper width: one
// job on the settings' printer whose header, rows and sums are the test's;
// an empty period only the notice.
TEST_F(PorociloArtiklovTest, TheMenuPrintsEachModesRowsAndTheirSum)
{
    const TDanZakljucka D = TedenArtiklov();
    struct TPrimer {
        int Gumb;  // 2 .. 6
        void (TPorocilaMeni::*Vrsta)();
        const char* Dokument;
        const char* Tiskalnik;
        int Sirina;
        std::string Naslov;
    };
    const TPrimer Primeri[] = {
        {2, &TPorocilaMeni::GumbPrometClick, "MP", "Kuhinja", 80, "Promet artiklov"},
        {3, &TPorocilaMeni::GumbPrometClick, "MP", "Blagajna", 58, "Promet ZBIR artiklov"},
        {3, &TPorocilaMeni::GumbDobavniceClick, "LR", "Kuhinja", 80, "Lastna poraba ZBIR artiklov"},
        {4, &TPorocilaMeni::GumbPrometClick, "MP", "Kuhinja", 80, "Promet blagovnih skupin"},
        {5, &TPorocilaMeni::GumbPrometClick, "MP", "Blagajna", 58, "Promet blagovnih podskupin"},
        {6, &TPorocilaMeni::GumbPrometClick, "MP", "Kuhinja", 40, "Promet uporabnikov"},
        {6, &TPorocilaMeni::GumbLastnaRabaClick, "LR", "Blagajna", 58, "Lastna poraba uporabnikov"},
    };
    // Shown, so that its panels take clicks.
    TPorocilaMeni Meni(*Main);
    Meni.PripraviObOdprtju();
    Meni.Show();
    for (const TPrimer& P : Primeri) {
        const std::string Nacin = kNaciniArtiklov[std::size_t(P.Gumb - 2)];
        SCOPED_TRACE(Nacin + " " + P.Dokument + " " + std::to_string(P.Sirina));
        Nastavi(P.Tiskalnik, P.Sirina);
        (Meni.*P.Vrsta)();
        Meni.DatumOd->SetDate(QDate(2026, 3, 9));
        Meni.DatumDo->SetDate(QDate(2026, 3, 15));
        const auto Prej = Streznik->Jobs().size();
        Click(*Meni.Panel[std::size_t(P.Gumb - 1)]);
        ASSERT_EQ(Streznik->Jobs().size(), Prej + 1) << Streznik->ErrorLog();
        const TPosel Posel = ZadnjiPosel("article report " + Nacin + " " + P.Dokument + " " + std::to_string(P.Sirina));
        EXPECT_TRUE(print::SamePrinterName(Posel.Tiskalnik, P.Tiskalnik)) << Posel.Tiskalnik;
        const std::string Obdobje = "za obdobje od 09.03.2026 do 15.03.2026";
        EXPECT_EQ(Posel.Naslov, P.Naslov + " " + Obdobje);

        const bool Siroka = P.Sirina != 58;
        const TPrebrano Prebrano = Preberi(VrsticePdf(Posel.Besede), Siroka);
        // Narrow, the instant below its caption and the amounts' captions
        // below the name's.
        const std::vector<std::string> Glava =
            Siroka ? std::vector<std::string>{kNaziv1, kNaziv2, std::string("Datum in ura izpisa: ") + kIzpisano, P.Naslov,
                                              Obdobje, "Zap. Opis Prod.cena Popusti Količina"}
                   : std::vector<std::string>{kNaziv1, kNaziv2, "Datum in ura izpisa:", kIzpisano, P.Naslov, Obdobje,
                                              "Opis", "Prod.cena Popusti Količina"};
        EXPECT_EQ(Prebrano.Glava, Glava);
        // Ordered by name; lines of one name in any order.
        const TPricakovano Moje = Pricakovano(D, Nacin, P.Dokument);
        EXPECT_EQ(Imena(Prebrano.Zapisi), Imena(Moje.Zapisi));
        EXPECT_EQ(Urejeni(Prebrano.Zapisi), Urejeni(Moje.Zapisi));
        if (Siroka) {
            std::vector<std::string> Zap;
            for (std::size_t I = 1; I <= Moje.Zapisi.size(); ++I) Zap.push_back(std::to_string(I) + ".");
            EXPECT_EQ(Prebrano.Zap, Zap);
        }
        EXPECT_EQ(Prebrano.Konec, Konec(Moje, Siroka));
        // The narrow layout within its 48 mm.
        if (!Siroka)
            for (const auto& W : Posel.Besede) EXPECT_LE(W.XMax, 48 * 72 / 25.4) << W.Text;
    }

    // The mode's rules on the test's own figures: the lines of Voda (a
    // group of another kind) and Burek (no article) in no group, Pecivo in
    // no subgroup; one blank-named row for the bills without a user or of a
    // code nobody has, first in name order; one row per bill line.
    const auto Skupine = Pricakovano(D, "SKUPINE", "MP").Zapisi;
    EXPECT_EQ(Imena(Skupine), (std::vector<std::string>{"Hrana", "Pijace"}));
    EXPECT_EQ(Imena(Pricakovano(D, "PODSKUPINE", "MP").Zapisi), (std::vector<std::string>{"Kruh", "Sokovi", "Topli"}));
    EXPECT_EQ(Imena(Pricakovano(D, "UPORABNIKI", "MP").Zapisi), (std::vector<std::string>{"", "Ana", "Bojan"}));
    const auto Imena2 = Imena(Pricakovano(D, "POSAMEZNO", "MP").Zapisi);
    EXPECT_EQ(std::count(Imena2.begin(), Imena2.end(), "Kava"), 4);

    // A period without documents of the kind: the notice, and no job.
    PraznoObdobje(Meni, [&] { Click(*Meni.Panel[3]); });
}

// The group report's layouts prepared as the run prepares them: the header's
// type, the narrow amounts on the row below their name, the same figures
// when a PDF is made before the print, and first pages that are not blank.
TEST_F(PorociloArtiklovTest, TheLayoutsPlaceTheirRowsAndCountAfreshEachTimeTheyPrepare)
{
    EXPECT_THROW(TIzpisPorocilaPrometaArtikli(*Main->REZEZODatabase1, "", "", ""), std::invalid_argument);

    const TPricakovano Moje = Pricakovano(TedenArtiklov(), "SKUPINE", "MP");
    TIzpisPorocilaPrometaArtikli Izpis(*Main->REZEZODatabase1, "SKUPINE", kNaziv1, kNaziv2);
    ASSERT_TRUE(Izpis.Pripravi(korvex::testing::VhodTedna(TIzpisPorocilaPrometaArtikli::UkazArtiklov("SKUPINE"))));
    EXPECT_EQ(&Izpis.Postavitev(58), &Izpis.QuickRep3());
    EXPECT_EQ(&Izpis.Postavitev(80), &Izpis.QuickRep2());

    for (const bool Siroka : {true, false}) {
        SCOPED_TRACE(Siroka ? "wide" : "narrow");
        report::TReport& R = Siroka ? Izpis.QuickRep2() : Izpis.QuickRep3();
        const report::TPreparedReport Stran = R.Prepare();
        ASSERT_EQ(Stran.PageCount(), 1);
        korvex::testing::PreveriBranje(Stran.Page(0), report::MmToLayout(Siroka ? 71 : 48));
        for (const auto& I : Stran.Page(0).Items)
            if (I.Kind == report::TPlacedItem::ikText && (I.Text == kNaziv1 || I.Text == kNaziv2)) {
                EXPECT_EQ(I.Font.Size, 12);
                EXPECT_TRUE(I.Font.Bold);
            }
        const auto Vsa = korvex::testing::Besedila(Stran.Page(0));
        for (const TZapis& Z : Moje.Zapisi) {
            SCOPED_TRACE(Z.Opis);
            const auto* Ime = korvex::testing::Najdi(Vsa, Z.Opis);
            const auto* Znesek = korvex::testing::Najdi(Vsa, Besede(Z.Zneski)[0]);
            const auto* Kolicina = korvex::testing::Najdi(Vsa, Besede(Z.Zneski)[2]);
            ASSERT_TRUE(Ime && Znesek && Kolicina);
            if (Siroka) {
                // Its amounts on its row, right of it.
                EXPECT_EQ(Znesek->Okvir.top(), Ime->Okvir.top());
                EXPECT_GT(Znesek->Okvir.left(), Ime->Okvir.right());
            } else {
                // Its amounts on the next row, below it.
                EXPECT_EQ(Znesek->Okvir.top(), Ime->Okvir.top() + 17);
                EXPECT_EQ(Kolicina->Okvir.top(), Znesek->Okvir.top());
                EXPECT_LE(Kolicina->Okvir.right(), report::MmToLayout(48) + 0.5);
            }
        }

        // A PDF first, then the print: the same rows, numbers and sums.
        const auto Dvakrat =
            PdfInNatis(R, std::string("article report twice ") + (Siroka ? "wide" : "narrow"));
        EXPECT_EQ(Dvakrat.Natisnjeno, Dvakrat.Pdf);
        const TPrebrano Prebrano = Preberi(Dvakrat.Natisnjeno, Siroka);
        EXPECT_EQ(Prebrano.Zapisi, Moje.Zapisi);
        if (Siroka) EXPECT_EQ(Prebrano.Zap, (std::vector<std::string>{"1.", "2."}));
        EXPECT_EQ(Prebrano.Konec, Konec(Moje, Siroka));

        korvex::testing::PrvaStran(Stran, std::string("article report ") + (Siroka ? "wide" : "narrow"));
    }
}

}  // namespace
}  // namespace korvex::backoffice
