/*
 * Makes one entry per installed locale, sorts the entries by name, puts the ANSI entry in front
 * and answers lookups by scanning that list. An entry computes its sort table on the first
 * request, under a once flag, by sorting characters with LocaleCompareChar. The tables live inside
 * the entries, so a reference from GetLocaleSortTable lasts only until BuildLocaleList or
 * FreeLocaleList destroys them.
 */
#include "engine/core/text/locale_list.h"

#include <algorithm>

#include "engine/core/text/locale_compare.h"

namespace rezezo {

namespace {

// Characters below 31 keep their place in every sort table.
constexpr int FirstSortedCharacter = 31;

constexpr TSortTable IdentityTable() {
    TSortTable t{};
    for (int i = 0; i < 256; ++i) t[i] = std::uint8_t(i);
    return t;
}
constexpr TSortTable Identity = IdentityTable();

}  // namespace

const TSortTable& TDataLocale::SortTable() {
    std::call_once(SortTableOnce_, [this] {
        std::vector<TSortCharacter> pairs;
        for (int c = FirstSortedCharacter; c < 256; ++c) pairs.push_back({LocaleID, std::uint8_t(c)});
        // Stable over byte order, so characters that compare equal keep it
        // and the table is the same on every machine.
        if (LocaleID != 0)
            std::stable_sort(pairs.begin(), pairs.end(), [](const TSortCharacter& a, const TSortCharacter& b) {
                return CompareSortCharacters(a, b) < 0;
            });
        // Identity supplies entries 0..30; the loop then writes the 225 sorted characters,
        // pairs[0] to entry 31 and pairs[224] to entry 255. For locale 0 the pairs were left
        // unsorted, which gives the identity again.
        SortTable_ = Identity;
        for (std::size_t k = 0; k < pairs.size(); ++k) SortTable_[FirstSortedCharacter + k] = pairs[k].Character;
        SortTableBuilds_.fetch_add(1);
    });
    return SortTable_;
}

int CompareLocaleNames(const TDataLocale& A, const TDataLocale& B) { return CompareNamesWithCase(A.Name, B.Name); }

// Only A's LocaleID is read, so both arguments must carry the same one.
int CompareSortCharacters(const TSortCharacter& A, const TSortCharacter& B) {
    return LocaleCompareChar(A.LocaleID, char(A.Character), char(B.Character));
}

TLocaleTables::TLocaleTables(TDataEngine* Engine) : Engine_(Engine) { BuildLocaleList(); }

void TLocaleTables::BuildLocaleList() {
    FreeLocaleList();
    for (const TInstalledLocale& installed : InstalledLocales()) {
        auto locale = std::make_unique<TDataLocale>(Engine_);
        locale->LocaleID = installed.LocaleID;
        locale->Name = installed.Name;
        locale->Abbreviation = installed.Abbreviation;
        Locales_.push_back(std::move(locale));
    }
    std::stable_sort(Locales_.begin(), Locales_.end(), [](const auto& a, const auto& b) {
        return CompareLocaleNames(*a, *b) < 0;
    });
    // Added after the sort, so it comes first whatever the other names are. GetLocaleSortTable
    // relies on this when it falls back to the front entry.
    auto ansi = std::make_unique<TDataLocale>(Engine_);
    ansi->LocaleID = 0;
    ansi->Name = "ANSI Standard";
    ansi->Abbreviation = "ANSI";
    Locales_.insert(Locales_.begin(), std::move(ansi));
}

void TLocaleTables::FreeLocaleList() { Locales_.clear(); }

// Asks for the installed locales rather than Locales_, so the answer does not change when the list
// is freed.
bool TLocaleTables::IsLocaleSupported(std::uint32_t LocaleID) const {
    return LocaleID == 0 || IsLocaleInstalled(LocaleID);
}

const TDataLocale* TLocaleTables::FindName(std::string_view Name) const {
    for (const auto& locale : Locales_)
        if (CompareNames(locale->Name, Name) == 0) return locale.get();
    return nullptr;
}

bool TLocaleTables::LocaleNameExists(std::string_view Name) const { return FindName(Name) != nullptr; }

// 0 is also the id of "ANSI Standard"; only LocaleNameExists tells that entry from an unknown
// name.
std::uint32_t TLocaleTables::FindLocaleID(std::string_view Name) const {
    const TDataLocale* locale = FindName(Name);
    return locale != nullptr ? locale->LocaleID : 0;
}

const TSortTable& TLocaleTables::GetLocaleSortTable(std::uint32_t LocaleID) {
    for (const auto& locale : Locales_)
        if (locale->LocaleID == LocaleID) return locale->SortTable();
    if (!Locales_.empty()) return Locales_.front()->SortTable();
    return Identity;
}

}  // namespace rezezo
