/*
 * Shows the tables of one room at a time on 36 buttons and lets the operator put the bill on a
 * table, take it back or look at it. The chosen room and table are kept as text in hidden edits,
 * which the click handlers read again at each step. A hidden check box turns the foot buttons from
 * bill actions to switching tables on and off and naming them. The constructor builds the controls
 * at design size, FormCreate hands the window to the main window and starts the timer, and the
 * first show fits the layout to the screen.
 */
#include "app/sales/tables/mize_form.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/statement_parameters.h"
#include "app/sales/grid_geometry.h"
#include "app/sales/sales_operations.h"
#include "app/sales/tables/restaurant_tables.h"
#include "app/sales/tables/seznam_mize_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/palette.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/settings/nastavitve_okvir.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/ura_miruje.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/color.h"
#include "platform/os/number_format.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

using rezezo::dataset::TREZEZOQuery;

namespace {

// The design sizes, fitted to the screen on show: four columns side by
// side, each a room button, nine table buttons and its foot buttons.
constexpr int kVisinaGlave = 57;
constexpr int kSirinaStolpca = 180;
constexpr int kRob = 4;                          // a button's margin in its column
// The room button takes 4 + 44 = 48 pixels, and one gap of 6 brings row 1 to 54.
constexpr int kVrhMiz = 54;                      // the top of row 1
constexpr int kVisinaGumba = 56;
constexpr int kRazmik = 6;                       // between rows, in design pixels
constexpr int kSirinaGumba = kSirinaStolpca - 2 * kRob;
// Four columns of nine buttons; with four rooms the table numbers run from 1 to 144.
constexpr int kMizVProstoru = 36;
constexpr int kProstorov = 4;
constexpr os::TColor kOzadje = 0x00302A26;
constexpr os::TColor kGumb = 0x00605850;
// Not just a text to show: ResetirajGumbe recognises a switched-off table by this caption.
const QString Neaktivna = QStringLiteral("NEAKTIVNA");
// The name dialog's argument for a table's name.
const QString ImeMize = QStringLiteral("XMIZEX");
// A name's columns (naziv, zavihek1 .. 4) hold 20 characters.
constexpr int kDolzinaImena = 20;

// Cuts toward zero, so a column scaled to 255.6 pixels becomes 255 and the columns together never
// exceed their scaled total.
int Trunc(double Value) { return int(Value); }

ui::TLabel* Napis(QWidget* Owner, const char* Name, int Left, int Top, int Width, int Height, int Size,
                  const QString& Text)
{
    auto* Label = new ui::TLabel(Owner);
    Label->SetName(Name);
    Label->SetBounds(Left, Top, Width, Height);
    Label->SetCaption(Text);
    shell::OkvirFont(*Label, Size, true, os::clWhite);
    return Label;
}

QString Besedilo(const TREZEZOQuery& Podatki, const char* Polje)
{
    return QString::fromStdString(Podatki.FieldByName(Polje)->AsString());
}

// Room N's name from the settings; a blank one keeps "PROSTOR N", so room 1
// is never a button without a caption.
QString ImeProstora(const TREZEZOQuery& Maticni, int N)
{
    // The trimmed copy serves the blank test alone; a name with spaces around it is returned as
    // stored.
    const QString Ime = Besedilo(Maticni, QStringLiteral("Zavihek%1").arg(N).toLatin1().constData());
    return Ime.trimmed().isEmpty() ? QStringLiteral("PROSTOR %1").arg(N) : Ime;
}

// A table's caption: its name, and after Locilo the open amount when there
// is one.
QString NapisMize(const TREZEZOQuery& Mize, const QString& Locilo)
{
    // An amount of exactly zero leaves the bare name; any other, a negative one too, is added with
    // two decimals.
    const double Cena = Mize.FieldByName("cena")->AsFloat();
    QString Napis = Besedilo(Mize, "naziv");
    if (Cena != 0) Napis += Locilo + QString::fromStdString(os::FormatFloat("#,##0.00", Cena));
    return Napis;
}

// The table a valid text names, 1 .. 144, or 0.
int StevilkaMize(const QString& Besedilo)
{
    // Text that is no number gives 0, so the edit's other values, "IZBIRA" and "ZAPRI", both mean
    // that no table is chosen; "0" and "145" fall outside the range and give 0 as well.
    bool Ok = false;
    const int Miza = Besedilo.trimmed().toInt(&Ok);
    return Ok && Miza >= 1 && Miza <= kMizVProstoru * kProstorov ? Miza : 0;
}

}  // namespace

TMize::TMize(shell::TdZentavo& Main, TSalesOperations& Prodaja)
    : Main_(Main), Prodaja_(Prodaja), Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    SetCaption(QStringLiteral("Mize"));
    SetColor(os::clBlack);
    BuildControls();
    // The query belongs to Komponente_ and takes its session and database from the main window's
    // Ukaz, so both work on the same data.
    MizeNazivi_ = new TREZEZOQuery(Komponente_.get());
    MizeNazivi_->SetName("MizeNazivi");
    MizeNazivi_->SetSessionName(Main_.Ukaz->SessionName());
    MizeNazivi_->SetDatabaseName(Main_.Ukaz->DatabaseName());
    // Gives the buttons the numbers 1 to 36, matching the "PROSTOR1" that BuildControls put into
    // the room edit.
    OznaciMizeNaProstor(1);
    // DolociImeMize and its callers read the typed name from VnosImeMize, so the edit is
    // registered as the target for names.
    shell::RegistrirajCilj(shell::CiljImeMize, VnosImeMize);
    // Closing frees the window, so a handler that calls Close() must not touch members afterwards.
    OnClose = [](ui::TControl*, ui::TCloseAction& Action) { Action = ui::caFree; };
    OnShow = [this](ui::TControl*) {
        // The fitting multiplies the current sizes, so a second run on a later show would scale
        // the layout again.
        if (!Prilagojeno_) KorekcijaMrezeGumbov(ui::Screen.Width(), ui::Screen.Height());
    };
}

// The query goes with its owner here, before the window's other members are destroyed.
TMize::~TMize() { Komponente_.reset(); }

void TMize::BuildControls()
{
    resize(1024, 768);
    // The hidden controls are the window's state: "PROSTOR1" is the room on show, "IZBIRA" stands
    // for no table yet, VnosImeMize receives names and DefinicijaMiz holds the definition mode.
    IzbraniProstor = new ui::TEdit(this);
    IzbraniProstor->SetName("IzbraniProstor");
    IzbraniProstor->SetText(QStringLiteral("PROSTOR1"));
    IzbranaMiza = new ui::TEdit(this);
    IzbranaMiza->SetName("IzbranaMiza");
    IzbranaMiza->SetText(QStringLiteral("IZBIRA"));
    VnosImeMize = new ui::TEdit(this);
    VnosImeMize->SetName("VnosImeMize");
    DefinicijaMiz = new ui::TCheckBox(this);
    DefinicijaMiz->SetName("DefinicijaMiz");
    for (ui::TControl* Skrito : std::initializer_list<ui::TControl*>{IzbraniProstor, IzbranaMiza, VnosImeMize,
                                                                      DefinicijaMiz})
        Skrito->SetVisible(false);

    // Margins and header.
    AdvPanelZgoraj = shell::PanelOkvirja(this, "AdvPanelZgoraj", 0, 0, 1024, kVisinaGlave, os::clBlack);
    // The side margins have no size yet; KorekcijaMrezeGumbov gives them what the columns leave
    // free.
    AdvPanelLevo = shell::PanelOkvirja(this, "AdvPanelLevo", 0, kVisinaGlave, 0, 0, os::clBlack);
    AdvPanelDesno = shell::PanelOkvirja(this, "AdvPanelDesno", 0, kVisinaGlave, 0, 0, os::clBlack);
    LabelLogo1 = Napis(AdvPanelZgoraj, "LabelLogo1", 10, 10, 62, 34, 18, QStringLiteral("KOR"));
    LabelLogo2 = Napis(AdvPanelZgoraj, "LabelLogo2", 70, 10, 62, 34, 18, QStringLiteral("VEX"));
    LabelNaslov = Napis(AdvPanelZgoraj, "LabelNaslov", 150, 14, 200, 30, 16, QStringLiteral("MIZE"));
    LabelVerzija = Napis(AdvPanelZgoraj, "LabelVerzija", 674, 18, 110, 22, 10, QString());
    LabelUporabnik = Napis(AdvPanelZgoraj, "LabelUporabnik", 784, 18, 160, 22, 10, QString());
    LabelUra = Napis(AdvPanelZgoraj, "LabelUra", 954, 18, 60, 22, 10, QString());
    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    // Stays off until FormCreate; the interval is one minute in milliseconds.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(60000);

    // The columns: a room button, nine table buttons, the foot.
    const int Noga = kVrhMiz + 9 * (kVisinaGumba + kRazmik);
    // Rows are 62 pixels apart, so the foot starts at 54 + 9 * 62 = 612 and a column is 612 + 56 +
    // 4 = 672 high.
    for (int C = 1; C <= kProstorov; ++C) {
        const std::size_t c = std::size_t(C - 1);
        const QByteArray Ime = QStringLiteral("AdvPanel%1").arg(C).toLatin1();
        Stolpec[c] = shell::PanelOkvirja(this, Ime.constData(), kSirinaStolpca * (C - 1), kVisinaGlave, kSirinaStolpca,
                                         Noga + kVisinaGumba + kRob, kOzadje);
        const QByteArray Prostor = QStringLiteral("GumbProstor%1").arg(C).toLatin1();
        GumbProstor[c] = shell::GumbOkvirja(Stolpec[c], Prostor.constData(), kRob, kRob, kSirinaGumba, 44,
                                            QStringLiteral("PROSTOR %1").arg(C), shell::BarvaRdecaColor);
        GumbProstor[c]->SetHint(QStringLiteral("1"));
        GumbProstor[c]->OnClick = [this, C](ui::TControl*) { GumbProstorClick(C); };
        for (int R = 1; R <= 9; ++R) {
            // Column digit, then row digit: "Gumb11" to "Gumb49".
            const QByteArray Miza = QStringLiteral("Gumb%1%2").arg(C).arg(R).toLatin1();
            ui::TTouchButton* G =
                shell::GumbOkvirja(Stolpec[c], Miza.constData(), kRob, kVrhMiz + (R - 1) * (kVisinaGumba + kRazmik),
                                   kSirinaGumba, kVisinaGumba, QString(), shell::BarvaSvetloModraColor);
            // Three lines (a long name wrapped, and the amount) fit.
            shell::OkvirFont(*G, 11, true, os::clWhite);
            // Hidden until PostaviMize finds a row for its table.
            G->SetVisible(false);
            // The handler is tied to the button, not to a table; the number is read from the tag
            // at the click, since it changes with the room.
            G->OnClick = [this, G](ui::TControl*) { GumbMizaClick(*G); };
            Gumb[c][std::size_t(R - 1)] = G;
        }
    }
    // GumbInfoClick changes the captions of these first three foot buttons, and their handlers
    // check the mode before acting.
    GumbUredi = shell::GumbOkvirja(Stolpec[0], "GumbUredi", kRob, Noga, kSirinaGumba, kVisinaGumba,
                                   QStringLiteral("RAČUN"), kGumb);
    GumbIsci = shell::GumbOkvirja(Stolpec[1], "GumbIsci", kRob, Noga, kSirinaGumba, kVisinaGumba,
                                  QStringLiteral("POGLED"), kGumb);
    GumbKartica = shell::GumbOkvirja(Stolpec[2], "GumbKartica", kRob, Noga, kSirinaGumba, kVisinaGumba,
                                     QStringLiteral("NA MIZO"), kGumb);
    GumbInfo = shell::GumbOkvirja(Stolpec[3], "GumbInfo", kRob, Noga, 82, kVisinaGumba, QString(),
                                  shell::BarvaTemnoSivaColor);
    // The two buttons share one column's width: 82 + 5 + 85 = 172, the same as a full button.
    GumbZapri = shell::GumbOkvirja(Stolpec[3], "GumbZapri", kRob + 82 + 5, Noga, 85, kVisinaGumba,
                                   QStringLiteral("ZAPRI"), kGumb);
    for (ui::TTouchButton* Noge : {GumbUredi, GumbIsci, GumbKartica}) shell::OkvirFont(*Noge, 16, true, os::clWhite);
    GumbUredi->OnClick = [this](ui::TControl*) { GumbUrediClick(); };
    GumbIsci->OnClick = [this](ui::TControl*) { GumbIsciClick(); };
    GumbKartica->OnClick = [this](ui::TControl*) { GumbKarticaClick(); };
    GumbInfo->OnClick = [this](ui::TControl*) { GumbInfoClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { Close(); };
}

void TMize::FormCreate()
{
    Main_.UrediOkno(*this, &Main_);
    Timer1->SetEnabled(true);
}

// Slots run down the columns: slot 9 is the last row of the first column and slot 10 the first row
// of the second. A slot outside 1 to 36 is drawn to the nearer end.
ui::TTouchButton& TMize::GumbReza(int Slot) const
{
    const int s = std::clamp(Slot, 1, kMizVProstoru) - 1;
    return *Gumb[std::size_t(s / 9)][std::size_t(s % 9)];
}

// The main window's colouring calls take a colour as text, so a palette swatch is turned into that
// form.
QString TMize::Barva(const ui::TTouchPanel& Swatch) { return QString::fromStdString(os::ColorToString(Swatch.Color())); }

// "PROSTOR3" gives 3, the digits after the seven letters; any text without a room from 1 to 4
// falls back to room 1.
int TMize::Prostor() const
{
    const QString Besedilo = IzbraniProstor->Text();
    const int Prostor = Besedilo.startsWith(QStringLiteral("PROSTOR")) ? Besedilo.mid(7).toInt() : 0;
    return Prostor >= 1 && Prostor <= kProstorov ? Prostor : 1;
}

int TMize::Izbrana() const { return StevilkaMize(IzbranaMiza->Text()); }

bool TMize::RacunImaVrstice() const
{
    // A dataset that is not open counts as a bill without lines; the test for that comes first, so
    // IsEmpty is not asked of a closed one.
    const TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    return Pozicije.Active() && !Pozicije.IsEmpty();
}

void TMize::PostaviGumbeProstora()
{
    const TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    for (int N = 1; N <= kProstorov; ++N) {
        const QString Ime = Besedilo(Maticni, QStringLiteral("Zavihek%1").arg(N).toLatin1().constData());
        ui::TTouchButton& Gumb = *GumbProstor[std::size_t(N - 1)];
        // Room 1 always shows. A room without a name appears just in the definition mode, where it
        // can be given one.
        Gumb.SetVisible(N == 1 || !Ime.trimmed().isEmpty() || DefinicijaMiz->Checked());
        Gumb.SetCaption(ImeProstora(Maticni, N));
    }
}

void TMize::OznaciMizeNaProstor(int Room)
{
    const int Prostor = std::clamp(Room, 1, kProstorov);
    // The tag is the table's number across all rooms: slot 1 of room 2 gets 36 + 1 = 37, slot 36
    // of room 4 gets 144.
    for (int Slot = 1; Slot <= kMizVProstoru; ++Slot) GumbReza(Slot).SetTag(kMizVProstoru * (Prostor - 1) + Slot);
}

// Numbers outside 1 to 144 are ignored. The button follows from the place within a room alone, so
// tables 1, 37, 73 and 109 all lead to slot 1.
void TMize::PoimenujMizo(int Table, const QString& Caption, bool Visible)
{
    if (StevilkaMize(QString::number(Table)) == 0) return;
    ui::TTouchButton& Gumb = GumbReza((Table - 1) % kMizVProstoru + 1);
    Gumb.SetCaption(Caption);
    Gumb.SetVisible(Visible);
}

void TMize::PobravajMizo(int Table, const QString& Colour)
{
    if (StevilkaMize(QString::number(Table)) == 0) return;
    Main_.DolociBarvoGumba(GumbReza((Table - 1) % kMizVProstoru + 1), Colour);
}

// Goes by the captions on the buttons and reads no table, so it also wipes the orange of a chosen
// one.
void TMize::ResetirajGumbe()
{
    const QString SvetloModra = Barva(*Main_.BarvaSvetloModra);
    const QString TemnoSiva = Barva(*Main_.BarvaTemnoSiva);
    for (int Slot = 1; Slot <= kMizVProstoru; ++Slot) {
        ui::TTouchButton& Gumb = GumbReza(Slot);
        Main_.DolociBarvoGumba(Gumb, Gumb.Caption() == Neaktivna ? TemnoSiva : SvetloModra);
    }
}

// "ODPRTE" shows the tables with an open amount; any other mode shows those in use, and in the
// definition mode the unused ones too.
void TMize::PostaviMize(const QString& Mode)
{
    const int Prostor = this->Prostor();
    const bool Odprte = Mode == QStringLiteral("ODPRTE");
    const bool Poimenovanje = DefinicijaMiz->Checked();
    const QString SvetloModra = Barva(*Main_.BarvaSvetloModra);
    const QString TemnoSiva = Barva(*Main_.BarvaTemnoSiva);
    // A slot without a row shows nothing of the room shown before.
    for (int Slot = 1; Slot <= kMizVProstoru; ++Slot) GumbReza(Slot).SetVisible(false);
    TREZEZOQuery& Mize = *MizeNazivi_;
    NastaviBesedilo(Mize, {"select * from mizenazivi"});
    Mize.Open();
    for (Mize.First(); !Mize.Eof(); Mize.Next()) {
        const int Miza = shell::TdZentavo::StringVInteger(Besedilo(Mize, "stevilka").toStdString());
        // The query brings the tables of all rooms; for room 2 only 37 to 72 pass.
        if (Miza < kMizVProstoru * (Prostor - 1) + 1 || Miza > kMizVProstoru * Prostor) continue;
        const bool VUporabi = Mize.FieldByName("status")->AsInteger() != 0;
        const double Cena = Mize.FieldByName("cena")->AsFloat();
        // The separator is a backslash and an n, two characters, not a line feed.
        const QString Napis = NapisMize(Mize, QStringLiteral("\\n"));
        // A table in use with nothing on it is hidden under "ODPRTE" and shown otherwise. The
        // definition mode has no effect under "ODPRTE", so callers ask for "VSE" when it is on.
        const bool Vidna = Odprte ? Cena != 0 : VUporabi || Poimenovanje;
        PobravajMizo(Miza, VUporabi ? SvetloModra : TemnoSiva);
        PoimenujMizo(Miza, Napis, Vidna);
    }
    Mize.Close();
    // The chosen table shows as chosen whenever its room is shown.
    const int Izbrana = this->Izbrana();
    // Must follow the loop, which paints over every button of the room that has a row. Table 72
    // gives 71 / 36 + 1 = 2, table 73 gives 3.
    if (Izbrana != 0 && (Izbrana - 1) / kMizVProstoru + 1 == Prostor)
        PobravajMizo(Izbrana, Barva(*Main_.BarvaOranzna));
}

void TMize::PokaziProstor(int Room)
{
    const int Prostor = std::clamp(Room, 1, kProstorov);
    // The room is written first because PostaviMize reads it back through Prostor(). The chosen
    // table is left as it was.
    IzbraniProstor->SetText(QStringLiteral("PROSTOR%1").arg(Prostor));
    OznaciMizeNaProstor(Prostor);
    const TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    for (int N = 1; N <= kProstorov; ++N)
        Main_.DolociGumb(*GumbProstor[std::size_t(N - 1)],
                         Barva(N == Prostor ? *Main_.BarvaZelena : *Main_.BarvaRdeca), QStringLiteral("1"),
                         ImeProstora(Maticni, N));
    PostaviGumbeProstora();
    // A bill with lines needs a table to be put on, so all tables in use are offered; without one,
    // those with an open amount are enough.
    PostaviMize(RacunImaVrstice() || DefinicijaMiz->Checked() ? QStringLiteral("VSE") : QStringLiteral("ODPRTE"));
}

void TMize::PripraviPrikaz()
{
    // These default captions are replaced by PostaviGumbeProstora with the names from the
    // settings, so that call has to come after the loop.
    for (int N = 1; N <= kProstorov; ++N)
        Main_.DolociGumb(*GumbProstor[std::size_t(N - 1)], Barva(N == 1 ? *Main_.BarvaZelena : *Main_.BarvaRdeca),
                         QStringLiteral("1"), QStringLiteral("PROSTOR %1").arg(N));
    PostaviGumbeProstora();
    PostaviMize(RacunImaVrstice() ? QStringLiteral("VSE") : QStringLiteral("ODPRTE"));
    ResetirajGumbe();
}

void TMize::GumbProstorClick(int Room)
{
    // In the definition mode the first press on another room shows it, and a press on the room
    // already shown renames it.
    if (DefinicijaMiz->Checked() && Room == Prostor())
        PreimenujProstor(Room);
    else
        PokaziProstor(Room);
}

void TMize::GumbMizaClick(ui::TTouchButton& Gumb)
{
    // With no table chosen and the definition mode off there is no orange button to clear, so the
    // repaint is skipped.
    if (Izbrana() != 0 || DefinicijaMiz->Checked()) ResetirajGumbe();
    Main_.DolociBarvoGumba(Gumb, Barva(*Main_.BarvaOranzna));
    // The tag carries the number across rooms: the third button of room 2 stores "39".
    IzbranaMiza->SetText(QString::number(Gumb.Tag()));
}

void TMize::GumbKarticaClick()
{
    // In the definition mode this button reads "IME MIZE" and names the chosen table.
    if (DefinicijaMiz->Checked()) {
        DefinicijaMizPoimenuj();
        return;
    }
    const int Miza = Izbrana();
    if (Miza == 0) return;
    const QString Stevilka = QString::number(Miza);
    TRestaurantTables Parkiranje({*Main_.REZEZODatabase1, *Main_.DokMemDokument, *Main_.MemPozicije, *Main_.Ukaz});
    // A refusal leaves the bill and this window as they are, so the operator can choose another
    // table.
    if (!Parkiranje.DajNaMizo(Stevilka, rezezo::LocalNow())) {
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Miza %1 ni v uporabi.").arg(Stevilka),
                           QStringLiteral("Račun ostane odprt."), {}, 1);
        return;
    }
    // The bill lies on the table now: it is emptied even when the kitchen
    // order fails, so that a second press cannot park it twice.
    std::exception_ptr Kuhinja;
    try {
        // The kitchen order is printed just when the settings ask for it, and after the bill has
        // been stored on the table.
        if (Main_.MaticniPodatki->FieldByName("Kuhinja")->AsBoolean()) Prodaja_.TiskajKuhinjo(Main_, Stevilka);
    } catch (...) {
        Kuhinja = std::current_exception();
    }
    Prodaja_.PripraviPrazenDokument(Main_, QStringLiteral("MP"));
    Close();
    // The failure is passed on last, once the bill is emptied and the window closed. It is held in
    // a local variable, since the window may be gone after Close().
    if (Kuhinja) std::rethrow_exception(Kuhinja);
}

void TMize::GumbUrediClick()
{
    if (DefinicijaMiz->Checked()) {
        DefinicijaMizVklop();
        return;
    }
    const int Miza = Izbrana();
    if (Miza == 0) return;
    // Takes the table's lines into the bill before closing; an exception here leaves the window
    // open.
    PrepisiMizoVRacun(Main_, Prodaja_, QString::number(Miza));
    Close();
}

void TMize::GumbIsciClick()
{
    if (DefinicijaMiz->Checked()) {
        DefinicijaMizIzklop();
        return;
    }
    // Without a chosen table there is nothing to look at.
    const int Miza = Izbrana();
    if (Miza == 0) return;
    {
        // Lives to the end of this block, so it covers the items window and the refresh after it,
        // and has ended before Close() below.
        shell::TUraMiruje Ura(*Timer1);
        auto* Seznam = ui::Create<TSeznamMize>(Main_, Prodaja_);
        // Until it is shown, the items window is deleted here if its preparation fails; after
        // ShowModal the pointer is not used again.
        try {
            Seznam->IzbranaMiza->SetText(QString::number(Miza));
            // The items window gets this window's own edit and answers through it. That is why the
            // number is kept in Miza: the edit may no longer hold it afterwards.
            Seznam->MapaMiza = IzbranaMiza;
            Seznam->NaslovSeznama->SetCaption(QStringLiteral("MIZA ") + GumbIsci->Caption());
            Main_.UrediOkno(*Seznam, this);
            Seznam->NapolniTabelo();
        } catch (...) {
            delete Seznam;
            throw;
        }
        Seznam->ShowModal();
        // The table as the items window left it; "ZAPRI" has taken the
        // chosen table's place by now when it was taken into the bill.
        PrikaziMizo(Miza, QStringLiteral(" "));
    }
    if (IzbranaMiza->Text() == QStringLiteral("ZAPRI")) Close();
}

void TMize::GumbInfoClick()
{
    const bool Vklop = !DefinicijaMiz->Checked();
    // Set before anything is redrawn, because PostaviMize and PostaviGumbeProstora both read the
    // check box.
    DefinicijaMiz->SetChecked(Vklop);
    if (Vklop) {
        Main_.DolociGumb(*GumbInfo, QStringLiteral("$0000FF01"), QString(), QString());
        GumbInfo->SetColor(0x00008000);
        GumbKartica->SetCaption(QStringLiteral("IME MIZE"));
        GumbUredi->SetCaption(QStringLiteral("VKLOP"));
        GumbIsci->SetCaption(QStringLiteral("IZKLOP"));
        // Rooms without a name must be reachable here to be named.
        for (ui::TTouchButton* Prostor : GumbProstor) Prostor->SetVisible(true);
        PostaviMize(QStringLiteral("VSE"));
    } else {
        Main_.DolociGumb(*GumbInfo, QStringLiteral("$005A5A5A"), QString(), QString());
        GumbKartica->SetCaption(QStringLiteral("NA MIZO"));
        GumbUredi->SetCaption(QStringLiteral("RAČUN"));
        GumbIsci->SetCaption(QStringLiteral("POGLED"));
        // As a room is shown: a bill with lines sees every table in use, so
        // a table just switched on is there to put the bill on.
        PostaviMize(RacunImaVrstice() ? QStringLiteral("VSE") : QStringLiteral("ODPRTE"));
        // Hides the nameless rooms again, except room 1.
        PostaviGumbeProstora();
    }
}

// Name does two jobs: the text in ImeMize asks for a table's name with an empty entry, anything
// else is a room's present name and is offered for editing. The result is true when the name was
// confirmed, and the name itself is then in VnosImeMize.
bool TMize::DolociImeMize(const QString& Name)
{
    // Emptied first, so a name from an earlier dialog cannot be taken for a new one.
    VnosImeMize->SetText(QString());
    const bool Miza = Name == ImeMize;
    bool Potrjeno = false;
    shell::PokaziNastavitve(
        Main_, this,
        {QStringLiteral("IMENAMIZE"), QStringLiteral("IMENAMIZE"),
         Miza ? QStringLiteral("POIMENOVANJE MIZE") : QStringLiteral("POIMENOVANJE PROSTORA")},
        [&](shell::TNastavitve& Okno) {
            Okno.Label31->SetCaption(Miza ? QStringLiteral("Naziv mize:") : QStringLiteral("Naziv prostora:"));
            Okno.VnosIskanje->SetMaxLength(kDolzinaImena);
            Okno.VnosIskanje->SetText(Miza ? QString() : Name);
            Okno.VnosIskanje->SetFocus();
            // Only "Shrani" names: a dialog closed otherwise changes nothing.
            ui::TNotifyEvent Shrani = Okno.GumbYES->OnClick;
            // The flag is set before the button's own handler runs, and that handler is kept so
            // the dialog still does its work. Potrjeno is captured by reference and is read as
            // soon as PokaziNastavitve returns, so the dialog must be finished by then.
            Okno.GumbYES->OnClick = [&Potrjeno, Shrani](ui::TControl* Sender) {
                Potrjeno = true;
                if (Shrani) Shrani(Sender);
            };
        });
    return Potrjeno;
}

void TMize::PreimenujProstor(int Room)
{
    // A column name cannot be a query parameter, so each room has its own fixed clause; room 3
    // takes the one at index 2.
    static constexpr const char* Stavki[] = {"set zavihek1 = :naziv1", "set zavihek2 = :naziv1",
                                             "set zavihek3 = :naziv1", "set zavihek4 = :naziv1"};
    const int N = std::clamp(Room, 1, kProstorov);
    const QByteArray Polje = QStringLiteral("Zavihek%1").arg(N).toLatin1();
    TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    if (!DolociImeMize(Besedilo(Maticni, Polje.constData()))) return;
    const QString Ime = VnosImeMize->Text();
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    NastaviBesedilo(Ukaz, {"update podatkimaticni", Stavki[N - 1]});
    TParametri(Ukaz).Tekst(Ime).Preveri();
    Ukaz.ExecSQL();
    // The open settings get the same name, because the captions are read from them and not from
    // the database. This comes after the update, so an update that throws leaves them unchanged.
    Maticni.Edit();
    Maticni.FieldByName(Polje.constData())->SetAsString(Ime.toStdString());
    Maticni.Post();
    // A blank name is stored as given, but the button then falls back to "PROSTOR N".
    GumbProstor[std::size_t(N - 1)]->SetCaption(ImeProstora(Maticni, N));
}

// Refreshes one button's caption from the database and makes it visible; its colour stays. A table
// without a row changes nothing.
void TMize::PrikaziMizo(int Table, const QString& Locilo)
{
    TREZEZOQuery& Mize = *MizeNazivi_;
    NastaviBesedilo(Mize, {"select * from mizenazivi where stevilka = :st1"});
    TParametri(Mize).Tekst(QString::number(Table)).Preveri();
    Mize.Open();
    if (!Mize.IsEmpty()) PoimenujMizo(Table, NapisMize(Mize, Locilo), true);
    Mize.Close();
}

void TMize::DefinicijaMizPoimenuj()
{
    const int Miza = Izbrana();
    if (Miza == 0) return;
    TREZEZOQuery& Mize = *MizeNazivi_;
    NastaviBesedilo(Mize, {"select * from mizenazivi where stevilka = :st1"});
    TParametri(Mize).Tekst(QString::number(Miza)).Preveri();
    Mize.Open();
    const bool VUporabi = !Mize.IsEmpty() && Mize.FieldByName("status")->AsInteger() == 1;
    // Closed before the dialog opens, as PrikaziMizo uses the same query again afterwards.
    Mize.Close();
    // A table that is not in use ends here without a dialog, and so does a name that was not
    // confirmed.
    if (!VUporabi || !DolociImeMize(ImeMize)) return;
    TRestaurantTables Zapis({*Main_.REZEZODatabase1, *Main_.DokMemDokument, *Main_.MemPozicije, *Main_.Ukaz});
    Zapis.PoimenujMizo(QString::number(Miza), VnosImeMize->Text());
    PrikaziMizo(Miza, QStringLiteral("\\n"));
}

void TMize::DefinicijaMizVklop()
{
    const int Miza = Izbrana();
    if (Miza == 0) return;
    TRestaurantTables Mize({*Main_.REZEZODatabase1, *Main_.DokMemDokument, *Main_.MemPozicije, *Main_.Ukaz});
    Mize.VklopiMizo(QString::number(Miza));
    // Reads the row again, so the table's name takes the place of "NEAKTIVNA".
    PrikaziMizo(Miza, QStringLiteral("\\n"));
}

void TMize::DefinicijaMizIzklop()
{
    const int Miza = Izbrana();
    if (Miza == 0) return;
    TRestaurantTables Mize({*Main_.REZEZODatabase1, *Main_.DokMemDokument, *Main_.MemPozicije, *Main_.Ukaz});
    // The button stays visible so that the table can be switched on again, and the caption lets
    // ResetirajGumbe paint it grey.
    if (Mize.IzklopiMizo(QString::number(Miza))) PoimenujMizo(Miza, Neaktivna, true);
}

void PrepisiMizoVRacun(shell::TdZentavo& Main, TSalesOperations& Prodaja, const QString& Miza)
{
    TRestaurantTables Jemanje({*Main.REZEZODatabase1, *Main.DokMemDokument, *Main.MemPozicije, *Main.Ukaz});
    // The sum of the lines taken over is stored before the bill is told to show its amount.
    Prodaja.ZnesekRacuna = Jemanje.PrepisiVseVRacun(Miza);
    Prodaja.Racun().IzpisiZnesek();
}

void TMize::ManjsaPisava(int ScreenWidth)
{
    // From 1100 pixels up the design size of 16 stays; on narrower screens these two captions go
    // down to 14.
    if (ScreenWidth >= 1100) return;
    for (ui::TTouchButton* Gumb : {GumbIsci, GumbKartica}) {
        // Font is a copy, so the new size takes effect through SetFont.
        ui::TFont Font = Gumb->Font();
        Font.Size = 14;
        Gumb->SetFont(Font);
    }
}

void TMize::KorekcijaMrezeGumbov(int Width, int Height)
{
    // Marks the fitting as done, so that OnShow does not repeat it.
    Prilagojeno_ = true;
    const TRazmerja R = TRazmerja::Preberi(Main_);
    const auto Y = [&R](ui::TControl& Gumb, const ui::TControl& Prejsnji) { R.Y(Gumb, Prejsnji); };
    const auto X = [&R](ui::TControl& Gumb, const ui::TControl& Prejsnji) { R.X(Gumb, Prejsnji); };

    // The columns × ks; the table buttons and "NA MIZO" keep their margins
    // in them (they stretch with their column).
    int Sirine = 0;
    for (std::size_t c = 0; c < Stolpec.size(); ++c) {
        ui::TTouchPanel& Panel = *Stolpec[c];
        // With a ks of 1.25 a column of 180 becomes 225 and its table buttons 217; the four cut
        // widths add up to 900, the figure used for centring below.
        Panel.SetWidth(Trunc(Panel.Width() * R.ks));
        Sirine += Panel.Width();
        for (ui::TTouchButton* G : Gumb[c]) G->SetWidth(Panel.Width() - 2 * kRob);
        // A room button keeps its design size, but never reaches past a
        // narrow column.
        GumbProstor[c]->SetWidth(std::min(GumbProstor[c]->Width(), Panel.Width() - 2 * kRob));
    }
    GumbKartica->SetWidth(Stolpec[2]->Width() - 2 * kRob);
    // A control passed as its own predecessor has none before it. "ZAPRI" is placed from the info
    // button, which therefore has to be fitted first.
    X(*GumbUredi, *GumbUredi);
    X(*GumbIsci, *GumbIsci);
    X(*GumbInfo, *GumbInfo);
    X(*GumbZapri, *GumbInfo);

    // Down each column: row 1 alone, each row below the one before, the
    // foot below row 9.
    const std::array<std::initializer_list<ui::TTouchButton*>, 4> Noge{
        std::initializer_list<ui::TTouchButton*>{GumbUredi}, {GumbIsci}, {GumbKartica}, {GumbInfo, GumbZapri}};
    int Visina = 0;
    for (std::size_t c = 0; c < Stolpec.size(); ++c) {
        const auto& Vrsta = Gumb[c];
        // Goes from the top down, because each row is placed from the already fitted row above it.
        Y(*Vrsta[0], *Vrsta[0]);
        for (std::size_t r = 1; r < Vrsta.size(); ++r) Y(*Vrsta[r], *Vrsta[r - 1]);
        for (ui::TTouchButton* Noga : Noge[c]) {
            // Both buttons of the last column are placed from row 9, not from one another, so they
            // stay on one line.
            Y(*Noga, *Vrsta.back());
            Visina = std::max(Visina, Noga->Top() + Noga->Height() + kRob);
        }
    }

    // The columns side by side, centred; the header across the screen.
    const int Zgoraj = Height >= 1000 ? std::max(kVisinaGlave, (Height - Visina) / 2) : kVisinaGlave;
    const int Levo = std::max(0, (Width - Sirine) / 2);
    resize(Width, Height);
    AdvPanelZgoraj->SetBounds(0, 0, Width, Zgoraj);
    // The header labels are placed from the right edge inwards, each from the one before. At a
    // width of 1920, labels of 60, 160 and 110 pixels start at 1840, 1670 and 1550.
    LabelUra->SetLeft(Width - LabelUra->Width() - 20);
    LabelUporabnik->SetLeft(LabelUra->Left() - LabelUporabnik->Width() - 10);
    LabelVerzija->SetLeft(LabelUporabnik->Left() - LabelVerzija->Width() - 10);
    int Kje = Levo;
    for (ui::TTouchPanel* Panel : Stolpec) {
        // The columns reach down to the bottom of the screen, not just to their foot buttons.
        Panel->SetBounds(Kje, Zgoraj, Panel->Width(), std::max(0, Height - Zgoraj));
        Kje += Panel->Width();
    }
    AdvPanelLevo->SetBounds(0, Zgoraj, Levo, std::max(0, Height - Zgoraj));
    // Starts where the last column ended, so it also takes up the odd pixel left over from
    // centring.
    AdvPanelDesno->SetBounds(Kje, Zgoraj, std::max(0, Width - Kje), std::max(0, Height - Zgoraj));
    SetWindowState(ui::wsMaximized);
}

}  // namespace korvex::sales
