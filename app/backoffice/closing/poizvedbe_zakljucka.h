// The queries of the daily closing, without widgets: the print window owns
// one and binds its database texts to them, the closing runs them. Every
// query works on the database it is given; its float columns show as
// "###,##0.00" whenever it opens.
#pragma once

#include <memory>
#include <string>

namespace rezezo::dataset {
class TComponent;
class TREZEZODatabase;
class TREZEZOQuery;
}  // namespace rezezo::dataset

namespace korvex::backoffice {

class TPoizvedbeZakljucka {
public:
    explicit TPoizvedbeZakljucka(const rezezo::dataset::TREZEZODatabase& Baza);
    ~TPoizvedbeZakljucka();
    TPoizvedbeZakljucka(const TPoizvedbeZakljucka&) = delete;
    TPoizvedbeZakljucka& operator=(const TPoizvedbeZakljucka&) = delete;

    // PrviZadnji's text with Funkcija ("min" or "max") over the bill
    // numbers; the query is closed first.
    void NastaviPrviZadnji(const char* Funkcija);
    // Closes every query.
    void Zapri();

    rezezo::dataset::TREZEZOQuery* NaciniPlacila;
    rezezo::dataset::TREZEZOQuery* Promet;
    rezezo::dataset::TREZEZOQuery* StevilkaZakljucka;
    rezezo::dataset::TREZEZOQuery* PrometZavezancev;
    rezezo::dataset::TREZEZOQuery* ZbirPoGrupah;
    rezezo::dataset::TREZEZOQuery* ZbirPoProdajalcih;
    rezezo::dataset::TREZEZOQuery* PrviZadnji;
    rezezo::dataset::TREZEZOQuery* VrsteKartic;
    rezezo::dataset::TREZEZOQuery* SeznamKuponov;
    rezezo::dataset::TREZEZOQuery* PoKarticah;
    rezezo::dataset::TREZEZOQuery* PoKarticah1;

private:
    // Owns the queries.
    std::unique_ptr<rezezo::dataset::TComponent> Lastnik_;
};

}  // namespace korvex::backoffice
