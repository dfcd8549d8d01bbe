/*
 * Builds the main window's controls in code, creates the database session and database beneath it,
 * and forwards shared helpers to the free functions of the shell. The constructor fixes the order:
 * controls first, then the session and database, then BuildDatasets, then the global dZentavo, and
 * last PoveziZaslon, which receives a finished window. Positions come from one design grid for a
 * 1920 x 1080 screen; FormShow, SkrciMrezo and PanelKode later adjust parts of that layout. Values
 * pass between windows through hidden controls, and calls to other parts of the program go through
 * Prodaja(), Zaledje() and the optional seams.
 */
#include "app/shell/dzentavo_form.h"

#include <utility>

#include "app/shell/maintenance/backup_repair.h"
#include "app/shell/obvestilo_form.h"
#include "app/shell/palette.h"
#include "app/shell/schema/resolucija.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/window_conventions.h"
#include "engine/core/data_session.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_session.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

// Assigned near the end of the constructor, just before PoveziZaslon, so code running from there
// on can reach the window through it. BuildControls and BuildDatasets run earlier and must work on
// this instead.
ui::TFormRef<TdZentavo> dZentavo;

namespace {

// The design grid: a column of group buttons and four of article buttons,
// each row 56 pixels high with a gap of 6 (62 to the next row), the bill
// panel to their right. The sales screen fits it to the screen later.
constexpr int kLeft = 10;
constexpr int kColumnWidth = 150;
constexpr int kColumnStep = 155;
constexpr int kTitleTop = 70;
// One row step below the title row: 70 + 62 = 132. A change to kTitleTop or kRowStep has to be
// carried over here by hand.
constexpr int kFirstRowTop = 132;
constexpr int kRowHeight = 56;
constexpr int kRowStep = 62;
constexpr int kPanelTop = 60;
constexpr int kPanelHeight = 980;
// Five column steps from the left margin: 10 + 5 * 155 = 785. The bill then runs to x = 1900,
// which makes it 1115 wide.
constexpr int kBillLeft = kLeft + 5 * kColumnStep;
constexpr int kBillWidth = 1900 - kBillLeft;

// Rows count from 1: RowTop(1) is 132, RowTop(9) is 132 + 8 * 62 = 628, and RowTop(10) is 690, the
// row of function buttons under the nine grid rows.
int RowTop(int Row) { return kFirstRowTop + (Row - 1) * kRowStep; }

// Creates a control as a child of Owner, whose Qt parentage frees it, so the window's raw pointers
// are never deleted by hand. Left and Top count from Owner's own corner: a child of AdvPanel7 or
// AdvPanel8 takes small offsets, not window coordinates.
template <class T>
T* Make(QWidget* Owner, const QString& Name, int Left, int Top, int Width, int Height)
{
    auto* Control = new T(Owner);
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
}

// Gives the four gradient colours one value, so the panel shows a flat surface. Setting fewer
// would leave a gradient towards the old colour.
void PanelColour(ui::TTouchPanel& Panel, os::TColor Colour)
{
    Panel.SetColor(Colour);
    Panel.SetColorTo(Colour);
    Panel.SetColorMirror(Colour);
    Panel.SetColorMirrorTo(Colour);
}

// The bounds are arbitrary because the panel is hidden at once; what counts is the colour it
// carries.
ui::TTouchPanel* Swatch(QWidget* Owner, const QString& Name, os::TColor Colour)
{
    auto* Panel = Make<ui::TTouchPanel>(Owner, Name, 0, 0, 10, 10);
    PanelColour(*Panel, Colour);
    Panel->SetVisible(false);
    return Panel;
}

// For controls used as storage: other code reads and writes their value while the operator doesn't
// see them. The name is still set, so they can be told apart like visible ones.
template <class T>
T* Hidden(QWidget* Owner, const QString& Name)
{
    auto* Control = Make<T>(Owner, Name, 0, 0, 100, 24);
    Control->SetVisible(false);
    return Control;
}

ui::TEdit* HiddenEdit(QWidget* Owner, const QString& Name, const QString& Text)
{
    auto* Edit = Hidden<ui::TEdit>(Owner, Name);
    Edit->SetText(Text);
    return Edit;
}

ui::TNumericEdit* HiddenNumber(QWidget* Owner, const QString& Name, double Value)
{
    auto* Edit = Hidden<ui::TNumericEdit>(Owner, Name);
    Edit->SetFloatValue(Value);
    return Edit;
}

// Font arrives by value, so this changes a copy and the caller must hand the result back to
// SetFont. Attributes not set here keep what the control had.
ui::TFont HeaderFont(ui::TFont Font, int Size, bool Bold)
{
    Font.Name = "DejaVu Sans";
    Font.Size = Size;
    Font.Bold = Bold;
    Font.Color = os::clWhite;
    return Font;
}

}  // namespace

// Takes ownership of the services by moving them in. The window can be shown only after this
// returns, so FormShow finds the sales screen already connected.
TdZentavo::TdZentavo(TShellFolders Folders, TShellServices Services)
    : Folders_(std::move(Folders)), Services_(std::move(Services))
{
    // Prodaja() and Zaledje() dereference their pointers without a test, so a caller who leaves
    // either one out gets the standard object here. This must come before the first use,
    // PoveziZaslon below. Davcna gets no default here.
    if (!Services_.Prodaja) Services_.Prodaja = std::make_unique<TSalesScreen>();
    if (!Services_.Zaledje) Services_.Zaledje = std::make_unique<TBackOfficeWindows>();
    SetCaption("Korvex");
    SetColor(os::clBlack);
    resize(1920, 1080);
    BuildControls();

    using namespace rezezo::dataset;
    // The owner of the session and the database, itself without an owner. The public pointers to
    // them are plain references into it and must not be deleted separately.
    Komponente_ = std::make_unique<TComponent>(nullptr);
    REZEZOSession1 = new TREZEZOSession(Komponente_.get());
    REZEZOSession1->SetName("REZEZOSession1");
    // The database below names the same session, "POS"; the two texts must stay equal, since that
    // name is what ties the database to this session.
    REZEZOSession1->SetSessionName("POS");
    REZEZOSession1->SetSessionType(rezezo::TSessionType::stLocal);
    REZEZOSession1->SetLockRetryCount(15);
    REZEZOSession1->SetLockWaitTime(100);
    REZEZOSession1->SetLockProtocol(rezezo::TLockProtocol::lpPessimistic);
    REZEZOSession1->SetProgressSteps(20);
    REZEZODatabase1 = new TREZEZODatabase(Komponente_.get());
    REZEZODatabase1->SetName("REZEZODatabase1");
    REZEZODatabase1->SetDatabaseName("BAZA");
    REZEZODatabase1->SetSessionName("POS");
    REZEZODatabase1->SetKeepTablesOpen(false);
    REZEZODatabase1->SetDirectory(Folders_.DataFolder);
    BuildDatasets();
    dZentavo = this;
    // Comes last because the sales screen receives the whole window: its controls, database and
    // datasets have to exist by now.
    Prodaja().PoveziZaslon(*this);
}

// Frees the database objects in the body, while the window's other members, Services_ among them,
// still exist. Afterwards REZEZOSession1, REZEZODatabase1 and the dataset pointers owned there
// dangle, so nothing may use them later in the destruction.
TdZentavo::~TdZentavo()
{
    // The datasets, then the database, then the session.
    Komponente_.reset();
}

// Runs once, from the constructor, before anything reads a control pointer. The order of creation
// matters: Qt stacks a later sibling above an earlier one, so the frame panels come first, the
// buttons over them, and the line panel after the grid it covers.
void TdZentavo::BuildControls()
{
    // Hidden controls that carry values between windows.
    VerzijaPrograma = HiddenEdit(this, "VerzijaPrograma", ProgramVersion);
    TrenutnoTekoceLeto = HiddenEdit(this, "TrenutnoTekoceLeto", "2015");
    SeStrinja = Hidden<ui::TCheckBox>(this, "SeStrinja");
    Memo1 = Hidden<ui::TMemo>(this, "Memo1");
    Memo2 = Hidden<ui::TMemo>(this, "Memo2");
    IzhodIzPrograma = Hidden<ui::TCheckBox>(this, "IzhodIzPrograma");
    DefinicijaGumbov = Hidden<ui::TCheckBox>(this, "DefinicijaGumbov");
    StornoRacun = Hidden<ui::TCheckBox>(this, "StornoRacun");
    DarilniRacun = Hidden<ui::TCheckBox>(this, "DarilniRacun");
    DobropisniRacun = Hidden<ui::TCheckBox>(this, "DobropisniRacun");
    SifraIzbranegaGumba = HiddenEdit(this, "SifraIzbranegaGumba", "SIFRAGUMBA");
    NazivIzbranegaGumba = HiddenEdit(this, "NazivIzbranegaGumba", "NAZIVGUMBA");
    SlikaIzbranegaGumba = HiddenEdit(this, "SlikaIzbranegaGumba", "SLIKAGUMBA");
    BarvaIzbranegaGumba = HiddenEdit(this, "BarvaIzbranegaGumba", "BARVAGUMBA");
    ProcentPopusta = HiddenNumber(this, "ProcentPopusta", 0);
    StranArtiklov = HiddenNumber(this, "StranArtiklov", 1);
    StranPodskupin = HiddenNumber(this, "StranPodskupin", 1);
    IzberiTiskalnik = Hidden<ui::TComboBox>(this, "IzberiTiskalnik");

    BarvaZelena = Swatch(this, "BarvaZelena", BarvaZelenaColor);
    BarvaRdeca = Swatch(this, "BarvaRdeca", BarvaRdecaColor);
    BarvaSvetloModra = Swatch(this, "BarvaSvetloModra", BarvaSvetloModraColor);
    BarvaTemnoSiva = Swatch(this, "BarvaTemnoSiva", BarvaTemnoSivaColor);
    BarvaOranzna = Swatch(this, "BarvaOranzna", BarvaOranznaColor);
    BarvaSiva = Swatch(this, "BarvaSiva", BarvaSivaColor);
    BarvaCrna = Swatch(this, "BarvaCrna", BarvaCrnaColor);

    // The frame: header, margins, footer, the five columns and the bill.
    AdvPanel6 = Make<ui::TTouchPanel>(this, "AdvPanel6", 0, 0, 1920, kPanelTop);
    AdvPanel9 = Make<ui::TTouchPanel>(this, "AdvPanel9", 0, kPanelTop, kLeft, kPanelHeight);
    AdvPanel10 = Make<ui::TTouchPanel>(this, "AdvPanel10", 1910, kPanelTop, 10, kPanelHeight);
    // The footer begins at 60 + 980 = 1040 and is 40 high, so the frame ends exactly at the design
    // height of 1080.
    AdvPanel11 = Make<ui::TTouchPanel>(this, "AdvPanel11", 0, kPanelTop + kPanelHeight, 1920, 40);
    // The member numbers don't follow the screen. From left to right the columns are AdvPanel1 (x
    // = 10), AdvPanel2 (165), AdvPanel5 (320), AdvPanel12 (475), AdvPanel4 (630) and the bill's
    // AdvPanel3 (785).
    AdvPanel1 = Make<ui::TTouchPanel>(this, "AdvPanel1", kLeft, kPanelTop, kColumnWidth, kPanelHeight);
    AdvPanel2 = Make<ui::TTouchPanel>(this, "AdvPanel2", kLeft + kColumnStep, kPanelTop, kColumnWidth, kPanelHeight);
    AdvPanel5 = Make<ui::TTouchPanel>(this, "AdvPanel5", kLeft + 2 * kColumnStep, kPanelTop, kColumnWidth, kPanelHeight);
    AdvPanel12 = Make<ui::TTouchPanel>(this, "AdvPanel12", kLeft + 3 * kColumnStep, kPanelTop, kColumnWidth, kPanelHeight);
    AdvPanel4 = Make<ui::TTouchPanel>(this, "AdvPanel4", kLeft + 4 * kColumnStep, kPanelTop, kColumnWidth, kPanelHeight);
    AdvPanel3 = Make<ui::TTouchPanel>(this, "AdvPanel3", kBillLeft, kPanelTop, kBillWidth, kPanelHeight);

    LabelLogo1 = Make<ui::TLabel>(this, "LabelLogo1", 16, 10, 80, 40);
    LabelLogo1->SetCaption("KOR");
    LabelLogo2 = Make<ui::TLabel>(this, "LabelLogo2", 92, 10, 80, 40);
    LabelLogo2->SetCaption("VEX");
    for (ui::TLabel* Logo : {LabelLogo1, LabelLogo2}) Logo->SetFont(HeaderFont(Logo->Font(), 22, true));
    LabelVerzija = Make<ui::TLabel>(this, "LabelVerzija", 200, 18, 160, 26);
    LabelUporabnik = Make<ui::TLabel>(this, "LabelUporabnik", 700, 18, 500, 26);
    LabelUra = Make<ui::TLabel>(this, "LabelUra", 1800, 18, 100, 26);
    for (ui::TLabel* Label : {LabelVerzija, LabelUporabnik, LabelUra}) Label->SetFont(HeaderFont(Label->Font(), 14, false));

    // Names count from 1 and the array from 0: GumbNaslovni1 sits at [0].
    for (int Column = 0; Column < 5; ++Column)
        GumbNaslovni[std::size_t(Column)] = Make<ui::TTouchButton>(this, QString("GumbNaslovni%1").arg(Column + 1),
                                                                   kLeft + Column * kColumnStep, kTitleTop,
                                                                   kColumnWidth, kRowHeight);
    for (int Row = 1; Row <= 9; ++Row) {
        GumbSkupine[std::size_t(Row - 1)] =
            Make<ui::TTouchButton>(this, QString("GumbSkupine%1").arg(Row), kLeft, RowTop(Row), kColumnWidth, kRowHeight);
        // The column comes first in the name: column 4, row 8 is "Gumb48", held at Gumb[3][7] and
        // placed at x = 10 + 4 * 155 = 630. One digit each keeps the names unambiguous.
        for (int Column = 1; Column <= 4; ++Column)
            Gumb[std::size_t(Column - 1)][std::size_t(Row - 1)] =
                Make<ui::TTouchButton>(this, QString("Gumb%1%2").arg(Column).arg(Row), kLeft + Column * kColumnStep,
                                       RowTop(Row), kColumnWidth, kRowHeight);
    }
    // Row 10 of the grid, y = 690, directly under the nine button rows. SkrciMrezo moves these
    // buttons up when rows are hidden.
    const int FunctionTop = RowTop(10);
    GumbArtikli = Make<ui::TTouchButton>(this, "GumbArtikli", kLeft, FunctionTop, kColumnWidth, kRowHeight);
    // Two half buttons share one column: 72 + 6 + 72 = 150, the full column width.
    GumbUredi = Make<ui::TTouchButton>(this, "GumbUredi", kLeft + kColumnStep, FunctionTop, 72, kRowHeight);
    Gumbisci = Make<ui::TTouchButton>(this, "Gumbisci", kLeft + kColumnStep + 78, FunctionTop, 72, kRowHeight);
    GumbKupec = Make<ui::TTouchButton>(this, "GumbKupec", kLeft + 2 * kColumnStep, FunctionTop, kColumnWidth, kRowHeight);
    GumbPrazen = Make<ui::TTouchButton>(this, "GumbPrazen", kLeft + 3 * kColumnStep, FunctionTop, kColumnWidth, kRowHeight);
    GumbKartica = Make<ui::TTouchButton>(this, "GumbKartica", kLeft + 4 * kColumnStep, FunctionTop, kColumnWidth, kRowHeight);
    GumbGotovina = Make<ui::TTouchButton>(this, "GumbGotovina", kBillLeft, FunctionTop, 300, kRowHeight);
    GumbVrsticaDol = Make<ui::TTouchButton>(this, "GumbVrsticaDol", kBillLeft + 306, FunctionTop, 150, kRowHeight);
    GumbVrsticaGor = Make<ui::TTouchButton>(this, "GumbVrsticaGor", kBillLeft + 462, FunctionTop, 150, kRowHeight);
    GumbArtikli->SetCaption("ARTIKLI");
    GumbUredi->SetCaption("UREDI");
    Gumbisci->SetCaption("IŠČI");
    Gumbisci->SetHint("Vnos kode");
    GumbKupec->SetCaption("DDV");
    GumbKupec->SetHint("Kupec");
    GumbPrazen->SetCaption("PRIJAVA");
    GumbPrazen->OnClick = [this](ui::TControl*) { GumbPrazenClick(); };
    GumbKartica->SetCaption("KART");
    GumbKartica->SetHint("Račun s kartico");
    GumbGotovina->SetCaption("GOT");
    GumbGotovina->SetHint("Račun z gotovino");
    GumbVrsticaDol->SetCaption("DOL");
    GumbVrsticaGor->SetCaption("GOR");

    GumbOsnovniMeni = Make<ui::TTouchButton>(this, "GumbOsnovniMeni", kBillLeft, kTitleTop, 150, kRowHeight);
    GumbInfo = Make<ui::TTouchButton>(this, "GumbInfo", kBillLeft + 156, kTitleTop, 150, kRowHeight);
    GumbMize = Make<ui::TTouchButton>(this, "GumbMize", kBillLeft + 312, kTitleTop, 150, kRowHeight);
    GumbZapri = Make<ui::TTouchButton>(this, "GumbZapri", kBillLeft + 468, kTitleTop, 150, kRowHeight);
    GumbOsnovniMeni->SetCaption("MENI");
    GumbInfo->SetCaption("INFO");
    GumbMize->SetCaption("MIZE");
    GumbZapri->SetCaption("ZAPRI");
    // A strip 12 pixels wide along the right edge of the first group button: x = 10 + 150 - 12 =
    // 148. It is created after that button and so lies over it.
    GumbMarker = Make<ui::TTouchButton>(this, "GumbMarker", kLeft + kColumnWidth - 12, RowTop(1), 12, kRowHeight);

    // Ends at the bottom of row 8, above the total: 628 - 6 - 132 = 490 high, so its last pixel
    // row is just before y = 622. PanelKode computes the same end from Gumb48 when it hides the
    // code panel.
    DBAdvGrid1 = Make<ui::TDataGrid>(this, "DBAdvGrid1", kBillLeft, kFirstRowTop, kBillWidth, RowTop(9) - 6 - kFirstRowTop);
    AdvPanel7 = Make<ui::TTouchPanel>(this, "AdvPanel7", kBillLeft, RowTop(9), kBillWidth, kRowHeight);
    PanelColour(*AdvPanel7, BarvaTemnoSivaColor);
    // A child of AdvPanel7, so x counts from that panel: 1115 - 320 = 795, and a width of 300
    // leaves 20 pixels at the right. Right alignment keeps the amount at that edge as it grows.
    LabelZnesekRacuna = Make<ui::TLabel>(AdvPanel7, "LabelZnesekRacuna", kBillWidth - 320, 8, 300, 40);
    LabelZnesekRacuna->SetAlignment(ui::taRightJustify);
    LabelZnesekRacuna->SetFont(HeaderFont(LabelZnesekRacuna->Font(), 20, true));
    LabelSkupaj = Make<ui::TLabel>(AdvPanel7, "LabelSkupaj", 20, 8, 200, 40);
    LabelSkupaj->SetCaption("SKUPAJ");
    LabelSkupaj->SetFont(HeaderFont(LabelSkupaj->Font(), 20, true));
    // Shown while a bill's lines are stored.
    AdvProgressBar1 = Make<ui::TProgressBar>(this, "AdvProgressBar1", kBillLeft, RowTop(9) - 30, kBillWidth, 22);
    AdvProgressBar1->SetVisible(false);
    // Covers row 8, the lowest part of the bill grid, which is why PanelKode shortens the grid
    // while this is visible. Its children AdvPanel15, Label1 and Edit1 show and hide with it.
    AdvPanel14 = Make<ui::TTouchPanel>(this, "AdvPanel14", kBillLeft, RowTop(8), kBillWidth, kRowHeight);
    AdvPanel14->SetVisible(false);
    AdvPanel15 = Make<ui::TTouchPanel>(AdvPanel14, "AdvPanel15", 0, 0, kBillWidth, kRowHeight);
    PanelColour(*AdvPanel15, BarvaTemnoSivaColor);
    Label1 = Make<ui::TLabel>(AdvPanel15, "Label1", 20, 8, 100, 40);
    Label1->SetCaption("KODA");
    Label1->SetFont(HeaderFont(Label1->Font(), 20, true));
    Edit1 = Make<ui::TEdit>(AdvPanel15, "Edit1", 120, 8, 400, 40);
    {
        // Changes the size alone. HeaderFont would also turn the text white, which suits captions
        // on dark panels but not an entry field.
        ui::TFont Font = Edit1->Font();
        Font.Size = 20;
        Edit1->SetFont(Font);
    }
    // Enter in the entry, a barcode reader's last key too, confirms the code.
    PopupMenu1 = new ui::TPopupMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    Potrdi1 = PopupMenu1->Add("Potrdi", Qt::Key_Return);
    Edit1->SetPopupMenu(PopupMenu1);

    // The line panel: a column of touch buttons at the bill's right edge,
    // over the grid, from the first row down.
    constexpr int kLineButtonWidth = 140;
    // Left edge 1900 - 140 - 30 = 1730 and width 150, so it ends 20 pixels before the bill's right
    // edge. The height, 7 * 56 + 10 = 402, holds the seven buttons; another button needs a larger
    // factor here.
    AdvPanel8 = Make<ui::TTouchPanel>(this, "AdvPanel8", kBillLeft + kBillWidth - kLineButtonWidth - 30, RowTop(1),
                                      kLineButtonWidth + 10, 7 * kRowHeight + 10);
    PanelColour(*AdvPanel8, BarvaTemnoSivaColor);
    AdvPanel8->SetVisible(false);
    // Holds the addresses of the window's button members, so the loop below can both create a
    // button and store it in its member. The order here is the order on screen, from top to
    // bottom.
    const struct {
        ui::TTouchButton** Button;
        const char* Name;
        const char* Caption;
    } LineButtons[] = {
        {&GumbDodatekPlus, "GumbDodatekPlus", "+"},       {&GumbDodatekMinus, "GumbDodatekMinus", "-"},
        {&GumbDodatekBrisi, "GumbDodatekBrisi", "x"},     {&GumbDodatekPopust, "GumbDodatekPopust", "%"},
        {&GumbDodatekEvro, "GumbDodatekEvro", "€"},       {&GumbDodatekOpomba, "GumbDodatekOpomba", "Abc"},
        {&GumbDodatekTotal, "GumbDodatekTotal", "T"},
    };
    // Tops run 5, 61, 117 and so on to 341; the last button, 54 high, ends at 395, inside the
    // panel's 402.
    int LineTop = 5;
    for (const auto& Line : LineButtons) {
        // Two pixels of the panel between the buttons tell them apart.
        auto* Button = Make<ui::TTouchButton>(AdvPanel8, Line.Name, 5, LineTop, kLineButtonWidth, kRowHeight - 2);
        // The euro sign is several bytes in UTF-8, so the caption has to be decoded as such and
        // not byte by byte.
        Button->SetCaption(QString::fromUtf8(Line.Caption));
        *Line.Button = Button;
        LineTop += kRowHeight;
    }

    // Stands after the line panel because it dereferences the seven buttons made there. The title,
    // group and article buttons and GumbMarker are left out and keep their own colours here.
    for (ui::TTouchButton* Button :
         {GumbArtikli, GumbUredi, Gumbisci, GumbKupec, GumbPrazen, GumbKartica, GumbGotovina, GumbVrsticaDol,
          GumbVrsticaGor, GumbOsnovniMeni, GumbInfo, GumbMize, GumbZapri, GumbDodatekPlus, GumbDodatekMinus,
          GumbDodatekBrisi, GumbDodatekPopust, GumbDodatekEvro, GumbDodatekOpomba, GumbDodatekTotal}) {
        Button->SetColor(BarvaSvetloModraColor);
        Button->SetColorTo(BarvaSvetloModraColor);
        Button->SetColorMirror(BarvaSvetloModraColor);
        Button->SetColorMirrorTo(BarvaSvetloModraColor);
        // The parent decides the size: the short signs on the line panel get 20, the words on the
        // other buttons 12.
        Button->SetFont(HeaderFont(Button->Font(), Button->parentWidget() == AdvPanel8 ? 20 : 12, true));
    }

    // Ticks once a minute to refresh the clock label, so the shown time can lag by up to a minute.
    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetInterval(60000);
    Timer1->OnTimer = [this](ui::TTimer*) { Timer1Timer(); };
    Timer2 = new ui::TTimer(this);
    Timer2->SetName("Timer2");
    Timer2->SetInterval(3000);
    // Starts switched off; whoever enables it gets a call every three seconds. The seam is
    // optional, and without it a tick does nothing.
    Timer2->SetEnabled(false);
    Timer2->OnTimer = [this](ui::TTimer*) {
        if (Seams().OdpriReklamo) Seams().OdpriReklamo(*this);
    };

    GumbOsnovniMeni->OnClick = [this](ui::TControl*) { GumbOsnovniMeniClick(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(*this); };
    for (ui::TLabel* Logo : {LabelLogo1, LabelLogo2})
        Logo->OnDblClick = [this](ui::TControl*) { OdpriPomocNaDaljavo(); };
    OnShow = [this](ui::TControl*) { FormShow(); };
}

// Lets the sales screen adjust the grid first, then reads AdvPanel3's left edge, so a move made
// there counts. On a screen 1920 wide the design position gives 1920 - 785 - 10 = 1125, which
// closes the gap up to the right margin panel at 1910. The width is computed afresh, not added to,
// so showing the window again doesn't widen it.
void TdZentavo::FormShow()
{
    Prodaja().KorekcijaMrezeGumbov(*this);
    AdvPanel3->SetWidth(ui::Screen.Width() - AdvPanel3->Left() - AdvPanel10->Width());
}

// Supplies what the free function needs from this window: the hidden SeStrinja check box, the
// window as parent and the remote help callback. SeStrinja is one shared control, so its state
// belongs to the latest question.
bool TdZentavo::AliSeStrinja(const QString& Caption, const QString& Line1, const QString& Line2,
                             const QStringList& Lines, int Kind)
{
    return shell::AliSeStrinja(*SeStrinja, this, [this] { OdpriPomocNaDaljavo(); }, Caption, Line1, Line2, Lines,
                               Kind);
}

// The callback captures this window, so Window must not call it once the main window is gone.
void TdZentavo::UrediOkno(ui::TForm& Window, const ui::TForm* Opener)
{
    shell::UrediOkno(Window, Opener, [this] { OdpriPomocNaDaljavo(); });
}

// The shell:: prefix in these forwarders is needed: inside the class the bare name finds the
// member itself, and the call would go round without end.
void TdZentavo::PostaviLogo(ui::TLabel& Label1, ui::TLabel& Label2) { shell::PostaviLogo(Label1, Label2); }
QString TdZentavo::OblikaUre(const QString& Text) const { return shell::OblikaUre(Text); }
rezezo::TDateTime TdZentavo::ZacetekLeta(rezezo::TDateTime Date) const { return shell::ZacetekLeta(Date); }
rezezo::TDateTime TdZentavo::ZacetekMeseca(rezezo::TDateTime Date) const { return shell::ZacetekMeseca(Date); }
rezezo::TDateTime TdZentavo::KonecMeseca(rezezo::TDateTime Date) const { return shell::KonecMeseca(Date); }

// The remote help seam is optional; without it a double click on the logo does nothing.
void TdZentavo::OdpriPomocNaDaljavo()
{
    if (Seams().OdpriPomocNaDaljavo) Seams().OdpriPomocNaDaljavo(*this);
}

double TdZentavo::PreberiResolucijoTXT(const std::string& Name) const
{
    return shell::PreberiResolucijoTXT(Folders_.DataFolder, Name);
}

double TdZentavo::PreberiResolucijoVMejah(const std::string& Name) const
{
    return shell::PreberiResolucijoVMejah(Folders_.DataFolder, Name);
}

void TdZentavo::DolociGumb(ui::TTouchButton& Button, const QString& Colour, const QString& Hint, const QString& Caption)
{
    shell::DolociGumb(Button, Colour, Hint, Caption);
}

void TdZentavo::DolociBarvoGumba(ui::TTouchButton& Button, const QString& Colour)
{
    shell::DolociBarvoGumba(Button, Colour);
}

void TdZentavo::DolociBarvopanela(ui::TTouchPanel& Panel, const QString& Colour)
{
    shell::DolociBarvopanela(Panel, Colour);
}

void TdZentavo::Timer1Timer() { LabelUra->SetCaption(OblikaUre(TrenutniCas())); }

// The clock is stopped for the length of the menu call and switched on again afterwards, whatever
// its state was before.
void TdZentavo::GumbOsnovniMeniClick()
{
    Timer1->SetEnabled(false);
    Zaledje().SplosniMeni(*this);
    Timer1->SetEnabled(true);
}

// Hides rows from the bottom up, one pass per row. With Rows = 7 on the design grid the functions
// move from 690 to 628 and then 566, the bill grid shrinks from 490 to 428 and 366, and the
// columns from 980 to 918 and 856. Nine or more changes nothing; fewer than 7 acts like 7. Heights
// are reduced from their current values, so a second call shrinks them again, and no call brings
// rows back.
void TdZentavo::SkrciMrezo(int Rows)
{
    const std::array<ui::TTouchButton*, 9> Functions{GumbArtikli, GumbUredi,    Gumbisci,       GumbKupec,     GumbPrazen,
                                                     GumbKartica, GumbGotovina, GumbVrsticaDol, GumbVrsticaGor};
    const std::array<ui::TTouchPanel*, 6> Columns{AdvPanel1, AdvPanel2, AdvPanel5, AdvPanel12, AdvPanel4, AdvPanel3};
    // Row 9 goes below nine rows, row 8 too below eight.
    for (int Row = 9; Row >= 8; --Row) {
        if (Rows >= Row) break;
        ui::TTouchButton* Group = GumbSkupine[std::size_t(Row - 1)];
        Group->SetVisible(false);
        for (auto& Column : Gumb) Column[std::size_t(Row - 1)]->SetVisible(false);
        // The function buttons take the place of the row just hidden, read from its group button,
        // which keeps its position while invisible.
        for (ui::TTouchButton* Button : Functions) Button->SetTop(Group->Top());
        DBAdvGrid1->SetHeight(DBAdvGrid1->Height() - kRowStep);
        // Row - 2 is the index of the row above the hidden one: for row 9 it is [7], row 8, so the
        // total again sits beside the last visible row.
        AdvPanel7->SetTop(GumbSkupine[std::size_t(Row - 2)]->Top());
        for (ui::TTouchPanel* Panel : Columns) Panel->SetHeight(Panel->Height() - kRowStep);
        // Hides just the background of the third article column. Its buttons are children of the
        // window, not of this panel, and stay visible.
        AdvPanel12->SetVisible(false);
    }
}

// Sets the grid's height from the positions of other controls, so repeated calls with the same
// value change nothing further.
void TdZentavo::PanelKode(bool Prikazi)
{
    // Comes before SetFocus below, because a hidden entry can't take the keyboard focus.
    AdvPanel14->SetVisible(Prikazi);
    if (Prikazi) {
        // On the design grid 566 - 132 = 434, so the grid stops where the code panel begins and
        // its last lines aren't covered.
        DBAdvGrid1->SetHeight(AdvPanel14->Top() - DBAdvGrid1->Top());
        Edit1->SetFocus();
        return;
    }
    // Column 4, row 8. On the design grid its bottom gives 566 + 56 - 132 = 490, the height set in
    // BuildControls.
    const ui::TTouchButton& Gumb48 = *Gumb[3][7];
    DBAdvGrid1->SetHeight(Gumb48.Top() + Gumb48.Height() - DBAdvGrid1->Top());
}

}  // namespace korvex::shell
