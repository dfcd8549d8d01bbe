/*
 * Builds the window in which one article is entered or changed, and writes it to the database. The
 * constructor creates the controls, gives them their handlers and then ties the text and price
 * fields to the entry keyboard. The hidden VnosMode and VnosSifra decide whether ShraniArtikel
 * inserts or updates, and under which code. The colour of GumbSlika is itself the value that gets
 * stored, so the swatches work by recolouring that button. The database methods here share the
 * main window's one query, Main_.Ukaz, so each must have taken its results before the next one
 * runs.
 */
#include "app/backoffice/lists/vnos_artikla_form.h"

#include <QPalette>
#include <string>

#include "app/backoffice/lists/gradniki_seznamov.h"
#include "app/backoffice/lists/okna_artikla.h"
#include "app/backoffice/lists/seznam_artiklov_form.h"
#include "app/backoffice/lists/seznam_blagovnih_skupin_form.h"
#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/color.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::backoffice {

namespace {

using rezezo::dataset::TREZEZOQuery;

constexpr int kVaVnosClock = 60000;
// The widths of the columns the fields are stored in.
constexpr int kVaDolzinaOpisa = 40;
constexpr int kVaDolzinaEnote = 3;
constexpr int kVaDolzinaKratkega = 15;
constexpr int kVaDolzinaKode = 13;

// Places in the window's design coordinates. Rows of the left column start at 62 and step by 38,
// and a field 32 high leaves 6 between rows. The other three columns start at 470, 640 and 806.
constexpr int kVaLabelLeft = 10;
constexpr int kVaPoljeLeft = 134;
constexpr int kVaVrsticaTop = 62;
constexpr int kVaVrstica = 38;
constexpr int kVaVisinaPolja = 32;
constexpr int kVaSrednjiLeft = 470;
constexpr int kVaTretjiLeft = 640;
constexpr int kVaDesniLeft = 806;
constexpr int kVaDesnaSirina = 176;
// Measured up from the bottom of the design height, which leaves 14 below the keyboard.
constexpr int kVaTipkovnicaTop = shell::TOkvirnoOkno::DesignHeight - shell::TTouchKeyboard::Height - 14;

// Stored codes, in the order of the items of IzbiraStatus: izdelek is I, blago B, material M,
// storitev S. Reordering one list without the other would store the wrong code.
const char* const kVaStatusi[] = {"I", "B", "M", "S"};
// Stored texts in the order of the items of IzbiraVrsta; the two lists must change together.
const char* const kVaVrste[] = {"hrana", "pijača", "cigareti", "razno"};

ui::TLabel* NapisArtikla(QWidget* Okvir, const char* Name, int Left, int Top, int Width, const QString& Text)
{
    return NapisVnosa(Okvir, Name, Left, Top, Width, kVaVisinaPolja, 12, Text);
}

// MaxLength is the width of the column the text is stored in. Fields without such a limit, as the
// prices, the group names and the recipe lines, pass 0.
ui::TEdit* PoljeArtikla(QWidget* Okvir, const char* Name, int Left, int Top, int Width, int MaxLength)
{
    ui::TEdit* Edit = PoljeVnosa(Okvir, Name, Left, Top, Width, kVaVisinaPolja, 13);
    Edit->SetMaxLength(MaxLength);
    return Edit;
}

// A labelled field of the left column, on row Vrstica.
ui::TEdit* VrsticaArtikla(QWidget* Okvir, const char* Name, int Row, const QString& Napis_, int Width, int MaxLength)
{
    // Row counts from 0: row 6, the goods group, lies at 62 + 6 * 38 = 290.
    const int Top = kVaVrsticaTop + Row * kVaVrstica;
    // The label is named after its field, so VnosEan gets LabelVnosEan. Its width of 134 - 10 - 4
    // = 120 ends 4 short of the field.
    NapisArtikla(Okvir, (QByteArray("Label") + Name).constData(), kVaLabelLeft, Top, kVaPoljeLeft - kVaLabelLeft - 4, Napis_);
    return PoljeArtikla(Okvir, Name, kVaPoljeLeft, Top, Width, MaxLength);
}

// The white caption keeps its colour; the dot and the tick, drawn on a
// white indicator, are black so that the choice shows.
void TemnaOznaka(ui::TControl& Control)
{
    // Works on a copy of the control's own palette, so its other colours stay as they were set.
    QPalette Barve = Control.Widget()->palette();
    Barve.setColor(QPalette::Text, Qt::black);
    Control.Widget()->setPalette(Barve);
}

// The order of Items carries meaning: ShraniArtikel turns ItemIndex into the tax rate, the status
// code or the kind. The first item is chosen from the start, so an untouched window stands for
// 22%, izdelek and hrana.
ui::TRadioGroup* IzbiraArtikla(QWidget* Okvir, const char* Name, int Left, int Top, int Height,
                        std::initializer_list<const char*> Items)
{
    auto* Group = new ui::TRadioGroup(Okvir);
    Group->SetName(Name);
    Group->SetBounds(Left, Top, 156, Height);
    shell::OkvirFont(*Group, 12, false, os::clWhite);
    TemnaOznaka(*Group);
    for (const char* Item : Items) Group->Items().Add(QString::fromUtf8(Item));
    Group->SetItemIndex(0);
    return Group;
}

ui::TCheckBox* PotrditevArtikla(QWidget* Okvir, const char* Name, int Top, const QString& Caption)
{
    auto* Box = new ui::TCheckBox(Okvir);
    Box->SetName(Name);
    Box->SetBounds(kVaTretjiLeft, Top, 156, 26);
    Box->SetCaption(Caption);
    shell::OkvirFont(*Box, 12, false, os::clWhite);
    TemnaOznaka(*Box);
    return Box;
}

}  // namespace

TVnosArtikla::TVnosArtikla(shell::TdZentavo& Main, TSeznamArtiklov* Seznam)
    : TOkvirnoOkno(Main, QStringLiteral("Podatki o artiklu"), QStringLiteral("PODATKI O ARTIKLU"), kVaVnosClock),
      Seznam_(Seznam)
{
    NaslovVnosa = Okvir_.Naslov;
    // Values the window carries without showing them. VnosMode "NOV" makes ShraniArtikel insert,
    // and any other text makes it update. VnosSifra is the article's code in both cases, and
    // VnosSlike is stored as slika.
    VnosMode = SkritoPolje(Okvir, "VnosMode");
    VnosSifra = SkritoPolje(Okvir, "VnosSifra");
    VnosSifraSkupine = SkritoPolje(Okvir, "VnosSifraSkupine");
    VnosSifraPodskupine = SkritoPolje(Okvir, "VnosSifraPodskupine");
    VnosSlike = SkritoPolje(Okvir, "VnosSlike");

    VnosOpis1 = VrsticaArtikla(Okvir, "VnosOpis1", 0, QStringLiteral("Naziv:"), 326, kVaDolzinaOpisa);
    VnosEnota = VrsticaArtikla(Okvir, "VnosEnota", 1, QStringLiteral("Enota:"), 70, kVaDolzinaEnote);
    VnosPc = VrsticaArtikla(Okvir, "VnosPc", 2, QStringLiteral("Cena:"), 120, 0);
    LabelPCzDDV = NapisArtikla(Okvir, "LabelPCzDDV", kVaPoljeLeft + 130, kVaVrsticaTop + 2 * kVaVrstica, 100,
                        QStringLiteral("PC z DDV"));
    VnosLastnaCena = VrsticaArtikla(Okvir, "VnosLastnaCena", 3, QStringLiteral("Lastna cena:"), 120, 0);
    // Both the comma and the point may be typed; StringVReal turns the text into a number when the
    // article is saved.
    for (ui::TEdit* Cena : {VnosPc, VnosLastnaCena}) {
        Cena->SetText(QStringLiteral("0,00"));
        Cena->SetValidChars(QStringLiteral("0123456789,."));
    }
    VnosEan = VrsticaArtikla(Okvir, "VnosEan", 4, QStringLiteral("Koda:"), 200, kVaDolzinaKode);
    VnosKratko = VrsticaArtikla(Okvir, "VnosKratko", 5, QStringLiteral("Kratko:"), 200, kVaDolzinaKratkega);
    VnosSkupina = VrsticaArtikla(Okvir, "VnosSkupina", 6, QStringLiteral("Skupina:"), 140, 0);
    VnosPodskupina = PoljeArtikla(Okvir, "VnosPodskupina", kVaPoljeLeft + 145, kVaVrsticaTop + 6 * kVaVrstica, 140, 0);
    // Read-only because ShraniArtikel finds the group codes by these names, so a name has to match
    // one in blagovneskupine. GumbSkupinaClick fills them.
    for (ui::TEdit* Ime : {VnosSkupina, VnosPodskupina}) Ime->SetReadOnly(true);
    GumbSkupina = shell::GumbOkvirja(Okvir, "GumbSkupina", kVaPoljeLeft + 290, kVaVrsticaTop + 6 * kVaVrstica, 42,
                                     kVaVisinaPolja, "...", 0x00605850);
    GumbSkupina->SetHint(QStringLiteral("Izbira blagovne skupine"));

    LabelDDV = NapisArtikla(Okvir, "LabelDDV", kVaSrednjiLeft, kVaVrsticaTop, 156, QStringLiteral("DDV %:"));
    // ShraniArtikel maps these items to rates by position, so a change of order or an added rate
    // must be made there too.
    IzbiraDDV = IzbiraArtikla(Okvir, "IzbiraDDV", kVaSrednjiLeft, kVaVrsticaTop + 30, 84, {"22%", "9.5%", "0%"});
    IzbiraStatus = IzbiraArtikla(Okvir, "IzbiraStatus", kVaSrednjiLeft, kVaVrsticaTop + 126, 104,
                          {"izdelek", "blago", "material", "storitev"});
    IzbiraVrsta = IzbiraArtikla(Okvir, "IzbiraVrsta", kVaTretjiLeft, kVaVrsticaTop, 104, {"hrana", "pijača", "cigareti", "razno"});
    GumbBlagajne = PotrditevArtikla(Okvir, "GumbBlagajne", kVaVrsticaTop + 110, QStringLiteral("gumb blagajne"));
    Kuhinja = PotrditevArtikla(Okvir, "Kuhinja", kVaVrsticaTop + 138, QStringLiteral("kuhinja"));
    NapisArtikla(Okvir, "LabelNormativ", kVaTretjiLeft, kVaVrsticaTop + 166, 156, QStringLiteral("Normativ:"));
    // Read-only lines that NapolniNormativ fills, named from Normativ1 up. They start at 62 + 196
    // = 258 and step by 30, so a third would end at 258 + 60 + 28 = 346, just above GumbSestava at
    // 352.
    for (std::size_t Index = 0; Index < Normativ.size(); ++Index) {
        ui::TEdit* Vrstica_ = PoljeArtikla(Okvir, QByteArray("Normativ").append(char('1' + Index)).constData(), kVaTretjiLeft,
                                    kVaVrsticaTop + 196 + int(Index) * 30, 156, 0);
        // Lower than the 32 that PoljeArtikla gives, to fit the step of 30; the smaller font goes
        // with it.
        Vrstica_->SetHeight(28);
        shell::OkvirFont(*Vrstica_, 10, false, os::clBlack);
        Vrstica_->SetReadOnly(true);
        Normativ[Index] = Vrstica_;
    }
    GumbSestava = shell::GumbOkvirja(Okvir, "GumbSestava", kVaTretjiLeft, kVaVrsticaTop + 290, 156, 40, "SESTAVNICA",
                                     0x00605850);

    // Serves as a preview as well as a button: it shows the chosen colour and, as its caption, the
    // short name.
    GumbSlika = shell::GumbOkvirja(Okvir, "GumbSlika", kVaDesniLeft, kVaVrsticaTop, kVaDesnaSirina, 80, QString(),
                                   os::clBlack);
    GumbSlika->SetHint(QStringLiteral("Slika gumba"));
    // The colour a new article is saved with if no swatch or other choice replaces it.
    Main_.DolociBarvoGumba(*GumbSlika, BarvaNovegaGumba);
    for (std::size_t Index = 0; Index < Vzorci.size(); ++Index) {
        auto* Vzorec = new ui::TTouchPanel(Okvir);
        Vzorec->SetName(QStringLiteral("Vzorec%1").arg(Index + 1));
        // Four swatches to a row, in steps of 45 and 36. Index 5 falls in column 1 of row 1, at
        // 806 + 45 = 851 and 62 + 90 + 36 = 188. The fourth column ends at 806 + 135 + 41 = 982,
        // level with the buttons below.
        Vzorec->SetBounds(kVaDesniLeft + int(Index % 4) * 45, kVaVrsticaTop + 90 + int(Index / 4) * 36, 41, 32);
        PobarvajVzorec(*Vzorec, BarveVzorcev[Index]);
        // Vzorec is captured by value, so each swatch hands over its own colour after the loop has
        // ended.
        Vzorec->OnClick = [this, Vzorec](ui::TControl*) { VzorecClick(*Vzorec); };
        Vzorci[Index] = Vzorec;
    }
    GumbPotrdi = shell::GumbOkvirja(Okvir, "GumbPotrdi", kVaDesniLeft, kVaVrsticaTop + 210, kVaDesnaSirina, 56, "POTRDI",
                                    0x0000B977);
    GumbZapri = shell::GumbOkvirja(Okvir, "GumbZapri", kVaDesniLeft, kVaVrsticaTop + 276, kVaDesnaSirina, 56, "ZAPRI",
                                   0x00FFAE1F);

    GumbSkupina->OnClick = [this](ui::TControl*) { GumbSkupinaClick(); };
    GumbSestava->OnClick = [this](ui::TControl*) { GumbSestavaClick(); };
    GumbSlika->OnClick = [this](ui::TControl*) { GumbSlikaClick(); };
    GumbPotrdi->OnClick = [this](ui::TControl*) { ShraniArtikel(); };
    GumbZapri->OnClick = [this](ui::TControl*) { GumbZapriClick(); };
    VnosKratko->OnChange = [this](ui::TControl*) { GumbSlika->SetCaption(VnosKratko->Text()); };

    // Created after the fields, because it is given references to them. It stands centred across
    // the design width.
    Tipkovnica = std::make_unique<TVnosnaTipkovnica>(Okvir, (DesignWidth - shell::TTouchKeyboard::Width) / 2,
                                                     kVaTipkovnicaTop);
    Tipkovnica->BesedilnoPolje("OPIS1", *VnosOpis1);
    Tipkovnica->BesedilnoPolje("EM", *VnosEnota);
    Tipkovnica->BesedilnoPolje("KRATKO", *VnosKratko);
    Tipkovnica->StevilcnoPolje("CENA", *VnosPc);
    Tipkovnica->StevilcnoPolje("LASTNACENA", *VnosLastnaCena);
    // The barcode has no key of its own: it is typed or scanned.
    const ui::TNotifyEvent FokusKratkega = VnosKratko->OnEnter;
    // Wraps the handler that is on the field after its tie to the keyboard, so this must stay
    // below the BesedilnoPolje call for VnosKratko. Without the call to FokusKratkega the field
    // would lose what that handler does on focus.
    VnosKratko->OnEnter = [this, FokusKratkega](ui::TControl* Sender) {
        FokusKratkega(Sender);
        KratkoEnter();
    };
}

void TVnosArtikla::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// Offers the start of the name as the short name once the user enters that field. "Cappuccino z
// mlekom" becomes "Cappuccino z ml", 15 characters. A short name that is already there is kept.
void TVnosArtikla::KratkoEnter()
{
    // The caption holds no more than its column.
    if (VnosKratko->Text().trimmed().isEmpty()) VnosKratko->SetText(VnosOpis1->Text().left(kVaDolzinaKratkega));
}

// Changes the preview only. The colour reaches the database when ShraniArtikel reads it back from
// GumbSlika.
void TVnosArtikla::VzorecClick(const ui::TTouchPanel& Vzorec)
{
    PobarvajVzorec(*GumbSlika, Vzorec.Color());
    GumbSlika->Repaint();
}

QString TVnosArtikla::ProstaSifra()
{
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    // The cast makes the codes compare as numbers. Compared as text, "9" would beat "10" and the
    // next code would be 10 again; as numbers, 10 wins and the result is 11.
    Ukaz.SQL().Add("select max(cast(sifra as int)) as zadnja from artikli");
    Ukaz.Open();
    const long long Zadnja = Ukaz.FieldByName("zadnja")->AsLargeInt();
    Ukaz.Close();
    return QString::number(Zadnja + 1);
}

// Looks up groups and subgroups alike, as both are kept in blagovneskupine. A blank code is
// answered without a query, and an unknown one also gives an empty name.
QString TVnosArtikla::ImeBlagovneSkupine(const QString& Sifra)
{
    if (Sifra.trimmed().isEmpty()) return {};
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("select sifra, opis1 from blagovneskupine");
    Ukaz.SQL().Add("where sifra = :sif");
    Ukaz.ParamAt(0)->SetParamText(Sifra.toStdString());
    Ukaz.Open();
    const QString Ime = Ukaz.IsEmpty() ? QString() : BesediloPolja(Ukaz, "opis1");
    Ukaz.Close();
    return Ime;
}

// The reverse of ImeBlagovneSkupine, by exact name. A blank or unknown name gives an empty code,
// which is how an article without a subgroup is saved. If several groups share a name, the first
// row returned counts.
QString TVnosArtikla::SifraBlagovneSkupine(const QString& Ime)
{
    if (Ime.trimmed().isEmpty()) return {};
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("select sifra, opis1 from blagovneskupine");
    Ukaz.SQL().Add("where opis1 = :opis");
    Ukaz.ParamAt(0)->SetParamText(Ime.toStdString());
    Ukaz.Open();
    const QString Sifra = Ukaz.IsEmpty() ? QString() : BesediloPolja(Ukaz, "sifra");
    Ukaz.Close();
    return Sifra;
}

void TVnosArtikla::NapolniNormativ(const QString& Sifra)
{
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    Ukaz.SQL().Add("select s.sifra, s.siframateriala, s.kolicina, a.opis1  from sestavnice s");
    // The left join keeps a recipe line whose material has no row in artikli; an inner join would
    // drop it.
    Ukaz.SQL().Add("left join artikli a on s.siframateriala = a.sifra");
    Ukaz.SQL().Add("where s.sifra = :sifra order by a.opis1");
    Ukaz.ParamAt(0)->SetParamText(Sifra.toStdString());
    Ukaz.Open();
    // Shows as many materials, sorted by name, as there are lines in Normativ. A longer recipe is
    // cut off here, while a shorter one ends the loop at Eof.
    for (ui::TEdit* Vrstica_ : Normativ) {
        if (Ukaz.Eof()) break;
        Vrstica_->SetText(BesediloPolja(Ukaz, "opis1"));
        Ukaz.Next();
    }
    Ukaz.Close();
}

void TVnosArtikla::ShraniArtikel()
{
    // The right to delete also governs changes to articles. Without it nothing is written, and the
    // window stays open with its entries.
    if (!PravicaBrisanja(Main_)) {
        Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Uporabnik nima dostopa do"),
                           QStringLiteral("spreminjanja artiklov Zentavo!"), {}, 1);
        return;
    }
    const double Pc = StringVReal(VnosPc->Text());
    const double LastnaCena = StringVReal(VnosLastnaCena->Text());
    const int Ddv = IzbiraDDV->ItemIndex();
    // Follows the items of IzbiraDDV: 0 gives 22, 1 gives 9.5, and every other index gives 0.
    const double StopnjaDDV = Ddv == 0 ? 22.0 : Ddv == 1 ? 9.5 : 0.0;
    const bool Nov = VnosMode->Text() == "NOV";
    // Both lookups run on Main_.Ukaz, so they must be done before the statement below is put
    // together in that same query; later they would wipe its text.
    const std::string Skupina = SifraBlagovneSkupine(VnosSkupina->Text()).toStdString();
    const std::string Podskupina = SifraBlagovneSkupine(VnosPodskupina->Text()).toStdString();
    const int StatusIndex = IzbiraStatus->ItemIndex(), VrstaIndex = IzbiraVrsta->ItemIndex();
    // An index outside the table, such as -1 for no choice, is stored as an empty text instead of
    // reading past the array.
    const std::string Status = StatusIndex >= 0 && StatusIndex < 4 ? kVaStatusi[StatusIndex] : "";
    const std::string Vrsta = VrstaIndex >= 0 && VrstaIndex < 4 ? kVaVrste[VrstaIndex] : "";
    const std::string Barva = os::ColorToString(GumbSlika->Color());
    const std::string Sifra = VnosSifra->Text().toStdString();
    const std::string Opis = VnosOpis1->Text().toStdString(), Enota = VnosEnota->Text().toStdString();
    const std::string Kratko = VnosKratko->Text().toStdString(), Slika = VnosSlike->Text().toStdString();
    const std::string Ean = VnosEan->Text().toStdString();
    const bool Gumb = GumbBlagajne->Checked(), NaKuhinjo = Kuhinja->Checked();

    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    Ukaz.Close();
    Ukaz.SQL().Clear();
    // Both statements must name their 16 parameters in the same order, because the values below
    // are set by position for either one. The differing names, such as :pc and :pc1, play no part
    // in that.
    if (Nov) {
        Ukaz.SQL().Add("insert into artikli");
        Ukaz.SQL().Add("(opis1, enota, ddv, pc, skupina, podskupina, status, kratko, slika, barva, ean, gumbblagajne, "
                       "lastnacena, kuhinja, gostinec, sifra)");
        Ukaz.SQL().Add("values(:opis1, :enota, :ddv, :pc, :skupina, :podskupina, :status, :kratko, :slika, :barva, "
                       ":ean, :gumbblagajne, :lastnacena, :kuhinja, :gostinec, :sifra)");
    } else {
        Ukaz.SQL().Add("update artikli");
        Ukaz.SQL().Add("set opis1 = :opis1,");
        Ukaz.SQL().Add("    enota = :enota1,");
        Ukaz.SQL().Add("    ddv = :ddv,");
        Ukaz.SQL().Add("    pc = :pc1,");
        Ukaz.SQL().Add("    skupina = :skupina1,");
        Ukaz.SQL().Add("    podskupina = :podskupina1,");
        Ukaz.SQL().Add("    status = :status1,");
        Ukaz.SQL().Add("    kratko = :kratko1,");
        Ukaz.SQL().Add("    slika = :slika1,");
        Ukaz.SQL().Add("    barva = :barva1,");
        Ukaz.SQL().Add("    ean = :ean1,");
        Ukaz.SQL().Add("    gumbblagajne = :gumbblagajne1,");
        Ukaz.SQL().Add("    lastnacena = :lastnacena1,");
        Ukaz.SQL().Add("    kuhinja = :kuhinja1,");
        Ukaz.SQL().Add("    gostinec = :gostinec1");
        Ukaz.SQL().Add("    where sifra = :sifra1");
    }
    Ukaz.ParamAt(0)->SetParamText(Opis);
    Ukaz.ParamAt(1)->SetParamText(Enota);
    Ukaz.ParamAt(2)->SetParamFloat(StopnjaDDV);
    Ukaz.ParamAt(3)->SetParamFloat(Pc);
    Ukaz.ParamAt(4)->SetParamText(Skupina);
    Ukaz.ParamAt(5)->SetParamText(Podskupina);
    Ukaz.ParamAt(6)->SetParamText(Status);
    Ukaz.ParamAt(7)->SetParamText(Kratko);
    Ukaz.ParamAt(8)->SetParamText(Slika);
    Ukaz.ParamAt(9)->SetParamText(Barva);
    Ukaz.ParamAt(10)->SetParamText(Ean);
    Ukaz.ParamAt(11)->SetParamBoolean(Gumb);
    // Position 12 in both statements, after ean and gumbblagajne. A column added in the middle
    // shifts every number after it.
    Ukaz.ParamAt(12)->SetParamFloat(LastnaCena);
    Ukaz.ParamAt(13)->SetParamBoolean(NaKuhinjo);
    Ukaz.ParamAt(14)->SetParamText(Vrsta);
    // The code comes last: in the insert it is the final column, in the update it is the condition
    // that picks the row.
    Ukaz.ParamAt(15)->SetParamText(Sifra);
    Ukaz.ExecSQL();

    // Brings an open list into line with what was just saved. The window may have been made
    // without a list, and a closed query has no record to change.
    if (Seznam_ && Seznam_->Artikli->Active()) {
        TREZEZOQuery& Artikli = *Seznam_->Artikli;
        if (Nov) {
            Artikli.Append();
            Artikli.FieldByName("sifra")->SetAsString(Sifra);
        } else {
            // Changes the list's current record, so the list must still stand on the article being
            // edited. The code is not set again, since an update keeps it.
            Artikli.Edit();
        }
        Artikli.FieldByName("opis1")->SetAsString(Opis);
        Artikli.FieldByName("enota")->SetAsString(Enota);
        Artikli.FieldByName("ean")->SetAsString(Ean);
        Artikli.FieldByName("ddv")->SetAsFloat(StopnjaDDV);
        Artikli.FieldByName("pc")->SetAsFloat(Pc);
        Artikli.FieldByName("lastnacena")->SetAsFloat(LastnaCena);
        Artikli.FieldByName("status")->SetAsString(Status);
        Artikli.FieldByName("skupina")->SetAsString(Skupina);
        Artikli.FieldByName("podskupina")->SetAsString(Podskupina);
        Artikli.FieldByName("kratko")->SetAsString(Kratko);
        Artikli.FieldByName("slika")->SetAsString(Slika);
        Artikli.FieldByName("barva")->SetAsString(Barva);
        Artikli.FieldByName("gumbblagajne")->SetAsBoolean(Gumb);
        Artikli.FieldByName("kuhinja")->SetAsBoolean(NaKuhinjo);
        Artikli.FieldByName("gostinec")->SetAsString(Vrsta);
        // Completes the Append or Edit begun above, once all the fields are set.
        Artikli.Post();
    }

    Ukaz.Close();
    Ukaz.SQL().Clear();
    // Gives the article's new colour to every row of tipkovnicaartiklov that carries its code. If
    // there is none, as may be with a new article, the statement changes nothing.
    Ukaz.SQL().Add("update tipkovnicaartiklov");
    Ukaz.SQL().Add("set barva = :barva1");
    Ukaz.SQL().Add("where sifra = :sifra");
    Ukaz.ParamAt(0)->SetParamText(Barva);
    Ukaz.ParamAt(1)->SetParamText(Sifra);
    Ukaz.ExecSQL();
    // Comes after the last write, so an exception from one of the statements leaves the window
    // open with its entries.
    Close();
}

void TVnosArtikla::GumbSlikaClick()
{
    // The same right as for saving, asked before the picture window opens rather than after the
    // user has chosen.
    if (!PravicaBrisanja(Main_)) {
        Main_.AliSeStrinja("OBVESTILO", QStringLiteral("Uporabnik nima dostopa do"),
                           QStringLiteral("spreminjanja artiklov Zentavo!"), {}, 1);
        return;
    }
    SlikaArtikla(Main_, *this);
}

void TVnosArtikla::GumbSkupinaClick()
{
    // Starts from the group now held and runs the callback with the two codes chosen. The codes go
    // to the hidden fields and their names to the shown ones; a blank subgroup code clears the
    // subgroup's name. Nothing is stored until ShraniArtikel. The callback uses this window, which
    // must therefore outlive the choice.
    IzbiraBlagovneSkupine(Main_, *this, VnosSifraSkupine->Text(),
                          [this](const QString& Skupina, const QString& Podskupina) {
                              VnosSifraSkupine->SetText(Skupina);
                              VnosSifraPodskupine->SetText(Podskupina);
                              VnosSkupina->SetText(ImeBlagovneSkupine(Skupina));
                              VnosPodskupina->SetText(ImeBlagovneSkupine(Podskupina));
                          });
}

void TVnosArtikla::GumbSestavaClick() { SestavaArtikla(Main_, *this); }

}  // namespace korvex::backoffice
