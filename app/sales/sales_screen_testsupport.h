// Test support for the sales screen: the main window started with the
// sales operations and a recording receipt layout installed, over tables
// whose settings row the test gives, with an operator logged in; articles
// and customers added with their texts in Windows-1250, as the tables hold
// them; the display's ports go back to their devices after each test. One
// started window serves a whole table of cases.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/sales/receipt_layouts.h"
#include "app/sales/sales_operations.h"
#include "app/shell/shell_fixture_testsupport.h"
#include "engine/core/values/date_time.h"

namespace korvex::ui {
class TLabel;
}

namespace korvex::testing {

// Records each receipt asked of the layouts, with the bill lines it saw
// ("sifra|opis1|kolicina|pc|ddv"); prints nothing.
struct TZapisRacunov : sales::TReceiptLayouts {
    struct TKlic {
        bool Ozek;
        int Tiskalnik;
        QStringList Vrstice;
    };
    std::shared_ptr<std::vector<TKlic>> Klici = std::make_shared<std::vector<TKlic>>();
    // A layout that fails while printing.
    std::shared_ptr<bool> Napaka = std::make_shared<bool>(false);
    void NatisniMPRacun(shell::TdZentavo& Main, bool Ozek, int PrinterIndex) override;
    // The kitchen orders asked for, as "table|narrow|printer index"; each
    // then prints as the real layouts print it.
    std::shared_ptr<QStringList> Kuhinje = std::make_shared<QStringList>();
    void NatisniKuhinjo(shell::TdZentavo& Main, const QString& Miza, bool Ozek, int PrinterIndex) override;
};

// The sales operations with the kitchen order's tables recorded before it
// prints.
struct TProdajaTesta : sales::TSalesOperations {
    using TSalesOperations::TSalesOperations;
    std::shared_ptr<QStringList> Kuhinja = std::make_shared<QStringList>();
    // When set, the kitchen order fails after it is recorded.
    std::shared_ptr<bool> KuhinjaNapaka = std::make_shared<bool>(false);
    void TiskajKuhinjo(shell::TdZentavo& Main, const QString& Miza) override;
};

// What a keypad showed: its title and version, the entry's font size,
// whether its digits show and whether the comma key is there.
struct TTipkovnica {
    QString Naslov;
    QString Verzija;
    int Velikost = 0;
    bool Vidna = false;
    bool Vejica = false;
};

class SalesScreenTest : public ShellTest {
protected:
    void TearDown() override;

    // The operator logged in at every start.
    static constexpr const char* Prodajalec = "Ana Novak";

    // Makes the tables, the settings row being the version stamp and
    // Maticni ("Column=Value;..."), with Rows of other tables, then starts
    // the main window with the sales operations, the recording layouts and
    // Zaledje (the interim back office when null), the operator logged in.
    shell::TdZentavo& ZacniProdajo(const std::string& Maticni = "",
                                   const std::vector<std::pair<std::string, std::vector<std::string>>>& Rows = {},
                                   std::unique_ptr<shell::TBackOfficeWindows> Zaledje = nullptr);

    // Rows of artikli and stranke, texts in Windows-1250, added to the data
    // folder's tables (before or after the start).
    static std::string Artikel(const std::string& Sifra, const std::string& Naziv, double Cena, double DDV = 22,
                               const std::string& Status = "B");
    static std::string Kupec(const std::string& Stranka, const std::string& Naziv);
    void DodajArtikel(const std::string& Sifra, const std::string& Naziv, double Cena, double DDV = 22,
                      const std::string& Status = "B");
    void DodajStranko(const std::string& Stranka, const std::string& Naziv);

    // Changes the main window's copy of the settings, as a save does.
    void Nastavi(const char* Polje, const std::string& Vrednost);
    // Adds a line for the article Sifra through the bill's entry, as an
    // article button does.
    void VpisiVrstico(const QString& Sifra, double Kolicina = 1);
    // The bill's lines, each Fields' display texts joined with "|", read
    // without moving the lines' cursor.
    std::vector<std::string> Vrstice(const std::vector<std::string>& Polja);
    // Types Koda into the code panel's entry and presses Enter, as a
    // barcode reader does; a hidden panel is first shown by its button.
    void VnesiKodo(const QString& Koda);
    // The next keypad gets Tipke ("," being the comma key), then its
    // confirm key, or its close key when Potrdi is false; Tipkovnica
    // records what it showed.
    void OdgovoriTipkovnici(const QString& Tipke, bool Potrdi = true);
    // The next notice, recorded in Obvestilo as "caption|line 1|line 2",
    // answered with continue; Ob runs first, while the notice is up.
    void OdgovoriObvestilu(std::function<void()> Ob = nullptr);
    // The current line's number, 1 for the first.
    int TrenutnaVrstica();
    // The local clock at noon of the day until the test ends.
    void NastaviDan(int Leto, int Mesec, int Dan);

    sales::TSalesOperations* Prodaja = nullptr;
    std::shared_ptr<std::vector<TZapisRacunov::TKlic>> Racuni;
    // The kitchen orders asked for, by table.
    std::shared_ptr<QStringList> Kuhinja;
    // Set: the kitchen orders fail (TProdajaTesta::KuhinjaNapaka).
    std::shared_ptr<bool> KuhinjaNapaka;
    // The kitchen orders that reached the layouts (TZapisRacunov::Kuhinje).
    std::shared_ptr<QStringList> KuhinjskiIzpisi;
    std::shared_ptr<TTipkovnica> Tipkovnica = std::make_shared<TTipkovnica>();
    std::shared_ptr<QString> Obvestilo = std::make_shared<QString>();

private:
    ui::TLabel* Nosilec_ = nullptr;
    bool Ura_ = false;
    rezezo::TLocalClock StaraUra_;
};

// UTF-8 text as the tables store it; fails the test for a character
// without a Windows-1250 form.
std::string V1250(const std::string& Utf8);

}  // namespace korvex::testing
