/*
 * Writes the bills of a period and their lines as two semicolon-separated Windows-1250 text files.
 * NapolniTabeloNova has to run first: it opens the bill and line queries for the period, and
 * PripraviDatotekoNova then walks their rows. Each file is built whole in memory, written under a
 * temporary name and swapped in, with Korak told of the progress. Customer and seller names come
 * from two further queries, whose answers are kept for the length of one export.
 */
#include "app/backoffice/documents/izvoz_racunov.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/backoffice/obdobje.h"
#include "app/sales/bill/rounding.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/os/os_errors.h"
#include "platform/os/replace_file.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TField;
using rezezo::dataset::TREZEZOQuery;

}  // namespace

// Held as UTF-8 and without a line end; GlaveRacunov converts it to Windows-1250 and adds CR LF.
const char* const GlavaIzvozaRacunov =
    "Dav st;Rac dat;Rac cas;Rac nac;Racst pp;Racst en;Racst zap;Kupec;Kupec id;Rac vred;Rac povr;Rac plac;Rac got;"
    "Rac kart;Rac ostalo;Dav st zav;"
    "Rac 9,5 % DDV osn;Rac 9,5 % DDV;Rac 22 % DDV osn;Rac 22 % DDV;Rac 8 % pav osn;Rac 8 % DDV;Rac davki ostalo;"
    "Rac oprosc;Rac 9,5 % DDV osn;Rac dob76a;"
    "Rac neobd;Rac poseb;Oper oznaka;Oper dav st;Zoi;Eor;Eor nakn;Sprem racst pp;Sprem racst en;Sprem racst zap;"
    "Sprem rac dat;Sprem rac cas;"
    "Sprem vkr st;Sprem vkr set; Sprem vkr ser; Sprem vkr dat;Sprem nep dat;Sprem nep cas; Sprem nep st;Rac opombe";
// The "š" here is two bytes in UTF-8 and one in Windows-1250, so this text must pass through the
// conversion in PostavkeRacunov before it reaches the file.
const char* const GlavaIzvozaPostavk =
    "Dav št;Rac st;Rac dat;PE id;Blag id;Post st;Post id;Post opis;Post kol;Post em;Post znesek;Post 9,5% DDV;"
    "Post 22% DDV;Sprem st;Post opombe;";

namespace {

// The customer's name is cut to this many characters.
constexpr std::size_t kDolzinaImenaStranke = 50;
// Above this many digits before the comma a number takes the exponent form.
constexpr std::size_t kNajvecCelihMest = 7;

// The new query belongs to Lastnik, so callers keep a plain pointer and don't delete it. It takes
// session and database names from Baza to run on the caller's connection. Each string becomes a
// separate SQL line, which is why the pieces need no space at their ends. The query is returned
// unopened.
TREZEZOQuery* NovaPoizvedba(rezezo::dataset::TComponent* Lastnik, const rezezo::dataset::TREZEZODatabase& Baza,
                            const char* Ime, std::initializer_list<const char*> Vrstice)
{
    auto* Query = new TREZEZOQuery(Lastnik);
    Query->SetName(Ime);
    Query->SetSessionName(Baza.SessionName());
    Query->SetDatabaseName(Baza.DatabaseName());
    for (const char* Vrstica : Vrstice) Query->SQL().Add(Vrstica);
    return Query;
}

// A field's text as the file holds it (Windows-1250); the stored texts
// always have that form.
std::string Besedilo(const TField& Polje) { return os::Utf8ToCp1250Substituted(Polje.AsString()); }

// Rounds by the sales rule before the number is formatted, so that rule and not the formatter
// settles the second decimal.
double R2(double Vrednost) { return sales::ZaokroziDecimalkeStevila(2, Vrednost); }

// Gives a number with a decimal comma and a fixed count of decimals, or in exponent form when more
// than seven digits stand before the comma. With two decimals 1234567.5 becomes "1234567,50",
// while 12345678.5 becomes "1,23456785E+007".
std::string StevilkaIzvoza(double Vrednost, int Decimalke)
{
    // NaN and infinity have no form in the file. The exception ends the export while the text is
    // still being built, before a temporary file for it is opened.
    if (!std::isfinite(Vrednost))
        throw std::invalid_argument("Število " + os::FloatToStrF(Vrednost, os::ffGeneral, 15, 0) +
                                    " ni primerno za izvoz računov.");
    // Rounding comes before the digits are counted: 9999999.999 with two decimals turns into
    // "10000000,00", has eight digits before the comma and leaves as "1E+007".
    std::string Fiksno = os::FloatToStrF(Vrednost, os::ffFixed, 15, Decimalke);
    const bool Negativno = !Fiksno.empty() && Fiksno[0] == '-';
    // The minus sign is skipped so that it doesn't count as a digit; it is put back when the
    // exponent form is assembled.
    const std::size_t Zacetek = Negativno ? 1 : 0;
    const std::size_t Vejica = Fiksno.find(',');
    const std::size_t Konec = Vejica == std::string::npos ? Fiksno.size() : Vejica;
    if (Konec - Zacetek <= kNajvecCelihMest) return Fiksno;
    // Every digit kept, the trailing zeros dropped; the first of them
    // before the comma.
    std::string Stevke = Fiksno.substr(Zacetek, Konec - Zacetek);
    if (Vejica != std::string::npos) Stevke += Fiksno.substr(Vejica + 1);
    while (Stevke.size() > 1 && Stevke.back() == '0') Stevke.pop_back();
    char Eksponent[16];
    // The exponent is one less than the digits before the comma. This point is reached with at
    // least eight of them, so it is 7 or more and the plus sign can be fixed.
    std::snprintf(Eksponent, sizeof Eksponent, "E+%03d", int(Konec - Zacetek - 1));
    std::string Izid = Negativno ? "-" : "";
    Izid += Stevke[0];
    if (Stevke.size() > 1) Izid += "," + Stevke.substr(1);
    return Izid + Eksponent;
}

// Appends Vrednost and its ";".
void Dodaj(std::string& Vrstica, const std::string& Vrednost)
{
    Vrstica += Vrednost;
    Vrstica += ';';
}

// Writes Bajti under a name of this process beside Pot and swaps it in;
// Korak hears Ime + " zapisane" before the swap and Ime after it.
void ZapisiCelo(const std::string& Pot, const std::string& Bajti, const std::string& Ime,
                const std::function<void(const std::string&)>& Korak)
{
    // The process number keeps two processes exporting to the same folder apart, and lets
    // PocistiZacasne tell whose file a leftover is.
    const std::string Zacasna = Pot + "." + std::to_string(::getpid()) + ".tmp";
    const int Datoteka = ::open(Zacasna.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Datoteka < 0) throw os::EInOutError(errno);
    int Vzrok = 0;
    // A write may take only part of the bytes, so the loop goes on from Zapisano. An interrupted
    // call is repeated; a result of zero counts as an I/O error, since repeating it might never
    // end.
    for (std::size_t Zapisano = 0; Vzrok == 0 && Zapisano < Bajti.size();) {
        const ssize_t N = ::write(Datoteka, Bajti.data() + Zapisano, Bajti.size() - Zapisano);
        if (N > 0)
            Zapisano += std::size_t(N);
        else if (N < 0 && errno != EINTR)
            Vzrok = errno;
        else if (N == 0)
            Vzrok = EIO;
    }
    // Closing can report a write error that was held back until then. An earlier error takes
    // precedence, as it is nearer the cause.
    if (::close(Datoteka) != 0 && Vzrok == 0) Vzrok = errno;
    if (Vzrok == 0 && Korak) Korak(Ime + " zapisane");
    // The swap flushes the file before it takes its place.
    if (Vzrok == 0 && !os::OSReplaceDocument(Zacasna, Pot)) Vzrok = errno != 0 ? errno : EIO;
    if (Vzrok != 0) {
        ::unlink(Zacasna.c_str());
        // The code was saved in Vzrok before the temporary file was unlinked, because that call
        // can change errno.
        throw os::EInOutError(Vzrok);
    }
    if (Korak) Korak(Ime);
}

// A period's day as the engine's date, at its midnight; a day the engine
// cannot hold is refused.
rezezo::TDateTime DanObdobja(const QDate& Dan)
{
    if (!Dan.isValid() || Dan.year() < 1 || Dan.year() > 9999)
        throw std::invalid_argument("Dan " + Dan.toString(Qt::ISODate).toStdString() + " ni veljaven datum.");
    return DanParametra(Dan);
}

// Removes the temporary files that an export killed before its swap left
// in Mapa: "<file>.<process>.tmp" of a process that no longer runs.
void PocistiZacasne(const std::string& Mapa)
{
    // With the error code given, a folder that can't be opened yields no entries instead of an
    // exception.
    std::error_code Napaka;
    for (const auto& Vnos : std::filesystem::directory_iterator(Mapa, Napaka)) {
        const std::string Ime = Vnos.path().filename().string();
        for (const char* Datoteka : {DatotekaGlavRacunov, DatotekaPostavkRacunov}) {
            const std::string Zacetek = std::string(Datoteka) + ".";
            // The length is tested first: something must stand between the prefix and ".tmp", and
            // the comparison of the last four characters relies on the name being long enough.
            if (Ime.size() <= Zacetek.size() + 4 || Ime.compare(0, Zacetek.size(), Zacetek) != 0 ||
                Ime.compare(Ime.size() - 4, 4, ".tmp") != 0)
                continue;
            const std::string Proces = Ime.substr(Zacetek.size(), Ime.size() - Zacetek.size() - 4);
            // Only a pure number can be a process number; a file with other text in that place is
            // not this export's and stays.
            if (Proces.empty() || Proces.find_first_not_of("0123456789") != std::string::npos) continue;
            const long Id = std::strtol(Proces.c_str(), nullptr, 10);
            // A running export (of this process or another) is left alone.
            if (Id <= 0 || ::kill(pid_t(Id), 0) == 0 || errno == EPERM) continue;
            // A leftover that can't be removed is passed over, as it doesn't stand in the way of
            // the new export.
            std::error_code Prezri;
            std::filesystem::remove(Vnos.path(), Prezri);
        }
    }
}

}  // namespace

// Amounts carry two decimals, so zero is written as "0,00".
std::string ZnesekIzvoza(double Vrednost) { return StevilkaIzvoza(Vrednost, 2); }
// Quantities carry three decimals: 1.5 is written as "1,500".
std::string KolicinaIzvoza(double Vrednost) { return StevilkaIzvoza(Vrednost, 3); }

// Year, month and day without separators, padded with zeros: month 3 and day 5 end the text as
// "0305". The fixed width makes the texts sort in date order.
std::string DatumIzvoza(rezezo::TDateTime Vrednost)
{
    int Leto = 0, Mesec = 0, Dan = 0;
    rezezo::DecodeDate(Vrednost, Leto, Mesec, Dan);
    char Besedilo[32];
    std::snprintf(Besedilo, sizeof Besedilo, "%04d%02d%02d", Leto, Mesec, Dan);
    return Besedilo;
}

// Milliseconds are dropped, not rounded, so the last moment of a day stays "23:59:59" and doesn't
// run over into the next.
std::string UraIzvoza(rezezo::TDateTime Vrednost)
{
    int Ura = 0, Minuta = 0, Sekunda = 0, Milisekunda = 0;
    rezezo::DecodeTime(Vrednost, Ura, Minuta, Sekunda, Milisekunda);
    char Besedilo[16];
    std::snprintf(Besedilo, sizeof Besedilo, "%02d:%02d:%02d", Ura, Minuta, Sekunda);
    return Besedilo;
}

// Only sets up the statements; no rows are read until NapolniTabeloNova supplies the period.
TIzvozRacunov::TIzvozRacunov(const rezezo::dataset::TREZEZODatabase& Baza)
    : Lastnik_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    auto* L = Lastnik_.get();
    Racuni = NovaPoizvedba(L, Baza, "Racuni",
                           {"select * from furs", "where datumuraracuna >= :dat1 and datumuraracuna <= :dat2",
                            "order by stevilkaracuna"});
    // The left join to artikli keeps a line whose article no longer exists. A line without a row
    // in furs still drops out, because the condition on datumuraracuna can't hold for a null.
    Postavke = NovaPoizvedba(L, Baza, "Postavke",
                             {"select f.davcna, f.datumuraracuna, f.poslovniprostor, f.elektronskanaprava, "
                              "f.stevilkaracuna, p.sifra, p.opis1, p.kolicina, a.enota, p.pc, p.ddv, p.rabat",
                              "from pozicije p", "left join furs f on p.kljuc = f.kljuc",
                              "left join artikli a on p.sifra = a.sifra",
                              "where datumuraracuna >= :dat1 and datumuraracuna <= :dat2", "order by stevilkaracuna"});
    Stranka = NovaPoizvedba(L, Baza, "Stranka", {"select naziv1 from stranke where stranka = :str1"});
    Prodajalec = NovaPoizvedba(L, Baza, "Prodajalec", {"select * from uporabniki where davcna = :dv1"});
}

TIzvozRacunov::~TIzvozRacunov() = default;

// Gives both queries the same bounds, so the two files cover the same bills. Both days are checked
// before either query is touched. A first day later than the last matches no rows, and the files
// then hold just their headings.
void TIzvozRacunov::NapolniTabeloNova(const QDate& DatumOd, const QDate& DatumDo)
{
    // The first day from its midnight; the last to its last millisecond,
    // which a date would compare as its midnight, leaving the day out.
    const rezezo::TDateTime Od = DanObdobja(DatumOd);
    const rezezo::TDateTime Do = rezezo::ComposeDateTime(DanObdobja(DatumDo), *rezezo::TryEncodeTime(23, 59, 59, 999));
    for (TREZEZOQuery* Q : {Racuni, Postavke}) {
        // Closed first, so that a second call replaces the earlier period's rows.
        Q->Close();
        Q->ParamByName("dat1")->SetParamDate(Od);
        Q->ParamByName("dat2")->SetParamDateTime(Do);
        Q->Open();
    }
}

// Can be repeated for the same period, since each pass starts again from the first row. The files
// are swapped in one after the other: if the second fails, the first has already been replaced.
void TIzvozRacunov::PripraviDatotekoNova(const std::string& Mapa)
{
    std::error_code Napaka;
    std::filesystem::create_directories(Mapa, Napaka);
    if (Napaka) throw os::EInOutError(Napaka.value());
    PocistiZacasne(Mapa);
    // The names are forgotten at the start of each export, so a customer or seller renamed since
    // the last one appears under the new name.
    Stranke_.clear();
    Prodajalci_.clear();
    const std::filesystem::path Pot(Mapa);
    // The whole text is built before ZapisiCelo starts, so a failed read or an unfit number leaves
    // the existing file as it was.
    ZapisiCelo((Pot / DatotekaGlavRacunov).string(), GlaveRacunov(), "Glave", Korak);
    ZapisiCelo((Pot / DatotekaPostavkRacunov).string(), PostavkeRacunov(), "Postavke", Korak);
}

std::string TIzvozRacunov::GlaveRacunov()
{
    std::string Bajti = os::Utf8ToCp1250Substituted(GlavaIzvozaRacunov);
    Bajti += "\r\n";
    TREZEZOQuery& R = *Racuni;
    // Fields are looked up by name once, ahead of the loop; the references then give the values of
    // whichever row the query stands on.
    auto Polje = [&R](const char* Ime) -> const TField& { return *R.FieldByName(Ime); };
    const TField& Davcna = Polje("Davcna");
    const TField& DatumUra = Polje("DatumUraRacuna");
    const TField& Stevilcenje = Polje("Stevilcenje");
    const TField& Prostor = Polje("PoslovniProstor");
    const TField& Naprava = Polje("ElektronskaNaprava");
    const TField& Stevilka = Polje("StevilkaRacuna");
    const TField& IDKupca = Polje("IDKupca");
    const TField& Znesek = Polje("ZnesekRacuna");
    const TField& Povracila = Polje("ZnesekPovracil");
    const TField& ZaPlacilo = Polje("ZnesekZaPlacilo");
    // The order of this list is the order of the columns in the file, as the loop below writes it
    // straight through.
    const TField* const Zneski[] = {
        &Polje("ZOsnovaDDV"),      &Polje("ZZnesekDDV"),          &Polje("SOsnovaDDV"), &Polje("SZnesekDDV"),
        &Polje("POsnovaDDV"),      &Polje("PZnesekDDV"),          &Polje("DrugiDavki"), &Polje("OprosceneDobave"),
        &Polje("Dobave76Clen"),    &Polje("NeobdavcljiveDobave"), &Polje("PosebnaUreditev")};
    // This field hides the query member of the same name, which is why the lookup queries below
    // are reached through "this->".
    const TField& Prodajalec = Polje("Prodajalec");
    const TField& ZOI = Polje("ZOI");
    const TField& EOR = Polje("EOR");
    const TField& Naknadno = Polje("NaknadnoPosiljanje");
    const TField* const Storno[] = {&Polje("PoslovniProstorStorna"), &Polje("ElektronskaNapravaStorna"),
                                    &Polje("StevilkaRacunaStorna")};
    const TField& DatumStorna = Polje("DatumUraRacunaStorna");
    const TField& VKRStevilka = Polje("VKRStevilka");
    const TField& VKRSet = Polje("VKRSet");

    // The name lookups run once per customer and seller: prepared for the
    // whole file, not again at each open.
    struct TPripravljeni {
        TREZEZOQuery* Poizvedbe[2];
        ~TPripravljeni()
        {
            // Done in a destructor so that the queries are released even when a row throws midway.
            for (TREZEZOQuery* Q : Poizvedbe) Q->UnPrepare();
        }
    } Pripravljeni{{this->Stranka, this->Prodajalec}};
    // The guard already exists here, so if the second query fails to prepare, the first is still
    // released.
    for (TREZEZOQuery* Q : Pripravljeni.Poizvedbe) Q->Prepare();

    std::string V;
    for (R.First(); !R.Eof(); R.Next()) {
        V.clear();
        const rezezo::TDateTime Cas = DatumUra.AsDateTime();
        const std::string Dav = Besedilo(Davcna);
        const std::string Kupec = Besedilo(IDKupca);
        // Formatted once, as the same text fills the bill's amount and the payment columns.
        const std::string Placano = ZnesekIzvoza(Znesek.AsFloat());
        Dodaj(V, Dav);
        Dodaj(V, DatumIzvoza(Cas));
        Dodaj(V, UraIzvoza(Cas));
        Dodaj(V, Besedilo(Stevilcenje));
        Dodaj(V, Besedilo(Prostor));
        Dodaj(V, Besedilo(Naprava));
        Dodaj(V, Besedilo(Stevilka));
        Dodaj(V, ImeStranke(Kupec));
        Dodaj(V, Kupec);
        Dodaj(V, Placano);
        Dodaj(V, ZnesekIzvoza(Povracila.AsFloat()));
        Dodaj(V, ZnesekIzvoza(ZaPlacilo.AsFloat()));
        // The whole amount in each of the three payment columns.
        for (int I = 0; I < 3; ++I) Dodaj(V, Placano);
        Dodaj(V, Dav);
        for (const TField* Z : Zneski) Dodaj(V, ZnesekIzvoza(Z->AsFloat()));
        const std::string Prod = Besedilo(Prodajalec);
        Dodaj(V, ImeProdajalca(Prod));
        Dodaj(V, Prod);
        Dodaj(V, Besedilo(ZOI));
        Dodaj(V, Besedilo(EOR));
        Dodaj(V, Naknadno.AsBoolean() ? "1" : "0");
        for (const TField* S : Storno) Dodaj(V, Besedilo(*S));
        const rezezo::TDateTime CasStorna = DatumStorna.AsDateTime();
        Dodaj(V, DatumIzvoza(CasStorna));
        Dodaj(V, UraIzvoza(CasStorna));
        Dodaj(V, Besedilo(VKRStevilka));
        Dodaj(V, Besedilo(VKRSet));
        Dodaj(V, Besedilo(Naprava));
        Dodaj(V, DatumIzvoza(Cas));
        // Dodaj has already closed the last value with its semicolon, so these four stand for four
        // empty columns.
        V += ";;;;\r\n";
        Bajti += V;
    }
    return Bajti;
}

// Builds the text of the line file, one row for each bill line, with discount and VAT worked out
// here from quantity, price, rate and discount percentage.
std::string TIzvozRacunov::PostavkeRacunov()
{
    std::string Bajti = os::Utf8ToCp1250Substituted(GlavaIzvozaPostavk);
    Bajti += "\r\n";
    TREZEZOQuery& P = *Postavke;
    auto Polje = [&P](const char* Ime) -> const TField& { return *P.FieldByName(Ime); };
    const TField& Davcna = Polje("davcna");
    const TField& DatumUra = Polje("datumuraracuna");
    const TField& Prostor = Polje("poslovniprostor");
    const TField& Naprava = Polje("elektronskanaprava");
    const TField& Stevilka = Polje("stevilkaracuna");
    const TField& Sifra = Polje("sifra");
    const TField& Opis = Polje("opis1");
    const TField& Kolicina = Polje("kolicina");
    const TField& Enota = Polje("enota");
    const TField& Pc = Polje("pc");
    const TField& DDV = Polje("ddv");
    const TField& Rabat = Polje("rabat");
    const std::string Nic = ZnesekIzvoza(0);

    std::string V;
    for (P.First(); !P.Eof(); P.Next()) {
        V.clear();
        const rezezo::TDateTime Cas = DatumUra.AsDateTime();
        const std::string Dav = Besedilo(Davcna);
        // The discount is a percentage: 10 gives a factor of 0.9. For quantity 2 at 12.20 and a
        // rate of 22, Bruto is then 21.96 and Davek 21.96 * 22 / 122 = 3.96.
        const double Faktor = 1 - Rabat.AsFloat() / 100;
        const double Bruto = Kolicina.AsFloat() * Pc.AsFloat() * Faktor;
        const double Stopnja = DDV.AsFloat();
        // The price includes VAT, so the tax is taken out of the amount, not added to it. Bruto is
        // still unrounded here; rounding waits until the values are written.
        const double Davek = Bruto * Stopnja / (100 + Stopnja);
        Dodaj(V, Dav);
        Dodaj(V, DatumIzvoza(Cas));
        Dodaj(V, UraIzvoza(Cas));
        Dodaj(V, Besedilo(Prostor));
        Dodaj(V, Besedilo(Naprava));
        Dodaj(V, Besedilo(Stevilka));
        Dodaj(V, Dav);
        Dodaj(V, Besedilo(Sifra));
        Dodaj(V, Besedilo(Opis));
        Dodaj(V, KolicinaIzvoza(Kolicina.AsFloat()));
        Dodaj(V, Besedilo(Enota));
        // Unit price and line amount are rounded separately, so they needn't multiply out: 3
        // pieces at 0.126 give 0,13 and 0,38, not 0,39.
        Dodaj(V, ZnesekIzvoza(R2(Pc.AsFloat() * Faktor)));
        Dodaj(V, ZnesekIzvoza(R2(Bruto)));
        // The VAT of the line in the column of its rate, exactly 9.5, 22 or 8.
        for (const double Razred : {9.5, 22.0, 8.0}) Dodaj(V, Stopnja == Razred ? ZnesekIzvoza(R2(Davek)) : Nic);
        // Five more amount columns that are zero on each line.
        for (int I = 0; I < 5; ++I) Dodaj(V, Nic);
        V += ";;\r\n";
        Bajti += V;
    }
    return Bajti;
}

// Finds a customer's name by the id as written in the file, asking the database once per id and
// export. The reference points into the cache, or to a fixed empty text for a blank id.
const std::string& TIzvozRacunov::ImeStranke(const std::string& IDKupca)
{
    static const std::string Prazno;
    if (IDKupca.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return Prazno;
    // The entry is made with an empty name before the lookup, so an id with no customer is
    // remembered too and isn't searched for again.
    auto [Ime, Novo] = Stranke_.try_emplace(IDKupca);
    if (Novo) {
        Stranka->Close();
        // The id is in Windows-1250 by now, while the parameter takes UTF-8, so it is converted
        // back.
        Stranka->ParamByName("str1")->SetParamText(os::Cp1250ToUtf8(IDKupca));
        Stranka->Open();
        // The cut follows the conversion to Windows-1250, where a character is one byte; cutting
        // the UTF-8 text could split a letter such as "š".
        if (!Stranka->IsEmpty()) Ime->second = Besedilo(*Stranka->FieldByName("naziv1")).substr(0, kDolzinaImenaStranke);
        Stranka->Close();
    }
    return Ime->second;
}

// Works like ImeStranke with its own cache, but a blank tax number is looked up as well and the
// name isn't shortened. If several sellers share the number, the first row returned gives the
// name.
const std::string& TIzvozRacunov::ImeProdajalca(const std::string& Davcna)
{
    auto [Ime, Novo] = Prodajalci_.try_emplace(Davcna);
    if (Novo) {
        Prodajalec->Close();
        Prodajalec->ParamByName("dv1")->SetParamText(os::Cp1250ToUtf8(Davcna));
        Prodajalec->Open();
        if (!Prodajalec->IsEmpty()) Ime->second = Besedilo(*Prodajalec->FieldByName("naziv1"));
        Prodajalec->Close();
    }
    return Ime->second;
}

}  // namespace korvex::backoffice
