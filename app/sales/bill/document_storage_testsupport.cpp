/*
 * Builds a bill through plain datasets and stores it with no window involved. The constructor
 * opens the database, creates the queries over it and opens the settings, which later calls read.
 * A test then calls NovRacun for the header, Vrstica once for each line and Shrani to hand
 * everything to TDocumentStorage. The header and line datasets carry the bill between these calls,
 * so NovRacun has to come first.
 */
#include "app/sales/bill/document_storage_testsupport.h"

#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::testing {

namespace {

// The query has no owner component, so the returned pointer alone keeps it alive. Each string
// becomes one line of the SQL; an empty list, as for Ukaz, leaves the text to be filled in later.
std::unique_ptr<rezezo::dataset::TREZEZOQuery> PoizvedbaBlagajne(std::initializer_list<const char*> Vrstice)
{
    auto Query = std::make_unique<rezezo::dataset::TREZEZOQuery>(nullptr);
    Query->SetDatabaseName("BAZA");
    for (const char* Vrstica : Vrstice) Query->SQL().Add(Vrstica);
    return Query;
}

}  // namespace

TBlagajnaBrezOkna::TBlagajnaBrezOkna(const std::string& Folder, const QString& Leto, bool OdprteTabele)
{
    Baza = std::make_unique<rezezo::dataset::TREZEZODatabase>(nullptr);
    Baza->SetDatabaseName("BAZA");
    Baza->SetDirectory(Folder);
    Baza->SetKeepTablesOpen(OdprteTabele);
    Baza->Open();
    Glava = PoizvedbaBlagajne({"select * from dokumenti where dokument = 'XX'"});
    Pozicije = PoizvedbaBlagajne({shell::MemPozicijeSelect1, shell::MemPozicijeSelect2});
    // Bound once here; NovRacun only closes and reopens this query and relies on the value staying
    // set.
    Pozicije->ParamAt(0)->SetParamText("XX");
    Ukaz = PoizvedbaBlagajne({});
    PoisciStevilko = PoizvedbaBlagajne({"select cast(stevilka as integer) as stevilka from dokumenti where dokument = 'XX'"});
    Maticni = PoizvedbaBlagajne({"select * from podatkimaticni"});
    MaticniFURS = PoizvedbaBlagajne({"select * from podatkimaticnifurs"});
    Maticni->Open();
    MaticniFURS->Open();
    // Needs Maticni open. A given year, say "2023", reaches only the storage: NovRacun still
    // writes the settings' year into the header.
    TrenutnoLeto = Leto.isEmpty() ? QString::fromStdString(Maticni->FieldByName("Leto")->AsString()) : Leto;
}

TBlagajnaBrezOkna::~TBlagajnaBrezOkna()
{
    // The queries go before the database they work on, whatever order the members are declared in.
    for (auto* Query : {&Glava, &Pozicije, &Ukaz, &PoisciStevilko, &Maticni, &MaticniFURS}) Query->reset();
    Baza.reset();
}

void TBlagajnaBrezOkna::NovRacun(const QString& Dokument, const QString& Stevilka, rezezo::TDateTime Datum)
{
    Glava->Close();
    Glava->Open();
    Glava->Append();
    for (const char* Polje : {"Datum", "DatumDok", "DatumDob"}) Glava->FieldByName(Polje)->SetAsDateTime(Datum);
    Glava->FieldByName("VrstaCene")->SetAsString("MPC");
    Glava->FieldByName("Dokument")->SetAsString(Dokument.toStdString());
    Glava->FieldByName("Stevilka")->SetAsString(Stevilka.toStdString());
    Glava->FieldByName("Status")->SetAsInteger(0);
    Glava->FieldByName("Leto")->SetAsString(Maticni->FieldByName("Leto")->AsString());
    Glava->FieldByName("Poslovalnica")->SetAsString(Maticni->FieldByName("KodaEnote")->AsString());
    Glava->Post();
    Pozicije->Close();
    Pozicije->Open();
}

void TBlagajnaBrezOkna::Vrstica(const QString& Sifra, const QString& Opis, double Kolicina, double Pc,
                                const QString& Tip, const QString& Opomba)
{
    Pozicije->Append();
    Pozicije->FieldByName("sifra")->SetAsString(Sifra.toStdString());
    Pozicije->FieldByName("opis1")->SetAsString(Opis.toStdString());
    Pozicije->FieldByName("kolicina")->SetAsFloat(Kolicina);
    Pozicije->FieldByName("pc")->SetAsFloat(Pc);
    Pozicije->FieldByName("ddv")->SetAsFloat(22);
    Pozicije->FieldByName("tip")->SetAsString(Tip.toStdString());
    // With no remark the field is left as Append set it, not overwritten with an empty text.
    if (!Opomba.isEmpty()) Pozicije->FieldByName("dodatentekst")->SetAsString(Opomba.toStdString());
    Pozicije->Post();
}

void TBlagajnaBrezOkna::Shrani(const QString& Dokument, double Znesek, const QString& Sifra, rezezo::TDateTime Cas)
{
    // Built anew for each call, so a change to TrenutnoLeto between two calls takes effect at the
    // next one.
    sales::TDocumentStorage Shramba({*Baza, *Glava, *Pozicije, *Ukaz, *PoisciStevilko, *Maticni, *MaticniFURS,
                                     TrenutnoLeto},
                                    Sifra, Cas);
    Shramba.ShraniDokument(Dokument, Znesek);
}

QString TBlagajnaBrezOkna::Stevilka() const
{
    return QString::fromStdString(Glava->FieldByName("Stevilka")->AsString());
}

}  // namespace korvex::testing
