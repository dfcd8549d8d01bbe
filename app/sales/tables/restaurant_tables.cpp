/*
 * Moves lines between the bill's in-memory dataset and the tables mize and mizenazivi, keeping a
 * table's amount in step with its lines. Parking, taking, switching off and quantity changes open
 * a transaction scope before they read and end it with Potrdi; an early return or an exception
 * leaves the scope unconfirmed. Apart from the listing of open lines, the statements share the
 * query Ukaz, so a result is read and closed before the next text goes in. The bill's lines lie
 * outside that transaction, so a failed taking removes them by hand.
 */
#include "app/sales/tables/restaurant_tables.h"

#include <utility>

#include "app/sales/bill/current_bill.h"
#include "app/sales/bill/statement_parameters.h"
#include "app/sales/bill/transaction_scope.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_query.h"

namespace korvex::sales {

using rezezo::dataset::TREZEZOQuery;

namespace {

// The tables every parking and taking holds while it reads and writes.
const std::vector<std::string> TabeleMiz{"mize", "mizenazivi"};

// What a taken line carries back into the bill, under the same names.
constexpr const char* PoljaVrstice[] = {"sifra", "opis1", "pc", "vhcena", "cena", "kolicina", "ddv", "tip",
                                        "dodatentekst"};

}  // namespace

TRestaurantTables::TRestaurantTables(TViri Viri) : Viri_(Viri), Mize_(std::make_unique<TREZEZOQuery>(nullptr))
{
    // Same session and database as Ukaz, so both queries work on the same tables. Mize_ is
    // separate because Ukaz is needed for the updates of a taking.
    Mize_->SetSessionName(Viri_.Ukaz.SessionName());
    Mize_->SetDatabaseName(Viri_.Ukaz.DatabaseName());
}

// Defined here, where TREZEZOQuery is complete: the header only declares it, and unique_ptr needs
// the full type to delete it.
TRestaurantTables::~TRestaurantTables() = default;

bool TRestaurantTables::VUporabi(const QString& Miza)
{
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    NastaviBesedilo(Ukaz, {"select * from mizenazivi where stevilka = :st"});
    TParametri(Ukaz).Tekst(Miza).Preveri();
    Ukaz.Open();
    // A missing row counts as not in use, and the emptiness test comes first so that no field is
    // read without a row.
    const bool Da = !Ukaz.IsEmpty() && Ukaz.FieldByName("status")->AsInteger() != 0;
    Ukaz.Close();
    return Da;
}

bool TRestaurantTables::DajNaMizo(const QString& Miza, rezezo::TDateTime Cas)
{
    TTransakcija Transakcija(Viri_.Baza, TabeleMiz);
    if (!VUporabi(Miza)) return false;
    TREZEZOQuery& Pozicije = Viri_.Pozicije;
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    double Vsota = 0;
    {
        TZamrznjeneVrstice Zamrznjene(Pozicije);
        for (Pozicije.First(); !Pozicije.Eof(); Pozicije.Next()) {
            NastaviBesedilo(Ukaz, {"insert into mize",
                                   "(stevilka, sifra, opis1, kolicina, vhcena, cena, pc, ddv, tip, kreirano, "
                                   "zakljuceno, dodatentekst)",
                                   "values(:stevilka, :sifra, :opis1, :kolicina, :vhcena, :cena, :pc, :ddv, :tip, "
                                   ":kr, :zak, :dodtekst)"});
            // Values are bound by position, so this chain must keep the order of the names in the
            // statement. Cas goes in twice, for kreirano and zakljuceno.
            TParametri(Ukaz)
                .Tekst(Miza)
                .Tekst(Pozicije, "sifra")
                .Tekst(Pozicije, "opis1")
                .Float(Pozicije, "kolicina")
                .Float(Pozicije, "vhcena")
                .Float(Pozicije, "cena")
                .Float(Pozicije, "pc")
                .Float(Pozicije, "ddv")
                .Tekst(Pozicije, "tip")
                .DatumCas(Cas)
                .DatumCas(Cas)
                .Memo(QString::fromStdString(Pozicije.FieldByName("dodatentekst")->AsString()))
                .Preveri();
            Ukaz.ExecSQL();
            Vsota += Pozicije.FieldByName("pc")->AsFloat() * Pozicije.FieldByName("kolicina")->AsFloat();
        }
        Pozicije.First();
    }
    // Adds to the stored amount instead of replacing it, because the table may already hold lines:
    // 2 × 1.50 and 1 × 3.00 give 6, which turns an amount of 4 into 10.
    NastaviBesedilo(Ukaz, {"update mizenazivi set cena = cena + :vr1 where stevilka = :stevilka"});
    TParametri(Ukaz).Float(Vsota).Tekst(Miza).Preveri();
    Ukaz.ExecSQL();
    Transakcija.Potrdi();
    return true;
}

void TRestaurantTables::NapolniTabelo(TREZEZOQuery& Mize, const QString& Miza)
{
    NastaviBesedilo(Mize, {"select * from mize where stevilka = :stevilka and status = :status and kolicina <> 0"});
    TParametri(Mize).Tekst(Miza).Integer(0).Preveri();
    Mize.Open();
}

void TRestaurantTables::OdstraniDodane(int Ostane)
{
    TREZEZOQuery& Pozicije = Viri_.Pozicije;
    TZamrznjeneVrstice Zamrznjene(Pozicije);
    // Drops a line still being filled when the failure came, so that the count and the deletions
    // below meet posted lines.
    Pozicije.Cancel();
    // Appended lines stand last, so deleting from the end spares the earlier ones: with Ostane 1
    // and three lines, two go.
    while (Pozicije.RecordCount() > Ostane) {
        Pozicije.Last();
        Pozicije.Delete();
    }
    Pozicije.First();
}

double TRestaurantTables::PrepisiVseVRacun(const QString& Miza)
{
    TREZEZOQuery& Pozicije = Viri_.Pozicije;
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    const int Prej = Pozicije.RecordCount();
    try {
        // Declared inside the try, so unwinding ends the transaction before the handler below
        // touches the bill.
        TTransakcija Transakcija(Viri_.Baza, TabeleMiz);
        NapolniTabelo(*Mize_, Miza);
        {
            TZamrznjeneVrstice Zamrznjene(Pozicije);
            for (Mize_->First(); !Mize_->Eof(); Mize_->Next()) {
                Pozicije.Append();
                for (const char* Polje : PoljaVrstice)
                    Pozicije.FieldByName(Polje)->SetAsVariant(Mize_->FieldByName(Polje)->AsVariant());
                Pozicije.Post();
            }
        }
        Mize_->Close();
        if (PredOznako) PredOznako();
        // Marks by table number, not by the lines read, so lines of quantity 0 are closed too.
        // This is right only while reading and marking share one transaction: a line parked in
        // between would be marked without being billed.
        NastaviBesedilo(Ukaz, {"update mize set status = 1 where stevilka = :st1"});
        TParametri(Ukaz).Tekst(Miza).Preveri();
        Ukaz.ExecSQL();
        NastaviBesedilo(Ukaz, {"update mizenazivi set cena = 0 where stevilka = :st1"});
        TParametri(Ukaz).Tekst(Miza).Preveri();
        Ukaz.ExecSQL();
        Transakcija.Potrdi();
    } catch (...) {
        Mize_->Close();
        OdstraniDodane(Prej);
        throw;
    }
    // Summed over the whole bill, including lines it held before: 1.20 + 2 × 1.50 − 0.50 gives
    // 3.70.
    const double Znesek = IzracunZneskaRacuna(Pozicije);
    TREZEZOQuery& Glava = Viri_.Glava;
    Glava.Edit();
    Glava.FieldByName("Znesek")->SetAsFloat(Znesek);
    Glava.Post();
    return Znesek;
}

void TRestaurantTables::PoimenujMizo(const QString& Miza, const QString& Naziv)
{
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    NastaviBesedilo(Ukaz, {"update mizenazivi", "set naziv = :naziv1", "where stevilka = :stevilka"});
    TParametri(Ukaz).Tekst(Naziv).Tekst(Miza).Preveri();
    Ukaz.ExecSQL();
}

void TRestaurantTables::VklopiMizo(const QString& Miza)
{
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    NastaviBesedilo(Ukaz, {"update mizenazivi", "set status = 1,", "    naziv = :naziv1", "where stevilka = :stevilka"});
    // The first value is the name, the second the key; both are the table's number.
    TParametri(Ukaz).Tekst(Miza).Tekst(Miza).Preveri();
    Ukaz.ExecSQL();
}

bool TRestaurantTables::IzklopiMizo(const QString& Miza)
{
    TTransakcija Transakcija(Viri_.Baza, TabeleMiz);
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    NastaviBesedilo(Ukaz, {"select * from mizenazivi where stevilka = :st"});
    TParametri(Ukaz).Tekst(Miza).Preveri();
    Ukaz.Open();
    // A table without a row is not reported as empty, so it also ends in false.
    const bool Prazna = !Ukaz.IsEmpty() && Ukaz.FieldByName("cena")->AsFloat() == 0;
    Ukaz.Close();
    if (!Prazna) return false;
    if (PredIzklopom) PredIzklopom();
    NastaviBesedilo(Ukaz, {"update mizenazivi", "set status = 0,", "    naziv = 'NEAKTIVNA'", "where stevilka = :stevilka"});
    TParametri(Ukaz).Tekst(Miza).Preveri();
    Ukaz.ExecSQL();
    Transakcija.Potrdi();
    return true;
}

bool TRestaurantTables::SpremeniKolicino(const QString& Miza, int Zapst, int Za)
{
    TTransakcija Transakcija(Viri_.Baza, TabeleMiz);
    TREZEZOQuery& Ukaz = Viri_.Ukaz;
    NastaviBesedilo(Ukaz, {"select * from mize where zapst = :zapst1"});
    TParametri(Ukaz).Integer(Zapst).Preveri();
    Ukaz.Open();
    // Raising accepts any quantity, while lowering needs one above 0. A line lowered from 1 to 0
    // stays open; a later taking leaves it off the bill but still marks it taken.
    const bool Odprta = !Ukaz.IsEmpty() && Ukaz.FieldByName("status")->AsInteger() == 0 &&
                        QString::fromStdString(Ukaz.FieldByName("stevilka")->AsString()) == Miza &&
                        (Za > 0 || Ukaz.FieldByName("kolicina")->AsFloat() > 0);
    // Read before Close, since the updates below reuse Ukaz.
    const double Cena = Odprta ? Ukaz.FieldByName("pc")->AsFloat() : 0;
    Ukaz.Close();
    if (!Odprta) return false;
    // Only the sign of Za counts; the step is one whatever its size.
    if (Za > 0)
        NastaviBesedilo(Ukaz, {"update mize set kolicina = kolicina + 1", "where zapst = :zapst1"});
    else
        NastaviBesedilo(Ukaz, {"update mize set kolicina = kolicina - 1", "where zapst = :zapst1"});
    TParametri(Ukaz).Integer(Zapst).Preveri();
    Ukaz.ExecSQL();
    // Moves the amount by one unit's price, matching the step above: raising a line priced 1.50
    // takes an amount of 2.50 to 4.00.
    if (Za > 0)
        NastaviBesedilo(Ukaz, {"update mizenazivi set cena = cena + :vr1 where stevilka = :stevilka"});
    else
        NastaviBesedilo(Ukaz, {"update mizenazivi set cena = cena - :vr1 where stevilka = :stevilka"});
    TParametri(Ukaz).Float(Cena).Tekst(Miza).Preveri();
    Ukaz.ExecSQL();
    Transakcija.Potrdi();
    return true;
}

}  // namespace korvex::sales
