/*
 * Builds a modal notice window in code and turns the way it is closed into a yes or no.
 * AliSeStrinja is the entry: it clears the opener's check box, creates the window, chooses which
 * controls show, runs it modally and then reads the check box. The buttons write that check box
 * through a reference the window holds, so the answer outlives the window, which frees itself on
 * closing.
 */
#include "app/shell/obvestilo_form.h"

#include <utility>

#include "app/shell/window_conventions.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

namespace {

// Makes a control of any type with Owner as its parent form and gives it its object name and
// bounds. Nothing here deletes these controls one by one.
template <class T>
T* Named(ui::TForm* Owner, const char* Name, int Left, int Top, int Width, int Height)
{
    auto* Control = new T(Owner);
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
}

// Takes the control's current font by value and changes four properties, so whatever else that
// font carries is kept.
ui::TFont Sized(ui::TFont Font, int Size, bool Bold, os::TColor Color)
{
    Font.Name = "DejaVu Sans";
    Font.Size = Size;
    Font.Bold = Bold;
    Font.Color = Color;
    return Font;
}

}  // namespace

// Answer is kept as a reference and Opener as a plain pointer, so both must outlive the window.
TObvestilo::TObvestilo(ui::TCheckBox& Answer, std::function<void()> Help, const ui::TForm* Opener)
    : Answer_(Answer), Help_(std::move(Help)), Opener_(Opener)
{
    SetCaption("Obvestilo");
    SetBorderStyle(ui::bsDialog);
    SetPosition(ui::poScreenCenter);
    SetColor(0x00302A26);
    resize(640, 420);
    auto* Header = Named<ui::TTouchPanel>(this, "AdvPanel1", 0, 0, 640, 48);
    // Calls the same four colour setters through member pointers, so the panel is one flat black
    // instead of a gradient.
    for (auto Set : {&ui::TTouchPanel::SetColor, &ui::TTouchPanel::SetColorTo, &ui::TTouchPanel::SetColorMirror,
                     &ui::TTouchPanel::SetColorMirrorTo})
        (Header->*Set)(os::clBlack);
    LabelLogo1 = Named<ui::TLabel>(this, "LabelLogo1", 12, 8, 120, 32);
    LabelLogo1->SetCaption("KOR");
    LabelLogo1->SetFont(Sized(LabelLogo1->Font(), 18, true, os::clWhite));
    // Starts at 72, inside the 12 to 132 span of LabelLogo1, so that the two captions read as one
    // word. A change of caption or font size needs a new Left here.
    LabelLogo2 = Named<ui::TLabel>(this, "LabelLogo2", 72, 8, 120, 32);
    LabelLogo2->SetCaption("VEX");
    LabelLogo2->SetFont(Sized(LabelLogo2->Font(), 18, true, os::clWhite));
    LabelVerzija = Named<ui::TLabel>(this, "LabelVerzija", 200, 14, 120, 22);
    LabelUporabnik = Named<ui::TLabel>(this, "LabelUporabnik", 330, 14, 200, 22);
    LabelUra = Named<ui::TLabel>(this, "LabelUra", 560, 14, 70, 22);
    for (ui::TLabel* Label : {LabelVerzija, LabelUporabnik, LabelUra})
        Label->SetFont(Sized(Label->Font(), 10, false, os::clWhite));

    NaslovSporocila = Named<ui::TLabel>(this, "NaslovSporocila", 20, 64, 600, 36);
    NaslovSporocila->SetCaption("OBVESTILO");
    NaslovSporocila->SetAlignment(ui::taCenter);
    NaslovSporocila->SetFont(Sized(NaslovSporocila->Font(), 18, true, 0x0000B2F3));
    PrvaVrstica = Named<ui::TLabel>(this, "PrvaVrstica", 20, 130, 600, 40);
    DrugaVrstica = Named<ui::TLabel>(this, "DrugaVrstica", 20, 180, 600, 40);
    for (ui::TLabel* Line : {PrvaVrstica, DrugaVrstica}) {
        Line->SetAlignment(ui::taCenter);
        Line->SetFont(Sized(Line->Font(), 14, false, os::clWhite));
    }
    // The memo covers heights 112 to 302 and so lies over both text lines (130 to 170 and 180 to
    // 220). Only one of the two groups may be visible at a time; AliSeStrinja sees to that.
    Memo1 = Named<ui::TMemo>(this, "Memo1", 20, 112, 600, 190);
    Memo1->SetReadOnly(true);
    Memo1->SetFont(Sized(Memo1->Font(), 12, false, os::clWindowText));
    Memo1->SetVisible(false);

    GumbYES = Named<ui::TTouchButton>(this, "GumbYES", 150, 326, 150, 70);
    GumbYES->SetCaption("DA");
    GumbNO = Named<ui::TTouchButton>(this, "GumbNO", 340, 326, 150, 70);
    GumbNO->SetCaption("NE");
    // Centred on the 640 wide form (245 + 150 / 2 = 320), which makes it overlap both yes (150 to
    // 300) and no (340 to 490). It is therefore shown only when those two are hidden.
    GumbNadaljuj = Named<ui::TTouchButton>(this, "GumbNadaljuj", 245, 326, 150, 70);
    GumbNadaljuj->SetCaption("NADALJUJ");
    GumbNadaljuj->SetVisible(false);
    for (auto [Button, Colour] : {std::pair{GumbYES, 0x0000B977}, std::pair{GumbNO, 0x00001EB0},
                                  std::pair{GumbNadaljuj, 0x00FFAE1F}}) {
        Button->SetColor(Colour);
        Button->SetColorTo(Colour);
        Button->SetColorMirror(Colour);
        Button->SetColorMirrorTo(Colour);
        Button->SetFont(Sized(Button->Font(), 14, true, os::clWhite));
    }
    GumbYES->OnClick = [this](ui::TControl*) {
        Answer_.SetChecked(true);
        Close();
    };
    // Copies the handler as it stands now, so this line must come after GumbYES->OnClick is set.
    GumbNadaljuj->OnClick = GumbYES->OnClick;
    GumbNO->OnClick = [this](ui::TControl*) {
        Answer_.SetChecked(false);
        Close();
    };
    // The window frees itself after closing, so callers neither delete it nor use its pointer
    // afterwards.
    OnClose = [](ui::TControl*, ui::TCloseAction& Action) { Action = ui::caFree; };

    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetInterval(60000);
}

void TObvestilo::FormCreate() { UrediOkno(*this, Opener_, Help_); }

bool AliSeStrinja(ui::TCheckBox& Answer, const ui::TForm* Opener, std::function<void()> Help, const QString& Caption,
                  const QString& Line1, const QString& Line2, const QStringList& Lines, int Kind)
{
    // Cleared before the window exists, because closing it without a button writes nothing: the
    // false set here is then the answer.
    Answer.SetChecked(false);
    TObvestilo* Notice = ui::Create<TObvestilo>(Answer, std::move(Help), Opener);
    // A first line of blanks only, such as "   ", also counts as empty and selects the list; Line2
    // is then ignored.
    const bool ShowLines = Line1.trimmed().isEmpty();
    Notice->PrvaVrstica->SetVisible(!ShowLines);
    Notice->DrugaVrstica->SetVisible(!ShowLines);
    Notice->Memo1->SetVisible(ShowLines);
    if (ShowLines) {
        Notice->Memo1->Lines().Assign(Lines);
    } else {
        Notice->PrvaVrstica->SetCaption(Line1);
        Notice->DrugaVrstica->SetCaption(Line2);
    }
    Notice->NaslovSporocila->SetCaption(Caption);
    // For other kinds the visibility from the constructor stands: yes and no shown, continue
    // hidden.
    if (Kind == 1) {
        Notice->GumbYES->SetVisible(false);
        Notice->GumbNO->SetVisible(false);
        Notice->GumbNadaljuj->SetVisible(true);
    }
    Notice->ShowModal();
    // Read from the opener's check box and not from Notice, which may already be gone.
    return Answer.Checked();
}

}  // namespace korvex::shell
