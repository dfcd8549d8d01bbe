/*
 * Offers the actions on one stored bill and carries them out through the main window's datasets
 * and sales operations. OdpriDokumentMeni puts the bill's key, number and creation time into three
 * hidden edits, and the actions read them from there. A storno and a copy first check that the
 * bill is still stored, load it into the main window's header, lines and payments, alter it there
 * and pass it to the common closing. A change of payment loads nothing there: it hands the amounts
 * to the payment window and puts the main window's total back afterwards.
 */
#include "app/sales/bill/dokument_meni_form.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/seznam_kopij_racunov_form.h"
#include "app/sales/bill/statement_parameters.h"
#include "app/sales/payment/zakljucek_racuna_form.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/obrezano.h"
#include "app/shell/ura_miruje.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

// Set as the constructor's last step, when all the controls of the menu exist.
ui::TFormRef<TDokumentMeni> DokumentMeni;

namespace {

using rezezo::dataset::TREZEZOQuery;

// The date-time texts of the menu, whatever the workstation's formats.
const QString OblikaDatumUre = QStringLiteral("dd.MM.yyyy HH:mm:ss");

// The position is what ties an entry to its handler: entry N here goes with entry N of Kliki in
// the constructor and of Gumb, Panel and Napis. Reorder both tables together.
constexpr std::array<shell::TVnosOkvirja, TDokumentMeni::SteviloVnosov> kVnosi{{
    {"Gumb1", "Panel1", "Label1", "SPREMENI STRANKO"},
    {"Gumb2", "Panel2", "Label2", "ODSTRANI STRANKO"},
    {"Gumb3", "Panel3", "Label3", "STORNO DOKUMENTA"},
    {"Gumb4", "Panel4", "Label4", "SPREMEMBA NAČINA PLAČILA"},
    {"Gumb5", "Panel5", "Label5", "KOPIJA DOKUMENTA"},
    {"Gumb6", "Panel6", "Label6", "DNEVNIK KOPIJ DOKUMENTA"},
    {"Gumb7", "Panel7", "Label7", "NATISNI VSE DOKUMENTE"},
}};

// The bill lines' select with the stored bill's key in place of the kind.
constexpr const char* PozicijeRacuna2 =
    "cast(0 as float) as naknada, superrabat, drugiopis, vpc1, vpc2, tujiddv, kalkrazlika, cast(0 as float) as "
    "nazalogi, cast(0 as float) as kriticna, cast('   ' as char(3)) as Enota, paket, dodatentekst from pozicije "
    "where kljuc = :kl1";

// A payment column of the stored bill: its payment line in a storno, and
// the form and stand-in kind of its line in a change of payment. A storno
// gives "DRUGO" the form "D", which the closing adds to Ostalo: under "O"
// (instalments) the two bills would not cancel.
struct TStolpecPlacila {
    // Column of dokumenti holding the amount. A further payment column must also be added to the
    // select in PreberiDokument and to the negated columns in StornirajDokument, as both actions
    // read the amount by this name.
    const char* Stolpec;
    const char* Vrsta;
    const char* OblikaStorna;
    const char* OblikaSpremembe;
};
// In the order of a storno's lines; a change of payment fills them in the
// order of kSpremembaPlacila.
constexpr TStolpecPlacila kGotovina{"Gotovina", "GOTOVINA", "G", "G"};
constexpr TStolpecPlacila kKartice{"Kartice", "KARTICA", "K", "K"};
constexpr TStolpecPlacila kOstalo{"Ostalo", "DRUGO", "D", "O"};
constexpr TStolpecPlacila kBoni{"Boni", "BON", "B", "B"};
constexpr TStolpecPlacila kNegotovina{"Negotovina", "NEGOTOVINA", "N", "N"};
// Holds pointers to the named constants because the storno recognises cash by comparing with
// &kGotovina; copies of the entries would break that test.
constexpr std::array<const TStolpecPlacila*, 5> kStorno{&kGotovina, &kKartice, &kOstalo, &kBoni, &kNegotovina};
constexpr std::array<const TStolpecPlacila*, 5> kSpremembaPlacila{&kGotovina, &kKartice, &kOstalo, &kNegotovina,
                                                                    &kBoni};

// Negated without a negative zero, which would show as "-0".
void Negiraj(TREZEZOQuery& Podatki, const char* Polje)
{
    // Works on the current record, which the caller must already have in edit state and has to
    // post afterwards.
    auto* Vrednost = Podatki.FieldByName(Polje);
    // 12.5 becomes -12.5, while 0 stays 0.0.
    Vrednost->SetAsFloat(Vrednost->AsFloat() == 0 ? 0.0 : -Vrednost->AsFloat());
}

// Milliseconds are dropped, since the text ends at seconds: 45292.5 gives "01.01.2024 12:00:00".
// The overload below reads such a text back.
QString DatumUra(rezezo::TDateTime Cas)
{
    int Leto = 0, Mesec = 0, Dan = 0, Ura = 0, Minuta = 0, Sekunda = 0, MSek = 0;
    rezezo::DecodeDate(Cas, Leto, Mesec, Dan);
    rezezo::DecodeTime(Cas, Ura, Minuta, Sekunda, MSek);
    return QDateTime(QDate(Leto, Mesec, Dan), QTime(Ura, Minuta, Sekunda)).toString(OblikaDatumUre);
}

// The date-time of a text of the menu; none for a text that is none.
std::optional<rezezo::TDateTime> DatumUra(const QString& Besedilo)
{
    const QDateTime Cas = QDateTime::fromString(Besedilo, OblikaDatumUre);
    if (!Cas.isValid()) return std::nullopt;
    const auto Datum = rezezo::TryEncodeDate(Cas.date().year(), Cas.date().month(), Cas.date().day());
    const auto Ura = rezezo::TryEncodeTime(Cas.time().hour(), Cas.time().minute(), Cas.time().second(), 0);
    // A date that Qt accepts may still be refused by the dataset's encoding; that counts as no
    // date-time too.
    if (!Datum || !Ura) return std::nullopt;
    return rezezo::ComposeDateTime(*Datum, *Ura);
}

// The main window's total and its label, put back however the change of
// payment ends: a bill open on the main window keeps its own.
class TZnesekOstane {
public:
    // Takes the values at construction, so it has to be created before the total or the label is
    // changed. Both objects must outlive it, as the destructor writes to them.
    TZnesekOstane(TSalesOperations& Prodaja, ui::TLabel& Napis)
        : Prodaja_(Prodaja), Napis_(Napis), Znesek_(Prodaja.ZnesekRacuna), Besedilo_(Napis.Caption())
    {
    }
    ~TZnesekOstane()
    {
        Prodaja_.ZnesekRacuna = Znesek_;
        Napis_.SetCaption(Besedilo_);
    }
    TZnesekOstane(const TZnesekOstane&) = delete;
    TZnesekOstane& operator=(const TZnesekOstane&) = delete;

private:
    TSalesOperations& Prodaja_;
    ui::TLabel& Napis_;
    double Znesek_;
    QString Besedilo_;
};

}  // namespace

TDokumentMeni::TDokumentMeni(shell::TdZentavo& Main)
    : TOkvirnoOkno(Main, QStringLiteral("Meni dokumenta"), QStringLiteral("RAČUN"), 60000),
      Komponente_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    NaslovMeniDokument = Okvir_.Naslov;
    // Never shown; they only carry the bill's identity as text. They are still empty here and are
    // filled between construction and ShowModal.
    for (ui::TEdit** Skrito : {&KateriDokument, &StevilkaRacuna, &DatumUraRacuna}) {
        *Skrito = new ui::TEdit(this);
        (*Skrito)->SetVisible(false);
    }
    KateriDokument->SetName("KateriDokument");
    StevilkaRacuna->SetName("StevilkaRacuna");
    DatumUraRacuna->SetName("DatumUraRacuna");
    // Owned by Komponente_, which deletes it, so the form needs no delete of its own.
    Dokument = new TREZEZOQuery(Komponente_.get());
    Dokument->SetName("Dokument");
    Dokument->SetDatabaseName("BAZA");
    Dokument->SetSessionName("POS");

    // In the order of kVnosi. The null belongs to the seventh entry, which has no action.
    static constexpr std::array<void (TDokumentMeni::*)(), SteviloVnosov> Kliki{
        &TDokumentMeni::Gumb1Click,       &TDokumentMeni::OdstraniStranko, &TDokumentMeni::StornirajDokument,
        &TDokumentMeni::SpremembaPlacila, &TDokumentMeni::KopijaDokumenta, &TDokumentMeni::DnevnikKopij,
        nullptr};
    constexpr int Top = 80, Step = 72, Left = 196;
    // Entries stand 72 apart from 80 down: the third, Index 2, is at 80 + 2 * 72 = 224 and gets
    // the text "3".
    for (std::size_t Index = 0; Index < kVnosi.size(); ++Index) {
        // Copied into the handler, which runs long after this loop has ended; the handler tests it
        // because the last entry is null.
        const auto Klik = Kliki[Index];
        const shell::TGradnikiVnosa Vnos =
            shell::ZgradiVnos(Okvir, kVnosi[Index], Left, Top + int(Index) * Step, QString::number(Index + 1),
                              [this, Klik](ui::TControl*) {
                                  if (Klik) (this->*Klik)();
                              });
        Gumb[Index] = Vnos.Gumb;
        Panel[Index] = Vnos.Panel;
        Napis[Index] = Vnos.Napis;
    }
    // The first entry acts differently by where it is touched: panel and label run Napis1Click,
    // while the handler passed in for the entry is Gumb1Click.
    Panel[0]->OnClick = [this](ui::TControl*) { Napis1Click(); };
    Napis[0]->OnClick = Panel[0]->OnClick;
    // The seventh entry is built so that the arrays are full, then hidden as it has nothing to
    // run.
    Gumb[6]->SetVisible(false);
    Panel[6]->SetVisible(false);
    Napis[6]->SetVisible(false);
    GumbNE = shell::GumbOkvirja(Okvir, "GumbNE", DesignWidth - 170, DesignHeight - 80, 150, 62,
                                QStringLiteral("ZAPRI"), 0x00FFAE1F);
    GumbNE->OnClick = [this](ui::TControl*) { GumbNEClick(); };
    // Comes after all controls are created, so that the layout finds every one of them.
    Razporedi(ui::Screen.Width(), ui::Screen.Height());
    DokumentMeni = this;
}

// Frees the Dokument query in the body, while the form's other members still exist.
TDokumentMeni::~TDokumentMeni() { Komponente_.reset(); }

void TDokumentMeni::Razporedi(int ScreenWidth, int ScreenHeight)
{
    shell::RazporediOkvir(*this, Okvir_, false, ScreenWidth, ScreenHeight);
}

// The main window knows its sales part only by a more general type, so the cast is checked on each
// call. Any other implementation ends in an exception, not in a null pointer passed on.
TSalesOperations& TDokumentMeni::Prodaja() const
{
    auto* Prodaja = dynamic_cast<TSalesOperations*>(&Main_.Prodaja());
    if (Prodaja == nullptr) throw std::logic_error("the document menu needs the sales screen's operations");
    return *Prodaja;
}

// Asks about the bill named in the title and returns the answer. The last argument is 2 for this
// question and 1 for the plain notices, whose result is ignored. The guard on Timer1 lasts until
// the answer is in.
bool TDokumentMeni::Vprasaj(const QString& Vrstica)
{
    const shell::TUraMiruje Ura(*Timer1);
    return Main_.AliSeStrinja(QStringLiteral("RAČUN - ") + StevilkaRacuna->Text(), Vrstica,
                              QStringLiteral("Za nadaljevanje klikniti \"potrditev\"!"), {}, 2);
}

// The inner block ends the guard on Timer1 before the menu closes. The menu closes whatever came
// of the list.
void TDokumentMeni::SpremeniStranko(const QString& KamVpisemIzbiro)
{
    {
        shell::TUraMiruje Ura(*Timer1);
        Main_.Zaledje().SeznamStrank(Main_, KamVpisemIzbiro, KateriDokument->Text(), StevilkaRacuna->Text());
    }
    Close();
}

// Works straight on the table, without PreberiDokument: if the bill is gone, the key matches no
// row and the update changes nothing. A refusal skips the update but closes the menu as well.
void TDokumentMeni::OdstraniStranko()
{
    if (Vprasaj(QStringLiteral("Z računa bo odstranjen kupec."))) {
        TREZEZOQuery& Ukaz = *Main_.Ukaz;
        NastaviBesedilo(Ukaz, {"update dokumenti", "set stranka = null", "where kljuc = :kljuc1"});
        TParametri(Ukaz).Tekst(KateriDokument->Text()).Preveri();
        Ukaz.ExecSQL();
    }
    Close();
}

// On true, Dokument stays open on the bill's row, and SpremembaPlacila takes its amounts from
// there; the storno and the copy use the call only as a check that the bill still exists. On
// false, the user has been told and the caller just closes the menu.
bool TDokumentMeni::PreberiDokument()
{
    NastaviBesedilo(*Dokument, {"select dokument, stevilka, datum, znesek, gotovina, kartice, negotovina, ostalo, "
                                "boni, vrstakartice1, kartica1, vrstakartice2, kartica2, kljuc from dokumenti",
                                "where kljuc = :kl1"});
    TParametri(*Dokument).Tekst(KateriDokument->Text()).Preveri();
    Dokument->Open();
    if (!Dokument->IsEmpty()) return true;
    Dokument->Close();
    const shell::TUraMiruje Ura(*Timer1);
    Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Račun ni več shranjen."),
                       QStringLiteral("Osveži seznam dokumentov!"), {}, 1);
    return false;
}

// Replaces the bill the main window holds: lines, header, customer, then payments. Call it only
// after PreberiDokument has returned true, as the header's fields are read without a test for an
// empty result.
void TDokumentMeni::NaloziRacun()
{
    const QString Kljuc = KateriDokument->Text();
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    // The second text continues the column list of the first, so the two must stay in this order
    // and fit together.
    NastaviBesedilo(Pozicije, {shell::MemPozicijeSelect1, PozicijeRacuna2});
    TParametri(Pozicije).Tekst(Kljuc).Preveri();
    Pozicije.Open();
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    NastaviBesedilo(Glava, {"select * from dokumenti where kljuc = :kl1"});
    TParametri(Glava).Tekst(Kljuc).Preveri();
    Glava.Open();

    // The bill's own customer, not the one of a bill the main window held;
    // a customer since removed from the list leaves the bill its code.
    const std::string Stranka = Glava.FieldByName("Stranka")->AsString();
    Prodaja().DolociStranko(Main_, QString::fromStdString(Stranka));
    if (Glava.FieldByName("Stranka")->AsString() != Stranka) {
        Glava.Edit();
        Glava.FieldByName("Stranka")->SetAsString(Stranka);
        Glava.Post();
    }
    // Payment lines of an earlier bill go with it.
    Main_.NacinPlacila->Close();
    Main_.NacinPlacila->Open();
}

// Closes the bill now in the main window's datasets. If that fails, the loaded bill is replaced by
// an empty one, except for a storno whose header has reached status 4. Kopija is needed because
// KopijaDokumenta sets status 4 itself before closing: from the status alone a failed copy would
// look like a stored storno and stay loaded.
void TDokumentMeni::ZakljuciNalozeni(bool Kopija)
{
    try {
        Prodaja().ZakljuciRacun(Main_, QStringLiteral("MESANO"));
    } catch (...) {
        // A cancelling bill stored before the failure stays, as the closing
        // leaves it: its next closing prints it and stores nothing.
        if (Kopija || Main_.DokMemDokument->FieldByName("Status")->AsInteger() != 4) {
            try {
                Prodaja().PripraviPrazenDokument(Main_, QStringLiteral("MP"));
            } catch (...) {
                // The error that ended the closing is the one to show.
            }
        }
        // The inner handler is finished by now, so this passes on the closing's error and not one
        // from the clearing. The callers then skip their Close, and the menu stays open.
        throw;
    }
}

// Turns the loaded bill into its own opposite: quantities, total and payments change sign, the
// header points to the original, and the result is closed as a new bill.
void TDokumentMeni::StornirajDokument()
{
    const TREZEZOQuery& Uporabniki = *Main_.Uporabniki;
    // A user dataset that is closed or empty counts as no permission. The menu stays open after
    // this notice, unlike after a refused question.
    if (!Uporabniki.Active() || Uporabniki.IsEmpty() || !Uporabniki.FieldByName("LahkoStorno")->AsBoolean()) {
        const shell::TUraMiruje Ura(*Timer1);
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Uporabnik nima dovoljenja za"),
                           QStringLiteral("storniranje računa!"), {}, 1);
        return;
    }
    // The question comes first, so a refusal leaves the main window's bill untouched and runs no
    // query.
    if (!Vprasaj(QStringLiteral("Račun bo storniran.")) || !PreberiDokument()) {
        Close();
        return;
    }
    NaloziRacun();
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    // Only the quantity is negated: 2 pieces at 10 become -2 at 10, which turns the line's value
    // around. Negating the price as well would cancel that out.
    for (Pozicije.First(); !Pozicije.Eof(); Pozicije.Next()) {
        Pozicije.Edit();
        Negiraj(Pozicije, "kolicina");
        Pozicije.FieldByName("status")->SetAsInteger(0);
        Pozicije.Post();
    }
    Pozicije.First();

    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    Glava.Edit();
    // The total and its parts change together, so they still agree: 50 paid as 20 in cash and 30
    // by card becomes -50, -20 and -30.
    for (const char* Stolpec : {"Znesek", "Gotovina", "Kartice", "Ostalo", "Boni", "Negotovina"})
        Negiraj(Glava, Stolpec);
    Glava.FieldByName("StornoRacun")->SetAsString(StevilkaRacuna->Text().toStdString());
    // The original's time comes from the menu's text, exact to the second. The header was loaded
    // from the stored bill, so without a readable time the field is cleared and keeps no value
    // from there.
    if (const auto Izdan = DatumUra(DatumUraRacuna->Text()))
        Glava.FieldByName("StornoDatumUra")->SetAsDateTime(*Izdan);
    else
        Glava.FieldByName("StornoDatumUra")->Clear();
    // The loaded header still has the stored bill's status. With 4 the closing would treat the
    // storno as a reprint.
    Glava.FieldByName("Status")->SetAsInteger(0);
    // The whole part is the day: 45292.5 becomes 45292. The storno bears today's date, not that of
    // the original.
    const rezezo::TDateTime Danes = std::floor(rezezo::LocalNow());
    for (const char* Datum : {"Datum", "DatumDok", "DatumDob"}) Glava.FieldByName(Datum)->SetAsDateTime(Danes);
    Glava.Post();
    // Read after the negation, so the main window shows the negative total.
    Prodaja().ZnesekRacuna = Glava.FieldByName("Znesek")->AsFloat();
    Prodaja().Racun().IzpisiZnesek();

    TREZEZOQuery& Placila = *Main_.NacinPlacila;
    for (const TStolpecPlacila* S : kStorno) {
        const double Znesek = Glava.FieldByName(S->Stolpec)->AsFloat();
        // The cash line is written even at zero, so there is at least one payment line. A bill of
        // 30 paid by card gives GOTOVINA 0 and KARTICA -30.
        if (Znesek == 0 && S != &kGotovina) continue;
        Placila.Append();
        Placila.FieldByName("VrstaPlacila")->SetAsString(S->Vrsta);
        // Already negative, as the header's columns were negated above.
        Placila.FieldByName("Znesek")->SetAsFloat(Znesek);
        Placila.FieldByName("Oblika")->SetAsString(S->OblikaStorna);
        Placila.Post();
    }
    ZakljuciNalozeni(false);
    Close();
}

// Asks no question first and leaves the main window's header and lines alone. The payment window
// gets the key, a mode text and the present payments.
void TDokumentMeni::SpremembaPlacila()
{
    if (!PreberiDokument()) {
        Close();
        return;
    }
    TSalesOperations& Prodaja = this->Prodaja();
    shell::TUraMiruje Ura(*Timer1);
    // Must stand before the total is overwritten below. It lives to the end of the method, so the
    // old total and label return only after the payment window has closed.
    TZnesekOstane Ostane(Prodaja, *Main_.LabelZnesekRacuna);
    TZakljucekRacuna* Okno = ui::Create<TZakljucekRacuna>(Main_, Prodaja);
    try {
        Okno->IzbranNacinPlacila->Open();
        Okno->NapolniNacinePlacila(QStringLiteral("G"));
        Okno->LabelZnesekRacuna->SetCaption(NaslovMeniDokument->Caption());
        Okno->LabelSkupajVrednost->SetVisible(false);
        Okno->VnosMode->SetText(QStringLiteral("SPREMEMBAPLACILA"));
        Okno->KateriDokument->SetText(KateriDokument->Text());
        Okno->ManjsaPisava(ui::Screen.Height());
        // The text holds a backslash followed by the letter n, not a line break.
        Okno->GumbTiskanje->SetCaption(QStringLiteral("Potrdi\\nspremembo\\nplačila"));
        // The loop's Gumb hides the menu's own array of that name.
        for (ui::TTouchButton* Gumb : {Okno->GumbDobavnica, Okno->GumbLastnaRaba, Okno->GumbKupec,
                                       Okno->GumbPopustZnesek, Okno->GumbPopustProcent, Okno->GumbOpomba})
            Gumb->SetEnabled(false);
        Prodaja.ZnesekRacuna = Dokument->FieldByName("Znesek")->AsFloat();
        // Only columns with an amount are entered: 20 in cash and 30 by card make two calls, "G"
        // with 20 and "K" with 30. Unlike in the storno, cash of zero is left out.
        for (const TStolpecPlacila* S : kSpremembaPlacila)
            if (const double Znesek = Dokument->FieldByName(S->Stolpec)->AsFloat(); Znesek != 0)
                Okno->DodajPlaciloOblike(QString::fromLatin1(S->OblikaSpremembe), QString::fromLatin1(S->Vrsta),
                                         Znesek);
    } catch (...) {
        // The window is deleted here only if preparing it fails; once ShowModal is reached, this
        // method no longer frees it.
        delete Okno;
        throw;
    }
    Okno->ShowModal();
}

// Loads and closes like the storno but keeps the lines, amounts and dates as stored and adds no
// payment lines. Only the header's status is changed.
void TDokumentMeni::KopijaDokumenta()
{
    if (!Vprasaj(QStringLiteral("Račun bo ponovno natisnjen.")) || !PreberiDokument()) {
        Close();
        return;
    }
    NaloziRacun();
    // A copy is a reprint whatever the document: a delivery note or an own
    // use (status 1) would otherwise be stored again under a new number.
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    Glava.Edit();
    Glava.FieldByName("Status")->SetAsInteger(4);
    Glava.Post();
    Prodaja().ZnesekRacuna = Glava.FieldByName("Znesek")->AsFloat();
    ZakljuciNalozeni(true);
    Close();
}

// Reads by key and number alone, with no check that the bill is still stored. The menu stays open
// behind the list.
void TDokumentMeni::DnevnikKopij()
{
    shell::TUraMiruje Ura(*Timer1);
    auto* Seznam = ui::Create<TSeznamKopijRacunov>(Main_);
    try {
        Seznam->KateriDokument->SetText(KateriDokument->Text());
        Seznam->StevilkaRacuna->SetText(StevilkaRacuna->Text());
        // Comes after the key and number are set, so the list knows its bill when it is filled.
        Seznam->NapolniTabelo();
        shell::NapisiNaslov(*Seznam->NaslovSeznama, QStringLiteral("KOPIJE RAČUNA ") + StevilkaRacuna->Text());
        Main_.UrediOkno(*Seznam, this);
    } catch (...) {
        delete Seznam;
        throw;
    }
    Seznam->ShowModal();
}

// The three parts are joined with hyphens, so "P1", "E1" and "25" give "P1-E1-25". The same text
// serves as the title, in the questions and, in a storno, as the number of the cancelled bill;
// Kreirano likewise becomes that bill's date and time. All of it must be set before ShowModal, as
// the actions read it from the edits.
void OdpriDokumentMeni(shell::TdZentavo& Main, const QString& Kljuc, const QString& PoslovniProstor,
                       const QString& ElektronskaNaprava, const QString& Stevilka, rezezo::TDateTime Kreirano)
{
    auto* Meni = ui::Create<TDokumentMeni>(Main);
    const QString Racun = PoslovniProstor + "-" + ElektronskaNaprava + "-" + Stevilka;
    Meni->KateriDokument->SetText(Kljuc);
    Meni->StevilkaRacuna->SetText(Racun);
    shell::NapisiNaslov(*Meni->NaslovMeniDokument, QStringLiteral("Račun ") + Racun);
    Meni->DatumUraRacuna->SetText(DatumUra(Kreirano));
    Meni->ShowModal();
}

}  // namespace korvex::sales
