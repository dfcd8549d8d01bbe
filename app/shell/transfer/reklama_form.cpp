/*
 * Shows one of four promotion pictures, drawn at random, in a modal window with two lines of text
 * and a link. OdpriReklamo drives it: it stops the main window's Timer2, has missing files
 * fetched, draws a number, reads the descriptor beside that picture, fills a TReklama and starts
 * Timer2 again once the window is closed. SkopirajReklamo does the fetching through a hidden FTP
 * window. Both build their file names with SlikaReklame and OpisReklame, so picture N and its
 * descriptor stay a pair.
 */
#include "app/shell/transfer/reklama_form.h"

#include <QDesktopServices>
#include <QResizeEvent>
#include <QUrl>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "app/shell/dzentavo_form.h"
#include "app/shell/maintenance/maker_downloads.h"
#include "app/shell/maintenance/maker_services.h"
#include "app/shell/transfer/prenos_na_ftp_form.h"
#include "engine/core/values/number_text.h"
#include "platform/os/codepage1250.h"
#include "platform/os/os_errors.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {
namespace {

namespace fs = std::filesystem;

constexpr os::TColor DesignLineColour = os::clYellow;

// One generator for the whole program, seeded at its first use; SejReklame reseeds this same one,
// after which the draws can be repeated.
std::mt19937& Generator()
{
    static std::mt19937 Engine{std::random_device{}()};
    return Engine;
}

// A line that is no 32-bit integer raises an error instead of counting as 0. The line is still in
// Windows-1250 and is converted only for the message.
int Integer(const std::string& Line)
{
    const auto Value = rezezo::TryParseInt32(Line);
    if (!Value) throw os::EConvertError("'" + os::Cp1250ToUtf8(Line) + "' is not a valid integer value");
    return *Value;
}

ui::TFont LineFont(ui::TFont Font)
{
    Font.Name = "DejaVu Sans";
    Font.Size = 16;
    Font.Bold = true;
    Font.Color = DesignLineColour;
    return Font;
}

}  // namespace

// Reads the descriptor's eight lines: two texts, the colour word, top, left, width, height and the
// link. Top comes before left.
TOpisReklame PreberiOpisReklame(const std::string& Path)
{
    std::ifstream File(Path, std::ios::binary);
    // A stream need not set errno when it fails to open, so 0 is reported as a missing file.
    if (!File) throw os::EInOutError(errno != 0 ? errno : ENOENT);
    const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    if (File.bad()) throw os::EInOutError(EIO);

    // A line ends at LF, CR LF or CR; what follows the last end is a line too.
    std::vector<std::string> Lines;
    std::string Line;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C == '\n' || C == '\r') {
            Lines.push_back(Line);
            Line.clear();
            // The LF after a CR belongs to the same line end. Counted twice, it would add an empty
            // line after each real one and shift all later values.
            if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') ++I;
        } else {
            Line += C;
        }
    }
    if (!Line.empty()) Lines.push_back(Line);

    std::array<std::string, 8> Group{};
    // Each group of eight lines overwrites the one before, so of 16 lines the last eight count.
    // Places beyond the end of the file become empty.
    for (std::size_t Start = 0; Start < Lines.size(); Start += 8)
        for (std::size_t I = 0; I < 8; ++I) Group[I] = Start + I < Lines.size() ? Lines[Start + I] : std::string();

    TOpisReklame Opis;
    Opis.PrvaVrstica = QString::fromStdString(os::Cp1250ToUtf8(Group[0]));
    Opis.DrugaVrstica = QString::fromStdString(os::Cp1250ToUtf8(Group[1]));
    Opis.Barva = QString::fromStdString(os::Cp1250ToUtf8(Group[2]));
    Opis.Zgoraj = Integer(Group[3]);
    Opis.Levo = Integer(Group[4]);
    Opis.Sirina = Integer(Group[5]);
    Opis.Visina = Integer(Group[6]);
    Opis.Povezava = QString::fromStdString(os::Cp1250ToUtf8(Group[7]));
    return Opis;
}

TReklama::TReklama()
{
    SetCaption("KORVEX - klikni na sliko");
    SetBorderStyle(ui::bsDialog);
    SetPosition(ui::poScreenCenter);
    SetColor(os::clBlack);
    resize(800, 600);

    Image1 = new ui::TImage(this);
    Image1->SetName("Image1");
    Image1->SetStretch(true);
    Image1->SetBounds(0, 0, 800, 600);
    Image1->OnClick = [this](ui::TControl*) { Image1Click(); };

    PrvaVrstica = new ui::TLabel(this);
    PrvaVrstica->SetName("PrvaVrstica");
    PrvaVrstica->SetBounds(20, 20, 760, 32);
    DrugaVrstica = new ui::TLabel(this);
    DrugaVrstica->SetName("DrugaVrstica");
    DrugaVrstica->SetBounds(20, 53, 760, 32);
    for (ui::TLabel* Label : {PrvaVrstica, DrugaVrstica}) Label->SetFont(LineFont(Label->Font()));

    GumbNadaljuj = new ui::TTouchButton(this);
    GumbNadaljuj->SetName("GumbNadaljuj");
    GumbNadaljuj->SetCaption("NADALJUJ");
    GumbNadaljuj->SetBounds(640, 530, 150, 60);
    // Hidden until Timer1 fires, three seconds after OdpriReklamo starts it, so the picture is
    // seen before the window offers its way on.
    GumbNadaljuj->SetVisible(false);
    GumbNadaljuj->OnClick = [this](ui::TControl*) { GumbNadaljujClick(); };

    Edit1 = new ui::TEdit(this);
    Edit1->SetName("Edit1");
    Edit1->SetVisible(false);
    Edit1->SetText(QString::fromStdString(MakerServices().Splet));

    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetInterval(3000);
    Timer1->SetEnabled(false);
    Timer1->OnTimer = [this](ui::TTimer*) { Timer1Timer(); };

    // Closing frees the window, so nobody may delete it or use its pointer after Close.
    OnClose = [](ui::TControl*, ui::TCloseAction& Action) { Action = ui::caFree; };
}

void TReklama::resizeEvent(QResizeEvent* Event)
{
    ui::TForm::resizeEvent(Event);
    // The picture fills the window whatever size the descriptor gives it;
    // the button stays in its lower right corner.
    Image1->SetBounds(0, 0, width(), height());
    // The button's 150 by 60 and a margin of 10 make the 160 and 70; at 800 by 600 this gives the
    // constructor's 640, 530.
    GumbNadaljuj->SetBounds(width() - 160, height() - 70, 150, 60);
}

void TReklama::Timer1Timer() { GumbNadaljuj->SetVisible(true); }

void TReklama::GumbNadaljujClick() { Close(); }

void TReklama::Image1Click()
{
    // A descriptor without a link leaves the field blank, and the click then falls back to the
    // general address.
    if (Edit1->Text().trimmed().isEmpty()) Edit1->SetText(QString::fromStdString(MakerServices().Splet));
    // fromUserInput also takes an address typed without its scheme.
    QDesktopServices::openUrl(QUrl::fromUserInput(Edit1->Text()));
}

std::string SlikaReklame(const TdZentavo& Main, int N)
{
    return Main.Folders().InProgram("Slike/Akcija" + std::to_string(N) + ".jpg");
}

std::string OpisReklame(const TdZentavo& Main, int N)
{
    return Main.Folders().InProgram("Slike/Akcija" + std::to_string(N) + ".txt");
}

void SkopirajReklamo(TdZentavo& Main)
{
    bool Missing = false;
    for (int N = 1; N <= 4; ++N) Missing = Missing || !Exists(SlikaReklame(Main, N));
    // With every picture present a connection would fetch nothing.
    if (!Missing) return;
    try {
        WithHiddenTransferWindow(Main, [&Main](TPrenosNaFTP& Window) {
            if (!Window.VzpostaviPovezavoKorvex("Reklame")) return;
            const std::string Slike = Main.Folders().InProgram("Slike");
            std::error_code Error;
            fs::create_directories(Slike, Error);
            for (int N = 1; N <= 4; ++N) {
                // A picture already on disk is skipped together with its descriptor.
                if (Exists(SlikaReklame(Main, N))) continue;
                const std::string Ime = "Akcija" + std::to_string(N);
                Window.PotegniDatoteko(Ime + ".jpg", Slike, "");
                Window.PotegniDatoteko(Ime + ".txt", Slike, "");
            }
        });
    } catch (...) {
        // A missing picture only means no promotion this time.
    }
}

void OdpriReklamo(TdZentavo& Main)
{
    // Timer2 stays off while the promotion is open, so it cannot fire again under the modal
    // window. The new interval is five minutes.
    Main.Timer2->SetEnabled(false);
    Main.Timer2->SetInterval(300000);
    bool Missing = false;
    for (int N = 1; N <= 4; ++N)
        Missing = Missing || !Exists(SlikaReklame(Main, N)) || !Exists(OpisReklame(Main, N));
    if (Missing && Main.Seams().SkopirajReklamo) Main.Seams().SkopirajReklamo(Main);

    // The draw comes after the fetch and does not look at which pictures exist.
    const int N = IzzrebajReklamo();
    // A picture the fetch could not bring (a fresh install, no connection)
    // means no promotion this time; only a descriptor beside its picture
    // that cannot be read is an error.
    const std::string Slika = SlikaReklame(Main, N);
    if (!Exists(Slika)) {
        Main.Timer2->SetEnabled(true);
        return;
    }
    // Read before the window is created, so an unreadable descriptor leaves no window to clean up.
    const TOpisReklame Opis = PreberiOpisReklame(OpisReklame(Main, N));

    TReklama* Okno = ui::Create<TReklama>();
    // The window is freed on close, shown or not.
    struct TCloser {
        TReklama* Okno;
        // Covers the steps up to ShowModal: if one of them throws, such as the loading of the
        // picture, the window is still closed and thereby freed.
        ~TCloser()
        {
            if (Okno != nullptr) Okno->Close();
        }
    } Closer{Okno};
    Okno->resize(Opis.Sirina, Opis.Visina);
    Okno->Edit1->SetText(Opis.Povezava);
    // Only this exact word turns the texts black; anything else keeps the yellow set by the
    // constructor.
    if (Opis.Barva == "CRNA") {
        for (ui::TLabel* Label : {Okno->PrvaVrstica, Okno->DrugaVrstica}) {
            ui::TFont Font = Label->Font();
            Font.Color = os::clBlack;
            Label->SetFont(Font);
        }
    }
    Okno->PrvaVrstica->SetLeft(Opis.Levo);
    Okno->PrvaVrstica->SetTop(Opis.Zgoraj);
    Okno->PrvaVrstica->SetCaption(Opis.PrvaVrstica);
    Okno->DrugaVrstica->SetLeft(Opis.Levo);
    // One pixel below the first line: a top of 20 and a height of 32 give 53.
    Okno->DrugaVrstica->SetTop(Opis.Zgoraj + Okno->PrvaVrstica->Height() + 1);
    Okno->DrugaVrstica->SetCaption(Opis.DrugaVrstica);
    Okno->Timer1->SetEnabled(true);

    Okno->Image1->Picture().LoadFromFile(QString::fromStdString(Slika));
    Closer.Okno = nullptr;  // a modal window closed by its user frees itself
    Okno->ShowModal();
    Main.Timer2->SetEnabled(true);
}

// Both ends are included, matching the files Akcija1 to Akcija4.
int IzzrebajReklamo() { return std::uniform_int_distribution<int>(1, 4)(Generator()); }

void SejReklame(unsigned Seed) { Generator().seed(Seed); }

}  // namespace korvex::shell
