/*
 * Builds the file transfer window and runs its FTP work. A caller first connects through one of
 * the VzpostaviPovezavo methods, which log in and pick the server folder, and then downloads,
 * uploads, renames or lists files over that one client. Downloads and uploads go through Transfer,
 * which locks the buttons while the client's progress callback moves the bar and lets the window
 * handle messages. The hidden ModeDelovanja field decides what the buttons do. Server failures
 * during connecting, downloading and uploading come back as false, while other errors can reach
 * the caller.
 */
#include "app/shell/transfer/prenos_na_ftp_form.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/shell/maintenance/maker_services.h"
#include "app/shell/window_conventions.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/net/ftp_client.h"
#include "platform/os/os_system.h"
#include "platform/ui/application.h"
#include "platform/ui/file_lists.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

ui::TFormRef<TPrenosNaFTP> PrenosNaFTP;

namespace {

template <class T>
T* Placed(ui::TForm* Owner, const char* Name, int Left, int Top, int Width, int Height)
{
    auto* Control = new T(Owner);
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
}

// The font comes in by value, so whatever is not set here keeps the setting of the control it was
// read from.
ui::TFont Lettering(ui::TFont Font, int Size, bool Bold, os::TColor Color)
{
    Font.Name = "DejaVu Sans";
    Font.Size = Size;
    Font.Bold = Bold;
    Font.Color = Color;
    return Font;
}

// The query gets no owner, so the returned pointer alone releases it. All of the window's queries
// share the POS session and the BAZA database.
std::unique_ptr<rezezo::dataset::TREZEZOQuery> PosQuery(const char* Name)
{
    auto Query = std::make_unique<rezezo::dataset::TREZEZOQuery>(nullptr);
    Query->SetName(Name);
    Query->SetSessionName("POS");
    Query->SetDatabaseName("BAZA");
    return Query;
}

// A text of nothing but spaces counts as blank, so such a folder name is treated as no folder.
bool Blank(const std::string& Text) { return QString::fromStdString(Text).trimmed().isEmpty(); }

// A file size on the bar, whose range is an int.
int BarValue(std::int64_t Value) { return int(std::min<std::int64_t>(Value, INT_MAX)); }

// "Arhiv" and "a.txt" give "Arhiv\a.txt". With a blank folder the bare name is used, relative to
// the server folder the connection is in.
std::string OnServer(const std::string& ServerFolder, const std::string& Name)
{
    return Blank(ServerFolder) ? Name : ServerFolder + "\\" + Name;
}

}  // namespace

TPrenosNaFTP::TPrenosNaFTP(const ui::TForm* Opener, std::function<void()> Help)
    : Opener_(Opener), Help_(std::move(Help))
{
    SetCaption("Prenos preko FTP");
    SetBorderStyle(ui::bsDialog);
    SetStayOnTop(true);
    SetPosition(ui::poScreenCenter);
    SetColor(0x00302A26);
    resize(640, 420);
    auto* Header = Placed<ui::TTouchPanel>(this, "AdvPanel1", 0, 0, 640, 48);
    for (auto Set : {&ui::TTouchPanel::SetColor, &ui::TTouchPanel::SetColorTo, &ui::TTouchPanel::SetColorMirror,
                     &ui::TTouchPanel::SetColorMirrorTo})
        (Header->*Set)(os::clBlack);
    LabelLogo1 = Placed<ui::TLabel>(this, "LabelLogo1", 12, 8, 120, 32);
    LabelLogo1->SetCaption("KOR");
    LabelLogo2 = Placed<ui::TLabel>(this, "LabelLogo2", 72, 8, 120, 32);
    LabelLogo2->SetCaption("VEX");
    for (ui::TLabel* Logo : {LabelLogo1, LabelLogo2})
        Logo->SetFont(Lettering(Logo->Font(), 18, true, os::clWhite));
    LabelVerzija = Placed<ui::TLabel>(this, "LabelVerzija", 200, 14, 120, 22);
    LabelUporabnik = Placed<ui::TLabel>(this, "LabelUporabnik", 330, 14, 200, 22);
    LabelUra = Placed<ui::TLabel>(this, "LabelUra", 560, 14, 70, 22);
    for (ui::TLabel* Label : {LabelVerzija, LabelUporabnik, LabelUra})
        Label->SetFont(Lettering(Label->Font(), 10, false, os::clWhite));

    NaslovSporocila = Placed<ui::TLabel>(this, "NaslovSporocila", 20, 60, 600, 34);
    NaslovSporocila->SetCaption("PRENOS DATOTEK");
    NaslovSporocila->SetAlignment(ui::taCenter);
    NaslovSporocila->SetFont(Lettering(NaslovSporocila->Font(), 18, true, 0x0000B2F3));
    PrvaVrstica = Placed<ui::TLabel>(this, "PrvaVrstica", 20, 98, 600, 28);
    PrvaVrstica->SetCaption("TOLE JE ZGOLJ OBVESTILO UPORABNIKU");
    PrvaVrstica->SetAlignment(ui::taCenter);
    PrvaVrstica->SetFont(Lettering(PrvaVrstica->Font(), 12, false, os::clWhite));
    Memo1 = Placed<ui::TMemo>(this, "Memo1", 20, 132, 600, 150);
    Memo1->SetReadOnly(true);
    Memo1->SetFont(Lettering(Memo1->Font(), 12, false, os::clWindowText));
    AdvProgressBar1 = Placed<ui::TProgressBar>(this, "AdvProgressBar1", 20, 292, 600, 22);
    AdvProgressBar1->SetMax(100);

    GumbIzberi = Placed<ui::TTouchButton>(this, "GumbIzberi", 150, 330, 150, 70);
    GumbIzberi->SetCaption("IZBERI");
    GumbIzberi->SetHint("Izberi artikel");
    // Starts hidden; its click acts only in the modes ARHIVA and UVOZCENIKA.
    GumbIzberi->SetVisible(false);
    GumbNO = Placed<ui::TTouchButton>(this, "GumbNO", 340, 330, 150, 70);
    GumbNO->SetCaption("ZAPRI");
    for (auto [Button, Colour] : {std::pair{GumbIzberi, 0x0000B977}, std::pair{GumbNO, 0x00001EB0}}) {
        Button->SetColor(Colour);
        Button->SetColorTo(Colour);
        Button->SetColorMirror(Colour);
        Button->SetColorMirrorTo(Colour);
        Button->SetFont(Lettering(Button->Font(), 14, true, os::clWhite));
    }
    GumbNO->OnClick = [this](ui::TControl*) { GumbNOClick(); };
    GumbIzberi->OnClick = [this](ui::TControl*) { GumbIzberiClick(); };

    AdvComboBox1 = Placed<ui::TComboBox>(this, "AdvComboBox1", 20, 340, 110, 30);
    AdvComboBox1->SetVisible(false);
    DriveComboBox1 = Placed<ui::TDriveComboBox>(this, "DriveComboBox1", 20, 376, 110, 30);
    DriveComboBox1->SetVisible(false);
    FileListBox1 = Placed<ui::TFileListBox>(this, "FileListBox1", 500, 330, 120, 70);
    FileListBox1->SetVisible(false);
    Edit1 = Placed<ui::TEdit>(this, "Edit1", 500, 300, 120, 24);
    Edit1->SetVisible(false);
    ModeDelovanja = Placed<ui::TEdit>(this, "ModeDelovanja", 500, 270, 120, 24);
    // The mode is kept as text in a hidden field; PRENOS is the starting mode and the one in which
    // closing also disconnects.
    ModeDelovanja->SetText("PRENOS");
    ModeDelovanja->SetVisible(false);

    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    // Stays off until FormCreate, so that it cannot fire while the window is still being built.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(60000);

    Fajli = PosQuery("Fajli");
    Fajli->SQL().Add("select NAZIV1 FROM PODATKIMATICNI");
    // ListaDatotekNaFtp appends the file names it finds to this query's result.
    Fajli->SQL().Add("WHERE NAZIV1 = 'XXrt'");
    Artikli = PosQuery("Artikli");
    Skupine = PosQuery("Skupine");
    Stevilke = PosQuery("Stevilke");
    Tipkovnica = PosQuery("Tipkovnica");
    Ukaz = PosQuery("Ukaz");
    ListaDokumentov = PosQuery("ListaDokumentov");
    Glava = PosQuery("Glava");
    Pozicije = PosQuery("Pozicije");
    Stranke = PosQuery("Stranke");

    IdFTP1 = std::make_unique<net::TFtpClient>();
    IdFTP1->OnWork = [this](std::int64_t Bytes) { IdFTP1Work(Bytes); };
    // PotegniDatoteko puts a file name straight after this text, so it has to end with a
    // separator.
    MapaPrograma = os::OSProgramFolder();

    OnClose = [this](ui::TControl*, ui::TCloseAction& Action) { FormClose(Action); };
}

TPrenosNaFTP::~TPrenosNaFTP() = default;

void TPrenosNaFTP::FormCreate()
{
    UrediOkno(*this, Opener_, Help_);
    Timer1->SetEnabled(true);
}

void TPrenosNaFTP::GumbNOClick()
{
    // In the other modes the connection is left as it is when the window closes.
    if (ModeDelovanja->Text() == "PRENOS") PrekiniPovezavo();
    Close();
}

void TPrenosNaFTP::GumbIzberiClick()
{
    const QString Mode = ModeDelovanja->Text();
    if (Mode == "ARHIVA")
        PripraviArhiv(true);
    else if (Mode == "UVOZCENIKA")
        UvoziArtikle("Artikli.txt");
}

void TPrenosNaFTP::FormClose(ui::TCloseAction& Action)
{
    Fajli->Close();
    // The window is freed once it has closed, so it must not be used after that.
    Action = ui::caFree;
}

// Any earlier connection is dropped first, so the account and folder always start afresh. A
// refused login and a refused folder change both return false, and the caller cannot tell them
// apart.
bool TPrenosNaFTP::Connect(const TFtpAccount& Account, bool ToHalmira, const std::string& FolderName)
{
    if (IdFTP1->Connected()) IdFTP1->Disconnect();
    IdFTP1->Host = Account.Host;
    IdFTP1->Port = Account.Port;
    IdFTP1->Username = Account.Username;
    IdFTP1->Password = Account.Password;
    try {
        IdFTP1->Connect();
    } catch (const std::exception&) {
        return false;
    }
    if (!IdFTP1->Connected()) return false;
    try {
        if (ToHalmira) IdFTP1->ChangeDir("Halmira");
        // This change is relative: with ToHalmira set, FolderName is looked up inside Halmira,
        // otherwise in the folder the login lands in.
        if (!Blank(FolderName)) IdFTP1->ChangeDir(FolderName);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool TPrenosNaFTP::VzpostaviPovezavo(const std::string& FolderName)
{
    return Connect(MakerServices().Vzdrzevanje, true, FolderName);
}

bool TPrenosNaFTP::VzpostaviPovezavoQuennet(const std::string& FolderName)
{
    return Connect(MakerServices().Quennet, true, FolderName);
}

// Unlike the two methods above, this account does not go through the Halmira folder.
bool TPrenosNaFTP::VzpostaviPovezavoKorvex(const std::string& FolderName)
{
    return Connect(MakerServices().Korvex, false, FolderName);
}

void TPrenosNaFTP::PrekiniPovezavo() { IdFTP1->Disconnect(); }

// Runs one blocking transfer with both buttons disabled. IdFTP1Work handles window messages during
// the transfer, so a click could otherwise close the window or start a second job in the middle of
// it.
template <class Job>
void TPrenosNaFTP::Transfer(Job&& Run)
{
    // The destructor puts the buttons back even when Run throws. It restores the states read
    // before the lock, so a button that was already disabled stays disabled.
    struct TRestore {
        ui::TTouchButton* Buttons[2];
        bool Enabled[2];
        ~TRestore()
        {
            for (int I = 0; I < 2; ++I) Buttons[I]->SetEnabled(Enabled[I]);
        }
    } Restore{{GumbNO, GumbIzberi}, {GumbNO->Enabled(), GumbIzberi->Enabled()}};
    GumbNO->SetEnabled(false);
    GumbIzberi->SetEnabled(false);
    Run();
}

bool TPrenosNaFTP::PotegniDatoteko(const std::string& FileName, const std::string& LocalFolder,
                                   const std::string& ServerFolder)
{
    // Without a folder the file belongs in the program folder, where its
    // callers look for it, whatever the current directory is.
    const std::string Local = Blank(LocalFolder) ? MapaPrograma + FileName : LocalFolder + "/" + FileName;
    const std::string Remote = OnServer(ServerFolder, FileName);
    if (!IdFTP1->Connected()) return false;
    Memo1->Lines().Add("Kopiram podatke v računalo.");
    try {
        Transfer([&] {
            // The size is asked for before the download so that the byte counts from OnWork fit
            // the bar's range. It is inside the try, so a failed size request also ends in false.
            AdvProgressBar1->SetMax(BarValue(IdFTP1->Size(Remote)));
            AdvProgressBar1->SetPosition(0);
            IdFTP1->Get(Remote, Local);
        });
    } catch (const std::exception&) {
        return false;
    }
    Memo1->Lines().Add("Podatki skopirani na računalo!");
    return true;
}

bool TPrenosNaFTP::SkopirajDatoteko(const std::string& LocalFile, const std::string& ServerFolder)
{
    // Throws when the local file is missing. Local trouble is raised as an exception, and only a
    // failed upload returns false.
    const std::uintmax_t Size = std::filesystem::file_size(LocalFile);
    // A file can have a known size and still not be readable, so it is opened once before anything
    // is sent.
    if (!std::ifstream(LocalFile, std::ios::binary))
        throw std::filesystem::filesystem_error("cannot read the file", LocalFile,
                                                std::error_code(errno ? errno : EACCES, std::generic_category()));
    // Both kinds of slash are accepted: "C:\data\a.txt" gives "a.txt". Without a slash
    // find_last_of returns npos, adding 1 wraps it to 0, and the whole text is the name.
    const std::string Name = LocalFile.substr(LocalFile.find_last_of("\\/") + 1);
    Memo1->Lines().Add("Kopiram podatke na strežnik.");
    AdvProgressBar1->SetMax(BarValue(std::int64_t(Size)));
    AdvProgressBar1->SetPosition(0);
    try {
        Transfer([&] { IdFTP1->Put(LocalFile, OnServer(ServerFolder, Name)); });
    } catch (const std::exception&) {
        return false;
    }
    Memo1->Lines().Add("Podatki skopirani na strežnik!");
    return true;
}

// The new name starts with "Uvozeno-", and ListaDatotekNaFtp skips lines containing "Uvozeno", so
// a renamed file no longer appears in the listing. Without a connection nothing happens; a failure
// on the server is not caught here and reaches the caller.
void TPrenosNaFTP::PreimenujDatoteko(const std::string& FileName, const std::string& ServerFolder)
{
    if (!IdFTP1->Connected()) return;
    const std::string From = OnServer(ServerFolder, FileName);
    Memo1->Lines().Add("Kopiram podatke v računalo.");
    AdvProgressBar1->SetMax(BarValue(IdFTP1->Size(From)));
    AdvProgressBar1->SetPosition(0);
    Memo1->Lines().Insert(0, "Podatki skopirani na računalo!");
    IdFTP1->Rename(From, OnServer(ServerFolder, "Uvozeno-" + FileName));
}

// Reads the server's listing into the hidden list box, then adds a record to Fajli for each line
// that passes the filters. The prefix is stored in Edit1 even when there is no connection.
void TPrenosNaFTP::ListaDatotekNaFtp(const std::string& NamePrefix)
{
    const QString Prefix = QString::fromStdString(NamePrefix);
    Edit1->SetText(Prefix);
    if (!IdFTP1->Connected()) return;
    FileListBox1->Items().Clear();
    for (const std::string& Line : IdFTP1->List()) FileListBox1->Items().Add(QString::fromStdString(Line));
    // An already open query is not reopened, so a second listing adds to the names of the first.
    if (!Fajli->Active()) Fajli->Open();
    // A prefix of one character is compared on that one character.
    const QString Head = Prefix.left(2);
    for (int I = 0; I < FileListBox1->Items().Count(); ++I) {
        const QString& Line = FileListBox1->Items()[I];
        // A listing line may carry other columns before the name, so the name is cut from where
        // the prefix first occurs: with "Bonitete", "-rw-r--r-- 120 Bonitete1.txt" becomes
        // "Bonitete1.txt". When the prefix is absent, indexOf gives -1, max turns it into 0, and
        // the line is tested from its start.
        const int At = Prefix.isEmpty() ? 0 : std::max(0, int(Line.indexOf(Prefix)));
        const QString Name = Line.mid(At, 50);
        if (!Prefix.isEmpty() && Name.left(Head.size()) != Head) continue;
        if (Line.contains("Uvozeno")) continue;
        // The short prefix "Bo" is narrowed to names starting with "Bonitete".
        if (Prefix == "Bo" && !Name.startsWith("Bonitete")) continue;
        Fajli->Append();
        // The buffer's column holds 40 characters.
        Fajli->FieldByName("NAZIV1")->SetAsString(Name.left(40).toStdString());
        Fajli->Post();
    }
}

// The client calls this during a transfer with the bytes moved so far. Handling messages here
// keeps the window repainting, and is also why Transfer has to lock the buttons.
void TPrenosNaFTP::IdFTP1Work(std::int64_t Bytes)
{
    AdvProgressBar1->SetPosition(BarValue(Bytes));
    ui::Application.ProcessMessages();
}

}  // namespace korvex::shell
