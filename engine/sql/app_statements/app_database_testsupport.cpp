/*
 * Builds the application's tables in a data directory and turns short hand-written texts into rows
 * and statement parameters for them. The table list in AppSchemaTables is the shared source:
 * MakeAppDatabase creates the tables from it, and AppColumn finds a column's type code in it, so a
 * text is read by the type of its column. SchemaType maps those codes to the engine's types, for
 * new fields and for typed nulls. AppParam and AppParams end in TSqlParam values, AddAppRows in
 * rows appended through a cursor. MakeAppDatabase has to run on a directory before AddAppRows can
 * open its tables.
 */
#include "engine/sql/app_statements/app_database_testsupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/values/date_time.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/sql/testing/sql_tables.h"

namespace korvex::testing {

// Maps a column code to its SQL type name, engine type, subtype and length. Only strings carry a
// length, so the other codes return 0 there. The codes are compared whole and in upper case, which
// keeps "D" and "DT" apart. An empty code is harmless to the first test, because Code[0] of an
// empty std::string is a null character, and it ends at the failure below.
TSchemaType SchemaType(const std::string& Code) {
    using namespace rezezo;
    if (Code[0] == 'S') {
        // The digits after the S are the length: "S13" gives VARCHAR(13) and a Length of 13.
        // std::stoi throws when no digit follows the S, so a bare "S" raises an exception instead
        // of reaching the failure at the end.
        const auto Length = static_cast<std::uint16_t>(std::stoi(Code.substr(1)));
        return {"VARCHAR(" + Code.substr(1) + ")", TypeString, SubTypeNone, Length};
    }
    // "A" and "I" share the integer data type and differ only in the subtype. Code that looks at
    // DataType alone, such as the typing of nulls in AppParams, therefore treats an autoincrement
    // column as a plain integer.
    if (Code == "A") return {"AUTOINC", TypeInteger, SubTypeAutoInc, 0};
    if (Code == "I") return {"INTEGER", TypeInteger, SubTypeNone, 0};
    if (Code == "F") return {"FLOAT", TypeFloat, SubTypeNone, 0};
    if (Code == "B") return {"BOOLEAN", TypeBoolean, SubTypeNone, 0};
    if (Code == "D") return {"DATE", TypeDate, SubTypeNone, 0};
    if (Code == "T") return {"TIME", TypeTime, SubTypeNone, 0};
    if (Code == "DT") return {"TIMESTAMP", TypeTimestamp, SubTypeNone, 0};
    // Memo and graphic are both TypeBLOB and are told apart by the subtype. AppParams tests for
    // TypeBLOB when it types a null, so a change of data type here also changes the nulls it
    // makes.
    if (Code == "M") return {"MEMO", TypeBLOB, SubTypeMemo, 0};
    if (Code == "G") return {"GRAPHIC", TypeBLOB, SubTypeGraphic, 0};
    // ADD_FAILURE marks the running test as failed but does not stop it. The caller goes on with
    // an empty type, so look at this message first when other errors follow it.
    ADD_FAILURE() << "unknown type code " << Code;
    return {};
}

namespace {

// The tables as constant data, made into strings once. Written as one braced
// list of strings, they were a single function of thousands of temporaries,
// the dearest unit of the test tree to compile under the sanitizers.
struct TSchemaColumnText {
    // One column as literals, which lets the whole table list be a constant expression. Code must
    // be one that SchemaType knows. Default is text whatever the column's type, for instance "0"
    // for a float or "True" for a boolean, and is handed to the field descriptor in that form.
    const char* Name;
    const char* Code;
    const char* Default;
};

// One secondary index over a single column. Name and Column are separate because they can differ:
// in sestavnice the index Material lies on SifraMateriala. Column has to be spelled exactly as in
// the table's column list, since MakeAppDatabase compares the two with case. Full selects the
// index compression, 3 when true and 0 when false.
struct TSchemaIndexText {
    const char* Name;
    const char* Column;
    bool Full;
};

// An initializer_list does not own its elements, it only points at an array. The members stay
// valid because the one object made of this type, Texts, is static, and so the arrays behind its
// lists live as long as the program. A copy kept from a temporary list would dangle. The member
// order is the order of the braces in Texts.
struct TSchemaTableText {
    const char* Name;
    std::initializer_list<TSchemaColumnText> Columns;
    bool PrimaryFull;
    std::initializer_list<TSchemaIndexText> Indexes;
    bool Encrypted;
    int MajorVersion;
};

}  // namespace

// Returns the same list on each call. The order of the columns carries meaning: MakeAppDatabase
// numbers the fields by position from 1 and puts the primary index on field 1, so Zapst, the
// autoincrement column, has to stay first in each table. A column inserted in the middle shifts
// the field numbers after it, and the indexes follow because they name their column instead of its
// number.
const std::vector<TSchemaTable>& AppSchemaTables() {
    // Windows-1250 bytes in the defaults are written as octal escapes.
    static constexpr TSchemaTableText Texts[] = {
        {"artikli",
         {{"Zapst", "A", ""},
          {"Sifra", "S13", ""},
          {"Opis1", "S40", ""},
          {"EAN", "S13", ""},
          {"Kolicina", "F", "0"},
          {"Cena", "F", "0"},
          {"Rabat", "F", "0"},
          {"Pc", "F", "0"},
          {"DDV", "F", "0"},
          {"Marza", "F", "0"},
          {"Enota", "S3", "Kos"},
          {"AliZaloga", "S3", "Da"},
          {"Skupina", "S13", ""},
          {"PodSkupina", "S13", ""},
          {"PrimarniDobavitelj", "S20", ""},
          {"Status", "S3", ""},
          {"AliDeljenaSifra", "S2", "Ne"},
          {"KriticnaZaloga", "F", "0"},
          {"Vhcena", "F", "0"},
          {"HHCena", "F", "0"},
          {"Embalaza", "S13", ""},
          {"Povracilo", "F", "0"},
          {"Pretvorba", "S13", ""},
          {"KolicinaPretvorbe", "F", "1"},
          {"FinKolicina", "F", "0"},
          {"FinCena", "F", "0"},
          {"FinPc", "F", "0"},
          {"TipStoritve", "S1", "B"},
          {"Veljavnost", "I", "0"},
          {"Parameter1", "S20", ""},
          {"Inventura", "F", "0"},
          {"Kuhinja", "B", ""},
          {"ZadnjaProdaja", "D", ""},
          {"SpletnaTrgovina", "B", "False"},
          {"Parameter2", "S20", ""},
          {"Parameter3", "S20", ""},
          {"PodPodSkupina", "S13", ""},
          {"DrugiOpis", "S40", ""},
          {"AngOpis1", "S40", ""},
          {"AngDrugiOpis", "S40", ""},
          {"ZalogaKonsignacije", "F", "0"},
          {"FinKonsignacije", "F", "0"},
          {"Parameter4", "S20", ""},
          {"Parameter5", "S20", ""},
          {"Parameter6", "S20", ""},
          {"VPC1", "F", "0"},
          {"VPC2", "F", "0"},
          {"Aktiven", "B", ""},
          {"Gostinec", "S8", "Pija\350a"},
          {"Rezervacije", "F", "0"},
          {"VPC3", "F", "0"},
          {"VPC4", "F", "0"},
          {"VPC5", "F", "0"},
          {"Tehtnica", "B", "False"},
          {"Etanol", "F", "0"},
          {"GlavnaZaloga", "F", "0"},
          {"Pon", "B", "True"},
          {"Tor", "B", "True"},
          {"Sre", "B", "True"},
          {"Cet", "B", "True"},
          {"Pet", "B", "True"},
          {"Sob", "B", "True"},
          {"Ned", "B", "True"},
          {"UraDo", "S8", "24:00"},
          {"Opomba", "M", ""},
          {"Parameter7", "S20", ""},
          {"Parameter8", "S20", ""},
          {"Parameter9", "S20", ""},
          {"Teza", "F", "0"},
          {"Nadsifra", "S15", ""},
          {"Parameter10", "S20", ""},
          {"Parameter11", "S20", ""},
          {"Parameter12", "S20", ""},
          {"Parameter13", "S20", ""},
          {"SestavaArtikla", "S500", ""},
          {"Android", "B", "False"},
          {"Kratko", "S15", ""},
          {"Slika", "S100", ""},
          {"Barva", "S10", "$00FFAE1F"},
          {"GumbBlagajne", "B", "True"},
          {"LastnaCena", "F", "0"},
          {"Proteini", "F", "0"},
          {"Hidrati", "F", "0"},
          {"Mascobe", "F", "0"},
          {"Kalorije", "F", "0"},
          {"IntrastatTarifa", "S8", ""},
          {"IntrastatPoreklo", "S8", ""},
          {"IntrastatPretvorba", "F", "1"}},
         false,
         {{"Sifra", "Sifra", false}, {"EAN", "EAN", false}, {"Opis1", "Opis1", false}},
         true,
         0},
        {"blagovneskupine",
         {{"Zapst", "A", ""},
          {"Sifra", "S13", ""},
          {"Opis1", "S40", ""},
          {"Tip", "S15", "Vse"},
          {"Nadrejena", "S13", ""},
          {"Mesto", "I", "0"},
          {"Barva", "S10", "$00FFAE1F"}},
         true,
         {{"Sifra", "Sifra", true}, {"Opis1", "Opis1", true}},
         true,
         0},
        {"dokumenti",
         {{"Zapst", "A", ""},
          {"Dokument", "S2", ""},
          {"Stevilka", "S10", ""},
          {"Datum", "D", ""},
          {"DatumDok", "D", ""},
          {"Znesek", "F", "0"},
          {"Stranka", "S15", ""},
          {"NabZnesek", "F", "0"},
          {"Gotovina", "F", "0"},
          {"Kartice", "F", "0"},
          {"Negotovina", "F", "0"},
          {"Ostalo", "F", "0"},
          {"Boni", "F", "0"},
          {"Opis", "S30", ""},
          {"Status", "I", "0"},
          {"ZaporednaStevilka", "I", "0"},
          {"Leto", "S4", ""},
          {"Kreirano", "DT", ""},
          {"Zakljuceno", "DT", ""},
          {"SifraUporabnika", "S5", ""},
          {"VrstaKartice1", "S10", ""},
          {"Kartica1", "F", "0"},
          {"VrstaKartice2", "S10", ""},
          {"Kartica2", "F", "0"},
          {"Izvoz", "I", "0"},
          {"Poslovalnica", "S22", ""},
          {"Kljuc", "S40", ""},
          {"Tekst1", "S80", ""},
          {"Tekst2", "S80", ""},
          {"StrankaBon", "S15", ""},
          {"StrankaOstalo", "S15", ""},
          {"miniMAXID", "S15", ""},
          {"Fakturirano", "I", "0"},
          {"DatumDob", "D", ""},
          {"Tekst3", "S80", ""},
          {"Tekst4", "S80", ""},
          {"VrstaLastneRabe", "I", "0"},
          {"Zaprto", "B", "False"},
          {"Naslovnik", "S20", ""},
          {"VrstaCene", "S5", "MPC"},
          {"Odprema", "S20", "Osebno"},
          {"Placilo", "S15", "TRR"},
          {"Osnova20", "F", "0"},
          {"DDV20", "F", "0"},
          {"Osnova85", "F", "0"},
          {"DDV85", "F", "0"},
          {"Osnova0", "F", "0"},
          {"DDV0", "F", "0"},
          {"LKW", "S40", ""},
          {"Pariteta", "S40", ""},
          {"Bruto", "S20", ""},
          {"Neto", "S20", ""},
          {"Narocilo", "S40", ""},
          {"Potnik", "S5", ""},
          {"Skladisce", "S5", "1"},
          {"NOsnova20", "F", "0"},
          {"NDDV20", "F", "0"},
          {"NOsnova85", "F", "0"},
          {"NDDV85", "F", "0"},
          {"VrstaKupona", "S10", ""},
          {"StevilkaKupona", "S20", ""},
          {"ERACUNIID", "S15", ""},
          {"Obroki", "F", "0"},
          {"Kopija", "I", "0"},
          {"IzvorKljuc", "S40", ""},
          {"StornoRacun", "S30", ""},
          {"StornoDatumUra", "DT", ""},
          {"PoslovniProstor", "S20", ""},
          {"ElektronskaNaprava", "S20", ""},
          {"VKRSet", "S2", ""},
          {"VKRStevilka", "S20", ""},
          {"Parameter1", "S20", ""}},
         true,
         {{"Datum", "Datum", true}, {"Dokument", "Dokument", false}, {"Stevilka", "Stevilka", false}, {"Poslovalnica", "Poslovalnica", false}, {"Leto", "Leto", false}, {"Kljuc", "Kljuc", false}},
         true,
         0},
        {"dokumentikopije",
         {{"Zapst", "A", ""},
          {"Kopija", "I", "0"},
          {"Dokument", "S2", ""},
          {"Stevilka", "S10", ""},
          {"Leto", "S4", ""},
          {"Izpisano", "DT", ""},
          {"SifraUporabnika", "S5", ""},
          {"Poslovalnica", "S22", ""},
          {"Kljuc", "S40", ""},
          {"PoslovniProstor", "S20", ""},
          {"ElektronskaNaprava", "S20", ""}},
         true,
         {{"Kljuc", "Kljuc", false}},
         true,
         0},
        {"furs",
         {{"Zapst", "A", ""},
          {"Kljuc", "S40", ""},
          {"ZOI", "S40", ""},
          {"EOR", "S40", ""},
          {"IDSporocila", "S36", ""},
          {"DatumUraPosiljanja", "DT", ""},
          {"Davcna", "S8", ""},
          {"DatumUraRacuna", "DT", ""},
          {"Stevilcenje", "S1", ""},
          {"PoslovniProstor", "S20", ""},
          {"ElektronskaNaprava", "S20", ""},
          {"StevilkaRacuna", "S20", ""},
          {"IDKupca", "S20", ""},
          {"ZnesekRacuna", "F", "0"},
          {"ZnesekPovracil", "F", "0"},
          {"ZnesekZaPlacilo", "F", "0"},
          {"SStopnjaDDV", "F", "0"},
          {"SOsnovaDDV", "F", "0"},
          {"SZnesekDDV", "F", "0"},
          {"ZStopnjaDDV", "F", "0"},
          {"ZOsnovaDDV", "F", "0"},
          {"ZZnesekDDV", "F", "0"},
          {"PStopnjaDDV", "F", "0"},
          {"POsnovaDDV", "F", "0"},
          {"PZnesekDDV", "F", "0"},
          {"OprosceneDobave", "F", "0"},
          {"Dobave76Clen", "F", "0"},
          {"NeobdavcljiveDobave", "F", "0"},
          {"PosebnaUreditev", "F", "0"},
          {"Prodajalec", "S8", ""},
          {"Neslovenec", "B", "False"},
          {"NaknadnoPosiljanje", "B", "False"},
          {"OrgZOI", "S120", ""},
          {"DrugiDavki", "F", "0"},
          {"VSistemu", "B", "False"},
          {"PoslovniProstorStorna", "S20", ""},
          {"ElektronskaNapravaStorna", "S20", ""},
          {"StevilkaRacunaStorna", "S20", ""},
          {"DatumUraRacunaStorna", "DT", ""},
          {"VKRSet", "S2", ""},
          {"VKRStevilka", "S12", ""},
          {"NStopnjaDDV", "F", "0"},
          {"NOsnovaDDV", "F", "0"},
          {"NZnesekDDV", "F", "0"},
          {"DatumUraPopravka", "DT", ""},
          {"ZaporednaPopravka", "I", "0"}},
         true,
         {{"Kljuc", "Kljuc", true}},
         true,
         0},
        {"kuponi",
         {{"Zapst", "A", ""},
          {"SifraKupona", "S10", ""},
          {"OpisKupona", "S20", ""},
          {"Oblika", "S1", ""},
          {"Popust", "F", ""},
          {"Aktiven", "B", "False"},
          {"Slikica", "G", ""},
          {"VrstniRed", "I", "0"},
          {"ObveznaStevilka", "B", "True"}},
         true,
         {{"VrstniRed", "VrstniRed", true}},
         true,
         0},
        {"mize",
         {{"Zapst", "A", ""},
          {"Stevilka", "S10", ""},
          {"Sifra", "S13", ""},
          {"Opis1", "S40", ""},
          {"Kolicina", "F", "0"},
          {"VhCena", "F", "0"},
          {"Cena", "F", "0"},
          {"Rabat", "F", "0"},
          {"Pc", "F", "0"},
          {"DDV", "F", "0"},
          {"Status", "I", "0"},
          {"Kreirano", "DT", ""},
          {"Zakljuceno", "DT", ""},
          {"Tip", "S1", "B"},
          {"SifraUporabnika", "S5", ""},
          {"DodatenTekst", "M", ""}},
         true,
         {{"Stevilka", "Stevilka", false}},
         true,
         0},
        {"mizenazivi",
         {{"Zapst", "A", ""},
          {"Stevilka", "S10", ""},
          {"Naziv", "S20", ""},
          {"Cena", "F", "0"},
          {"Status", "I", "1"}},
         true,
         {{"Stevilka", "Stevilka", false}},
         true,
         0},
        {"nacinplacila",
         {{"Zapst", "A", ""},
          {"VrstaPlacila", "S10", ""},
          {"Znesek", "F", ""},
          {"Slikica", "G", ""},
          {"OpisKartice", "S20", ""},
          {"Oblika", "S1", ""},
          {"Popust", "F", ""},
          {"Aktiven", "B", ""},
          {"KodaKartice", "S5", ""},
          {"KodaKartice1", "S5", ""},
          {"SifraPOSPartnerja", "S7", ""}},
         true,
         {},
         true,
         0},
        {"podatkimaticni",
         {{"Zapst", "A", ""},
          {"Naziv1", "S40", ""},
          {"Naziv2", "S40", ""},
          {"Naslov1", "S40", ""},
          {"Naslov2", "S40", ""},
          {"Posta", "S15", ""},
          {"Kraj", "S40", ""},
          {"ID", "S15", ""},
          {"Zavezanec", "S2", "Da"},
          {"VnosSCitalcem", "B", "False"},
          {"TouchScreen", "B", "False"},
          {"Leto", "S4", "2007"},
          {"VrsteKartic", "S2", "Ne"},
          {"VodeceNicle", "B", "False"},
          {"VodenjeZalog", "B", "True"},
          {"Jezik", "S3", "SLO"},
          {"POSTiskalnik", "S40", ""},
          {"POSDisplay", "S40", ""},
          {"POSPredal", "S10", "Brez"},
          {"POSEAN", "S4", "COM2"},
          {"POSTerminal", "S4", "COM3"},
          {"ObvezenProdajalec", "B", "False"},
          {"BrisanjeVrsticNaKasi", "B", "True"},
          {"IskanjeSamoZaloge", "B", "False"},
          {"DisplayTekst1", "S20", "Lep dan \236elimo"},
          {"DisplayTekst2", "S20", ""},
          {"KodaEnote", "S20", ""},
          {"BlagajnaZEmbalazo", "B", "False"},
          {"Barve", "S30", ""},
          {"StZadetkov", "S4", ""},
          {"MapaIzmenjave", "S100", ""},
          {"POSTipTiskalnika", "S30", ""},
          {"POSTiskalnikCP", "S5", ""},
          {"VrsticeNaKoncu", "I", "0"},
          {"POSTekst1", "S40", ""},
          {"POSTekst2", "S40", ""},
          {"POSTekst3", "S40", ""},
          {"DecimalkeKolicine", "I", "2"},
          {"UraNaRacunu", "B", "True"},
          {"RacunBrezSifre", "B", "False"},
          {"RacunBrezGlave", "B", "False"},
          {"EnotaDenarja", "S3", "\200"},
          {"Pretvorbe", "B", "False"},
          {"PrepovedPopustov", "B", "False"},
          {"StevilkaKase", "S2", ""},
          {"PrepovedVrstice", "B", "False"},
          {"TipBlagajne", "S10", "BLAGAJNA"},
          {"PrepovedPlacil", "B", "False"},
          {"Navezava", "S15", ""},
          {"AvtomatikaNavezave", "B", "False"},
          {"Posebnost", "S15", "brez"},
          {"KratekZakljucek", "B", "False"},
          {"MapaIzmenjave1", "S100", ""},
          {"AktivnaBaza", "S20", ""},
          {"MapaIzmenjave2", "S100", ""},
          {"MaxKolicine", "I", "999"},
          {"SifraBPBlagajna", "S3", ""},
          {"SifraBPBlagajnik", "S7", ""},
          {"SifraPOSPartnerja", "S7", ""},
          {"TockeNaBon", "I", "0"},
          {"TRR", "S40", ""},
          {"OstaliPodatki1", "S40", ""},
          {"OstaliPodatki2", "S40", ""},
          {"CrtnaKodaNalepke", "S10", ""},
          {"VrstaZalog", "S10", "Blagovne"},
          {"NegotovinaJeDobavnica", "B", "False"},
          {"MiniMAXOrganizacija", "S20", ""},
          {"MiniMAXAnalitika", "S20", ""},
          {"MiniMAXURL", "S100", ""},
          {"MiniMAXGeslo", "S20", ""},
          {"AliIzpisGlave", "B", "True"},
          {"AliIzpisOkvirckov", "B", "True"},
          {"AliIzpisLogotipa", "B", "False"},
          {"FTPMapa", "S30", ""},
          {"AliIzpisNoge", "B", "True"},
          {"MiniMAXSplosni", "S20", ""},
          {"DniValute", "I", "8"},
          {"Noga", "S200", ""},
          {"ArtikliSSestavnico", "B", "False"},
          {"Verzija", "S10", ""},
          {"LastnaEAN", "S10", ""},
          {"VraciloNaRacun", "B", "False"},
          {"Zavihek1", "S20", ""},
          {"Zavihek2", "S20", ""},
          {"Zavihek3", "S20", ""},
          {"Zavihek4", "S20", ""},
          {"PrometNaZakljucek", "B", "True"},
          {"SirinaPapirja", "I", "40"},
          {"IskanjeArtiklov", "S20", "enojno"},
          {"ArtikliSStevilkami", "B", "False"},
          {"ZadnjaPrijava", "D", ""},
          {"GumbBlagajne", "S10", "Zapomni"},
          {"BlokadaKaseVMinus", "B", "False"},
          {"VrsticeNad", "I", "0"},
          {"PrijavaPoMPRacunu", "B", "False"},
          {"IzpisEANDobavnico", "B", "False"},
          {"IzpisEANFakturo", "B", "False"},
          {"KontoLR", "S10", ""},
          {"KontoStoritveLR", "S10", ""},
          {"VelikostKode", "I", "11"},
          {"Konto1LR", "S10", ""},
          {"Konto1StoritveLR", "S10", ""},
          {"Konto2LR", "S10", ""},
          {"Konto2StoritveLR", "S10", ""},
          {"NazivLR", "S20", ""},
          {"Naziv1LR", "S20", ""},
          {"Naziv2LR", "S20", ""},
          {"VecEan", "B", "False"},
          {"DniUrnika", "I", "6"},
          {"UrnikOd", "I", "8"},
          {"UrnikDo", "I", "19"},
          {"VklopUrnik", "B", "False"},
          {"DnevniArhiv", "B", "False"},
          {"MapaArhiva", "S100", ""},
          {"DriveArhiva", "S2", ""},
          {"TelefonKontakta", "S15", ""},
          {"MailKontakta", "S30", ""},
          {"ImeKontakta", "S30", ""},
          {"Reklama", "B", "True"},
          {"TRR2", "S40", ""},
          {"EMAIL", "S40", ""},
          {"IzvozPrometa", "S25", "ni izvoza prometa"},
          {"MestoPrometa", "S25", "brez"},
          {"IzvozZaloga", "S25", "ni izvoza zaloge"},
          {"MestoZaloga", "S25", "brez"},
          {"IskanjePoEAN", "B", "True"},
          {"IskanjePoPC", "B", "True"},
          {"IskanjePoSifri", "B", "True"},
          {"RobEtiket3651", "I", "3"},
          {"VecEnot", "B", "False"},
          {"AkcijeDnevne", "B", "False"},
          {"AkcijeUrne", "B", "False"},
          {"EMAILRac", "S40", ""},
          {"EMAILUprava", "S40", ""},
          {"MailDobavnicVEnoto", "B", "False"},
          {"MailDokumentovVRac", "B", "False"},
          {"MailZakljuckaVRac", "B", "False"},
          {"StrogiZakljucek", "B", "False"},
          {"PrometNaFTP", "B", "False"},
          {"ParameterArtiklov1", "S15", ""},
          {"MailHost", "S40", ""},
          {"MailPort", "I", "110"},
          {"MailUserID", "S25", ""},
          {"MailGeslo", "S25", ""},
          {"MailNaslov", "S40", ""},
          {"FiksnaMarza", "B", "False"},
          {"TouchTipkovnica", "B", "False"},
          {"TehtaneSifre", "B", "True"},
          {"OsnovaNaParagonu", "B", "False"},
          {"KontrolaTDr", "B", "False"},
          {"OffLine", "S15", ""},
          {"IzpisProdajalca", "B", "True"},
          {"SamoPrometVmM", "B", "False"},
          {"MasterKotTrgovina", "B", "False"},
          {"CrtnaKodaNaMPRacun", "B", "False"},
          {"IzvozStrankFTP", "B", "False"},
          {"StrankeIstiID", "B", "False"},
          {"VrsticePavza", "I", "0"},
          {"RocniTerminal", "S20", "Brez"},
          {"Nalogi", "B", "False"},
          {"AlterIskanje", "B", "False"},
          {"POSTisk2", "S40", ""},
          {"POSTipTisk2", "S30", ""},
          {"POSTiskCP2", "S5", ""},
          {"VrsticeNaDnu2", "I", "0"},
          {"Kuhinja", "B", ""},
          {"ZalogaNaMPRacun", "B", "False"},
          {"StevilkaMP", "I", "0"},
          {"StroskiPrevzema", "B", "False"},
          {"BoniteteOd", "D", ""},
          {"BoniteteDo", "D", ""},
          {"HitraBlagajna", "B", "False"},
          {"POSBoudRate", "S10", "9600"},
          {"UporabaLestvice", "B", "False"},
          {"LokalniPromet", "B", "True"},
          {"Boni", "B", "False"},
          {"Vasco12", "S10", "120000"},
          {"Vasco76", "S10", "760000"},
          {"Vasco2620", "S10", "260020"},
          {"Vasco2685", "S10", "260010"},
          {"Vasco0", "S10", "260030"},
          {"VascoGot", "S10", "1090"},
          {"VascoKar", "S10", "1614"},
          {"VascoBon", "S10", "1031"},
          {"VascoOst", "S10", "1022"},
          {"VascoNeg", "S10", "1039"},
          {"VascoAnalitika", "S15", ""},
          {"Vasco76Storitve", "S10", "7601"},
          {"ParameterArtiklov2", "S15", ""},
          {"ParameterArtiklov3", "S15", ""},
          {"NivojiBlagSkupin", "I", "2"},
          {"DodatniOpisArtiklov", "B", "False"},
          {"Konsignacija", "B", "False"},
          {"Vasco10", "S10", "1000"},
          {"BlagovneDrevo", "B", "False"},
          {"IskanjePoBlagovnih", "B", "False"},
          {"FontIskalnika", "I", "18"},
          {"ParameterArtiklov4", "S15", ""},
          {"ParameterArtiklov5", "S15", ""},
          {"ParameterArtiklov6", "S15", ""},
          {"dTime", "B", "False"},
          {"KateriEmail", "S15", "Tamberic"},
          {"VrstniRedArt", "S20", "po \232ifri artikla"},
          {"Nabavne", "B", "False"},
          {"VPC1", "B", "False"},
          {"VPC2", "B", "False"},
          {"Veleprodaja", "B", "False"},
          {"ArhivNaIzhodu", "B", "True"},
          {"StrogaBlagajna", "B", "True"},
          {"VelikeMaleCrke", "B", "False"},
          {"IskanjePoPar1", "B", "False"},
          {"FontBlagajne", "I", "18"},
          {"KontrolaKriticne", "B", "False"},
          {"TekstDobropis1", "S40", ""},
          {"TekstDobropis2", "S40", ""},
          {"RazlagaStorna", "B", "False"},
          {"Saldakonti", "B", "False"},
          {"SirinaNalepke", "I", "3"},
          {"VisinaNalepke", "I", "3"},
          {"LeviRob", "I", "5"},
          {"StVracilaDDV", "I", "100"},
          {"Rezervacije", "B", "False"},
          {"SamostojnePodskupine", "B", "False"},
          {"DobavniceNaFTP", "B", "False"},
          {"StrankeNaEnoto", "B", "False"},
          {"IzracunVPC1", "B", "False"},
          {"IzracunVPC2", "B", "False"},
          {"AvtomatskiMaster", "B", "False"},
          {"Paketi", "B", "False"},
          {"POSTekst4", "S40", ""},
          {"POSTekst5", "S40", ""},
          {"POSTekst6", "S40", ""},
          {"VrstaCeneIF", "S5", "MPC"},
          {"SuperRabat", "B", "False"},
          {"SestavniceZMpc", "B", "False"},
          {"DavcniZagon", "B", "False"},
          {"PopravljanjeCen", "B", "False"},
          {"PoslovalniceInStranke", "B", "False"},
          {"Tehtnice", "B", "False"},
          {"LogoAvtoSize", "B", "False"},
          {"VerzijaDDV", "S20", "20% in 8,5%"},
          {"POSPrint2", "S40", ""},
          {"POSPrint3", "S40", ""},
          {"POSPrint4", "S40", ""},
          {"UvedenDDV2295", "B", "False"},
          {"VisinaLogo", "I", "65"},
          {"SirinaLogo", "I", "209"},
          {"VPC3", "B", "False"},
          {"VPC4", "B", "False"},
          {"VPC5", "B", "False"},
          {"Trosarine", "B", "False"},
          {"Uporabnost", "B", "False"},
          {"StIzpisMP", "I", "1"},
          {"LevoLogo", "I", "384"},
          {"IzvozBonovFTP", "B", "False"},
          {"OkvirckiGlave", "B", "True"},
          {"MaterialneKartice", "B", "False"},
          {"BonusTekst1", "S40", ""},
          {"BonusTekst2", "S40", ""},
          {"BonusTekst3", "S40", ""},
          {"BonusTekst4", "S40", ""},
          {"BonusTekst5", "S40", ""},
          {"BonusTekst6", "S40", ""},
          {"BonusProcent", "F", "0"},
          {"ObveznaClanarina", "B", "True"},
          {"ObveznaStrankaMP", "B", "False"},
          {"NalozbenoZlato", "S10", ""},
          {"KlavzulaDobavnice", "B", "False"},
          {"ValutaOd", "S15", "Datum ra\350una"},
          {"LinkSlike", "S40", "www.korvex.si"},
          {"KodaSlike", "S40", "09082014"},
          {"KodaPDF", "S20", ""},
          {"Narocila", "B", "False"},
          {"IskanjePoPar2", "B", "False"},
          {"IskanjePoPar3", "B", "False"},
          {"Certifikat", "S100", ""},
          {"CertifikatGeslo", "S30", ""},
          {"BIC", "S11", ""},
          {"ParameterArtiklov7", "S15", ""},
          {"ParameterArtiklov8", "S15", ""},
          {"ParameterArtiklov9", "S15", ""},
          {"Deklaracije", "B", "False"},
          {"Teza", "B", "False"},
          {"LMarginMP", "I", "5"},
          {"Nadsifre", "B", "False"},
          {"Izvozi", "I", "0"},
          {"Nadgradnja", "S11", "1.0"},
          {"VascoBMPC", "S10", "6630"},
          {"VascoBDDV", "S10", "6640"},
          {"VascoBMARZA", "S10", "6690"},
          {"VascoBNABAVNA", "S10", "6590"},
          {"VascoMNABAVNA", "S10", "6600"},
          {"Vasco12T", "S10", "1210"},
          {"Vasco12EU", "S10", "1211"},
          {"Vasco2620N", "S10", "26002"},
          {"Vasco2685N", "S10", "26003"},
          {"Vasco76T", "S10", "76302"},
          {"Vasco76EU", "S10", "76301"},
          {"VascoBlagoKomisija", "S10", "9920"},
          {"VascoObvKomisija", "S10", "9970"},
          {"Vasco76StoritveT", "S10", "76112"},
          {"Vasco76StoritveEU", "S10", "76111"},
          {"Vasco7020", "S10", "7020"},
          {"MaterialBlagajna", "B", "False"},
          {"ParameterArtiklov10", "S15", ""},
          {"ParameterArtiklov11", "S15", ""},
          {"ParameterArtiklov12", "S15", ""},
          {"ParameterArtiklov13", "S15", ""},
          {"UvozNarocilelShop", "S25", "ni uvoza naro\350il"},
          {"IzvozArtiklielShop", "S25", "ni izvoza artiklov"},
          {"SestavaArtikla", "B", "False"},
          {"Android", "B", "False"},
          {"MaticnaSt", "S35", ""},
          {"Vasco76Komisija", "S10", "7620"},
          {"Vasco76KomisijaT", "S10", "76301"},
          {"Vasco76KomisijaEU", "S10", "76302"},
          {"Androidizzaloge", "B", "False"},
          {"Skrbnik", "S25", ""},
          {"SkrbnikID", "S10", ""},
          {"ProdajniPogoji", "S1", "N"},
          {"ProdajniPogojiZnesek", "I", "40"},
          {"DrugiOpisNaFakturo", "B", "True"},
          {"KuhinjaPoRacunu", "B", "False"},
          {"SestavaHrane", "B", "False"},
          {"KuponPoRacunu", "B", "False"},
          {"BarvaRacuna", "S10", "Siva"},
          {"UvozenPrometVZalogo", "B", "False"},
          {"ZacetnoOkno", "S10", "Blagajna"},
          {"VidnaBlagajna", "B", "True"},
          {"Intrastat", "B", "False"},
          {"ParameterDokumentov1", "S15", ""},
          {"MapaOffLine", "S100", ""}},
         true,
         {{"Naziv1", "Naziv1", true}},
         true,
         0},
        {"podatkimaticnifurs",
         {{"Zapst", "A", ""},
          {"Davcna", "S8", ""},
          {"OznakaPoslovnegaProstora", "S20", ""},
          {"OznakaElektronskeNaprave", "S20", ""},
          {"KatastrskaObcine", "S4", ""},
          {"StevilkaStavbe", "S5", ""},
          {"StevilkaDelaStavbe", "S5", ""},
          {"Ulica", "S100", ""},
          {"HisnaStevilka", "S10", ""},
          {"DodatekStevilki", "S100", ""},
          {"Naselje", "S100", ""},
          {"Posta", "S40", ""},
          {"PostnaStevilka", "S4", ""},
          {"PremicniProstor", "S1", ""},
          {"DatumZacetka", "D", ""},
          {"Zaprtje", "S1", ""},
          {"Halmira", "S8", "12345678"},
          {"Opomba", "S100", ""},
          {"DatumPrijave", "DT", ""},
          {"Prijavljen", "B", "False"},
          {"CertifikatFURS", "S100", ""},
          {"URLFURS", "S100", "https://blagajne.fu.gov.si:9003/v1/cash_registers"},
          {"URLFURSTest", "S100", "https://blagajne-test.fu.gov.si:9002/v1/cash_registers"},
          {"Produkcija", "B", "False"},
          {"CertifikatGeslo", "S30", ""},
          {"OznakaElektronskeNapraveIF", "S20", ""},
          {"SerijskaVKR", "S12", ""}},
         true,
         {{"OznakaPoslovnegaProstora", "OznakaPoslovnegaProstora", true}},
         true,
         0},
        {"poste",
         {{"Zapst", "A", ""},
          {"Posta", "S10", ""},
          {"NazivPoste", "S40", ""}},
         true,
         {{"Posta", "Posta", false}},
         true,
         0},
        {"pozicije",
         {{"Zapst", "A", ""},
          {"Dokument", "S2", ""},
          {"Stevilka", "S10", ""},
          {"Sifra", "S13", ""},
          {"Opis1", "S40", ""},
          {"Kolicina", "F", "0"},
          {"VhCena", "F", "0"},
          {"Rabat", "F", "0"},
          {"Cena", "F", "0"},
          {"Pc", "F", "0"},
          {"DDV", "F", "0"},
          {"Marza", "F", "0"},
          {"StaraCena", "F", "0"},
          {"Status", "I", "0"},
          {"Leto", "S4", ""},
          {"Kreirano", "DT", ""},
          {"Zakljuceno", "DT", ""},
          {"Embalaza", "S13", ""},
          {"Poslovalnica", "S22", ""},
          {"Kljuc", "S40", ""},
          {"Povracilo", "F", "0"},
          {"Inventura", "F", "0"},
          {"Stanje", "F", "0"},
          {"Tip", "S1", "B"},
          {"DeviznaCena", "F", "0"},
          {"VPC1", "F", "0"},
          {"VPC2", "F", "0"},
          {"SuperRabat", "F", "0"},
          {"DrugiOpis", "S40", ""},
          {"TujiDDV", "F", "0"},
          {"KalkRazlika", "F", "0"},
          {"Paket", "S30", ""},
          {"DodatenTekst", "M", ""}},
         true,
         {{"Sifra", "Sifra", true}, {"Dokument", "Dokument", false}, {"Stevilka", "Stevilka", false}, {"Poslovalnica", "Poslovalnica", false}, {"Leto", "Leto", false}, {"Kljuc", "Kljuc", false}},
         true,
         0},
        {"prijave",
         {{"Zapst", "A", ""},
          {"Zaposleni", "S13", ""},
          {"VrstaUre", "S13", ""},
          {"Datum", "D", ""},
          {"Prihod", "T", ""},
          {"Odhod", "T", ""},
          {"Poseg", "S1", "0"},
          {"UraPosega", "T", ""},
          {"DejanskeMinute", "I", "0"},
          {"OdbitkiMinuteMalica", "I", "0"},
          {"OdbitkiMinutePred", "I", "0"},
          {"OdbitkiMinutePo", "I", "0"},
          {"Izvoz", "I", "0"}},
         true,
         {{"Zaposleni", "Zaposleni", true}},
         false,
         1},
        {"sestavnice",
         {{"Zapst", "A", ""},
          {"Sifra", "S13", ""},
          {"SifraMateriala", "S13", ""},
          {"Kolicina", "F", "0"},
          {"Kreirano", "DT", ""},
          {"Modificirano", "DT", ""},
          {"Status", "I", "0"}},
         true,
         {{"Sifra", "Sifra", true}, {"Material", "SifraMateriala", true}},
         true,
         0},
        {"stranke",
         {{"Zapst", "A", ""},
          {"Stranka", "S15", ""},
          {"Naziv1", "S40", ""},
          {"Naziv2", "S40", ""},
          {"Naslov1", "S40", ""},
          {"Kraj", "S40", ""},
          {"Posta", "S10", ""},
          {"Telefon", "S15", ""},
          {"GSM", "S15", ""},
          {"Email", "S40", ""},
          {"DatumVpisa", "D", ""},
          {"RojDatum", "D", ""},
          {"AliZavezanec", "S2", "Ne"},
          {"ID", "S15", ""},
          {"miniMAXID", "S15", ""},
          {"Status", "S1", "D"},
          {"KrajRojstva", "S40", ""},
          {"Drzava", "S2", ""},
          {"StDokumenta", "S40", ""},
          {"VrstaDokumenta", "S40", ""},
          {"GreVmM", "B", "True"},
          {"Izvoz", "I", "0"},
          {"Promet", "F", "0"},
          {"Popust", "F", "0"},
          {"Boniteta", "F", "0"},
          {"Poslovalnica", "S22", ""},
          {"Opomba1", "S40", ""},
          {"Opomba2", "S40", ""},
          {"VrstaCene", "S5", "MPC"},
          {"DniValute", "I", "8"},
          {"Aktiven", "B", "False"},
          {"Placnik", "S15", ""},
          {"Blokada", "I", "0"},
          {"Dolguje", "F", "0"},
          {"Rabat", "F", "0"},
          {"Clanarina", "B", "False"},
          {"Kartica", "S15", ""},
          {"Potnik", "S5", ""},
          {"VrstaDobavnice", "S20", "Navadna dobavnica"},
          {"Zbirnik", "B", "False"},
          {"UJP", "B", "False"},
          {"TRR", "S50", ""},
          {"BIC", "S11", ""},
          {"MaticnaSt", "S35", ""}},
         true,
         {{"Naziv1", "Naziv1", false}, {"ID", "ID", false}, {"Stranka", "Stranka", false}},
         true,
         0},
        {"tipkovnicaartiklov",
         {{"Zapst", "A", ""},
          {"Tipka", "S13", ""},
          {"Sifra", "S13", ""},
          {"Kolicina", "F", "0"},
          {"Opis1", "S15", ""},
          {"Status", "I", "0"},
          {"Slikica", "I", "0"},
          {"Slika", "S100", ""},
          {"Barva", "S10", "$00FFAE1F"}},
         true,
         {{"Tipka", "Tipka", true}, {"Sifra", "Sifra", true}},
         true,
         0},
        {"uporabniki",
         {{"Zapst", "A", ""},
          {"Naziv1", "S40", ""},
          {"Geslo", "S40", ""},
          {"LahkoZakljuci", "B", "True"},
          {"VidiNabavne", "B", "True"},
          {"Dostop", "S20", "Vse"},
          {"SifraUporabnika", "S5", ""},
          {"LahkoStorno", "B", "True"},
          {"Kartica", "S13", ""},
          {"Porocila", "B", "True"},
          {"Davcna", "S10", ""},
          {"Brisanje", "B", "True"},
          {"DostopIP", "B", "True"},
          {"DostopIF", "B", "True"},
          {"DostopVH", "B", "True"},
          {"DostopPR", "B", "True"},
          {"DostopLR", "B", "True"},
          {"DostopIT", "B", "True"},
          {"DostopKA", "B", "True"},
          {"DostopVR", "B", "True"},
          {"DostopSP", "B", "True"},
          {"Administrator", "B", "True"},
          {"LahkoKarte", "B", "True"}},
         true,
         {{"Naziv1", "Naziv1", true}},
         true,
         0},
        {"zakljuckiblagajne",
         {{"Zapst", "A", ""},
          {"Datum", "D", ""},
          {"Otvoritev", "F", "0"},
          {"Polog", "F", "0"},
          {"UraOtvoritve", "DT", ""},
          {"UraZakljucka", "DT", ""},
          {"Status", "I", "0"},
          {"Promet", "F", "0"},
          {"Gotovina", "F", "0"},
          {"Kartice", "F", "0"},
          {"Boni", "F", "0"},
          {"Negotovina", "F", "0"},
          {"Ostalo", "F", "0"},
          {"Stevilka", "S10", ""},
          {"Leto", "S4", ""},
          {"miniMAXID", "S15", ""},
          {"Izvoz", "I", "0"},
          {"ERACUNIID", "S15", ""},
          {"Obroki", "F", "0"}},
         true,
         {{"Datum", "Datum", true}},
         true,
         0},
    };
    // The lambda runs once, on the first call, and the language guards the initialization of a
    // local static against concurrent first calls. The vector is const and lives until the program
    // ends, so references into it, such as those AppColumn returns, stay valid.
    static const std::vector<TSchemaTable> Tables = [] {
        std::vector<TSchemaTable> Made;
        for (const TSchemaTableText& Text : Texts) {
            // The reference is good only until the next emplace_back, which may move the elements
            // to new storage. It is used within this pass of the loop only, so nothing outlives
            // that.
            TSchemaTable& Table = Made.emplace_back();
            Table.Name = Text.Name;
            // The literals become std::string objects here, in the order of the list. That order
            // has to be kept, as it later decides the field numbers.
            for (const TSchemaColumnText& Column : Text.Columns)
                Table.Columns.push_back({Column.Name, Column.Code, Column.Default});
            // False for artikli alone, whose primary index is then created with compression 0. The
            // other tables have true and get 3.
            Table.PrimaryFull = Text.PrimaryFull;
            for (const TSchemaIndexText& Index : Text.Indexes)
                Table.Indexes.push_back({Index.Name, Index.Column, Index.Full});
            // Encrypted and MajorVersion are true and 0 for all tables but prijave, which has
            // false and 1. That table is therefore the one that exercises an unencrypted table
            // with a user version.
            Table.Encrypted = Text.Encrypted;
            Table.MajorVersion = Text.MajorVersion;
        }
        return Made;
    }();
    return Tables;
}

// GoogleTest finds this function by argument-dependent lookup when it prints a value of the type,
// so it has to stay in the namespace of TSchemaTable. A test with a table as its parameter then
// shows the table's name instead of a dump of the object's bytes.
void PrintTo(const TSchemaTable& Table, std::ostream* Out) { *Out << Table.Name; }

// Creates the tables empty, one after the other, each from a definition filled in a fixed order:
// the table's own settings, the fields, the primary index, the secondary indexes, and last the
// call that creates it. The fields come before the indexes because an index refers to a field by
// its number. Rows are added separately, through AddAppRows.
void MakeAppDatabase(rezezo::TDataDirectory& Directory) {
    // The session gets the password before the first encrypted table is made. AddAppRows and the
    // statements name a table without giving a password, so they depend on the session holding the
    // one the tables were created with.
    Directory.Session.AddPassword(AppTablePassword);
    for (const TSchemaTable& Table : AppSchemaTables()) {
        // A new definition for each table, freed at the end of the pass. Fields, indexes and the
        // index count are added to it below, so one shared by several tables would carry the
        // columns of the first into the second.
        auto Definition = std::make_unique<rezezo::TTableDefinition>();
        rezezo::TTableDefinition& D = *Definition;
        D.LocaleID = 1060;
        D.IndexPageSize = 4096;
        D.BlobBlockSize = 512;
        // The list keeps the version as an int while the definition holds 16 bits, so the cast
        // narrows it. The values in use are 0 and 1.
        D.UserMajorVersion = static_cast<std::uint16_t>(Table.MajorVersion);
        D.Encrypted = Table.Encrypted;
        // The password goes into the definition only for an encrypted table, which leaves prijave
        // without one. It has to be the same as the one given to the session above.
        if (Table.Encrypted) D.Password = AppTablePassword;
        // The number is raised before it is used, so the first column becomes field 1 and not 0.
        // The primary index over field 1 and the i + 1 in the index loop count in the same way,
        // and the three have to change together.
        std::int16_t Number = 0;
        for (const TSchemaColumn& Column : Table.Columns) {
            // The code decides type, subtype and size here, while AppParam decides by the same
            // code how a value for the column is written. A new code needs a line in both places.
            const TSchemaType Type = SchemaType(Column.Code);
            rezezo::TFieldDescriptor Field = CursorField(++Number, Column.Name, Type.DataType, Type.SubType, Type.Size);
            // The default is set before push_back, because the vector stores a copy of the
            // descriptor. A change made to Field after that would not reach the definition.
            Field.SetDefaultValue(Column.Default);
            D.Fields.push_back(Field);
        }
        // Slot 0 is the primary index. It has no name and lies on field 1, which is Zapst in each
        // table of the list. IndexCount is not raised for it, so the count covers the secondary
        // indexes alone.
        D.Indexes[0] = CursorIndex("", {1});
        // Set after the slot has been assigned, as the assignment replaces the whole descriptor,
        // compression included.
        D.Indexes[0].SetCompression(Table.PrimaryFull ? 3 : 0);
        for (const TSchemaIndex& Index : Table.Indexes) {
            // Turns the index's column name into a field number counted from 1. For the EAN index
            // of artikli the match is at i = 3, after Zapst, Sifra and Opis1, so the field is 4.
            // The comparison is exact, and 0, the value before a match, is not the number of a
            // column.
            std::int16_t Field = 0;
            for (std::size_t i = 0; i < Table.Columns.size(); ++i)
                if (Table.Columns[i].Name == Index.Column) Field = static_cast<std::int16_t>(i + 1);
            // The count goes up before it is used as a subscript, which keeps slot 0 for the
            // primary index. Starting from a count of 0, the indexes Sifra, EAN and Opis1 of
            // artikli land in slots 1, 2 and 3, and the count ends at 3.
            rezezo::TIndexDescriptor& X = D.Indexes[++D.IndexCount];
            X = CursorIndex(Index.Name, {Field}, false);
            // Comes after the assignment to X, which would otherwise overwrite the compression
            // with that of the new descriptor.
            X.SetCompression(Index.Full ? 3 : 0);
        }
        // The cursor belongs to this pass of the loop and is destroyed at its end, so the
        // exclusive hold on one table does not last while the next is made. The name and Exclusive
        // are set before CreateTable, which works with them.
        rezezo::TDataCursor Cursor(Directory, false);
        Cursor.SetTableName(Table.Name);
        Cursor.Exclusive = true;
        Cursor.CreateTable(D);
    }
}

namespace {

// Finds a column of the schema by linear search. The table name must match exactly, the column
// name may differ in case: "vhcena" finds Vhcena in artikli and VhCena in mize. The reference
// points into the static list and can be kept. An unknown table and an unknown column end in the
// same exception, so check both names when it is raised.
const TSchemaColumn& AppColumn(const std::string& Table, const std::string& Column) {
    // Takes the text by value, as it changes it in place and the schema's names must stay as they
    // are. The cast to unsigned char is required: std::tolower has undefined behaviour for a
    // negative char other than EOF, and bytes above 127 can be negative.
    const auto Lower = [](std::string Text) {
        for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        return Text;
    };
    for (const TSchemaTable& Schema : AppSchemaTables())
        if (Schema.Name == Table)
            for (const TSchemaColumn& Each : Schema.Columns)
                if (Lower(Each.Name) == Lower(Column)) return Each;
    throw std::invalid_argument("no column " + Table + "." + Column);
}

// Reads year, month and day at fixed positions, so "2014-09-08" gives 2014, 9 and 8. Month and day
// need two digits each. Text after the tenth character is ignored, which lets AppStamp pass a
// whole timestamp. Text that is too short, and a date for which TryEncodeDayNumber gives no value,
// raise std::invalid_argument, so a typing error in a row shows up at once.
std::int32_t AppDayNumber(const std::string& Text) {
    if (Text.size() < 10) throw std::invalid_argument("not a date: " + Text);
    const auto Day = rezezo::TryEncodeDayNumber(std::stoi(Text.substr(0, 4)), std::stoi(Text.substr(5, 2)),
                                                std::stoi(Text.substr(8, 2)));
    if (!Day) throw std::invalid_argument("not a date: " + Text);
    return *Day;
}

// "hh:mm", "hh:mm:ss" where the seconds matter, or "hh:mm:ss.zzz" for a
// last millisecond such as 23:59:59.999.
std::int32_t AppMSecs(const std::string& Text) {
    // The length is tested before Text[5] and Text[8] are read, so neither subscript goes past the
    // end of a shorter text. WithSeconds is also true for the longest form, whose seconds are read
    // in the same place.
    const bool WithSeconds = (Text.size() == 8 || Text.size() == 12) && Text[5] == ':';
    const bool WithMSecs = Text.size() == 12 && Text[8] == '.';
    // The order of the tests matters. After the first, the text has 5, 8 or 12 characters, so
    // reading Text[2] at the end is within bounds. A text of 12 characters also needs the point
    // before the milliseconds.
    if ((Text.size() != 5 && !WithSeconds) || (Text.size() == 12 && !WithMSecs) || Text[2] != ':')
        throw std::invalid_argument("not a time: " + Text);
    // Despite its name, Seconds already holds milliseconds: "59" is stored as 59000. That is why
    // it is added below without another factor.
    const int Seconds = WithSeconds ? std::stoi(Text.substr(6, 2)) * 1000 : 0;
    const int MSecs = WithMSecs ? std::stoi(Text.substr(9, 3)) : 0;
    // Hours and minutes are joined into minutes and then scaled by 60000. "08:30" gives 510
    // minutes, or 30600000. "23:59:59.999" gives 1439 * 60000 + 59000 + 999 = 86399999, one less
    // than the milliseconds of a full day. Both fit easily in 32 bits.
    return (std::stoi(Text.substr(0, 2)) * 60 + std::stoi(Text.substr(3, 2))) * 60'000 + Seconds + MSecs;
}

// Joins date and time into one count of milliseconds. The text has 16 characters, as in
// "2014-09-08 08:30", or 23 with seconds and milliseconds. A form with seconds alone has 19 and is
// refused, although AppMSecs would read its time part.
double AppStamp(const std::string& Text) {
    if (Text.size() != 16 && Text.size() != 23) throw std::invalid_argument("not a timestamp: " + Text);
    // The day number becomes a double before the multiplication, since 25 days of 86400000
    // milliseconds already exceed a signed 32-bit integer. Whole milliseconds stay exact, because
    // for a four-digit year the result is far below 2^53. The time starts at position 11, and the
    // character at position 10 between the two parts is not checked.
    return double(AppDayNumber(Text)) * rezezo::MSecsPerDay + AppMSecs(Text.substr(11));
}

// Makes a non-null parameter out of the raw bytes of Value, in the machine's own byte order. The
// type of the argument sets the number of bytes: the std::int32_t of a date or a time gives 4, the
// double of a timestamp gives 8. An argument of another type would compile and yield a parameter
// of the wrong width, so keep the helpers' return types as they are.
template <typename T>
TSqlParam AppFixedParam(std::uint8_t DataType, T Value) {
    TSqlParam Param;
    Param.DataType = DataType;
    Param.IsNull = false;
    // The buffer gets its size before the copy, because memcpy writes into storage that must
    // already be there.
    Param.Bytes.resize(sizeof Value);
    std::memcpy(Param.Bytes.data(), &Value, sizeof Value);
    return Param;
}

// Splits at each separator and knows no escape, so a value cannot contain the separator itself.
// Empty text gives no parts, and a separator at the very end adds none: "a;b;" gives "a" and "b".
// Two separators in a row do give an empty part between them.
std::vector<std::string> AppSplit(const std::string& Text, char Separator) {
    std::vector<std::string> Parts;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        std::size_t End = Text.find(Separator, Start);
        // Needed for the loop to end as well as for the last part. With End at the text's size,
        // Start becomes one more than that and the loop stops. With npos left in place, End + 1
        // would wrap round to 0 and the splitting would start again from the beginning.
        if (End == std::string::npos) End = Text.size();
        Parts.push_back(Text.substr(Start, End - Start));
        Start = End + 1;
    }
    return Parts;
}

}  // namespace

// Builds one marker value, with the type taken from the column and not from the look of the text.
// "5" becomes an integer for Status in mize but a string for Stevilka in the same table. Text the
// type cannot take raises an exception: std::stoi and std::stod throw when no number starts it,
// the date and time helpers when its form is wrong.
TSqlParam AppParam(const std::string& Table, const std::string& Column, const std::string& Text) {
    const std::string& Code = AppColumn(Table, Column).Code;
    // A memo value is passed as a string. AppParams types the null of such a column in the same
    // way, so a marker keeps one type whether it has a value or not.
    if (Code[0] == 'S' || Code == "M") return TSqlParam::String(Text);
    if (Code == "I" || Code == "A") return TSqlParam::Integer(std::stoi(Text));
    if (Code == "F") return TSqlParam::Float(std::stod(Text));
    if (Code == "B") {
        // Only the two spellings the schema's defaults use are taken. Without this test "true" or
        // "1" would compare unequal to "True" below and pass as false.
        if (Text != "True" && Text != "False") throw std::invalid_argument("not a boolean: " + Text);
        return TSqlParam::Boolean(Text == "True");
    }
    // Date and time travel as 32-bit integers, a day number and milliseconds since midnight, and
    // the timestamp below as a double. AppFixedParam takes the width from these types.
    if (Code == "D") return AppFixedParam(rezezo::TypeDate, AppDayNumber(Text));
    if (Code == "T") return AppFixedParam(rezezo::TypeTime, AppMSecs(Text));
    if (Code == "DT") return AppFixedParam(rezezo::TypeTimestamp, AppStamp(Text));
    // Among the schema's codes only "G", a graphic column, gets this far. Such a column can still
    // be given as a null through AppParams, which does not call this function for a name without a
    // value.
    throw std::invalid_argument("no marker value for column " + Column);
}

// Reads a list of markers in their order, one per part. "Sifra=100;Kolicina=2.5;Rabat" on artikli
// gives the string 100, the float 2.5 and a null of the float type. The same column may appear
// more than once, as each part makes its own parameter. An empty list gives no parameters.
std::vector<TSqlParam> AppParams(const std::string& Table, const std::string& Values) {
    std::vector<TSqlParam> Params;
    for (const std::string& Each : AppSplit(Values, ';')) {
        // Only the first equals sign divides name and value, so the value may contain more of
        // them. No sign at all means a null, which differs from a sign with nothing after it: for
        // a string column that is a string without characters.
        const std::size_t Equals = Each.find('=');
        if (Equals != std::string::npos) {
            Params.push_back(AppParam(Table, Each.substr(0, Equals), Each.substr(Equals + 1)));
            continue;
        }
        // A null still carries a type, taken from its column. For a memo or graphic column it is
        // the string type in place of TypeBLOB, matching the way AppParam passes memo text.
        const TSchemaType Type = SchemaType(AppColumn(Table, Each).Code);
        Params.push_back(TSqlParam::Null(Type.DataType == rezezo::TypeBLOB ? rezezo::TypeString : Type.DataType));
    }
    return Params;
}

// Takes the rows by value because it rewrites them in place, so the caller's list keeps its
// readable dates. All rows are converted before the table is opened: a wrong column name or a
// malformed date raises its exception while nothing has been written yet.
void AddAppRows(rezezo::TDataDirectory& Directory, const std::string& Table, std::vector<std::string> Rows) {
    for (std::string& Row : Rows) {
        std::string Written;
        for (const std::string& Each : AppSplit(Row, ';')) {
            // A part without an equals sign is copied through unchanged and its name is not looked
            // up in the schema. What it means is left to AppendSqlRows.
            const std::size_t Equals = Each.find('=');
            std::string Value = Equals == std::string::npos ? std::string() : Each.substr(Equals + 1);
            const std::string Code =
                Equals == std::string::npos ? std::string() : AppColumn(Table, Each.substr(0, Equals)).Code;
            // Dates, times and timestamps become whole numbers in text form, so "Prihod=08:30" in
            // prijave turns into "Prihod=30600000". Values of other types keep their text. At most
            // one of these three lines applies, as the code is compared whole.
            if (Code == "D") Value = std::to_string(AppDayNumber(Value));
            if (Code == "T") Value = std::to_string(AppMSecs(Value));
            // The stamp is a double, and std::to_string would print it with six decimals. The cast
            // to a 64-bit integer removes them without loss, since the stamp is a whole number of
            // milliseconds, and 32 bits would be too few.
            if (Code == "DT") Value = std::to_string(std::int64_t(AppStamp(Value)));
            // Puts the row together again with a separator before each part but the first. The
            // substring up to Equals + 1 keeps the equals sign, so only the value after it is
            // replaced.
            Written += (Written.empty() ? "" : ";") + (Equals == std::string::npos ? Each : Each.substr(0, Equals + 1) + Value);
        }
        Row = Written;
    }
    // The cursor is opened before the transaction starts and is still open at the commit. It
    // closes when the function returns, so the rows are committed by then and statements run
    // afterwards find them.
    rezezo::TDataCursor Cursor(Directory, false);
    Cursor.SetTableName(Table);
    Cursor.OpenCursor();
    // One transaction: the many lines are written once, at the commit.
    Directory.StartTransaction(false);
    // Gets the converted rows and not the caller's text. It has to stand between the start of the
    // transaction and the commit for the rows to be part of it.
    AppendSqlRows(Cursor, Rows);
    Directory.Commit(false, true, false);
}

}  // namespace korvex::testing
