/*
 * Joins the sales screen of a main window to the objects that work behind it and to its devices.
 * PoveziZaslon has to run first: it builds the bill, then the parts that use the bill, and hooks
 * the buttons; until then the calls that need these parts throw std::logic_error. The payment and
 * table dialogs run modally while the window's clock rests. Storing and printing read Main's
 * datasets directly, and the printed layout is left to Layouts_. A failed open or write of the
 * customer display is dropped, while an error from a layout goes on to the caller.
 */
#include "app/sales/sales_operations.h"

#include <stdexcept>
#include <utility>

#include "app/sales/bill/article_grid.h"
#include "app/sales/bill/code_entry.h"
#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/document_storage.h"
#include "app/sales/grid_geometry.h"
#include "app/sales/payment/bill_closing.h"
#include "app/sales/payment/zakljucek_racuna_form.h"
#include "app/sales/printer_choice.h"
#include "app/sales/receipts/izpis_kuhinja_form.h"
#include "app/sales/tables/mize_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/ura_miruje.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/codepage1250.h"
#include "platform/os/number_format.h"
#include "platform/ui/application.h"
#include "platform/ui/touch_controls.h"
#include "platform/ui/std_controls.h"

namespace korvex::sales {
namespace {

// Each pair is a replace-all, in this order (Windows-1250 bytes 8A 9A C8
// E8 8E 9E D0 F0 C6 E6).
const std::pair<char16_t, char16_t> Sumniki[] = {
    {u'Š', u'S'}, {u'š', u's'}, {u'Č', u'C'}, {u'č', u'c'}, {u'Ž', u'Z'},
    {u'ž', u'z'}, {u'Đ', u'D'}, {u'đ', u'd'}, {u'Ć', u'C'}, {u'ć', u'c'},
};

// Characters in one display line. The two lines of an update go out back to back with no
// separator, so a first line of any other length would shift the second.
constexpr int SirinaDisplaya = 20;

std::string Polje(shell::TdZentavo& Main, const char* Ime)
{
    return Main.MaticniPodatki->FieldByName(Ime)->AsString();
}

}  // namespace

// A null Layouts is replaced by the plain TReceiptLayouts, so Layouts_ holds an object from here
// on and the printing methods use it unchecked.
TSalesOperations::TSalesOperations(std::unique_ptr<TReceiptLayouts> Layouts) : Layouts_(std::move(Layouts))
{
    if (!Layouts_) Layouts_ = std::make_unique<TReceiptLayouts>();
}

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs the full types. Members die in reverse order of declaration, so Racun_
// outlives the parts that use it.
TSalesOperations::~TSalesOperations() = default;

void TSalesOperations::PoveziZaslon(shell::TdZentavo& Main)
{
    // On a second connection the old parts go before their bill does: Kode_ and Mreza_ were built
    // on *Racun_, which the assignment to Racun_ destroys.
    Zakljucek_.reset();
    Mreza_.reset();
    Kode_.reset();
    Racun_ = std::make_unique<TCurrentBill>(Main, *this);
    Kode_ = std::make_unique<TCodeEntry>(Main, *Racun_);
    Mreza_ = std::make_unique<TArticleGrid>(Main, *this, *Racun_);
    Zakljucek_ = std::make_unique<TBillClosing>(Main, *this);
    // Forgets the earlier fitting, so the next show fits the grid even when a new window sits at
    // the address of the old one.
    Prilagojeno_ = nullptr;
    Main.GumbUredi->SetHint(QStringLiteral("Zaključek računa"));
    // The handlers hold this object and Main by reference, so both must live as long as these
    // controls can be clicked.
    Main.GumbUredi->OnClick = [this, &Main](ui::TControl*) { GumbUrediClick(Main); };
    // The total panel answers a click or a double click; its caption and
    // its amount pass theirs on to it (a handler of their own would open
    // the dialog twice).
    Main.AdvPanel7->OnClick = [this, &Main](ui::TControl*) { AdvPanel7DblClick(Main); };
    Main.AdvPanel7->OnDblClick = Main.AdvPanel7->OnClick;
    Main.GumbMize->OnClick = [this, &Main](ui::TControl*) { GumbMizeClick(Main); };
}

TArticleGrid& TSalesOperations::Mreza()
{
    if (!Mreza_) throw std::logic_error("the sales screen is not connected to a main window");
    return *Mreza_;
}

// The window passed in is ignored: the grid acts on the one last given to PoveziZaslon. The calls
// that forward to Racun() and Zakljucek_ work the same way.
void TSalesOperations::NapolniPrvoVrsto(shell::TdZentavo&) { Mreza().NapolniPrvoVrsto(); }
void TSalesOperations::NapolniPrviStolpec(shell::TdZentavo&) { Mreza().NapolniPrviStolpec(); }

void TSalesOperations::IzbiraNoveVrstice(shell::TdZentavo&, ui::TTouchButton& GroupButton)
{
    Mreza().IzbiraNoveVrstice(GroupButton);
}

// The show handler runs at every show; a second fitting would scale the
// fitted sizes again.
void TSalesOperations::KorekcijaMrezeGumbov(shell::TdZentavo& Main)
{
    if (Prilagojeno_ == &Main) return;
    TGridGeometry::KorekcijaMrezeGumbov(Main);
    // Noted only after the fitting succeeded; if it throws, the next show tries again.
    Prilagojeno_ = &Main;
}

TCurrentBill& TSalesOperations::Racun()
{
    if (!Racun_) throw std::logic_error("the sales screen is not connected to a main window");
    return *Racun_;
}

TCodeEntry& TSalesOperations::Kode()
{
    if (!Kode_) throw std::logic_error("the sales screen is not connected to a main window");
    return *Kode_;
}

void TSalesOperations::PripraviPrazenDokument(shell::TdZentavo&, const QString& Kind)
{
    Racun().PripraviPrazenDokument(Kind);
}

void TSalesOperations::DolociStranko(shell::TdZentavo&, const QString& Stranka) { Racun().DolociStranko(Stranka); }

void TSalesOperations::ShraniDokument(shell::TdZentavo& Main, const QString& Dokument)
{
    ShraniDokument(Main, Dokument, rezezo::LocalNow());
}

// TViri is filled by position, so the order here must match its declaration. The year's text is
// read at the moment of this call.
TDocumentStorage::TViri TSalesOperations::ViriShranjevanja(shell::TdZentavo& Main)
{
    return {*Main.REZEZODatabase1, *Main.DokMemDokument,     *Main.MemPozicije,
            *Main.Ukaz,            *Main.PoisciStevilko,     *Main.MaticniPodatki,
            *Main.MaticniPodatkiFURS, Main.TrenutnoTekoceLeto->Text()};
}

// The callbacks refer to Main and its progress bar, so the storage that runs them must finish
// before the window goes. With Vrstic = 3, three calls of Vrstica bring the bar from 0 to its
// maximum; Konec puts the maximum back to 100 and hides it.
TDocumentStorage::TNapredek TSalesOperations::NapredekShranjevanja(shell::TdZentavo& Main)
{
    ui::TProgressBar& Napredek = *Main.AdvProgressBar1;
    TDocumentStorage::TNapredek Prikaz;
    Prikaz.Zacetek = [&Napredek](int Vrstic) {
        Napredek.SetMax(Vrstic);
        Napredek.SetPosition(0);
        Napredek.SetVisible(true);
    };
    Prikaz.Vrstica = [&Main, &Napredek](const QString& Opomba) {
        Main.Memo2->SetText(Opomba);
        Napredek.SetPosition(Napredek.Position() + 1);
    };
    Prikaz.Konec = [&Napredek] {
        Napredek.SetMax(100);
        Napredek.SetVisible(false);
    };
    return Prikaz;
}

void TSalesOperations::ShraniDokument(shell::TdZentavo& Main, const QString& Dokument, rezezo::TDateTime Cas)
{
    const QString Prodajalec = Main.Uporabniki->Active()
                                   ? QString::fromStdString(Main.Uporabniki->FieldByName("SifraUporabnika")->AsString())
                                   : QString();
    TDocumentStorage Shramba(ViriShranjevanja(Main), Prodajalec, Cas, NapredekShranjevanja(Main));
    // The amount stored is ZnesekRacuna as it stands now, the same value that OdpriZakljucekRacuna
    // sends to the customer display.
    Shramba.ShraniDokument(Dokument, ZnesekRacuna);
}

void TSalesOperations::OdpriZakljucekRacuna(shell::TdZentavo& Main)
{
    const rezezo::dataset::TREZEZOQuery& Pozicije = *Main.MemPozicije;
    if (!Pozicije.Active() || Pozicije.IsEmpty()) return;
    Main.PanelKode(false);
    shell::TUraMiruje Ura(*Main.Timer1);
    TZakljucekRacuna* Okno = ui::Create<TZakljucekRacuna>(Main, *this);
    // Until ShowModal the dialog is invisible and nobody could close it, so an error while it is
    // being filled deletes it before going on to the caller.
    try {
        Okno->IzbranNacinPlacila->Open();
        Okno->NapolniNacinePlacila(QStringLiteral("G"));
        Okno->VpisiIzbiroPlacila();
        Okno->LabelZnesekRacuna->SetCaption(Main.LabelZnesekRacuna->Caption());
        Okno->ManjsaPisava(ui::Screen.Height());
    } catch (...) {
        delete Okno;
        throw;
    }
    const QString Prodajalec = Main.Uporabniki->Active() && !Main.Uporabniki->IsEmpty()
                                   ? QString::fromStdString(Main.Uporabniki->FieldByName("Naziv1")->AsString())
                                   : QString();
    // Sent before ShowModal, which blocks until the dialog closes, so the customer sees the amount
    // during the payment. "Za plačilo:" takes 11 of the 20 characters and leaves 9 for the amount.
    IzpisNaPOSDisplay(Main, QStringLiteral("Z vami:") + Prodajalec,
                      QStringLiteral("Za plačilo:") +
                          QString::fromStdString(os::FloatToStrF(ZnesekRacuna, os::ffNumber, 9, 2)));
    Okno->ShowModal();
}

void TSalesOperations::GumbUrediClick(shell::TdZentavo& Main) { OdpriZakljucekRacuna(Main); }

void TSalesOperations::AdvPanel7DblClick(shell::TdZentavo& Main)
{
    OdpriZakljucekRacuna(Main);
    // The dialog reports nothing back, so the login follows however it ended, and also when a bill
    // without lines opened no dialog.
    if (!Main.MaticniPodatki->FieldByName("PrijavaPoMPRacunu")->AsBoolean()) return;
    shell::PokaziPrijavo(Main, Main.LabelVerzija->Caption());
    const rezezo::dataset::TREZEZOQuery& Uporabniki = *Main.Uporabniki;
    Main.LabelUporabnik->SetCaption(Uporabniki.Active() && !Uporabniki.IsEmpty()
                                        ? QString::fromStdString(Uporabniki.FieldByName("Naziv1")->AsString())
                                        : QString());
}

void TSalesOperations::ZakljuciRacun(shell::TdZentavo&, const QString& Nacin)
{
    if (!Zakljucek_) throw std::logic_error("the sales screen is not connected to a main window");
    Zakljucek_->ZakljuciRacun(Nacin);
}

void TSalesOperations::GumbMizeClick(shell::TdZentavo& Main)
{
    shell::TUraMiruje Ura(*Main.Timer1);
    TMize* Okno = ui::Create<TMize>(Main, *this);
    try {
        Okno->PripraviPrikaz();
        Okno->ManjsaPisava(ui::Screen.Width());
    } catch (...) {
        delete Okno;
        throw;
    }
    Okno->ShowModal();
}

void TSalesOperations::TiskajKuhinjo(shell::TdZentavo& Main, const QString& Miza)
{
    // The bill's grid stays still while its lines are walked, on every path.
    struct TZamrznjeno {
        rezezo::dataset::TDataSet& Pozicije;
        explicit TZamrznjeno(rezezo::dataset::TDataSet& P) : Pozicije(P) { Pozicije.DisableControls(); }
        ~TZamrznjeno() { Pozicije.EnableControls(); }
    };
    bool ZaKuhinjo = false;
    {
        auto& Pozicije = *Main.MemPozicije;
        TZamrznjeno Zamrznjeno(Pozicije);
        for (Pozicije.First(); !Pozicije.Eof(); Pozicije.Next())
            if (KuhinjskiArtikel(Main, Pozicije.FieldByName("sifra")->AsString())) ZaKuhinjo = true;
        // The cursor ends on the first line, not where it stood before the walk. This happens
        // before the scope closes, so the grid wakes with the cursor at rest.
        Pozicije.First();
    }
    if (!ZaKuhinjo) return;
    // Exactly 58 selects the narrow layout; 57 or 80 gives the wide one. The kitchen order takes
    // this from VrsticeNaDnu2, the retail receipt from SirinaPapirja.
    const bool Ozek = Main.MaticniPodatki->FieldByName("VrsticeNaDnu2")->AsInteger() == 58;
    Layouts_->NatisniKuhinjo(Main, Miza, Ozek, IndeksPrinterja(Polje(Main, "POSTisk2")));
}

void TSalesOperations::NastaviPortDisplay(shell::TdZentavo&, const QString& Port) { ComPort1.Port = Port; }

void TSalesOperations::VpisPortaDisplay(shell::TdZentavo&, int Number)
{
    if (Number >= 1 && Number <= 6) ComPort1.Port = QStringLiteral("COM%1").arg(Number);
}

QString TSalesOperations::DisplaySumniki(QString Text)
{
    for (const auto& [Crka, Nadomestek] : Sumniki) Text.replace(QChar(Crka), QChar(Nadomestek));
    return Text;
}

// The last argument makes leftJustified cut as well as pad; without it a long first line would run
// into the place of the second.
QString TSalesOperations::DSirina(const QString& Text, int Width) { return Text.leftJustified(Width, ' ', true); }

QByteArray DisplayBytes(const QString& Text)
{
    QByteArray Bytes;
    // Whole code points, not UTF-16 units: a character made of a surrogate pair then gives one "?"
    // and not two. Converting them singly keeps the rest of the line when one has no byte.
    const QList<uint> Znaki = Text.toUcs4();
    for (const uint Znak : Znaki) {
        const auto Utf8 = QString::fromUcs4(reinterpret_cast<const char32_t*>(&Znak), 1).toStdString();
        const auto Bajt = os::Utf8ToCp1250(Utf8);
        Bytes.append(Bajt ? QByteArray::fromStdString(*Bajt) : QByteArray("?"));
    }
    return Bytes;
}

void TSalesOperations::IzpisNaDisplay(shell::TdZentavo&, const QStringList& Lines)
{
    try {
        if (!ComPort1.Open()) return;
        for (const QString& Line : Lines)
            if (!ComPort1.WriteStr(DisplayBytes(Line))) break;
    } catch (...) {
        // The display never stops the caller.
    }
    // Reached after a full write, a failed write and an exception alike, so the port is not held
    // between updates. Only an Open that answers false returns earlier.
    ComPort1.Close();
}

void TSalesOperations::IzpisNaPOSDisplay(shell::TdZentavo& Main, const QString& Vrstica1, const QString& Vrstica2)
{
    try {
        if (Polje(Main, "POSDisplay") == "Brez") return;
    } catch (...) {
        return;
    }
    // Folding runs before DisplayBytes, so "Š" leaves as "S" and not as byte 8A. It swaps one
    // character for one, so it does not change the width.
    IzpisNaDisplay(Main, {DSirina(DisplaySumniki(Vrstica1), SirinaDisplaya),
                          DSirina(DisplaySumniki(Vrstica2), SirinaDisplaya)});
}

// The drawer's results are not looked at: the receipt prints all the same.
void TSalesOperations::TiskajMPRacun(shell::TdZentavo& Main)
{
    const std::string Tiskalnik = Polje(Main, "POSTiskalnik");
    if (Polje(Main, "POSPredal") == "Tiskalnik") {
        // The pulse is a print job of its own, ended before the receipt is laid out, so an error
        // in the layout comes too late to hold it back. "Tiskalnik" is compared with exact case.
        RAWPrinter1.DocumentTitle = "Predal";
        RAWPrinter1.PrinterName = Tiskalnik;
        RAWPrinter1.BeginDoc();
        RAWPrinter1.WriteString(EscKodaPredal(Polje(Main, "POSTipTiskalnika")));
        RAWPrinter1.EndDoc();
    }
    const bool Ozek = Main.MaticniPodatki->FieldByName("SirinaPapirja")->AsInteger() == 58;
    Layouts_->NatisniMPRacun(Main, Ozek, IndeksPrinterja(Tiskalnik));
}

}  // namespace korvex::sales
