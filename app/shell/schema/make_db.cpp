/*
 * Holds the column, index and option lists of the application's tables and brings a database
 * folder to that layout. MakeDatabase first refuses a folder left by an interrupted restructure,
 * then opens an upgrade window and walks Tables in order, creating what is missing and
 * restructuring each table through one reused table object. After that it adds the rows a new
 * database cannot do without and, when asked, writes the version. The progress bar is shared
 * state: SetProgressTarget chooses it and TProgressHandler moves it. Queries against these tables
 * have to wait until the table loop has released its exclusive hold.
 */
#include "app/shell/schema/make_db.h"

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "engine/dataset/rezezo_session.h"
#include "platform/os/os_system.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

using rezezo::dataset::icFull;
using rezezo::dataset::icNone;

namespace {

// The four defaults the program chooses itself. They name no real host and
// no valid tax number (the check digit of 99999999 is 4).
constexpr const char* MakerPictureHost = "www.korvex.invalid";
// Eight characters, which is exactly the width of the Halmira column in PodatkiMaticniFURS that
// takes it as its default; a longer value would not fit the column.
constexpr const char* MakerTaxNumber = "99999999";
// This and the next address are defaults of two separate columns, URLFURS and URLFURSTest, each
// 100 characters wide. They are column defaults, so editing them here changes what new rows
// receive and not what a saved row already holds.
constexpr const char* FiscalProductionUrl = "https://blagajne.furs.invalid:9003/v1/cash_registers";
constexpr const char* FiscalTestUrl = "https://blagajne-test.furs.invalid:9002/v1/cash_registers";

// Artikli.dat
constexpr TColumnSpec ArtikliColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"Opis1", TColumnType::S, 40, nullptr},
    {"EAN", TColumnType::S, 13, nullptr},
    {"Kolicina", TColumnType::F, 0, "0"},
    {"Cena", TColumnType::F, 0, "0"},
    {"Rabat", TColumnType::F, 0, "0"},
    {"Pc", TColumnType::F, 0, "0"},
    {"DDV", TColumnType::F, 0, "0"},
    {"Marza", TColumnType::F, 0, "0"},
    {"Enota", TColumnType::S, 3, "Kos"},
    {"AliZaloga", TColumnType::S, 3, "Da"},
    {"Skupina", TColumnType::S, 13, nullptr},
    {"PodSkupina", TColumnType::S, 13, nullptr},
    {"PrimarniDobavitelj", TColumnType::S, 20, nullptr},
    {"Status", TColumnType::S, 3, nullptr},
    {"AliDeljenaSifra", TColumnType::S, 2, "Ne"},
    {"KriticnaZaloga", TColumnType::F, 0, "0"},
    {"Vhcena", TColumnType::F, 0, "0"},
    {"HHCena", TColumnType::F, 0, "0"},
    {"Embalaza", TColumnType::S, 13, nullptr},
    {"Povracilo", TColumnType::F, 0, "0"},
    {"Pretvorba", TColumnType::S, 13, nullptr},
    {"KolicinaPretvorbe", TColumnType::F, 0, "1"},
    {"FinKolicina", TColumnType::F, 0, "0"},
    {"FinCena", TColumnType::F, 0, "0"},
    {"FinPc", TColumnType::F, 0, "0"},
    {"TipStoritve", TColumnType::S, 1, "B"},
    {"Veljavnost", TColumnType::I, 0, "0"},
    {"Parameter1", TColumnType::S, 20, nullptr},
    {"Inventura", TColumnType::F, 0, "0"},
    {"Kuhinja", TColumnType::B, 0, nullptr},
    {"ZadnjaProdaja", TColumnType::D, 0, nullptr},
    {"SpletnaTrgovina", TColumnType::B, 0, "False"},
    {"Parameter2", TColumnType::S, 20, nullptr},
    {"Parameter3", TColumnType::S, 20, nullptr},
    {"PodPodSkupina", TColumnType::S, 13, nullptr},
    {"DrugiOpis", TColumnType::S, 40, nullptr},
    {"AngOpis1", TColumnType::S, 40, nullptr},
    {"AngDrugiOpis", TColumnType::S, 40, nullptr},
    {"ZalogaKonsignacije", TColumnType::F, 0, "0"},
    {"FinKonsignacije", TColumnType::F, 0, "0"},
    {"Parameter4", TColumnType::S, 20, nullptr},
    {"Parameter5", TColumnType::S, 20, nullptr},
    {"Parameter6", TColumnType::S, 20, nullptr},
    {"VPC1", TColumnType::F, 0, "0"},
    {"VPC2", TColumnType::F, 0, "0"},
    {"Aktiven", TColumnType::B, 0, nullptr},
    {"Gostinec", TColumnType::S, 8, "Pijača"},
    {"Rezervacije", TColumnType::F, 0, "0"},
    {"VPC3", TColumnType::F, 0, "0"},
    {"VPC4", TColumnType::F, 0, "0"},
    {"VPC5", TColumnType::F, 0, "0"},
    {"Tehtnica", TColumnType::B, 0, "False"},
    {"Etanol", TColumnType::F, 0, "0"},
    {"GlavnaZaloga", TColumnType::F, 0, "0"},
    {"Pon", TColumnType::B, 0, "True"},
    {"Tor", TColumnType::B, 0, "True"},
    {"Sre", TColumnType::B, 0, "True"},
    {"Cet", TColumnType::B, 0, "True"},
    {"Pet", TColumnType::B, 0, "True"},
    {"Sob", TColumnType::B, 0, "True"},
    {"Ned", TColumnType::B, 0, "True"},
    {"UraDo", TColumnType::S, 8, "24:00"},
    {"Opomba", TColumnType::M, 0, nullptr},
    {"Parameter7", TColumnType::S, 20, nullptr},
    {"Parameter8", TColumnType::S, 20, nullptr},
    {"Parameter9", TColumnType::S, 20, nullptr},
    {"Teza", TColumnType::F, 0, "0"},
    {"Nadsifra", TColumnType::S, 15, nullptr},
    {"Parameter10", TColumnType::S, 20, nullptr},
    {"Parameter11", TColumnType::S, 20, nullptr},
    {"Parameter12", TColumnType::S, 20, nullptr},
    {"Parameter13", TColumnType::S, 20, nullptr},
    {"SestavaArtikla", TColumnType::S, 500, nullptr},
    {"Android", TColumnType::B, 0, "False"},
    {"Kratko", TColumnType::S, 15, nullptr},
    {"Slika", TColumnType::S, 100, nullptr},
    {"Barva", TColumnType::S, 10, "$00FFAE1F"},
    {"GumbBlagajne", TColumnType::B, 0, "True"},
    {"LastnaCena", TColumnType::F, 0, "0"},
    {"Proteini", TColumnType::F, 0, "0"},
    {"Hidrati", TColumnType::F, 0, "0"},
    {"Mascobe", TColumnType::F, 0, "0"},
    {"Kalorije", TColumnType::F, 0, "0"},
    {"IntrastatTarifa", TColumnType::S, 8, nullptr},
    {"IntrastatPoreklo", TColumnType::S, 8, nullptr},
    {"IntrastatPretvorba", TColumnType::F, 0, "1"},
};
// Only Prvi is unique, because DefineSchemaTable gives ixUnique to the primary index alone. Two
// rows with the same Sifra or EAN are therefore accepted by the table, and code that needs them
// distinct has to check for itself. This is the one table whose indexes, Prvi included, all go
// without compression.
constexpr TIndexSpec ArtikliIndexes[] = {
    {"Prvi", "Zapst", true, icNone},
    {"Sifra", "Sifra", false, icNone},
    {"EAN", "EAN", false, icNone},
    {"Opis1", "Opis1", false, icNone},
};

// BlagovneSkupine.dat
constexpr TColumnSpec BlagovneSkupineColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"Opis1", TColumnType::S, 40, nullptr},
    {"Tip", TColumnType::S, 15, "Vse"},
    {"Nadrejena", TColumnType::S, 13, nullptr},
    {"Mesto", TColumnType::I, 0, "0"},
    {"Barva", TColumnType::S, 10, "$00FFAE1F"},
};
// Nadrejena has the same type and width as Sifra but no index of its own, so only lookups by
// Zapst, Sifra or Opis1 are served here.
constexpr TIndexSpec BlagovneSkupineIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Sifra", "Sifra", false, icFull},
    {"Opis1", "Opis1", false, icFull},
};

// DDVDokumenti.dat
constexpr TColumnSpec DDVDokumentiColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Stevilka", TColumnType::S, 10, nullptr},
    {"Leto", TColumnType::S, 4, nullptr},
    {"Datum", TColumnType::D, 0, nullptr},
    {"Kljuc", TColumnType::S, 40, nullptr},
    {"Kreirano", TColumnType::DT, 0, nullptr},
    {"DatumRacuna", TColumnType::S, 10, nullptr},
    {"Ura", TColumnType::S, 5, nullptr},
    {"Poslovalnica", TColumnType::S, 22, nullptr},
    {"Blagajna", TColumnType::S, 5, nullptr},
    {"Stranka", TColumnType::S, 50, nullptr},
    {"IDKupca", TColumnType::S, 10, nullptr},
    {"Znesek", TColumnType::F, 0, "0"},
    {"DDV85", TColumnType::F, 0, "0"},
    {"DDV20", TColumnType::F, 0, "0"},
    {"Gotovina", TColumnType::F, 0, "0"},
    {"Kartice", TColumnType::F, 0, "0"},
    {"Ostalo", TColumnType::F, 0, "0"},
    {"DatumSpremembe", TColumnType::S, 10, nullptr},
    {"UraSpremembe", TColumnType::S, 5, nullptr},
    {"StSpremembe", TColumnType::I, 0, "0"},
    {"Razlog", TColumnType::S, 1, nullptr},
    {"OpisSpremembe", TColumnType::S, 50, nullptr},
    {"OsebaSpremembe", TColumnType::S, 30, nullptr},
    {"Opomba", TColumnType::S, 30, nullptr},
    {"Obroki", TColumnType::F, 0, "0"},
};
// Kljuc is the only way in besides the row number; Stevilka, Leto and Datum have no index. It is
// not unique, so several rows may carry the same Kljuc, for instance with different StSpremembe
// values.
constexpr TIndexSpec DDVDokumentiIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Kljuc", "Kljuc", false, icNone},
};

// DDVPozicije.dat
constexpr TColumnSpec DDVPozicijeColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Stevilka", TColumnType::S, 10, nullptr},
    {"Kljuc", TColumnType::S, 40, nullptr},
    {"Kreirano", TColumnType::DT, 0, nullptr},
    {"DatumRacuna", TColumnType::S, 10, nullptr},
    {"Poslovalnica", TColumnType::S, 22, nullptr},
    {"Blagajna", TColumnType::S, 5, nullptr},
    {"StPozicije", TColumnType::I, 0, "0"},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"Opis1", TColumnType::S, 50, nullptr},
    {"Kolicina", TColumnType::F, 0, "0"},
    {"Enota", TColumnType::S, 3, nullptr},
    {"Pc", TColumnType::F, 0, "0"},
    {"DDV85", TColumnType::F, 0, "0"},
    {"DDV20", TColumnType::F, 0, "0"},
    {"StSpremembe", TColumnType::I, 0, "0"},
    {"Opomba", TColumnType::S, 30, nullptr},
    {"Rabat", TColumnType::F, 0, "0"},
};
// Kljuc is a 40-character string here and in DDVDokumenti, so the same value fits both tables.
// Keep the two widths equal when changing either one. Many rows can share one Kljuc, with
// StPozicije to tell them apart.
constexpr TIndexSpec DDVPozicijeIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Kljuc", "Kljuc", false, icNone},
};

// Dokumenti.dat
constexpr TColumnSpec DokumentiColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Dokument", TColumnType::S, 2, nullptr},
    {"Stevilka", TColumnType::S, 10, nullptr},
    {"Datum", TColumnType::D, 0, nullptr},
    {"DatumDok", TColumnType::D, 0, nullptr},
    {"Znesek", TColumnType::F, 0, "0"},
    {"Stranka", TColumnType::S, 15, nullptr},
    {"NabZnesek", TColumnType::F, 0, "0"},
    {"Gotovina", TColumnType::F, 0, "0"},
    {"Kartice", TColumnType::F, 0, "0"},
    {"Negotovina", TColumnType::F, 0, "0"},
    {"Ostalo", TColumnType::F, 0, "0"},
    {"Boni", TColumnType::F, 0, "0"},
    {"Opis", TColumnType::S, 30, nullptr},
    {"Status", TColumnType::I, 0, "0"},
    {"ZaporednaStevilka", TColumnType::I, 0, "0"},
    {"Leto", TColumnType::S, 4, nullptr},
    {"Kreirano", TColumnType::DT, 0, nullptr},
    {"Zakljuceno", TColumnType::DT, 0, nullptr},
    {"SifraUporabnika", TColumnType::S, 5, nullptr},
    {"VrstaKartice1", TColumnType::S, 10, nullptr},
    {"Kartica1", TColumnType::F, 0, "0"},
    {"VrstaKartice2", TColumnType::S, 10, nullptr},
    {"Kartica2", TColumnType::F, 0, "0"},
    {"Izvoz", TColumnType::I, 0, "0"},
    {"Poslovalnica", TColumnType::S, 22, nullptr},
    {"Kljuc", TColumnType::S, 40, nullptr},
    {"Tekst1", TColumnType::S, 80, nullptr},
    {"Tekst2", TColumnType::S, 80, nullptr},
    {"StrankaBon", TColumnType::S, 15, nullptr},
    {"StrankaOstalo", TColumnType::S, 15, nullptr},
    {"miniMAXID", TColumnType::S, 15, nullptr},
    {"Fakturirano", TColumnType::I, 0, "0"},
    {"DatumDob", TColumnType::D, 0, nullptr},
    {"Tekst3", TColumnType::S, 80, nullptr},
    {"Tekst4", TColumnType::S, 80, nullptr},
    {"VrstaLastneRabe", TColumnType::I, 0, "0"},
    {"Zaprto", TColumnType::B, 0, "False"},
    {"Naslovnik", TColumnType::S, 20, nullptr},
    {"VrstaCene", TColumnType::S, 5, "MPC"},
    {"Odprema", TColumnType::S, 20, "Osebno"},
    {"Placilo", TColumnType::S, 15, "TRR"},
    {"Osnova20", TColumnType::F, 0, "0"},
    {"DDV20", TColumnType::F, 0, "0"},
    {"Osnova85", TColumnType::F, 0, "0"},
    {"DDV85", TColumnType::F, 0, "0"},
    {"Osnova0", TColumnType::F, 0, "0"},
    {"DDV0", TColumnType::F, 0, "0"},
    {"LKW", TColumnType::S, 40, nullptr},
    {"Pariteta", TColumnType::S, 40, nullptr},
    {"Bruto", TColumnType::S, 20, nullptr},
    {"Neto", TColumnType::S, 20, nullptr},
    {"Narocilo", TColumnType::S, 40, nullptr},
    {"Potnik", TColumnType::S, 5, nullptr},
    {"Skladisce", TColumnType::S, 5, "1"},
    {"NOsnova20", TColumnType::F, 0, "0"},
    {"NDDV20", TColumnType::F, 0, "0"},
    {"NOsnova85", TColumnType::F, 0, "0"},
    {"NDDV85", TColumnType::F, 0, "0"},
    {"VrstaKupona", TColumnType::S, 10, nullptr},
    {"StevilkaKupona", TColumnType::S, 20, nullptr},
    {"ERACUNIID", TColumnType::S, 15, nullptr},
    {"Obroki", TColumnType::F, 0, "0"},
    {"Kopija", TColumnType::I, 0, "0"},
    {"IzvorKljuc", TColumnType::S, 40, nullptr},
    {"StornoRacun", TColumnType::S, 30, nullptr},
    {"StornoDatumUra", TColumnType::DT, 0, nullptr},
    {"PoslovniProstor", TColumnType::S, 20, nullptr},
    {"ElektronskaNaprava", TColumnType::S, 20, nullptr},
    {"VKRSet", TColumnType::S, 2, nullptr},
    {"VKRStevilka", TColumnType::S, 20, nullptr},
    {"Parameter1", TColumnType::S, 20, nullptr},
};
// Each index covers a single column. No index joins Dokument, Stevilka, Leto and Poslovalnica, so
// the table itself does not stop two rows from having the same combination; a rule of that kind
// has to be kept by the code that writes the rows.
constexpr TIndexSpec DokumentiIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Datum", "Datum", false, icFull},
    {"Dokument", "Dokument", false, icNone},
    {"Stevilka", "Stevilka", false, icNone},
    {"Poslovalnica", "Poslovalnica", false, icNone},
    {"Leto", "Leto", false, icNone},
    {"Kljuc", "Kljuc", false, icNone},
};

// DokumentiKopije.dat
constexpr TColumnSpec DokumentiKopijeColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Kopija", TColumnType::I, 0, "0"},
    {"Dokument", TColumnType::S, 2, nullptr},
    {"Stevilka", TColumnType::S, 10, nullptr},
    {"Leto", TColumnType::S, 4, nullptr},
    {"Izpisano", TColumnType::DT, 0, nullptr},
    {"SifraUporabnika", TColumnType::S, 5, nullptr},
    {"Poslovalnica", TColumnType::S, 22, nullptr},
    {"Kljuc", TColumnType::S, 40, nullptr},
    {"PoslovniProstor", TColumnType::S, 20, nullptr},
    {"ElektronskaNaprava", TColumnType::S, 20, nullptr},
};
// Kljuc is left non-unique so that one value can appear in several rows, each with its own Kopija
// and Izpisano.
constexpr TIndexSpec DokumentiKopijeIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Kljuc", "Kljuc", false, icNone},
};

// Drzave.dat
constexpr TColumnSpec DrzaveColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Sifra", TColumnType::S, 2, nullptr},
    {"Naziv", TColumnType::S, 40, nullptr},
    {"Koda", TColumnType::S, 3, nullptr},
    {"EU", TColumnType::S, 2, "NE"},
};
// Sifra is indexed but not unique. When comparing the EU column, mind that its default is the
// upper-case text "NE", while the yes/no text columns of Artikli and Stranke default to "Ne".
constexpr TIndexSpec DrzaveIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Sifra", "Sifra", false, icFull},
    {"Naziv", "Naziv", false, icFull},
};

// FURS.dat
constexpr TColumnSpec FURSColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Kljuc", TColumnType::S, 40, nullptr},
    {"ZOI", TColumnType::S, 40, nullptr},
    {"EOR", TColumnType::S, 40, nullptr},
    {"IDSporocila", TColumnType::S, 36, nullptr},
    {"DatumUraPosiljanja", TColumnType::DT, 0, nullptr},
    {"Davcna", TColumnType::S, 8, nullptr},
    {"DatumUraRacuna", TColumnType::DT, 0, nullptr},
    {"Stevilcenje", TColumnType::S, 1, nullptr},
    {"PoslovniProstor", TColumnType::S, 20, nullptr},
    {"ElektronskaNaprava", TColumnType::S, 20, nullptr},
    {"StevilkaRacuna", TColumnType::S, 20, nullptr},
    {"IDKupca", TColumnType::S, 20, nullptr},
    {"ZnesekRacuna", TColumnType::F, 0, "0"},
    {"ZnesekPovracil", TColumnType::F, 0, "0"},
    {"ZnesekZaPlacilo", TColumnType::F, 0, "0"},
    {"SStopnjaDDV", TColumnType::F, 0, "0"},
    {"SOsnovaDDV", TColumnType::F, 0, "0"},
    {"SZnesekDDV", TColumnType::F, 0, "0"},
    {"ZStopnjaDDV", TColumnType::F, 0, "0"},
    {"ZOsnovaDDV", TColumnType::F, 0, "0"},
    {"ZZnesekDDV", TColumnType::F, 0, "0"},
    {"PStopnjaDDV", TColumnType::F, 0, "0"},
    {"POsnovaDDV", TColumnType::F, 0, "0"},
    {"PZnesekDDV", TColumnType::F, 0, "0"},
    {"OprosceneDobave", TColumnType::F, 0, "0"},
    {"Dobave76Clen", TColumnType::F, 0, "0"},
    {"NeobdavcljiveDobave", TColumnType::F, 0, "0"},
    {"PosebnaUreditev", TColumnType::F, 0, "0"},
    {"Prodajalec", TColumnType::S, 8, nullptr},
    {"Neslovenec", TColumnType::B, 0, "False"},
    {"NaknadnoPosiljanje", TColumnType::B, 0, "False"},
    {"OrgZOI", TColumnType::S, 120, nullptr},
    {"DrugiDavki", TColumnType::F, 0, "0"},
    {"VSistemu", TColumnType::B, 0, "False"},
    {"PoslovniProstorStorna", TColumnType::S, 20, nullptr},
    {"ElektronskaNapravaStorna", TColumnType::S, 20, nullptr},
    {"StevilkaRacunaStorna", TColumnType::S, 20, nullptr},
    {"DatumUraRacunaStorna", TColumnType::DT, 0, nullptr},
    {"VKRSet", TColumnType::S, 2, nullptr},
    {"VKRStevilka", TColumnType::S, 12, nullptr},
    {"NStopnjaDDV", TColumnType::F, 0, "0"},
    {"NOsnovaDDV", TColumnType::F, 0, "0"},
    {"NZnesekDDV", TColumnType::F, 0, "0"},
    {"DatumUraPopravka", TColumnType::DT, 0, nullptr},
    {"ZaporednaPopravka", TColumnType::I, 0, "0"},
};
// Kljuc has the same width as in Dokumenti, yet its index is compressed here and uncompressed
// there. VKRStevilka also differs between the two tables: 12 characters here, 20 in Dokumenti, so
// the narrower width limits a value that has to go into both.
constexpr TIndexSpec FURSIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Kljuc", "Kljuc", false, icFull},
};

// Klavzule.dat
constexpr TColumnSpec KlavzuleColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Sifra", TColumnType::S, 3, nullptr},
    {"Namen", TColumnType::S, 30, nullptr},
    {"Opis", TColumnType::M, 0, nullptr},
    {"Kljuc", TColumnType::S, 40, nullptr},
    {"TujiOpis", TColumnType::M, 0, nullptr},
};
// The two memo columns, Opis and TujiOpis, take no part in an index, and neither does the
// three-character Sifra; rows are reached by Zapst or Kljuc.
constexpr TIndexSpec KlavzuleIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Kljuc", "Kljuc", false, icFull},
};

// Kuponi.dat
constexpr TColumnSpec KuponiColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"SifraKupona", TColumnType::S, 10, nullptr},
    {"OpisKupona", TColumnType::S, 20, nullptr},
    {"Oblika", TColumnType::S, 1, nullptr},
    {"Popust", TColumnType::F, 0, nullptr},
    {"Aktiven", TColumnType::B, 0, "False"},
    {"Slikica", TColumnType::G, 0, nullptr},
    {"VrstniRed", TColumnType::I, 0, "0"},
    {"ObveznaStevilka", TColumnType::B, 0, "True"},
};
// VrstniRed defaults to 0, so rows saved without a chosen position all share the key 0. That works
// only because this index is not unique.
constexpr TIndexSpec KuponiIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"VrstniRed", "VrstniRed", false, icFull},
};

// Mize.dat
constexpr TColumnSpec MizeColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Stevilka", TColumnType::S, 10, nullptr},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"Opis1", TColumnType::S, 40, nullptr},
    {"Kolicina", TColumnType::F, 0, "0"},
    {"VhCena", TColumnType::F, 0, "0"},
    {"Cena", TColumnType::F, 0, "0"},
    {"Rabat", TColumnType::F, 0, "0"},
    {"Pc", TColumnType::F, 0, "0"},
    {"DDV", TColumnType::F, 0, "0"},
    {"Status", TColumnType::I, 0, "0"},
    {"Kreirano", TColumnType::DT, 0, nullptr},
    {"Zakljuceno", TColumnType::DT, 0, nullptr},
    {"Tip", TColumnType::S, 1, "B"},
    {"SifraUporabnika", TColumnType::S, 5, nullptr},
    {"DodatenTekst", TColumnType::M, 0, nullptr},
};
// Stevilka repeats, since each row holds one Sifra with its Kolicina and Pc, and several such rows
// can belong to the same Stevilka. Making this index unique would limit each Stevilka to one row.
constexpr TIndexSpec MizeIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Stevilka", "Stevilka", false, icNone},
};

// MizeNazivi.dat
constexpr TColumnSpec MizeNaziviColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Stevilka", TColumnType::S, 10, nullptr},
    {"Naziv", TColumnType::S, 20, nullptr},
    {"Cena", TColumnType::F, 0, "0"},
    {"Status", TColumnType::I, 0, "1"},
};
// Stevilka has the same ten-character width as in Mize. Note the Status default of 1 in this
// table; the integer Status columns of the other tables start at 0.
constexpr TIndexSpec MizeNaziviIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Stevilka", "Stevilka", false, icNone},
};

// NacinPlacila.dat
constexpr TColumnSpec NacinPlacilaColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"VrstaPlacila", TColumnType::S, 10, nullptr},
    {"Znesek", TColumnType::F, 0, nullptr},
    {"Slikica", TColumnType::G, 0, nullptr},
    {"OpisKartice", TColumnType::S, 20, nullptr},
    {"Oblika", TColumnType::S, 1, nullptr},
    {"Popust", TColumnType::F, 0, nullptr},
    {"Aktiven", TColumnType::B, 0, nullptr},
    {"KodaKartice", TColumnType::S, 5, nullptr},
    {"KodaKartice1", TColumnType::S, 5, nullptr},
    {"SifraPOSPartnerja", TColumnType::S, 7, nullptr},
};
// The only table with nothing but its primary index. Znesek, Popust and Aktiven have no default
// here, unlike most number and flag columns, so a row inserted without them does not start from 0
// or False.
constexpr TIndexSpec NacinPlacilaIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
};

// Obcine.dat
constexpr TColumnSpec ObcineColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Sifra", TColumnType::S, 5, nullptr},
    {"Naziv", TColumnType::S, 40, nullptr},
};
// Sifra and Naziv each have their own index, which lets rows be found or sorted by either; neither
// one forces the values to be distinct.
constexpr TIndexSpec ObcineIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Sifra", "Sifra", false, icFull},
    {"Naziv", "Naziv", false, icFull},
};

// PodatkiMaticni.dat
constexpr TColumnSpec PodatkiMaticniColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Naziv1", TColumnType::S, 40, nullptr},
    {"Naziv2", TColumnType::S, 40, nullptr},
    {"Naslov1", TColumnType::S, 40, nullptr},
    {"Naslov2", TColumnType::S, 40, nullptr},
    {"Posta", TColumnType::S, 15, nullptr},
    {"Kraj", TColumnType::S, 40, nullptr},
    {"ID", TColumnType::S, 15, nullptr},
    {"Zavezanec", TColumnType::S, 2, "Da"},
    {"VnosSCitalcem", TColumnType::B, 0, "False"},
    {"TouchScreen", TColumnType::B, 0, "False"},
    {"Leto", TColumnType::S, 4, "2007"},
    {"VrsteKartic", TColumnType::S, 2, "Ne"},
    {"VodeceNicle", TColumnType::B, 0, "False"},
    {"VodenjeZalog", TColumnType::B, 0, "True"},
    {"Jezik", TColumnType::S, 3, "SLO"},
    {"POSTiskalnik", TColumnType::S, 40, nullptr},
    {"POSDisplay", TColumnType::S, 40, nullptr},
    {"POSPredal", TColumnType::S, 10, "Brez"},
    {"POSEAN", TColumnType::S, 4, "COM2"},
    {"POSTerminal", TColumnType::S, 4, "COM3"},
    {"ObvezenProdajalec", TColumnType::B, 0, "False"},
    {"BrisanjeVrsticNaKasi", TColumnType::B, 0, "True"},
    {"IskanjeSamoZaloge", TColumnType::B, 0, "False"},
    {"DisplayTekst1", TColumnType::S, 20, "Lep dan želimo"},
    {"DisplayTekst2", TColumnType::S, 20, nullptr},
    {"KodaEnote", TColumnType::S, 20, nullptr},
    {"BlagajnaZEmbalazo", TColumnType::B, 0, "False"},
    {"Barve", TColumnType::S, 30, nullptr},
    {"StZadetkov", TColumnType::S, 4, nullptr},
    {"MapaIzmenjave", TColumnType::S, 100, nullptr},
    {"POSTipTiskalnika", TColumnType::S, 30, nullptr},
    {"POSTiskalnikCP", TColumnType::S, 5, nullptr},
    {"VrsticeNaKoncu", TColumnType::I, 0, "0"},
    {"POSTekst1", TColumnType::S, 40, nullptr},
    {"POSTekst2", TColumnType::S, 40, nullptr},
    {"POSTekst3", TColumnType::S, 40, nullptr},
    {"DecimalkeKolicine", TColumnType::I, 0, "2"},
    {"UraNaRacunu", TColumnType::B, 0, "True"},
    {"RacunBrezSifre", TColumnType::B, 0, "False"},
    {"RacunBrezGlave", TColumnType::B, 0, "False"},
    {"EnotaDenarja", TColumnType::S, 3, "€"},
    {"Pretvorbe", TColumnType::B, 0, "False"},
    {"PrepovedPopustov", TColumnType::B, 0, "False"},
    {"StevilkaKase", TColumnType::S, 2, nullptr},
    {"PrepovedVrstice", TColumnType::B, 0, "False"},
    {"TipBlagajne", TColumnType::S, 10, "BLAGAJNA"},
    {"PrepovedPlacil", TColumnType::B, 0, "False"},
    {"Navezava", TColumnType::S, 15, nullptr},
    {"AvtomatikaNavezave", TColumnType::B, 0, "False"},
    {"Posebnost", TColumnType::S, 15, "brez"},
    {"KratekZakljucek", TColumnType::B, 0, "False"},
    {"MapaIzmenjave1", TColumnType::S, 100, nullptr},
    {"AktivnaBaza", TColumnType::S, 20, nullptr},
    {"MapaIzmenjave2", TColumnType::S, 100, nullptr},
    {"MaxKolicine", TColumnType::I, 0, "999"},
    {"SifraBPBlagajna", TColumnType::S, 3, nullptr},
    {"SifraBPBlagajnik", TColumnType::S, 7, nullptr},
    {"SifraPOSPartnerja", TColumnType::S, 7, nullptr},
    {"TockeNaBon", TColumnType::I, 0, "0"},
    {"TRR", TColumnType::S, 40, nullptr},
    {"OstaliPodatki1", TColumnType::S, 40, nullptr},
    {"OstaliPodatki2", TColumnType::S, 40, nullptr},
    {"CrtnaKodaNalepke", TColumnType::S, 10, nullptr},
    {"VrstaZalog", TColumnType::S, 10, "Blagovne"},
    {"NegotovinaJeDobavnica", TColumnType::B, 0, "False"},
    {"MiniMAXOrganizacija", TColumnType::S, 20, nullptr},
    {"MiniMAXAnalitika", TColumnType::S, 20, nullptr},
    {"MiniMAXURL", TColumnType::S, 100, nullptr},
    {"MiniMAXGeslo", TColumnType::S, 20, nullptr},
    {"AliIzpisGlave", TColumnType::B, 0, "True"},
    {"AliIzpisOkvirckov", TColumnType::B, 0, "True"},
    {"AliIzpisLogotipa", TColumnType::B, 0, "False"},
    {"FTPMapa", TColumnType::S, 30, nullptr},
    {"AliIzpisNoge", TColumnType::B, 0, "True"},
    {"MiniMAXSplosni", TColumnType::S, 20, nullptr},
    {"DniValute", TColumnType::I, 0, "8"},
    {"Noga", TColumnType::S, 200, nullptr},
    {"ArtikliSSestavnico", TColumnType::B, 0, "False"},
    {"Verzija", TColumnType::S, 10, nullptr},
    {"LastnaEAN", TColumnType::S, 10, nullptr},
    {"VraciloNaRacun", TColumnType::B, 0, "False"},
    {"Zavihek1", TColumnType::S, 20, nullptr},
    {"Zavihek2", TColumnType::S, 20, nullptr},
    {"Zavihek3", TColumnType::S, 20, nullptr},
    {"Zavihek4", TColumnType::S, 20, nullptr},
    {"PrometNaZakljucek", TColumnType::B, 0, "True"},
    {"SirinaPapirja", TColumnType::I, 0, "40"},
    {"IskanjeArtiklov", TColumnType::S, 20, "enojno"},
    {"ArtikliSStevilkami", TColumnType::B, 0, "False"},
    {"ZadnjaPrijava", TColumnType::D, 0, nullptr},
    {"GumbBlagajne", TColumnType::S, 10, "Zapomni"},
    {"BlokadaKaseVMinus", TColumnType::B, 0, "False"},
    {"VrsticeNad", TColumnType::I, 0, "0"},
    {"PrijavaPoMPRacunu", TColumnType::B, 0, "False"},
    {"IzpisEANDobavnico", TColumnType::B, 0, "False"},
    {"IzpisEANFakturo", TColumnType::B, 0, "False"},
    {"KontoLR", TColumnType::S, 10, nullptr},
    {"KontoStoritveLR", TColumnType::S, 10, nullptr},
    {"VelikostKode", TColumnType::I, 0, "11"},
    {"Konto1LR", TColumnType::S, 10, nullptr},
    {"Konto1StoritveLR", TColumnType::S, 10, nullptr},
    {"Konto2LR", TColumnType::S, 10, nullptr},
    {"Konto2StoritveLR", TColumnType::S, 10, nullptr},
    {"NazivLR", TColumnType::S, 20, nullptr},
    {"Naziv1LR", TColumnType::S, 20, nullptr},
    {"Naziv2LR", TColumnType::S, 20, nullptr},
    {"VecEan", TColumnType::B, 0, "False"},
    {"DniUrnika", TColumnType::I, 0, "6"},
    {"UrnikOd", TColumnType::I, 0, "8"},
    {"UrnikDo", TColumnType::I, 0, "19"},
    {"VklopUrnik", TColumnType::B, 0, "False"},
    {"DnevniArhiv", TColumnType::B, 0, "False"},
    {"MapaArhiva", TColumnType::S, 100, nullptr},
    {"DriveArhiva", TColumnType::S, 2, nullptr},
    {"TelefonKontakta", TColumnType::S, 15, nullptr},
    {"MailKontakta", TColumnType::S, 30, nullptr},
    {"ImeKontakta", TColumnType::S, 30, nullptr},
    {"Reklama", TColumnType::B, 0, "True"},
    {"TRR2", TColumnType::S, 40, nullptr},
    {"EMAIL", TColumnType::S, 40, nullptr},
    {"IzvozPrometa", TColumnType::S, 25, "ni izvoza prometa"},
    {"MestoPrometa", TColumnType::S, 25, "brez"},
    {"IzvozZaloga", TColumnType::S, 25, "ni izvoza zaloge"},
    {"MestoZaloga", TColumnType::S, 25, "brez"},
    {"IskanjePoEAN", TColumnType::B, 0, "True"},
    {"IskanjePoPC", TColumnType::B, 0, "True"},
    {"IskanjePoSifri", TColumnType::B, 0, "True"},
    {"RobEtiket3651", TColumnType::I, 0, "3"},
    {"VecEnot", TColumnType::B, 0, "False"},
    {"AkcijeDnevne", TColumnType::B, 0, "False"},
    {"AkcijeUrne", TColumnType::B, 0, "False"},
    {"EMAILRac", TColumnType::S, 40, nullptr},
    {"EMAILUprava", TColumnType::S, 40, nullptr},
    {"MailDobavnicVEnoto", TColumnType::B, 0, "False"},
    {"MailDokumentovVRac", TColumnType::B, 0, "False"},
    {"MailZakljuckaVRac", TColumnType::B, 0, "False"},
    {"StrogiZakljucek", TColumnType::B, 0, "False"},
    {"PrometNaFTP", TColumnType::B, 0, "False"},
    {"ParameterArtiklov1", TColumnType::S, 15, nullptr},
    {"MailHost", TColumnType::S, 40, nullptr},
    {"MailPort", TColumnType::I, 0, "110"},
    {"MailUserID", TColumnType::S, 25, nullptr},
    {"MailGeslo", TColumnType::S, 25, nullptr},
    {"MailNaslov", TColumnType::S, 40, nullptr},
    {"FiksnaMarza", TColumnType::B, 0, "False"},
    {"TouchTipkovnica", TColumnType::B, 0, "False"},
    {"TehtaneSifre", TColumnType::B, 0, "True"},
    {"OsnovaNaParagonu", TColumnType::B, 0, "False"},
    {"KontrolaTDr", TColumnType::B, 0, "False"},
    {"OffLine", TColumnType::S, 15, nullptr},
    {"IzpisProdajalca", TColumnType::B, 0, "True"},
    {"SamoPrometVmM", TColumnType::B, 0, "False"},
    {"MasterKotTrgovina", TColumnType::B, 0, "False"},
    {"CrtnaKodaNaMPRacun", TColumnType::B, 0, "False"},
    {"IzvozStrankFTP", TColumnType::B, 0, "False"},
    {"StrankeIstiID", TColumnType::B, 0, "False"},
    {"VrsticePavza", TColumnType::I, 0, "0"},
    {"RocniTerminal", TColumnType::S, 20, "Brez"},
    {"Nalogi", TColumnType::B, 0, "False"},
    {"AlterIskanje", TColumnType::B, 0, "False"},
    {"POSTisk2", TColumnType::S, 40, nullptr},
    {"POSTipTisk2", TColumnType::S, 30, nullptr},
    {"POSTiskCP2", TColumnType::S, 5, nullptr},
    {"VrsticeNaDnu2", TColumnType::I, 0, "0"},
    {"Kuhinja", TColumnType::B, 0, nullptr},
    {"ZalogaNaMPRacun", TColumnType::B, 0, "False"},
    {"StevilkaMP", TColumnType::I, 0, "0"},
    {"StroskiPrevzema", TColumnType::B, 0, "False"},
    {"BoniteteOd", TColumnType::D, 0, nullptr},
    {"BoniteteDo", TColumnType::D, 0, nullptr},
    {"HitraBlagajna", TColumnType::B, 0, "False"},
    {"POSBoudRate", TColumnType::S, 10, "9600"},
    {"UporabaLestvice", TColumnType::B, 0, "False"},
    {"LokalniPromet", TColumnType::B, 0, "True"},
    {"Boni", TColumnType::B, 0, "False"},
    {"Vasco12", TColumnType::S, 10, "120000"},
    {"Vasco76", TColumnType::S, 10, "760000"},
    {"Vasco2620", TColumnType::S, 10, "260020"},
    {"Vasco2685", TColumnType::S, 10, "260010"},
    {"Vasco0", TColumnType::S, 10, "260030"},
    {"VascoGot", TColumnType::S, 10, "1090"},
    {"VascoKar", TColumnType::S, 10, "1614"},
    {"VascoBon", TColumnType::S, 10, "1031"},
    {"VascoOst", TColumnType::S, 10, "1022"},
    {"VascoNeg", TColumnType::S, 10, "1039"},
    {"VascoAnalitika", TColumnType::S, 15, nullptr},
    {"Vasco76Storitve", TColumnType::S, 10, "7601"},
    {"ParameterArtiklov2", TColumnType::S, 15, nullptr},
    {"ParameterArtiklov3", TColumnType::S, 15, nullptr},
    {"NivojiBlagSkupin", TColumnType::I, 0, "2"},
    {"DodatniOpisArtiklov", TColumnType::B, 0, "False"},
    {"Konsignacija", TColumnType::B, 0, "False"},
    {"Vasco10", TColumnType::S, 10, "1000"},
    {"BlagovneDrevo", TColumnType::B, 0, "False"},
    {"IskanjePoBlagovnih", TColumnType::B, 0, "False"},
    {"FontIskalnika", TColumnType::I, 0, "18"},
    {"ParameterArtiklov4", TColumnType::S, 15, nullptr},
    {"ParameterArtiklov5", TColumnType::S, 15, nullptr},
    {"ParameterArtiklov6", TColumnType::S, 15, nullptr},
    {"dTime", TColumnType::B, 0, "False"},
    {"KateriEmail", TColumnType::S, 15, "Tamberic"},
    {"VrstniRedArt", TColumnType::S, 20, "po šifri artikla"},
    {"Nabavne", TColumnType::B, 0, "False"},
    {"VPC1", TColumnType::B, 0, "False"},
    {"VPC2", TColumnType::B, 0, "False"},
    {"Veleprodaja", TColumnType::B, 0, "False"},
    {"ArhivNaIzhodu", TColumnType::B, 0, "True"},
    {"StrogaBlagajna", TColumnType::B, 0, "True"},
    {"VelikeMaleCrke", TColumnType::B, 0, "False"},
    {"IskanjePoPar1", TColumnType::B, 0, "False"},
    {"FontBlagajne", TColumnType::I, 0, "18"},
    {"KontrolaKriticne", TColumnType::B, 0, "False"},
    {"TekstDobropis1", TColumnType::S, 40, nullptr},
    {"TekstDobropis2", TColumnType::S, 40, nullptr},
    {"RazlagaStorna", TColumnType::B, 0, "False"},
    {"Saldakonti", TColumnType::B, 0, "False"},
    {"SirinaNalepke", TColumnType::I, 0, "3"},
    {"VisinaNalepke", TColumnType::I, 0, "3"},
    {"LeviRob", TColumnType::I, 0, "5"},
    {"StVracilaDDV", TColumnType::I, 0, "100"},
    {"Rezervacije", TColumnType::B, 0, "False"},
    {"SamostojnePodskupine", TColumnType::B, 0, "False"},
    {"DobavniceNaFTP", TColumnType::B, 0, "False"},
    {"StrankeNaEnoto", TColumnType::B, 0, "False"},
    {"IzracunVPC1", TColumnType::B, 0, "False"},
    {"IzracunVPC2", TColumnType::B, 0, "False"},
    {"AvtomatskiMaster", TColumnType::B, 0, "False"},
    {"Paketi", TColumnType::B, 0, "False"},
    {"POSTekst4", TColumnType::S, 40, nullptr},
    {"POSTekst5", TColumnType::S, 40, nullptr},
    {"POSTekst6", TColumnType::S, 40, nullptr},
    {"VrstaCeneIF", TColumnType::S, 5, "MPC"},
    {"SuperRabat", TColumnType::B, 0, "False"},
    {"SestavniceZMpc", TColumnType::B, 0, "False"},
    {"DavcniZagon", TColumnType::B, 0, "False"},
    {"PopravljanjeCen", TColumnType::B, 0, "False"},
    {"PoslovalniceInStranke", TColumnType::B, 0, "False"},
    {"Tehtnice", TColumnType::B, 0, "False"},
    {"LogoAvtoSize", TColumnType::B, 0, "False"},
    {"VerzijaDDV", TColumnType::S, 20, "20% in 8,5%"},
    {"POSPrint2", TColumnType::S, 40, nullptr},
    {"POSPrint3", TColumnType::S, 40, nullptr},
    {"POSPrint4", TColumnType::S, 40, nullptr},
    {"UvedenDDV2295", TColumnType::B, 0, "False"},
    {"VisinaLogo", TColumnType::I, 0, "65"},
    {"SirinaLogo", TColumnType::I, 0, "209"},
    {"VPC3", TColumnType::B, 0, "False"},
    {"VPC4", TColumnType::B, 0, "False"},
    {"VPC5", TColumnType::B, 0, "False"},
    {"Trosarine", TColumnType::B, 0, "False"},
    {"Uporabnost", TColumnType::B, 0, "False"},
    {"StIzpisMP", TColumnType::I, 0, "1"},
    {"LevoLogo", TColumnType::I, 0, "384"},
    {"IzvozBonovFTP", TColumnType::B, 0, "False"},
    {"OkvirckiGlave", TColumnType::B, 0, "True"},
    {"MaterialneKartice", TColumnType::B, 0, "False"},
    {"BonusTekst1", TColumnType::S, 40, nullptr},
    {"BonusTekst2", TColumnType::S, 40, nullptr},
    {"BonusTekst3", TColumnType::S, 40, nullptr},
    {"BonusTekst4", TColumnType::S, 40, nullptr},
    {"BonusTekst5", TColumnType::S, 40, nullptr},
    {"BonusTekst6", TColumnType::S, 40, nullptr},
    {"BonusProcent", TColumnType::F, 0, "0"},
    {"ObveznaClanarina", TColumnType::B, 0, "True"},
    {"ObveznaStrankaMP", TColumnType::B, 0, "False"},
    {"NalozbenoZlato", TColumnType::S, 10, nullptr},
    {"KlavzulaDobavnice", TColumnType::B, 0, "False"},
    {"ValutaOd", TColumnType::S, 15, "Datum računa"},
    {"LinkSlike", TColumnType::S, 40, MakerPictureHost},
    {"KodaSlike", TColumnType::S, 40, "09082014"},
    {"KodaPDF", TColumnType::S, 20, nullptr},
    {"Narocila", TColumnType::B, 0, "False"},
    {"IskanjePoPar2", TColumnType::B, 0, "False"},
    {"IskanjePoPar3", TColumnType::B, 0, "False"},
    {"Certifikat", TColumnType::S, 100, nullptr},
    {"CertifikatGeslo", TColumnType::S, 30, nullptr},
    {"BIC", TColumnType::S, 11, nullptr},
    {"ParameterArtiklov7", TColumnType::S, 15, nullptr},
    {"ParameterArtiklov8", TColumnType::S, 15, nullptr},
    {"ParameterArtiklov9", TColumnType::S, 15, nullptr},
    {"Deklaracije", TColumnType::B, 0, "False"},
    {"Teza", TColumnType::B, 0, "False"},
    {"LMarginMP", TColumnType::I, 0, "5"},
    {"Nadsifre", TColumnType::B, 0, "False"},
    {"Izvozi", TColumnType::I, 0, "0"},
    {"Nadgradnja", TColumnType::S, 11, "1.0"},
    {"VascoBMPC", TColumnType::S, 10, "6630"},
    {"VascoBDDV", TColumnType::S, 10, "6640"},
    {"VascoBMARZA", TColumnType::S, 10, "6690"},
    {"VascoBNABAVNA", TColumnType::S, 10, "6590"},
    {"VascoMNABAVNA", TColumnType::S, 10, "6600"},
    {"Vasco12T", TColumnType::S, 10, "1210"},
    {"Vasco12EU", TColumnType::S, 10, "1211"},
    {"Vasco2620N", TColumnType::S, 10, "26002"},
    {"Vasco2685N", TColumnType::S, 10, "26003"},
    {"Vasco76T", TColumnType::S, 10, "76302"},
    {"Vasco76EU", TColumnType::S, 10, "76301"},
    {"VascoBlagoKomisija", TColumnType::S, 10, "9920"},
    {"VascoObvKomisija", TColumnType::S, 10, "9970"},
    {"Vasco76StoritveT", TColumnType::S, 10, "76112"},
    {"Vasco76StoritveEU", TColumnType::S, 10, "76111"},
    {"Vasco7020", TColumnType::S, 10, "7020"},
    {"MaterialBlagajna", TColumnType::B, 0, "False"},
    {"ParameterArtiklov10", TColumnType::S, 15, nullptr},
    {"ParameterArtiklov11", TColumnType::S, 15, nullptr},
    {"ParameterArtiklov12", TColumnType::S, 15, nullptr},
    {"ParameterArtiklov13", TColumnType::S, 15, nullptr},
    {"UvozNarocilelShop", TColumnType::S, 25, "ni uvoza naročil"},
    {"IzvozArtiklielShop", TColumnType::S, 25, "ni izvoza artiklov"},
    {"SestavaArtikla", TColumnType::B, 0, "False"},
    {"Android", TColumnType::B, 0, "False"},
    {"MaticnaSt", TColumnType::S, 35, nullptr},
    {"Vasco76Komisija", TColumnType::S, 10, "7620"},
    {"Vasco76KomisijaT", TColumnType::S, 10, "76301"},
    {"Vasco76KomisijaEU", TColumnType::S, 10, "76302"},
    {"Androidizzaloge", TColumnType::B, 0, "False"},
    {"Skrbnik", TColumnType::S, 25, nullptr},
    {"SkrbnikID", TColumnType::S, 10, nullptr},
    {"ProdajniPogoji", TColumnType::S, 1, "N"},
    {"ProdajniPogojiZnesek", TColumnType::I, 0, "40"},
    {"DrugiOpisNaFakturo", TColumnType::B, 0, "True"},
    {"KuhinjaPoRacunu", TColumnType::B, 0, "False"},
    {"SestavaHrane", TColumnType::B, 0, "False"},
    {"KuponPoRacunu", TColumnType::B, 0, "False"},
    {"BarvaRacuna", TColumnType::S, 10, "Siva"},
    {"UvozenPrometVZalogo", TColumnType::B, 0, "False"},
    {"ZacetnoOkno", TColumnType::S, 10, "Blagajna"},
    {"VidnaBlagajna", TColumnType::B, 0, "True"},
    {"Intrastat", TColumnType::B, 0, "False"},
    {"ParameterDokumentov1", TColumnType::S, 15, nullptr},
    {"MapaOffLine", TColumnType::S, 100, nullptr},
};
// InsertSeedRows adds the first row with naziv1 set to NULL, so the Naziv1 index has to accept an
// empty key. Nothing here limits the table to one row, and StampSchemaVersion updates without a
// condition, so it would write to all rows present.
constexpr TIndexSpec PodatkiMaticniIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Naziv1", "Naziv1", false, icFull},
};

// PodatkiMaticniFURS.dat
constexpr TColumnSpec PodatkiMaticniFURSColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Davcna", TColumnType::S, 8, nullptr},
    {"OznakaPoslovnegaProstora", TColumnType::S, 20, nullptr},
    {"OznakaElektronskeNaprave", TColumnType::S, 20, nullptr},
    {"KatastrskaObcine", TColumnType::S, 4, nullptr},
    {"StevilkaStavbe", TColumnType::S, 5, nullptr},
    {"StevilkaDelaStavbe", TColumnType::S, 5, nullptr},
    {"Ulica", TColumnType::S, 100, nullptr},
    {"HisnaStevilka", TColumnType::S, 10, nullptr},
    {"DodatekStevilki", TColumnType::S, 100, nullptr},
    {"Naselje", TColumnType::S, 100, nullptr},
    {"Posta", TColumnType::S, 40, nullptr},
    {"PostnaStevilka", TColumnType::S, 4, nullptr},
    {"PremicniProstor", TColumnType::S, 1, nullptr},
    {"DatumZacetka", TColumnType::D, 0, nullptr},
    {"Zaprtje", TColumnType::S, 1, nullptr},
    {"Halmira", TColumnType::S, 8, MakerTaxNumber},
    {"Opomba", TColumnType::S, 100, nullptr},
    {"DatumPrijave", TColumnType::DT, 0, nullptr},
    {"Prijavljen", TColumnType::B, 0, "False"},
    {"CertifikatFURS", TColumnType::S, 100, nullptr},
    {"URLFURS", TColumnType::S, 100, FiscalProductionUrl},
    {"URLFURSTest", TColumnType::S, 100, FiscalTestUrl},
    {"Produkcija", TColumnType::B, 0, "False"},
    {"CertifikatGeslo", TColumnType::S, 30, nullptr},
    {"OznakaElektronskeNapraveIF", TColumnType::S, 20, nullptr},
    {"SerijskaVKR", TColumnType::S, 12, nullptr},
};
// The seed row is inserted with only davcna, as NULL, which leaves OznakaPoslovnegaProstora empty
// until someone fills it in. As the index is not unique, several rows may share one
// OznakaPoslovnegaProstora and differ in OznakaElektronskeNaprave.
constexpr TIndexSpec PodatkiMaticniFURSIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"OznakaPoslovnegaProstora", "OznakaPoslovnegaProstora", false, icFull},
};

// PomocTamberic.dat
constexpr TColumnSpec PomocTambericColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"Naziv", TColumnType::S, 100, nullptr},
    {"Link", TColumnType::S, 250, nullptr},
    {"Kljuc", TColumnType::S, 100, nullptr},
    {"KategorijaI", TColumnType::S, 20, nullptr},
    {"KategorijaII", TColumnType::S, 20, nullptr},
};
// The Kljuc column of this table is 100 characters wide and has no index, unlike the 40-character
// Kljuc of Dokumenti and Pozicije, so values cannot be assumed to fit in both directions.
constexpr TIndexSpec PomocTambericIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Sifra", "Sifra", false, icFull},
};

// Poste.dat
constexpr TColumnSpec PosteColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Posta", TColumnType::S, 10, nullptr},
    {"NazivPoste", TColumnType::S, 40, nullptr},
};
// Posta is ten characters wide here and in Stranke, but fifteen in PodatkiMaticni. It may repeat,
// so one Posta can stand beside several values of NazivPoste.
constexpr TIndexSpec PosteIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Posta", "Posta", false, icNone},
};

// Pozicije.dat
constexpr TColumnSpec PozicijeColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Dokument", TColumnType::S, 2, nullptr},
    {"Stevilka", TColumnType::S, 10, nullptr},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"Opis1", TColumnType::S, 40, nullptr},
    {"Kolicina", TColumnType::F, 0, "0"},
    {"VhCena", TColumnType::F, 0, "0"},
    {"Rabat", TColumnType::F, 0, "0"},
    {"Cena", TColumnType::F, 0, "0"},
    {"Pc", TColumnType::F, 0, "0"},
    {"DDV", TColumnType::F, 0, "0"},
    {"Marza", TColumnType::F, 0, "0"},
    {"StaraCena", TColumnType::F, 0, "0"},
    {"Status", TColumnType::I, 0, "0"},
    {"Leto", TColumnType::S, 4, nullptr},
    {"Kreirano", TColumnType::DT, 0, nullptr},
    {"Zakljuceno", TColumnType::DT, 0, nullptr},
    {"Embalaza", TColumnType::S, 13, nullptr},
    {"Poslovalnica", TColumnType::S, 22, nullptr},
    {"Kljuc", TColumnType::S, 40, nullptr},
    {"Povracilo", TColumnType::F, 0, "0"},
    {"Inventura", TColumnType::F, 0, "0"},
    {"Stanje", TColumnType::F, 0, "0"},
    {"Tip", TColumnType::S, 1, "B"},
    {"DeviznaCena", TColumnType::F, 0, "0"},
    {"VPC1", TColumnType::F, 0, "0"},
    {"VPC2", TColumnType::F, 0, "0"},
    {"SuperRabat", TColumnType::F, 0, "0"},
    {"DrugiOpis", TColumnType::S, 40, nullptr},
    {"TujiDDV", TColumnType::F, 0, "0"},
    {"KalkRazlika", TColumnType::F, 0, "0"},
    {"Paket", TColumnType::S, 30, nullptr},
    {"DodatenTekst", TColumnType::M, 0, nullptr},
};
// Dokument, Stevilka, Leto, Poslovalnica and Kljuc have the same types and widths as in Dokumenti,
// and each has an index in both tables, so rows can be matched on them. Change a width in both
// lists together. None of them is unique, because one document can have many rows here.
constexpr TIndexSpec PozicijeIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Sifra", "Sifra", false, icFull},
    {"Dokument", "Dokument", false, icNone},
    {"Stevilka", "Stevilka", false, icNone},
    {"Poslovalnica", "Poslovalnica", false, icNone},
    {"Leto", "Leto", false, icNone},
    {"Kljuc", "Kljuc", false, icNone},
};

// Prijave.dat
constexpr TColumnSpec PrijaveColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Zaposleni", TColumnType::S, 13, nullptr},
    {"VrstaUre", TColumnType::S, 13, nullptr},
    {"Datum", TColumnType::D, 0, nullptr},
    {"Prihod", TColumnType::T, 0, nullptr},
    {"Odhod", TColumnType::T, 0, nullptr},
    {"Poseg", TColumnType::S, 1, "0"},
    {"UraPosega", TColumnType::T, 0, nullptr},
    {"DejanskeMinute", TColumnType::I, 0, "0"},
    {"OdbitkiMinuteMalica", TColumnType::I, 0, "0"},
    {"OdbitkiMinutePred", TColumnType::I, 0, "0"},
    {"OdbitkiMinutePo", TColumnType::I, 0, "0"},
    {"Izvoz", TColumnType::I, 0, "0"},
};
// Only Zaposleni is indexed beside the row number; Datum is not, so a date range has to be
// filtered out of the rows found. The index allows several rows for one Zaposleni on the same day.
constexpr TIndexSpec PrijaveIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Zaposleni", "Zaposleni", false, icFull},
};

// Sestavnice.dat
constexpr TColumnSpec SestavniceColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"SifraMateriala", TColumnType::S, 13, nullptr},
    {"Kolicina", TColumnType::F, 0, "0"},
    {"Kreirano", TColumnType::DT, 0, nullptr},
    {"Modificirano", TColumnType::DT, 0, nullptr},
    {"Status", TColumnType::I, 0, "0"},
};
// The index Material is the one secondary index whose name differs from its column,
// SifraMateriala. Code that picks an index by name has to use Material, while SQL has to use the
// column name. The pair of indexes allows lookups in both directions: by Sifra, or by the
// SifraMateriala it uses.
constexpr TIndexSpec SestavniceIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Sifra", "Sifra", false, icFull},
    {"Material", "SifraMateriala", false, icFull},
};

// StevilkeArtiklov.dat
constexpr TColumnSpec StevilkeArtiklovColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"Stevilka", TColumnType::S, 40, nullptr},
    {"Kreirano", TColumnType::DT, 0, nullptr},
    {"Modificirano", TColumnType::DT, 0, nullptr},
    {"Status", TColumnType::I, 0, "0"},
};
// One Sifra can have many Stevilka rows, which is why Sifra is not unique. Stevilka is not unique
// either, so a lookup by it may return more than one row.
constexpr TIndexSpec StevilkeArtiklovIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Sifra", "Sifra", false, icFull},
    {"Stevilka", "Stevilka", false, icFull},
};

// Stranke.dat
constexpr TColumnSpec StrankeColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Stranka", TColumnType::S, 15, nullptr},
    {"Naziv1", TColumnType::S, 40, nullptr},
    {"Naziv2", TColumnType::S, 40, nullptr},
    {"Naslov1", TColumnType::S, 40, nullptr},
    {"Kraj", TColumnType::S, 40, nullptr},
    {"Posta", TColumnType::S, 10, nullptr},
    {"Telefon", TColumnType::S, 15, nullptr},
    {"GSM", TColumnType::S, 15, nullptr},
    {"Email", TColumnType::S, 40, nullptr},
    {"DatumVpisa", TColumnType::D, 0, nullptr},
    {"RojDatum", TColumnType::D, 0, nullptr},
    {"AliZavezanec", TColumnType::S, 2, "Ne"},
    {"ID", TColumnType::S, 15, nullptr},
    {"miniMAXID", TColumnType::S, 15, nullptr},
    {"Status", TColumnType::S, 1, "D"},
    {"KrajRojstva", TColumnType::S, 40, nullptr},
    {"Drzava", TColumnType::S, 2, nullptr},
    {"StDokumenta", TColumnType::S, 40, nullptr},
    {"VrstaDokumenta", TColumnType::S, 40, nullptr},
    {"GreVmM", TColumnType::B, 0, "True"},
    {"Izvoz", TColumnType::I, 0, "0"},
    {"Promet", TColumnType::F, 0, "0"},
    {"Popust", TColumnType::F, 0, "0"},
    {"Boniteta", TColumnType::F, 0, "0"},
    {"Poslovalnica", TColumnType::S, 22, nullptr},
    {"Opomba1", TColumnType::S, 40, nullptr},
    {"Opomba2", TColumnType::S, 40, nullptr},
    {"VrstaCene", TColumnType::S, 5, "MPC"},
    {"DniValute", TColumnType::I, 0, "8"},
    {"Aktiven", TColumnType::B, 0, "False"},
    {"Placnik", TColumnType::S, 15, nullptr},
    {"Blokada", TColumnType::I, 0, "0"},
    {"Dolguje", TColumnType::F, 0, "0"},
    {"Rabat", TColumnType::F, 0, "0"},
    {"Clanarina", TColumnType::B, 0, "False"},
    {"Kartica", TColumnType::S, 15, nullptr},
    {"Potnik", TColumnType::S, 5, nullptr},
    {"VrstaDobavnice", TColumnType::S, 20, "Navadna dobavnica"},
    {"Zbirnik", TColumnType::B, 0, "False"},
    {"UJP", TColumnType::B, 0, "False"},
    {"TRR", TColumnType::S, 50, nullptr},
    {"BIC", TColumnType::S, 11, nullptr},
    {"MaticnaSt", TColumnType::S, 35, nullptr},
};
// Stranka and ID are indexed for lookup only; duplicates are not refused. Stranka is fifteen
// characters wide here and in Dokumenti, so a value from this table fits there.
constexpr TIndexSpec StrankeIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Naziv1", "Naziv1", false, icNone},
    {"ID", "ID", false, icNone},
    {"Stranka", "Stranka", false, icNone},
};

// TipkovnicaArtiklov.dat
constexpr TColumnSpec TipkovnicaArtiklovColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Tipka", TColumnType::S, 13, nullptr},
    {"Sifra", TColumnType::S, 13, nullptr},
    {"Kolicina", TColumnType::F, 0, "0"},
    {"Opis1", TColumnType::S, 15, nullptr},
    {"Status", TColumnType::I, 0, "0"},
    {"Slikica", TColumnType::I, 0, "0"},
    {"Slika", TColumnType::S, 100, nullptr},
    {"Barva", TColumnType::S, 10, "$00FFAE1F"},
};
// Opis1 is only 15 characters in this table against 40 in Artikli, so a text copied over may have
// to be shortened. Tipka can repeat, as its index is not unique.
constexpr TIndexSpec TipkovnicaArtiklovIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Tipka", "Tipka", false, icFull},
    {"Sifra", "Sifra", false, icFull},
};

// Uporabniki.dat
constexpr TColumnSpec UporabnikiColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Naziv1", TColumnType::S, 40, nullptr},
    {"Geslo", TColumnType::S, 40, nullptr},
    {"LahkoZakljuci", TColumnType::B, 0, "True"},
    {"VidiNabavne", TColumnType::B, 0, "True"},
    {"Dostop", TColumnType::S, 20, "Vse"},
    {"SifraUporabnika", TColumnType::S, 5, nullptr},
    {"LahkoStorno", TColumnType::B, 0, "True"},
    {"Kartica", TColumnType::S, 13, nullptr},
    {"Porocila", TColumnType::B, 0, "True"},
    {"Davcna", TColumnType::S, 10, nullptr},
    {"Brisanje", TColumnType::B, 0, "True"},
    {"DostopIP", TColumnType::B, 0, "True"},
    {"DostopIF", TColumnType::B, 0, "True"},
    {"DostopVH", TColumnType::B, 0, "True"},
    {"DostopPR", TColumnType::B, 0, "True"},
    {"DostopLR", TColumnType::B, 0, "True"},
    {"DostopIT", TColumnType::B, 0, "True"},
    {"DostopKA", TColumnType::B, 0, "True"},
    {"DostopVR", TColumnType::B, 0, "True"},
    {"DostopSP", TColumnType::B, 0, "True"},
    {"Administrator", TColumnType::B, 0, "True"},
    {"LahkoKarte", TColumnType::B, 0, "True"},
};
// SifraUporabnika, Kartica and Geslo have no index, and nothing in the table keeps SifraUporabnika
// distinct. That column is five characters wide, which is also the limit for the
// DefaultOperatorCode that InsertSeedRows writes into it.
constexpr TIndexSpec UporabnikiIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Naziv1", "Naziv1", false, icFull},
};

// ZakljuckiBlagajne.dat
constexpr TColumnSpec ZakljuckiBlagajneColumns[] = {
    {"Zapst", TColumnType::A, 0, nullptr},
    {"Datum", TColumnType::D, 0, nullptr},
    {"Otvoritev", TColumnType::F, 0, "0"},
    {"Polog", TColumnType::F, 0, "0"},
    {"UraOtvoritve", TColumnType::DT, 0, nullptr},
    {"UraZakljucka", TColumnType::DT, 0, nullptr},
    {"Status", TColumnType::I, 0, "0"},
    {"Promet", TColumnType::F, 0, "0"},
    {"Gotovina", TColumnType::F, 0, "0"},
    {"Kartice", TColumnType::F, 0, "0"},
    {"Boni", TColumnType::F, 0, "0"},
    {"Negotovina", TColumnType::F, 0, "0"},
    {"Ostalo", TColumnType::F, 0, "0"},
    {"Stevilka", TColumnType::S, 10, nullptr},
    {"Leto", TColumnType::S, 4, nullptr},
    {"miniMAXID", TColumnType::S, 15, nullptr},
    {"Izvoz", TColumnType::I, 0, "0"},
    {"ERACUNIID", TColumnType::S, 15, nullptr},
    {"Obroki", TColumnType::F, 0, "0"},
};
// Datum may repeat, so the table accepts more than one row for the same day; UraOtvoritve and
// UraZakljucka can then tell them apart.
constexpr TIndexSpec ZakljuckiBlagajneIndexes[] = {
    {"Prvi", "Zapst", true, icFull},
    {"Datum", "Datum", false, icFull},
};

// The order here is the order in which MakeDatabase handles the tables and shows their names. Each
// file name has to end in a four-character extension, because CheckNoInterruptedRestructure cuts
// off the last four characters. The last two values are the encryption flag and the major version;
// Prijave.dat is the one exception, unencrypted and with version 1. InsertSeedRows relies on
// PodatkiMaticni, PodatkiMaticniFURS and Uporabniki being listed.
constexpr TTableSpec Tables[] = {
    {"Artikli.dat", ArtikliColumns, ArtikliIndexes, true, 0},
    {"BlagovneSkupine.dat", BlagovneSkupineColumns, BlagovneSkupineIndexes, true, 0},
    {"DDVDokumenti.dat", DDVDokumentiColumns, DDVDokumentiIndexes, true, 0},
    {"DDVPozicije.dat", DDVPozicijeColumns, DDVPozicijeIndexes, true, 0},
    {"Dokumenti.dat", DokumentiColumns, DokumentiIndexes, true, 0},
    {"DokumentiKopije.dat", DokumentiKopijeColumns, DokumentiKopijeIndexes, true, 0},
    {"Drzave.dat", DrzaveColumns, DrzaveIndexes, true, 0},
    {"FURS.dat", FURSColumns, FURSIndexes, true, 0},
    {"Klavzule.dat", KlavzuleColumns, KlavzuleIndexes, true, 0},
    {"Kuponi.dat", KuponiColumns, KuponiIndexes, true, 0},
    {"Mize.dat", MizeColumns, MizeIndexes, true, 0},
    {"MizeNazivi.dat", MizeNaziviColumns, MizeNaziviIndexes, true, 0},
    {"NacinPlacila.dat", NacinPlacilaColumns, NacinPlacilaIndexes, true, 0},
    {"Obcine.dat", ObcineColumns, ObcineIndexes, true, 0},
    {"PodatkiMaticni.dat", PodatkiMaticniColumns, PodatkiMaticniIndexes, true, 0},
    {"PodatkiMaticniFURS.dat", PodatkiMaticniFURSColumns, PodatkiMaticniFURSIndexes, true, 0},
    {"PomocTamberic.dat", PomocTambericColumns, PomocTambericIndexes, true, 0},
    {"Poste.dat", PosteColumns, PosteIndexes, true, 0},
    {"Pozicije.dat", PozicijeColumns, PozicijeIndexes, true, 0},
    {"Prijave.dat", PrijaveColumns, PrijaveIndexes, false, 1},
    {"Sestavnice.dat", SestavniceColumns, SestavniceIndexes, true, 0},
    {"StevilkeArtiklov.dat", StevilkeArtiklovColumns, StevilkeArtiklovIndexes, true, 0},
    {"Stranke.dat", StrankeColumns, StrankeIndexes, true, 0},
    {"TipkovnicaArtiklov.dat", TipkovnicaArtiklovColumns, TipkovnicaArtiklovIndexes, true, 0},
    {"Uporabniki.dat", UporabnikiColumns, UporabnikiIndexes, true, 0},
    {"ZakljuckiBlagajne.dat", ZakljuckiBlagajneColumns, ZakljuckiBlagajneIndexes, true, 0},
};

// Windows locale identifiers, which SchemaTableOptions writes into the table options. This one is
// 0x0424 in hexadecimal.
constexpr std::uint32_t SlovenianLocale = 1060;
// The identifier for British English, 0x0809 in hexadecimal; it is used only when the schema
// language is exactly "English".
constexpr std::uint32_t EnglishLocale = 2057;

// Shared by all TProgressHandler objects, so one bar at a time shows progress. QPointer turns null
// by itself when the bar is destroyed, which can happen while a restructure is still reporting if
// the window is closed; a plain pointer would then dangle.
QPointer<ui::TProgressBar> Target;

// The folder of DatabaseName: the directory of a database of the default
// session by that name, else the name as a path; empty means the current
// folder.
std::filesystem::path DirectoryOf(const std::string& DatabaseName) {
    // Starts from the name itself, so the path fallback is already in place if no database of that
    // name is found.
    std::string Folder = DatabaseName;
    // An empty name skips the lookup. For example, a registered name gives that database's
    // directory, "C:/data" with no database of that name stays "C:/data", and an empty name falls
    // through to the next step.
    if (!DatabaseName.empty())
        if (const auto* Database = rezezo::dataset::GlobalSession().FindDatabase(DatabaseName))
            Folder = Database->Directory();
    // The test is made on Folder and not on DatabaseName, so a database that is found but reports
    // an empty directory also ends up in the current folder.
    return Folder.empty() ? std::filesystem::path(os::OSCurrentDirectory()) : std::filesystem::path(Folder);
}

// Works byte by byte, which is enough for comparing the plain ASCII table names of this schema
// with directory entries; it does not fold multi-byte UTF-8 letters.
std::string Lower(std::string Text) {
    // The parameter is an unsigned char because std::tolower has undefined behaviour for negative
    // values, and bytes above 127 are negative where char is signed.
    std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    // Text was taken by value, so the caller's string is left as it was.
    return Text;
}

// A restructure renames the table's files to the backup extensions before
// it moves the new table in; a crash between the two leaves the backup
// copies without a data file. Checked for every table before any is
// touched, so nothing is created and nothing stamped.
void CheckNoInterruptedRestructure(const std::filesystem::path& Folder) {
    // With an error code, opening a folder that does not exist produces an empty range and no
    // exception. The list then stays empty, no backup is found, and the check passes.
    std::error_code Error;
    // The folder is read once and kept, so the tests for some twenty tables with up to four names
    // each do not go back to the disk.
    std::vector<std::string> Present;  // lower-case names, as the engine matches them
    // Names are stored without their folder and already in lower case; Has relies on this and
    // lowers only the name it is given.
    for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
        Present.push_back(Lower(Entry.path().filename().string()));
    // Captures the list by reference, so it must not outlive this function. A file stored as
    // "ARTIKLI.DAT" is found when asked for "Artikli.dat", since both become "artikli.dat".
    const auto Has = [&Present](const std::string& Name) {
        return std::find(Present.begin(), Present.end(), Lower(Name)) != Present.end();
    };
    // The first table found in the interrupted state ends the check with an exception, so the
    // message names one table even if others are in the same state.
    for (const TTableSpec& Table : Tables) {
        // Removes ".dat" by length: "Artikli.dat" has 11 characters, 11 - 4 = 7, which leaves
        // "Artikli". A file name with an extension of another length would be cut in the wrong
        // place.
        const std::string Base = std::string(Table.FileName).substr(0, std::string(Table.FileName).size() - 4);
        // A table with its data file counts as whole, even if backup files lie beside it; only
        // backups without a data file point to an interruption.
        if (Has(Base + ".dat"))
            continue;
        // Collects the backups that really exist, for the message only. With .dbk and .bbk present
        // for Artikli, it becomes "Artikli.dbk, Artikli.bbk".
        std::string Backups;
        // The separator is added only once the list has an entry, so the text neither begins nor
        // ends with a comma.
        for (const char* Extension : {".dbk", ".ibk", ".bbk"})
            if (Has(Base + Extension))
                Backups += (Backups.empty() ? "" : ", ") + Base + Extension;
        // Only the .dbk decides. With neither .dat nor .dbk, the table is taken as not created
        // yet, and MakeDatabase will create it; a lone .ibk or .bbk does not stop the upgrade.
        // Without this stop, MakeDatabase would create an empty table in place of the one whose
        // data is now only in the backup.
        if (Has(Base + ".dbk"))
            throw EInterruptedRestructure("Tabela " + Base + " nima datoteke " + Table.FileName +
                                          ", obstajajo pa njene varnostne kopije (" + Backups +
                                          "). Nadgradnja je bila prekinjena; tabelo obnovite iz kopij, "
                                          "preden zaženete program znova.");
    }
}

// Shows a step of the upgrade in the caller's label. The label is optional, so the upgrade can
// also run without a place to report to.
void ShowStatus(ui::TLabel* StatusLabel, const QString& Text) {
    // Null means the caller wants no status text; the upgrade itself goes on unchanged.
    if (!StatusLabel)
        return;
    // The new caption replaces the label's former text, and nothing here saves or restores that
    // text; a caller that needs it back has to keep it.
    StatusLabel->SetCaption(Text);
    // Asks for the label to be drawn now. The table loop runs on in the same call, so a repaint
    // left for later might not show the table name until its work is over.
    StatusLabel->Repaint();
}

// Runs one statement through the command query, parameters by position.
void Command(rezezo::dataset::TREZEZOQuery& Ukaz, const std::string& Text,
             const std::vector<std::string>& Texts = {}) {
    // The same query object serves one statement after another, so a result still open from the
    // previous one is closed before its text is replaced.
    Ukaz.Close();
    // SQL() is a list of lines; without this the new statement would be appended to the old one.
    Ukaz.SQL().Clear();
    // The whole statement goes in as one line. Values belong in parameters and not in this text,
    // so quotes inside a value cannot break the statement.
    Ukaz.SQL().Add(Text);
    // Texts[0] goes to the first parameter in the statement, Texts[1] to the second, and so on;
    // the parameter names play no part. The caller must not pass more texts than the statement has
    // parameters. All are bound as text, which is why InsertSeedRows binds its boolean by itself.
    for (std::size_t I = 0; I < Texts.size(); ++I)
        Ukaz.ParamAt(int(I))->SetParamText(Texts[I]);
    // Used for selects as well as for inserts and updates. After a select the result can still be
    // read from Ukaz, which TableEmpty depends on, so this function does not close the query.
    Ukaz.ExecuteStatement();
}

// Tells whether a table has no rows by selecting its zapst, a column that each table of the schema
// has. The table name is pasted into the SQL because a name cannot be a parameter, so pass only
// fixed names, as InsertSeedRows does. It overwrites the statement and result held in Ukaz.
bool TableEmpty(rezezo::dataset::TREZEZOQuery& Ukaz, const std::string& Table) {
    // Selects a single narrow column; the values are not used, only whether there are any rows.
    Command(Ukaz, "select zapst from " + Table);
    // Has to be read before Close, which gives up the result the answer comes from.
    const bool Empty = Ukaz.IsEmpty();
    // Closes the select so that it is not still open on the table when the caller goes on to
    // insert into it.
    Ukaz.Close();
    return Empty;
}

// A new database has no settings rows and no operator: every later update
// of the settings would find nothing and nobody could log in.
void InsertSeedRows(rezezo::dataset::TREZEZOQuery& Ukaz) {
    // The insert names one column and sets it to NULL, so the row makes no claim about the
    // business while the other columns are left to their defaults. Running it on a filled table
    // does nothing, so repeated upgrades do not add rows.
    if (TableEmpty(Ukaz, "podatkimaticni"))
        Command(Ukaz, "insert into podatkimaticni (naziv1) values (NULL)");
    // Tested separately from the previous table, because an older database may have its
    // podatkimaticni row and yet have just received an empty podatkimaticnifurs.
    if (TableEmpty(Ukaz, "podatkimaticnifurs"))
        Command(Ukaz, "insert into podatkimaticnifurs (davcna) values (NULL)");
    // One existing operator is enough to stop here, so an upgrade neither adds the default
    // operator to a database in use nor changes its operators.
    if (!TableEmpty(Ukaz, "uporabniki"))
        return;
    // This statement does not go through Command, since Command binds text only and the last
    // parameter is a boolean. The closing and clearing that Command does are therefore repeated
    // here.
    Ukaz.Close();
    Ukaz.SQL().Clear();
    // The order of the names in the values list fixes the positions used below: naziv1 is 0, geslo
    // 1, sifra 2, davcna 3 and admin 4. Moving or adding a parameter means renumbering the ParamAt
    // calls.
    Ukaz.SQL().Add("insert into uporabniki (naziv1, geslo, sifrauporabnika, davcna, administrator) "
                   "values (:naziv1, :geslo, :sifra, :davcna, :admin)");
    // The column naziv1 holds at most 40 characters.
    Ukaz.ParamAt(0)->SetParamText(DefaultOperatorName);
    // Goes into geslo, which is also 40 characters wide, in the form the constant has; no
    // conversion is done here.
    Ukaz.ParamAt(1)->SetParamText(DefaultOperatorPassword);
    // The parameter is called sifra, but it fills the column sifrauporabnika, which has room for
    // five characters.
    Ukaz.ParamAt(2)->SetParamText(DefaultOperatorCode);
    // The davcna column of uporabniki is ten characters wide, while the Davcna columns of FURS and
    // PodatkiMaticniFURS hold eight.
    Ukaz.ParamAt(3)->SetParamText(DefaultOperatorTaxNumber);
    // Set explicitly so that the first operator is an administrator even if the column's default,
    // now True, is changed later. The other rights columns, such as LahkoZakljuci and DostopIP,
    // are not named and rely on their defaults.
    Ukaz.ParamAt(4)->SetParamBoolean(true);
    // Runs only after all five parameters are set; the next use of Ukaz closes and clears it
    // again.
    Ukaz.ExecuteStatement();
}

}  // namespace

// Returns a view of the constant list and copies nothing. The list lives as long as the program,
// so the span, its names and its nested column and index lists stay valid, and callers must not
// free them.
std::span<const TTableSpec> ApplicationSchema() {
    return Tables;
}

// Translates the short type codes of the column lists into the engine's field types.
// DefineSchemaTable calls it once for each column, so a wrong mapping here would change that kind
// of column in all tables at the next upgrade.
rezezo::dataset::TFieldType FieldTypeOf(TColumnType Type) {
    using namespace rezezo::dataset;
    // There is no default branch, which lets a compiler with switch warnings point out a
    // TColumnType value that has been added without a case.
    switch (Type) {
    // Used only for Zapst, the first column of each table and the one its primary index Prvi is
    // built on.
    case TColumnType::A: return ftAutoInc;
    // The one type for which the column lists give a size other than 0; for the rest the 0 is
    // passed on as it is.
    case TColumnType::S: return ftString;
    // Also used for counters and for states such as Status and Izvoz, whose defaults are written
    // as text, for example "0".
    case TColumnType::I: return ftInteger;
    // Amounts, prices and quantities use this type, so sums may carry small binary rounding errors
    // and are better rounded than compared for exact equality.
    case TColumnType::F: return ftFloat;
    // The defaults of these columns are the texts "True" and "False", not 1 and 0.
    case TColumnType::B: return ftBoolean;
    // A date without a time; columns that need both, such as Kreirano, use DT.
    case TColumnType::D: return ftDate;
    // Found only in Prijave. Ura and UraSpremembe in DDVDokumenti are five-character strings
    // instead, so they do not compare with these as times.
    case TColumnType::T: return ftTime;
    // Kreirano and Zakljuceno are of this type, and none of these columns has a default, so the
    // code that inserts a row has to supply the moment.
    case TColumnType::DT: return ftDateTime;
    // Long text, stored in blocks of the size that SchemaTableOptions sets as BlobBlockSize. No
    // index in the schema uses such a column.
    case TColumnType::M: return ftMemo;
    // Only Slikica in Kuponi and NacinPlacila is of this type. In TipkovnicaArtiklov the column of
    // the same name is an integer, so the two cannot be handled alike.
    case TColumnType::G: return ftGraphic;
    }
    // Reached only by a value that is not one of the cases above, such as one made by a cast from
    // a number.
    return ftUnknown;
}

// Builds the options that MakeDatabase passes both to CreateTableOnDisk and to RestructureTable,
// so a new table and an upgraded one end up with the same locale, encryption and page sizes.
rezezo::dataset::TTableOptions SchemaTableOptions(const TTableSpec& Table, const std::string& SchemaLanguage) {
    rezezo::dataset::TTableOptions Options;
    // The comparison is exact and case-sensitive: "English" gives 2057, while "english", an empty
    // text or any other language gives 1060. The choice applies to existing tables too, because
    // the restructure receives the same options.
    Options.LocaleID = SchemaLanguage == "English" ? EnglishLocale : SlovenianLocale;
    // Taken from the table's entry in Tables, where only Prijave.dat has it switched off.
    Options.Encrypted = Table.Encrypted;
    // An unencrypted table gets an empty password. The encrypted ones share TablePassword, the
    // same value that MakeDatabase gives to the session; if the two differed, the session could
    // not open what was created here.
    Options.Password = Table.Encrypted ? TablePassword : std::string();
    // A number the application keeps with the table: 1 for Prijave.dat and 0 for the rest. It is
    // separate from the version text that StampSchemaVersion stores.
    Options.UserMajorVersion = Table.UserMajorVersion;
    Options.UserMinorVersion = 0;
    // This and the blob block size below are the same for all tables, which is why TTableSpec has
    // no field for them. Changing one affects each table at the next upgrade.
    Options.IndexPageSize = 4096;
    Options.BlobBlockSize = 512;
    // 0 leaves a restructured table's counter where it is: the engine keeps
    // the higher of the two.
    Options.LastAutoIncValue = 0;
    // The caller gets its own copy, so changing it for one table does not carry over to the next.
    return Options;
}

// Fills the table object with the columns and indexes of one entry. It only sets definitions in
// memory; nothing on disk changes until CreateTableOnDisk or RestructureTable is called. The
// database and table name are set by the caller.
void DefineSchemaTable(rezezo::dataset::TREZEZOTable& Table, const TTableSpec& Spec) {
    using namespace rezezo::dataset;
    // MakeDatabase reuses one object for all tables, so the definitions of the previous table must
    // go first; otherwise BlagovneSkupine would also receive the columns of Artikli.
    Table.FieldDefs().Clear();
    // Columns are added in the order of the list, each with field number 0. A null Default becomes
    // an empty text, because a null pointer must not be turned into a std::string. For instance,
    // Enota in Artikli is passed with size 3 and default "Kos", and Zapst with size 0 and an empty
    // default.
    for (const TColumnSpec& Column : Spec.Columns)
        Table.FieldDefs().AddFieldDefWithNumber(0, Column.Name, FieldTypeOf(Column.Type), Column.Size, false,
                                                Column.Default ? Column.Default : "", "", "", "", fcNoChange, 0);
    // Cleared for the same reason as the columns: an index left over from the previous table could
    // name a column this one does not have.
    Table.IndexDefs().Clear();
    // The column named by each index has to be among those added above, so a renamed column must
    // be changed in its index list as well.
    for (const TIndexSpec& Index : Spec.Indexes) {
        // Declared inside the loop so that it starts empty for each index. Were it declared
        // outside, the options of Prvi would pass on to the indexes after it and make them primary
        // and unique too.
        TIndexOptions Options;
        // Only the entry marked as primary gets options, and it gets both; a secondary index keeps
        // the empty set and so allows duplicates.
        if (Index.Primary)
            Options = TIndexOptions{ixPrimary, ixUnique};
        // The compression comes from the list, icFull or icNone for each index, so it can differ
        // between indexes of one table.
        Table.IndexDefs().AddIndexDef(Index.Name, Index.Column, Options, "", Index.Compression);
    }
}

// Scales the engine's percentage to the bar's own range. With a maximum of 255, 50 percent gives
// (50 * 255 * 2 + 100) / 200 = 128, since 127.5 rounds up; with a maximum of 100, 37 percent stays
// 37. The product is computed as long long so that a bar with a large maximum does not overflow an
// int. The data set that reports is not used.
void TProgressHandler::AlterProgress(rezezo::dataset::TDataSet*, std::uint16_t PercentDone) {
    // Null before a target is set and also after the bar has been destroyed. Progress is then
    // dropped, and the restructure that reports it carries on.
    if (!Target)
        return;
    // Rounded to the nearest step of a bar whose maximum is not 100.
    Target->SetPosition(int((long long)PercentDone * Target->Max() * 2 + 100) / 200);
}

// Replaces the former target for all handlers at once. Ownership stays with the bar's window, and
// null switches the display off.
void SetProgressTarget(ui::TProgressBar* Bar) {
    Target = Bar;
}

// Null if no bar was set or if the one set has since been destroyed, so test the result before
// use. The caller does not own it.
ui::TProgressBar* ProgressTarget() {
    return Target.data();
}

// The order of the steps matters: check, window, tables, seed rows, version. An exception from the
// engine leaves before the version is written, so a partly upgraded database is not marked as
// done. Ukaz must already work on the same database as DatabaseName, since the seed rows and the
// version go through it while the tables are reached by name. StatusLabel may be null.
void MakeDatabase(const std::string& DatabaseName, ui::TLabel* StatusLabel, const std::string& SchemaLanguage,
                  rezezo::dataset::TREZEZOQuery& Ukaz, const QString& Version, bool Stamp) {
    // Done before the window is shown and before any table is opened, so when it throws there is
    // nothing to close or undo.
    CheckNoInterruptedRestructure(DirectoryOf(DatabaseName));

    // A separate window is made for each upgrade, and this function does not delete it; it only
    // asks it to close at the end.
    auto* Window = ui::Create<TPrenosNaFTP>();
    // The steps after the table loop use this reference and not the local pointer, because the
    // window may be gone by then.
    PrenosNaFTP = Window;
    // Built once, so the caption and the first line of the memo name the same version.
    const QString Title = "Nadgradnja na Korvex " + Version;
    Window->SetCaption(Title);
    // Removes whatever text the memo starts with, so that the title is its first line.
    Window->Memo1->Lines().Clear();
    Window->Memo1->Lines().Add(Title);
    // The window's buttons belong to its other jobs; with this one hidden, it cannot be clicked to
    // start one of them while tables are being restructured.
    Window->GumbNO->SetVisible(false);
    // Starts from an empty bar, because the first progress call may come only some time into the
    // first table.
    Window->AdvProgressBar1->SetPosition(0);
    // Show does not wait for the window to close, so the upgrade goes on underneath it.
    Window->Show();
    // Has to come before the table loop; until a target is set, AlterProgress drops what it is
    // told. It also replaces a bar that was chosen earlier.
    SetProgressTarget(Window->AdvProgressBar1);

    {
        // Declared before Table so that it is destroyed after it. The callback below holds a
        // reference to Handler, and with the order reversed the table could still report to a
        // handler that no longer exists.
        TProgressHandler Handler;
        // Created without an owner, so the unique_ptr alone frees it. That happens at the end of
        // this block, before InsertSeedRows, so the exclusive hold on the last table is given up
        // before the queries need the tables.
        auto Table = std::make_unique<rezezo::dataset::TREZEZOTable>(nullptr);
        // The password needs a running session; a table would start it anyway.
        if (!rezezo::dataset::GlobalSession().Active())
            rezezo::dataset::GlobalSession().SetActive(true);
        // Encrypted tables can be opened only if the session knows their password, so it is added
        // before the first of them is touched. It stays with the session after this function,
        // which lets the queries that follow open the tables as well.
        rezezo::dataset::GlobalSession().AddTablePassword(TablePassword);
        // Set once for the reused table object, so it covers all the tables. Each of them reports
        // its own percentages, which means the bar starts again for each table and does not show
        // the upgrade as a whole.
        Table->OnAlterProgress = [&Handler](rezezo::dataset::TDataSet* Sender, std::uint16_t PercentDone) {
            Handler.AlterProgress(Sender, PercentDone);
        };
        // Takes existing and missing tables alike. If one of them throws, the tables before it are
        // already upgraded; a later run goes through the whole list again.
        for (const TTableSpec& Spec : Tables) {
            // The name is shown before the work starts, so if an error stops the loop, the label
            // still names the table that was being handled.
            ShowStatus(StatusLabel, QString::fromUtf8(Spec.FileName));
            Table->SetDatabaseName(DatabaseName);
            // The table object is pointed at the next file here, before the definitions are set
            // and before TableExists is asked, since both are meant for this file.
            Table->SetTableName(Spec.FileName);
            // Exclusive use means that nobody else may have the table open, including other
            // queries of this program and other workstations; close them before calling
            // MakeDatabase.
            Table->SetExclusive(true);
            // Needed for both branches below: the creation builds the file from these definitions,
            // and the restructure compares or rebuilds against them.
            DefineSchemaTable(*Table, Spec);
            // Built once for the table, so the creation and the restructure cannot be given
            // different settings.
            const rezezo::dataset::TTableOptions Options = SchemaTableOptions(Spec, SchemaLanguage);
            // Creates only what is missing, so existing data is not replaced by an empty table.
            // This is also why the check at the start matters: a table whose data file has been
            // renamed away would look missing here.
            if (!Table->TableExists())
                Table->CreateTableOnDisk(Options);
            // Not in an else branch: it also runs for a table created a moment earlier, so new and
            // old tables take the same last step.
            Table->RestructureTable(Options, false);
        }
    }

    // Comes after the whole loop because it needs three of the tables with their current columns,
    // and before the version is written because that update needs the row inserted here.
    InsertSeedRows(Ukaz);
    // Stays in the label afterwards, as nothing here puts the former text back.
    ShowStatus(StatusLabel, QString::fromUtf8("Končano."));
    // The window may have been closed during the upgrade, so the reference is tested again. This
    // reset clears the last percentage left by the final table.
    if (PrenosNaFTP)
        PrenosNaFTP->AdvProgressBar1->SetPosition(0);
    // Last of the database steps, so the stored version says that the tables and seed rows before
    // it went through. With Stamp false, the caller has to call StampSchemaVersion itself once its
    // own steps are finished.
    if (Stamp)
        StampSchemaVersion(Ukaz, Version);
    // Tested separately from the earlier check, since the window could have gone in between.
    if (PrenosNaFTP)
        PrenosNaFTP->Close();
}

// Runs the upgrade with the main form's own parts. The data folder is passed as the database name,
// which DirectoryOf accepts as a path; the empty language selects the Slovenian locale; and
// LabelUporabnik shows the progress, so its text is overwritten. Stamp is false, so the version
// appears in the window title but is not saved until StampSchemaVersion is called.
void MakeDatabase(TdZentavo& Main) {
    MakeDatabase(Main.Folders().DataFolder, Main.LabelUporabnik, "", *Main.Ukaz, Main.VerzijaPrograma->Text(), false);
}

// Saves the version text in podatkimaticni. The table must already have its row, because an update
// of an empty table changes nothing and reports no error here; InsertSeedRows provides that row.
void StampSchemaVersion(rezezo::dataset::TREZEZOQuery& Ukaz, const QString& Version) {
    // There is no where clause, so each row present gets the same version. The Verzija column
    // holds ten characters: "10.12.2" with seven fits, while a text of eleven or more does not.
    Command(Ukaz, "update podatkimaticni set verzija = :ver1", {Version.toStdString()});
}

}  // namespace korvex::shell
