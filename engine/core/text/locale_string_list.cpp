#include "engine/core/text/locale_string_list.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "engine/core/text/locale_compare.h"

namespace rezezo {

template <class Compare>
bool TLocaleStringList::Search(int& Index, int Lo, Compare compare) const {
    int hi = Count() - 1;
    bool found = false;
    while (Lo <= hi) {
        int mid = (Lo + hi) / 2;
        int c = compare(Items_[std::size_t(mid)].Text);
        if (c < 0) {
            Lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                Lo = mid;
            }
        }
    }
    Index = Lo;
    return found;
}

bool TLocaleStringList::Find(const std::string& S, int& Index) const {
    return Search(Index, 0, [&](const std::string& item) {
        return LocaleCompareText(LocaleID_, item.c_str(), S.c_str(), true, 0);
    });
}

bool TLocaleStringList::FindWildcard(const std::string& S, int& Index) const {
    return Search(Index, 0, [&](const std::string& item) {
        if (item.empty() || item.back() != '*') return LocaleCompareText(LocaleID_, item.c_str(), S.c_str(), true, 0);
        // A length of 0 would mean the whole texts; "*" alone matches all.
        int prefix = int(item.size()) - 1;
        return prefix == 0 ? 0 : LocaleCompareText(LocaleID_, item.c_str(), S.c_str(), true, prefix);
    });
}

bool TLocaleStringList::FindPartial(const std::string& S, int& Index, int Length) const {
    return Search(Index, std::clamp(Index, 0, Count()), [&](const std::string& item) {
        return LocaleCompareText(LocaleID_, item.c_str(), S.c_str(), true, Length);
    });
}

int TLocaleStringList::Add(const std::string& S, std::uint32_t Data) { return TryAdd(S, Data).first; }

std::pair<int, bool> TLocaleStringList::TryAdd(std::string S, std::uint32_t Data) {
    int index = 0;
    if (Find(S, index)) return {index, false};
    Items_.insert(Items_.begin() + index, TItem{std::move(S), Data});
    return {index, true};
}

void TLocaleStringList::AddAll(const std::vector<std::string>& Strings) {
    const auto Before = [this](const TItem& a, const TItem& b) {
        return LocaleCompareText(LocaleID_, a.Text.c_str(), b.Text.c_str(), true, 0) < 0;
    };
    const auto Same = [this](const TItem& a, const TItem& b) {
        return LocaleCompareText(LocaleID_, a.Text.c_str(), b.Text.c_str(), true, 0) == 0;
    };
    const auto Old = Items_.size();
    Items_.reserve(Old + Strings.size());
    // A list read back from a table comes in order already: strictly
    // ascending words after the last one held are what Add would keep, in
    // that order, so they need no sort, merge or weeding out.
    const auto Ascending = [&] {
        const std::string* Prior = Old > 0 ? &Items_.back().Text : nullptr;
        for (const std::string& S : Strings) {
            if (Prior != nullptr && LocaleCompareText(LocaleID_, Prior->c_str(), S.c_str(), true, 0) >= 0) return false;
            Prior = &S;
        }
        return true;
    };
    if (Ascending()) {
        for (const std::string& S : Strings) Items_.push_back(TItem{S, 0});
        return;
    }
    // A table whose stop words are stored out of order sorts them at every
    // load of its parameters, and a repair or an upgrade loads them several
    // times. The order of the last such list sorted on this thread is tried
    // first: when it puts the same strings strictly ascending under the
    // locale as it is now, it is the one order the sort could give, with
    // nothing to weed out.
    struct TLastSort {
        std::uint32_t LocaleID = 0;
        std::vector<std::string> Strings;
        std::vector<std::size_t> Order;
    };
    thread_local TLastSort Last;
    const auto Ascends = [&](const std::vector<std::size_t>& Order) {
        for (std::size_t k = 1; k < Order.size(); ++k)
            if (LocaleCompareText(LocaleID_, Strings[Order[k - 1]].c_str(), Strings[Order[k]].c_str(), true, 0) >= 0)
                return false;
        return true;
    };
    if (Old == 0 && Last.LocaleID == LocaleID_ && Last.Order.size() == Strings.size() && Last.Strings == Strings &&
        Ascends(Last.Order)) {
        for (const std::size_t k : Last.Order) Items_.push_back(TItem{Strings[k], 0});
        return;
    }
    // The stable sort keeps the new ones in their order, and the merge the
    // entries already there before them, so the first of each run of equal
    // strings is the one that Add would have kept. It sorts positions, not
    // items: moving a string at every step of its merges costs as much as
    // the comparisons.
    std::vector<std::size_t> Order(Strings.size());
    std::iota(Order.begin(), Order.end(), std::size_t{0});
    std::stable_sort(Order.begin(), Order.end(), [&](std::size_t a, std::size_t b) {
        return LocaleCompareText(LocaleID_, Strings[a].c_str(), Strings[b].c_str(), true, 0) < 0;
    });
    for (const std::size_t k : Order) Items_.push_back(TItem{Strings[k], 0});
    std::inplace_merge(Items_.begin(), Items_.begin() + std::ptrdiff_t(Old), Items_.end(), Before);
    Items_.erase(std::unique(Items_.begin(), Items_.end(), Same), Items_.end());
    // Kept only for a list with no two strings alike: its order alone says
    // what the list becomes.
    if (Old == 0 && Items_.size() == Strings.size()) {
        Last.LocaleID = LocaleID_;
        Last.Strings = Strings;
        Last.Order = std::move(Order);
    }
}

void TLocaleStringList::Delete(int Index) {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("TLocaleStringList::Delete");
    Items_.erase(Items_.begin() + Index);
}

void TLocaleStringList::Sort() {
    std::stable_sort(Items_.begin(), Items_.end(), [this](const TItem& a, const TItem& b) {
        return LocaleCompareText(LocaleID_, a.Text.c_str(), b.Text.c_str(), true, 0) < 0;
    });
}

bool LocaleListsEqual(std::uint32_t Locale, const TLocaleStringList* List1, const TLocaleStringList* List2) {
    if (List1 == nullptr || List2 == nullptr) return List1 == List2;
    if (List1->Count() != List2->Count()) return false;
    for (int i = 0; i < List1->Count(); ++i)
        if (LocaleCompareText(Locale, (*List1)[i].c_str(), (*List2)[i].c_str(), true, 0) != 0) return false;
    return true;
}

}  // namespace rezezo
