/*
 * Keeps the bill being entered on the sales screen: its header row in DokMemDokument, its lines in
 * MemPozicije and its running total in ZnesekRacuna, which belongs to TSalesOperations.
 * PripraviPrazenDokument opens these datasets and has to run before lines or a customer are
 * entered. The line methods work on the current row of MemPozicije, so the dataset's cursor is the
 * selection they share with the grid. Adding a line or stepping its quantity adjusts the total by
 * that line's amount, while deleting and discounting go through PreracunajZnesek, which sums the
 * lines again and leaves the first one current.
 */
#include "app/sales/bill/current_bill.h"

#include <cmath>

#include "app/bridges/dataset_grid_source.h"
#include "app/sales/bill/document_number.h"
#include "app/sales/bill/rounding.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/settings/nastavitve_form.h"
#include "app/shell/ura_miruje.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

using rezezo::dataset::TREZEZOQuery;

namespace {

QString BesediloPolja(const TREZEZOQuery& Query, const char* Polje)
{
    return QString::fromStdString(Query.FieldByName(Polje)->AsString());
}

// The quantity's display format for the setting DecimalkeKolicine.
const char* OblikaKolicine(int Decimalke)
{
    // The default also serves the -1 that OblikujVrstice passes while the master data is closed:
    // two decimals are shown, and a third and fourth when the quantity has them.
    switch (Decimalke) {
        case 0: return "###,##0";
        case 1: return "###,##0.0";
        case 2: return "###,##0.00";
        case 3: return "###,##0.000";
        case 4: return "###,##0.0000";
        default: return "###,##0.00##";
    }
}

}  // namespace

// Leaves the query closed with its new text; the caller then fills the parameters and opens or
// executes it. The queries are shared and may still be open from their last use, hence the Close
// before the text changes.
void NastaviBesedilo(TREZEZOQuery& Query, std::initializer_list<const char*> Vrstice)
{
    Query.Close();
    Query.SQL().Clear();
    for (const char* Vrstica : Vrstice) Query.SQL().Add(Vrstica);
}

// Detaches the lines from the grid for a scope, so a loop over them does not redraw or scroll it
// at each row. The destructor attaches them again, also when an exception ends the loop.
TZamrznjeneVrstice::TZamrznjeneVrstice(TREZEZOQuery& Pozicije) : Pozicije_(Pozicije) { Pozicije_.DisableControls(); }
TZamrznjeneVrstice::~TZamrznjeneVrstice() { Pozicije_.EnableControls(); }

// Reads the current row, so the caller must stand on the line it means. The result is not rounded:
// 1 x 4.99 less 10 % gives 4.491. A quantity of -1, as on a discount line, makes the amount
// negative.
double ZnesekVrstice(const TREZEZOQuery& Pozicije)
{
    return Pozicije.FieldByName("kolicina")->AsFloat() * Pozicije.FieldByName("pc")->AsFloat() *
           (1 - Pozicije.FieldByName("rabat")->AsFloat() / 100);
}

TCurrentBill::TCurrentBill(shell::TdZentavo& Main, TSalesOperations& Prodaja)
    : Main_(Main),
      Prodaja_(Prodaja),
      Vir_(std::make_unique<rezezo::dataset::TDataSource>(nullptr)),
      Mreza_(std::make_unique<bridges::TDataSetGridSource>())
{
    ui::TDataGrid& Mreza = *Main_.DBAdvGrid1;
    Mreza.SetRowSelect(true);
    Mreza.SetDefaultRowHeight(40);
    // The widths below add up to 890; widening one column takes that room from the others or
    // pushes the last one under the line panel.
    struct TStolpec {
        const char* Polje;
        const char* Naslov;
        int Sirina;
        ui::TAlignment Poravnava;
    };
    // The columns end left of the line panel: it hides none of them.
    for (const TStolpec& Stolpec : {TStolpec{"opis1", "Artikel", 480, ui::taLeftJustify},
                                    TStolpec{"kolicina", "Količina", 150, ui::taRightJustify},
                                    TStolpec{"pc", "Cena", 150, ui::taRightJustify},
                                    TStolpec{"rabat", "%", 110, ui::taRightJustify}}) {
        ui::TGridColumn* Column = Mreza.AddColumn(Stolpec.Polje, QString::fromUtf8(Stolpec.Naslov));
        Column->SetWidth(Stolpec.Sirina);
        Column->SetAlignment(Stolpec.Poravnava);
        Column->SetFontSize(16);
        Column->SetHeaderFontSize(12);
    }
    // The lines' formats hold for every opening of the lines, whoever
    // opens them.
    Main_.MemPozicije->AfterOpen = [this](rezezo::dataset::TDataSet*) { OblikujVrstice(); };
    // Rows reach the grid through two links: Vir_ follows the dataset and Mreza_ offers it to the
    // grid. Both are owned here, which is why the destructor takes the grid off them before they
    // go.
    Vir_->SetDataSet(Main_.MemPozicije);
    Mreza_->SetDataSource(Vir_.get());
    Mreza.SetDataSource(Mreza_.get());

    Mreza.OnClick = [this](ui::TControl*) { DBAdvGrid1Click(); };
    Main_.GumbDodatekPlus->OnClick = [this](ui::TControl*) { GumbDodatekPlusClick(); };
    Main_.GumbDodatekMinus->OnClick = [this](ui::TControl*) { GumbDodatekMinusClick(); };
    Main_.GumbDodatekBrisi->OnClick = [this](ui::TControl*) { GumbDodatekBrisiClick(); };
    Main_.GumbDodatekPopust->OnClick = [this](ui::TControl*) { GumbDodatekPopustClick(); };
    Main_.GumbDodatekEvro->OnClick = [this](ui::TControl*) { GumbDodatekEvroClick(); };
    Main_.GumbDodatekOpomba->OnClick = [this](ui::TControl*) { GumbDodatekOpombaClick(); };
    Main_.GumbDodatekTotal->OnClick = [this](ui::TControl*) { GumbDodatekTotalClick(); };
    Main_.GumbVrsticaGor->OnClick = [this](ui::TControl*) { GumbVrsticaGorClick(); };
    Main_.GumbVrsticaDol->OnClick = [this](ui::TControl*) { GumbVrsticaDolClick(); };
    Main_.GumbKupec->OnClick = [this](ui::TControl*) { GumbKupecClick(); };
}

TCurrentBill::~TCurrentBill()
{
    // The window's controls outlive the sales screen's objects (its
    // datasets do not, so they are not touched here).
    Main_.DBAdvGrid1->SetDataSource(nullptr);
    // Each handler captured this object, so a click after its end would call into a destroyed
    // bill.
    for (ui::TTouchButton* Gumb :
         {Main_.GumbDodatekPlus, Main_.GumbDodatekMinus, Main_.GumbDodatekBrisi, Main_.GumbDodatekPopust,
          Main_.GumbDodatekEvro, Main_.GumbDodatekOpomba, Main_.GumbDodatekTotal, Main_.GumbVrsticaGor,
          Main_.GumbVrsticaDol, Main_.GumbKupec})
        Gumb->OnClick = {};
    Main_.DBAdvGrid1->OnClick = {};
}

void TCurrentBill::OblikujVrstice()
{
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    const TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    const int Decimalke = Maticni.Active() ? Maticni.FieldByName("DecimalkeKolicine")->AsInteger() : -1;
    // FindField gives null for a field the opened select does not have, and the format is then
    // skipped instead of failing the opening.
    if (auto* Kolicina = Pozicije.FindField("kolicina")) Kolicina->SetDisplayFormat(OblikaKolicine(Decimalke));
    for (const char* Znesek : {"pc", "rabat"})
        if (auto* Polje = Pozicije.FindField(Znesek)) Polje->SetDisplayFormat("###,##0.00");
}

// Shows the total but does not compute it: whatever changes ZnesekRacuna has to call this
// afterwards. A total of 6.74 shows as "6,74 €".
void TCurrentBill::IzpisiZnesek()
{
    Main_.LabelZnesekRacuna->SetCaption(QString::fromStdString(os::FormatFloat("#,##0.00", Prodaja_.ZnesekRacuna)) +
                                        QStringLiteral(" €"));
}

// Starts a new bill in place of the present one: customer, header, total, lines, payments and the
// customer display in turn. A document of kind "MP" gets the number after the last one of its
// year, so 41 leads to 42; another kind gets an empty number.
void TCurrentBill::PripraviPrazenDokument(const QString& Dokument)
{
    TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    Main_.Stranka->Close();
    const QString Leto = BesediloPolja(Maticni, "Leto");
    // The number is read first: a failing read leaves no half-made header.
    const QString Stevilka =
        Dokument == "MP" ? QString::number(ZadnjaStevilkaDokumenta(Main_, Dokument, Leto) + 1) : QString();

    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    NastaviBesedilo(Glava, {"select * from dokumenti where dokument = :dokument"});
    Glava.ParamAt(0)->SetParamText("XX");
    Glava.Open();
    Glava.Append();
    // A TDateTime counts days with the time as the fraction; floor drops it, so 45000.75 becomes
    // 45000 and the three dates carry no time.
    const rezezo::TDateTime Danes = std::floor(rezezo::LocalNow());
    for (const char* Datum : {"Datum", "DatumDok", "DatumDob"}) Glava.FieldByName(Datum)->SetAsDateTime(Danes);
    Glava.FieldByName("VrstaCene")->SetAsString("MPC");
    Glava.FieldByName("Dokument")->SetAsString(Dokument.toStdString());
    Glava.FieldByName("Stevilka")->SetAsString(Stevilka.toStdString());
    // NULL means a bill without a customer, the same state DolociStranko sets for a blank code.
    Glava.FieldByName("Stranka")->Clear();
    Glava.FieldByName("Status")->SetAsInteger(0);
    Glava.FieldByName("Leto")->SetAsString(Leto.toStdString());
    Glava.FieldByName("Poslovalnica")->SetAsString(Maticni.FieldByName("KodaEnote")->AsString());
    Glava.Post();

    Prodaja_.ZnesekRacuna = 0;
    IzpisiZnesek();

    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    NastaviBesedilo(Pozicije, {shell::MemPozicijeSelect1, shell::MemPozicijeSelect2});
    Pozicije.ParamAt(0)->SetParamText("XX");
    Pozicije.Open();

    // Payment lines of an earlier bill go with it.
    NastaviBesedilo(*Main_.NacinPlacila, {"select * from nacinplacila", "where vrstaplacila = 'XX'"});
    Main_.NacinPlacila->Open();

    // With no user dataset open, the greeting goes out without a name.
    const QString Prodajalec = Main_.Uporabniki->Active() ? BesediloPolja(*Main_.Uporabniki, "Naziv1") : QString();
    Prodaja_.IzpisNaPOSDisplay(Main_, BesediloPolja(Maticni, "Naziv1"), QStringLiteral("Z vami:") + Prodajalec);
}

// The article code travels in the control's Hint: TCodeEntry::Artikel puts the found code there
// just before the call and restores the hint afterwards. Kolicina is 1 for a plain code and the
// weight for a weighed label, such as 1.234.
void TCurrentBill::VpisVrstice(const ui::TControl& Sender, double Kolicina)
{
    Main_.AdvPanel8->SetVisible(false);
    const QString Sifra = Sender.Hint().trimmed();
    // A blank code must not reach the query, where it would match articles that have no code. The
    // trimmed text serves this test alone; the lookup gets the Hint as it stands.
    if (Sifra.isEmpty()) return;
    // A code the tables cannot hold names no article.
    if (!os::Utf8ToCp1250(Sender.Hint().toStdString())) return;

    TREZEZOQuery& Artikli = *Main_.Artikli;
    NastaviBesedilo(Artikli, {"select sifra, opis1, ean, pc,ddv, enota, kratko, barva, slika, status, hhcena, "
                              "lastnacena from artikli where sifra = :sifr1"});
    Artikli.ParamAt(0)->SetParamText(Sender.Hint().toStdString());
    Artikli.Open();
    bool Dodana = false;
    if (!Artikli.IsEmpty()) {
        TREZEZOQuery& Pozicije = *Main_.MemPozicije;
        Pozicije.Append();
        for (const char* Polje : {"sifra", "opis1", "pc", "ddv"})
            Pozicije.FieldByName(Polje)->SetAsVariant(Artikli.FieldByName(Polje)->AsVariant());
        Pozicije.FieldByName("kolicina")->SetAsFloat(Kolicina);
        Pozicije.FieldByName("tip")->SetAsString(Artikli.FieldByName("status")->AsString());
        Pozicije.Post();
        // After Post the new line is the current row, which is what ZnesekVrstice reads: 1.234 at
        // a price of 10 adds 12.34.
        Prodaja_.ZnesekRacuna += ZnesekVrstice(Pozicije);
        Dodana = true;
    }
    Artikli.Close();
    IzpisiZnesek();

    // Only a line just added shows on the display: an unknown code leaves
    // it as it was.
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    // The current row is still the line just posted, so the price and name sent to the display are
    // its own, followed by the new total.
    if (!Dodana || BesediloPolja(Pozicije, "sifra").trimmed().isEmpty()) return;
    Prodaja_.IzpisNaPOSDisplay(
        Main_,
        QString::fromStdString(os::FloatToStrF(Pozicije.FieldByName("pc")->AsFloat(), os::ffNumber, 15, 2)) + " " +
            BesediloPolja(Pozicije, "opis1"),
        QStringLiteral("Skupaj:   ") +
            QString::fromStdString(os::FloatToStrF(Prodaja_.ZnesekRacuna, os::ffNumber, 10, 2)));
}

// The sales:: is needed: inside the class the plain name finds this member, which takes no
// argument, and hides the free function.
double TCurrentBill::IzracunZneskaRacuna() { return sales::IzracunZneskaRacuna(*Main_.MemPozicije); }

// Each line is rounded to cents before it is added: 2.5 and 4.99 less 10 % are 2.25 and 4.491, so
// the sum is 2.25 + 4.49 = 6.74. No lines give 0.
double IzracunZneskaRacuna(TREZEZOQuery& Pozicije)
{
    TZamrznjeneVrstice Zamrznjene(Pozicije);
    double Vsota = 0;
    for (Pozicije.First(); !Pozicije.Eof(); Pozicije.Next())
        Vsota += ZaokroziDecimalkeStevila(2, ZnesekVrstice(Pozicije));
    // The former row is not restored. After a recalculation the first line is current, and the
    // next line button acts on that one.
    Pozicije.First();
    return Vsota;
}

// Replaces the running total instead of adjusting it, so the change to the lines has to be posted
// or deleted before this call.
void TCurrentBill::PreracunajZnesek()
{
    Prodaja_.ZnesekRacuna = IzracunZneskaRacuna();
    IzpisiZnesek();
}

// Sets the percentage, it does not add to it: 10 followed by 15 leaves 15, and 0 removes the
// discounts. Lines made by DodajVrsticoPopusta are included, so at 15 % a discount of 1 € lowers
// the bill by 0.85.
void TCurrentBill::PopustVsemVrsticam(double Rabat)
{
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    {
        TZamrznjeneVrstice Zamrznjene(Pozicije);
        for (Pozicije.First(); !Pozicije.Eof(); Pozicije.Next()) {
            Pozicije.Edit();
            Pozicije.FieldByName("rabat")->SetAsFloat(Rabat);
            Pozicije.Post();
        }
    }
    PreracunajZnesek();
}

void TCurrentBill::DolociStranko(const QString& Stranka)
{
    TREZEZOQuery& Kupec = *Main_.Stranka;
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    // A blank code would match every customer without one (NULL = NULL):
    // it means no customer.
    if (Stranka.trimmed().isEmpty()) {
        Kupec.Close();
        Glava.Edit();
        Glava.FieldByName("Stranka")->Clear();
        Glava.Post();
        return;
    }
    NastaviBesedilo(Kupec, {"select * from stranke where stranka = :stranka1"});
    Kupec.ParamAt(0)->SetParamText(Stranka.toStdString());
    Kupec.Open();
    Glava.Edit();
    // The header takes the code from the customer's record, as the table holds it, not as it was
    // passed in. The query stays open on that customer until another is set or a new bill starts.
    Glava.FieldByName("Stranka")->SetAsString(Kupec.FieldByName("Stranka")->AsString());
    Glava.Post();
}

// Guards the handlers that change the current line; a closed dataset is ruled out before it is
// asked whether it is empty.
bool TCurrentBill::ImaVrstico() const
{
    const TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    return Pozicije.Active() && !Pozicije.IsEmpty();
}

void TCurrentBill::SpremeniKolicino(double Za)
{
    if (!ImaVrstico()) return;
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    const double Kolicina = Pozicije.FieldByName("kolicina")->AsFloat();
    // Minus does nothing at a quantity of 1 or less: 2 goes down to 1 and stays there, and a
    // weight of 0.450 or a discount line's -1 is left alone.
    if (Za < 0 && Kolicina <= 1) return;
    // The old amount has to come off while the row still holds the old quantity. For 2 x 2.50
    // raised to 3, the total loses 5.00 here and gains 7.50 after Post. The cursor does not move,
    // so repeated clicks change the same line.
    Prodaja_.ZnesekRacuna -= ZnesekVrstice(Pozicije);
    Pozicije.Edit();
    Pozicije.FieldByName("kolicina")->SetAsFloat(Kolicina + Za);
    Pozicije.Post();
    Prodaja_.ZnesekRacuna += ZnesekVrstice(Pozicije);
    IzpisiZnesek();
}

void TCurrentBill::GumbDodatekPlusClick() { SpremeniKolicino(1); }

void TCurrentBill::GumbDodatekMinusClick() { SpremeniKolicino(-1); }

void TCurrentBill::GumbDodatekBrisiClick()
{
    if (!ImaVrstico()) return;
    Main_.MemPozicije->Delete();
    PreracunajZnesek();
}

void TCurrentBill::GumbDodatekPopustClick()
{
    if (!ImaVrstico()) return;
    // The control is shared with GumbDodatekEvroClick; zeroing it first keeps an earlier entry
    // from being taken for this one.
    Main_.ProcentPopusta->SetFloatValue(0);
    shell::PokaziTipkovnico(Main_, "PROCENTPOPUSTBLAGAJNA", QStringLiteral("VNOS POPUSTA %"), false, 24);
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    // The line goes into edit only after the keypad has returned, so it is not held half-changed
    // while the user types. The percentage is taken as a whole number.
    Pozicije.Edit();
    Pozicije.FieldByName("rabat")->SetAsFloat(static_cast<double>(Main_.ProcentPopusta->IntValue()));
    Pozicije.Post();
    Main_.ProcentPopusta->SetFloatValue(0);
    PreracunajZnesek();
}

void TCurrentBill::GumbDodatekEvroClick()
{
    Main_.ProcentPopusta->SetFloatValue(0);
    shell::PokaziTipkovnico(Main_, "ZNESEKPOPUSTBLAGAJNA", QStringLiteral("VNOS POPUSTA €"), true, 24);
    // Read as a fraction, unlike the percentage, because the sum may have cents; it is copied
    // before the shared control is cleared.
    const double Znesek = Main_.ProcentPopusta->FloatValue();
    Main_.ProcentPopusta->SetFloatValue(0);
    DodajVrsticoPopusta(Znesek);
}

// Enters a sum off the whole bill as a line of its own, without looking up an article. The price
// stays positive and the quantity of -1 turns it into a deduction: 1 € gives -1 x 1 = -1.
void TCurrentBill::DodajVrsticoPopusta(double Znesek)
{
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    Pozicije.Append();
    Pozicije.FieldByName("sifra")->SetAsString("POPUST");
    Pozicije.FieldByName("opis1")->SetAsString("POPUST");
    Pozicije.FieldByName("kolicina")->SetAsFloat(-1);
    Pozicije.FieldByName("ddv")->SetAsFloat(22);
    Pozicije.FieldByName("tip")->SetAsString("S");
    Pozicije.FieldByName("pc")->SetAsFloat(Znesek);
    Pozicije.Post();
    PreracunajZnesek();
}

void TCurrentBill::GumbDodatekOpombaClick()
{
    if (!ImaVrstico()) return;
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    shell::TUraMiruje Ura(*Main_.Timer1);
    // Memo2 brings the dialog's text back to this method. It is emptied beforehand so that another
    // line's note cannot be stored on this one, and again at the end.
    Main_.Memo2->Lines().Clear();
    const QString Opomba = BesediloPolja(Pozicije, "dodatentekst");
    shell::PokaziNastavitve(Main_, &Main_,
                            {QStringLiteral("OPOMBEPOZICIJE"), QString(),
                             QStringLiteral("VNOS OPOMBE POZICIJE RAČUNA")},
                            [&Opomba](shell::TNastavitve& Okno) {
                                // Opomba is captured by reference, so this callback may run only
                                // while the method is still waiting in PokaziNastavitve.
                                Okno.VnosOpombe->SetText(Opomba);
                                Okno.VnosOpombe->SetFocus();
                            });
    Pozicije.Edit();
    Pozicije.FieldByName("dodatentekst")->SetAsString(Main_.Memo2->Text().toStdString());
    Pozicije.Post();
    Main_.Memo2->Lines().Clear();
}

void TCurrentBill::GumbDodatekTotalClick() { Prodaja_.OdpriZakljucekRacuna(Main_); }

// Moves the current line, and with it the target of the quantity, delete, discount and note
// buttons. Before a bill has been prepared the lines may be closed, and the button then does
// nothing.
void TCurrentBill::GumbVrsticaGorClick()
{
    if (Main_.MemPozicije->Active()) Main_.MemPozicije->Prior();
}

void TCurrentBill::GumbVrsticaDolClick()
{
    if (Main_.MemPozicije->Active()) Main_.MemPozicije->Next();
}

// A second click on the grid hides the panel again; VpisVrstice hides it too, before it looks at
// the code.
void TCurrentBill::DBAdvGrid1Click() { Main_.AdvPanel8->SetVisible(!Main_.AdvPanel8->Visible()); }

void TCurrentBill::GumbKupecClick()
{
    shell::TUraMiruje Ura(*Main_.Timer1);
    Main_.Zaledje().SeznamStrank(Main_, QStringLiteral("BLAGAJNA"));
}

}  // namespace korvex::sales
