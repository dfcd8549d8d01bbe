/*
 * Gives tests a GUI application and reads facts back from a PDF by running poppler's command-line
 * tools and parsing what they print. Each reader runs one tool, reports its failure through
 * EXPECT_TRUE and still parses whatever came out, so a caller can get an empty list or default
 * values in a test already marked as failed. Word boxes go through two small helpers that decode a
 * tag's numbers and a word's text.
 */
#include "platform/report/report_testsupport.h"

#include "platform/os/peer_process_testsupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>
#include <sstream>

namespace korvex::testing {

void EnsureGuiApplication()
{
    // QGuiApplication keeps referring to Argc and Argv for as long as it exists, so they are
    // static and not locals of this call.
    static int Argc = 1;
    static char Name[] = "korvex_tests";
    static char* Argv[] = {Name, nullptr};
    // Never destroyed: Qt's own statics are gone by the time exit handlers
    // would run its destructor. Qt keeps the pointer.
    if (QGuiApplication::instance() == nullptr)
        new QGuiApplication(Argc, Argv);
}

namespace {

// Turns the XML entities in a word back into characters; an unknown entity is kept as written.
std::string PdfUnescape(const std::string& Text)
{
    std::string Result;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '&') {
            Result += Text[I];
            continue;
        }
        const std::size_t End = Text.find(';', I);
        const std::string Entity = Text.substr(I + 1, End - I - 1);
        if (Entity == "amp") Result += '&';
        else if (Entity == "lt") Result += '<';
        else if (Entity == "gt") Result += '>';
        else if (Entity == "quot") Result += '"';
        else if (Entity == "apos") Result += '\'';
        else Result += "&" + Entity + ";";
        // Going on after the semicolon keeps this to one pass, so an ampersand just decoded cannot
        // start another entity.
        I = End;
    }
    return Result;
}

double PdfAttribute(const std::string& Tag, const std::string& Name)
{
    const std::size_t At = Tag.find(Name + "=\"");
    if (At == std::string::npos)
        return 0;
    // Skips the name, the equals sign and the opening quote, 4 + 2 = 6 characters for xMin; strtod
    // then stops at the closing quote.
    return std::strtod(Tag.c_str() + At + Name.size() + 2, nullptr);
}

}  // namespace

std::vector<PdfWord> PdfWords(const std::string& Path)
{
    const ProgramResult Run = RunProgram({"pdftotext", "-bbox", Path, "-"});
    EXPECT_TRUE(Run.Ok()) << "pdftotext " << Path << ": " << Run.Err;
    std::vector<PdfWord> Words;
    int Page = 0;
    std::size_t At = 0;
    const std::string& Out = Run.Out;
    while ((At = Out.find('<', At)) != std::string::npos) {
        const std::size_t Close = Out.find('>', At);
        if (Close == std::string::npos)
            break;
        const std::string Tag = Out.substr(At, Close - At + 1);
        if (Tag.rfind("<page ", 0) == 0) {
            // Word tags carry no page number, so the pages opened so far are counted and a word
            // takes the current count.
            ++Page;
        } else if (Tag.rfind("<word ", 0) == 0) {
            const std::size_t End = Out.find("</word>", Close);
            PdfWord Word;
            Word.Page = Page;
            Word.XMin = PdfAttribute(Tag, "xMin");
            Word.YMin = PdfAttribute(Tag, "yMin");
            Word.XMax = PdfAttribute(Tag, "xMax");
            Word.YMax = PdfAttribute(Tag, "yMax");
            Word.Text = PdfUnescape(Out.substr(Close + 1, End - Close - 1));
            Words.push_back(std::move(Word));
        }
        // Moves past this tag alone; a word's closing tag is met next and matches neither case.
        At = Close + 1;
    }
    return Words;
}

std::vector<PdfWord> PdfWordsNamed(const std::vector<PdfWord>& Words, const std::string& Text)
{
    std::vector<PdfWord> Result;
    for (const PdfWord& Word : Words)
        if (Word.Text == Text)
            Result.push_back(Word);
    return Result;
}

PdfInfo ReadPdfInfo(const std::string& Path)
{
    const ProgramResult Run = RunProgram({"pdfinfo", Path});
    EXPECT_TRUE(Run.Ok()) << "pdfinfo " << Path << ": " << Run.Err;
    PdfInfo Info;
    std::istringstream Lines(Run.Out);
    std::string Line;
    while (std::getline(Lines, Line)) {
        // Splitting at the first colon keeps a title that contains colons whole.
        const std::size_t Colon = Line.find(':');
        if (Colon == std::string::npos)
            continue;
        const std::string Key = Line.substr(0, Colon);
        std::string Value = Line.substr(Colon + 1);
        Value.erase(0, Value.find_first_not_of(' '));
        if (Key == "Pages")
            Info.Pages = std::atoi(Value.c_str());
        else if (Key == "Title")
            Info.Title = Value;
        else if (Key == "Page size")
            std::sscanf(Value.c_str(), "%lf x %lf", &Info.Width, &Info.Height);
    }
    return Info;
}

std::vector<std::string> PdfFontNames(const std::string& Path)
{
    const ProgramResult Run = RunProgram({"pdffonts", Path});
    EXPECT_TRUE(Run.Ok()) << "pdffonts " << Path << ": " << Run.Err;
    std::vector<std::string> Names;
    std::istringstream Lines(Run.Out);
    std::string Line;
    int Number = 0;
    while (std::getline(Lines, Line)) {
        if (++Number <= 2)
            continue;  // the heading and its rule
        std::string Name = Line.substr(0, Line.find(' '));
        // A subset font has six letters and a plus before its name: in ABCDEF+LiberationSans the
        // plus is at 6, so 7 characters go. A plus elsewhere is taken as part of the name.
        if (const std::size_t Plus = Name.find('+'); Plus == 6)
            Name.erase(0, Plus + 1);
        if (!Name.empty())
            Names.push_back(Name);
    }
    return Names;
}

}  // namespace korvex::testing

// fontconfig keeps a cache that Qt's font database never frees: not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
