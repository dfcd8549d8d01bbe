/*
 * Reads back what the back office printed, for use in tests. One path takes the newest job of the
 * CUPS test server, saves its bytes as a PDF and turns it into words, which can be grouped into
 * rows and searched for a text. The other path needs no printer: it works out the box each text's
 * letters take on a prepared page, so that texts can be looked up and checked for overlaps.
 */
#include "app/backoffice/izpis_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/os/temp_dir_testsupport.h"
#include "platform/print/cups_server_testsupport.h"
#include "platform/report/report_types.h"

namespace korvex::testing {

TPosel ZadnjiPosel(const CupsServer& Streznik, const std::string& Ime)
{
    const auto Posli = Streznik.Jobs();
    EXPECT_FALSE(Posli.empty());
    // A failed expectation does not end the function, so it returns an empty result instead of
    // looking for the newest of no jobs.
    if (Posli.empty()) return {};
    const auto Posel =
        *std::max_element(Posli.begin(), Posli.end(), [](const auto& A, const auto& C) { return A.Id < C.Id; });
    EXPECT_TRUE(Streznik.WaitForJobEnd(Posel.Id)) << Streznik.ErrorLog();
    const auto Bajti = Streznik.Capture(Posel.Printer, Posel.Id);
    EXPECT_TRUE(Bajti) << Streznik.ErrorLog();
    if (!Bajti) return {};
    const std::string Pot = (ArtifactsDir() / (Ime + ".pdf")).string();
    std::ofstream(Pot, std::ios::binary) << *Bajti;
    return {Posel.Printer, Posel.Title, PdfWords(Pot)};
}

std::vector<std::string> VrsticePdf(const std::vector<PdfWord>& Besede)
{
    std::vector<PdfWord> B = Besede;
    std::stable_sort(B.begin(), B.end(), [](const auto& A, const auto& C) {
        return A.Page != C.Page ? A.Page < C.Page : A.YMin < C.YMin;
    });
    std::vector<std::vector<PdfWord>> Vrste;
    for (const auto& W : B) {
        // Measured from the row's first word, not the previous one, so a row cannot drift
        // downwards: tops of 100, 101.5 and 103 give two rows, as 103 lies 3 below the first.
        if (Vrste.empty() || Vrste.back().front().Page != W.Page || W.YMin - Vrste.back().front().YMin > 2)
            Vrste.emplace_back();
        Vrste.back().push_back(W);
    }
    std::vector<std::string> Rezultat;
    for (auto& Vrsta : Vrste) {
        std::sort(Vrsta.begin(), Vrsta.end(), [](const auto& A, const auto& C) { return A.XMin < C.XMin; });
        std::string T;
        for (const auto& W : Vrsta) T += (T.empty() ? "" : " ") + W.Text;
        Rezultat.push_back(T);
    }
    return Rezultat;
}

int Pojavitve(const std::vector<std::string>& Vrstice, const std::string& Besedilo)
{
    int N = 0;
    // The search goes on one character after each hit, so overlapping hits count too. A text split
    // over two rows is not found.
    for (const std::string& V : Vrstice)
        for (std::size_t Od = V.find(Besedilo); Od != std::string::npos; Od = V.find(Besedilo, Od + 1)) ++N;
    return N;
}

std::vector<TBesediloNaStrani> Besedila(const report::TPreparedPage& Stran)
{
    std::vector<TBesediloNaStrani> R;
    for (const report::TPlacedItem& I : Stran.Items) {
        if (I.Kind != report::TPlacedItem::ikText) continue;
        const double Sirina = report::TextWidth(I.Font, I.Text);
        // The box follows the letters, not the item: in an item 100 wide at 10, a text 40 wide
        // starts at 70 when right-aligned and at 40 when centred.
        double Levo = I.Rect.left();
        if (I.Alignment == report::taRightJustify) Levo = I.Rect.left() + I.Rect.width() - Sirina;
        if (I.Alignment == report::taCenter) Levo = I.Rect.left() + (I.Rect.width() - Sirina) / 2;
        R.push_back({I.Text, QRectF(Levo, I.Rect.top(), Sirina, report::LineHeight(I.Font.Size)), I.Font.Bold});
    }
    return R;
}

const TBesediloNaStrani* Najdi(const std::vector<TBesediloNaStrani>& Vsa, const std::string& Besedilo)
{
    const auto It = std::find_if(Vsa.begin(), Vsa.end(), [&](const auto& B) { return B.Besedilo == Besedilo; });
    // The result points into Vsa, so it is valid only while that vector lives unchanged.
    return It == Vsa.end() ? nullptr : &*It;
}

void PreveriBranje(const report::TPreparedPage& Stran, double Sirina)
{
    const auto Vsa = Besedila(Stran);
    for (std::size_t I = 0; I < Vsa.size(); ++I) {
        EXPECT_GE(Vsa[I].Okvir.left(), 0) << Vsa[I].Besedilo;
        EXPECT_LE(Vsa[I].Okvir.right(), Sirina) << Vsa[I].Besedilo;
        // Each pair is compared once.
        for (std::size_t J = I + 1; J < Vsa.size(); ++J)
            EXPECT_FALSE(Vsa[I].Okvir.adjusted(-1, 0, 1, 0).intersects(Vsa[J].Okvir.adjusted(-1, 0, 1, 0)))
                << "\"" << Vsa[I].Besedilo << "\" overlaps \"" << Vsa[J].Besedilo << "\"";
    }
}

}  // namespace korvex::testing
