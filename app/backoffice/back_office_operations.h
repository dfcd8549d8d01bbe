// The back office's windows as the shell and the till open them. The
// program entry installs it; an opener whose window is not built yet keeps
// the shell's interim notice.
#pragma once

#include "app/shell/neighbour_services.h"

namespace korvex::backoffice {

class TBackOfficeOperations : public shell::TBackOfficeWindows {
public:
    // The general menu, made anew for each opening.
    void SplosniMeni(shell::TdZentavo& Main) override;
    void IzbiraObdobja(shell::TdZentavo& Main, const QString& IzvorVnosa, ui::TForm* Opener,
                       const std::function<void()>& Osvezi) override;
    // The goods-group list in keeping mode, with the main window's header.
    void SeznamBlagovnihSkupin(shell::TdZentavo& Main) override;
    // The article list: keeping articles, or with Izbira the till's pick.
    void SeznamArtiklov(shell::TdZentavo& Main, const shell::TIzbiraArtikla* Izbira = nullptr) override;
    // The customer list with the choice for KamVpisemIzbiro; Kljuc and
    // StevilkaRacuna name the issued document of the document targets.
    void SeznamStrank(shell::TdZentavo& Main, const QString& KamVpisemIzbiro = QStringLiteral("BLAGAJNA"),
                      const QString& Kljuc = {}, const QString& StevilkaRacuna = {}) override;
    // The entry window for a new customer.
    void VnosStranke(shell::TdZentavo& Main) override;
    // The document list as the general menu opens it.
    void SeznamDokumentov(shell::TdZentavo& Main) override;
    // The e-mail window in support mode, and with a document's values in
    // customer mode.
    void ElektronskaPosta(shell::TdZentavo& Main) override;
    void ElektronskaPostaDokumenta(shell::TdZentavo& Main, const shell::TPostaDokumenta& Posta) override;
};

}  // namespace korvex::backoffice
