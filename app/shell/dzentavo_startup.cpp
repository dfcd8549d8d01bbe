// The main window's datasets and the start-up that prepares them.
#include <QFile>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string_view>
#include <system_error>

#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/schema/make_db.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/schema/resolucija.h"
#include "app/shell/shell_helpers.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
// rezezo_table.h uses the table definition without including it.
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/color.h"
#include "platform/os/number_format.h"
#include "platform/os/os_errors.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

using rezezo::dataset::TREZEZOQuery;

namespace {

// Makes a query on the shared database and session without opening it. An empty list of lines
// gives a query without a statement, to be filled later by Command.
TREZEZOQuery* NewQuery(rezezo::dataset::TComponent* Owner, const char* Name, std::initializer_list<const char*> Lines)
{
    auto* Query = new TREZEZOQuery(Owner);
    Query->SetName(Name);
    Query->SetDatabaseName("BAZA");
    Query->SetSessionName("POS");
    for (const char* Line : Lines) Query->SQL().Add(Line);
    return Query;
}

// Clears the command query and gives it Lines.
TREZEZOQuery& Command(TREZEZOQuery& Query, std::initializer_list<const char*> Lines)
{
    // The command query is used again and again and may still hold a result. Whoever was reading
    // that result loses it here, so values needed later must be copied out first.
    Query.Close();
    Query.SQL().Clear();
    for (const char* Line : Lines) Query.SQL().Add(Line);
    return Query;
}

// Reads the current row, so the query has to be open.
std::string FieldText(const TREZEZOQuery& Query, const char* Field) { return Query.FieldByName(Field)->AsString(); }

// The fiscal record's OrgZOI was once narrower than the protective mark's
// source, and a folder stamped with this version may still hold it so: its
// table is narrower (or without the column) than the schema gives.
bool OrgZOIPreozek(rezezo::dataset::TREZEZOTable& Tabela)
{
    // If the schema had no such column the size would stay 0, and a column present in the table
    // would then never count as too narrow.
    std::int32_t Shema = 0;
    for (const TTableSpec& Spec : ApplicationSchema())
        if (std::string_view(Spec.FileName) == "FURS.dat")
            for (const TColumnSpec& Stolpec : Spec.Columns)
                if (std::string_view(Stolpec.Name) == "OrgZOI") Shema = Stolpec.Size;
    // The table component is borrowed from the caller. It gets its name only for this check and
    // loses it again on every way out.
    Tabela.SetTableName("FURS.dat");
    bool Preozek = false;
    try {
        // A folder without this table gives false: there is no column to widen.
        if (Tabela.TableExists()) {
            Tabela.FieldDefs().Update();
            // Starts as true so that a table without the column counts as too narrow. When the
            // column is found, the comparison of sizes replaces this value.
            Preozek = true;
            for (int I = 0; I < Tabela.FieldDefs().Count(); ++I) {
                const auto* Def = Tabela.FieldDefs().Items(I);
                if (QString::fromStdString(Def->Name()).compare("OrgZOI", Qt::CaseInsensitive) == 0)
                    Preozek = Def->Size() < Shema;
            }
        }
    } catch (...) {
        // The name is cleared before the error goes on, because the start may be repeated after a
        // repair and uses the same component again.
        Tabela.SetTableName("");
        throw;
    }
    Tabela.SetTableName("");
    return Preozek;
}

// Gives the year as text, the form in which it is compared with and written to the Leto field.
QString CurrentYear()
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(rezezo::LocalNow(), Year, Month, Day);
    return QString::number(Year);
}

// The date without the time of day. With the time left in, 14:58 today would already be later than
// a last login stored as today, and a search for the day's row by date would not match.
rezezo::TDateTime Today()
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(rezezo::LocalNow(), Year, Month, Day);
    return *rezezo::TryEncodeDate(Year, Month, Day);
}

}  // namespace

// Creates the window's datasets closed; the start and the screens open them when needed. The
// statements are starting points, not fixed: PoisciStevilko, for example, gets another one when
// the day is opened.
void TdZentavo::BuildDatasets()
{
    auto* Owner = Komponente_.get();
    MaticniPodatki = NewQuery(Owner, "MaticniPodatki", {"select *  from podatkimaticni"});
    MaticniPodatkiFURS = NewQuery(Owner, "MaticniPodatkiFURS", {"select * from podatkimaticnifurs"});
    Uporabniki = NewQuery(Owner, "Uporabniki", {"select * from uporabniki"});
    DokMemDokument = NewQuery(Owner, "DokMemDokument", {"select * from dokumenti", "where dokument = 'XX'"});
    MemPozicije = NewQuery(Owner, "MemPozicije", {MemPozicijeSelect1, MemPozicijeSelect2});
    // The start opens this query without setting the parameter itself, so it needs a value from
    // the beginning.
    MemPozicije->ParamAt(0)->SetParamText("XX");
    DokPozicije = NewQuery(Owner, "DokPozicije", {"select * from pozicije", "where dokument = 'XX'"});
    SpominPozicije = NewQuery(Owner, "SpominPozicije", {"select * from pozicije", "where dokument = 'XX'"});
    NacinPlacila = NewQuery(Owner, "NacinPlacila", {"select * from nacinplacila", "where vrstaplacila = 'XX'"});
    Stranka = NewQuery(Owner, "Stranka", {"select * from stranke"});
    Artikli = NewQuery(Owner, "Artikli", {"select * from artikli"});
    BlagovneSkupine = NewQuery(Owner, "BlagovneSkupine", {"select sifra, opis1, mesto, barva from blagovneskupine"});
    ArtikliNaGumbih =
        NewQuery(Owner, "ArtikliNaGumbih", {"select tipka, sifra, opis1, slika, barva", "from tipkovnicaartiklov"});
    Klavzule = NewQuery(Owner, "Klavzule", {"select * from klavzule"});
    NarociloKuhinja = NewQuery(Owner, "NarociloKuhinja", {"select kolicina, opis1, kuhinja from artikli "});
    PoisciStevilko = NewQuery(Owner, "PoisciStevilko",
                              {"select cast(stevilka as integer) as stevilka from dokumenti", "where dokument = 'XX'"});
    PoisciZaporednoStevilko = NewQuery(
        Owner, "PoisciZaporednoStevilko",
        {"select cast(stevilka as integer) as stevilka from dokumenti", "where dokument = 'XX'"});
    KontrolaVerzije = NewQuery(Owner, "KontrolaVerzije", {"select verzija from podatkimaticni"});
    // Shared by many short commands, each of which replaces the statement. Two uses must not
    // overlap: a loop over its rows cannot run another command on it.
    Ukaz = NewQuery(Owner, "Ukaz", {});
    // Has no table name of its own; a user of the component sets one and clears it when done.
    Indeksiranje = new rezezo::dataset::TREZEZOTable(Owner);
    Indeksiranje->SetName("Indeksiranje");
    Indeksiranje->SetDatabaseName("BAZA");
    Indeksiranje->SetSessionName("POS");
}

// Brings up files, formats, folders, session and database in that order, then hands over to
// ZacniSTabelami, which needs them all. Errors not settled by a repair leave this method and the
// window stays not started.
void TdZentavo::FormCreate()
{
    // Comes before the two reads below, so that a first start finds the file. An existing file
    // keeps its contents.
    NapisiResolucijoTXT(Folders_.DataFolder, ui::Screen.Width());
    NastaviOblikeDatumov();
    StStolpcevGumbov = int(PreberiResolucijoTXT("StStolpcevGumbov"));
    StVrsticGumbov = int(PreberiResolucijoVMejah("StVrsticGumbov"));

    REZEZODatabase1->Close();
    for (const char* Folder : {"Slike", "Temp", "Prenosi"}) {
        // The error code form does not throw, so a folder that cannot be made does not stop the
        // start at this point.
        std::error_code Error;
        std::filesystem::create_directories(Folders_.InProgram(Folder), Error);
    }
    // The session works in this folder, so it is created above and set before the session becomes
    // active.
    REZEZOSession1->SetPrivateDir(Folders_.InProgram("Temp"));
    REZEZOSession1->SetActive(true);
    REZEZOSession1->AddTablePassword(TablePassword);
    REZEZODatabase1->Open();

    // A table whose files do not read is named and its repair offered; after
    // the repair the start begins again at the schema. A refused offer, a
    // repair that fails, or the same table failing again after its repair
    // ends the start with the engine's error.
    std::set<std::string> Popravljene;
    for (;;) {
        try {
            ZacniSTabelami();
            return;
        } catch (const std::exception& Napaka) {
            // An empty name means the error is not about a damaged table, and it is passed on
            // unchanged.
            const std::string Tabela = PoskodovanaTabela(Napaka);
            if (Tabela.empty() || !Popravljene.insert(QString::fromStdString(Tabela).toLower().toStdString()).second)
                throw;
            if (!PonudiPopravilo(*this, Tabela)) throw;
        }
    }
}

// The schema check comes first because everything after it reads tables. The method may run more
// than once in a single start, after a repair, so a step added here has to bear being repeated.
void TdZentavo::ZacniSTabelami()
{
    PreveriShemo();

    // Touches only rows with exactly this text. After the first run none are left, so later starts
    // change nothing.
    Command(*Ukaz, {"update blagovneskupine set barva = '$00FFAE1F' where barva = '0094E6FB' "}).ExecSQL();
    PostaviLogo(*LabelLogo1, *LabelLogo2);
    // The colour comes from the BarvaCrna control, so all the panels follow whatever is set there.
    const QString Black = QString::fromStdString(os::ColorToString(BarvaCrna->Color()));
    for (ui::TTouchPanel* Panel : {AdvPanel6, AdvPanel9, AdvPanel11, AdvPanel10, AdvPanel1, AdvPanel2, AdvPanel5,
                                   AdvPanel12, AdvPanel4, AdvPanel3})
        DolociBarvopanela(*Panel, Black);
    SkrciMrezo(StVrsticGumbov);

    SetWindowState(ui::wsMaximized);
    if (ui::Screen.Width() < 1100) {
        ui::TFont Font = GumbPrazen->Font();
        Font.Size = 14;
        GumbPrazen->SetFont(Font);
    }

    // The steps below depend on this: the display port, the version shown at login, the opening of
    // the day and the window's caption all read the open settings.
    OdpriMaticnePodatke();
    MaticniPodatkiFURS->Open();
    MemPozicije->Open();
    DBAdvGrid1->SetFixedRowHeight(0);

    const std::string Display = FieldText(*MaticniPodatki, "POSDisplay");
    if (Display != "Brez") Prodaja().NastaviPortDisplay(*this, QString::fromStdString(Display));
    LabelUra->SetCaption(OblikaUre(TrenutniCas()));

    // The login dialog closes only on a login or on quit; the day opens
    // after each close, also when the operator chose to quit.
    while (!Uporabniki->Active() && !IzhodIzPrograma->Checked() && !ui::Application.Terminated()) {
        // A replacement for the login has to open Uporabniki, tick IzhodIzPrograma or terminate
        // the application. If it does none of these the loop calls it again.
        if (Seams().Prijava)
            Seams().Prijava(*this);
        else
            PokaziPrijavo(*this, "ver." + QString::fromStdString(FieldText(*MaticniPodatki, "Verzija")));
        // After a quit no user is open, so the field is not read and the label stays blank.
        LabelUporabnik->SetCaption(Uporabniki->Active()
                                       ? QString::fromStdString(FieldText(*Uporabniki, "Naziv1"))
                                       : QString());
        OdpriDan();
    }

    SetCaption(NapisOkna());
    // This only asks the application to end. The rest of the start still runs, and the main loop
    // then returns as soon as it is entered.
    if (IzhodIzPrograma->Checked()) ui::Application.Terminate();

    // One missing picture is enough to fetch them, with a single call for all four.
    bool PictureMissing = false;
    for (const char* Picture : {"Zentavo_ikona_puscica_desno_48x48.png", "Zentavo_ikona_puscica_levo_48x48.png",
                                "Zentavo_ikona_puscica_gor_48x48.png", "Zentavo_ikona_puscica_dol_48x48.png"})
        PictureMissing = PictureMissing || !std::filesystem::exists(Folders_.InProgram("Slike/") + Picture);
    if (PictureMissing && Seams().PrenesiPuscice) {
        try {
            Seams().PrenesiPuscice(*this);
        } catch (...) {
            // The pictures are fetched again at the next start.
        }
    }

    // The sales state is reset before the buttons are filled and the empty document is prepared
    // below.
    Prodaja().TrenutnaSkupina = 1;
    Prodaja().TrenutnaPodskupina = 1;
    Prodaja().ZnesekRacuna = 0;
    LabelZnesekRacuna->SetCaption(QString::fromStdString(os::FormatFloat("#,##0.00", Prodaja().ZnesekRacuna)) +
                                  QStringLiteral(" €"));
    LabelVerzija->SetCaption("ver." + VerzijaPrograma->Text());

    PreveriMize();

    Prodaja().NapolniPrvoVrsto(*this);
    Prodaja().NapolniPrviStolpec(*this);
    Prodaja().IzbiraNoveVrstice(*this, *GumbSkupine[0]);
    // Puts the marker on the first group button with their right edges in line: a button at 5 that
    // is 160 wide and a marker 10 wide give 5 + 160 - 10 = 155.
    GumbMarker->SetTop(GumbSkupine[0]->Top());
    GumbMarker->SetLeft(GumbSkupine[0]->Left() + GumbSkupine[0]->Width() - GumbMarker->Width());

    Prodaja().PripraviPrazenDokument(*this, "MP");

    // With a barcode reader the panel shows from the start, yet the grid
    // keeps the hidden panel's length, down to the last article button,
    // until the panel is toggled.
    if (MaticniPodatki->FieldByName("VnosSCitalcem")->AsBoolean()) {
        PanelKode(false);
        AdvPanel14->SetVisible(true);
        Edit1->SetFocus();
    }

    if (Seams().SkopirajReklamo) Seams().SkopirajReklamo(*this);
    Timer2->SetEnabled(true);
    // Set last, so an error anywhere above leaves the window marked as not started.
    Started_ = true;
}

// Compares the version stored in the settings with the program's and rebuilds and reindexes the
// tables when they differ. The stamp at the end is what lets the next start skip this work.
void TdZentavo::PreveriShemo()
{
    // With this file in the data folder nothing is read, built or stamped, whatever version is
    // stored.
    if (std::filesystem::exists(Folders_.InData("Belvix.exe"))) return;
    // A folder without the settings table has no version: the builder runs.
    Indeksiranje->SetTableName("podatkimaticni");
    const bool HasSettings = Indeksiranje->TableExists();
    Indeksiranje->SetTableName("");
    // Stays empty when the settings table is missing or has no row. That does not match a version
    // such as 17.02.10, so the builder runs.
    std::string Stored;
    if (HasSettings) {
        KontrolaVerzije->Open();
        if (!KontrolaVerzije->IsEmpty()) Stored = FieldText(*KontrolaVerzije, "verzija");
        // Closed before the builder runs, as it may have to change this very table.
        KontrolaVerzije->Close();
    }
    // The versions must be equal as text; a higher stored one, 17.02.11 against 17.02.10, leads to
    // a rebuild as well. The width of OrgZOI is examined only when the versions agree, since
    // otherwise the rebuild is due anyway.
    if (Stored == VerzijaPrograma->Text().toStdString() && !OrgZOIPreozek(*Indeksiranje)) return;
    if (Seams().MakeDatabase)
        Seams().MakeDatabase(*this);
    else
        MakeDatabase(*this);
    // Stays true when a replacement does the reindexing, as that returns no result; such a
    // replacement has to throw to prevent the stamp.
    bool Indeksirano = true;
    if (Seams().IndeksiranjePodatkov)
        Seams().IndeksiranjePodatkov(*this);
    else
        Indeksirano = IndeksiranjePodatkov(*this);
    // The builder's last word stood where the login shows the operator.
    LabelUporabnik->SetCaption(QString());
    // The version comes last: a start that stops while the tables are built
    // or reindexed, or whose reindex fails, does both again next time.
    if (Indeksirano) StampSchemaVersion(*Ukaz, VerzijaPrograma->Text());
}

// Reads the settings afresh and puts the current year into them. Use this and not a plain Open,
// which would bring back the year stored in the table.
void TdZentavo::OdpriMaticnePodatke()
{
    MaticniPodatki->Close();
    MaticniPodatki->Open();
    const QString Year = CurrentYear();
    // Only the open copy changes: the query's result is detached from the
    // table, so every reader in the process sees this year.
    if (QString::fromStdString(FieldText(*MaticniPodatki, "Leto")) != Year) {
        MaticniPodatki->Edit();
        MaticniPodatki->FieldByName("Leto")->SetAsString(Year.toStdString());
        MaticniPodatki->Post();
    }
    // The window's caption takes its year from this control.
    TrenutnoTekoceLeto->SetText(Year);
}

// Called after each login. It writes today as the last login if needed, then adds the day's row
// unless one with this date exists, so repeated calls on one day leave a single row.
void TdZentavo::OdpriDan()
{
    const rezezo::TDateTime Danes = Today();
    auto* ZadnjaPrijava = MaticniPodatki->FieldByName("ZadnjaPrijava");
    // A clock set back to an earlier date leaves the stored login as it is. The field comes from
    // the open copy, which the update below does not change, so a second call in the same start
    // writes the same date once more.
    if (ZadnjaPrijava->IsNull() || Danes > ZadnjaPrijava->AsDateTime()) {
        Command(*Ukaz, {"update podatkimaticni set zadnjaprijava = :prijava1"});
        Ukaz->ParamAt(0)->SetParamDate(Danes);
        Ukaz->ExecSQL();
    }
    Command(*Ukaz, {"select * from zakljuckiblagajne where datum = :dat1"});
    Ukaz->ParamAt(0)->SetParamDate(Danes);
    Ukaz->Open();
    // Copied out before Ukaz is closed and given its next statement.
    const bool Opened = !Ukaz->IsEmpty();
    Ukaz->Close();
    if (Opened) return;

    const std::string Leto = FieldText(*MaticniPodatki, "Leto");
    // The cast makes the numbers compare as numbers; as text, 7 would rank above 12.
    Command(*PoisciStevilko, {"select max(cast(stevilka as Integer)) as stevilka from zakljuckiblagajne where leto = :leto"});
    PoisciStevilko->ParamAt(0)->SetParamText(Leto);
    PoisciStevilko->Open();
    // Stays 0 when the year has no days yet, whether the query returns no row or a null maximum,
    // so the first day of a year gets number 1.
    std::int32_t Highest = 0;
    if (!PoisciStevilko->IsEmpty() && !PoisciStevilko->FieldByName("stevilka")->IsNull())
        Highest = PoisciStevilko->FieldByName("stevilka")->AsInteger();
    PoisciStevilko->Close();

    Command(*Ukaz, {"insert into zakljuckiblagajne", "(datum, uraotvoritve, stevilka, leto)",
                    "values(:datum, :uraotvoritve, :stevilka, :leto)"});
    // The parameters are set by position and have to follow the order in the values list. The
    // first is the bare date, by which the day is found again; the second carries the time of
    // opening.
    Ukaz->ParamAt(0)->SetParamDate(Danes);
    Ukaz->ParamAt(1)->SetParamDateTime(rezezo::LocalNow());
    Ukaz->ParamAt(2)->SetParamText(std::to_string(Highest + 1));
    Ukaz->ParamAt(3)->SetParamText(Leto);
    Ukaz->ExecSQL();
}

// Makes sure that the tables 1 to 144 exist. Rows already there keep their name, price and status.
void TdZentavo::PreveriMize()
{
    // One read of the names there are, then an insert for each missing one.
    Command(*Ukaz, {"select stevilka from mizenazivi"});
    Ukaz->Open();
    std::set<std::string> Existing;
    // The numbers are kept as text and compared as text, so a row stored as "01" would not count
    // as table 1. They are all collected before the inserts, which reuse the same query.
    for (Ukaz->First(); !Ukaz->Eof(); Ukaz->Next()) Existing.insert(FieldText(*Ukaz, "stevilka"));
    Ukaz->Close();
    for (int N = 1; N <= 144; ++N) {
        const std::string Number = std::to_string(N);
        if (Existing.count(Number) != 0) continue;
        Command(*Ukaz, {"insert into mizenazivi", "(stevilka, naziv)", "values(:stevilka, :naziv)"});
        // The number also serves as the name until someone changes it; the remaining columns are
        // left to the table.
        Ukaz->ParamAt(0)->SetParamText(Number);
        Ukaz->ParamAt(1)->SetParamText(Number);
        Ukaz->ExecSQL();
    }
}

// Afterwards the methods that read the settings, such as NapisOkna and AliZaresFURS, need their
// queries opened again first.
void TdZentavo::PozapriBaze()
{
    for (TREZEZOQuery* Query :
         {Uporabniki, MaticniPodatki, MaticniPodatkiFURS, DokMemDokument, MemPozicije, DokPozicije, Ukaz, NacinPlacila,
          Artikli, BlagovneSkupine, Stranka, ArtikliNaGumbih, SpominPozicije, Klavzule, PoisciStevilko,
          PoisciZaporednoStevilko, KontrolaVerzije})
        Query->Close();
}

// Needs MaticniPodatkiFURS open. The certificate's path is looked up under the program folder, so
// cert/blagajna.p12 means a file in its cert subfolder.
bool TdZentavo::AliZaresFURS() const
{
    return shell::AliZaresFURS(MaticniPodatkiFURS->FieldByName("Produkcija")->AsBoolean(),
                               FieldText(*MaticniPodatkiFURS, "CertifikatFURS"), Folders_.ProgramFolder);
}

// Gives for example "Trgovina - 17.02.10 - Kavarna Lipa - 2026". The version is the program's own,
// not the stored one, and the year is the one set by OdpriMaticnePodatke, which must have run
// before.
QString TdZentavo::NapisOkna() const
{
    return QString::fromStdString(FieldText(*MaticniPodatki, "AktivnaBaza")) + " - " + VerzijaPrograma->Text() +
           " - " + QString::fromStdString(FieldText(*MaticniPodatki, "Naziv1")) + " - " + TrenutnoTekoceLeto->Text();
}

}  // namespace korvex::shell
