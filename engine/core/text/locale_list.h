// The engine's locales: the list it offers (in place of the operating
// system's), each locale's 256-byte sort table, and the format-settings
// section. TDataEngine holds one TLocaleTables and forwards to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rezezo {

class TDataEngine;

// The characters 0..255 in ascending collation order: entry 0 sorts lowest,
// entry 255 highest. Range and filter code walks it for neighbouring
// characters, and index ranges on disk depend on it.
using TSortTable = std::array<std::uint8_t, 256>;

class TDataLocale {
public:
    explicit TDataLocale(TDataEngine* Engine) : Engine(Engine) {}
    TDataLocale(const TDataLocale&) = delete;
    TDataLocale& operator=(const TDataLocale&) = delete;

    TDataEngine* Engine;             // the owner; may be null outside an engine
    std::uint32_t LocaleID = 0;      // 0 for "ANSI Standard"
    std::string Name;                // display name
    std::string Abbreviation;        // abbreviated language name

    // Built on the first request, once, however many threads ask at the
    // same moment; 0..30 stay in place, 31..255 follow the locale's
    // character comparison, equal characters in byte order.
    const TSortTable& SortTable();
    bool SortTableBuilt() const { return SortTableBuilds_.load() > 0; }
    // How often the table was built: 1 after any number of requests.
    int SortTableBuildCount() const { return SortTableBuilds_.load(); }

private:
    std::once_flag SortTableOnce_;
    TSortTable SortTable_{};
    std::atomic<int> SortTableBuilds_{0};
};

// Orders the locale list: by Name, marks and case significant.
int CompareLocaleNames(const TDataLocale& A, const TDataLocale& B);

// Orders a sort table: the locale's single-character comparison.
struct TSortCharacter {
    std::uint32_t LocaleID;
    std::uint8_t Character;
};
int CompareSortCharacters(const TSortCharacter& A, const TSortCharacter& B);

class TLocaleTables {
public:
    // Builds the locale list.
    explicit TLocaleTables(TDataEngine* Engine = nullptr);
    TLocaleTables(const TLocaleTables&) = delete;
    TLocaleTables& operator=(const TLocaleTables&) = delete;

    // "ANSI Standard" (0) first, then the installed locales by Name. Builds
    // anew: only while nobody holds a sort table, at engine creation.
    void BuildLocaleList();
    void FreeLocaleList();
    std::size_t LocaleCount() const { return Locales_.size(); }
    const TDataLocale& LocaleAt(std::size_t Index) const { return *Locales_.at(Index); }

    // 0 and every installed locale.
    bool IsLocaleSupported(std::uint32_t LocaleID) const;
    // Names compare without regard to case; an unknown name gives 0.
    bool LocaleNameExists(std::string_view Name) const;
    std::uint32_t FindLocaleID(std::string_view Name) const;

    // The sort table of the locale's entry, or of "ANSI Standard" (the
    // identity) when no entry has that id.
    const TSortTable& GetLocaleSortTable(std::uint32_t LocaleID);

    // The format-settings section, held by whoever swaps the process-wide
    // format settings for a while (format_settings.h).
    void LockFormatSettings() { FormatSettingsSection_.lock(); }
    void UnlockFormatSettings() { FormatSettingsSection_.unlock(); }

private:
    const TDataLocale* FindName(std::string_view Name) const;

    TDataEngine* Engine_;
    std::vector<std::unique_ptr<TDataLocale>> Locales_;
    std::recursive_mutex FormatSettingsSection_;
};

}  // namespace rezezo
