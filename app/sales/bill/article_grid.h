// The article-button grid of the sales screen: the five headings of the
// main groups, the subgroup column with its "GOR"/"DOL" pages, the 36
// article buttons of a page with their "LEVO"/"DESNO" arrows, the marker
// of the chosen subgroup, the definition of a button's article and the
// "ART" list. Its state is the sales screen's TrenutnaSkupina and
// TrenutnaPodskupina and the main window's hidden page fields; it keeps no
// copy of them.
#pragma once

#include <QHash>
#include <QImage>
#include <QString>
#include <cstdint>
#include <filesystem>

namespace korvex::ui {
class TControl;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

class TCurrentBill;
class TSalesOperations;

class TArticleGrid {
public:
    // Connects the grid's buttons of Main; the article buttons get their
    // positions (column x 10 + row) as Tags.
    TArticleGrid(shell::TdZentavo& Main, TSalesOperations& Prodaja, TCurrentBill& Racun);
    ~TArticleGrid();
    TArticleGrid(const TArticleGrid&) = delete;
    TArticleGrid& operator=(const TArticleGrid&) = delete;

    void NapolniPrvoVrsto();
    void NapolniPrviStolpec();
    // Sender's Tag becomes the chosen subgroup; its article page
    // StranArtiklov is loaded.
    void IzbiraNoveVrstice(ui::TTouchButton& Sender);
    // Shows or hides the article buttons of the rows in use; the third
    // column stays hidden while its panel is.
    void ResetVsehGumbov(bool Visible);

    void GumbNaslovniClick(int Skupina);
    // GumbSkupine1 .. 6 and the marker.
    void GumbSkupine1Click(ui::TTouchButton& Sender);
    // GumbSkupine7 .. 9, which can become the "DOL" arrow.
    void GumbSkupine7Click(ui::TTouchButton& Sender);
    // Every article button.
    void Gumb11Click(ui::TTouchButton& Sender);
    void GumbArtikliClick();
    void GumbInfoClick();

private:
    // Rows in use, 7 .. 9.
    int Vrstice() const;
    bool ObstajaGumb(int Stolpec, int Vrstica) const;
    ui::TTouchButton& ZadnjiGumb() const;
    ui::TTouchButton& OznacenaPodskupina() const;
    void Definiraj(ui::TTouchButton& Gumb);
    void PokaziSliko(ui::TTouchButton& Gumb, const QString& Pot);
    QString Puscica(const char* Smer) const;

    shell::TdZentavo& Main_;
    TSalesOperations& Prodaja_;
    TCurrentBill& Racun_;
    // Decoded button pictures by path: every page switch shows up to 36,
    // and decoding them again would keep the cashier waiting. A changed
    // file (time or size) is decoded anew.
    struct TSlika {
        std::filesystem::file_time_type Cas;
        std::uintmax_t Velikost = 0;
        QImage Slika;
    };
    QHash<QString, TSlika> Slike_;
};

// The colour a button takes when its stored colour text does not convert.
inline const QString PrivzetaBarvaGumba = QStringLiteral("$00FFAE1F");

}  // namespace korvex::sales
