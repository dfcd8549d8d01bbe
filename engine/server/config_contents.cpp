/*
 * Holds the copying and comparing of whole configuration contents, plus the text and name rules
 * that the lists build on. Both whole-contents functions walk the settings first and then the four
 * lists, using shared list helpers that take a per-entry function, so nested user lists go through
 * the same code as the outer ones. Nothing here locks; the caller keeps both sides still. A newly
 * stored field needs a line in the copy and in the comparison.
 */
#include "engine/server/config_contents.h"

#include <cstring>

#include "engine/core/text/locale_compare.h"
#include "engine/server/server_config_format.h"
#include "platform/os/codepage1250.h"

namespace rezezo {

namespace {

// Compares bytes because == is wrong here twice over: 0.0 equals -0.0 though their bits differ,
// and a NaN never equals itself though its bits are the same.
bool SameBits(TDateTime A, TDateTime B) { return std::memcmp(&A, &B, sizeof A) == 0; }

// Connections is left out, so a user logging in or out does not make two configurations differ.
bool SameUser(const TConfigUser& A, const TConfigUser& B) {
    return A.Caption == B.Caption && A.Password == B.Password && A.Description == B.Description &&
           A.Administrator == B.Administrator && A.MaxConnections == B.MaxConnections;
}

bool SameEvent(const TConfigEvent& A, const TConfigEvent& B) {
    const TEventSchedule& X = A.Schedule;
    const TEventSchedule& Y = B.Schedule;
    return X.Description == Y.Description && X.RunKind == Y.RunKind && SameBits(X.StartDate, Y.StartDate) &&
           SameBits(X.EndDate, Y.EndDate) && SameBits(X.StartTime, Y.StartTime) &&
           SameBits(X.EndTime, Y.EndTime) && X.Interval == Y.Interval && X.Days == Y.Days &&
           X.DayOfMonth == Y.DayOfMonth && X.Weekday == Y.Weekday && X.Months == Y.Months &&
           SameBits(A.LastRun, B.LastRun);
}

// Both lists are sorted, so entries are compared pairwise. The size check must come first, since
// std::equal is given no end for B and would run past it. Names are compared exactly: "Anna" and
// "anna" differ here although Find treats them as one name.
template <class T, class Same>
bool SameList(const TConfigList<T>& A, const TConfigList<T>& B, Same&& SameValue) {
    if (A.size() != B.size()) return false;
    return std::equal(A.begin(), A.end(), B.begin(), [&](const auto& X, const auto& Y) {
        return X.Name == Y.Name && SameValue(*X.Value, *Y.Value);
    });
}

// From and To must be different lists, because To is emptied before From is read. From is already
// sorted, so each Add lands at the end.
template <class T, class Copy>
void CopyList(const TConfigList<T>& From, TConfigList<T>& To, Copy&& CopyValue) {
    To.Clear();
    for (const auto& [Name, Value] : From) To.Add(Name, CopyValue(*Value));
}

// For entry types without a nested list. A TConfigList owns its values by unique_ptr, so a type
// that holds one cannot be copied this way.
template <class T>
std::unique_ptr<T> CopyPlain(const T& Value) {
    return std::make_unique<T>(Value);
}

template <class T>
bool SameRights(const TConfigList<T>& A, const TConfigList<T>& B) {
    return SameList(A, B, [](const T& X, const T& Y) { return X.Rights == Y.Rights; });
}

}  // namespace

std::string CutConfigText(std::string_view Text) { return std::string(Text.substr(0, ConfigTextMax)); }

bool ConfigNameFits(std::string_view Name) { return Name.size() <= ConfigTextMax; }

int CompareConfigNames(std::string_view A, std::string_view B) {
    if (const int Order = CompareNames(A, B); Order != 0) return Order;
    // Reached only when the name order calls the two equal; the bytes then decide, and the result
    // is reduced to -1, 0 or 1.
    const int Bytes = korvex::os::Cp1250Upper(A).compare(korvex::os::Cp1250Upper(B));
    return Bytes < 0 ? -1 : Bytes > 0 ? 1 : 0;
}

void CopyConfigContents(const TConfigContents& From, TConfigContents& To) {
    To.AuthorizedAddresses = From.AuthorizedAddresses;
    To.BlockedAddresses = From.BlockedAddresses;
    To.DenyLogins = From.DenyLogins;
    To.MaxConnections = From.MaxConnections;
    To.ConnectionTimeout = From.ConnectionTimeout;
    To.DeadSessionInterval = From.DeadSessionInterval;
    To.DeadSessionExpiration = From.DeadSessionExpiration;
    To.MaxDeadSessions = From.MaxDeadSessions;
    To.TempDirectory = From.TempDirectory;
    CopyList(From.Users, To.Users, CopyPlain<TConfigUser>);
    // Built field by field since the nested user list needs its own deep copy; a new field of the
    // type must be added here by hand.
    CopyList(From.Databases, To.Databases, [](const TConfigDatabase& Database) {
        auto Copy = std::make_unique<TConfigDatabase>();
        Copy->Directory = Database.Directory;
        Copy->Description = Database.Description;
        CopyList(Database.Users, Copy->Users, CopyPlain<TConfigDatabaseUser>);
        return Copy;
    });
    CopyList(From.Procedures, To.Procedures, [](const TConfigProcedure& Procedure) {
        auto Copy = std::make_unique<TConfigProcedure>();
        Copy->Description = Procedure.Description;
        CopyList(Procedure.Users, Copy->Users, CopyPlain<TConfigProcedureUser>);
        return Copy;
    });
    CopyList(From.Events, To.Events, CopyPlain<TConfigEvent>);
}

bool SameConfigContents(const TConfigContents& A, const TConfigContents& B) {
    return A.AuthorizedAddresses == B.AuthorizedAddresses && A.BlockedAddresses == B.BlockedAddresses &&
           A.DenyLogins == B.DenyLogins && A.MaxConnections == B.MaxConnections &&
           A.ConnectionTimeout == B.ConnectionTimeout && A.DeadSessionInterval == B.DeadSessionInterval &&
           A.DeadSessionExpiration == B.DeadSessionExpiration && A.MaxDeadSessions == B.MaxDeadSessions &&
           A.TempDirectory == B.TempDirectory && SameList(A.Users, B.Users, SameUser) &&
           SameList(A.Databases, B.Databases,
                    [](const TConfigDatabase& X, const TConfigDatabase& Y) {
                        return X.Directory == Y.Directory && X.Description == Y.Description &&
                               SameRights(X.Users, Y.Users);
                    }) &&
           SameList(A.Procedures, B.Procedures,
                    [](const TConfigProcedure& X, const TConfigProcedure& Y) {
                        return X.Description == Y.Description && SameRights(X.Users, Y.Users);
                    }) &&
           SameList(A.Events, B.Events, SameEvent);
}

}  // namespace rezezo
