/*
 * Carries out one report run on a form that the caller's factory makes. TVhodPorocila carries all
 * the input: NastavitveTiskanja fills in the paper width and the printer, the caller the rest,
 * before IzvediPorocilo hands it to Pripravi and then picks the layout.
 */
#include "app/backoffice/reports/izpis_porocila.h"

#include "app/backoffice/obdobje.h"
#include "app/sales/printer_choice.h"
#include "app/shell/dzentavo_form.h"
#include "engine/core/values/date_time.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::backoffice {

TIzpisPorocila::TIzpisPorocila(const rezezo::dataset::TREZEZODatabase& Baza)
    : Lastnik_(std::make_unique<rezezo::dataset::TComponent>(nullptr))
{
    PrometArtiklov = new rezezo::dataset::TREZEZOQuery(Lastnik_.get());
    PrometArtiklov->SetName("PrometArtiklov");
    PrometArtiklov->SetSessionName(Baza.SessionName());
    PrometArtiklov->SetDatabaseName(Baza.DatabaseName());
}

// Defined here because the header only declares TComponent, and the unique_ptr needs the full type
// to delete it.
TIzpisPorocila::~TIzpisPorocila() = default;

bool TIzpisPorocila::Pripravi(const TVhodPorocila& Vhod)
{
    auto& Q = *PrometArtiklov;
    // Closed and cleared first, so that a second call replaces the statement instead of adding to
    // it. The parameters are looked up by name, so the statement's lines must be in before they
    // are bound.
    Q.Close();
    Q.SQL().Clear();
    for (const QString& Vrstica : Vhod.Ukaz) Q.SQL().Add(Vrstica.toStdString());
    Q.ParamByName("dat1")->SetParamDate(DanParametra(Vhod.Od));
    Q.ParamByName("dat2")->SetParamDate(DanParametra(Vhod.Do));
    Q.ParamByName("doku1")->SetParamText(Vhod.KateriDokument.toStdString());
    Q.Open();
    PostaviNaslove(Vhod.KateriDokument, Vhod.Od, Vhod.Do);
    const int Indeks = sales::IndeksPrinterja(Vhod.POSTiskalnik.toStdString());
    // Both layouts get the printer, as the paper width chooses between them only later.
    QuickRep2().SetPrinterIndex(Indeks);
    QuickRep3().SetPrinterIndex(Indeks);
    return !Q.IsEmpty();
}

bool IzvediPorocilo(shell::TdZentavo& Main, const TNovIzpisPorocila& Nov, const TVhodPorocila& Vhod)
{
    // Holds the form until the print is done, since the layouts belong to it.
    const std::unique_ptr<TIzpisPorocila> Izpis = Nov(Main);
    if (!Izpis->Pripravi(Vhod)) {
        Main.AliSeStrinja("OBVESTILO", QStringLiteral("POROČILO JE PRAZNO!"), QStringLiteral("IZBERITE DRUGO OBDOBJE"),
                          {}, 1);
        return false;
    }
    Izpis->Postavitev(Vhod.SirinaPapirja).Print();
    return true;
}

// Leaves the other fields of Vhod alone. Without this call the width stays 0, which selects the
// wide layout.
void NastavitveTiskanja(const shell::TdZentavo& Main, TVhodPorocila& Vhod)
{
    const auto& Maticni = *Main.MaticniPodatki;
    Vhod.SirinaPapirja = Maticni.FieldByName("SirinaPapirja")->AsInteger();
    Vhod.POSTiskalnik = QString::fromStdString(Maticni.FieldByName("POSTiskalnik")->AsString());
}

QString DatumNaslova(const QDate& Datum) { return Datum.toString(QStringLiteral("dd.MM.yyyy")); }

double Stevilo(const report::TFieldValue& Vrednost)
{
    // Any value not held as a double counts as 0 too, not just a null.
    const double* V = std::get_if<double>(&Vrednost);
    return V != nullptr ? *V : 0;
}

}  // namespace korvex::backoffice
