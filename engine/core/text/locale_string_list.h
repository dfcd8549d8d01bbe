// TLocaleStringList: a sorted list of Windows-1250 strings under a locale,
// compared without regard to case (LocaleCompareText with IgnoreCase).
// Adding a string already present, case ignored, adds nothing. Each entry
// carries a 32-bit number for its owner. One table or cursor owns a list;
// it is not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rezezo {

class TLocaleStringList {
public:
    TLocaleStringList() = default;  // LocaleID 0

    std::uint32_t GetLocaleID() const { return LocaleID_; }
    // Takes effect at the next Sort or search; the list is not re-sorted.
    void SetLocaleID(std::uint32_t LocaleID) { LocaleID_ = LocaleID; }

    // Inserts S at its sorted place and returns its index; when S is
    // already present, nothing is added and its index is returned.
    int Add(const std::string& S, std::uint32_t Data = 0);
    // As Add, searching once and taking S over: the index of S and whether
    // it was added (false: present already, its number untouched).
    std::pair<int, bool> TryAdd(std::string S, std::uint32_t Data);
    // Adds each of Strings as Add would, one after another, but sorts once:
    // a list of hundreds of words costs no insert in the middle per word.
    void AddAll(const std::vector<std::string>& Strings);
    void Delete(int Index);
    void Clear() { Items_.clear(); }
    void Reserve(int Count) { Items_.reserve(std::size_t(std::max(Count, 0))); }
    int Count() const { return int(Items_.size()); }
    const std::string& operator[](int Index) const { return Items_.at(std::size_t(Index)).Text; }
    std::uint32_t Data(int Index) const { return Items_.at(std::size_t(Index)).Data; }
    void SetData(int Index, std::uint32_t Data) { Items_.at(std::size_t(Index)).Data = Data; }

    void Sort();
    // Binary search; Index is where S is, or where it would be inserted.
    bool Find(const std::string& S, int& Index) const;
    // As Find, except that an item ending in "*" matches every S that
    // begins with the characters before the "*".
    bool FindWildcard(const std::string& S, int& Index) const;
    // As Find over the first Length characters, searching from the Index
    // given.
    bool FindPartial(const std::string& S, int& Index, int Length) const;

private:
    struct TItem {
        std::string Text;
        std::uint32_t Data;
    };

    template <class Compare>
    bool Search(int& Index, int Lo, Compare compare) const;

    std::vector<TItem> Items_;
    std::uint32_t LocaleID_ = 0;
};

// Both lists hold the same strings in the same order, case ignored under
// Locale. Two absent lists are equal; one absent list is not.
bool LocaleListsEqual(std::uint32_t Locale, const TLocaleStringList* List1, const TLocaleStringList* List2);

}  // namespace rezezo
