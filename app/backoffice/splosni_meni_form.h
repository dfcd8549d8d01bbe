// The general menu ("OSNOVNI MENI"), the back office's entry from the main
// window: log-out, the reports, the daily closing (Z report) with the
// traffic export, the list of closings, the documents, the price-list
// import, the later fiscal confirmation, the working time and the settings.
// Each entry's number button, panel and caption run the same action; the
// windows they open are made anew for each click and shown modally while
// the menu's clock rests. Created for one modal showing; frees itself on
// close.
#pragma once

#include <QString>
#include <array>
#include <functional>

#include "app/shell/settings/okvirno_okno.h"
#include "engine/core/values/date_time.h"

namespace korvex::backoffice {

class TSplosniMeni : public shell::TOkvirnoOkno {
public:
    explicit TSplosniMeni(shell::TdZentavo& Main);

    // The daily closing of Datum's day, printed on the receipt printer. A
    // missing right or a failure ends it with the silent abort or an
    // exception, so nothing after it runs.
    void ZakljucekBlagajne(rezezo::TDateTime Datum);

    // Entry N's action is GumbNClick.
    void Gumb1Click();  // log-out
    void Gumb2Click();  // reports
    void Gumb3Click();  // Z report
    void Gumb4Click();  // list of closings
    void Gumb5Click();  // documents
    void Gumb6Click();  // price-list import
    void Gumb7Click();  // later fiscal confirmation
    void Gumb8Click();  // working time
    void Gumb9Click();  // settings
    void GumbNEClick() { Close(); }

    // Entry 6 for or without an FTP folder: its button, label and panel.
    void OmogociUvozCenika(bool Omogoci);

    // Centres the design on a screen of that size and maximises.
    void Razporedi(int ScreenWidth, int ScreenHeight);

    ui::TLabel* NaslovMenija;
    // Entry N's button, panel and label at index N - 1.
    std::array<ui::TTouchButton*, 9> Gumb{};
    std::array<ui::TTouchPanel*, 9> Panel{};
    std::array<ui::TLabel*, 9> Napis{};
    // Entry 6's controls under the names the shell touches.
    ui::TTouchButton* Gumb6 = nullptr;
    ui::TLabel* Label10 = nullptr;
    ui::TTouchPanel* AdvPanel12 = nullptr;
    ui::TTouchPanel* AdvPanel6 = nullptr;  // top margin
    ui::TTouchPanel* AdvPanel9 = nullptr;  // left margin
    ui::TTouchPanel* AdvPanel1 = nullptr;  // right margin
    ui::TTouchButton* GumbNE;

private:
    // A child window: Odpri makes, prepares and shows it while the clock
    // rests; the clock runs again however Odpri ends.
    void OdpriOkno(const std::function<void()>& Odpri);
    // The logged-in operator's flag; false when nobody is logged in.
    bool Pravica(const char* Polje) const;
};

// The menu over Main as the main window opens it: the header texts, entry
// 6 disabled when the settings have no FTP folder, shown modally.
void OdpriSplosniMeni(shell::TdZentavo& Main);

}  // namespace korvex::backoffice
