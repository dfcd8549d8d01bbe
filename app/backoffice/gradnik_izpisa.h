// Builds the elements of one band of a back-office print: texts one line
// high in the layout's body type (or another size), database texts with the
// layout's number mask, right-aligned texts by their right edge, and rules.
// The closing's print and the turnover reports place their items with it.
#pragma once

#include <cmath>
#include <string>
#include <utility>

#include "platform/report/report.h"

namespace korvex::backoffice {

class TGradnikIzpisa {
public:
    // Pisava: the body's point size; Maska: the mask of the database texts.
    TGradnikIzpisa(report::TReportBand& Band, double Pisava, std::string Maska)
        : Band(Band), Pisava_(Pisava), Maska_(std::move(Maska))
    {
    }

    report::TReportLabel& Napis(const std::string& Besedilo, int Levo, int Vrh, bool Krepko = false,
                                double Velikost = 0)
    {
        auto& L = Besedilo_<report::TReportLabel>(Levo, Vrh, Krepko, Velikost);
        L.SetCaption(Besedilo);
        return L;
    }
    // A right-aligned text whose right edge is Desno.
    report::TReportLabel& Desni(const std::string& Besedilo, int Desno, int Vrh, int Sirina, bool Krepko = false,
                                double Velikost = 0)
    {
        auto& L = Napis(Besedilo, Desno - Sirina, Vrh, Krepko, Velikost);
        L.SetWidth(Sirina);
        L.SetAlignment(report::taRightJustify);
        return L;
    }
    report::TReportDBText& Polje(report::TReportDataSource* Vir, const std::string& Ime, int Levo, int Vrh,
                                 int Sirina, bool Desno, bool Krepko = false, double Velikost = 0)
    {
        auto& T = Besedilo_<report::TReportDBText>(Levo, Vrh, Krepko, Velikost);
        T.SetDataSet(Vir);
        T.SetDataField(Ime);
        T.SetMask(Maska_);
        T.SetWidth(Sirina);
        if (Desno) T.SetAlignment(report::taRightJustify);
        return T;
    }
    report::TReportShape& Crta(int Levo, int Vrh, int Sirina)
    {
        auto& S = Band.Add<report::TReportShape>();
        S.SetLeft(Levo);
        S.SetTop(Vrh);
        S.SetWidth(Sirina);
        S.SetHeight(3);
        Zadnji = &S;
        return S;
    }
    // The left edge of a text placed right after Napis.
    int Za(const report::TReportLabel& Napis) const
    {
        return Napis.Left() + int(std::ceil(report::TextWidth(Napis.Font(), Napis.Caption()))) + 4;
    }

    report::TReportBand& Band;
    report::TReportPrintable* Zadnji = nullptr;

private:
    template <class T>
    T& Besedilo_(int Levo, int Vrh, bool Krepko, double Velikost)
    {
        auto& E = Band.Add<T>();
        E.SetLeft(Levo);
        E.SetTop(Vrh);
        E.Font().Size = Velikost > 0 ? Velikost : Pisava_;
        E.Font().Bold = Krepko;
        E.SetHeight(report::LineHeight(E.Font().Size));
        Zadnji = &E;
        return E;
    }

    double Pisava_;
    std::string Maska_;
};

}  // namespace korvex::backoffice
