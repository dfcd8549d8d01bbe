/*
 * Passes each call from the shell on to the back office function that opens the window, adding
 * only the main window a second time where that function takes it twice. The class holds no state
 * and itself asks for no order of calls. Arguments go through unchanged, a null Izbira included.
 */
#include "app/backoffice/back_office_operations.h"

#include "app/backoffice/documents/seznam_dokumentov_form.h"
#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/lists/seznam_artiklov_form.h"
#include "app/backoffice/mail/elektronska_posta_form.h"
#include "app/backoffice/lists/seznam_blagovnih_skupin_form.h"
#include "app/backoffice/lists/seznam_strank_form.h"
#include "app/backoffice/lists/vnos_stranke_form.h"
#include "app/backoffice/splosni_meni_form.h"
#include "app/shell/dzentavo_form.h"

namespace korvex::backoffice {

void TBackOfficeOperations::IzbiraObdobja(shell::TdZentavo& Main, const QString& IzvorVnosa, ui::TForm* Opener,
                                          const std::function<void()>& Osvezi)
{
    IzberiObdobje(Main, IzvorVnosa, Opener, Osvezi);
}

void TBackOfficeOperations::SplosniMeni(shell::TdZentavo& Main) { OdpriSplosniMeni(Main); }

void TBackOfficeOperations::SeznamBlagovnihSkupin(shell::TdZentavo& Main) { SifrantBlagovnihSkupin(Main, Main); }

void TBackOfficeOperations::SeznamArtiklov(shell::TdZentavo& Main, const shell::TIzbiraArtikla* Izbira)
{
    OdpriSeznamArtiklov(Main, Izbira);
}

void TBackOfficeOperations::SeznamStrank(shell::TdZentavo& Main, const QString& KamVpisemIzbiro, const QString& Kljuc,
                                         const QString& StevilkaRacuna)
{
    OdpriSeznamStrank(Main, KamVpisemIzbiro, Kljuc, StevilkaRacuna);
}

void TBackOfficeOperations::VnosStranke(shell::TdZentavo& Main) { NovaStranka(Main); }

void TBackOfficeOperations::SeznamDokumentov(shell::TdZentavo& Main) { OdpriSeznamDokumentov(Main, &Main); }

// The namespace must be spelled out: inside the class the plain name finds this method first, and
// since it takes the same argument the call would recurse without end.
void TBackOfficeOperations::ElektronskaPosta(shell::TdZentavo& Main) { backoffice::ElektronskaPosta(Main); }

void TBackOfficeOperations::ElektronskaPostaDokumenta(shell::TdZentavo& Main, const shell::TPostaDokumenta& Posta)
{
    // Qualified for the same reason as in ElektronskaPosta above.
    backoffice::ElektronskaPostaDokumenta(Main, Posta);
}

}  // namespace korvex::backoffice
