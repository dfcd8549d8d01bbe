// The settings window's "Web stranke" page: a company looked up in the
// public register through the lookup library, the companies found listed in
// a grid, and the chosen one copied into the customer editor.
#include <QString>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridges/dataset_grid_source.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/maintenance/maker_downloads.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/lookup/lookup_library.h"
#include "platform/os/codepage1250.h"
#include "platform/os/os_errors.h"
#include "platform/os/replace_file.h"
#include "platform/os/shared_object.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

namespace {

namespace fs = std::filesystem;

// Looks a company up through a library loaded at run time and offers the hits for copying into the
// customer editor. NajdiWebStranko fetches the library if it is absent, calls it, writes the reply
// to this file under the program folder and reads the companies back from it into the Zadetki
// dataset, which feeds the grid. PrenesiWebStranko later copies the dataset's current row into the
// editor's fields. Company values stay in Windows-1250 from the file until they are put into the
// dataset, where they become UTF-8. Zadetki is closed until the first search, so the row buttons
// and the copying check for that.
constexpr const char* kRezultat = "Temp/IskanjeStranke.xml";
// There is no line break at the end, so the reply's first line follows the header on the same line
// of the file.
constexpr std::string_view kGlava = R"(<?xml version="1.0" encoding="Windows-1250" ?>)";
// The most of a value that the reader takes from a line.
constexpr std::size_t kNajvecVrednosti = 600;

// The elements of a company's block, in the order of TPodjetje's values.
enum TElement { eNaziv, eUlica, eHisnaStevilka, eNaselje, ePosta, eDavcna, eZavezanec, eElementov };
// TElement indexes this array and TPodjetje alike, so a new element needs its tag here at the same
// position as its enumerator, before eElementov, which gives both arrays their size.
constexpr std::array<std::string_view, eElementov> kElementi = {
    "<NazivPoslovnegaSubjekta>", "<NazivUlice>",    "<HisnaStevilka>",  "<NazivNaselja>",
    "<StevilkaPoste>",           "<DavcnaStevilkaImetnika>", "<ZavezanecZaDDV>",
};

// One company's values, in Windows-1250.
using TPodjetje = std::array<std::string, eElementov>;

// The hourglass for the search, restored however it ends.
struct TPescenaUra {
    TPescenaUra() { ui::Screen.SetCursor(ui::crHourGlass); }
    // Sets the default cursor, not the one shown before, so a nested instance would end the outer
    // hourglass early.
    ~TPescenaUra() { ui::Screen.SetCursor(ui::crDefault); }
    TPescenaUra(const TPescenaUra&) = delete;
    TPescenaUra& operator=(const TPescenaUra&) = delete;
};

// A character that Windows-1250 lacks is substituted, so one foreign letter does not stop a search
// or lose a reply.
std::string Cp1250Of(const QString& Text) { return os::Utf8ToCp1250Substituted(Text.toStdString()); }

// Text cut into lines at CR LF, LF or CR; a last line break makes no empty
// line after it.
std::vector<std::string> Vrstice(std::string_view Text)
{
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = Text.size();
        Lines.emplace_back(Text.substr(Start, End - Start));
        Start = End;
        // CR is tested before LF so that the pair counts as one break: "a\r\n\r\nb" gives "a", an
        // empty line and "b".
        if (Start < Text.size() && Text[Start] == '\r') ++Start;
        if (Start < Text.size() && Text[Start] == '\n') ++Start;
    }
    return Lines;
}

// Without the spaces and control characters at either end.
std::string_view Obrezano(std::string_view Line)
{
    // The cast matters for letters above 127: where char is signed, a Windows-1250 "Č" (0xC8) is
    // negative and would be trimmed as a blank.
    auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
    while (!Line.empty() && Blank(Line.front())) Line.remove_prefix(1);
    while (!Line.empty() && Blank(Line.back())) Line.remove_suffix(1);
    return Line;
}

// The header and the reply in the code page, written as lines ending in
// CR LF; the file is replaced whole or not at all.
void ZapisiRezultat(const std::string& Pot, const std::u16string& Odgovor)
{
    const QString Reply = QString::fromUtf16(Odgovor.data(), static_cast<qsizetype>(Odgovor.size()));
    std::string Text(kGlava);
    Text += Cp1250Of(Reply);
    std::string Bytes;
    for (const std::string& Line : Vrstice(Text)) Bytes += Line + "\r\n";

    std::error_code Error;
    // A failure here is not checked on its own; without the folder the stream below cannot open,
    // and that is reported.
    fs::create_directories(fs::path(Pot).parent_path(), Error);
    // The temporary file lies in the same folder as the result, so the replacement does not have
    // to cross file systems.
    const std::string Zacasna = Pot + ".tmp";
    {
        std::ofstream Out(Zacasna, std::ios::binary | std::ios::trunc);
        Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
        // Flushed before the check, because a full disk may show only when the buffered bytes are
        // really written.
        Out.flush();
        if (!Out) {
            const int Reason = errno != 0 ? errno : EIO;
            fs::remove(Zacasna, Error);
            throw os::EInOutError(Reason);
        }
    }
    if (!os::OSReplaceFile(Zacasna, Pot)) {
        // Kept before the removal, which may change errno itself.
        const int Reason = errno;
        fs::remove(Zacasna, Error);
        throw os::EInOutError(Reason);
    }
}

// The companies of the result file: the blocks from "<Table>" to "</Table>"
// that name a company. Every block starts with all values empty, so a
// company never shows another one's value.
std::vector<TPodjetje> PreberiRezultat(const std::string& Pot)
{
    std::ifstream In(Pot, std::ios::binary);
    if (!In) throw os::EInOutError(errno != 0 ? errno : EIO);
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(); only a real read error does.
    if (In.bad()) throw os::EInOutError(EIO);

    std::vector<TPodjetje> Podjetja;
    TPodjetje Podjetje;
    bool VBloku = false;
    for (const std::string& Vrstica : Vrstice(Text)) {
        const std::string_view Line = Obrezano(Vrstica);
        // The markers count only when they stand alone on their line, apart from blanks. A second
        // "<Table>" before the end marker drops what was gathered so far.
        if (Line == "<Table>") {
            VBloku = true;
            Podjetje = {};
            continue;
        }
        if (Line == "</Table>") {
            if (VBloku && !Podjetje[eNaziv].empty()) Podjetja.push_back(Podjetje);
            VBloku = false;
            continue;
        }
        if (!VBloku) continue;
        const std::size_t Konec = Line.find('>');
        if (Konec == std::string_view::npos) continue;
        // The tag runs up to and including the first '>', and its value must be on the same line.
        // In "<StevilkaPoste>1000</StevilkaPoste>" the '>' is at index 14, the tag is the first 15
        // characters, and the rest is cut at '<' to give "1000".
        const std::string_view Oznaka = Line.substr(0, Konec + 1);
        for (std::size_t Element = 0; Element < kElementi.size(); ++Element) {
            if (Oznaka != kElementi[Element]) continue;
            // When '>' ends the line, Konec + 1 equals the length, which substr accepts and
            // answers with an empty value.
            std::string_view Vrednost = Line.substr(Konec + 1, kNajvecVrednosti);
            Vrednost = Vrednost.substr(0, Vrednost.find('<'));
            Podjetje[Element] = std::string(Vrednost);
        }
    }
    return Podjetja;
}

// The library from the maintenance account's "Tamberic" into the program
// folder; a download that fails leaves the search without a library.
void PrenesiKnjiznico(TdZentavo& Main)
{
    // A connection that is not made and an exception both end quietly here. NajdiWebStranko learns
    // the outcome only when it tries to load the library.
    try {
        WithHiddenTransferWindow(Main, [](TPrenosNaFTP& Okno) {
            Okno.FileListBox1->Items().Clear();
            if (Okno.VzpostaviPovezavo("Tamberic")) Okno.PotegniDatoteko(lookup::kLookupFileName, "", "");
        });
    } catch (const std::exception&) {
        // The search goes on and finds nothing.
    }
}

}  // namespace

// What the page holds beside its controls: the result set and the grid's
// source over it, freed grid side first.
struct TNastavitve::TWebStranke {
    explicit TWebStranke(ui::TDataGrid* Grid) : Grid(Grid)
    {
        Zadetki = std::make_unique<rezezo::dataset::TREZEZOQuery>(nullptr);
        Zadetki->SetName("Zadetki");
        Zadetki->SetDatabaseName("BAZA");
        Zadetki->SetSessionName("POS");
        Zadetki->SQL().Add("select naziv1, naslov1, kraj, posta, id, ALIzavezanec, DRZAVA");
        Zadetki->SQL().Add("from stranke");
        // Only a customer named XXX would match, so the set otherwise opens without rows but with
        // the columns that NajdiWebStranko fills.
        Zadetki->SQL().Add("where naziv1 = 'XXX'");
        Vir = std::make_unique<rezezo::dataset::TDataSource>(nullptr);
        Vir->SetDataSet(Zadetki.get());
        Mreza = std::make_unique<bridges::TDataSetGridSource>(Vir.get());
        Grid->SetDataSource(Mreza.get());
    }
    ~TWebStranke()
    {
        // The grid outlives this object and was given a plain pointer to Mreza, so it is detached
        // before Mreza is freed.
        Grid->SetDataSource(nullptr);
        Mreza.reset();
        Vir.reset();
        Zadetki.reset();
    }
    // TWebStranke is defined only in this file, so the delete has to be compiled here; WebStranke_
    // receives this function as its deleter.
    static void Sprosti(TWebStranke* Page) { delete Page; }

    ui::TDataGrid* Grid;
    std::unique_ptr<rezezo::dataset::TREZEZOQuery> Zadetki;
    std::unique_ptr<rezezo::dataset::TDataSource> Vir;
    std::unique_ptr<bridges::TDataSetGridSource> Mreza;
};

void TNastavitve::PripraviWebStranke()
{
    // To be run once per window: a second call would add the columns again, and freeing the
    // earlier page would detach the grid from the new one.
    WebStranke_ = {new TWebStranke(DBAdvGrid1), &TWebStranke::Sprosti};
    // A plain pointer to the query that WebStranke_ owns, valid only while that page exists.
    Zadetki = WebStranke_->Zadetki.get();
    struct TStolpec {
        const char* Polje;
        const char* Naslov;
        int Sirina;
    };
    for (const TStolpec& Stolpec : {TStolpec{"naziv1", "Naziv", 260}, TStolpec{"naslov1", "Naslov", 200},
                                    TStolpec{"kraj", "Kraj", 140}, TStolpec{"posta", "Pošta", 60},
                                    TStolpec{"id", "ID za DDV", 110}, TStolpec{"ALIzavezanec", "DDV", 50}}) {
        ui::TGridColumn* Column = DBAdvGrid1->AddColumn(Stolpec.Polje, QString::fromUtf8(Stolpec.Naslov));
        Column->SetWidth(Stolpec.Sirina);
        Column->SetFontSize(10);
        Column->SetHeaderFontSize(10);
    }
    DBAdvGrid1->SetRowSelect(true);
    DBAdvGrid1->SetDefaultRowHeight(26);
    AdvGlowButton2->OnClick = [this](ui::TControl*) { AdvGlowButton2Click(); };
    GumbVrsticaGor->OnClick = [this](ui::TControl*) { GumbVrsticaGorClick(); };
    GumbVrsticaDol->OnClick = [this](ui::TControl*) { GumbVrsticaDolClick(); };
}

bool TNastavitve::InternetPovezavaJE() const
{
    const auto& NaSpletu = MakerServices().NaSpletu;
    // Without a connection check installed, the answer is that there is no connection.
    return NaSpletu && NaSpletu();
}

void TNastavitve::NajdiWebStranko()
{
    // Leaves before anything is closed, so the hits of an earlier search stay in the grid.
    if (!InternetPovezavaJE()) {
        ui::Application.MessageBox(QString::fromUtf8("Prosim, povežite se na internet!"));
        return;
    }
    const std::string Mapa = Main_.Folders().ProgramFolder;
    // Downloaded only when no file of that name, in any letter case, is in the program folder;
    // later searches use the one already there.
    if (os::OSFindFileAnyCase(Mapa, lookup::kLookupFileName).empty()) PrenesiKnjiznico(Main_);

    // Declared before the library, so it is destroyed after it: the hourglass stays until the
    // library object is gone, also when an exception is thrown.
    TPescenaUra Ura;
    lookup::TLookupLibrary Knjiznica;
    const bool Nalozena = Knjiznica.Load(Mapa);
    Zadetki->Close();
    const std::string Rezultat = Main_.Folders().InProgram(kRezultat);
    bool Klicana = false;
    if (Nalozena) {
        if (!Knjiznica.FindExport()) {
            // The text is copied before Release, so the message does not depend on the library's
            // state afterwards. The exception leaves Zadetki closed.
            const std::string Napaka = Knjiznica.Error();
            Knjiznica.Release();
            throw std::runtime_error(Napaka);
        }
        const lookup::TLookupReply Odgovor = Knjiznica.JavnaBaza_Izbiranje(
            MakerServices().JavnaBaza, Cp1250Of(VnosNazivWebStranka->Text()), Cp1250Of(VnosNaslovWebStranka->Text()),
            Cp1250Of(VnosDavcnaWebStranka->Text()));
        ZapisiRezultat(Rezultat, Odgovor.Text);
        // Waiting events are handled here, while the library is still loaded and Zadetki is
        // closed; a click on a row button at this moment does nothing.
        ui::Application.ProcessMessages();
        Knjiznica.Release();
        Klicana = true;
    }
    // Opened even when no library could be loaded, so that such a search shows an empty list.
    Zadetki->Open();
    // Without this check, a search that had no library would list the companies from an earlier
    // search's result file.
    if (Klicana) {
        // Each value as the customer table's column holds it.
        auto Polje = [this](const char* Ime, const std::string& Vrednost, std::size_t Velikost) {
            // Cut while the value is still in Windows-1250, where a character is one byte, so
            // Velikost counts characters. After the conversion "Č" takes two bytes and a cut could
            // split it.
            Zadetki->FieldByName(Ime)->SetAsString(os::Cp1250ToUtf8(Vrednost.substr(0, Velikost)));
        };
        for (const TPodjetje& Podjetje : PreberiRezultat(Rezultat)) {
            // Exactly "D" makes a taxpayer; anything else, a small "d" or a missing value
            // included, becomes "Ne".
            const bool Zavezanec = Podjetje[eZavezanec] == "D";
            Zadetki->Append();
            Polje("naziv1", Podjetje[eNaziv], 40);
            Polje("naslov1", Podjetje[eUlica] + " " + Podjetje[eHisnaStevilka], 40);
            Polje("posta", Podjetje[ePosta], 10);
            Polje("kraj", Podjetje[eNaselje], 40);
            Polje("ALIzavezanec", Zavezanec ? "Da" : "Ne", 2);
            // A taxpayer's number gets the country prefix: "12345678" becomes "SI12345678", while
            // that of a company that is not one stays "87654321".
            Polje("id", (Zavezanec ? "SI" : "") + Podjetje[eDavcna], 15);
            Zadetki->Post();
        }
    }
    DBAdvGrid1->SetFocus();
}

void TNastavitve::GumbVrsticaGorClick()
{
    if (Zadetki->Active()) Zadetki->Prior();
}

void TNastavitve::GumbVrsticaDolClick()
{
    if (Zadetki->Active()) Zadetki->Next();
}

void TNastavitve::PrenesiWebStranko()
{
    // Active is asked first, so IsEmpty is called only on an open set. This covers both a window
    // never searched and a search without hits.
    if (!Zadetki->Active() || Zadetki->IsEmpty()) {
        Main_.AliSeStrinja("OBVESTILO", "Seznam zadetkov je prazen!", QString::fromUtf8("Izbira ni mogoča!"), {}, 1);
        return;
    }
    auto Besedilo = [this](const char* Ime) { return QString::fromStdString(Zadetki->FieldByName(Ime)->AsString()); };
    ZapisiCilj("TVnosStranke.VnosNaziv1", Besedilo("naziv1"));
    ZapisiCilj("TVnosStranke.VnosNaslov", Besedilo("naslov1"));
    ZapisiCilj("TVnosStranke.VnosPosta", Besedilo("posta"));
    ZapisiCilj("TVnosStranke.VnosKraj", Besedilo("kraj"));
    ZapisiCilj("TVnosStranke.VnosID", Besedilo("id"));
    // Compares with the "Da" that NajdiWebStranko stored. The editor's list must therefore have
    // the taxpayer as item 0 and the other choice as item 1.
    const int Postavka = Besedilo("ALIzavezanec") == "Da" ? 0 : 1;
    QWidget* Zavezanec = Cilj("TVnosStranke.VnosZavezanec");
    // The target may be a radio group or a combo box. If it is neither, or there is none, both
    // casts give null and the choice is left as it was.
    if (auto* Skupina = dynamic_cast<ui::TRadioGroup*>(Zavezanec))
        Skupina->SetItemIndex(Postavka);
    else if (auto* Seznam = dynamic_cast<ui::TComboBox*>(Zavezanec))
        Seznam->SetItemIndex(Postavka);
}

}  // namespace korvex::shell
