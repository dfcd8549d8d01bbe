/*
 * Runs one register closing from a single input value. Izvedi passes that value through reading,
 * row update, file and print in turn, and Rezultat_ carries the sums between them: Preberi fills
 * it, Posodobi and the file's lines take their amounts from it, and ZapisiDatoteko adds the
 * published name before the print sees it. PocistiZacasne clears leftovers first.
 * ZakljucekBlagajne gathers the input from the main window and lends the closing the print
 * window's own queries, so print and file rest on the same reading.
 */
#include "app/backoffice/closing/zakljucek_blagajne.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/backoffice/closing/izpis_zakljucka_blagajne_form.h"
#include "app/backoffice/closing/poizvedbe_zakljucka.h"
#include "app/sales/bill/rounding.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_files.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

double R2(double Vrednost) { return sales::ZaokroziDecimalkeStevila(2, Vrednost); }

// An amount as the closing file shows it.
QString Znesek(double Vrednost) { return QString::fromStdString(os::FormatFloat("###,##0.00", R2(Vrednost))); }

// Reads the row the query stands on, so callers test IsEmpty or Eof first.
QString Besedilo(const TREZEZOQuery& Query, const char* Polje)
{
    return QString::fromStdString(Query.FieldByName(Polje)->AsString());
}
double Stevilo(const TREZEZOQuery& Query, const char* Polje) { return Query.FieldByName(Polje)->AsFloat(); }

// Reopens a statement with new parameters. Each statement passed here must have a "datum"
// parameter; the text parameters may be none. The old result is closed first, so no rows of an
// earlier day or card kind remain.
void OdpriZ(TREZEZOQuery& Query, std::initializer_list<std::pair<const char*, std::string>> Besedila,
            rezezo::TDateTime Datum)
{
    Query.Close();
    for (const auto& [Ime, Vrednost] : Besedila) Query.ParamByName(Ime)->SetParamText(Vrednost);
    Query.ParamByName("datum")->SetParamDate(Datum);
    Query.Open();
}

// Pads to at least two digits and never cuts: 7 gives "07", 12 stays "12".
QString DvaMesta(int Vrednost) { return QString::number(Vrednost).rightJustified(2, '0'); }

// The folder joined with a name inside it, as the file layer takes names
// (Windows-1250).
std::string VMapi(const std::string& Mapa, const std::string& Ime)
{
    std::string Pot = Mapa;
    if (!Pot.empty() && Pot.back() != '/') Pot += '/';
    return Pot + Ime;
}

// A name that Windows-1250 can't hold raises instead of getting substitutes, because a changed
// character would point to another folder or file. The file's contents are treated more leniently
// in ZapisiDatoteko.
std::string ImeZaDatoteke(const std::string& Utf8)
{
    const auto Bajti = os::Utf8ToCp1250(Utf8);
    if (!Bajti) throw os::EInOutError(EILSEQ);
    return *Bajti;
}

// Whether a process of that id runs (one of another user counts too).
bool ProcesTece(long Id) { return Id > 0 && (::kill(pid_t(Id), 0) == 0 || errno == EPERM); }

}  // namespace

// Keeps references only: the database, the command query and the queries must outlive this object.
TZakljucekBlagajne::TZakljucekBlagajne(rezezo::dataset::TREZEZODatabase& Baza, rezezo::dataset::TREZEZOQuery& Ukaz,
                                       TPoizvedbeZakljucka& Poizvedbe)
    : Baza_(Baza), Ukaz_(Ukaz), Poizvedbe_(Poizvedbe)
{
}

// The right and the register's number are checked before anything is touched, so a refusal also
// leaves the previous run's Rezultat_ as it was.
bool TZakljucekBlagajne::Izvedi(const TVhodZakljucka& Vhod)
{
    if (!Vhod.LahkoZakljuci) return false;
    const QString Kasa = Vhod.StevilkaKase.trimmed();
    // The register's number names the file: it must make one name in Prenosi.
    if (Kasa.isEmpty() || Kasa.contains('/') || Kasa.contains('\\') || Kasa == "." || Kasa == ".." ||
        !os::Utf8ToCp1250(Kasa.toStdString()))
        throw std::invalid_argument("Številka blagajne \"" + Vhod.StevilkaKase.toStdString() +
                                    "\" ni primerna za ime datoteke zaključka.");
    // Preberi appends to the lists and sets sums only when a query has a row; without this reset a
    // second run would double the lines and keep old sums.
    Rezultat_ = {};
    // Also converts the folder's name, so an unusable one ends the closing before the day row is
    // changed.
    PocistiZacasne(Vhod.Prenosi);
    Preberi(Vhod);
    Korak("Poizvedbe");
    Posodobi(Vhod);
    Korak("Posodobitev");
    ZapisiDatoteko(Vhod);
    Korak("Datoteka");
    if (Natisni) Natisni(Poizvedbe_, Vhod, Rezultat_);
    Korak("Izpis");
    return true;
}

// A query without rows leaves its sums at 0. Apart from PrviZadnji, and the sellers when they
// aren't recorded, the queries stay open afterwards, and the print gets them in that state.
void TZakljucekBlagajne::Preberi(const TVhodZakljucka& Vhod)
{
    auto& P = Poizvedbe_;
    auto& R = Rezultat_;
    const rezezo::TDateTime Dan = Vhod.Datum;

    OdpriZ(*P.NaciniPlacila, {{"dokument", "MP"}}, Dan);
    if (!P.NaciniPlacila->IsEmpty()) {
        R.Gotovina = Stevilo(*P.NaciniPlacila, "gotovina");
        R.Kartice = Stevilo(*P.NaciniPlacila, "kartice");
        R.Negotovina = Stevilo(*P.NaciniPlacila, "negotovina");
        R.Obroki = Stevilo(*P.NaciniPlacila, "obroki");
        R.Boni = Stevilo(*P.NaciniPlacila, "boni");
        R.Ostalo = Stevilo(*P.NaciniPlacila, "ostalo");
    }
    OdpriZ(*P.Promet, {{"dokument", "MP"}}, Dan);
    if (!P.Promet->IsEmpty()) {
        R.S20 = Stevilo(*P.Promet, "skupaj20");
        R.S85 = Stevilo(*P.Promet, "skupaj85");
        R.S0 = Stevilo(*P.Promet, "skupaj0");
        R.S = Stevilo(*P.Promet, "skupaj");
        R.Popusti = Stevilo(*P.Promet, "popusti");
    }
    OdpriZ(*P.StevilkaZakljucka, {}, Dan);
    if (!P.StevilkaZakljucka->IsEmpty()) R.StevilkaZakljucka = Besedilo(*P.StevilkaZakljucka, "stevilka");
    OdpriZ(*P.PrometZavezancev, {{"ali", "Da"}}, Dan);
    if (!P.PrometZavezancev->IsEmpty()) {
        R.Z20 = Stevilo(*P.PrometZavezancev, "skupaj20");
        R.Z85 = Stevilo(*P.PrometZavezancev, "skupaj85");
        R.Z0 = Stevilo(*P.PrometZavezancev, "skupaj0");
        R.Z = Stevilo(*P.PrometZavezancev, "skupaj");
    }
    OdpriZ(*P.ZbirPoGrupah, {}, Dan);
    for (P.ZbirPoGrupah->First(); !P.ZbirPoGrupah->Eof(); P.ZbirPoGrupah->Next())
        R.Skupine.push_back({Besedilo(*P.ZbirPoGrupah, "opis1"), Stevilo(*P.ZbirPoGrupah, "ddv"),
                             Stevilo(*P.ZbirPoGrupah, "znesek")});
    if (Vhod.ObvezenProdajalec) {
        OdpriZ(*P.ZbirPoProdajalcih, {}, Dan);
        for (P.ZbirPoProdajalcih->First(); !P.ZbirPoProdajalcih->Eof(); P.ZbirPoProdajalcih->Next())
            R.Prodajalci.push_back({Besedilo(*P.ZbirPoProdajalcih, "naziv1"), Stevilo(*P.ZbirPoProdajalcih, "znesek")});
    } else {
        // The query may still be open from an earlier run; closing it keeps that run's sellers
        // from the print.
        P.ZbirPoProdajalcih->Close();
    }
    // One statement serves both ends of the day's bills. The second letter decides the target:
    // "min" has 'i' and fills Prvi, "max" has 'a' and fills Zadnji.
    for (const char* Funkcija : {"min", "max"}) {
        P.NastaviPrviZadnji(Funkcija);
        OdpriZ(*P.PrviZadnji, {{"dokument", "MP"}}, Dan);
        const QString Stevilka = P.PrviZadnji->IsEmpty() ? QString() : Besedilo(*P.PrviZadnji, "stevilka").trimmed();
        (Funkcija[1] == 'i' ? R.Prvi : R.Zadnji) = Stevilka;
        P.PrviZadnji->Close();
    }
    // Opened directly, as it gets no date; closing it first makes the card kinds be read afresh.
    P.VrsteKartic->Close();
    P.VrsteKartic->Open();
    for (P.VrsteKartic->First(); !P.VrsteKartic->Eof(); P.VrsteKartic->Next()) {
        TKarticaZakljucka Kartica{Besedilo(*P.VrsteKartic, "VrstaPlacila"), Besedilo(*P.VrsteKartic, "KodaKartice"), 0};
        const std::string Vrsta = Kartica.VrstaPlacila.toStdString();
        // A card kind's amount comes from two sums, bills' first card and second card. Only the
        // first is also bound to the settings' year. Each is rounded before adding: 10.00 and 5.50
        // give 15.50.
        OdpriZ(*P.PoKarticah, {{"dokument", "MP"}, {"leto", Vhod.Leto.toStdString()}, {"vrsta1", Vrsta}}, Dan);
        if (!P.PoKarticah->IsEmpty()) Kartica.Znesek += R2(Stevilo(*P.PoKarticah, "kartica1"));
        OdpriZ(*P.PoKarticah1, {{"dokument", "MP"}, {"vrsta1", Vrsta}}, Dan);
        if (!P.PoKarticah1->IsEmpty()) Kartica.Znesek += R2(Stevilo(*P.PoKarticah1, "kartica2"));
        // Added even at 0, so a card kind without sales still gets its line in the file.
        R.PoKarticah.push_back(Kartica);
    }
    OdpriZ(*P.SeznamKuponov, {{"dokument", "MP"}}, Dan);
    for (P.SeznamKuponov->First(); !P.SeznamKuponov->Eof(); P.SeznamKuponov->Next())
        R.Kuponi.push_back({Besedilo(*P.SeznamKuponov, "opiskupona"), Stevilo(*P.SeznamKuponov, "ostalo")});
}

// Only updates, never inserts: for a day without a row the statement changes nothing and the
// closing goes on to the file.
void TZakljucekBlagajne::Posodobi(const TVhodZakljucka& Vhod)
{
    const auto& R = Rezultat_;
    Ukaz_.Close();
    Ukaz_.SQL().Clear();
    // The values below are bound by position, so the order of these placeholders and of the value
    // list must change together.
    for (const char* Vrstica : {"update zakljuckiblagajne", "set gotovina = :gotovina,", "    kartice = :kartice,",
                                "    boni = :boni,", "    negotovina = :negotovina,", "    ostalo = :ostalo,",
                                "    obroki = :obroki,", "    promet = :promet,", "    urazakljucka = :urazakljucka",
                                "where datum = :datum"})
        Ukaz_.SQL().Add(Vrstica);
    int Mesto = 0;
    // Positions 0 to 6, with R.S going to promet; the closing's time then takes 7 and the day 8.
    for (double Vrednost : {R.Gotovina, R.Kartice, R.Boni, R.Negotovina, R.Ostalo, R.Obroki, R.S})
        Ukaz_.ParamAt(Mesto++)->SetParamFloat(Vrednost);
    Ukaz_.ParamAt(Mesto++)->SetParamDateTime(Vhod.Trenutek);
    Ukaz_.ParamAt(Mesto)->SetParamDate(Vhod.Datum);
    Baza_.StartTransaction({"zakljuckiblagajne"});
    try {
        Ukaz_.ExecSQL();
        Baza_.Commit(true);
    } catch (...) {
        // A failed Commit may already have ended the transaction, so it is rolled back only while
        // open; the first error is passed on.
        if (Baza_.InTransaction()) Baza_.Rollback();
        throw;
    }
}

// The date shown is the day closed, the time is that of the closing: yesterday closed this morning
// shows yesterday's date with this morning's time.
std::vector<QString> TZakljucekBlagajne::VrsticeDatoteke(const TVhodZakljucka& Vhod, const TRezultatZakljucka& R)
{
    int Leto = 0, Mesec = 0, Dan = 0, Ura = 0, Minuta = 0, Sekunda = 0, Milisekunda = 0;
    rezezo::DecodeDate(Vhod.Datum, Leto, Mesec, Dan);
    rezezo::DecodeTime(Vhod.Trenutek, Ura, Minuta, Sekunda, Milisekunda);
    std::vector<QString> V;
    V.push_back("Zakljucek blagajne za dan: " + DvaMesta(Dan) + "." + DvaMesta(Mesec) + "." +
                QString::number(Leto).rightJustified(4, '0') + ";");
    V.push_back("Ura: " + DvaMesta(Ura) + ":" + DvaMesta(Minuta) + ";");
    V.push_back("Gotovina:;" + Znesek(R.Gotovina) + ";");
    V.push_back("Kartice:;" + Znesek(R.Kartice) + ";");
    V.push_back("Boni:;" + Znesek(R.Boni) + ";");
    V.push_back("Negotovina:;" + Znesek(R.Negotovina) + ";");
    V.push_back("Obroki:" + Znesek(R.Obroki) + ";");
    V.push_back("Ostalo:" + Znesek(R.Ostalo) + ";");
    // Adds the rounded parts, so that Skupaj equals the sum of the amounts printed above it: 1.004
    // and 1.004 show as 1.00 and 1.00 and total 2.00, where the raw sum would show 2.01.
    const double Skupaj = R2(R.Gotovina) + R2(R.Kartice) + R2(R.Boni) + R2(R.Negotovina) + R2(R.Ostalo) + R2(R.Obroki);
    V.push_back("Skupaj:;" + QString::fromStdString(os::FormatFloat("###,##0.00", Skupaj)) + ";");
    V.push_back("");
    V.push_back("Dani popusti:" + Znesek(R.Popusti));
    for (const TKarticaZakljucka& K : R.PoKarticah)
        V.push_back("Specifikacija kartic;" + K.VrstaPlacila + " " + K.KodaKartice + ";" + Znesek(K.Znesek));
    V.push_back("Specifikacija DDV;");
    // The totals include VAT, so the base is the total divided by 1.22 and the tax is 22/122 of
    // it: 122.00 gives 100.00 and 22.00. The columns are base, tax, total.
    V.push_back("DDV 22%;" + Znesek(R.S20 / (22.0 / 100 + 1)) + ";" + Znesek(R.S20 * 22 / (22.0 + 100)) + ";" +
                Znesek(R.S20) + ";");
    // The same split at 9.5: 109.50 gives 100.00 and 9.50.
    V.push_back("DDV 9,5%;" + Znesek(R.S85 / (9.5 / 100 + 1)) + ";" + Znesek(R.S85 * 9.5 / (9.5 + 100)) + ";" +
                Znesek(R.S85) + ";");
    V.push_back("DDV 0%;" + Znesek(R.S0) + ";" + Znesek(0) + ";" + Znesek(R.S0) + ";");
    // A single group gets no breakdown. The columns run the other way from the VAT lines, total,
    // tax, base: 122.00 at 22 gives 122.00, 22.00, 100.00.
    if (R.Skupine.size() >= 2) {
        V.push_back("");
        for (const TSkupinaZakljucka& S : R.Skupine)
            V.push_back(S.Opis.trimmed() + ";" + Znesek(S.Znesek) + ";" + Znesek(S.Znesek * S.DDV / (S.DDV + 100)) +
                        ";" + Znesek(S.Znesek / (S.DDV / 100 + 1)) + ";");
    }
    V.push_back("");
    if (!R.Kuponi.empty()) {
        V.push_back("Promet kuponov;");
        for (const TZnesekZakljucka& K : R.Kuponi) V.push_back(K.Naziv.trimmed() + ";" + Znesek(K.Znesek) + ";");
        V.push_back("");
    }
    // Filled only when sellers are recorded, so otherwise the heading is left out as well.
    if (!R.Prodajalci.empty()) {
        V.push_back("Specifikacija po prodajalcih;");
        for (const TZnesekZakljucka& P : R.Prodajalci) V.push_back(P.Naziv.trimmed() + ";" + Znesek(P.Znesek));
        V.push_back("");
    }
    if (Vhod.PrometNaZakljucek) V.push_back("");
    return V;
}

// The lines go to a temporary file that gets its final name only after flush and close. Any
// failure on the way closes what is open, deletes the temporary file and passes the error on.
void TZakljucekBlagajne::ZapisiDatoteko(const TVhodZakljucka& Vhod)
{
    const std::string Mapa = ImeZaDatoteke(Vhod.Prenosi);
    if (!os::OSForceDirectories(Mapa)) throw os::EInOutError(errno);
    // Process id and counter together keep temporary names apart, between processes and between
    // closings of one process. PocistiZacasne reads the id back, so its place in the name must
    // stay.
    static int Stevec = 0;
    const std::string Zacasna =
        VMapi(Mapa, std::string(ZacetekZacasne) + std::to_string(::getpid()) + "-" + std::to_string(++Stevec) + ".tmp");
    os::TOSHandle Datoteka = os::OSCreateFile(Zacasna, false, false);
    if (Datoteka == os::OSInvalidHandle) throw os::EInOutError(errno);
    try {
        int Stevilka = 0;
        for (const QString& Vrstica : VrsticeDatoteke(Vhod, Rezultat_)) {
            // A character outside Windows-1250 is substituted here, so an odd seller or coupon
            // name doesn't stop the closing.
            const std::string Bajti = os::Utf8ToCp1250Substituted(Vrstica.toStdString()) + "\r\n";
            // A partial write counts as a failure too; it may leave errno at 0, and then EIO is
            // reported.
            if (os::OSWriteFile(Datoteka, Bajti.data(), std::int32_t(Bajti.size())) != std::int32_t(Bajti.size()))
                throw os::EInOutError(errno != 0 ? errno : EIO);
            Korak("Vrstica " + std::to_string(++Stevilka));
        }
        // Must come before the renaming, or a power loss could leave a closing's name on
        // incomplete contents.
        if (!os::OSFlushFile(Datoteka)) throw os::EInOutError(errno);
        // The handle is given up before the close, so that a failing close isn't repeated by the
        // catch block.
        const os::TOSHandle Zaprta = Datoteka;
        Datoteka = os::OSInvalidHandle;
        if (!os::OSCloseFile(Zaprta)) throw os::EInOutError(errno);
        Korak("Zapisana");

        // The name carries the date of the closing's instant, not of the day closed. Register 3
        // closing on 5 March 2024 gives "3-240305-1.txt", or "3-240305-2.txt" if that is taken,
        // whichever day it closes.
        int Leto = 0, Mesec = 0, Dan = 0;
        rezezo::DecodeDate(Vhod.Trenutek, Leto, Mesec, Dan);
        const std::string Osnova = ImeZaDatoteke(Vhod.StevilkaKase.trimmed().toStdString()) + "-" +
                                   (DvaMesta(Leto % 100) + DvaMesta(Mesec) + DvaMesta(Dan)).toStdString() + "-";
        // A name taken, also by a closing running beside this one, is never
        // replaced: the next number is tried.
        for (int N = 1;; ++N) {
            const std::string Ime = VMapi(Mapa, Osnova + std::to_string(N) + ".txt");
            // The loop relies on the renaming to fail with EEXIST when the name is taken; checking
            // for the file beforehand would leave a gap for another closing.
            if (os::OSRenameFile(Zacasna, Ime)) {
                Rezultat_.Datoteka = Ime;
                break;
            }
            // Any other error would recur for every number, so it ends the loop.
            if (errno != EEXIST) throw os::EInOutError(errno);
        }
        // Makes the new name itself durable; flushing the file covered only its contents.
        os::OSFlushDirectory(Mapa);
    } catch (...) {
        if (Datoteka != os::OSInvalidHandle) os::OSCloseFile(Datoteka);
        os::OSDeleteFile(Zacasna);
        throw;
    }
}

// Must run before this process creates its own temporary file, as files under its own id are
// deleted too. A missing folder counts as nothing to clear.
int PocistiZacasne(const std::string& Prenosi)
{
    const std::string Mapa = ImeZaDatoteke(Prenosi);
    if (!os::OSDirectoryExists(Mapa)) return 0;
    std::vector<std::string> Imena;
    os::OSFindFiles(Imena, VMapi(Mapa, std::string(TZakljucekBlagajne::ZacetekZacasne) + "*.tmp"), true);
    int Izbrisane = 0;
    for (const std::string& Ime : Imena) {
        // "~zakljucek-<process>-<n>.tmp": a running closing may have closed
        // its file just before giving it its name.
        long Proces = 0;
        // "~zakljucek-512-3.tmp" gives 512, and the file is kept if another process 512 runs.
        // Files with this process's id, or with no readable id, go on to deletion.
        if (std::sscanf(Ime.c_str() + std::char_traits<char>::length(TZakljucekBlagajne::ZacetekZacasne), "%ld-",
                        &Proces) == 1 &&
            Proces != ::getpid() && ProcesTece(Proces))
            continue;
        // A file open anywhere is refused.
        if (os::OSDeleteFile(VMapi(Mapa, Ime))) ++Izbrisane;
    }
    return Izbrisane;
}

TIzpisZakljuckaBlagajne* ZakljucekBlagajne(shell::TdZentavo& Main, rezezo::TDateTime Datum)
{
    const auto& Maticni = *Main.MaticniPodatki;
    auto Nastavitev = [&Maticni](const char* Ime) { return QString::fromStdString(Maticni.FieldByName(Ime)->AsString()); };
    TVhodZakljucka Vhod;
    int Leto = 0, Mesec = 0, Dan = 0;
    rezezo::DecodeDate(Datum, Leto, Mesec, Dan);
    // Drops the time, so 5 March 15:30 becomes 5 March: the update looks for the day by equality.
    Vhod.Datum = *rezezo::TryEncodeDate(Leto, Mesec, Dan);
    Vhod.StevilkaKase = Nastavitev("StevilkaKase");
    Vhod.Leto = Nastavitev("Leto");
    Vhod.ObvezenProdajalec = Maticni.FieldByName("ObvezenProdajalec")->AsBoolean();
    Vhod.PrometNaZakljucek = Maticni.FieldByName("PrometNaZakljucek")->AsBoolean();
    Vhod.SirinaPapirja = Maticni.FieldByName("SirinaPapirja")->AsInteger();
    Vhod.POSTiskalnik = Nastavitev("POSTiskalnik");
    const auto& Uporabnik = *Main.Uporabniki;
    // The order matters: the field is read only from an open query with a row, and without an
    // operator the right is missing.
    Vhod.LahkoZakljuci = Uporabnik.Active() && !Uporabnik.IsEmpty() && Uporabnik.FieldByName("LahkoZakljuci")->AsBoolean();
    Vhod.Prenosi = Main.Folders().InProgram("Prenosi");
    // Taken once, so the row's time, the file's time and the date in its name agree even across
    // midnight.
    Vhod.Trenutek = rezezo::LocalNow();
    // Checked ahead of Izvedi's own test so that the operator sees a notice; the abort leaves
    // before a print window is made.
    if (!Vhod.LahkoZakljuci) {
        Main.AliSeStrinja("OBVESTILO", "Uporabnik nima dovoljenja za", "zaključek blagajne KORVEX!", {}, 1);
        os::Abort();
    }
    // Owned by the main window, never shown: it lives as long as the program.
    auto* Izpis = new TIzpisZakljuckaBlagajne(*Main.REZEZODatabase1, *Main.MaticniPodatki, Main.Folders().InData(""));
    // Done before the closing runs, so that the window has an owner even if Izvedi raises.
    Izpis->setParent(&Main, Qt::Window);
    TZakljucekBlagajne Zakljucek(*Main.REZEZODatabase1, *Main.Ukaz, Izpis->Poizvedbe());
    // The print window must be filled from the result before it prints. The callback runs inside
    // Izvedi, after the file has its name.
    Zakljucek.Natisni = [Izpis](TPoizvedbeZakljucka&, const TVhodZakljucka& V, const TRezultatZakljucka& R) {
        Izpis->Napolni(V, R);
        Izpis->Natisni(V);
    };
    Zakljucek.Izvedi(Vhod);
    return Izpis;
}

}  // namespace korvex::backoffice
