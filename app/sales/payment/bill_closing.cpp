/*
 * Closes a sales bill: it checks that the bill may be closed, books its payment, stores it with
 * its tax record, confirms it fiscally, prints it and leaves a blank bill behind. TBillClosing
 * drives this from the quick cash and card buttons or from a call with another payment kind,
 * working on the main window's shared queries for header, lines, payment lines and settings. A
 * header whose Status is 4 is already stored and takes the shorter reprint road, which records a
 * numbered copy instead of storing again. The free functions do the arithmetic and the tax record
 * from what is passed to them. The order matters: checks come before the storing, the storing
 * before confirmation and printing, and the blank document after both.
 */
#include "app/sales/payment/bill_closing.h"

#include <QStringList>
#include <algorithm>
#include <string>
#include <utility>

#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/document_key.h"
#include "app/sales/bill/statement_parameters.h"
#include "app/sales/bill/transaction_scope.h"
#include "app/sales/sales_operations.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/login/prijava_form.h"
#include "app/shell/obrezano.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/os/number_format.h"
#include "platform/os/os_errors.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/touch_controls.h"

namespace korvex::sales {

using rezezo::dataset::TDataSet;
using rezezo::dataset::TREZEZOQuery;

namespace {

QString Besedilo(const TDataSet& Podatki, const char* Polje)
{
    return QString::fromStdString(Podatki.FieldByName(Polje)->AsString());
}

// Logged in means an open query that holds a row. Active is tested first, so IsEmpty is asked only
// of an open query.
bool Prijavljen(const TREZEZOQuery& Uporabniki) { return Uporabniki.Active() && !Uporabniki.IsEmpty(); }

// The operator's column, empty when nobody is logged in.
QString Uporabnik(const TREZEZOQuery& Uporabniki, const char* Polje)
{
    return Prijavljen(Uporabniki) ? Besedilo(Uporabniki, Polje) : QString();
}

// The width of the fiscal record's premise, device and number columns.
constexpr qsizetype DolzinaOznakeFurs = 20;

// The payment line each quick or dialog road appends: kind and form.
struct TPlacilo {
    const char* Nacin;
    const char* VrstaPlacila;
    const char* Oblika;
};
// DOBAVNICA and LASTNARABA both book form N, so both end in the header's Negotovina column. A kind
// that is not listed here appends no payment line.
constexpr TPlacilo Placila[] = {
    {"GOTOVINA", "GOTOVINA", "G"},
    {"KARTICA", "KARTICA", "K"},
    {"DOBAVNICA", "NEGOTOVINA", "N"},
    {"LASTNARABA", "NEGOTOVINA", "N"},
};

// The header's payment column of each form.
struct TStolpecPlacila {
    const char* Oblika;
    const char* Stolpec;
};
// Each Oblika in the first table needs a row here, since a form without one is added to no column
// by this table.
constexpr TStolpecPlacila StolpciPlacil[] = {
    {"G", "Gotovina"}, {"K", "Kartice"}, {"N", "Negotovina"}, {"B", "Boni"}, {"O", "Obroki"}, {"D", "Ostalo"},
};

// The header must already be in edit state. ZneskiPlacil zeroes the columns first, so the sums
// start from nothing and don't grow from one closing to the next.
void Pristej(TREZEZOQuery& Glava, const char* Stolpec, double Znesek)
{
    auto* Polje = Glava.FieldByName(Stolpec);
    Polje->SetAsFloat(Polje->AsFloat() + Znesek);
}

// The header's values, put back as they were when the closing fails before
// its commit: the bill on the screen is the one the cashier pressed on.
class TPosnetekGlave {
public:
    // Values are kept by field position, without names, so the header must keep the same fields in
    // the same order until Vrni.
    explicit TPosnetekGlave(TREZEZOQuery& Glava) : Glava_(Glava)
    {
        for (const auto* Polje : Glava.Fields()) Vrednosti_.push_back(Polje->AsVariant());
    }
    // Writes back only the fields that differ from the snapshot, in one Edit and Post. The header
    // must not be closed or given other fields in between.
    void Vrni()
    {
        Glava_.Edit();
        const auto& Polja = Glava_.Fields();
        for (std::size_t I = 0; I < Polja.size() && I < Vrednosti_.size(); ++I)
            if (!(Polja[I]->AsVariant() == Vrednosti_[I])) Polja[I]->SetAsVariant(Vrednosti_[I]);
        Glava_.Post();
    }

private:
    TREZEZOQuery& Glava_;
    std::vector<rezezo::dataset::TVariant> Vrednosti_;
};

// The minus-line flag of the main window holds the search's outcome only
// while the closing runs.
class TZastavicaStorna {
public:
    explicit TZastavicaStorna(ui::TCheckBox& Zastavica) : Zastavica_(Zastavica) {}
    // Clearing in the destructor covers each way out of the scope, a refused check and a failed
    // storing included. Copying is deleted so that no second object clears the same box at another
    // time.
    ~TZastavicaStorna() { Zastavica_.SetChecked(false); }
    TZastavicaStorna(const TZastavicaStorna&) = delete;
    TZastavicaStorna& operator=(const TZastavicaStorna&) = delete;

private:
    ui::TCheckBox& Zastavica_;
};

}  // namespace

TDDVSkupine DDVRazclenitev(const std::vector<TDDVVrstica>& Vrstice)
{
    TDDVSkupine Skupine;
    for (const TDDVVrstica& V : Vrstice) {
        // For type G the price alone is the line's amount and the quantity is ignored; for other
        // types it is quantity times price. The discount is a percentage: 10 leaves a factor of
        // 0.9.
        const double Znesek = (V.Tip == "G" ? V.Pc : V.Kolicina * V.Pc) * (1 - V.Rabat / 100);
        double* Osnova = nullptr;
        double* DDV = nullptr;
        // Two rates share the Z group and two the S group, yet each line is still split by the
        // rate it carries. The rates compared here are exact in binary floating point, so testing
        // them with == works for values entered as such.
        if (V.DDV == 8.5 || V.DDV == 9.5) {
            Osnova = &Skupine.ZOsnova;
            DDV = &Skupine.ZDDV;
        } else if (V.DDV == 20 || V.DDV == 22) {
            Osnova = &Skupine.SOsnova;
            DDV = &Skupine.SDDV;
        } else if (V.DDV == 4) {
            Osnova = &Skupine.POsnova;
            DDV = &Skupine.PDDV;
        } else {
            // A line with another rate, 0 for instance, enters no group, so the groups together
            // can come to less than the bill's amount.
            continue;
        }
        *DDV += Znesek * V.DDV / (V.DDV + 100);
        *Osnova += Znesek / (V.DDV / 100 + 1);
    }
    return Skupine;
}

// Splits at the first two hyphens: "P1-N2-123" gives P1, N2 and 123, and a further hyphen stays in
// the number. "P1-123" gives P1, an empty device and 123, while "123" gives only a number. The cut
// to 30 also falls on the first remainder, so device, hyphen and number share those 30 characters.
TDeliStorna DeliStornoRacuna(const QString& StornoRacun)
{
    // Before the hyphen, and what follows it cut to 30; without a hyphen
    // nothing, and the whole text.
    const auto Razdeli = [](const QString& Besedilo) {
        // Without a hyphen indexOf gives -1, so the remainder starts at position 0 and is the text
        // from its beginning.
        const qsizetype Vezaj = Besedilo.indexOf('-');
        return std::pair{Vezaj < 0 ? QString() : Besedilo.left(Vezaj), Besedilo.mid(Vezaj + 1, 30)};
    };
    const auto [Prostor, Ostanek] = Razdeli(StornoRacun);
    const auto [Naprava, Stevilka] = Razdeli(Ostanek);
    return {Prostor, Naprava, Stevilka};
}

// One receipt, the configured extra ones, and at most one more for a taxable customer or a
// non-cash amount. With StIzpisMP 3 and a taxable customer that is 1 + 1 + 2 = 4. With StIzpisMP 1
// the customer adds nothing, but the non-cash test is still tried. A setting of 0 or below still
// prints one.
int SteviloIzpisov(int StIzpisMP, bool KupecZavezanec, bool NegotovinaJeDobavnica, double Negotovina)
{
    int Izpisov = 1;
    if (KupecZavezanec && StIzpisMP > 1)
        ++Izpisov;
    else if (NegotovinaJeDobavnica && Negotovina != 0)
        ++Izpisov;
    return Izpisov + std::max(0, StIzpisMP - 1);
}

// The fiscal row is written from the callback that ShraniDokument is given, and the header's kind
// is read when that callback runs. Only kind MP gets a row. The storing and the row receive the
// same Cas, so their times can't drift apart.
void ShraniZDavcnimZapisom(const TDocumentStorage::TViri& Viri, TDocumentStorage::TNapredek Napredek,
                           const QString& SifraUporabnika, const TFursOsebe& Osebe, const QString& Dokument,
                           double ZnesekRacuna, rezezo::TDateTime Cas)
{
    TDocumentStorage(Viri, SifraUporabnika, Cas, std::move(Napredek)).ShraniDokument(Dokument, ZnesekRacuna, [&] {
        if (Besedilo(Viri.Glava, "Dokument") == "MP") VpisFurs(Viri, Osebe, Cas);
    });
}

// Writes one furs row for the bill in the header: its tax groups summed from the lines, the parts
// of the cancelled bill's number, and the operator's and customer's tax data. It runs in
// non-fiscal mode too, where only the orgzoi value differs.
void VpisFurs(const TDocumentStorage::TViri& Viri, const TFursOsebe& Osebe, rezezo::TDateTime Cas)
{
    const TREZEZOQuery& Glava = Viri.Glava;
    const TREZEZOQuery& Maticni = Viri.Maticni;
    const TREZEZOQuery& Furs = Viri.MaticniFURS;
    TREZEZOQuery& Pozicije = Viri.Pozicije;

    std::vector<TDDVVrstica> Vrstice;
    // Record numbers run from 1 to RecordCount inclusive, and the fields are read inside the
    // callback, while that record is the one being read.
    for (int Vrstica = 1; Vrstica <= Pozicije.RecordCount(); ++Vrstica)
        Pozicije.ReadRecordAt(Vrstica, [&] {
            Vrstice.push_back({Besedilo(Pozicije, "tip"), Pozicije.FieldByName("kolicina")->AsFloat(),
                               Pozicije.FieldByName("pc")->AsFloat(), Pozicije.FieldByName("rabat")->AsFloat(),
                               Pozicije.FieldByName("ddv")->AsFloat()});
        });
    const TDDVSkupine DDV = DDVRazclenitev(Vrstice);
    const TDeliStorna Storno = DeliStornoRacuna(Besedilo(Glava, "StornoRacun"));

    TREZEZOQuery& Ukaz = Viri.Ukaz;
    NastaviBesedilo(
        Ukaz,
        {"insert into furs",
         "(kljuc, zoi, datumuraposiljanja, davcna, datumuraracuna, stevilcenje, poslovniprostor, elektronskanaprava, "
         "stevilkaracuna, idkupca, znesekracuna, znesekpovracil, znesekzaplacilo,",
         " sstopnjaddv, sosnovaddv, sznesekddv, zstopnjaddv, zosnovaddv, zznesekddv, pstopnjaddv, posnovaddv, "
         "pznesekddv, oproscenedobave, dobave76clen, neobdavcljivedobave, posebnaureditev,",
         " prodajalec, neslovenec, naknadnoposiljanje, orgzoi, vsistemu, poslovniprostorstorna, "
         "elektronskanapravastorna, stevilkaracunastorna, datumuraracunastorna)",
         "values (:kljuc, :zoi, :datumuraposiljanja, :davcna, :datumuraracuna, :stevilcenje, :poslovniprostor, "
         ":elektronskanaprava, :stevilkaracuna, :idkupca, :znesekracuna, :znesekpovracil, :znesekzaplacilo,",
         " :sstopnjaddv, :sosnovaddv, :sznesekddv, :zstopnjaddv, :zosnovaddv, :zznesekddv, :pstopnjaddv, "
         ":posnovaddv, :pznesekddv, :oproscenedobave, :dobave76clen, :neobdavcljivedobave, :posebnaureditev,",
         " :prodajalec, :neslovenec, :naknadnoposiljanje, :orgzoi, :vsistemu, :poslovniprostorstorna, "
         ":elektronskanapravastorna, :stevilkaracunastorna, :datumuraracunastorna)"});
    // The values are handed over without names, so the calls must follow the order of the
    // placeholders in the values list. A column added to the statement needs its call at the same
    // place here, or the later values move to the wrong columns.
    TParametri P(Ukaz);
    P.Tekst(KljucDokumenta(Besedilo(Glava, "Dokument"), Besedilo(Glava, "Stevilka"), Besedilo(Glava, "Leto"),
                           Besedilo(Maticni, "StevilkaKase"), Besedilo(Maticni, "KodaEnote")));
    // The zoi column starts empty; the value worked out for this bill goes to orgzoi further down.
    // Sending time and bill time both take the moment of the closing.
    P.Tekst(QString()).DatumCas(Cas).Tekst(Furs, "Davcna").DatumCas(Cas).Tekst(QStringLiteral("B"));
    P.Tekst(Furs, "OznakaPoslovnegaProstora").Tekst(Furs, "OznakaElektronskeNaprave").Tekst(Glava, "Stevilka");
    P.Tekst(Osebe.IDKupca);
    // The bill's amount is also the amount to pay, with 0 for the returns between them.
    P.Float(Glava, "Znesek").Float(0).Float(Glava, "Znesek");
    // The groups' rates as the tax authority names them, whatever rate of
    // the group the lines carried.
    P.Float(22).Float(DDV.SOsnova).Float(DDV.SDDV);
    P.Float(9.5).Float(DDV.ZOsnova).Float(DDV.ZDDV);
    P.Float(4).Float(DDV.POsnova).Float(DDV.PDDV);
    P.Float(0).Float(0).Float(0).Float(0);
    P.Tekst(Osebe.DavcnaProdajalca).Boolean(false).Boolean(false);
    // VirZOIRacuna is called only in fiscal mode and with the same Cas as the row's bill time.
    // Otherwise the column holds a fixed text.
    P.Tekst(Osebe.Fiskalno ? VirZOIRacuna(Glava, Furs, Cas) : QStringLiteral("ORGZOI"));
    P.Boolean(Furs.FieldByName("Produkcija")->AsBoolean());
    P.Tekst(Storno.PoslovniProstor).Tekst(Storno.ElektronskaNaprava).Tekst(Storno.Stevilka);
    P.DatumCas(Glava, "StornoDatumUra");
    P.Preveri();
    Ukaz.ExecSQL();
}

// The handlers capture this object, so it must not outlive Main or be moved while they are set.
TBillClosing::TBillClosing(shell::TdZentavo& Main, TSalesOperations& Prodaja) : Main_(Main), Prodaja_(Prodaja)
{
    Main_.GumbGotovina->OnClick = [this](ui::TControl*) { GumbGotovinaClick(); };
    Main_.GumbKartica->OnClick = [this](ui::TControl*) { GumbKarticaClick(); };
}

// Taking the handlers off keeps a later press from calling into a destroyed object.
TBillClosing::~TBillClosing()
{
    Main_.GumbGotovina->OnClick = {};
    Main_.GumbKartica->OnClick = {};
}

void TBillClosing::GumbGotovinaClick() { HitriGumb(QStringLiteral("GOTOVINA")); }

void TBillClosing::GumbKarticaClick() { HitriGumb(QStringLiteral("KARTICA")); }

// A press without bill lines does nothing and shows no message; LahkoZakljuci has a message for
// callers that come to ZakljuciRacun directly. The blank document is prepared once more here,
// after any login that ZakljuciRacun asked for. An exception from the closing skips this, so the
// bill stays on the screen.
void TBillClosing::HitriGumb(const QString& Nacin)
{
    const TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    if (!Pozicije.Active() || Pozicije.IsEmpty()) return;
    ZakljuciRacun(Nacin);
    Prodaja_.PripraviPrazenDokument(Main_, QStringLiteral("MP"));
}

void TBillClosing::ZakljuciRacun(const QString& Nacin)
{
    // One reading of the clock, the status and the fiscal mode: every step
    // of this closing decides by them, also after the header is the stored
    // bill's.
    const rezezo::TDateTime Cas = rezezo::LocalNow();
    // Status is read before Shrani, which sets it to 4. Read after that, a bill just stored would
    // pass for a reprint: it would get no fiscal confirmation and would be recorded as a copy.
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    Ponatis_ = Glava.FieldByName("Status")->AsInteger() == 4;
    const bool Fiskalno = Main_.AliZaresFURS();

    Zacetek(Cas);
    {
        TZastavicaStorna Zastavica(*Main_.StornoRacun);
        // The reason has already been shown by LahkoZakljuci, and nothing has been stored at this
        // point.
        if (!LahkoZakljuci(Fiskalno)) os::Abort();
        if (!Ponatis_) {
            Shrani(Nacin, Cas, Fiskalno);
        } else {
            // A reprint's payment line counts nowhere; it goes with the bill.
            PlacilnaVrstica(Nacin);
        }
    }
    // A reprint keeps the mark and the EOR its first receipt carried: a
    // bill left without an EOR is confirmed from the fiscal records.
    if (Fiskalno && !Ponatis_ && Besedilo(Glava, "Dokument") == "MP") PotrdiFiskalno(Main_, Cas);
    // The copy is committed before printing, so one whose printing fails still counts and the next
    // reprint takes the following number.
    if (Ponatis_ && Besedilo(Glava, "Dokument") == "MP") ZapisKopije(Cas);
    Izpisi();
    if (Main_.MaticniPodatki->FieldByName("KuhinjaPoRacunu")->AsBoolean())
        Prodaja_.TiskajKuhinjo(Main_, QStringLiteral("0"));
    Main_.NacinPlacila->Close();
    Prodaja_.PripraviPrazenDokument(Main_, QStringLiteral("MP"));
    // The login comes after the blank document is ready. The label is set once the login returns
    // and goes empty when nobody is logged in.
    if (Main_.MaticniPodatki->FieldByName("PrijavaPoMPRacunu")->AsBoolean()) {
        shell::PokaziPrijavo(Main_, Main_.LabelVerzija->Caption());
        Main_.LabelUporabnik->SetCaption(Uporabnik(*Main_.Uporabniki, "Naziv1"));
    }
}

// Brings the settings' year up to date and shows the operator and the amount on the customer
// display. It runs before the checks, so a closing that is then refused has done both already.
void TBillClosing::Zacetek(rezezo::TDateTime Cas)
{
    int Leto = 0, Mesec = 0, Dan = 0;
    rezezo::DecodeDate(Cas, Leto, Mesec, Dan);
    const std::string Letos = std::to_string(Leto);
    TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    // The settings row is written only when the year has changed, so at most the first closing of
    // a year edits it.
    if (Maticni.FieldByName("Leto")->AsString() != Letos) {
        Maticni.Edit();
        Maticni.FieldByName("Leto")->SetAsString(Letos);
        Maticni.Post();
        Main_.TrenutnoTekoceLeto->SetText(QString::fromStdString(Letos));
    }
    Prodaja_.IzpisNaPOSDisplay(
        Main_, QStringLiteral("Z vami:") + Uporabnik(*Main_.Uporabniki, "Naziv1"),
        QStringLiteral("Za plačilo:") +
            QString::fromStdString(os::FloatToStrF(Prodaja_.ZnesekRacuna, os::ffNumber, 9, 2)));
}

// Each refusal shows its message and returns false. The tests go from the bill itself to the
// operator, then to the reference of the cancelled bill. Besides the minus flag, the only change
// made here is emptying the header's StornoRacun, and that happens only on the way to true.
bool TBillClosing::LahkoZakljuci(bool Fiskalno)
{
    TREZEZOQuery& Pozicije = *Main_.MemPozicije;
    if (!Pozicije.Active() || Pozicije.IsEmpty()) {
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Račun je prazen."),
                           QStringLiteral("Izdaja praznega računa ni mogoča!"), {}, 1);
        return false;
    }
    const TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    if (Maticni.FieldByName("ObvezenProdajalec")->AsBoolean() && !Main_.Uporabniki->Active()) {
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Nihče ni prijavljen."),
                           QStringLiteral("Obvezna prijava!"), {}, 1);
        return false;
    }
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    // A reprint writes no new fiscal record, so the lengths matter only for a bill about to be
    // stored. A reference of 25 characters without a hyphen becomes a number of 25 and is refused.
    if (!Ponatis_ && Besedilo(Glava, "Dokument") == "MP") {
        // The fiscal record holds each part of the cancelled bill's number
        // in 20 characters: a longer one would be cut without a word.
        const TDeliStorna Deli = DeliStornoRacuna(Besedilo(Glava, "StornoRacun"));
        for (const QString* Del : {&Deli.PoslovniProstor, &Deli.ElektronskaNaprava, &Deli.Stevilka})
            if (Del->size() > DolzinaOznakeFurs) {
                Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Razlaga minus pozicije je predolga!"),
                                   QStringLiteral("Določi original račun!"), {}, 1);
                return false;
            }
    }
    // Outside fiscal mode, and with the setting off, minus lines need no explanation: the flag is
    // not set and the header keeps its StornoRacun as it is.
    if (!Fiskalno && !Maticni.FieldByName("RazlagaStorna")->AsBoolean()) return true;

    // The amount-discount line is a minus line of its own kind: it needs no
    // cancelled bill.
    bool Minus = false;
    // Stops at the first line that counts as minus. A quantity of -1 on an article sets it; -1 on
    // POPUST does not.
    for (int Vrstica = 1; Vrstica <= Pozicije.RecordCount() && !Minus; ++Vrstica)
        Pozicije.ReadRecordAt(Vrstica, [&] {
            Minus = Pozicije.FieldByName("kolicina")->AsFloat() < 0 && Besedilo(Pozicije, "sifra") != "POPUST";
        });
    Main_.StornoRacun->SetChecked(Minus);
    if (Minus) {
        if (!shell::Obrezano(Besedilo(Glava, "StornoRacun")).isEmpty()) return true;
        Main_.AliSeStrinja(QStringLiteral("OBVESTILO"), QStringLiteral("Razlaga minus pozicije je obvezen podatek!"),
                           QStringLiteral("Določi original račun!"), {}, 1);
        return false;
    }
    // A bill without minus lines cancels nothing. A reference left in the header would be split by
    // VpisFurs into the cancelled bill's columns, so it is emptied. The header may already be in
    // edit, and then that edit is continued and posted.
    if (Glava.State() != rezezo::dataset::dsEdit && Glava.State() != rezezo::dataset::dsInsert) Glava.Edit();
    Glava.FieldByName("StornoRacun")->Clear();
    Glava.Post();
    return true;
}

// Books the whole bill amount as one line. For a kind outside the table it returns false and
// leaves the payment lines as they stand; Shrani uses the result to know whether it has a line to
// take back.
bool TBillClosing::PlacilnaVrstica(const QString& Nacin)
{
    const auto* Placilo = std::find_if(std::begin(Placila), std::end(Placila),
                                       [&Nacin](const TPlacilo& P) { return Nacin == QLatin1String(P.Nacin); });
    if (Placilo == std::end(Placila)) return false;
    TREZEZOQuery& Vrstice = *Main_.NacinPlacila;
    Vrstice.Append();
    Vrstice.FieldByName("VrstaPlacila")->SetAsString(Placilo->VrstaPlacila);
    Vrstice.FieldByName("Znesek")->SetAsFloat(Prodaja_.ZnesekRacuna);
    Vrstice.FieldByName("Oblika")->SetAsString(Placilo->Oblika);
    Vrstice.Post();
    return true;
}

// Rebuilds the header's payment columns from the payment lines. Cash of 10 and cards of 5 and 7
// give Gotovina 10, Kartice 12, Kartica1 5 and Kartica2 7. It must run after PlacilnaVrstica, or
// the line of a quick button would be missing from the sums.
void TBillClosing::ZneskiPlacil()
{
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    Glava.Edit();
    for (const char* Stolpec : {"Gotovina", "Kartice", "Negotovina", "Obroki", "Boni", "Ostalo", "Kartica1", "Kartica2"})
        Glava.FieldByName(Stolpec)->SetAsFloat(0);
    Glava.FieldByName("VrstaKartice1")->SetAsString("");
    Glava.FieldByName("VrstaKartice2")->SetAsString("");
    Glava.Post();

    TREZEZOQuery& Vrstice = *Main_.NacinPlacila;
    for (Vrstice.First(); !Vrstice.Eof(); Vrstice.Next()) {
        const double Znesek = Vrstice.FieldByName("Znesek")->AsFloat();
        const QString Oblika = Besedilo(Vrstice, "Oblika");
        const QString Vrsta = Besedilo(Vrstice, "VrstaPlacila");
        Glava.Edit();
        for (const TStolpecPlacila& S : StolpciPlacil)
            if (Oblika == QLatin1String(S.Oblika)) Pristej(Glava, S.Stolpec, Znesek);
        // A coupon counts among the other amounts whatever its form: one of
        // form "D" twice.
        if (Vrsta.startsWith(QLatin1String("KU"))) {
            Pristej(Glava, "Ostalo", Znesek);
            Glava.FieldByName("VrstaKupona")->SetAsString(Vrsta.toStdString());
        }
        // Kartice above sums all card lines, while a slot holds the amount and kind of a single
        // one. The first slot counts as free while its amount is 0, which is why both are zeroed
        // at the start.
        if (Oblika == "K") {
            // Two slots: a third card takes the second's place.
            const char* Slot = Glava.FieldByName("Kartica1")->AsFloat() == 0 ? "1" : "2";
            Glava.FieldByName(std::string("Kartica") + Slot)->SetAsFloat(Znesek);
            Glava.FieldByName(std::string("VrstaKartice") + Slot)->SetAsString(Vrsta.toStdString());
        }
        Glava.Post();
    }
    Vrstice.First();
}

// Stores a new bill and turns the header into that stored bill. If anything fails up to the end of
// the storing, the header and payment lines are put back and the error goes on to the caller, so
// neither confirmation nor printing follows.
void TBillClosing::Shrani(const QString& Nacin, rezezo::TDateTime Cas, bool Fiskalno)
{
    // What the closing changes before its commit, so that a failure leaves
    // the bill as it was pressed on: the header and the appended payment
    // line (the storing puts the settings copy's counter back itself).
    TREZEZOQuery& Glava = *Main_.DokMemDokument;
    TREZEZOQuery& Placila = *Main_.NacinPlacila;
    // A pending edit is posted before the snapshot is taken, so what the cashier typed belongs to
    // the state that a failure restores.
    if (Glava.State() == rezezo::dataset::dsEdit || Glava.State() == rezezo::dataset::dsInsert) Glava.Post();
    TPosnetekGlave Posnetek(Glava);
    // Stays false until the line has been posted, so the cleanup deletes only a line this call
    // added. That line was appended, which is why it is looked for at the end.
    bool Dodana = false;
    try {
        Dodana = PlacilnaVrstica(Nacin);
        ZneskiPlacil();
        // IP and LR keep their kind when stored; any other kind in the header is stored as MP.
        const QString Vrsta = Besedilo(Glava, "Dokument");
        const TREZEZOQuery& Kupec = *Main_.Stranka;
        ShraniZDavcnimZapisom(
            TSalesOperations::ViriShranjevanja(Main_), TSalesOperations::NapredekShranjevanja(Main_),
            Uporabnik(*Main_.Uporabniki, "SifraUporabnika"),
            {Kupec.Active() && !Kupec.IsEmpty() ? Besedilo(Kupec, "ID") : QString(),
             Uporabnik(*Main_.Uporabniki, "Davcna"), Fiskalno},
            Vrsta == "IP" || Vrsta == "LR" ? Vrsta : QStringLiteral("MP"), Prodaja_.ZnesekRacuna, Cas);
    } catch (...) {
        try {
            Posnetek.Vrni();
            if (Dodana) {
                Placila.Last();
                Placila.Delete();
                Placila.First();
            }
        } catch (...) {
            // The error that ended the closing is the one to show.
        }
        throw;
    }
    Main_.StornoRacun->SetChecked(false);
    // The header is now the stored bill: a later press reprints it.
    const TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    const TREZEZOQuery& Furs = *Main_.MaticniPodatkiFURS;
    // Status 4 makes the next ZakljuciRacun a reprint. The key is built from the same fields as in
    // VpisFurs, so the copies find the same bill, and ZapisKopije later reads the key, premise and
    // device from this header.
    Glava.Edit();
    Glava.FieldByName("Status")->SetAsInteger(4);
    Glava.FieldByName("Kljuc")->SetAsString(
        KljucDokumenta(Besedilo(Glava, "Dokument"), Besedilo(Glava, "Stevilka"), Besedilo(Glava, "Leto"),
                       Besedilo(Maticni, "StevilkaKase"), Besedilo(Maticni, "KodaEnote"))
            .toStdString());
    Glava.FieldByName("PoslovniProstor")->SetAsString(Furs.FieldByName("OznakaPoslovnegaProstora")->AsString());
    Glava.FieldByName("ElektronskaNaprava")->SetAsString(Furs.FieldByName("OznakaElektronskeNaprave")->AsString());
    Glava.Post();
}

// Adds a row for this reprint and raises the bill's counter to the same number: a bill with Kopija
// 0 gets copy 1. The bill is found by the header's Kljuc, so the header must be that of a stored
// bill.
void TBillClosing::ZapisKopije(rezezo::TDateTime Cas)
{
    const TREZEZOQuery& Glava = *Main_.DokMemDokument;
    const std::int32_t Kopija = Glava.FieldByName("Kopija")->AsInteger() + 1;
    TREZEZOQuery& Ukaz = *Main_.Ukaz;
    // The copy's number and its record agree: both or neither.
    TTransakcija Transakcija(*Main_.REZEZODatabase1, {"dokumentikopije", "dokumenti"});
    NastaviBesedilo(Ukaz, {"insert into dokumentikopije",
                           "(kopija, dokument, stevilka, leto, izpisano, sifrauporabnika, poslovalnica, kljuc, "
                           "poslovniprostor, elektronskanaprava)",
                           "values (:kopija, :dokument, :stevilka, :leto, :izpisano, :sifrauporabnika, :poslovalnica, "
                           ":kljuc, :poslovniprostor, :elektronskanaprava)"});
    TParametri Zapis(Ukaz);
    Zapis.Integer(Kopija).Tekst(Glava, "Dokument").Tekst(Glava, "Stevilka").Tekst(Glava, "Leto").DatumCas(Cas);
    Zapis.Tekst(Uporabnik(*Main_.Uporabniki, "SifraUporabnika")).Tekst(Glava, "Poslovalnica").Tekst(Glava, "Kljuc");
    Zapis.Tekst(Glava, "PoslovniProstor").Tekst(Glava, "ElektronskaNaprava");
    Zapis.Preveri();
    Ukaz.ExecSQL();

    // The same command object is used again: its text is replaced once the insert has run, and the
    // new parameters are bound afresh.
    NastaviBesedilo(Ukaz, {"update dokumenti set kopija = :kopija1", "where kljuc = :kl1"});
    TParametri Stevec(Ukaz);
    Stevec.Integer(Kopija).Tekst(Glava, "Kljuc");
    Stevec.Preveri();
    Ukaz.ExecSQL();
    // Confirmed only after both statements have run; an exception in either one skips this.
    Transakcija.Potrdi();
}

// The customer counts as taxable only when the header names one, the customer query holds a row
// and that row says "Da". For a new bill Negotovina is the sum ZneskiPlacil has just made; a
// reprint uses the amount its header carries, since its extra payment line is not summed.
void TBillClosing::Izpisi()
{
    const TREZEZOQuery& Glava = *Main_.DokMemDokument;
    const TREZEZOQuery& Maticni = *Main_.MaticniPodatki;
    const TREZEZOQuery& Kupec = *Main_.Stranka;
    const bool Zavezanec = !shell::Obrezano(Besedilo(Glava, "Stranka")).isEmpty() && Kupec.Active() &&
                           !Kupec.IsEmpty() && Besedilo(Kupec, "AliZavezanec") == "Da";
    const int Izpisov = SteviloIzpisov(Maticni.FieldByName("StIzpisMP")->AsInteger(), Zavezanec,
                                       Maticni.FieldByName("NegotovinaJeDobavnica")->AsBoolean(),
                                       Glava.FieldByName("Negotovina")->AsFloat());
    for (int I = 0; I < Izpisov; ++I) Prodaja_.TiskajMPRacun(Main_);
}

}  // namespace korvex::sales
