// An article's composition, other data and button picture, each opened as
// a user opens it (the article list, the entry window, their buttons) over
// a started main window; every stored row is read back with a fresh query,
// pictures come from real files in a folder of the test's own.
#include "app/backoffice/lists/okna_artikla.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QListWidgetItem>
#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/backoffice/lists/izbira_slike_form.h"
#include "app/backoffice/lists/seznam_artiklov_form.h"
#include "app/backoffice/lists/seznami_testsupport.h"
#include "app/backoffice/lists/vnos_artikla_form.h"
#include "app/backoffice/lists/vnos_drugi_podatki_artikla_form.h"
#include "app/backoffice/lists/vnos_sestave_form.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_record.h"
#include "platform/os/temp_dir_testsupport.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {
namespace {

using testing::Click;
using testing::Cp;
using testing::KlikniVrstico;
using testing::OdgovoriNapaki;
using testing::Pritisni;
using testing::Vrstice;

// Sorts its own copy, for comparing names whose order the query leaves open.
QStringList Urejeno(QStringList Seznam)
{
    Seznam.sort();
    return Seznam;
}

class OknaArtiklaTest : public testing::SeznamArtiklovTest {
protected:
    void TearDown() override
    {
        // The trigger sits in the global engine and refers to a local of one case, so it is
        // dropped here too in case a test ends before its own reset.
        rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
        SeznamArtiklovTest::TearDown();
    }
    // Ime's entry window opened from the list, Gumb of it clicked, which
    // opens a window of type T where Akcija runs; Potem runs in the entry
    // afterwards, which then closes without a save unless Potem closed it.
    template <typename T>
    void VOknuVnosa(TSeznamArtiklov& Okno, const QString& Ime, ui::TTouchButton* TVnosArtikla::*Gumb,
                    const std::function<void(T&)>& Akcija, const std::function<void(TVnosArtikla&)>& Potem)
    {
        // The row is marked before the edit button is clicked, so that the entry opens for Ime.
        Oznaci(Okno, Ime);
        // Two modal windows are nested here: this function runs while the entry is open, and the
        // inner call returns after the T window has been dealt with. Potem therefore sees what
        // that window left in the entry.
        testing::OdgovoriOknu(*Okno.GumbUredi, std::function<void(TVnosArtikla&)>([&](TVnosArtikla& Vnos) {
                                  testing::OdgovoriOknu(*(Vnos.*Gumb), Akcija);
                                  Potem(Vnos);
                                  // Potem may have saved, which closes the entry, so the close
                                  // button is clicked only while the entry is still showing.
                                  if (Vnos.isVisible()) Click(*Vnos.GumbZapri);
                              }));
    }
};

// The composition window's own steps, as a user takes them.
void Isci(TVnosSestave& Sestava, const QString& Besedilo)
{
    // Emptied first, or the typed letters would join the text of an earlier search; the click then
    // puts the focus in the field.
    Sestava.VnosIsciArtikel->SetText({});
    Click(*Sestava.VnosIsciArtikel);
    testing::TypeKeys(*Sestava.VnosIsciArtikel, Besedilo);
    Click(*Sestava.GumbIsci);
}

void Izberi(TVnosSestave& Sestava, int Vrstica, const QString& Ime)
{
    // The line is selected first because the choose button fills the selected line. Vrstica counts
    // from 0.
    Click(*Sestava.VnosSestava[std::size_t(Vrstica)]);
    const int Index = int(Vrstice(*Sestava.Artikel).indexOf(Ime));
    // A failed ASSERT leaves only this helper; the calling case runs on and may report further
    // failures.
    ASSERT_GE(Index, 0) << Ime.toStdString();
    // Grid rows count from 1, so the name at index 0 is clicked as row 1.
    KlikniVrstico(*Sestava.Artikel, Index + 1);
    Click(*Sestava.GumbIzberi);
}

void Kolicina(TVnosSestave& Sestava, int Vrstica, const std::vector<const char*>& Tipke)
{
    // The click directs the on-screen keys to this quantity. Digits are added to the text already
    // there, so callers that want a new number begin with "DEL".
    Click(*Sestava.VnosKolicinaSestave[std::size_t(Vrstica)]);
    Pritisni(*Sestava.Tipkovnica, Tipke);
}

void Pocisti(TVnosSestave& Sestava, int Vrstica)
{
    // The clear button works on the selected line, so the name field is clicked first.
    Click(*Sestava.VnosSestava[std::size_t(Vrstica)]);
    Click(*Sestava.GumbBrisi);
}

// Serves the window's names, its codes and the entry's composition lines alike, since each is an
// array of three fields.
QStringList Polja(const std::array<ui::TEdit*, 3>& Vrstice_)
{
    QStringList Besedila;
    for (const ui::TEdit* Polje : Vrstice_) Besedila << Polje->Text();
    return Besedila;
}

// Gives the text as shown and not the number, so a loaded "0,500" and a typed ",5" stay
// distinguishable.
QStringList Kolicine(const TVnosSestave& Sestava)
{
    QStringList Besedila;
    for (const ui::TNumericEdit* Polje : Sestava.VnosKolicinaSestave) Besedila << Polje->Text();
    return Besedila;
}

// The cases share one database and one open list and run in order, each starting from the rows the
// last one left. The first stores materials 1 and 3, for example, and the second expects to find
// them. Moving or removing a case changes what the later ones must expect.
TEST_F(OknaArtiklaTest, ACompositionIsReplacedWholeOrNotAtAll)
{
    // Three names hold "kav" in different case, for the search. Article 5 starts with two
    // materials, and article 9 has a row of its own that has to survive every change to article 5.
    Zacni({{"artikli",
            {"Sifra=1;Opis1=Kava", "Sifra=2;Opis1=KAVA S SMETANO", "Sifra=3;Opis1=Bela kava", "Sifra=4;Opis1=" + Cp("Čaj"),
             "Sifra=5;Opis1=Torta", "Sifra=6;Opis1=Mleko", "Sifra=7;Opis1=Sladkor", "Sifra=9;Opis1=Kapucino"}},
           {"sestavnice", {"Sifra=5;SifraMateriala=6;Kolicina=0.2", "Sifra=5;SifraMateriala=7;Kolicina=1",
                           "Sifra=9;SifraMateriala=6;Kolicina=1"}}});
    TSeznamArtiklov& Okno = Seznam();
    // Ordered by material code, so the expected rows do not depend on the line each material stood
    // on.
    const auto Sestavine = [this] {
        return Select("select siframateriala, kolicina from sestavnice where sifra = '5' order by siframateriala");
    };
    // The lines' names when the composition was confirmed.
    QStringList Potrjeno;

    const auto Potrdi = [&Potrjeno](TVnosSestave& S) {
        // The names are copied before the click, because confirming closes the window, which then
        // frees itself.
        Potrjeno = Polja(S.VnosSestava);
        Click(*S.GumbPotrdi);
    };
    // The window fills its lines in the order the rows come, which the
    // statement leaves open: a line is found by its name.
    const auto Vrstica = [](TVnosSestave& S, const QString& Ime) {
        const int Index = int(Polja(S.VnosSestava).indexOf(Ime));
        EXPECT_GE(Index, 0) << Ime.toStdString();
        return std::max(Index, 0);
    };
    // One visit to the composition window: Akcija acts in it, and Vrstice is what the table must
    // hold for article 5 afterwards.
    struct TPrimer {
        const char* Opis;
        std::function<void(TVnosSestave&)> Akcija;
        std::vector<std::string> Vrstice;
        // The entry's lines: the names confirmed, or for none those it
        // was opened with.
        bool Potrjen;
        QStringList Normativ;
    };
    const std::vector<TPrimer> Primeri = {
        {"two materials on lines 1 and 3, line 2 cleared",
         [&](TVnosSestave& S) {
             EXPECT_EQ(S.NaslovSestave->Caption(), "SESTAVNICA ARTIKLA Torta");
             EXPECT_EQ(S.VnosSifra->Text(), "5");
             EXPECT_EQ(S.KateraSestava->Text(), "SESTAVA1");
             // Two stored materials fill the first lines and leave the third empty, its quantity
             // at 0,000.
             EXPECT_EQ(Polja(S.VnosSestava), (QStringList{"Mleko", "Sladkor", ""}));
             EXPECT_EQ(Polja(S.VnosSifraSestava), (QStringList{"6", "7", ""}));
             EXPECT_EQ(Kolicine(S), (QStringList{"0,200", "1,000", "0,000"}));
             // Typed on the physical keyboard in capitals; only the names
             // holding it, whatever their case.
             Isci(S, "kav");
             EXPECT_EQ(S.VnosIsciArtikel->Text(), "KAV");
             EXPECT_EQ(S.Tipkovnica->VnosFokus->Text(), "VNOSISCIARTIKEL");
             EXPECT_EQ(Urejeno(Vrstice(*S.Artikel)), (QStringList{"Bela kava", "KAVA S SMETANO", "Kava"}));
             Izberi(S, 0, "Kava");
             // The keys 0 , 5 leave ",5" in the field, without the leading zero; the table gives
             // it back as 0,5.
             Kolicina(S, 0, {"DEL", "0", ",", "5"});
             EXPECT_EQ(S.Tipkovnica->VnosFokus->Text(), "KOLICINA1");
             EXPECT_EQ(S.VnosKolicinaSestave[0]->Text(), ",5");
             // A name field selects its line and leaves the keys where
             // they were.
             Click(*S.VnosSestava[1]);
             EXPECT_EQ(S.KateraSestava->Text(), "SESTAVA2");
             EXPECT_EQ(S.Tipkovnica->VnosFokus->Text(), "KOLICINA1");
             Click(*S.GumbBrisi);
             Izberi(S, 2, "Bela kava");
             Kolicina(S, 2, {"DEL", "2"});
             EXPECT_EQ(S.KateraSestava->Text(), "SESTAVA3");
             EXPECT_EQ(S.Tipkovnica->VnosFokus->Text(), "KOLICINA3");
             EXPECT_EQ(Polja(S.VnosSestava), (QStringList{"Kava", "", "Bela kava"}));
             EXPECT_EQ(Polja(S.VnosSifraSestava), (QStringList{"1", "", "3"}));
             EXPECT_EQ(Kolicine(S), (QStringList{",5", "0,000", "2"}));
             testing::PosnemiOkno(S, "VnosSestave");
             Potrdi(S);
         },
         {"1|0,5", "3|2"},
         true,
         {"Kava", "", "Bela kava"}},
        {"a component left at 0,000 is stored as 0, one chosen and cleared is not",
         [&](TVnosSestave& S) {
             EXPECT_EQ(Urejeno(Polja(S.VnosSestava)), (QStringList{"", "Bela kava", "Kava"}));
             EXPECT_EQ(Polja(S.VnosSestava)[2], "");
             const int Bela = Vrstica(S, "Bela kava");
             EXPECT_EQ(Kolicine(S)[Vrstica(S, "Kava")], "0,500");
             EXPECT_EQ(Kolicine(S)[Bela], "2,000");
             EXPECT_EQ(Kolicine(S)[2], "0,000");
             Isci(S, "mle");
             Izberi(S, 2, "Mleko");
             Izberi(S, Bela, "Mleko");
             Click(*S.GumbBrisi);
             EXPECT_EQ(Urejeno(Polja(S.VnosSestava)), (QStringList{"", "Kava", "Mleko"}));
             Potrdi(S);
         },
         {"1|0,5", "6|0"},
         true,
         {"", "Kava", "Mleko"}},
        {"an emptied quantity stops the save before anything is written",
         [&](TVnosSestave& S) {
             // "DEL" alone leaves an empty text, which is not read as zero: confirming reports it
             // as no number.
             Kolicina(S, Vrstica(S, "Mleko"), {"DEL"});
             QString Sporocilo;
             // The answer is queued before the click, because the error message is modal and
             // appears inside it.
             OdgovoriNapaki(Sporocilo);
             Click(*S.GumbPotrdi);
             EXPECT_EQ(Sporocilo, "'' is not a valid floating point value");
             // The window stays open after the error, and the rows expected below are those the
             // previous case stored.
             EXPECT_TRUE(S.isVisible());
             Click(*S.GumbZapri);
         },
         {"1|0,5", "6|0"},
         false,
         {"Kava", "Mleko", ""}},
        {"a failing insert rolls the delete back",
         [this](TVnosSestave& S) {
             // Every column is read, so the comparison after the failure also catches a row that
             // came back with other values.
             const std::vector<std::string> Prej = Select("select * from sestavnice order by zapst");
             int Vstavljenih = 0;
             rezezo::dataset::GlobalEngine().BeforeInsertTrigger =
                 [&Vstavljenih](rezezo::dataset::TREZEZOEngine&, rezezo::dataset::TREZEZOSession&,
                                rezezo::dataset::TREZEZODatabase&, const std::string& Table,
                                rezezo::dataset::TREZEZORecord&) {
                     // The table is tested first, so inserts into other tables do not count. The
                     // first material's row goes in and the second throws, which means that the
                     // delete and one finished insert both have to be undone.
                     if (QString::fromStdString(Table).contains("sestavnice", Qt::CaseInsensitive) &&
                         ++Vstavljenih == 2)
                         throw std::runtime_error("the trigger refuses the second row");
                 };
             Isci(S, "slad");
             Izberi(S, 2, "Sladkor");
             // With Kava and Mleko already there, Sladkor makes three rows to insert, so the
             // refusal falls in the middle of the save.
             Kolicina(S, 2, {"DEL", "3"});
             QString Sporocilo;
             OdgovoriNapaki(Sporocilo);
             Click(*S.GumbPotrdi);
             // Reset before this case ends, because the trigger holds a reference to its local
             // counter.
             rezezo::dataset::GlobalEngine().BeforeInsertTrigger = nullptr;
             EXPECT_EQ(Vstavljenih, 2);
             EXPECT_TRUE(Sporocilo.contains("the trigger refuses the second row")) << Sporocilo.toStdString();
             EXPECT_TRUE(S.isVisible());
             EXPECT_EQ(Select("select * from sestavnice order by zapst"), Prej);
             Click(*S.GumbZapri);
         },
         {"1|0,5", "6|0"},
         false,
         {"Kava", "Mleko", ""}},
        {"three empty lines delete the article's every row",
         [&](TVnosSestave& S) {
             // Only two lines need clearing, since the article has two stored rows and the third
             // line is empty.
             Pocisti(S, 0);
             Pocisti(S, 1);
             EXPECT_EQ(Polja(S.VnosSifraSestava), (QStringList{"", "", ""}));
             // With no line filled, confirming removes the old rows and inserts none, so the query
             // below returns an empty list.
             Potrdi(S);
         },
         {},
         true,
         {"", "", ""}},
        {"choose before a search shows the closed result's error, after a search without a hit does nothing",
         [](TVnosSestave& S) {
             QString Sporocilo;
             // The result is still closed before the first search, so choosing ends in an error
             // message that needs an answer.
             OdgovoriNapaki(Sporocilo);
             Click(*S.GumbIzberi);
             EXPECT_TRUE(Sporocilo.contains("Cannot perform this operation on a closed dataset"))
                 << Sporocilo.toStdString();
             Isci(S, "zzz");
             EXPECT_TRUE(Vrstice(*S.Artikel).isEmpty());
             // No answer is queued for this click: an open but empty result is passed over without
             // a message, and the lines stay empty.
             Click(*S.GumbIzberi);
             EXPECT_EQ(testing::PendingAnswers(), 0);
             EXPECT_EQ(Polja(S.VnosSestava), (QStringList{"", "", ""}));
             // The arrows move the search's current row.
             Isci(S, "kav");
             const QStringList Najdeni = Vrstice(*S.Artikel);
             ASSERT_EQ(Najdeni.size(), 3);
             // From row 1 of 3, two steps reach row 3, the third stays there and the step back
             // ends on row 2. That is why Najdeni[1] is the name expected.
             for (ui::TTouchButton* Puscica : {S.GumbNaprej, S.GumbNaprej, S.GumbNaprej, S.GumbNazaj})
                 Click(*Puscica);
             Click(*S.GumbIzberi);
             EXPECT_EQ(Polja(S.VnosSestava), (QStringList{Najdeni[1], "", ""}));
             // Closed without confirming: nothing is written.
             Click(*S.GumbZapri);
         },
         {},
         false,
         {"", "", ""}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Opis);
        Potrjeno.clear();
        QStringList Normativ;
        // The entry's lines are copied while it is still open, because the entry has closed by the
        // time they are compared.
        VOknuVnosa<TVnosSestave>(Okno, "Torta", &TVnosArtikla::GumbSestava, Primer.Akcija,
                                 [&Normativ](TVnosArtikla& Vnos) { Normativ = Polja(Vnos.Normativ); });
        // Written at once, though the entry closed without a save.
        EXPECT_EQ(Sestavine(), Primer.Vrstice);
        if (Primer.Potrjen) {
            // The entry must repeat the confirmed names line by line. The written-out names are
            // compared sorted, since the fill order may differ.
            EXPECT_EQ(Normativ, Potrjeno);
            EXPECT_EQ(Urejeno(Normativ), Urejeno(Primer.Normativ));
        } else {
            // Nothing was confirmed, so the entry has to show the lines it was opened with.
            EXPECT_TRUE(Potrjeno.isEmpty());
            EXPECT_EQ(Normativ, Primer.Normativ);
        }
    }
    // The other product's composition is its own.
    EXPECT_EQ(Select("select siframateriala, kolicina from sestavnice where sifra = '9'"),
              std::vector<std::string>{"6|1"});
}

// These cases also build on one another: the stored row changes at once, while the open list keeps
// its old values until it is filled again.
TEST_F(OknaArtiklaTest, OtherDataAreWholeNumbersAndTheListKeepsItsCopy)
{
    // The fractions fall on both sides of a half: 12.6 shows as 13, and 40.2, 0.4 and 350.4 show
    // as 40, 0 and 350. Article 7 has only proteins and checks that a save leaves other articles
    // alone.
    Zacni({{"artikli", {"Sifra=5;Opis1=Torta;Proteini=12.6;Hidrati=40.2;Mascobe=0.4;Kalorije=350.4",
                        "Sifra=7;Opis1=Kava;Proteini=1"}}});
    TSeznamArtiklov& Okno = Seznam();
    const auto Vrednosti = [](const TVnosDrugiPodatkiArtikla& D) {
        return QStringList{D.VnosProteini->Text(), D.VnosHidrati->Text(), D.VnosMascobe->Text(), D.VnosKalorije->Text()};
    };
    const auto Shranjeno = [this](const char* Sifra) {
        return testing::EnaVrstica(
            Select(std::string("select sifra, proteini, hidrati, mascobe, kalorije from artikli where sifra = '") + Sifra +
                   "'"),
            Sifra);
    };
    // One visit to the window: Prikazano is what it shows on opening, Torta the stored row after
    // it has closed.
    struct TPrimer {
        const char* Opis;
        // The list filled again first.
        bool Napolni;
        QStringList Prikazano;
        std::function<void(TVnosDrugiPodatkiArtikla&)> Akcija;
        std::string Torta;
    };
    const std::vector<TPrimer> Primeri = {
        {"12.6 shows 13 and is stored so unchanged", false, {"13", "40", "0", "350"},
         [](TVnosDrugiPodatkiArtikla& D) {
             EXPECT_EQ(D.VnosSifra->Text(), "5");
             EXPECT_EQ(D.Strani->ActivePage(), D.SestavaHrane);
             EXPECT_TRUE(D.SestavaHrane->TabVisible());
             EXPECT_FALSE(D.Razno->TabVisible());
             // Each field has to take over the on-screen keys when clicked; the keys know it by
             // its name in capitals.
             const std::pair<ui::TNumericEdit*, const char*> Kljuci[] = {{D.VnosProteini, "VNOSPROTEINI"},
                                                                         {D.VnosHidrati, "VNOSHIDRATI"},
                                                                         {D.VnosMascobe, "VNOSMASCOBE"},
                                                                         {D.VnosKalorije, "VNOSKALORIJE"}};
             for (const auto& [Polje, Kljuc] : Kljuci) {
                 Click(*Polje);
                 EXPECT_EQ(D.Tipkovnica->VnosFokus->Text(), Kljuc);
             }
             testing::PosnemiOkno(D, "VnosDrugiPodatkiArtikla");
             Click(*D.GumbPotrdi);
         },
         "5|13|40|0|350"},
        {"typed on the keys", false, {"13", "40", "0", "350"},
         [](TVnosDrugiPodatkiArtikla& D) {
             Click(*D.VnosProteini);
             // "DEL" empties the 13 first, so the result is 20. The energy field below is not
             // emptied, and its 350 followed by 5 becomes 3505.
             Pritisni(*D.Tipkovnica, {"DEL", "2", "0"});
             Click(*D.VnosKalorije);
             Pritisni(*D.Tipkovnica, {"5"});
             Click(*D.GumbPotrdi);
         },
         "5|20|40|0|3505"},
        // The list's row still holds 12.6 and 350.4.
        {"an emptied field writes nothing", false, {"13", "40", "0", "350"},
         [](TVnosDrugiPodatkiArtikla& D) {
             // One empty field holds back the whole save, so the three valid numbers beside it are
             // not written either.
             Click(*D.VnosHidrati);
             Pritisni(*D.Tipkovnica, {"DEL"});
             QString Sporocilo;
             OdgovoriNapaki(Sporocilo);
             Click(*D.GumbPotrdi);
             EXPECT_EQ(Sporocilo, "'' is not a valid floating point value");
             EXPECT_TRUE(D.isVisible());
             Click(*D.GumbZapri);
         },
         "5|20|40|0|3505"},
        {"filled again, the list shows what was stored", true, {"20", "40", "0", "3505"},
         [](TVnosDrugiPodatkiArtikla& D) {
             Click(*D.VnosMascobe);
             // The typed 7 is given up by closing without confirming, so the stored fat value
             // stays 0.
             Pritisni(*D.Tipkovnica, {"7"});
             Click(*D.GumbZapri);
         },
         "5|20|40|0|3505"},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Opis);
        // The refill comes before the row is marked and the window opened, because the window
        // takes its numbers from the list's current row.
        if (Primer.Napolni) Okno.NapolniTabelo();
        Oznaci(Okno, "Torta");
        testing::OdgovoriOknu(*Okno.GumbDrugiPodatki,
                              std::function<void(TVnosDrugiPodatkiArtikla&)>([&Primer, &Vrednosti](TVnosDrugiPodatkiArtikla& D) {
                                  EXPECT_EQ(Vrednosti(D), Primer.Prikazano);
                                  Primer.Akcija(D);
                              }));
        EXPECT_EQ(Shranjeno("5"), Primer.Torta);
        // The list's timer has to be running once the window over it has closed.
        EXPECT_TRUE(Okno.Timer1->Enabled());
    }
    // Values not given for article 7 read back as 0, and its proteins are still 1 after all the
    // saves to article 5.
    EXPECT_EQ(Shranjeno("7"), "7|1|0|0|0");
}

// Double-clicks the file list's item Ime; Dvojni false clicks it once.
void KlikniDatoteko(ui::TFileListBox& Seznam, const QString& Ime, bool Dvojni)
{
    // An exact match that must be unique; a name the mask filters out would give no item and end
    // the helper here.
    const QList<QListWidgetItem*> Najdeni = Seznam.findItems(Ime, Qt::MatchExactly);
    ASSERT_EQ(Najdeni.size(), 1) << Ime.toStdString();
    // The item's rectangle is in the viewport's coordinates, while the click is given in those of
    // the list itself, so the point is mapped from one to the other.
    const QPoint Kje = Seznam.viewport()->mapTo(&Seznam, Seznam.visualItemRect(Najdeni.front()).center());
    if (Dvojni)
        testing::DoubleClick(Seznam, Kje);
    else
        Click(Seznam, Kje);
}

// Three visits to one article in order: a picture chosen and saved, taken away and saved, then
// chosen again but not saved. The stored path must follow the first two visits only.
TEST_F(OknaArtiklaTest, APictureIsChosenFromAFolderAndStoredWithTheArticle)
{
    testing::TempDir Slike;
    // Writes a plain blue picture and returns its full path. Each picture has a size of its own,
    // so the size alone tells which file was loaded, even after JPG compression.
    const auto Slika = [&Slike](const char* Ime, int Sirina, int Visina, const char* Oblika) {
        QImage Vzorec(Sirina, Visina, QImage::Format_RGB32);
        Vzorec.fill(Qt::blue);
        EXPECT_TRUE(Vzorec.save(QString::fromStdString(Slike.file(Ime)), Oblika));
        return QString::fromStdString(Slike.file(Ime));
    };
    const QString A = Slika("a.png", 24, 16, "PNG");
    const QString B = Slika("b.jpg", 32, 20, "JPG");
    // Lies in the same folder to show that the mask keeps it out of the file list.
    std::ofstream(Slike.file("c.txt")) << "not a picture";
    Zacni({{"artikli", {"Sifra=5;Opis1=Kava;Kratko=Kava"}}});
    TSeznamArtiklov& Okno = Seznam();
    const auto Shranjeno = [this] { return Select("select slika from artikli where sifra = '5'"); };
    // An empty picture gives 0 by 0, the size expected once the picture has been taken away.
    const auto Velikost = [](ui::TTouchButton& Gumb) { return Gumb.Picture().Image().size(); };
    const QString Mapa = QString::fromStdString(Slike.path().string());

    // One visit to the picture window, with what the entry must show afterwards and what the table
    // must hold once the entry has closed.
    struct TPrimer {
        const char* Opis;
        std::function<void(TIzbiraSlike&)> Akcija;
        // The entry's path and picture size afterwards, and whether it is
        // saved.
        QString Pot;
        QSize Velikost;
        bool Shrani;
        std::vector<std::string> Stored;
    };
    const std::vector<TPrimer> Primeri = {
        {"Izberi on b.jpg",
         [&](TIzbiraSlike& I) {
             // Each opening starts in the current folder and not in the one last used, so every
             // case that picks a file sets Mapa itself.
             EXPECT_EQ(I.DirectoryListBox1->Directory(), QDir::currentPath());
             EXPECT_EQ(I.FileListBox1->Mask(), "*.jpg;*.png");
             I.DirectoryListBox1->SetDirectory(Mapa);
             EXPECT_EQ(I.FileListBox1->Items().ToStringList(), (QStringList{"a.png", "b.jpg"}));
             EXPECT_TRUE(I.GumbSlika->Picture().Empty());
             // The double click fills only the window's preview; the entry receives the picture
             // from the choose button below.
             KlikniDatoteko(*I.FileListBox1, "b.jpg", true);
             EXPECT_EQ(Velikost(*I.GumbSlika), QSize(32, 20));
             testing::PosnemiOkno(I, "IzbiraSlike");
             Click(*I.GumbIzberi);
         },
         B, QSize(32, 20), true, {B.toStdString()}},
        {"Brez slike", [](TIzbiraSlike& I) { Click(*I.GumbBrezSlike); }, "", QSize(0, 0), true, {""}},
        // Chosen but not saved: the table keeps its empty path.
        {"Izberi on a.png with one click", [&](TIzbiraSlike& I) {
             I.DirectoryListBox1->SetDirectory(Mapa);
             // One click selects the file without showing it, and that is enough for the choose
             // button.
             KlikniDatoteko(*I.FileListBox1, "a.png", false);
             Click(*I.GumbIzberi);
         },
         A, QSize(24, 16), false, {""}},
    };
    for (const TPrimer& Primer : Primeri) {
        SCOPED_TRACE(Primer.Opis);
        VOknuVnosa<TIzbiraSlike>(Okno, "Kava", &TVnosArtikla::GumbSlika, Primer.Akcija, [&](TVnosArtikla& Vnos) {
            EXPECT_EQ(Vnos.VnosSlike->Text(), Primer.Pot);
            EXPECT_EQ(Velikost(*Vnos.GumbSlika), Primer.Velikost);
            // Only the last case goes on here. Its a.png stands in the entry unsaved, so any
            // change made by the two further visits would show.
            if (Primer.Pot == A) {
                // "Zapri", and a file that is no picture, change neither.
                testing::OdgovoriOknu(*Vnos.GumbSlika, std::function<void(TIzbiraSlike&)>([&](TIzbiraSlike& I) {
                                          Click(*I.GumbZapri);
                                      }));
                // Created only now, because the first case expects exactly two pictures in the
                // folder, and before SetDirectory, so that the list finds it.
                std::ofstream(Slike.file("d.png")) << "not a picture either";
                testing::OdgovoriOknu(*Vnos.GumbSlika, std::function<void(TIzbiraSlike&)>([&](TIzbiraSlike& I) {
                                          I.DirectoryListBox1->SetDirectory(Mapa);
                                          QString Sporocilo;
                                          OdgovoriNapaki(Sporocilo);
                                          KlikniDatoteko(*I.FileListBox1, "d.png", false);
                                          // The name passes the mask but the content cannot be
                                          // decoded, so the error names the file and the window
                                          // stays open.
                                          Click(*I.GumbIzberi);
                                          EXPECT_TRUE(Sporocilo.contains("d.png")) << Sporocilo.toStdString();
                                          EXPECT_TRUE(I.isVisible());
                                          Click(*I.GumbZapri);
                                      }));
                // Decoding fails before the entry is touched, so path and picture both still
                // belong to a.png.
                EXPECT_EQ(Vnos.VnosSlike->Text(), A);
                EXPECT_EQ(Velikost(*Vnos.GumbSlika), QSize(24, 16));
            }
            // Saving closes the entry, and VOknuVnosa then skips its own close button. Without the
            // save the chosen path is dropped.
            if (Primer.Shrani) Click(*Vnos.GumbPotrdi);
        });
        // An expected {""} means one row with an empty path, not a missing article.
        EXPECT_EQ(Shranjeno(), Primer.Stored);
    }
}

}  // namespace
}  // namespace korvex::backoffice
