// Codes on the sales screen: typed into the code panel's entry (a barcode
// reader types there too and ends with Enter) or on the touch keypad. A code
// names an article by its code or EAN, carries a weighed article's weight, or
// carries a whole customer with the discount for every line of the bill.
// The panel's button shows and hides the panel.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace korvex::shell {
class TdZentavo;
}

namespace korvex::sales {

class TCurrentBill;

// A weighed-goods EAN: "29", "28" or "26", five characters of the article,
// five of the weight in grams and the check digit, 13 without surrounding
// blanks.
struct TTehtanaKoda {
    // Characters 1-7, the article code looked up.
    QString Sifra;
    // The leading digits of characters 8-12, over 1000.
    double Kolicina = 0;
    // The check digit agrees with the other twelve and the weight is above
    // 0: only then is the article sold.
    bool Veljavna = false;
};
// Nothing for a code that is not a weighed-goods EAN.
std::optional<TTehtanaKoda> TehtanaKoda(const QString& Koda);

// The fields of a customer code "99...;name;surname;e-mail;street;town;
// mobile;discount;customer", each at most 200 characters. A field not
// followed by a ";" is empty, and the customer is what follows the eighth
// ";" (the last one, when there are fewer).
struct TKupcevaKoda {
    QString Ime;
    QString Priimek;
    QString Email;
    QString Naslov;
    QString Kraj;
    QString Gsm;
    QString Popust;
    QString Stranka;
};
TKupcevaKoda RazdeliKupcevoKodo(const QString& Koda);

class TCodeEntry : public QObject {
public:
    // Connects the panel's button, its caption, entry and inner panel, and
    // the entry's Enter.
    TCodeEntry(shell::TdZentavo& Main, TCurrentBill& Racun);
    ~TCodeEntry() override;
    TCodeEntry(const TCodeEntry&) = delete;
    TCodeEntry& operator=(const TCodeEntry&) = delete;

    // Shows the panel with its entry focused, or hides it.
    void GumbisciClick();
    // The code typed on the keypad into the entry, then interpreted, also
    // when the keypad was closed without one.
    void Label1Click();
    // The entry's code interpreted.
    void Potrdi1Click();

    // Interprets Koda: a weighed article, a customer, or an article by code
    // or EAN; a code that names nothing gets the notice and changes
    // nothing. The entry is empty afterwards in every case.
    void VpisVrsticeCrtnaKoda(const QString& Koda);

protected:
    // A click on the entry opens the keypad, as one on its caption does.
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void Kupec(const QString& Koda);
    void Artikel(const QString& Koda, double Kolicina);
    void NiKode();

    shell::TdZentavo& Main_;
    TCurrentBill& Racun_;
    // The release that ends a double click on the entry is no click.
    bool Preskoci_ = false;
};

}  // namespace korvex::sales
