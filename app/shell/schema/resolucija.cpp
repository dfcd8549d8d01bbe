/*
 * Writes and reads a small text file that fixes the geometry of a grid of buttons. Writing turns a
 * built-in table, picked by screen width, into six lines and puts them on disk through a temporary
 * file, provided that no file is there yet. Reading parses the six lines into an array and returns
 * the one whose position matches the asked name. Nothing is kept between calls, so each read opens
 * the file again, and the line order of the writer must stay equal to the name order of the
 * reader.
 */
#include "app/shell/schema/resolucija.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>

#include "platform/os/os_errors.h"

namespace korvex::shell {

namespace {

constexpr const char* kFileName = "Resolucija.txt";

struct TGeometry {
    int Sirina, Visina, RazmikX, RazmikY, Stolpci, Vrstice;
};

// Only exact widths match: 1280 gives 5 columns and 9 rows, while a width such as 1600 takes the
// last case with 4 columns.
TGeometry DefaultsFor(int ScreenWidth)
{
    switch (ScreenWidth) {
    case 1920: return {160, 138, 5, 6, 4, 9};
    case 1280: return {105, 100, 9, 5, 5, 9};
    case 1024: return {84, 100, 9, 5, 5, 9};
    case 1366: return {114, 100, 9, 5, 5, 9};
    default: return {160, 145, 6, 5, 4, 9};
    }
}

// Whole bytes or an error; a short write is retried.
bool WriteAll(int Fd, const std::string& Bytes)
{
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
        const ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Done += std::size_t(N);
    }
    return true;
}

[[noreturn]] void Fail(int Error, const std::string& Temporary)
{
    ::unlink(Temporary.c_str());
    throw os::EInOutError(Error);
}

// The value of one line: up to 5 characters after its first ";" (its first
// 5 without one), as the whole number of their leading digits.
int LineValue(const std::string& Line)
{
    // "sirina;160" is cut to "160" and gives 160, and ";1234567" is cut to "12345". The cut also
    // keeps Value at 99999 or below, well within an int.
    const std::size_t Semicolon = Line.find(';');
    const std::string Text = Semicolon == std::string::npos ? Line.substr(0, 5) : Line.substr(Semicolon + 1, 5);
    std::size_t At = 0;
    while (At < Text.size() && Text[At] == ' ') ++At;
    bool Negative = false;
    if (At < Text.size() && (Text[At] == '-' || Text[At] == '+')) Negative = Text[At++] == '-';
    int Value = 0;
    while (At < Text.size() && Text[At] >= '0' && Text[At] <= '9') Value = Value * 10 + (Text[At++] - '0');
    return Negative ? -Value : Value;
}

}  // namespace

std::string ResolucijaDefaults(int ScreenWidth)
{
    const TGeometry G = DefaultsFor(ScreenWidth);
    return "sirina;" + std::to_string(G.Sirina) + "\r\nvisina;" + std::to_string(G.Visina) + "\r\nrazmikx;" +
           std::to_string(G.RazmikX) + "\r\nrazmiky;" + std::to_string(G.RazmikY) + "\r\nstolpci;" +
           std::to_string(G.Stolpci) + "\r\nvrstice;" + std::to_string(G.Vrstice) + "\r\n";
}

bool NapisiResolucijoTXT(const std::string& DataFolder, int ScreenWidth)
{
    const std::string Target = DataFolder + kFileName;
    struct stat Info {};
    // lstat does not follow links, so even a symbolic link that points nowhere counts as an
    // existing file.
    if (::lstat(Target.c_str(), &Info) == 0) return false;
    // Written beside the target and linked into place: link never replaces
    // a file, so a file that appeared meanwhile keeps its bytes too.
    const std::string Temporary = Target + "." + std::to_string(::getpid()) + ".tmp";
    // O_EXCL refuses a name already in use, so the unlinks below remove only a file this call has
    // made.
    const int Fd = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (Fd < 0) throw os::EInOutError(errno);
    const bool Written = WriteAll(Fd, ResolucijaDefaults(ScreenWidth)) && ::fsync(Fd) == 0;
    // Kept at once because close may overwrite errno; a failed write is reported with its own
    // error, not with that of close.
    const int WriteError = errno;
    if (::close(Fd) != 0 && Written) Fail(errno, Temporary);
    if (!Written) Fail(WriteError, Temporary);
    if (::link(Temporary.c_str(), Target.c_str()) != 0) {
        const int LinkError = errno;
        ::unlink(Temporary.c_str());
        if (LinkError == EEXIST) return false;
        throw os::EInOutError(LinkError);
    }
    ::unlink(Temporary.c_str());
    return true;
}

double PreberiResolucijoTXT(const std::string& DataFolder, std::string_view Name)
{
    // The two factors stand here already divided; those from the file are hundredths, so a first
    // line of 160 becomes 1.6.
    std::array<double, 6> Values{1.0, 1.0, 5, 6, 4, 9};
    std::ifstream File(DataFolder + kFileName, std::ios::binary);
    if (File) {
        for (std::size_t I = 0; I < Values.size(); ++I) {
            std::string Line;
            if (!std::getline(File, Line)) Line.clear();
            if (!Line.empty() && Line.back() == '\r') Line.pop_back();
            Values[I] = LineValue(Line);
        }
        Values[0] /= 100;
        Values[1] /= 100;
    }
    static constexpr std::array<std::string_view, 6> Names{"KorekturaSirine", "KorekturaVisine", "RazmikX",
                                                            "RazmikY",         "StStolpcevGumbov", "StVrsticGumbov"};
    for (std::size_t I = 0; I < Names.size(); ++I)
        if (Names[I] == Name) return Values[I];
    return 0;
}

double PreberiResolucijoVMejah(const std::string& DataFolder, std::string_view Name)
{
    const double Value = PreberiResolucijoTXT(DataFolder, Name);
    if (Name == "StVrsticGumbov") return Value >= 7 && Value <= 9 ? Value : 9;
    if (Name == "KorekturaSirine" || Name == "KorekturaVisine") return Value > 0 ? Value : 1.0;
    return Value;
}

}  // namespace korvex::shell
