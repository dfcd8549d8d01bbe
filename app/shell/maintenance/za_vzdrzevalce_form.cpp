/*
 * Runs the service actions of the till behind six framed entries: the constructor pairs each row
 * of kVnosiOrodij with a handler by index and builds the hidden controls and the four queries the
 * handlers share. The button reset walks groups, subgroups and articles in nested queries and
 * writes one key row per article. The traffic reset goes through a code dialog that writes into
 * VnosGeslo, then empties its tables in a single transaction. The installers go through Namesti,
 * which fetches a file when needed and then hands it to the starter; failed fetches are swallowed,
 * so later steps look at the file itself.
 */
#include "app/shell/maintenance/za_vzdrzevalce_form.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/maintenance/maker_downloads.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "app/shell/till_button_key.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_params.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_process.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

namespace {

using rezezo::dataset::TREZEZOQuery;

// The error_code overload does not throw on a path that cannot be examined: it returns false, so
// such a file counts as missing and the callers take their fetch or notice branch.
bool ObstajaDatoteka(const std::string& Path)
{
    std::error_code Error;
    return std::filesystem::exists(Path, Error);
}

// Replaces the whole statement of Query. It is closed first because the same query objects are
// used again and again with new text, and the SQL list would otherwise grow with each use. Callers
// set parameters only after this call, since they belong to the new text.
void Ukazi(TREZEZOQuery& Query, std::initializer_list<const char*> Lines)
{
    Query.Close();
    Query.SQL().Clear();
    for (const char* Line : Lines) Query.SQL().Add(Line);
}

std::string Niz(const TREZEZOQuery& Query, const char* Field) { return Query.FieldByName(Field)->AsString(); }

// The next position after Mesto with Vrstice rows; a new page starts at 12,
// because the grid keeps 11 and its last position for its page arrows.
void NaslednjeMesto(int& Mesto, int& Stran, int Vrstice, int Stolpci)
{
    // With 9 rows and 4 columns the positions run 11 to 19, 21 to 29, 31 to 39 and 41 to 48: 19
    // steps to 20, which equals 9 + 11 and becomes 21. That is 35 articles on the first page.
    ++Mesto;
    if (Mesto == Vrstice + 11) Mesto = 21;
    // With three columns the thirties are skipped, so the last column is still numbered from 41:
    // after 29 comes 41, not 31.
    if (Mesto == Vrstice + 21) Mesto = Stolpci == 3 ? 41 : 31;
    if (Mesto == Vrstice + 31) Mesto = 41;
    // The limit is one lower than the pattern of the other columns, which keeps the last position
    // free: with 9 rows, 48 steps to 49 and that turns into position 12 of the next page.
    if (Mesto == Vrstice + 40) {
        ++Stran;
        Mesto = 12;
    }
}

// The order of the rows is the index shared with Kliki, Gumbi, Paneli and Napisi. There is no
// Gumb4, so from the fourth row on the index and the number in the name drift apart: index 3 is
// Gumb5.
constexpr std::array<TVnosOkvirja, 6> kVnosiOrodij{{
    {"Gumb1", "AdvPanel2", "Label1", "RESETIRANJE GUMBOV BLAGAJNE"},
    {"Gumb2", "AdvPanel4", "Label2", "NADGRADNJA KORVEX"},
    {"Gumb3", "AdvPanel5", "Label3", "TEST POVEZAVE FURS"},
    {"Gumb5", "AdvPanel10", "Label5", "RESETIRANJE PROMETA KORVEX"},
    {"Gumb6", "AdvPanel12", "Label6", "INSTALACIJA CAPICOM"},
    {"Gumb7", "AdvPanel13", "Label7", "INSTALACIJA .NET 4.0"},
}};

}  // namespace

// The framed window is set up by the base class; this body adds the entries, the close button and
// the hidden controls, and arranges the frame only when all of them exist.
TZaVzdrzevalce::TZaVzdrzevalce(TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Orodja za vzdrževalce"), QStringLiteral("ORODJA ZA VZDRŽEVALCE"), 60000),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    NaslovOrodij = Okvir_.Naslov;

    std::array<ui::TTouchButton*, 6> Gumbi{};
    std::array<ui::TTouchPanel*, 6> Paneli{};
    // Must keep the order of kVnosiOrodij, because the loop below joins the two by index alone; a
    // row moved in only one of them would put a caption on another entry's action.
    static constexpr std::array<void (TZaVzdrzevalce::*)(), 6> Kliki{
        &TZaVzdrzevalce::Gumb1Click, &TZaVzdrzevalce::Gumb2Click, &TZaVzdrzevalce::Gumb3Click,
        &TZaVzdrzevalce::Gumb5Click, &TZaVzdrzevalce::Gumb6Click, &TZaVzdrzevalce::Gumb7Click};
    // Entries are 80 apart starting at 90, so the six tops are 90, 170, 250, 330, 410 and 490.
    constexpr int Top = 90, Step = 80, Left = 196;
    for (std::size_t Index = 0; Index < kVnosiOrodij.size(); ++Index) {
        const TVnosOkvirja& Vnos = kVnosiOrodij[Index];
        // mid(4) cuts "Gumb" off the name, so "Gumb5" passes "5". The handler pointer is captured
        // by value, as Index has moved on by the time of a click.
        const TGradnikiVnosa Gradniki =
            ZgradiVnos(Okvir, Vnos, Left, Top + int(Index) * Step, QString(Vnos.Gumb).mid(4),
                       [this, Klik = Kliki[Index]](ui::TControl*) { (this->*Klik)(); });
        Gumbi[Index] = Gradniki.Gumb;
        Paneli[Index] = Gradniki.Panel;
        Napisi[Index] = Gradniki.Napis;
    }
    Gumb1 = Gumbi[0], Gumb2 = Gumbi[1], Gumb3 = Gumbi[2], Gumb5 = Gumbi[3], Gumb6 = Gumbi[4], Gumb7 = Gumbi[5];
    AdvPanel2 = Paneli[0], AdvPanel4 = Paneli[1], AdvPanel5 = Paneli[2], AdvPanel10 = Paneli[3],
    AdvPanel12 = Paneli[4], AdvPanel13 = Paneli[5];

    GumbNE = GumbOkvirja(Okvir, "GumbNE", DesignWidth - 170, DesignHeight - 80, 150, 62, "ZAPRI", 0x00FFAE1F);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };

    Memo1 = new ui::TMemo(Okvir);
    Memo1->SetName("Memo1");
    Memo1->SetVisible(false);
    VnosGeslo = new ui::TEdit(Okvir);
    VnosGeslo->SetName("VnosGeslo");
    VnosGeslo->SetText(QStringLiteral("GESLO"));
    VnosGeslo->SetVisible(false);
    // The service-code dialog writes here while this window lives.
    RegistrirajCilj(CiljGesloVzdrzevanja, VnosGeslo);

    // Four separate queries are needed because the button reset keeps the three reading ones open
    // inside each other while Ukaz inserts. They are created with Komponente_ as their argument
    // and run on the same database and session names.
    for (auto [Query, Name] : {std::pair{&Ukaz, "Ukaz"}, std::pair{&BlagovneSkupine, "BlagovneSkupine"},
                               std::pair{&BlagovnePodskupine, "BlagovnePodskupine"},
                               std::pair{&ArtikliBlagovneSkupine, "ArtikliBlagovneSkupine"}}) {
        *Query = new TREZEZOQuery(Komponente_.get());
        (*Query)->SetName(Name);
        (*Query)->SetDatabaseName("BAZA");
        (*Query)->SetSessionName("POS");
    }

    RazporediOkvir(*this, Okvir_, false);
}

// Defined here and not in the header because the header only forward declares TComponent, and
// unique_ptr needs the complete type to delete Komponente_.
TZaVzdrzevalce::~TZaVzdrzevalce() = default;

// Rebuilds the article keys from the groups, subgroups and articles as they stand now, then has
// the sales screen refill its grid. Numbers in the keys come from counting rows in mesto order,
// not from the mesto values, so gaps in mesto leave no gaps in the keys.
void TZaVzdrzevalce::ResetirajGumbe()
{
    // The question comes before the first delete, so a refusal leaves the keys untouched.
    if (!Main_.AliSeStrinja("VPRAŠANJE", QStringLiteral("Vsi gumbi blagajne bodo resetirani na privzeto."),
                            QStringLiteral("Ali ste v to prepričani?"), {}, 2))
        os::Abort();

    // Keys of up to three characters, such as "12" or "999", are kept; the keys written below are
    // longer, for example "101111", so the old ones go before new ones are inserted.
    Ukazi(*Ukaz, {"delete from tipkovnicaartiklov where length(tipka) > 3"});
    Ukaz->ExecSQL();

    // Prepared once: only its values change from key to key.
    Ukazi(*Ukaz, {"insert into tipkovnicaartiklov", "(tipka, sifra, kolicina, opis1, slika, barva)",
                  "values(:tipka, :sifra, :kolicina, :opis1, :slika, :barva)"});
    // The grid size is read once, so all pages of this run are laid out for the same number of
    // rows and columns.
    const int Vrstice = Main_.StVrsticGumbov, Stolpci = Main_.StStolpcevGumbov;
    Ukazi(*BlagovneSkupine,
          {"select sifra, opis1, mesto, barva from blagovneskupine", "where tip = 'Glavna' ", "order by mesto"});
    BlagovneSkupine->Open();
    // Skupina counts the rows read: a group with mesto 5 that comes first is still group 1.
    for (int Skupina = 1; !BlagovneSkupine->Eof(); ++Skupina, BlagovneSkupine->Next()) {
        const std::string SifraSkupine = Niz(*BlagovneSkupine, "sifra");
        Ukazi(*BlagovnePodskupine, {"select sifra, opis1, mesto, barva from blagovneskupine",
                                    "where tip = 'Podskupina' and nadrejena = :nadrejena", "order by mesto"});
        BlagovnePodskupine->ParamByName("nadrejena")->SetParamText(SifraSkupine);
        BlagovnePodskupine->Open();
        // A subgroup without articles uses up its number but writes no key.
        for (int Podskupina = 1; !BlagovnePodskupine->Eof(); ++Podskupina, BlagovnePodskupine->Next()) {
            const std::string Barva = Niz(*BlagovnePodskupine, "barva");
            // Articles with status 'M', those not marked for the till, and those without a
            // matching subgroup get no key. The order by kratko decides their positions.
            Ukazi(*ArtikliBlagovneSkupine,
                  {"select sifra, kratko, slika, barva from artikli where gumbBlagajne and skupina = :skupina and "
                   "podskupina = :podskupina and status <> 'M' order by kratko"});
            ArtikliBlagovneSkupine->ParamByName("skupina")->SetParamText(SifraSkupine);
            ArtikliBlagovneSkupine->ParamByName("podskupina")->SetParamText(Niz(*BlagovnePodskupine, "sifra"));
            ArtikliBlagovneSkupine->Open();
            // Page and position start over for each subgroup, at page 1 and position 11.
            int Stran = 1, Mesto = 11;
            for (; !ArtikliBlagovneSkupine->Eof(); ArtikliBlagovneSkupine->Next()) {
                // The first article of subgroup 2 in group 1 gets "102111": group, subgroup in two
                // digits, page, position.
                Ukaz->ParamByName("tipka")->SetParamText(TipkaGumba(Skupina, Podskupina, Stran, Mesto).toStdString());
                Ukaz->ParamByName("sifra")->SetParamText(Niz(*ArtikliBlagovneSkupine, "sifra"));
                Ukaz->ParamByName("kolicina")->SetParamFloat(1);
                Ukaz->ParamByName("opis1")->SetParamText(Niz(*ArtikliBlagovneSkupine, "kratko"));
                Ukaz->ParamByName("slika")->SetParamText(Niz(*ArtikliBlagovneSkupine, "slika"));
                // The key takes the colour of the subgroup, not the article's own.
                Ukaz->ParamByName("barva")->SetParamText(Barva);
                Ukaz->ExecSQL();
                NaslednjeMesto(Mesto, Stran, Vrstice, Stolpci);
            }
            ArtikliBlagovneSkupine->Close();
        }
        BlagovnePodskupine->Close();
    }
    BlagovneSkupine->Close();

    // The grid is refilled only after this notice is closed. The first group's button is then
    // chosen if there is one; the entry can be null.
    Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Gumbi blagajne artiklov so resetirani!"), QString(), {}, 1);
    Main_.Prodaja().NapolniPrvoVrsto(Main_);
    Main_.Prodaja().NapolniPrviStolpec(Main_);
    if (Main_.GumbSkupine[0] != nullptr) Main_.Prodaja().IzbiraNoveVrstice(Main_, *Main_.GumbSkupine[0]);
}

// Fetches the upgrade program only when it is not in the program folder yet; a copy already there
// is started as it is. The application ends only after a successful start.
void TZaVzdrzevalce::Gumb2Click()
{
    const std::string Program = Main_.Folders().InProgram("Verzija.exe");
    if (!ObstajaDatoteka(Program)) {
        try {
            WithHiddenTransferWindow(Main_, [](TPrenosNaFTP& Window) {
                if (Window.VzpostaviPovezavoKorvex("")) Window.PotegniDatoteko("Verzija.exe", "", "");
            });
        } catch (const std::exception&) {
            // A failed connection is silent: the file is still missing.
        }
    }
    if (!ObstajaDatoteka(Program)) return;
    if (os::OSStartProgram(Program)) {
        ui::Application.Terminate();
        return;
    }
    // The program keeps running when the upgrade could not start.
    const int Reason = errno;
    // Reason was saved first, as building and showing this notice may change errno.
    Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Nadgradnja ni mogoča!"),
                       QString::fromLocal8Bit(std::strerror(Reason)), {}, 1);
}

// The library check runs before the connection test, here without the force that Gumb6Click asks
// for.
void TZaVzdrzevalce::Gumb3Click()
{
    Main_.Davcna().PreveriKnjiznico(Main_, false);
    Main_.Davcna().PreveriOdzivFURS(Main_);
}

void TZaVzdrzevalce::Gumb5Click()
{
    // Cleared first, so that a code left from an earlier attempt cannot pass when the dialog is
    // closed without typing one.
    VnosGeslo->SetText(QString());
    PokaziNastavitve(Main_, this,
                     {QStringLiteral("GESLO"), QStringLiteral("RESETZENTAVO"),
                      QStringLiteral("GESLO RESETIRANJA KORVEX")},
                     [](TNastavitve& Okno) {
                         const int ScreenWidth = ui::Screen.Width(), ScreenHeight = ui::Screen.Height();
                         TRobovi Robovi = RobovNastavitev(ScreenWidth, ScreenHeight);
                         // Centres the dialog vertically: a screen 200 higher than the design
                         // gives a top margin of 100, and a lower screen gives 0 instead of a
                         // negative margin.
                         Robovi.Zgoraj = std::max(0, ScreenHeight - TNastavitve::DesignHeight) / 2;
                         Okno.Razporedi(Robovi, ScreenWidth, ScreenHeight);
                         Okno.VnosGeslo->SetFocus();
                     });
    // Case does not matter, but nothing is trimmed: a trailing space makes the code wrong. A wrong
    // code ends the handler without a message.
    if (VnosGeslo->Text().toUpper() != SifraResetiranjaPrometa) return;
    PrazniPromet();
    Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Vsi podatki prometa so bili zbrisani."),
                       QStringLiteral("KORVEX je resetiran oz.prazen!"), {}, 1);
}

// One transaction: a failure part way must not leave the till without its
// operator, so every table goes back to what it held.
void TZaVzdrzevalce::PrazniPromet()
{
    auto& Baza = *Main_.REZEZODatabase1;
    // The transaction is given the tables it covers. The list includes uporabniki, which is both
    // emptied and written to below.
    Baza.StartTransaction(std::vector<std::string>(TabelePrometa.begin(), TabelePrometa.end()));
    try {
        for (const char* Tabela : TabelePrometa) {
            Ukazi(*Ukaz, {});
            // The table name is joined into the text because SQL parameters stand for values, not
            // for table names; the names come from the constant list only.
            Ukaz->SQL().Add(std::string("delete from ") + Tabela);
            Ukaz->ExecSQL();
        }
        // Inserted before the commit, so the emptied uporabniki table is never committed without
        // an operator.
        Ukazi(*Ukaz, {"insert into uporabniki", "(naziv1, geslo, sifrauporabnika, davcna, administrator)",
                      "values(:naziv1, :geslo, :sifrauporabnika, :davcna, :administrator)"});
        Ukaz->ParamByName("naziv1")->SetParamText(DefaultOperatorName);
        Ukaz->ParamByName("geslo")->SetParamText(DefaultOperatorPassword);
        Ukaz->ParamByName("sifrauporabnika")->SetParamText(DefaultOperatorCode);
        Ukaz->ParamByName("davcna")->SetParamText(DefaultOperatorTaxNumber);
        Ukaz->ParamByName("administrator")->SetParamBoolean(true);
        Ukaz->ExecSQL();
        Baza.Commit(true);
    } catch (...) {
        Baza.Rollback();
        // Passed on so that Gumb5Click does not reach its notice that the data were deleted.
        throw;
    }
}

// The order matters to the person at the till: the first notice announces the steps that follow
// it, and the second sends them to the connection test.
void TZaVzdrzevalce::Gumb6Click()
{
    InstalirajCapicomXP();
    Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Instalacija CapicomXP.dll narejena!"),
                       QStringLiteral("Nadaljuj z instalacijo tqFURS in tqPOSReady."), {}, 1);
    Main_.Davcna().PreveriKnjiznico(Main_, true);
    InstalirajPOSReady();
    Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Instalacija tqFURS  nadgrajena!"),
                       QStringLiteral("Preizkusi \"TEST POVEZAVE FURS\"!"), {}, 1);
}

void TZaVzdrzevalce::Prenesi(const std::string& File)
{
    try {
        PrenesiIzTamberic(Main_, File);
    } catch (const std::exception&) {
        // A failed connection is silent; a missing file is said below.
    }
}

void TZaVzdrzevalce::Namesti(const std::string& File, bool Always, const QString& Line1, const QString& Line2)
{
    const std::string Path = Main_.Folders().InProgram(File);
    // With Always a present copy is fetched anew; without it a present copy is used and the server
    // is not asked.
    if (Always || !ObstajaDatoteka(Path)) Prenesi(File);
    ZazeniNamestitev(Main_, Path, QStringLiteral("OBVESTILO"), Line1, Line2);
}

void TZaVzdrzevalce::InstalirajCapicomXP()
{
    Namesti("tqCapicomXP.exe", true, QStringLiteral("Instalacija CapicomXP ni mogoča!"),
            QStringLiteral("Manjka tqCapicomXP.exe!"));
}

void TZaVzdrzevalce::InstalirajCapicom()
{
    Namesti("tqCapicom.exe", false, QStringLiteral("Instalacija Capicom ni mogoča!"),
            QStringLiteral("Manjka tqCapicom.exe!"));
}

void TZaVzdrzevalce::InstalirajNet4()
{
    Namesti("dotNetFx40_Full_setup.exe", true, QStringLiteral("Instalacija Net 4.0 ni mogoča!"),
            QStringLiteral("Manjka dotNetFx40_Full_setup.exe"));
}

// Calls Prenesi directly, because Namesti would also try to start the text file.
void TZaVzdrzevalce::InstalirajPOSReady() { Prenesi("tqPOSReady.txt"); }

}  // namespace korvex::shell
