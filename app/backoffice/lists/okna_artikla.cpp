#include "app/backoffice/lists/okna_artikla.h"

#include "app/shell/neighbour_services.h"

namespace korvex::backoffice {

void DrugiPodatkiArtikla(shell::TdZentavo& Main, TSeznamArtiklov& /*Seznam*/)
{
    shell::SeNiNaVoljo(Main, "TVnosDrugiPodatkiArtikla");
}

void SestavaArtikla(shell::TdZentavo& Main, TVnosArtikla& /*Vnos*/) { shell::SeNiNaVoljo(Main, "TVnosSestave"); }

void SlikaArtikla(shell::TdZentavo& Main, TVnosArtikla& /*Vnos*/) { shell::SeNiNaVoljo(Main, "TIzbiraSlike"); }

}  // namespace korvex::backoffice
