/*
 * Edits an article's composition as a fixed set of lines, each holding a material's name, its
 * hidden code and a quantity. KateraSestava remembers the chosen line; entering a line sets it,
 * and GumbIzberiClick and GumbBrisiClick act on it. Materials come from a search into the query
 * Material, shown in the grid Artikel. VnosSifra must hold the article's code before saving, and
 * NapolniSestavo loads the stored lines. ShraniSestavo replaces all the article's rows in one
 * transaction, then copies the names to the article window.
 */
#include "app/backoffice/lists/vnos_sestave_form.h"

#include <string>
#include <vector>

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/lists/vnos_artikla_form.h"
#include "app/bridges/dataset_grid_source.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

constexpr int kSsClock = 1000;
constexpr int kSsVrsticaTop = 112;
constexpr int kSsVrstica = 48;
constexpr int kSsVisina = 38;
constexpr int kSsImeLeft = 46;
constexpr int kSsImeSirina = 290;
constexpr int kSsKolicinaLeft = 346;
constexpr int kSsKolicinaSirina = 130;
constexpr int kSsIskanjeLeft = 496;
constexpr int kSsMrezaTop = 120;
constexpr int kSsMrezaSirina = 384;
constexpr int kSsGumbiLeft = 890;
constexpr int kSsGumbiSirina = 92;
constexpr int kSsTipkovnicaTop = shell::TOkvirnoOkno::DesignHeight - shell::TTouchKeyboard::Height - 14;
// Taken from the keyboard's top so that the grid ends 10 above the keys.
constexpr int kSsMrezaVisina = kSsTipkovnicaTop - 10 - kSsMrezaTop;
constexpr os::TColor kSsSiva = 0x00605850;
constexpr os::TColor kSsZelena = 0x0000B977;
constexpr os::TColor kSsRdeca = 0x00001EB0;
constexpr os::TColor kSsModra = 0x00FFAE1F;

// Turns a line index from zero into a name counted from one: "SESTAVA" and 0 give "SESTAVA1".
// Control names, keyboard keys and the text of KateraSestava are all built this way.
QString Vrstica(const char* Ime, int Index) { return QString::fromLatin1(Ime) + QString::number(Index + 1); }

}  // namespace

TVnosSestave::TVnosSestave(shell::TdZentavo& Main, TVnosArtikla* Vnos)
    : TOkvirnoOkno(Main, QStringLiteral("Sestavnica artikla"), QStringLiteral("SESTAVNICA ARTIKLA "), kSsClock),
      Vnos_(Vnos),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    NaslovSestave = Okvir_.Naslov;
    VnosSifra = SkritoPolje(Okvir, "VnosSifra");
    // The first line is chosen from the start, so a material can be picked before any line has
    // been entered.
    KateraSestava = SkritoPolje(Okvir, "KateraSestava", "SESTAVA1");

    NapisVnosa(Okvir, "LabelMaterial", kSsImeLeft, kSsVrsticaTop - 40, kSsImeSirina, 32, 12,
               QStringLiteral("Material:"));
    NapisVnosa(Okvir, "LabelKolicina", kSsKolicinaLeft, kSsVrsticaTop - 40, kSsKolicinaSirina, 32, 12,
               QStringLiteral("Količina:"));
    // Created before the loop, because each quantity field registers with it there.
    Tipkovnica = std::make_unique<TVnosnaTipkovnica>(Okvir, (DesignWidth - shell::TTouchKeyboard::Width) / 2,
                                                     kSsTipkovnicaTop);
    for (int Index = 0; Index < SteviloVrstic; ++Index) {
        const int Top = kSsVrsticaTop + Index * kSsVrstica;
        NapisVnosa(Okvir, Vrstica("LabelSestava", Index).toLatin1().constData(), 10, Top, kSsImeLeft - 14, kSsVisina,
                   13, QString::number(Index + 1) + ".");
        ui::TEdit* Ime = PoljeVnosa(Okvir, Vrstica("VnosSestava", Index).toLatin1().constData(), kSsImeLeft, Top,
                                    kSsImeSirina, kSsVisina, 13);
        // The name comes from the search only.
        Ime->SetReadOnly(true);
        Ime->OnEnter = [this, Index](ui::TControl*) { IzberiVrstico(Index); };
        VnosSestava[std::size_t(Index)] = Ime;
        VnosSifraSestava[std::size_t(Index)] = SkritoPolje(Okvir, Vrstica("VnosSifraSestava", Index).toLatin1().constData());

        auto* Kolicina = new ui::TNumericEdit(Okvir);
        Kolicina->SetName(Vrstica("VnosKolicinaSestave", Index));
        Kolicina->SetBounds(kSsKolicinaLeft, Top, kSsKolicinaSirina, kSsVisina);
        shell::OkvirFont(*Kolicina, 13, false, os::clBlack);
        Kolicina->SetAlignment(ui::taRightJustify);
        Kolicina->SetPrecision(3);
        Kolicina->SetFloatValue(0);
        Tipkovnica->StevilcnoPolje(Vrstica("KOLICINA", Index), *Kolicina);
        // The field's enter handler is saved after the keyboard registration and called from the
        // new one. Assigning a handler without this would drop the one already there, and the
        // order matters because the saved handler is called without a test for empty.
        const ui::TNotifyEvent FokusKolicine = Kolicina->OnEnter;
        Kolicina->OnEnter = [this, Index, FokusKolicine](ui::TControl* Sender) {
            FokusKolicine(Sender);
            IzberiVrstico(Index);
        };
        VnosKolicinaSestave[std::size_t(Index)] = Kolicina;
    }
    // Counted from the number of lines, so the delete button moves down when lines are added; the
    // buttons below it are placed from the keyboard and do not move.
    const int PodVrsticami = kSsVrsticaTop + SteviloVrstic * kSsVrstica + 10;
    GumbBrisi = shell::GumbOkvirja(Okvir, "GumbBrisi", kSsImeLeft, PodVrsticami, 210, 56, "BRIŠI MATERIAL", kSsRdeca);
    GumbBrisi->SetHint(QStringLiteral("brisanje izbranega materiala"));
    GumbPotrdi = shell::GumbOkvirja(Okvir, "GumbPotrdi", kSsImeLeft, kSsTipkovnicaTop - 76, 200, 62, "POTRDI",
                                    kSsZelena);
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", kSsImeLeft + 220, kSsTipkovnicaTop - 76, 200, 62, "ZAPRI",
                                   kSsModra);

    NapisVnosa(Okvir, "LabelIsci", kSsIskanjeLeft, kSsVrsticaTop - 40, 140, 32, 12, QStringLiteral("Išči material:"));
    VnosIsciArtikel = PoljeVnosa(Okvir, "VnosIsciArtikel", kSsIskanjeLeft + 140, kSsVrsticaTop - 44, 244, kSsVisina, 13);
    VnosIsciArtikel->SetCharCase(ui::ecUpperCase);
    Tipkovnica->BesedilnoPolje("VNOSISCIARTIKEL", *VnosIsciArtikel);
    GumbIsci = shell::GumbOkvirja(Okvir, "GumbIsci", kSsGumbiLeft, kSsVrsticaTop - 44, kSsGumbiSirina, kSsVisina,
                                  "IŠČI", kSsSiva);
    GumbIsci->SetHint(QStringLiteral("Išči material"));

    Artikel = MrezaSeznama(Okvir, "Artikel", kSsIskanjeLeft, kSsMrezaTop, kSsMrezaSirina, kSsMrezaVisina, {36, 30, 13, 12},
                           {{"opis1", "Artikel"}});

    GumbNazaj = shell::GumbOkvirja(Okvir, "GumbNazaj", kSsGumbiLeft, kSsMrezaTop, kSsGumbiSirina, 80, "▲", kSsSiva);
    GumbNazaj->SetHint(QStringLiteral("Nazaj"));
    GumbNaprej = shell::GumbOkvirja(Okvir, "GumbNaprej", kSsGumbiLeft, kSsMrezaTop + 90, kSsGumbiSirina, 80, "▼",
                                    kSsSiva);
    GumbNaprej->SetHint(QStringLiteral("Naprej"));
    GumbIzberi = shell::GumbOkvirja(Okvir, "GumbIzberi", kSsGumbiLeft, kSsMrezaTop + 190, kSsGumbiSirina, 80, "IZBERI",
                                    kSsZelena);
    GumbIzberi->SetHint(QStringLiteral("Izberi material"));

    GumbIsci->OnClick = [this](ui::TControl*) { GumbIsciClick(); };
    GumbNazaj->OnClick = [this](ui::TControl*) { GumbNazajClick(); };
    GumbNaprej->OnClick = [this](ui::TControl*) { GumbNaprejClick(); };
    GumbIzberi->OnClick = [this](ui::TControl*) { GumbIzberiClick(); };
    GumbBrisi->OnClick = [this](ui::TControl*) { GumbBrisiClick(); };
    GumbPotrdi->OnClick = [this](ui::TControl*) { ShraniSestavo(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };

    // Komponente_ is the owner handed to both the query and the grid link, which is why the
    // destructor has to release them in a set order.
    Material = PoizvedbaSeznama(Komponente_.get(), "Material");
    Mreza_ = PoveziMrezo(*Artikel, Material, Komponente_.get());

    // Nothing holds artikli once the window is gone from the screen.
    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) {
        // The grid lets go of its source before the query closes, so it is not left showing a
        // result that is going away. caFree then has the window delete itself.
        Artikel->SetDataSource(nullptr);
        Material->Close();
        Action = ui::caFree;
    };
}

// The grid is a child widget and outlives this body, while its data does not. So the grid is
// detached first, then the link is released, and the owner of the query goes last. The detaching
// is repeated here because a window can be destroyed without OnClose having run.
TVnosSestave::~TVnosSestave()
{
    Artikel->SetDataSource(nullptr);
    Mreza_.reset();
    Komponente_.reset();
}

void TVnosSestave::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// Compares the remembered text with each line's name: "SESTAVA3" gives index 2. A text that
// matches no line gives the first line, so callers can use the result as an index without checking
// it.
int TVnosSestave::IzbranaVrstica() const
{
    for (int Index = 0; Index < SteviloVrstic; ++Index)
        if (KateraSestava->Text() == Vrstica("SESTAVA", Index)) return Index;
    return 0;
}

void TVnosSestave::IzberiVrstico(int Index) { KateraSestava->SetText(Vrstica("SESTAVA", Index)); }

// Loads the stored components into the lines from the top, stopping when either the rows or the
// lines run out. Lines past the last row keep what they held, so it expects a window whose lines
// are still empty.
void TVnosSestave::NapolniSestavo(const QString& Sifra)
{
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("select s.sifra, s.siframateriala, s.kolicina, a.opis1  from sestavnice s");
    // The left join keeps a component whose article is no longer in artikli. Its name comes out
    // blank but its code is loaded, and saving goes by the code, so the component is not dropped.
    Ukaz.SQL().Add("left join artikli a on s.siframateriala = a.sifra");
    Ukaz.SQL().Add("where s.sifra = :sifra");
    Ukaz.ParamAt(0)->SetParamText(Sifra.toStdString());
    Ukaz.Open();
    for (std::size_t Index = 0; Index < VnosSestava.size() && !Ukaz.Eof(); ++Index, Ukaz.Next()) {
        VnosSestava[Index]->SetText(BesediloPolja(Ukaz, "opis1"));
        VnosSifraSestava[Index]->SetText(BesediloPolja(Ukaz, "siframateriala"));
        VnosKolicinaSestave[Index]->SetFloatValue(Ukaz.FieldByName("kolicina")->AsFloat());
    }
    Ukaz.Close();
}

// Runs the search anew on every click. Typing "moka" looks for "%MOKA%", so the text may stand
// anywhere in the name; an empty field gives "%%", which lists every article that has a name.
void TVnosSestave::GumbIsciClick()
{
    Material->Close();
    Material->SQL().Clear();
    Material->SQL().Add("select * from artikli where upper(opis1) like :opis1");
    Material->ParamAt(0)->SetParamText(("%" + VelikeCrkeAscii(VnosIsciArtikel->Text()) + "%").toStdString());
    Material->Open();
}

void TVnosSestave::GumbNaprejClick()
{
    // Before the first search the query is closed and has no row to move from, so the button does
    // nothing.
    if (Material->Active()) Material->Next();
}

void TVnosSestave::GumbNazajClick()
{
    if (Material->Active()) Material->Prior();
}

void TVnosSestave::GumbIzberiClick()
{
    // Stands before the empty test so that a search never made is not treated like a search that
    // found nothing, which returns quietly.
    Material->CheckActive();
    if (Material->IsEmpty()) return;
    const std::size_t Index = std::size_t(IzbranaVrstica());
    // Name and code are always set as a pair: the name is what the user sees, the code is what
    // gets saved. The quantity stays, so swapping a line's material keeps the amount entered for
    // the old one.
    VnosSestava[Index]->SetText(BesediloPolja(*Material, "opis1"));
    VnosSifraSestava[Index]->SetText(BesediloPolja(*Material, "sifra"));
    Artikel->SetFocus();
}

// Blanks the chosen line where it stands; the lines below do not move up. The table changes only
// when the composition is saved, and saving skips lines without a code.
void TVnosSestave::GumbBrisiClick()
{
    const std::size_t Index = std::size_t(IzbranaVrstica());
    VnosSestava[Index]->SetText({});
    VnosSifraSestava[Index]->SetText({});
    VnosKolicinaSestave[Index]->SetFloatValue(0);
}

void TVnosSestave::ShraniSestavo()
{
    // Every quantity is read before anything is written: a line that
    // fails leaves the old composition whole.
    struct TSestavina {
        std::string Sifra;
        double Kolicina;
    };
    std::vector<TSestavina> Sestavine;
    for (std::size_t Index = 0; Index < VnosSestava.size(); ++Index) {
        const QString Sifra = VnosSifraSestava[Index]->Text();
        // A line without a code is skipped before its quantity is read, so leftover text in an
        // unused line cannot stop the save.
        if (Sifra.trimmed().isEmpty()) continue;
        Sestavine.push_back({Sifra.toStdString(), StringVReal(VnosKolicinaSestave[Index]->Text())});
    }
    const std::string Sifra = VnosSifra->Text().toStdString();

    rezezo::dataset::TREZEZODatabase& Baza = *Main_.REZEZODatabase1;
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    // The delete and the inserts belong together: if an insert failed outside a transaction, the
    // article would be left with part of its composition or none.
    Baza.StartTransaction({"sestavnice"});
    try {
        Ukaz.Close();
        Ukaz.SQL().Clear();
        // Old rows are removed rather than matched to lines. If five were stored and two lines are
        // filled, five go and two are inserted; with no filled line only the delete runs and the
        // composition ends up empty.
        Ukaz.SQL().Add("delete from sestavnice where sifra = :sifra");
        Ukaz.ParamAt(0)->SetParamText(Sifra);
        Ukaz.ExecSQL();
        Ukaz.SQL().Clear();
        Ukaz.SQL().Add("insert into sestavnice");
        Ukaz.SQL().Add("(sifra, siframateriala, kolicina)");
        Ukaz.SQL().Add("values(:sifra1, :siframateriala1, :kolicina1)");
        // The statement's text is set once and run again for each component with all three
        // parameters bound afresh.
        for (const TSestavina& Sestavina : Sestavine) {
            Ukaz.ParamAt(0)->SetParamText(Sifra);
            Ukaz.ParamAt(1)->SetParamText(Sestavina.Sifra);
            Ukaz.ParamAt(2)->SetParamFloat(Sestavina.Kolicina);
            Ukaz.ExecSQL();
        }
        Baza.Commit(true);
    } catch (...) {
        // A failing Commit may already have ended the transaction, so it is rolled back only if
        // still open. The exception is then passed on, which leaves this window open and the
        // article window unchanged.
        if (Baza.InTransaction()) Baza.Rollback();
        throw;
    }

    // Done only after the commit, so the article window never shows names that were not stored.
    // The names are copied line by line with their gaps: a blank first line gives a blank first
    // "Normativ:" line.
    if (Vnos_)
        for (std::size_t Index = 0; Index < VnosSestava.size(); ++Index)
            Vnos_->Normativ[Index]->SetText(VnosSestava[Index]->Text());
    Close();
}

}  // namespace korvex::backoffice
