#include "app/backoffice/back_office_operations.h"

#include "app/backoffice/izbira_obdobja_form.h"

namespace korvex::backoffice {

void TBackOfficeOperations::IzbiraObdobja(shell::TdZentavo& Main, const QString& IzvorVnosa, ui::TForm* Opener,
                                          const std::function<void()>& Osvezi)
{
    IzberiObdobje(Main, IzvorVnosa, Opener, Osvezi);
}

}  // namespace korvex::backoffice
