/*
 * A part that is blank adds nothing to the key: "IP", an empty number, "2026", "01" and "PE1" give
 * "IP202601PE1".
 */
#include "app/sales/bill/document_key.h"

#include "app/shell/obrezano.h"

namespace korvex::sales {

QString KljucDokumenta(const QString& Dokument, const QString& Stevilka, const QString& Leto,
                       const QString& StevilkaKase, const QString& KodaEnote)
{
    using shell::Obrezano;
    return Obrezano(Dokument) + Obrezano(Stevilka) + Obrezano(Leto) + Obrezano(StevilkaKase) + Obrezano(KodaEnote);
}

}  // namespace korvex::sales
