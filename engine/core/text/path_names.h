// Paths, file names and file-name patterns. Paths accept "\" and "/"
// between their parts and are written with "/". Names are short strings of
// Windows-1250 bytes; names compare without regard to case through the code
// page's own case maps.
#pragma once

#include <string>
#include <string_view>

namespace rezezo {

inline constexpr char PathDelimiter = '/';
inline constexpr char AltPathDelimiter = '\\';
inline constexpr char DriveDelimiter = ':';
inline constexpr char ExtensionDelimiter = '.';

std::string PathDelimiterStr();
std::string AltPathDelimiterStr();
std::string DriveDelimiterStr();
std::string ExtensionDelimiterStr();

inline bool IsPathDelimiter(char C) { return C == PathDelimiter || C == AltPathDelimiter; }

// Leading and trailing blanks (and control characters) removed.
std::string_view TrimmedView(std::string_view Text);
inline std::string TrimBlanks(std::string_view Text) { return std::string(TrimmedView(Text)); }
// A and B are equal without regard to case.
bool SameNameText(std::string_view A, std::string_view B);

// Every "\" becomes "/".
std::string NormalizePathDelimiters(std::string_view Path);
// Trimmed; "/" appended when not empty and not ending in a delimiter.
std::string AddTrailingDelimiter(std::string_view Path);
// Trimmed; one trailing (leading) delimiter removed.
std::string RemoveTrailingDelimiter(std::string_view Path);
std::string RemoveLeadingDelimiter(std::string_view Path);
// Trimmed; delimiters removed until none is left (trimming each time).
std::string RemoveTrailingDelimiters(std::string_view Path);
std::string RemoveLeadingDelimiters(std::string_view Path);
// All leading, then all trailing delimiters removed.
std::string TrimPathDelimiters(std::string_view Path);
// Name up to its last ".", when that comes after the last delimiter and,
// with Ext not empty, the extension (dot included) equals Ext; else Name.
std::string RemoveFileExt(std::string_view Name, std::string_view Ext);
// Trimmed Name with its extension (from the last ".") changed to NewExt
// when it equals OldExt; otherwise NewExt appended.
std::string ReplaceFileExt(std::string_view Name, std::string_view OldExt, std::string_view NewExt);
// Name as a full path written with "/": a relative name is taken from
// korvex::os::OSCurrentDirectory(); "." and ".." parts are resolved (".."
// stops at the root) and repeated delimiters fold into one. A trailing
// delimiter stays. An empty text stays empty; so does a relative name when
// the current directory has no Windows-1250 form.
std::string ExpandFileName(std::string_view Name);
// The part after the last "/", "\" or ":".
std::string ExtractFileName(std::string_view Path);
// ExtractFileName, then RemoveFileExt with Ext: a table's name from a file.
std::string ExtractBareFileName(std::string_view Path, std::string_view Ext);
// Name holds "/", "\" or ":".
bool ContainsPath(std::string_view Name);
// The name of the in-memory database: "Memory" within delimiters.
bool IsMemoryDatabase(std::string_view Name);

// Name against Pattern, a byte at a time: "*" (file style) or "%"
// (SQLStyle) for any run of characters, in SQLStyle "_" for one; Escape (one
// character, or empty for none) makes the next pattern character literal.
// Bytes compare exactly when CaseSensitive, else through the case maps.
// An empty name matches only an empty pattern and the pattern "*" ("%").
bool MatchWildcard(std::string_view Name, std::string_view Pattern, bool SQLStyle,
                   std::string_view Escape, bool CaseSensitive);

}  // namespace rezezo
