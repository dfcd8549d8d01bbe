/*
 * Replaces the articles and goods groups in the database with those of a price list fetched by
 * FTP. The downloaded bytes are split into records by PreberiCenik, and Shrani converts their
 * fields, as the two column lists direct, into the rows of the window's Artikli and Skupine
 * queries. UvoziArtikle then empties both tables and writes them anew from those queries in one
 * transaction. The queries must therefore be filled before the first delete and stay open until
 * the last row is written.
 */
#include "app/shell/transfer/price_list_import.h"

#include <QString>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "app/shell/dzentavo_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_files.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

using B = TCenikBranje;

// The order is the order of the fields in an "A" line after the type field: "A;100;Kava;" gives
// Sifra 100 and Opis1 Kava. Inserting or moving an entry shifts the fields behind it to other
// columns. Each name must be a column of artikli, since the fields are looked up by it.
const std::vector<TCenikPolje> ArtikelPolja = {
    {"Sifra", B::Besedilo},           {"Opis1", B::Besedilo},        {"Pc", B::Stevilo},
    {"DDV", B::Stevilo},              {"EAN", B::Besedilo},          {"Cena", B::Stevilo},
    {"Enota", B::Besedilo},           {"AliZaloga", B::Besedilo},    {"Skupina", B::Besedilo},
    {"PodSkupina", B::Besedilo},      {"PrimarniDobavitelj", B::Besedilo}, {"Status", B::Besedilo},
    {"AliDeljenaSifra", B::Besedilo}, {"Parameter1", B::Besedilo},   {"KriticnaZaloga", B::Stevilo},
    {"Parameter2", B::Besedilo},      {"Parameter3", B::Besedilo},   {"PodPodSkupina", B::Besedilo},
    {"Parameter4", B::Besedilo},      {"Parameter5", B::Besedilo},   {"Parameter6", B::Besedilo},
    {"DrugiOpis", B::Besedilo},       {"AngOpis1", B::Besedilo},     {"AngDrugiOpis", B::Besedilo},
    {"Aktiven", B::Zastavica},        {"Parameter7", B::Besedilo},   {"Parameter8", B::Besedilo},
    {"Parameter9", B::Besedilo},      {"Parameter10", B::Besedilo},  {"Parameter11", B::Besedilo},
    {"Parameter12", B::Besedilo},     {"Parameter13", B::Besedilo},  {"Kuhinja", B::Zastavica},
    {"Tehtnica", B::Zastavica},       {"Gostinec", B::Besedilo},     {"Proteini", B::Stevilo},
    {"Hidrati", B::Stevilo},          {"Mascobe", B::Stevilo},       {"Kalorije", B::Stevilo},
    {"Kolicina", B::Stevilo},         {"Kratko", B::Besedilo},
};

// Besides the fields of a "B" line, this order fixes the parameters of the group statements in
// UvoziArtikle, which are filled by position. A change here needs the same change in both
// statements, and Sifra must stay first.
const std::vector<TCenikPolje> SkupinaPolja = {
    {"Sifra", B::Besedilo}, {"Opis1", B::Besedilo},     {"Tip", B::Besedilo},
    {"Nadrejena", B::Besedilo}, {"Mesto", B::CeloStevilo}, {"Barva", B::Barva},
};

namespace {

// The run-time's integer reading: blanks, a sign, then digits up to the
// first other character; what was read so far counts.
std::int32_t BeriCelo(std::string_view Text, bool* Negative = nullptr)
{
    std::size_t I = 0;
    while (I < Text.size() && (Text[I] == ' ' || Text[I] == '\t')) ++I;
    bool Minus = false;
    if (I < Text.size() && (Text[I] == '-' || Text[I] == '+')) Minus = Text[I++] == '-';
    // The sign is reported apart because the result cannot carry it when the digits read 0, as in
    // "-0".
    if (Negative) *Negative = Minus;
    std::int64_t Value = 0;
    for (; I < Text.size() && Text[I] >= '0' && Text[I] <= '9'; ++I) {
        const std::int64_t Next = Value * 10 + (Text[I] - '0');
        // A digit that would leave the 32-bit range ends the reading, and the value so far stands:
        // "2147483648" gives 214748364. With a minus the limit is one higher, so that the lowest
        // integer can still be read.
        if (Next > std::int64_t(INT_MAX) + (Minus ? 1 : 0)) break;
        Value = Next;
    }
    return std::int32_t(Minus ? -Value : Value);
}

// The result points into Text's storage, so that text must outlive it.
std::string_view Obrezi(std::string_view Text)
{
    while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t')) Text.remove_prefix(1);
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t')) Text.remove_suffix(1);
    return Text;
}

}  // namespace

double TdZentavo::StringVStevilo(const std::string& Text)
{
    const std::size_t Vejica = Text.find(',');
    // The comma is the decimal sign. Without one the whole text is read as an integer, so "12"
    // gives 12 and an empty text 0.
    if (Vejica == std::string::npos) return BeriCelo(Text);
    bool Negative = false;
    const std::int32_t Celo = BeriCelo(Obrezi(std::string_view(Text).substr(0, Vejica)), &Negative);
    // A comma at the very end is allowed: the fraction is then empty and adds 0, so "5," gives 5.
    std::string_view Ulomek = Obrezi(std::string_view(Text).substr(Vejica + 1, 10));
    int Nicle = 0;
    // Leading zeros are counted and taken off, so that the limit of six below is spent on the
    // digits after them. For "3,075" one zero goes and "75" stays: 75 / 100 / 10 = 0.075, and the
    // result is 3.075.
    while (!Ulomek.empty() && Ulomek.front() == '0') {
        Ulomek.remove_prefix(1);
        ++Nicle;
    }
    Ulomek = Ulomek.substr(0, 6);
    const double Del = BeriCelo(Ulomek) / std::pow(10.0, double(Ulomek.size())) / std::pow(10.0, Nicle);
    // The fraction carries the sign of the text, also when the integer part
    // reads 0 ("-0,5").
    return Negative ? Celo - Del : Celo + Del;
}

std::int32_t TdZentavo::StringVInteger(const std::string& Text) { return BeriCelo(Text); }

std::vector<TCenikZapis> PreberiCenik(std::string_view Bytes)
{
    // Records come back in file order, each with as many fields as its column list. Their texts
    // are still bytes of the code page; Shrani converts them when it stores them.
    std::vector<TCenikZapis> Zapisi;
    bool Glava = true;
    while (!Bytes.empty()) {
        const std::size_t Konec = Bytes.find('\n');
        std::string_view Vrstica = Bytes.substr(0, Konec);
        // The last line may lack its line end; it is still read, and taking all remaining bytes
        // ends the loop.
        Bytes.remove_prefix(Konec == std::string_view::npos ? Bytes.size() : Konec + 1);
        if (!Vrstica.empty() && Vrstica.back() == '\r') Vrstica.remove_suffix(1);
        // The first line is dropped whatever it holds, so a list without a heading would lose its
        // first record.
        if (Glava) {
            Glava = false;
            continue;
        }
        if (Vrstica.empty() || (Vrstica[0] != 'A' && Vrstica[0] != 'B')) continue;
        TCenikZapis Zapis{Vrstica[0], {}};
        const std::size_t Stevilo = (Zapis.Vrsta == 'A' ? ArtikelPolja : SkupinaPolja).size();
        // Only the first 600 characters after the type field are read, and a
        // field counts only with its ";".
        const std::size_t Tip = Vrstica.find(';');
        std::string_view Ostanek =
            Tip == std::string_view::npos ? std::string_view() : Vrstica.substr(Tip + 1, 600);
        // For "B;10;Pijace;G" the fields "10" and "Pijace" are taken, while "G" is dropped for
        // want of its ";". A field cut by the limit of 600 loses its ";" and is dropped the same
        // way.
        while (Zapis.Polja.size() < Stevilo) {
            const std::size_t Podpicje = Ostanek.find(';');
            if (Podpicje == std::string_view::npos) break;
            Zapis.Polja.emplace_back(Ostanek.substr(0, Podpicje));
            Ostanek.remove_prefix(Podpicje + 1);
        }
        // Missing fields become empty texts, which lets Shrani index the record by column without
        // checking its length.
        Zapis.Polja.resize(Stevilo);
        Zapisi.push_back(std::move(Zapis));
    }
    return Zapisi;
}

// Only a capital F at the start means false. An empty field is true, and so is one that a short
// line does not have.
bool CenikZastavica(const std::string& Field) { return Field.empty() || Field[0] != 'F'; }

std::string CenikBarva(const std::string& Field)
{
    const std::string_view Trimmed = Obrezi(Field);
    // Shorter than eight characters counts as no colour and gets the default. Exactly eight
    // without "$" get the sign put in front: "00FF8040" becomes "$00FF8040". Anything else is
    // passed on as it was written, blanks included.
    if (Trimmed.size() < 8) return "$00FFAE1F";
    if (Trimmed.size() == 8 && Trimmed[0] != '$') return "$" + std::string(Trimmed);
    return Field;
}

namespace {

using rezezo::dataset::TREZEZOQuery;

// The query has no owner but the returned pointer. It is neither prepared nor opened here, so the
// caller can still add lines to it.
std::unique_ptr<TREZEZOQuery> Ukazna(std::initializer_list<const char*> Lines)
{
    auto Query = std::make_unique<TREZEZOQuery>(nullptr);
    Query->SetSessionName("POS");
    Query->SetDatabaseName("BAZA");
    for (const char* Line : Lines) Query->SQL().Add(Line);
    return Query;
}

void Odpri(TREZEZOQuery& Query, const char* Sql)
{
    Query.Close();
    Query.SQL().Clear();
    Query.SQL().Add(Sql);
    // The condition asks only for the code XX, because the query is wanted for its columns with
    // their types and sizes, not for the table's rows. Shrani appends the rows.
    Query.SQL().Add("where sifra = 'XX'");
    Query.Open();
}

// A text cut to its column's size (characters of the code page, one byte
// each), as the engine would store it.
std::string Besedilo(const std::string& Bytes, int Size)
{
    // The cut comes before the conversion because a letter such as "č" takes two bytes in UTF-8,
    // and a cut there could split it. A size of 0 sets no limit.
    return os::Cp1250ToUtf8(Size > 0 && Bytes.size() > std::size_t(Size) ? Bytes.substr(0, std::size_t(Size)) : Bytes);
}

// The fields of Columns, looked up once: a look-up by name costs more than
// the value it finds.
template <class Columns, class Name>
std::vector<rezezo::dataset::TField*> Polja(const TREZEZOQuery& Query, const Columns& List, Name&& Of)
{
    // The result keeps the order of List, and callers index it by position. Look the fields up
    // after Odpri, which closes the query and gives it a new statement.
    std::vector<rezezo::dataset::TField*> Fields;
    for (const auto& Column : List) Fields.push_back(Query.FieldByName(Of(Column)));
    return Fields;
}

const char* StolpecPolja(const TCenikPolje& Polje) { return Polje.Stolpec; }

// Fields, Polja and Zapis.Polja run in step, one position for one column, so all three must belong
// to the same record type.
void Shrani(TREZEZOQuery& Buffer, const std::vector<rezezo::dataset::TField*>& Fields,
            const std::vector<TCenikPolje>& Polja, const TCenikZapis& Zapis)
{
    Buffer.Append();
    for (std::size_t I = 0; I < Polja.size(); ++I) {
        rezezo::dataset::TField* Field = Fields[I];
        const std::string& Value = Zapis.Polja[I];
        switch (Polja[I].Branje) {
        case B::Besedilo: Field->SetAsString(Besedilo(Value, Field->Size())); break;
        case B::Stevilo: Field->SetAsFloat(TdZentavo::StringVStevilo(Value)); break;
        case B::CeloStevilo: Field->SetAsInteger(TdZentavo::StringVInteger(Value)); break;
        case B::Zastavica: Field->SetAsBoolean(CenikZastavica(Value)); break;
        case B::Barva: Field->SetAsString(Besedilo(CenikBarva(Value), Field->Size())); break;
        }
    }
    Buffer.Post();
}

// The columns of the article update, in the statement's order; kratko is
// set apart (it falls back to Opis1).
const char* const PopravljeniStolpci[] = {
    "opis1",      "ddv",        "ean",         "enota",      "alizaloga",     "skupina",
    "podskupina", "primarnidobavitelj", "status", "alideljenasifra", "parameter1", "kriticnazaloga",
    "parameter2", "parameter3", "podpodskupina", "parameter4", "parameter5",    "parameter6",
    "drugiopis",  "angopis1",   "angdrugiopis", "aktiven",    "parameter7",    "parameter8",
    "parameter9", "parameter10", "parameter11", "parameter12", "parameter13",  "kuhinja",
    "tehtnica",   "gostinec",   "proteini",    "hidrati",    "mascobe",       "kalorije"};

std::string PopravekArtikla()
{
    // Each column's parameter is its name with a 1 added, as in "ean = :ean1". UvoziArtikle fills
    // them by position: the listed columns, then kratko, then sifra. The columns pc, cena and
    // kolicina are absent because a separate statement sets them, and only under a setting.
    std::string Sql = "update artikli set ";
    for (const char* Column : PopravljeniStolpci) Sql += std::string(Column) + " = :" + Column + "1, ";
    return Sql + "kratko = :kratko1 where sifra = :sifra1";
}

void Parameter(rezezo::dataset::TREZEZOParam& Param, const rezezo::dataset::TField& Field)
{
    // The parameter takes the type of the buffer's field, so numbers and flags reach the engine
    // without passing through text. Other types go as text.
    switch (Field.DataType()) {
    case rezezo::dataset::ftBoolean: Param.SetParamBoolean(Field.AsBoolean()); break;
    case rezezo::dataset::ftFloat: Param.SetParamFloat(Field.AsFloat()); break;
    case rezezo::dataset::ftInteger: Param.SetParamInteger(Field.AsInteger()); break;
    default: Param.SetParamText(Field.AsString()); break;
    }
}

// The buttons of the window rest while a job runs in it: a click processed
// during the job must not start a second one.
class TZaposleno {
public:
    explicit TZaposleno(std::initializer_list<ui::TTouchButton*> Buttons)
    {
        for (ui::TTouchButton* Button : Buttons) {
            // The former state is kept, so a button that was already disabled stays so afterwards.
            // The destructor restores it on an early return and on an exception alike.
            Saved_.emplace_back(Button, Button->Enabled());
            Button->SetEnabled(false);
        }
    }
    ~TZaposleno()
    {
        for (const auto& Pair : Saved_) Pair.first->SetEnabled(Pair.second);
    }

private:
    std::vector<std::pair<ui::TTouchButton*, bool>> Saved_;
};

}  // namespace

void TPrenosNaFTP::UvoziArtikle(const std::string& FileName)
{
    TdZentavo* Main = dZentavo.get();
    // The main window supplies both the settings and the database of the transaction, so there is
    // no import without it.
    if (Main == nullptr) throw std::logic_error("UvoziArtikle needs the main window");
    auto Nastavitev = [Main](const char* Name) { return Main->MaticniPodatki->FieldByName(Name)->AsString(); };
    const std::string KodaEnote = Nastavitev("KodaEnote");
    // True when the setting begins with "OffLine", whatever follows. Only then are price, cost and
    // quantity taken from the list.
    const bool Cene = Nastavitev("OffLine").rfind("OffLine", 0) == 0;
    {
        // The block around the job ends before Close at the bottom, so the buttons are restored
        // while the window still exists. The early returns restore them too and leave the window
        // open with its message.
        TZaposleno Zaposleno{GumbNO, GumbIzberi};
        if (!VzpostaviPovezavo(Nastavitev("FTPMapa"))) {
            PrvaVrstica->SetCaption("Povezave ni bilo mogoče vzpostaviti!");
            return;
        }
        const std::string Prenosi = MapaPrograma + "Prenosi";
        // The folder must exist before the download writes into it; when it cannot be made, the
        // download is not tried. KodaEnote is the server folder below the one just connected to.
        if (!os::OSForceDirectories(Prenosi) || !PotegniDatoteko(FileName, Prenosi, KodaEnote)) {
            PrvaVrstica->SetCaption("Datoteka na obstaja!");
            return;
        }
        // Binary, so that the bytes of the code page arrive unchanged for PreberiCenik.
        std::ifstream In(Prenosi + "/" + FileName, std::ios::binary);
        if (!In) throw os::EInOutError(errno ? errno : EIO);
        const std::string Bytes{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
        if (In.bad()) throw os::EInOutError(EIO);

        Odpri(*Artikli, "select * from artikli");
        Odpri(*Skupine, "select * from blagovneskupine");
        const auto ArtikelStolpci = Polja(*Artikli, ArtikelPolja, StolpecPolja);
        const auto SkupinaStolpci = Polja(*Skupine, SkupinaPolja, StolpecPolja);
        int SteviloArtiklov = 0, SteviloSkupin = 0;
        // The whole list is converted before the transaction begins, so an error in reading or
        // converting it leaves both tables as they were. The counts become the maxima of the bar.
        for (const TCenikZapis& Zapis : PreberiCenik(Bytes)) {
            const bool Artikel = Zapis.Vrsta == 'A';
            Shrani(Artikel ? *Artikli : *Skupine, Artikel ? ArtikelStolpci : SkupinaStolpci,
                   Artikel ? ArtikelPolja : SkupinaPolja, Zapis);
            ++(Artikel ? SteviloArtiklov : SteviloSkupin);
        }
        ui::Application.ProcessMessages();
        // An article is written in two steps: this statement makes a row with its code alone, and
        // the update fills in the other columns.
        auto Vstavi = Ukazna({"insert into artikli", "(sifra)", "values (:sifra1)"});
        auto Popravi = Ukazna({});
        Popravi->SQL().Add(PopravekArtikla());
        auto Cenik = Ukazna({"update artikli", "set pc = :pc1,", "    cena = :cena1,", "    kolicina = :kol1",
                             "where sifra = :sif1"});
        auto Poisci = Ukazna({"select * from blagovneskupine where sifra = :sifra1"});
        auto VstaviSkupino =
            Ukazna({"insert into blagovneskupine", "(sifra, opis1, tip, nadrejena, mesto, barva)",
                    "values (:sifra, :opis1, :tip, :nadrejena, :mesto, :barva)"});
        auto PopraviSkupino = Ukazna({"update blagovneskupine", "set opis1 = :opis1,", "    tip = :tip1,",
                                      "    nadrejena = :nadrejena1,", "    mesto = :mesto1,", "    barva = :barva1",
                                      "where sifra = :sifra1"});

        // Preparing once serves all rows. It also comes before the first delete, so a statement
        // that the engine refuses raises while the tables are still full.
        for (TREZEZOQuery* Query : {Vstavi.get(), Popravi.get(), Cenik.get(), Poisci.get(), VstaviSkupino.get(),
                                    PopraviSkupino.get()})
            Query->Prepare();

        // Both tables change together or not at all: an error half-way
        // must not leave the shop without its articles or groups.
        rezezo::dataset::TREZEZODatabase& Baza = *Main->REZEZODatabase1;
        Baza.StartTransaction({"artikli", "blagovneskupine"});
        try {
            AdvProgressBar1->SetMax(SteviloArtiklov);
            AdvProgressBar1->SetPosition(0);
            Ukaz->Close();
            Ukaz->SQL().Clear();
            Ukaz->SQL().Add("delete from artikli");
            Ukaz->ExecSQL();
            const auto Popravljeni = Polja(*Artikli, PopravljeniStolpci, [](const char* Name) { return Name; });
            // Used by number below: 0 Sifra, 1 Kratko, 2 Opis1, then Pc, Cena and Kolicina as 3 to
            // 5, in the order of the price statement's parameters.
            const auto Posebni = Polja(*Artikli, std::initializer_list<const char*>{"Sifra", "Kratko", "Opis1", "Pc",
                                                                                  "Cena", "Kolicina"},
                                       [](const char* Name) { return Name; });
            for (Artikli->First(); !Artikli->Eof(); Artikli->Next()) {
                const std::string Sifra = Posebni[0]->AsString();
                Vstavi->ParamAt(0)->SetParamText(Sifra);
                Vstavi->ExecSQL();
                int I = 0;
                // The counter runs on after the loop: the 36 columns take parameters 0 to 35,
                // which leaves 36 for kratko and 37 for the code.
                for (rezezo::dataset::TField* Field : Popravljeni) Parameter(*Popravi->ParamAt(I++), *Field);
                std::string Kratko = Posebni[1]->AsString();
                // A blank short name takes the start of Opis1, as much as the kratko column holds.
                // QString counts characters, so a letter of several bytes is not split.
                if (QString::fromStdString(Kratko).trimmed().isEmpty())
                    Kratko = QString::fromStdString(Posebni[2]->AsString()).left(Posebni[1]->Size()).toStdString();
                Popravi->ParamAt(I++)->SetParamText(Kratko);
                Popravi->ParamAt(I)->SetParamText(Sifra);
                Popravi->ExecSQL();
                if (Cene) {
                    // Parameters 0, 1 and 2 take Pc, Cena and Kolicina from places 3, 4 and 5; the
                    // code follows as parameter 3.
                    for (int P = 0; P < 3; ++P) Cenik->ParamAt(P)->SetParamFloat(Posebni[std::size_t(3 + P)]->AsFloat());
                    Cenik->ParamAt(3)->SetParamText(Sifra);
                    Cenik->ExecSQL();
                }
                AdvProgressBar1->SetPosition(AdvProgressBar1->Position() + 1);
                // Lets the window repaint after each row. Clicks are handled here as well, which
                // is why the buttons are disabled for the whole job.
                ui::Application.ProcessMessages();
            }

            Ukaz->Close();
            Ukaz->SQL().Clear();
            // Still inside the transaction, so an error among the groups brings the deleted
            // articles back as well.
            Ukaz->SQL().Add("delete from blagovneskupine");
            Ukaz->ExecSQL();
            AdvProgressBar1->SetMax(SteviloSkupin);
            AdvProgressBar1->SetPosition(0);
            for (Skupine->First(); !Skupine->Eof(); Skupine->Next()) {
                const std::string Sifra = Skupine->FieldByName("Sifra")->AsString();
                // The table was just emptied, so a code is found here only if an earlier line of
                // the list had it. The repeat is then not inserted but updates that row, and the
                // last line wins: "B;10;Pijace;" followed by "B;10;Hrana;" leaves one group 10
                // named Hrana.
                Poisci->Close();
                Poisci->ParamAt(0)->SetParamText(Sifra);
                Poisci->Open();
                // Must be read before the query is closed on the next line.
                const bool Manjka = Poisci->IsEmpty();
                Poisci->Close();
                if (Manjka) {
                    int I = 0;
                    for (const TCenikPolje& Polje : SkupinaPolja)
                        Parameter(*VstaviSkupino->ParamAt(I++), *Skupine->FieldByName(Polje.Stolpec));
                    VstaviSkupino->ExecSQL();
                }
                // Starts at 1 because the code is not among the columns set: Opis1 to Barva go to
                // parameters 0 to 4, and the code to 5, the one in the where clause.
                for (int I = 1; I < int(SkupinaPolja.size()); ++I)
                    Parameter(*PopraviSkupino->ParamAt(I - 1), *Skupine->FieldByName(SkupinaPolja[std::size_t(I)].Stolpec));
                PopraviSkupino->ParamAt(int(SkupinaPolja.size()) - 1)->SetParamText(Sifra);
                PopraviSkupino->ExecSQL();
                AdvProgressBar1->SetPosition(AdvProgressBar1->Position() + 1);
                ui::Application.ProcessMessages();
            }
            Baza.Commit(true);
        } catch (...) {
            // After the rollback the error goes on to the caller. Close is then not reached, so
            // the window stays open, with its buttons restored.
            Baza.Rollback();
            throw;
        }
    }
    AdvProgressBar1->SetPosition(0);
    // Reached only after a successful commit. Closing lets the window free itself, so nothing of
    // it should be used after this call.
    Close();
}

}  // namespace korvex::shell
