// The fiscal half of a closing: the stored retail bill's protective mark
// and its confirmation by the tax authority, after the commit and outside
// any transaction (the library's calls and the pauses take seconds).
#include "app/sales/payment/bill_closing.h"

#include <memory>

#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/statement_parameters.h"
#include "app/sales/davcna_blagajna_form.h"
#include "app/shell/dzentavo_form.h"
#include "app/shell/obrezano.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::sales {

namespace {

QString Dve(int Vrednost) { return QStringLiteral("%1").arg(Vrednost, 2, 10, QChar('0')); }

}  // namespace

QString VirZOI(const QString& Davcna, rezezo::TDateTime Cas, const QString& Stevilka, const QString& Prostor,
               const QString& Naprava, double Znesek)
{
    int Leto = 0, Mesec = 0, Dan = 0, Ura = 0, Minuta = 0, Sekunda = 0, Milisekunda = 0;
    rezezo::DecodeDate(Cas, Leto, Mesec, Dan);
    rezezo::DecodeTime(Cas, Ura, Minuta, Sekunda, Milisekunda);
    // Each text as the invoice carries it, and the amount as its
    // InvoiceAmount: the service checks the mark against those.
    return shell::Obrezano(Davcna) + Dve(Dan) + "." + Dve(Mesec) + "." +
           QStringLiteral("%1").arg(Leto, 4, 10, QChar('0')) + " " + Dve(Ura) + ":" + Dve(Minuta) + ":" +
           Dve(Sekunda) + shell::Obrezano(Stevilka) + shell::Obrezano(Prostor) + shell::Obrezano(Naprava) +
           ZnesekXML(Znesek);
}

QString VirZOIRacuna(const rezezo::dataset::TREZEZOQuery& Glava, const rezezo::dataset::TREZEZOQuery& Furs,
                     rezezo::TDateTime Cas)
{
    const auto Polje = [](const rezezo::dataset::TREZEZOQuery& Podatki, const char* Ime) {
        return QString::fromStdString(Podatki.FieldByName(Ime)->AsString());
    };
    return VirZOI(Polje(Furs, "Davcna"), Cas, Polje(Glava, "Stevilka"), Polje(Furs, "OznakaPoslovnegaProstora"),
                  Polje(Furs, "OznakaElektronskeNaprave"), Glava.FieldByName("Znesek")->AsFloat());
}

void TBillClosing::PotrdiFiskalno(shell::TdZentavo& Main, rezezo::TDateTime Cas)
{
    using rezezo::dataset::TREZEZOQuery;
    const TREZEZOQuery& Glava = *Main.DokMemDokument;
    // The header is the stored bill's: its key is the fiscal record's, and
    // the source the one its insert kept.
    const QString Kljuc = QString::fromStdString(Glava.FieldByName("Kljuc")->AsString());
    const QString Vir = VirZOIRacuna(Glava, *Main.MaticniPodatkiFURS, Cas);

    // Closed on every path, also when a call raises.
    const std::unique_ptr<TDavcnaBlagajna> Davcna(ui::Create<TDavcnaBlagajna>(Main));
    const QString Oznaka = Davcna->KodirajZOI(Vir);

    TREZEZOQuery& Ukaz = *Main.Ukaz;
    NastaviBesedilo(Ukaz, {"update furs", "set ZOI = :zaskod1,", "    OrgZOI = :zaskod2", "where kljuc = :kl1"});
    TParametri P(Ukaz);
    P.Tekst(Oznaka).Tekst(Vir).Tekst(Kljuc);
    P.Preveri();
    Ukaz.ExecSQL();

    QString Odgovor;
    Davcna->PotrjujRacun(Kljuc, Vir, Odgovor);
}

}  // namespace korvex::sales
