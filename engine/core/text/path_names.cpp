/*
 * Edits, compares and matches path texts byte by byte; of the functions here, ExpandFileName is
 * the one that asks the system for something, the current directory. The functions that add or
 * remove delimiters at one end first go through TrimBlanks and hand back new strings, while
 * TrimmedView returns a view into the caller's text, which must outlive it. Case-blind tests of
 * names and extensions meet in SameNameText, and MatchWildcard folds case through the same
 * Cp1250UpperChar. No state is kept between calls.
 */
#include "engine/core/text/path_names.h"

#include <algorithm>
#include <vector>

#include "platform/os/codepage1250.h"
#include "platform/os/os_system.h"

namespace rezezo {

namespace {

using korvex::os::Cp1250UpperChar;

// The cast matters where char is signed: the byte 0xE8 would be -24 there, count as a blank and be
// trimmed off a name.
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

bool EndsWithDelimiter(std::string_view Path) { return !Path.empty() && IsPathDelimiter(Path.back()); }

std::size_t LastDelimiter(std::string_view Path)
{
    return Path.find_last_of("/\\");
}

}  // namespace

std::string PathDelimiterStr() { return std::string(1, PathDelimiter); }
std::string AltPathDelimiterStr() { return std::string(1, AltPathDelimiter); }
std::string DriveDelimiterStr() { return std::string(1, DriveDelimiter); }
std::string ExtensionDelimiterStr() { return std::string(1, ExtensionDelimiter); }

std::string_view TrimmedView(std::string_view Text)
{
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    return Text;
}

bool SameNameText(std::string_view A, std::string_view B)
{
    // The sizes are compared first because std::equal takes its length from A alone and would read
    // past a shorter B.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               return Cp1250UpperChar(X) == Cp1250UpperChar(Y);
           });
}

std::string NormalizePathDelimiters(std::string_view Path)
{
    std::string result(Path);
    std::replace(result.begin(), result.end(), AltPathDelimiter, PathDelimiter);
    return result;
}

std::string ExpandFileName(std::string_view Name)
{
    // From here on "/" is the single delimiter to look for, so a name starting with "\" also
    // counts as a full path.
    std::string path = NormalizePathDelimiters(TrimmedView(Name));
    if (path.empty()) return path;
    if (path.front() != PathDelimiter) {
        const std::string current = korvex::os::OSCurrentDirectory();
        // A current directory without a Windows-1250 form cannot prefix it.
        if (current.empty()) return path;
        path = AddTrailingDelimiter(current) + path;
    }
    // Noted before the split, which drops empty parts and with them the sign of a closing "/".
    const bool trailing = path.back() == PathDelimiter;
    // The parts are views into path, so path must stay unchanged until result is built.
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        std::size_t slash = rest.find(PathDelimiter);
        std::string_view part = rest.substr(0, slash);
        // The npos case needs its own branch: npos + 1 wraps to 0, so rest would never get shorter
        // and the loop would not end.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // With no part left the ".." is dropped: "/a/b/../../../.." ends with no parts and
            // becomes "/".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (std::string_view part : parts) {
        result += PathDelimiter;
        result += part;
    }
    // An empty result means the root. The single test for both cases keeps "/" from becoming "//".
    if (result.empty() || trailing) result += PathDelimiter;
    return result;
}

std::string AddTrailingDelimiter(std::string_view Path)
{
    std::string result = TrimBlanks(Path);
    // An empty text must stay empty, since a "/" added to it would name the root. A closing "\"
    // counts as a delimiter and is kept as it is.
    if (!result.empty() && !EndsWithDelimiter(result)) result += PathDelimiter;
    return result;
}

std::string RemoveTrailingDelimiter(std::string_view Path)
{
    std::string result = TrimBlanks(Path);
    if (EndsWithDelimiter(result)) result.pop_back();
    return result;
}

std::string RemoveLeadingDelimiter(std::string_view Path)
{
    std::string result = TrimBlanks(Path);
    if (!result.empty() && IsPathDelimiter(result.front())) result.erase(0, 1);
    return result;
}

std::string RemoveTrailingDelimiters(std::string_view Path)
{
    std::string result = TrimBlanks(Path);
    while (EndsWithDelimiter(result)) result = TrimBlanks(result.substr(0, result.size() - 1));
    return result;
}

std::string RemoveLeadingDelimiters(std::string_view Path)
{
    std::string result = TrimBlanks(Path);
    while (!result.empty() && IsPathDelimiter(result.front())) result = TrimBlanks(result.substr(1));
    return result;
}

std::string TrimPathDelimiters(std::string_view Path)
{
    while (!Path.empty() && IsPathDelimiter(Path.front())) Path.remove_prefix(1);
    while (!Path.empty() && IsPathDelimiter(Path.back())) Path.remove_suffix(1);
    return std::string(Path);
}

std::string RemoveFileExt(std::string_view Name, std::string_view Ext)
{
    std::size_t dot = Name.rfind(ExtensionDelimiter);
    // A dot before the last delimiter belongs to a directory: in "c:\dir.x\file" the dot is at 6
    // and the delimiter at 8, so the name comes back whole.
    std::size_t delimiter = LastDelimiter(Name);
    if (dot == std::string_view::npos || (delimiter != std::string_view::npos && delimiter > dot))
        return std::string(Name);
    if (!Ext.empty() && !SameNameText(Name.substr(dot), Ext)) return std::string(Name);
    return std::string(Name.substr(0, dot));
}

std::string ReplaceFileExt(std::string_view Name, std::string_view OldExt, std::string_view NewExt)
{
    std::string result = TrimBlanks(Name);
    std::size_t dot = result.rfind(ExtensionDelimiter);
    // The tail runs from the dot to the end of the text, so a dot in a directory gives a tail like
    // ".x/file", which differs from a plain extension.
    if (dot != std::string::npos && SameNameText(std::string_view(result).substr(dot), OldExt))
        result.erase(dot);
    result += NewExt;
    return result;
}

std::string ExtractFileName(std::string_view Path)
{
    std::size_t last = Path.find_last_of("/\\:");
    return std::string(last == std::string_view::npos ? Path : Path.substr(last + 1));
}

std::string ExtractBareFileName(std::string_view Path, std::string_view Ext)
{
    return RemoveFileExt(ExtractFileName(Path), Ext);
}

bool ContainsPath(std::string_view Name) { return Name.find_first_of("/\\:") != std::string_view::npos; }

// Delimiters inside the name remain, so "/data/Memory" is not the in-memory database.
bool IsMemoryDatabase(std::string_view Name) { return SameNameText(TrimPathDelimiters(Name), "Memory"); }

bool MatchWildcard(std::string_view Name, std::string_view Pattern, bool SQLStyle,
                   std::string_view Escape, bool CaseSensitive)
{
    auto same = [CaseSensitive](char A, char B) {
        return CaseSensitive ? A == B : Cp1250UpperChar(A) == Cp1250UpperChar(B);
    };
    const char star = SQLStyle ? '%' : '*';
    const std::size_t n = Name.size(), m = Pattern.size();
    // Matched[i][j]: Name from i matches Pattern from j. Filled from the ends,
    // so each step of the recursive definition is looked up, not repeated:
    // a pattern full of stars costs n x m steps, never exponential time.
    std::vector<char> matched((n + 1) * (m + 1), 0);
    // The extra row and column stand for a used-up name and a used-up pattern.
    auto at = [&matched, m](std::size_t I, std::size_t J) -> char& { return matched[I * (m + 1) + J]; };
    // Both loops run downwards because a cell reads cells with a higher i or j, which must be
    // filled by then.
    for (std::size_t i = n + 1; i-- > 0;) {
        for (std::size_t j = m + 1; j-- > 0;) {
            bool result;
            // Tested before the end of the name, so "*" matches an empty name; "**" is not a lone
            // last star and fails in the next branch.
            if (m - j == 1 && Pattern[j] == star) {
                result = true;
            } else if (i == n) {
                result = j == m;
            } else if (j == m) {
                result = false;
            } else if (Escape.size() == 1 && m - j >= 2 && same(Pattern[j], Escape[0])) {
                // Jumping to j + 2 passes over the escaped character, so its own wildcard meaning
                // is not consulted. An escape at the very end has nothing to protect and is
                // compared as itself.
                result = same(Pattern[j + 1], Name[i]) && at(i + 1, j + 2);
            } else if (Pattern[j] == star) {
                // The star either takes nothing and gives way to j + 1, or takes one byte and
                // stays in force.
                result = at(i, j + 1) || at(i + 1, j);
            } else if (SQLStyle && Pattern[j] == '_') {
                result = at(i + 1, j + 1);
            } else {
                result = same(Pattern[j], Name[i]) && at(i + 1, j + 1);
            }
            at(i, j) = result;
        }
    }
    return at(0, 0);
}

}  // namespace rezezo
