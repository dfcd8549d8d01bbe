#include "app/sales/grid_geometry.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "app/shell/dzentavo_form.h"
#include "platform/ui/application.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

namespace {

int Trunc(double Value) { return int(Value); }

int Right(const ui::TControl& Control) { return Control.Left() + Control.Width(); }
int Bottom(const ui::TControl& Control) { return Control.Top() + Control.Height(); }

void ScaleFont(ui::TControl& Control, double Factor)
{
    ui::TFont Font = Control.Font();
    Font.Size = Trunc(Font.Size * Factor);
    Control.SetFont(Font);
}

// The factor that keeps a row of buttons of design width Design, with
// Gaps gaps of Gap, inside Width; at most Factor.
double RowFactor(double Factor, int Gap, int Gaps, int Design, int Width)
{
    const int Free = Width - Trunc(Factor * Gap) * Gaps;
    if (Design <= 0 || Trunc(Design * Factor) <= Free) return Factor;
    return std::max(0.1, double(Free) / Design);
}

}  // namespace

void TGridGeometry::YPozicijaGumba(ui::TControl& Button, const ui::TControl& Previous, double Factor, int Gap)
{
    ScaleFont(Button, Factor);
    Button.SetHeight(Trunc(Button.Height() * Factor));
    if (&Button != &Previous) Button.SetTop(Trunc(Factor * Gap) + Previous.Top() + Previous.Height());
}

void TGridGeometry::XPozicijaGumba(ui::TControl& Button, const ui::TControl& Previous, double Factor, int Gap)
{
    Button.SetWidth(Trunc(Button.Width() * Factor));
    if (&Button != &Previous) Button.SetLeft(Trunc(Factor * Gap) + Previous.Left() + Previous.Width());
}

TRazmerja TRazmerja::Preberi(const shell::TdZentavo& Main)
{
    return {Main.PreberiResolucijoVMejah("KorekturaVisine"), Main.PreberiResolucijoVMejah("KorekturaSirine"),
            Trunc(Main.PreberiResolucijoVMejah("RazmikX")), Trunc(Main.PreberiResolucijoVMejah("RazmikY"))};
}

void TRazmerja::Y(ui::TControl& Button, const ui::TControl& Previous) const
{
    TGridGeometry::YPozicijaGumba(Button, Previous, kv, gy);
}

void TRazmerja::X(ui::TControl& Button, const ui::TControl& Previous) const
{
    TGridGeometry::XPozicijaGumba(Button, Previous, ks, gx);
}

void TGridGeometry::KorekcijaMrezeGumbov(shell::TdZentavo& Main)
{
    const TRazmerja Razmerja = TRazmerja::Preberi(Main);
    const double kv = Razmerja.kv, ks = Razmerja.ks;
    const int gx = Razmerja.gx, gy = Razmerja.gy;
    const int R = Main.StVrsticGumbov >= 7 && Main.StVrsticGumbov <= 9 ? Main.StVrsticGumbov : 9;
    const int W = ui::Screen.Width() > 0 ? ui::Screen.Width() : Main.width();
    const int H = ui::Screen.Height() > 0 ? ui::Screen.Height() : Main.height();
    auto Y = [kv, gy](ui::TControl& Button, const ui::TControl& Previous) {
        YPozicijaGumba(Button, Previous, kv, gy);
    };
    auto& Gumb = Main.Gumb;
    const std::size_t r = std::size_t(R - 1);

    // The frame takes the screen: header and footer across it, the right
    // margin at its edge, the panels between them.
    Main.resize(W, H);
    Main.AdvPanel6->SetWidth(W);
    Main.AdvPanel11->SetBounds(0, H - Main.AdvPanel11->Height(), W, Main.AdvPanel11->Height());
    Main.AdvPanel10->SetLeft(W - Main.AdvPanel10->Width());
    Main.LabelUra->SetLeft(W - Main.LabelUra->Width() - 20);
    const int PanelHeight = Main.AdvPanel11->Top() - Main.AdvPanel6->Height();
    const std::array<ui::TTouchPanel*, 5> Columns{Main.AdvPanel1, Main.AdvPanel2, Main.AdvPanel5, Main.AdvPanel12,
                                                  Main.AdvPanel4};
    for (ui::TTouchPanel* Panel : {Main.AdvPanel9, Main.AdvPanel10, Main.AdvPanel1, Main.AdvPanel2, Main.AdvPanel5,
                                   Main.AdvPanel12, Main.AdvPanel4, Main.AdvPanel3})
        Panel->SetHeight(PanelHeight);

    // 1. The columns side by side, each its width × ks; the bill panel
    // beside them to the right margin (as the show handler widens it). The
    // buttons of a column move with it and fill its width, and the bill
    // panel's contents with the panel.
    std::array<std::vector<ui::TControl*>, 5> InColumn;
    InColumn[0] = {Main.GumbArtikli};
    for (ui::TTouchButton* Button : Main.GumbSkupine) InColumn[0].push_back(Button);
    InColumn[1] = {Main.GumbUredi, Main.Gumbisci};
    InColumn[2] = {Main.GumbKupec};
    InColumn[3] = {Main.GumbPrazen};
    InColumn[4] = {Main.GumbKartica};
    for (std::size_t Column = 0; Column < 5; ++Column) {
        InColumn[Column].push_back(Main.GumbNaslovni[Column]);
        if (Column > 0)
            for (ui::TTouchButton* Button : Gumb[Column - 1]) InColumn[Column].push_back(Button);
    }
    const int ColumnGap = Trunc(ks * gx);
    for (std::size_t Column = 0; Column < 5; ++Column) {
        ui::TTouchPanel& Panel = *Columns[Column];
        const int Shift = (Column == 0 ? Panel.Left() : Right(*Columns[Column - 1]) + ColumnGap) - Panel.Left();
        Panel.SetBounds(Panel.Left() + Shift, Panel.Top(), Trunc(Panel.Width() * ks), Panel.Height());
        for (ui::TControl* Button : InColumn[Column]) {
            Button->SetLeft(Button->Left() + Shift);
            if (Button != Main.GumbUredi && Button != Main.Gumbisci) Button->SetWidth(Panel.Width());
        }
    }
    ui::TTouchPanel& Bill = *Main.AdvPanel3;
    const int BillShift = Right(*Main.AdvPanel4) + ColumnGap - Bill.Left();
    Bill.SetBounds(Bill.Left() + BillShift, Bill.Top(), std::max(1, Main.AdvPanel10->Left() - Bill.Left() - BillShift),
                   Bill.Height());
    for (ui::TControl* Control : std::initializer_list<ui::TControl*>{
             Main.GumbOsnovniMeni, Main.GumbInfo, Main.GumbMize, Main.GumbZapri, Main.DBAdvGrid1, Main.AdvPanel7,
             Main.AdvPanel14, Main.AdvProgressBar1, Main.GumbGotovina, Main.GumbVrsticaDol, Main.GumbVrsticaGor})
        Control->SetLeft(Control->Left() + BillShift);

    // 2. The vertical chains; every row, hidden ones too.
    Y(*Main.GumbNaslovni[0], *Main.GumbNaslovni[0]);
    Y(*Main.GumbSkupine[0], *Main.GumbNaslovni[0]);
    for (std::size_t Row = 1; Row < 9; ++Row) Y(*Main.GumbSkupine[Row], *Main.GumbSkupine[Row - 1]);
    Y(*Main.GumbArtikli, *Main.GumbSkupine[r]);
    for (std::size_t Column = 0; Column < 4; ++Column) {
        Y(*Main.GumbNaslovni[Column + 1], *Main.GumbNaslovni[Column + 1]);
        Y(*Gumb[Column][0], *Main.GumbNaslovni[Column + 1]);
        for (std::size_t Row = 1; Row < 9; ++Row) Y(*Gumb[Column][Row], *Gumb[Column][Row - 1]);
    }
    Y(*Main.GumbUredi, *Gumb[0][r]);
    Y(*Main.Gumbisci, *Gumb[0][r]);
    XPozicijaGumba(*Main.GumbUredi, *Main.GumbUredi, ks, gx);
    XPozicijaGumba(*Main.Gumbisci, *Main.GumbUredi, ks, gx);
    Y(*Main.GumbKupec, *Gumb[1][r]);
    Y(*Main.GumbPrazen, *Gumb[2][r]);
    Y(*Main.GumbKartica, *Gumb[3][r]);
    for (ui::TTouchButton* Button : {Main.GumbOsnovniMeni, Main.GumbInfo, Main.GumbMize, Main.GumbZapri}) Y(*Button, *Button);

    // 3. The bill grid between the top row and the total.
    ui::TDataGrid& Grid = *Main.DBAdvGrid1;
    const ui::TTouchButton& Last = *Gumb[3][r];
    Grid.SetBounds(Bill.Left(), Bottom(*Main.GumbOsnovniMeni) + 6, Bill.Width(),
                   Last.Top() - (Bottom(*Main.GumbOsnovniMeni) + 6) - 6);
    for (int Index = 0; Index < std::min(3, Grid.ColumnCount()); ++Index) {
        ui::TGridColumn& Column = *Grid.Columns(Index);
        Column.SetFontSize(Trunc(Column.FontSize() * kv));
        Column.SetHeaderFontSize(Trunc(Column.HeaderFontSize() * kv));
    }
    Grid.SetDefaultRowHeight(Trunc(Grid.DefaultRowHeight() * kv));
    // The amounts' columns × kv; the columns end left of the line panel, so
    // when they would not, all shrink alike and the name takes the rest.
    int Others = 0;
    for (int Index = 1; Index < Grid.ColumnCount(); ++Index) {
        ui::TGridColumn& Column = *Grid.Columns(Index);
        Column.SetWidth(Trunc(Column.Width() * kv));
        Others += Column.Width();
    }

    // 4. The total level with the last article row; the code panel over
    // the two rows above it.
    Main.AdvPanel7->SetBounds(Bill.Left(), Last.Top(), Bill.Width(), Last.Height());
    const ui::TTouchButton& AboveLast = *Gumb[3][r - 1];
    Main.AdvPanel14->SetBounds(Bill.Left(), Bottom(*Gumb[3][r - 2]), Bill.Width(), AboveLast.Height() + 2 * gy);
    Main.AdvProgressBar1->SetBounds(Bill.Left(), Last.Top() - 30, Bill.Width(), Main.AdvProgressBar1->Height());

    // 5. The texts of the total and the code panel.
    for (ui::TControl* Text : std::initializer_list<ui::TControl*>{Main.LabelSkupaj, Main.Label1, Main.Edit1,
                                                                   Main.LabelZnesekRacuna})
        ScaleFont(*Text, kv);
    Main.Edit1->SetWidth(Trunc(Main.Edit1->Width() * ks));
    Main.Edit1->SetLeft(Trunc(Main.Edit1->Left() / ks));
    for (ui::TControl* Text : std::initializer_list<ui::TControl*>{Main.LabelSkupaj, Main.LabelZnesekRacuna}) {
        Text->SetHeight(std::min(Main.AdvPanel7->Height(), Trunc(Text->Height() * kv)));
        Text->SetTop((Main.AdvPanel7->Height() - Text->Height()) / 2);
    }
    {
        ui::TLabel& Amount = *Main.LabelZnesekRacuna;
        const int Room = Main.AdvPanel7->Width() - Right(*Main.LabelSkupaj) - 20;
        Amount.SetWidth(std::max(1, std::min(Trunc(Amount.Width() * ks), Room)));
        Amount.SetLeft(Main.AdvPanel7->Width() - Amount.Width() - 20);
    }
    for (ui::TControl* Text : std::initializer_list<ui::TControl*>{Main.Label1, Main.Edit1}) {
        Text->SetHeight(std::min(Main.AdvPanel14->Height(), Trunc(Text->Height() * kv)));
        Text->SetTop((Main.AdvPanel14->Height() - Text->Height()) / 2);
    }
    Main.Edit1->SetWidth(std::max(1, std::min(Main.Edit1->Width(), Main.AdvPanel14->Width() - Main.Edit1->Left() - 10)));

    // 6. The foot of the bill panel level with the foot of the columns.
    for (ui::TTouchButton* Button : {Main.GumbGotovina, Main.GumbVrsticaGor, Main.GumbVrsticaDol})
        Button->SetBounds(Button->Left(), Main.GumbKartica->Top(), Button->Width(), Main.GumbKartica->Height());

    // 7. The horizontal chains of the bill panel, kept inside it.
    const double Top = RowFactor(ks, gx, 3,
                                 Main.GumbOsnovniMeni->Width() + Main.GumbInfo->Width() + Main.GumbMize->Width() +
                                     Main.GumbZapri->Width(),
                                 Bill.Width());
    Main.GumbOsnovniMeni->SetLeft(Bill.Left());
    XPozicijaGumba(*Main.GumbOsnovniMeni, *Main.GumbOsnovniMeni, Top, gx);
    XPozicijaGumba(*Main.GumbInfo, *Main.GumbOsnovniMeni, Top, gx);
    XPozicijaGumba(*Main.GumbMize, *Main.GumbInfo, Top, gx);
    XPozicijaGumba(*Main.GumbZapri, *Main.GumbMize, Top, gx);
    const double Foot = RowFactor(
        ks, gx, 2, Main.GumbGotovina->Width() + Main.GumbVrsticaDol->Width() + Main.GumbVrsticaGor->Width(),
        Bill.Width());
    Main.GumbGotovina->SetLeft(Bill.Left());
    XPozicijaGumba(*Main.GumbGotovina, *Main.GumbGotovina, Foot, gx);
    XPozicijaGumba(*Main.GumbVrsticaDol, *Main.GumbGotovina, Foot, gx);
    XPozicijaGumba(*Main.GumbVrsticaGor, *Main.GumbVrsticaDol, Foot, gx);

    // 8. The marker over the right end of the first subgroup button.
    ui::TTouchButton& Marker = *Main.GumbMarker;
    const ui::TTouchButton& First = *Main.GumbSkupine[0];
    Marker.SetBounds(Right(First) - Marker.Width(), First.Top(), Marker.Width(), First.Height());

    // 9. The line panel from the first row down, at the bill's right edge;
    // wider on a low screen.
    ui::TTouchPanel& Lines = *Main.AdvPanel8;
    const int LinesWidth = H < 1000 ? Trunc(Lines.Width() * 1.5) : Lines.Width();
    Lines.SetBounds(Right(Bill) - LinesWidth - 20, First.Top(), LinesWidth, Lines.Height());
    Main.AdvPanel15->SetBounds(0, 0, Grid.Width(), Main.AdvPanel14->Height());
    {
        // The name's column takes what the amounts leave; when they would
        // leave it less than two fifths of the grid, they shrink alike (the
        // line panel, shown only while a line is changed, then lies over
        // their right end).
        const int Room = Grid.Width() - 24;
        if (Grid.ColumnCount() > 0) {
            const int Least = Room * 2 / 5;
            if (Room - Others < Least && Others > 0) {
                const double Shrink = double(Room - Least) / Others;
                Others = 0;
                for (int Index = 1; Index < Grid.ColumnCount(); ++Index) {
                    ui::TGridColumn& Column = *Grid.Columns(Index);
                    Column.SetWidth(Trunc(Column.Width() * Shrink));
                    Others += Column.Width();
                }
            }
            Grid.Columns(0)->SetWidth(std::max(1, Room - Others));
        }
    }

    // 10. The seven line buttons, one under the other.
    const std::array<ui::TTouchButton*, 7> LineButtons{Main.GumbDodatekPlus,  Main.GumbDodatekMinus,
                                                       Main.GumbDodatekBrisi, Main.GumbDodatekPopust,
                                                       Main.GumbDodatekEvro,  Main.GumbDodatekOpomba,
                                                       Main.GumbDodatekTotal};
    YPozicijaGumba(*LineButtons[0], *LineButtons[0], kv, 0);
    for (std::size_t Index = 1; Index < LineButtons.size(); ++Index)
        YPozicijaGumba(*LineButtons[Index], *LineButtons[Index - 1], kv, 0);
    for (ui::TTouchButton* Button : LineButtons) Button->SetWidth(LinesWidth - 2 * Button->Left());

    // 11. The line panel's height.
    if (R == 9)
        Lines.SetHeight(7 * Main.GumbDodatekPlus->Height() + 10);
    else if (R == 8)
        Lines.SetHeight(Grid.Height());
    else
        Lines.SetHeight(Grid.Height() + 6);
}

}  // namespace korvex::sales
