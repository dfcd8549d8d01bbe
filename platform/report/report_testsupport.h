// Test helpers for reports and anything else that paints: the process's
// GUI application, and what poppler's tools read back from a PDF.
#pragma once

#include <string>
#include <vector>

namespace korvex::testing {

// Creates the process's QGuiApplication on first use (offscreen in tests).
// The helpers' library also tells the leak checker to ignore fontconfig's
// cache, which Qt never frees.
void EnsureGuiApplication();

// A word as pdftotext -bbox finds it: page from 1, box in points from the
// page's top left corner. Each reader below fails the test when its tool
// fails.
struct PdfWord {
    int Page = 0;
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    std::string Text;
};
std::vector<PdfWord> PdfWords(const std::string& Path);
// The words of one text, in reading order.
std::vector<PdfWord> PdfWordsNamed(const std::vector<PdfWord>& Words, const std::string& Text);

// What pdfinfo reports: the page count, the first page's size in points and
// the title.
struct PdfInfo {
    int Pages = 0;
    double Width = 0, Height = 0;
    std::string Title;
};
PdfInfo ReadPdfInfo(const std::string& Path);

// The font names pdffonts lists, without their subset prefix.
std::vector<std::string> PdfFontNames(const std::string& Path);

}  // namespace korvex::testing
