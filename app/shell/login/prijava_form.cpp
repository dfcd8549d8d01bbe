/*
 * Builds a touch keypad in code and, on confirm, either hands the entry to another control or logs
 * an operator in or out. Key presses reach VnosGeslo through VpisCifre, and TipkaVpisClick picks
 * the action from the text in VnosMode. Prijava and Odjava load the operator into
 * Main_.Uporabniki, then call OdprtaPrijava, which decides whether VpisPrijave adds a row and
 * which row VpisOdjave closes. Uporabniki belongs to the main window, so GumbPrazenClick can read
 * the operator's name once the dialog has gone.
 */
#include "app/shell/login/prijava_form.h"

#include <initializer_list>

#include "app/shell/dzentavo_form.h"
#include "app/shell/input_targets.h"
#include "app/shell/neighbour_services.h"
#include "app/shell/shell_helpers.h"
#include "app/shell/window_conventions.h"
#include "engine/core/values/calendar.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/number_format.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::shell {

using rezezo::dataset::TREZEZOQuery;

namespace {

// This text is also the dialog's title, so changing it changes what the operator reads as well as
// the stored mode.
const QString KeypadModePrijava = QStringLiteral("PRIJAVA");
const QString KeypadModeOdjava = QStringLiteral("ODJAVA");

template <class T>
T* KeypadPlaced(ui::TForm* Owner, const char* Name, int Left, int Top, int Width, int Height)
{
    auto* Control = new T(Owner);
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    return Control;
}

// Takes the control's own font by value and changes four attributes, so whatever else that font
// carries is kept.
ui::TFont KeypadStyled(ui::TFont Font, int Size, bool Bold, os::TColor Color)
{
    Font.Name = "DejaVu Sans";
    Font.Size = Size;
    Font.Bold = Bold;
    Font.Color = Color;
    return Font;
}

// A null Sql leaves the text empty, for a query whose text KeypadRewrite supplies later.
TREZEZOQuery* AttendanceQuery(rezezo::dataset::TComponent* Owner, const char* Name, const char* Sql)
{
    auto* Query = new TREZEZOQuery(Owner);
    Query->SetName(Name);
    Query->SetDatabaseName("BAZA");
    Query->SetSessionName("POS");
    if (Sql) Query->SQL().Add(Sql);
    return Query;
}

// Closes the query before its text changes, then builds the text line by line. Parameters are
// afterwards set by position, ParamAt(0) being the first colon name in these lines, so reordering
// the text means reordering the ParamAt calls.
void KeypadRewrite(TREZEZOQuery& Query, std::initializer_list<const char*> Lines)
{
    Query.Close();
    Query.SQL().Clear();
    for (const char* Line : Lines) Query.SQL().Add(Line);
}

// Cuts a moment down to its day. VpisPrijave stores the result in datum and OdprtaPrijava compares
// datum for equality, so both sides have to be cut the same way. The encoded date is dereferenced
// unchecked because its parts come straight from DecodeDate.
rezezo::TDateTime KeypadDate(rezezo::TDateTime Moment)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Moment, Year, Month, Day);
    return *rezezo::TryEncodeDate(Year, Month, Day);
}

int KeypadHour()
{
    int Hour = 0, Minute = 0, Second = 0, MSec = 0;
    rezezo::DecodeTime(rezezo::LocalNow(), Hour, Minute, Second, MSec);
    return Hour;
}

void KeypadFontSize(ui::TEdit& Edit, int Size)
{
    ui::TFont Font = Edit.Font();
    Font.Size = Size;
    Edit.SetFont(Font);
}

}  // namespace

// Reads digits from the left and stops at the first other character: "15x3" gives 15, "12,5" gives
// 12 and "-5" gives 0.
long long CelaVrednost(const QString& Text)
{
    long long Value = 0;
    for (QChar Char : Text) {
        if (Char < '0' || Char > '9') break;
        // The entry holds at most 13 characters; a longer text saturates.
        if (Value > 99999999999999999LL) break;
        // The check above lets a value of at most 17 digits be multiplied, so the result has at
        // most 18 and fits a long long.
        Value = Value * 10 + (Char.unicode() - '0');
    }
    return Value;
}

// Without a comma the entry is a whole amount, and an empty entry is 0. With one, the number of
// digits after it picks the divisor: "12,05" gives 12 + 5 / 100 and "12,5" gives 12 + 5 / 10. The
// digit count preserves the leading zero that CelaVrednost drops.
std::optional<double> ZnesekVnosa(const QString& Vnos)
{
    const qsizetype Comma = Vnos.indexOf(',');
    if (Comma < 0) return static_cast<double>(CelaVrednost(Vnos));
    const QString Fraction = Vnos.mid(Comma + 1, 10);
    static const double Divisors[] = {10.0, 100.0, 1000.0};
    // Has to come before the division, because the size indexes Divisors, which has entries for
    // one to three digits.
    if (Fraction.isEmpty() || Fraction.size() > 3) return std::nullopt;
    return static_cast<double>(CelaVrednost(Vnos.left(Comma))) +
           static_cast<double>(CelaVrednost(Fraction)) / Divisors[Fraction.size() - 1];
}

// The bounds are whole hours and inclusive: 9:59 still gets the morning greeting, 18:59 the day
// one, and 19:00 the evening one.
QString Pozdrav(int Ura)
{
    if (Ura <= 9) return QStringLiteral("Dobro jutro");
    if (Ura <= 18) return QStringLiteral("Dober dan");
    return QStringLiteral("Dober večer");
}

QString Slovo(int Ura) { return Ura <= 18 ? QStringLiteral("Adijo") : QStringLiteral("Lahko noč"); }

// Builds the controls in log-in mode, which PokaziPrijavo keeps and PokaziTipkovnico changes
// afterwards. Komponente_ owns the two queries apart from the window's controls, which lets the
// destructor release them first.
TPrijava::TPrijava(TdZentavo& Main) : Main_(Main), Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    SetCaption("Prijava");
    SetBorderStyle(ui::bsDialog);
    SetPosition(ui::poScreenCenter);
    SetColor(0x00302A26);
    resize(420, 600);

    auto* Header = KeypadPlaced<ui::TTouchPanel>(this, "AdvPanel1", 0, 0, 420, 48);
    for (auto Set : {&ui::TTouchPanel::SetColor, &ui::TTouchPanel::SetColorTo, &ui::TTouchPanel::SetColorMirror,
                     &ui::TTouchPanel::SetColorMirrorTo})
        (Header->*Set)(os::clBlack);
    LabelLogo1 = KeypadPlaced<ui::TLabel>(this, "LabelLogo1", 10, 8, 60, 32);
    LabelLogo1->SetCaption("KOR");
    LabelLogo2 = KeypadPlaced<ui::TLabel>(this, "LabelLogo2", 68, 8, 60, 32);
    LabelLogo2->SetCaption("VEX");
    for (ui::TLabel* Logo : {LabelLogo1, LabelLogo2}) Logo->SetFont(KeypadStyled(Logo->Font(), 18, true, os::clWhite));
    LabelVerzija = KeypadPlaced<ui::TLabel>(this, "LabelVerzija", 140, 14, 110, 22);
    LabelUporabnik = KeypadPlaced<ui::TLabel>(this, "LabelUporabnik", 250, 14, 90, 22);
    LabelUra = KeypadPlaced<ui::TLabel>(this, "LabelUra", 350, 14, 60, 22);
    for (ui::TLabel* Label : {LabelVerzija, LabelUporabnik, LabelUra})
        Label->SetFont(KeypadStyled(Label->Font(), 10, false, os::clWhite));

    NaslovSporocila = KeypadPlaced<ui::TLabel>(this, "NaslovSporocila", 10, 56, 400, 36);
    NaslovSporocila->SetCaption(KeypadModePrijava);
    NaslovSporocila->SetAlignment(ui::taCenter);
    NaslovSporocila->SetFont(KeypadStyled(NaslovSporocila->Font(), 18, true, 0x0000B2F3));

    VnosGeslo = KeypadPlaced<ui::TEdit>(this, "VnosGeslo", 20, 100, 380, 56);
    VnosGeslo->SetPasswordChar('*');
    // VpisCifre reads this limit back, so a change here also applies to the pad.
    VnosGeslo->SetMaxLength(13);
    VnosGeslo->SetAlignment(ui::taCenter);
    VnosGeslo->SetFont(KeypadStyled(VnosGeslo->Font(), 36, true, os::clBlack));
    VnosGeslo->OnChange = [this](ui::TControl* Sender) { VnosGesloChange(Sender); };

    // The default matters: PokaziPrijavo does not set a mode of its own.
    VnosMode = KeypadPlaced<ui::TEdit>(this, "VnosMode", 0, 0, 10, 10);
    VnosMode->SetText(KeypadModePrijava);
    VnosMode->SetVisible(false);

    // The pad: 7 8 9 / 4 5 6 / 1 2 3 / , 0 DEL, then confirm and close.
    constexpr int KeyWidth = 120, KeyHeight = 70, Gap = 10, Left = 20, Top = 170;
    static const char* const KeyNames[] = {"Tipka0", "Tipka1", "Tipka2", "Tipka3", "Tipka4",
                                           "Tipka5", "Tipka6", "Tipka7", "Tipka8", "Tipka9"};
    // Digits 1 to 9 fill three rows from the bottom up. For 7, the row is 2 - 6 / 3 = 0 and the
    // column 0; for 5, both are 1; for 3, both are 2. Zero goes to the middle of the fourth row,
    // between the comma and DEL keys.
    for (int Digit = 0; Digit <= 9; ++Digit) {
        const int Row = Digit == 0 ? 3 : 2 - (Digit - 1) / 3;
        const int Column = Digit == 0 ? 1 : (Digit - 1) % 3;
        auto* Key = KeypadPlaced<ui::TTouchButton>(this, KeyNames[Digit], Left + Column * (KeyWidth + Gap),
                                             Top + Row * (KeyHeight + Gap), KeyWidth, KeyHeight);
        Key->SetCaption(QString::number(Digit));
        // VpisCifre appends the hint, not the caption, so the hint is the key's value and must
        // stay the bare character.
        Key->SetHint(QString::number(Digit));
        Tipka[std::size_t(Digit)] = Key;
    }
    TipkaPika = KeypadPlaced<ui::TTouchButton>(this, "TipkaPika", Left, Top + 3 * (KeyHeight + Gap), KeyWidth, KeyHeight);
    TipkaPika->SetCaption(",");
    TipkaPika->SetHint(",");
    // Hidden at log-in; PokaziTipkovnico shows it when its Comma argument asks for it.
    TipkaPika->SetVisible(false);
    TipkaDEL = KeypadPlaced<ui::TTouchButton>(this, "TipkaDEL", Left + 2 * (KeyWidth + Gap), Top + 3 * (KeyHeight + Gap),
                                        KeyWidth, KeyHeight);
    TipkaDEL->SetCaption("DEL");
    TipkaDEL->SetHint("DEL");
    TipkaVpis = KeypadPlaced<ui::TTouchButton>(this, "TipkaVpis", Left, Top + 4 * (KeyHeight + Gap),
                                         2 * KeyWidth + Gap, KeyHeight);
    TipkaVpis->SetCaption("POTRDI");
    TipkaVpis->SetHint("POTRDI");
    AdvGlowButton1 = KeypadPlaced<ui::TTouchButton>(this, "AdvGlowButton1", Left + 2 * (KeyWidth + Gap),
                                              Top + 4 * (KeyHeight + Gap), KeyWidth, KeyHeight);
    AdvGlowButton1->SetCaption("ZAPRI");
    AdvGlowButton1->SetHint("Zapri");

    auto Paint = [](ui::TTouchButton* Button, os::TColor Colour) {
        Button->SetColor(Colour);
        Button->SetColorTo(Colour);
        Button->SetColorMirror(Colour);
        Button->SetColorMirrorTo(Colour);
        Button->SetFont(KeypadStyled(Button->Font(), 20, true, os::clWhite));
    };
    for (ui::TTouchButton* Key : Tipka) {
        Paint(Key, 0x00605850);
        Key->OnClick = [this](ui::TControl* Sender) { Tipka7Click(Sender); };
    }
    Paint(TipkaPika, 0x00605850);
    Paint(TipkaDEL, 0x00001EB0);
    Paint(TipkaVpis, 0x0000B977);
    Paint(AdvGlowButton1, 0x00FFAE1F);
    TipkaPika->OnClick = [this](ui::TControl* Sender) { Tipka7Click(Sender); };
    TipkaDEL->OnClick = [this](ui::TControl* Sender) { Tipka7Click(Sender); };
    TipkaVpis->OnClick = [this](ui::TControl* Sender) { TipkaVpisClick(Sender); };
    AdvGlowButton1->OnClick = [this](ui::TControl* Sender) { AdvGlowButton1Click(Sender); };
    // Closing frees the window, which is why the Pokazi functions create a dialog for one showing
    // and do not touch it after ShowModal.
    OnClose = [](ui::TControl*, ui::TCloseAction& Action) { Action = ui::caFree; };

    Timer1 = new ui::TTimer(this);
    Timer1->SetName("Timer1");
    Timer1->SetEnabled(false);
    Timer1->SetInterval(60000);

    // Ukaz runs the writes while Baza holds the row found by OdprtaPrijava. With separate queries,
    // rewriting Ukaz leaves Baza on its row.
    Ukaz = AttendanceQuery(Komponente_.get(), "Ukaz", nullptr);
    Baza = AttendanceQuery(Komponente_.get(), "Baza", "select * from prijave");
}

TPrijava::~TPrijava()
{
    // The queries go before the window's controls.
    Komponente_.reset();
}

void TPrijava::FormCreate()
{
    TdZentavo* Main = &Main_;
    // The callback captures the main window and not the dialog, so it does not depend on how long
    // the dialog lives.
    UrediOkno(*this, &Main_, [Main] { Main->OdpriPomocNaDaljavo(); });
    Timer1->SetEnabled(true);
}

void TPrijava::Tipka7Click(ui::TControl* Sender) { VpisCifre(Sender); }

void TPrijava::VpisCifre(ui::TControl* Key)
{
    const QString Text = VnosGeslo->Text();
    if (Key->Hint() != "DEL") {
        // The entry's limit holds for the keys as for typing.
        if (Text.size() + Key->Hint().size() > VnosGeslo->MaxLength()) return;
        VnosGeslo->SetText(Text + Key->Hint());
        return;
    }
    const qsizetype Length = Text.trimmed().size();
    // For "123" the length is 3 and two characters stay. An entry of nothing or of blanks becomes
    // empty; without the check, left(-1) would return the text unchanged.
    VnosGeslo->SetText(Length > 0 ? Text.left(Length - 1) : QString());
}

// Shrinks the digits as the entry grows: 28 points from six characters, 18 from eight. Shorter
// entries leave the font alone, so the size PokaziTipkovnico chose stands until then. The larger
// limit is tested first, since eight characters also satisfy the smaller one.
void TPrijava::VnosGesloChange(ui::TControl*)
{
    const qsizetype Length = VnosGeslo->Text().trimmed().size();
    if (Length >= 8)
        KeypadFontSize(*VnosGeslo, 18);
    else if (Length >= 6)
        KeypadFontSize(*VnosGeslo, 28);
}

void TPrijava::KateriPraznik(QString& Name, rezezo::TDateTime Date)
{
    int Year = 0, Month = 0, Day = 0;
    rezezo::DecodeDate(Date, Year, Month, Day);
    struct THoliday {
        int Day, Month;
        const char* Name;
    };
    static const THoliday Holidays[] = {
        {1, 1, "Novo leto"},       {2, 1, "Novo leto"},      {8, 2, "Kulturni praznik"},
        {25, 3, "Velika noč"},     {26, 3, "Velika noč"},    {27, 4, "Dan upora"},
        {1, 5, "Praznik dela"},    {2, 5, "Praznik dela"},   {25, 6, "Dan državnosti"},
        {15, 8, "Marijino vnebovzetje"}, {31, 10, "Dan reformacije"}, {1, 11, "Dan Mrtvih"},
        {25, 12, "Božič"},         {26, 12, "Dan samostojnosti"},
    };
    for (const THoliday& Holiday : Holidays) {
        if (Holiday.Day == Day && Holiday.Month == Month) {
            Name = QString::fromUtf8(Holiday.Name);
            return;
        }
    }
    // This text is a signal as well as a name: AliJePraznik compares with exactly this string, so
    // the two must change together.
    Name = QStringLiteral("DELOVNI DAN");
}

bool TPrijava::AliJePraznik(rezezo::TDateTime Date)
{
    QString Name;
    KateriPraznik(Name, Date);
    return Name != "DELOVNI DAN";
}

// Adds a row with an arrival time and no leaving time, which is what makes OdprtaPrijava see it as
// open. It does not look for a row that is open already; its callers in Prijava ask that first.
void TPrijava::VpisPrijave(const std::string& Zaposleni)
{
    // One reading of the clock serves the kind, the date and the time, so a row written around
    // midnight cannot mix two days.
    const rezezo::TDateTime Now = rezezo::LocalNow();
    std::string Kind = "100";
    if (rezezo::DayOfWeek(Now) == 1) Kind = "300";
    // Tested after the Sunday case so that the holiday wins: a holiday falling on a Sunday is
    // stored as "200", not "300".
    if (AliJePraznik(Now)) Kind = "200";
    KeypadRewrite(*Ukaz, {"insert into prijave", "(zaposleni, vrstaure, datum, prihod)",
                    "values(:zaposleni1, :vrstaure1, :datum1, :prihod)"});
    Ukaz->ParamAt(0)->SetParamText(Zaposleni);
    Ukaz->ParamAt(1)->SetParamText(Kind);
    Ukaz->ParamAt(2)->SetParamDate(KeypadDate(Now));
    Ukaz->ParamAt(3)->SetParamTime(Now);
    Ukaz->ExecSQL();
}

// Relies on OdprtaPrijava having left Baza on the row to close. With no row there, Zapst falls
// back to 0, and the update changes nothing as long as no row has that number.
void TPrijava::VpisOdjave()
{
    const int Zapst = Baza->Active() && !Baza->IsEmpty() ? Baza->FieldByName("Zapst")->AsInteger() : 0;
    // The times differ in milliseconds, so dividing by 60000 gives minutes: 12:00 to 13:35 is
    // 5700000 / 60000 = 95. For kind 200 and more than 30 minutes, odbitkiminutemalica gets the
    // minutes less 30, here 65; otherwise it gets 0.
    KeypadRewrite(*Ukaz, {"update prijave", "set odhod = :odhod1,", "dejanskeminute = abs((odhod - prihod)/60000),",
                    "odbitkiminutemalica = if((abs((odhod - prihod)/60000) > 30) and vrstaure = '200' then "
                    "abs((odhod - prihod)/60000) - 30 else 0)",
                    "where zapst = :zapst1"});
    Ukaz->ParamAt(0)->SetParamTime(rezezo::LocalNow());
    Ukaz->ParamAt(1)->SetParamInteger(Zapst);
    Ukaz->ExecSQL();
}

// Callers read the row the query stands on after Open, so with several administrators the first
// one returned is used.
void TPrijava::NaloziAdministratorje()
{
    KeypadRewrite(*Main_.Uporabniki, {"select * from uporabniki", "where administrator"});
    Main_.Uporabniki->Open();
}

void TPrijava::NaloziUporabnika(const QString& Vnos)
{
    // An empty entry names nobody. As a parameter it would be NULL, and
    // NULL equals the NULL password or card of every operator who has
    // none: in fiscal mode an empty confirm would log such an operator in.
    if (Vnos.trimmed().isEmpty()) {
        // A condition that holds for no row gives an open but empty result, so callers can test
        // IsEmpty without a special case.
        KeypadRewrite(*Main_.Uporabniki, {"select * from uporabniki", "where 1 = 0"});
        Main_.Uporabniki->Open();
        return;
    }
    // The entry is bound twice because passwords and card codes arrive through the same edit.
    KeypadRewrite(*Main_.Uporabniki, {"select * from uporabniki", "where geslo = :geslo1 or kartica = :geslo2"});
    Main_.Uporabniki->ParamAt(0)->SetParamText(Vnos.toStdString());
    Main_.Uporabniki->ParamAt(1)->SetParamText(Vnos.toStdString());
    Main_.Uporabniki->Open();
}

// Looks for a row of today without a leaving time. In this engine "= null" matches NULL, unlike in
// standard SQL, and the search depends on it. A row begun the day before is not found, so a
// log-out after midnight leaves it open. Baza stays open on the result, where VpisOdjave reads it.
bool TPrijava::OdprtaPrijava(const std::string& Zaposleni)
{
    KeypadRewrite(*Baza, {"select * from prijave where zaposleni = :zaposleni1", "and (odhod = null) and (datum = :dat1)"});
    Baza->ParamAt(0)->SetParamText(Zaposleni);
    Baza->ParamAt(1)->SetParamDate(KeypadDate(rezezo::LocalNow()));
    Baza->Open();
    return !Baza->IsEmpty();
}

// Returns the dialog to log-in for the next operator. From then on the close key also means
// leaving the program, as AdvGlowButton1Click tests this mode.
void TPrijava::VPrijavo()
{
    VnosGeslo->SetText(QString());
    VnosMode->SetText(KeypadModePrijava);
    NaslovSporocila->SetCaption(KeypadModePrijava);
}

// Modes with a target write it and go on to Close. Log-in and log-out return early because they
// settle for themselves whether the dialog stays: an unknown entry keeps it open. A mode text not
// listed here is handled as log-in.
void TPrijava::TipkaVpisClick(ui::TControl*)
{
    const QString Mode = VnosMode->Text();
    const QString Vnos = VnosGeslo->Text();
    if (Mode == "STEVILKADOKUMENTA") {
        ZapisiCilj(CiljIskaniRacun, Vnos);
    } else if (Mode == "PROCENTPOPUSTBLAGAJNA") {
        Main_.ProcentPopusta->SetIntValue(CelaVrednost(Vnos));
    } else if (Mode == "PREJETAGOTOVINA") {
        // Cash received less the bill: 20 against 13.40 shows as "6,60 €".
        const double Change = static_cast<double>(CelaVrednost(Vnos)) - Main_.Prodaja().ZnesekRacuna;
        ZapisiCilj(CiljZnesekZaVrnit, QString::fromStdString(os::FormatFloat("#,##0.00", Change)) + " €");
    } else if (Mode == "CRTNAKODABLAGAJNA") {
        Main_.Edit1->SetText(Vnos);
    } else if (Mode == "ZNESEKNACINAPLACILA" || Mode == "ZNESEKPOPUSTZAKLJUCEK") {
        // An entry that yields no amount, such as "12,", leaves the target as it was, and the
        // dialog still closes.
        if (auto Amount = ZnesekVnosa(Vnos)) ZapisiCilj(CiljZnesekNacinaPlacila, *Amount);
    } else if (Mode == "ZNESEKPOPUSTBLAGAJNA") {
        if (auto Amount = ZnesekVnosa(Vnos)) Main_.ProcentPopusta->SetFloatValue(*Amount);
    } else if (Mode == KeypadModeOdjava) {
        Odjava();
        return;
    } else {
        Prijava();
        return;
    }
    Close();
}

// Without Produkcija an empty entry logs in the first administrator and shows no greeting. With
// it, an empty entry goes on to NaloziUporabnika, which finds nobody. An entry that finds nobody
// is cleared and the dialog stays open for another try.
void TPrijava::Prijava()
{
    const QString Vnos = VnosGeslo->Text().trimmed();
    const bool Produkcija = Main_.MaticniPodatkiFURS->FieldByName("Produkcija")->AsBoolean();
    if (Vnos.isEmpty() && !Produkcija) {
        NaloziAdministratorje();
        if (!Main_.Uporabniki->IsEmpty()) {
            const std::string Davcna = Main_.Uporabniki->FieldByName("Davcna")->AsString();
            if (!OdprtaPrijava(Davcna)) VpisPrijave(Davcna);
        }
        Close();
        return;
    }
    NaloziUporabnika(VnosGeslo->Text());
    if (Main_.Uporabniki->IsEmpty()) {
        VnosGeslo->SetText(QString());
        return;
    }
    // Copied out here because the refusal below closes the query and its notice still needs the
    // name.
    const QString Naziv = QString::fromStdString(Main_.Uporabniki->FieldByName("Naziv1")->AsString());
    const std::string Davcna = Main_.Uporabniki->FieldByName("Davcna")->AsString();
    // Tested before VpisPrijave can run, so a refused operator gets no attendance row.
    if (Produkcija && QString::fromStdString(Davcna).trimmed().size() != 8) {
        // A refused operator leaves nobody logged in.
        Main_.Uporabniki->Close();
        Main_.AliSeStrinja("OBVESTILO", "Uporabnik " + Naziv + " nima vpisane DŠ.", "Prijava v KORVEX ni mogoča!",
                           {}, 1);
        VnosGeslo->SetText(QString());
        return;
    }
    // An operator whose row of today is still open gets neither a second row nor a greeting.
    if (!OdprtaPrijava(Davcna)) {
        VpisPrijave(Davcna);
        Main_.AliSeStrinja("PRIJAVA V KORVEX", Pozdrav(KeypadHour()) + ", " + Naziv, "Ura prijave: " + TrenutniCas(), {},
                           1);
    }
    Close();
}

// Finds the operator as Prijava does but does not check the tax number, and ends in VPrijavo
// instead of Close.
void TPrijava::Odjava()
{
    const QString Vnos = VnosGeslo->Text().trimmed();
    const bool Produkcija = Main_.MaticniPodatkiFURS->FieldByName("Produkcija")->AsBoolean();
    if (Vnos.isEmpty() && !Produkcija) {
        NaloziAdministratorje();
        if (!Main_.Uporabniki->IsEmpty()) {
            // Called for its effect on Baza: VpisOdjave takes the row number from there, so these
            // two calls must stay in this order.
            OdprtaPrijava(Main_.Uporabniki->FieldByName("Davcna")->AsString());
            VpisOdjave();
        }
        VPrijavo();
        return;
    }
    NaloziUporabnika(VnosGeslo->Text());
    if (Main_.Uporabniki->IsEmpty()) {
        VnosGeslo->SetText(QString());
        return;
    }
    const QString Naziv = QString::fromStdString(Main_.Uporabniki->FieldByName("Naziv1")->AsString());
    OdprtaPrijava(Main_.Uporabniki->FieldByName("Davcna")->AsString());
    VpisOdjave();
    Main_.AliSeStrinja("ODJAVA IZ KORVEX", Slovo(KeypadHour()) + ", " + Naziv, "Ura odjave: " + TrenutniCas(), {}, 1);
    VPrijavo();
}

// In log-in mode the close key also ticks IzhodIzPrograma; in keypad and log-out modes it just
// closes the dialog.
void TPrijava::AdvGlowButton1Click(ui::TControl*)
{
    if (VnosMode->Text() == KeypadModePrijava) Main_.IzhodIzPrograma->SetChecked(true);
    Close();
}

void PokaziPrijavo(TdZentavo& Main, const QString& Version)
{
    TPrijava* Dialog = ui::Create<TPrijava>(Main);
    Dialog->VnosGeslo->SetText(QString());
    Dialog->LabelVerzija->SetCaption(Version);
    Dialog->LabelUra->SetCaption(Main.LabelUra->Caption());
    Dialog->ShowModal();
}

void PokaziTipkovnico(TdZentavo& Main, const QString& Mode, const QString& Title, bool Comma, int FontSize)
{
    TPrijava* Dialog = ui::Create<TPrijava>(Main);
    Dialog->VnosGeslo->SetText(QString());
    // A null character turns masking off, so amounts can be read as they are typed.
    Dialog->VnosGeslo->SetPasswordChar(QChar());
    KeypadFontSize(*Dialog->VnosGeslo, FontSize);
    Dialog->VnosMode->SetText(Mode);
    Dialog->NaslovSporocila->SetCaption(Title);
    Dialog->TipkaPika->SetVisible(Comma);
    Dialog->LabelVerzija->SetCaption(Main.LabelVerzija->Caption());
    Dialog->LabelUra->SetCaption(Main.LabelUra->Caption());
    Dialog->ShowModal();
}

// A refused log-in leaves Uporabniki closed and an unknown entry leaves it empty; both clear the
// caption. Active is asked first so that a closed query is not read.
void TdZentavo::GumbPrazenClick()
{
    PokaziPrijavo(*this, LabelVerzija->Caption());
    LabelUporabnik->SetCaption(Uporabniki->Active() && !Uporabniki->IsEmpty()
                                   ? QString::fromStdString(Uporabniki->FieldByName("Naziv1")->AsString())
                                   : QString());
}

}  // namespace korvex::shell
