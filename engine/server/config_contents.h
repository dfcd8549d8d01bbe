// What the server configuration stores: its settings, users, databases,
// procedures and events, as the file's reader fills them and its writer
// takes them. TConfiguration holds one of these under its lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/database_rights.h"
#include "engine/core/values/date_time.h"

namespace rezezo {

// Texts are cut to the 255 bytes of a short string, so the writer never
// writes one that the reader refuses.
std::string CutConfigText(std::string_view Text);

// A name of a user, database, procedure or event fits the file's short
// string whole; a longer one is refused, never cut, so that no add stores
// a name other than the one asked for.
bool ConfigNameFits(std::string_view Name);

// The order of every list: the Slovenian name order (case ignored, marks
// significant), ties broken by the upper-cased bytes, so that two names
// compare equal exactly when they are the same name without regard to case.
int CompareConfigNames(std::string_view A, std::string_view B);

// A value that threads outside the owner's lock may read while the owner
// changes it under its lock.
template <class T>
class TSharedValue {
public:
    TSharedValue(T Value = T{}) noexcept : Value(Value) {}
    TSharedValue(const TSharedValue& Other) noexcept : Value(Other.Get()) {}
    TSharedValue& operator=(const TSharedValue& Other) noexcept {
        Set(Other.Get());
        return *this;
    }
    TSharedValue& operator=(T NewValue) noexcept {
        Set(NewValue);
        return *this;
    }
    operator T() const noexcept { return Get(); }
    T Get() const noexcept { return Value.load(std::memory_order_relaxed); }
    void Set(T NewValue) noexcept { Value.store(NewValue, std::memory_order_relaxed); }

private:
    std::atomic<T> Value;
};

// A list of named entries, sorted by CompareConfigNames, each name once.
template <class T>
class TConfigList {
public:
    using TValue = T;
    struct TEntry {
        std::string Name;
        std::unique_ptr<T> Value;
    };

    std::size_t size() const { return Entries.size(); }
    bool empty() const { return Entries.empty(); }
    auto begin() const { return Entries.begin(); }
    auto end() const { return Entries.end(); }
    void Clear() { Entries.clear(); }

    T* Find(std::string_view Name) const {
        if (!ConfigNameFits(Name)) return nullptr;
        auto At = LowerBound(Name);
        return At != Entries.end() && CompareConfigNames(At->Name, Name) == 0 ? At->Value.get() : nullptr;
    }
    // The new entry; nullptr (and Value dropped) when the name is taken or
    // does not fit.
    T* Add(std::string_view Name, std::unique_ptr<T> Value) {
        if (!ConfigNameFits(Name)) return nullptr;
        auto At = LowerBound(Name);
        if (At != Entries.end() && CompareConfigNames(At->Name, Name) == 0) return nullptr;
        T* Added = Value.get();
        Entries.insert(At, TEntry{std::string(Name), std::move(Value)});
        return Added;
    }
    bool Remove(std::string_view Name) {
        if (!ConfigNameFits(Name)) return false;
        auto At = LowerBound(Name);
        if (At == Entries.end() || CompareConfigNames(At->Name, Name) != 0) return false;
        Entries.erase(At);
        return true;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> Result;
        Result.reserve(Entries.size());
        for (const TEntry& Entry : Entries) Result.push_back(Entry.Name);
        return Result;
    }

private:
    typename std::vector<TEntry>::const_iterator LowerBound(std::string_view Name) const {
        return std::lower_bound(Entries.begin(), Entries.end(), Name,
                                [](const TEntry& Entry, std::string_view Key) {
                                    return CompareConfigNames(Entry.Name, Key) < 0;
                                });
    }

    std::vector<TEntry> Entries;
};

class TConfigUser {
public:
    std::string Caption;  // stored and loaded; no request sets or returns it
    std::string Password;  // compared byte for byte
    std::string Description;
    bool Administrator = false;
    std::uint16_t MaxConnections = 100;
    std::uint16_t Connections = 0;  // held now; never stored
};

class TConfigDatabaseUser {
public:
    TDatabaseRights Rights = RightBit(drRead);
};

class TConfigDatabase {
public:
    std::string Directory;  // as stored: every "/" turned into "\"
    std::string Description;
    TConfigList<TConfigDatabaseUser> Users;  // user names or patterns
};

class TConfigProcedureUser {
public:
    TDatabaseRights Rights = ProcedureExecuteRight;
};

class TConfigProcedure {
public:
    std::string Description;
    TConfigList<TConfigProcedureUser> Users;
};

enum TRunKind : std::uint8_t { rtOnce = 0, rtHourly = 1, rtDaily = 2, rtWeekly = 3, rtMonthly = 4 };

// The fields of an event that its add and modify requests set. Stored as
// given: values out of range and any date bit pattern are kept unchanged.
struct TEventSchedule {
    std::string Description;
    std::uint8_t RunKind = rtOnce;
    TDateTime StartDate = 0, EndDate = 0;  // only the date part counts
    TDateTime StartTime = 0, EndTime = 0;  // only the time of day counts
    std::uint16_t Interval = 0;            // hours, days or weeks by kind
    std::array<bool, 7> Days{};            // Sunday first
    std::uint8_t DayOfMonth = 0;           // 1-31, or 32-36 with Weekday
    std::uint8_t Weekday = 0;              // 1 = Sunday
    std::array<bool, 12> Months{};         // January first
};

class TConfigEvent {
public:
    TEventSchedule Schedule;
    TDateTime LastRun = 0;         // 0 = never
    bool Running = false;          // never stored
    TDateTime PendingLastRun = 0;  // never stored: LastRun once this run completes
};

struct TConfigContents {
    std::vector<std::string> AuthorizedAddresses;  // patterns, unsorted
    std::vector<std::string> BlockedAddresses;
    TSharedValue<bool> DenyLogins{false};
    TSharedValue<std::uint16_t> MaxConnections{5};
    TSharedValue<std::uint16_t> ConnectionTimeout{300};  // seconds
    TSharedValue<std::uint16_t> DeadSessionInterval{30};  // seconds
    TSharedValue<std::uint16_t> DeadSessionExpiration{43200};  // seconds; 0 = no age limit
    TSharedValue<std::uint16_t> MaxDeadSessions{64};
    std::string TempDirectory;
    TConfigList<TConfigUser> Users;
    TConfigList<TConfigDatabase> Databases;
    TConfigList<TConfigProcedure> Procedures;
    TConfigList<TConfigEvent> Events;
};

// A deep copy of everything, the run-time fields included.
void CopyConfigContents(const TConfigContents& From, TConfigContents& To);

// Equal in everything a file stores, date-times bit for bit; what is never
// stored (connections, running, the pending last run) does not count.
bool SameConfigContents(const TConfigContents& A, const TConfigContents& B);

}  // namespace rezezo
