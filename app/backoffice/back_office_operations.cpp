#include "app/backoffice/back_office_operations.h"

#include "app/backoffice/izbira_obdobja_form.h"
#include "app/backoffice/lists/seznam_artiklov_form.h"
#include "app/backoffice/lists/seznam_blagovnih_skupin_form.h"
#include "app/shell/dzentavo_form.h"

namespace korvex::backoffice {

void TBackOfficeOperations::IzbiraObdobja(shell::TdZentavo& Main, const QString& IzvorVnosa, ui::TForm* Opener,
                                          const std::function<void()>& Osvezi)
{
    IzberiObdobje(Main, IzvorVnosa, Opener, Osvezi);
}

void TBackOfficeOperations::SeznamBlagovnihSkupin(shell::TdZentavo& Main) { SifrantBlagovnihSkupin(Main, Main); }

void TBackOfficeOperations::SeznamArtiklov(shell::TdZentavo& Main, const shell::TIzbiraArtikla* Izbira)
{
    OdpriSeznamArtiklov(Main, Izbira);
}

}  // namespace korvex::backoffice
