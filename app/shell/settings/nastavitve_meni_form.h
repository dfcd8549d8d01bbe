// The settings menu ("MENI NASTAVITEV"): the article and goods-group lists,
// the operators, the three settings pages, the reindexing of the data files
// and the maintenance window. Entries 3, 4, 6 and 9 are for administrators.
// Created for one modal showing; frees itself on close.
#pragma once

#include <QString>
#include <array>

#include "app/shell/settings/okvirno_okno.h"

namespace korvex::shell {

class TdZentavo;
class TNastavitve;

// Whether the logged-in operator may change settings.
bool UporabnikiAdministrator(const TdZentavo& Main);

class TNastavitveMeni : public TOkvirnoOkno {
public:
    // The entries' numbers, in their order on the menu.
    static constexpr std::array<int, 8> Stevilke{1, 2, 3, 4, 5, 6, 7, 9};

    explicit TNastavitveMeni(TdZentavo& Main);

    void Gumb1Click();
    void Gumb2Click();
    void Gumb3Click();
    void Gumb4Click() { OdpriNastavitve(QStringLiteral("MATICNI"), 4); }
    void Gumb5Click() { OdpriNastavitve(QStringLiteral("BLAGAJNA"), 5); }
    void Gumb6Click() { OdpriNastavitve(QStringLiteral("FURS"), 6); }
    void Gumb7Click();
    void Gumb9Click();
    void GumbNEClick() { Close(); }

    // Opens the settings window on the page of Kljuc ("MATICNI",
    // "BLAGAJNA" or "FURS"), filled from the settings rows.
    void OdpriNastavitve(const QString& Kljuc) { OdpriNastavitve(Kljuc, 0); }
    // Fills the page of Kljuc from the settings rows (the opening's step 3
    // to 5).
    void NapolniNastavitve(TNastavitve& Okno, const QString& Kljuc) const;

    ui::TLabel* NaslovMenija;
    // Entry N's button, panel and label at the index of N in Stevilke.
    std::array<ui::TTouchButton*, 8> Gumb{};
    std::array<ui::TTouchPanel*, 8> Panel{};
    std::array<ui::TLabel*, 8> Napis{};
    ui::TTouchButton* GumbNE;

private:
    // Entry Vnos's check of rights: false, after the notice, for an
    // operator who is no administrator.
    bool Dovoljeno(int Vnos) const;
    void OdpriNastavitve(const QString& Kljuc, int Vnos);
    // The maintenance window of entry 9.
    void OdpriZaVzdrzevalce();
    // Runs Open with the clock stopped; the clock runs again however Open
    // ends.
    template <class F>
    void BrezUre(F&& Open);
};

}  // namespace korvex::shell
