// The maintenance window ("ORODJA ZA VZDRŽEVALCE") for the people who
// install and service the till: the reset of the article buttons, the
// upgrade, the fiscal connection test, the reset of all traffic data behind
// a service code, and the installers of the signing component, the fiscal
// library and the .NET run time. The settings menu shows it modally; the
// back office makes it hidden only to run ResetirajGumbe, then closes it.
// It frees itself on close.
#pragma once

#include <QString>
#include <array>
#include <memory>
#include <string>

#include "app/shell/settings/okvirno_okno.h"

namespace rezezo::dataset {
class TComponent;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::ui {
class TEdit;
class TMemo;
}  // namespace korvex::ui

namespace korvex::shell {

class TdZentavo;

// The code the traffic reset asks for, compared upper-cased.
inline const QString SifraResetiranjaPrometa = QStringLiteral("KLIMTORNAVE");

// The tables the traffic reset empties, in the order it empties them.
inline constexpr std::array<const char*, 9> TabelePrometa{
    "dokumenti", "pozicije", "furs", "ddvdokumenti", "ddvpozicije", "mize", "sestavnice", "zakljuckiblagajne",
    "uporabniki"};

class TZaVzdrzevalce : public TOkvirnoOkno {
public:
    explicit TZaVzdrzevalce(TdZentavo& Main);
    ~TZaVzdrzevalce() override;

    // Asks first; on no it raises the silent abort, which also ends the
    // caller's handler.
    void ResetirajGumbe();
    void Gumb1Click() { ResetirajGumbe(); }
    void Gumb2Click();
    void Gumb3Click();
    void Gumb5Click();
    void Gumb6Click();
    void Gumb7Click() { InstalirajNet4(); }
    void GumbNEClick() { Close(); }

    // Each fetches its file from the maintenance account's "Tamberic" and
    // starts it from the program folder, or says why it could not.
    void InstalirajCapicomXP();
    void InstalirajCapicom();
    void InstalirajNet4();
    // Only fetched: nothing is started and nothing is said.
    void InstalirajPOSReady();

    ui::TLabel* NaslovOrodij;
    ui::TTouchButton* Gumb1;
    ui::TTouchButton* Gumb2;
    ui::TTouchButton* Gumb3;
    ui::TTouchButton* Gumb5;
    ui::TTouchButton* Gumb6;
    ui::TTouchButton* Gumb7;
    ui::TTouchPanel* AdvPanel2;
    ui::TTouchPanel* AdvPanel4;
    ui::TTouchPanel* AdvPanel5;
    ui::TTouchPanel* AdvPanel10;
    ui::TTouchPanel* AdvPanel12;
    ui::TTouchPanel* AdvPanel13;
    // The entries' labels, in the order of Gumb1, 2, 3, 5, 6, 7.
    std::array<ui::TLabel*, 6> Napisi{};
    ui::TTouchButton* GumbNE;
    ui::TMemo* Memo1;
    // Receives the text typed in the service-code dialog.
    ui::TEdit* VnosGeslo;
    rezezo::dataset::TREZEZOQuery* Ukaz = nullptr;
    rezezo::dataset::TREZEZOQuery* BlagovneSkupine = nullptr;
    rezezo::dataset::TREZEZOQuery* BlagovnePodskupine = nullptr;
    rezezo::dataset::TREZEZOQuery* ArtikliBlagovneSkupine = nullptr;

private:
    // Fetches File from "Tamberic" (always, or only when it is missing),
    // then starts it; the notice Line1 / Line2 when it is still missing.
    void Namesti(const std::string& File, bool Always, const QString& Line1, const QString& Line2);
    void Prenesi(const std::string& File);
    void PrazniPromet();

    std::unique_ptr<rezezo::dataset::TComponent> Komponente_;
};

}  // namespace korvex::shell
