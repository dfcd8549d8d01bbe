#include "app/sales/bill/document_number.h"

#include "app/shell/dzentavo_form.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/rezezo_query.h"
#include "platform/ui/std_controls.h"

namespace korvex::sales {

std::int32_t ZadnjaStevilkaDokumenta(shell::TdZentavo& Main, const QString& Dokument, const QString& Leto)
{
    const auto& Maticni = *Main.MaticniPodatki;
    const std::int32_t StevilkaMP = Maticni.FieldByName("StevilkaMP")->AsInteger();
    if (Dokument == "MP" && StevilkaMP > 0 &&
        QString::fromStdString(Maticni.FieldByName("Leto")->AsString()) == Main.TrenutnoTekoceLeto->Text() &&
        Maticni.FieldByName("HitraBlagajna")->AsBoolean())
        return StevilkaMP;

    auto& Poisci = *Main.PoisciStevilko;
    Poisci.Close();
    Poisci.SQL().Clear();
    Poisci.SQL().Add("select max(cast(stevilka as Integer)) as stevilka, dokument from dokumenti where dokument = "
                     ":dokument and leto = :leto and status < 6 group by dokument");
    Poisci.ParamAt(0)->SetParamText(Dokument.toStdString());
    Poisci.ParamAt(1)->SetParamText(Leto.toStdString());
    Poisci.Open();
    // No row of the kind and year: the grouped select returns none.
    const std::int32_t Zadnja = Poisci.IsEmpty() ? 0 : Poisci.FieldByName("stevilka")->AsInteger();
    Poisci.Close();
    return Zadnja;
}

}  // namespace korvex::sales
