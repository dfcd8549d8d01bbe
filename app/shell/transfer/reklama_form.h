// The promotions: four pictures, each with a descriptor, fetched from the
// product account's "Reklame" into the program folder's Slike and shown one
// at a time in a window of their own, the first 3 s after start and then 5
// minutes after the previous one closed.
#pragma once

#include <QString>
#include <string>

#include "platform/ui/form.h"

class QResizeEvent;

namespace korvex::ui {
class TEdit;
class TImage;
class TLabel;
class TTimer;
class TTouchButton;
}  // namespace korvex::ui

namespace korvex::shell {

class TdZentavo;

// A descriptor: its lines in groups of eight, the last group read.
struct TOpisReklame {
    QString PrvaVrstica;
    QString DrugaVrstica;
    QString Barva;
    int Zgoraj = 0;
    int Levo = 0;
    int Sirina = 0;
    int Visina = 0;
    QString Povezava;
};

// Reads the descriptor file (Windows-1250 text): groups of eight lines to
// the end of the file, lines a short group lacks read empty. A file that
// cannot be opened raises os::EInOutError; lines 4 to 7 that are no integer
// raise os::EConvertError.
TOpisReklame PreberiOpisReklame(const std::string& Path);

class TReklama : public ui::TForm {
public:
    TReklama();

    ui::TImage* Image1;
    ui::TLabel* PrvaVrstica;
    ui::TLabel* DrugaVrstica;
    ui::TTouchButton* GumbNadaljuj;
    ui::TEdit* Edit1;
    ui::TTimer* Timer1;

    void Timer1Timer();
    void GumbNadaljujClick();
    // Opens the link, the maker's web address when there is none.
    void Image1Click();

protected:
    void resizeEvent(QResizeEvent* Event) override;
};

// The file names of pair N (1 .. 4) in the program folder's Slike.
std::string SlikaReklame(const TdZentavo& Main, int N);
std::string OpisReklame(const TdZentavo& Main, int N);

// Fetches the picture and then the descriptor of each pair whose picture is
// missing; connects only when one is. Any failure is swallowed: a missing
// picture means no promotion this time.
void SkopirajReklamo(TdZentavo& Main);

// Timer2's tick: one promotion, drawn at random among the four. Timer2 stays
// disabled while it shows and afterwards runs again with 5 minutes; a
// descriptor that cannot be read raises, and Timer2 then stays disabled.
void OdpriReklamo(TdZentavo& Main);

// The pair OdpriReklamo shows, 1 .. 4, each equally likely; SejReklame
// seeds the draw.
int IzzrebajReklamo();
void SejReklame(unsigned Seed);

}  // namespace korvex::shell
