/*
 * Finds a document number by one of two routes: the counter in the settings row or, when its
 * conditions fail, a maximum over dokumenti. A reserving call first brings the settings copy to
 * the table's counter, so the route is chosen on the stored value. After that either route moves
 * the retail counter in copy and table together, yet returns the number from before the move.
 */
#include "app/sales/bill/document_number.h"

#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/std_controls.h"

namespace korvex::sales {

namespace {

using rezezo::dataset::TREZEZOQuery;

void UkazZBesedilom(TREZEZOQuery& Query, const char* Vrstica)
{
    // Ukaz can carry a select and then an update within one call, so the old text has to go before
    // the new line is added.
    Query.Close();
    Query.SQL().Clear();
    Query.SQL().Add(Vrstica);
}

// The settings copy's counter set to Stevilka.
void StevilkaMPVKopiji(TREZEZOQuery& Maticni, std::int32_t Stevilka)
{
    Maticni.Edit();
    Maticni.FieldByName("StevilkaMP")->SetAsInteger(Stevilka);
    Maticni.Post();
}

}  // namespace

std::int32_t ZadnjaStevilkaDokumenta(TNumberSources Viri, const QString& Dokument, const QString& Leto,
                                     bool Rezerviraj)
{
    TREZEZOQuery& Maticni = Viri.Maticni;
    if (Rezerviraj) {
        // Another till may have moved the counter since this copy was read.
        TREZEZOQuery& Ukaz = Viri.Ukaz;
        UkazZBesedilom(Ukaz, "select stevilkamp from podatkimaticni");
        Ukaz.Open();
        // No settings row counts as 0, which rules out the counter route below.
        const std::int32_t Shranjena = Ukaz.IsEmpty() ? 0 : Ukaz.FieldByName("stevilkamp")->AsInteger();
        Ukaz.Close();
        if (Maticni.FieldByName("StevilkaMP")->AsInteger() != Shranjena) StevilkaMPVKopiji(Maticni, Shranjena);
    }

    const std::int32_t StevilkaMP = Maticni.FieldByName("StevilkaMP")->AsInteger();
    if (Dokument == "MP" && StevilkaMP > 0 &&
        QString::fromStdString(Maticni.FieldByName("Leto")->AsString()) == Viri.TrenutnoLeto &&
        Maticni.FieldByName("HitraBlagajna")->AsBoolean()) {
        if (Rezerviraj) {
            StevilkaMPVKopiji(Maticni, StevilkaMP + 1);
            UkazZBesedilom(Viri.Ukaz, "update podatkimaticni set stevilkamp = stevilkamp + 1");
            Viri.Ukaz.ExecSQL();
        }
        // Still the value read before the increment: a counter of 500 is stored as 501, and 500 is
        // returned.
        return StevilkaMP;
    }

    TREZEZOQuery& Poisci = Viri.PoisciStevilko;
    // The cast makes max compare numbers; as text, "9" would rank above "41".
    UkazZBesedilom(Poisci, "select max(cast(stevilka as Integer)) as stevilka, dokument from dokumenti where dokument = "
                     ":dokument and leto = :leto and status < 6 group by dokument");
    Poisci.ParamAt(0)->SetParamText(Dokument.toStdString());
    Poisci.ParamAt(1)->SetParamText(Leto.toStdString());
    Poisci.Open();
    // No row of the kind and year: the grouped select returns none.
    const std::int32_t Zadnja = Poisci.IsEmpty() ? 0 : Poisci.FieldByName("stevilka")->AsInteger();
    Poisci.Close();

    if (Rezerviraj && Dokument == "MP") {
        // The counter follows the last retail number stored, so that the
        // fast path can take over at any time.
        StevilkaMPVKopiji(Maticni, Zadnja + 1);
        // With 41 as the highest number, copy and table both get 42 while 41 is returned; a later
        // call on the counter route then returns 42.
        TREZEZOQuery& Ukaz = Viri.Ukaz;
        UkazZBesedilom(Ukaz, "update podatkimaticni set stevilkamp = :stmp1");
        Ukaz.ParamAt(0)->SetParamInteger(Zadnja + 1);
        Ukaz.ExecSQL();
    }
    return Zadnja;
}

std::int32_t ZadnjaStevilkaDokumenta(shell::TdZentavo& Main, const QString& Dokument, const QString& Leto,
                                     bool Rezerviraj)
{
    // The queries go in by reference, so a reservation edits the main window's own settings copy.
    return ZadnjaStevilkaDokumenta({*Main.PoisciStevilko, *Main.Ukaz, *Main.MaticniPodatki,
                                    Main.TrenutnoTekoceLeto->Text()},
                                   Dokument, Leto, Rezerviraj);
}

}  // namespace korvex::sales
