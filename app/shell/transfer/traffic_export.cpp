// The daily traffic file of offline operation and its upload to the shop's
// folder on the maintenance server.
#include <fcntl.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "app/shell/dzentavo_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_files.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"

namespace korvex::shell {
namespace {

using rezezo::dataset::TREZEZOQuery;

// How a column is written into the file.
enum class TOblika { Besedilo, Ocisceno, Stevilo, Celo, Datum, DatumCas };

// One column of an export line. The position in its table is the position in the file, so
// inserting or moving an entry shifts the values after it.
struct TIzvozPolje {
    const char* Stolpec;
    TOblika Oblika;
};

using O = TOblika;

// The 26 values of a "G;" line. Kljuc is written twice, as the 18th and the 26th value. Each
// column named here also has to be in the select list for Glava in PripraviDatoteko.
const TIzvozPolje GlavaPolja[] = {
    {"Dokument", O::Besedilo},     {"Stevilka", O::Besedilo},      {"Datum", O::Datum},
    {"DatumDok", O::Datum},        {"Znesek", O::Stevilo},         {"Stranka", O::Besedilo},
    {"NabZnesek", O::Stevilo},     {"Gotovina", O::Stevilo},       {"Kartice", O::Stevilo},
    {"Negotovina", O::Stevilo},    {"Ostalo", O::Stevilo},         {"Boni", O::Stevilo},
    {"Opis", O::Besedilo},         {"Status", O::Celo},            {"Leto", O::Besedilo},
    {"SifraUporabnika", O::Besedilo}, {"Poslovalnica", O::Besedilo}, {"Kljuc", O::Besedilo},
    {"Tekst1", O::Ocisceno},       {"Tekst2", O::Ocisceno},        {"Fakturirano", O::Celo},
    {"miniMAXID", O::Besedilo},    {"DatumDob", O::Datum},         {"StrankaBon", O::Besedilo},
    {"Kreirano", O::DatumCas},     {"Kljuc", O::Besedilo},
};

// The 18 values of a "P;" line. The query behind it selects every column, so a new entry needs no
// change to the SQL.
const TIzvozPolje PozicijaPolja[] = {
    {"Dokument", O::Besedilo}, {"Stevilka", O::Besedilo}, {"Sifra", O::Besedilo},  {"Opis1", O::Ocisceno},
    {"Kolicina", O::Stevilo},  {"VhCena", O::Stevilo},    {"Rabat", O::Stevilo},   {"Cena", O::Stevilo},
    {"Pc", O::Stevilo},        {"DDV", O::Stevilo},       {"Marza", O::Stevilo},   {"StaraCena", O::Stevilo},
    {"Status", O::Celo},       {"Leto", O::Besedilo},     {"Poslovalnica", O::Besedilo}, {"Kljuc", O::Besedilo},
    {"Inventura", O::Stevilo}, {"Stanje", O::Stevilo},
};

// The 14 values of an "S;" line. Names and addresses are Ocisceno, so a semicolon typed into them
// does not start a new value.
const TIzvozPolje StrankaPolja[] = {
    {"Stranka", O::Besedilo},  {"Naziv1", O::Ocisceno},  {"Naziv2", O::Ocisceno},   {"Naslov1", O::Ocisceno},
    {"Kraj", O::Ocisceno},     {"Posta", O::Besedilo},   {"Telefon", O::Besedilo},  {"GSM", O::Besedilo},
    {"Email", O::Besedilo},    {"DatumVpisa", O::Datum}, {"RojDatum", O::Datum},    {"AliZavezanec", O::Besedilo},
    {"ID", O::Besedilo},       {"miniMAXID", O::Besedilo},
};

// Pads to two digits: 7 gives "07" and 12 gives "12".
std::string IzvozDvaMesta(int Value) { return (Value < 10 ? "0" : "") + std::to_string(Value); }

// Writes day, month and year as in "07.03.2026". That takes ten characters and the terminator,
// which the buffer of 16 holds.
std::string IzvozDatum(rezezo::TDateTime Value)
{
    int Leto = 0, Mesec = 0, Dan = 0;
    rezezo::DecodeDate(Value, Leto, Mesec, Dan);
    char Text[16];
    std::snprintf(Text, sizeof Text, "%02d.%02d.%04d", Dan, Mesec, Leto);
    return Text;
}

// Gives the bytes of one value without the separator, which Vrstica adds. The form in the table
// decides the conversion, not the type of the database column.
std::string PoljeIzvoza(const rezezo::dataset::TField& Field, const TIzvozPolje& Polje)
{
    switch (Polje.Oblika) {
    case O::Stevilo: return os::FloatToStrF(Field.AsFloat(), os::ffGeneral, 15, 0);
    case O::Celo: return std::to_string(Field.AsInteger());
    // A null date is written as the date of day 0 and not left empty.
    case O::Datum: return IzvozDatum(Field.IsNull() ? rezezo::TDateTime(0) : Field.AsDateTime());
    case O::DatumCas: {
        const rezezo::TDateTime Value = Field.IsNull() ? rezezo::TDateTime(0) : Field.AsDateTime();
        int Ura = 0, Minuta = 0, Sekunda = 0, Milisekunda = 0;
        rezezo::DecodeTime(Value, Ura, Minuta, Sekunda, Milisekunda);
        // A time of exactly midnight is left out, so a value without a time looks like a plain
        // date. Half a second past midnight does count and gives " 00:00:00".
        if (Ura == 0 && Minuta == 0 && Sekunda == 0 && Milisekunda == 0) return IzvozDatum(Value);
        return IzvozDatum(Value) + " " + IzvozDvaMesta(Ura) + ":" + IzvozDvaMesta(Minuta) + ":" + IzvozDvaMesta(Sekunda);
    }
    case O::Besedilo:
    case O::Ocisceno: break;
    }
    // Stored texts are Windows-1250, so each has its bytes back.
    std::string Text = os::Utf8ToCp1250(Field.AsString()).value_or(Field.AsString());
    // The semicolon ends each value, so in free text "a;b" becomes "a,b" and the number of values
    // in the line stays right.
    if (Polje.Oblika == O::Ocisceno)
        for (char& C : Text)
            if (C == ';') C = ',';
    return Text;
}

// The file, each piece written through at once: a file cut short by a
// failure holds everything written before it.
class TIzvozDatoteka {
public:
    // Takes over the open descriptor. The destructor closes it also when an error ends the export
    // halfway.
    explicit TIzvozDatoteka(int Fd) : Fd_(Fd) {}
    ~TIzvozDatoteka() { ::close(Fd_); }
    void Pisi(const std::string& Bytes)
    {
        std::size_t Done = 0;
        // A write may take only part of the bytes. If 60 of 100 were taken, the next round goes on
        // at byte 60 with the remaining 40.
        while (Done < Bytes.size()) {
            const ssize_t N = ::write(Fd_, Bytes.data() + Done, Bytes.size() - Done);
            // A signal that interrupts the call before anything was written is no failure, so the
            // same piece is tried again.
            if (N < 0 && errno == EINTR) continue;
            // Zero bytes written sets no errno, hence EIO; going on would repeat the loop without
            // progress.
            if (N <= 0) throw os::EInOutError(N < 0 ? errno : EIO);
            Done += std::size_t(N);
        }
    }
    // Writes the query's current row, so the caller has to open and position the query first. The
    // last value is followed by a semicolon too, and a line ends in ";" and CR LF.
    void Vrstica(const char* Oznaka, const TREZEZOQuery& Query, const TIzvozPolje* Polja, std::size_t Stevilo)
    {
        Pisi(Oznaka);
        for (std::size_t I = 0; I < Stevilo; ++I) Pisi(PoljeIzvoza(*Query.FieldByName(Polja[I].Stolpec), Polja[I]) + ";");
        Pisi("\r\n");
    }

private:
    int Fd_;
};

void PripraviUkaz(TREZEZOQuery& Query, std::initializer_list<const char*> Lines)
{
    // The query is closed before its text changes. Callers set the parameters afterwards, by
    // position, and then open it.
    Query.Close();
    Query.SQL().Clear();
    for (const char* Line : Lines) Query.SQL().Add(Line);
}

// Takes the length from the array's type, so an entry added to a table is counted without touching
// the calls.
template <std::size_t N>
constexpr std::size_t Velikost(const TIzvozPolje (&)[N])
{
    return N;
}

}  // namespace

void TPrenosNaFTP::PripraviDatoteko(std::string& FileName, rezezo::TDateTime ExportDate)
{
    TdZentavo* Main = dZentavo.get();
    if (Main == nullptr) throw std::logic_error("PripraviDatoteko needs the main window");
    int Leto = 0, Mesec = 0, Dan = 0;
    rezezo::DecodeDate(ExportDate, Leto, Mesec, Dan);
    // Drops the time of day: the query compares with equality, so a date carrying a time would not
    // match documents stored with the date alone.
    const rezezo::TDateTime Dan0 = *rezezo::TryEncodeDate(Leto, Mesec, Dan);
    // MapaPrograma has to end in a slash, because the subfolder is appended directly.
    const std::string Prenosi = MapaPrograma + "Prenosi/";
    if (!os::OSForceDirectories(Prenosi)) throw os::EInOutError(errno);
    const std::string Koda =
        QString::fromStdString(Main->MaticniPodatki->FieldByName("KodaEnote")->AsString()).trimmed().toStdString();
    // For unit 12 on 7 March 2026 this gives "MP-12-2026-03-07-", and the first file of that day
    // ends in "1.txt".
    const std::string Osnova = Prenosi + "MP-" + Koda + "-" + std::to_string(Leto) + "-" + IzvozDvaMesta(Mesec) + "-" +
                               IzvozDvaMesta(Dan) + "-";
    // The first free number; an existing file is never overwritten, also
    // when one appears between the look and the creation.
    std::string Pot;
    int Fd = -1;
    for (int N = 1; Fd < 0; ++N) {
        Pot = Osnova + std::to_string(N) + ".txt";
        // O_CREAT with O_EXCL makes the test and the creation one step. A name already taken fails
        // with EEXIST and the loop tries the next number; any other error ends the export.
        Fd = ::open(Pot.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (Fd < 0 && errno != EEXIST) throw os::EInOutError(errno);
    }
    TIzvozDatoteka Datoteka(Fd);
    AdvProgressBar1->SetPosition(0);
    ui::Application.ProcessMessages();

    PripraviUkaz(*ListaDokumentov, {"select d.dokument, d.stevilka, d.leto, d.datum from dokumenti d", "where d.datum = :dat1"});
    ListaDokumentov->ParamAt(0)->SetParamDate(Dan0);
    ListaDokumentov->Open();
    int Stevec = 0;
    for (ListaDokumentov->First(); !ListaDokumentov->Eof(); ListaDokumentov->Next()) {
        ui::Application.ProcessMessages();
        ++Stevec;
        // These three values together identify the document and serve as parameters for both its
        // head and its items.
        const std::string Dokument = ListaDokumentov->FieldByName("dokument")->AsString();
        const std::string Stevilka = ListaDokumentov->FieldByName("stevilka")->AsString();
        const std::string LetoDok = ListaDokumentov->FieldByName("leto")->AsString();
        PripraviUkaz(*Glava,
             {"select zapst, dokument, stevilka, datum, datumdok, znesek, stranka, nabznesek,",
              "gotovina, kartice, negotovina, ostalo, boni, opis, status, zaporednastevilka,",
              "leto, kreirano, zakljuceno, sifrauporabnika, vrstakartice1, kartica1, vrstakartice2, kartica2,",
              "izvoz, poslovalnica, kljuc, tekst1, tekst2, strankabon, strankaostalo, minimaxid, fakturirano, "
              "datumdob, izvorkljuc,",
              "false as oznaka from dokumenti where dokument = :dok1 and stevilka = :st1 and leto = :leto1"});
        // The head comes before its items because the order of lines is all that ties a "P;" line
        // to its "G;" line's place in the file. Both queries take the same three parameters in the
        // same order.
        for (TREZEZOQuery* Query : {Glava.get(), Pozicije.get()}) {
            if (Query == Pozicije.get())
                PripraviUkaz(*Pozicije, {"select * from pozicije where dokument = :dok1 and stevilka = :st1 and leto = :leto1"});
            Query->ParamAt(0)->SetParamText(Dokument);
            Query->ParamAt(1)->SetParamText(Stevilka);
            Query->ParamAt(2)->SetParamText(LetoDok);
            Query->Open();
            if (Query == Glava.get()) {
                Glava->First();
                Datoteka.Vrstica("G;", *Glava, GlavaPolja, Velikost(GlavaPolja));
                // The head is a single line, so the item loop below is skipped. Glava stays open,
                // since its customer is still needed.
                continue;
            }
            for (Pozicije->First(); !Pozicije->Eof(); Pozicije->Next()) {
                Datoteka.Vrstica("P;", *Pozicije, PozicijaPolja, Velikost(PozicijaPolja));
                ui::Application.ProcessMessages();
            }
        }
        PripraviUkaz(*Stranke, {"select * from stranke where stranka = :str1"});
        // Reads from the head's row, which is why Glava may not be closed before this point. A
        // customer code that is not found yields no "S;" line.
        Stranke->ParamAt(0)->SetParamText(Glava->FieldByName("stranka")->AsString());
        Stranke->Open();
        for (Stranke->First(); !Stranke->Eof(); Stranke->Next())
            Datoteka.Vrstica("S;", *Stranke, StrankaPolja, Velikost(StrankaPolja));
        AdvProgressBar1->SetPosition(AdvProgressBar1->Position() + 1);
        ui::Application.ProcessMessages();
    }
    for (TREZEZOQuery* Query : {Glava.get(), Pozicije.get(), Stranke.get()}) Query->Close();
    // An empty name tells the caller that the day had no documents and there is nothing to upload.
    FileName = Stevec > 0 ? Pot : std::string();
}

void TdZentavo::IzvozPrometaNaFTP(rezezo::TDateTime Date)
{
    auto Nastavitev = [this](const char* Name) { return MaticniPodatki->FieldByName(Name)->AsString(); };
    const std::string FTPMapa = Nastavitev("FTPMapa");
    // Returns silently unless a server folder is set and OffLine holds exactly "OffLine"; the
    // comparison minds the case.
    if (QString::fromStdString(FTPMapa).trimmed().isEmpty() || Nastavitev("OffLine") != "OffLine") return;
    TPrenosNaFTP* Okno = ui::Create<TPrenosNaFTP>(this, [this] { OdpriPomocNaDaljavo(); });
    // Has to be set before PripraviDatoteko, which builds the path of the file from it.
    Okno->MapaPrograma = Folders().ProgramFolder;
    Okno->ModeDelovanja->SetText("IZVOZPROMETA");
    // Closes the transfer window on each way out: the early returns, the normal end and an error
    // raised by the export.
    struct TZapri {
        TPrenosNaFTP* Okno;
        ~TZapri() { Okno->Close(); }
    } Zapri{Okno};
    std::string Datoteka;
    Okno->PripraviDatoteko(Datoteka, Date);
    // The order saves a connection: with no file, the right-hand side is not evaluated and the
    // server is never contacted.
    if (Datoteka.empty() || !Okno->VzpostaviPovezavo(FTPMapa)) return;
    // A failed upload leaves here, so the notice below appears only after the file has been
    // copied.
    if (!Okno->SkopirajDatoteko(Datoteka, Nastavitev("KodaEnote"))) return;
    AliSeStrinja("OBVESTILO", "Promet blagajne z dne " + QString::fromStdString(IzvozDatum(Date)),
                 "je bil uspešno skopiran na strežnik.", {}, 1);
}

}  // namespace korvex::shell
