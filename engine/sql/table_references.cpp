#include "engine/sql/table_references.h"

#include "engine/core/text/locale_compare.h"
#include "engine/sql/data_query.h"

namespace rezezo::sql {

namespace {

TSourceAliasStringList SortedNames(std::string_view Text) {
    TSourceAliasStringList List;
    List.AddSplit(Text, ';');
    List.Sort();
    return List;
}

// Every name of Part is in Whole.
bool HoldsAll(const TSourceAliasStringList& Whole, const TSourceAliasStringList& Part) {
    int At = 0;
    for (const std::string& Name : Part.Items)
        if (!Whole.Find(Name, At)) return false;
    return true;
}

}  // namespace

std::string CombineTableNames(std::string_view A, std::string_view B, bool& Spans) {
    if (B.empty()) return std::string(A);
    if (A.empty()) return std::string(B);
    if (A.find(';') != std::string_view::npos || B.find(';') != std::string_view::npos) {
        const TSourceAliasStringList First = SortedNames(A);
        const TSourceAliasStringList Second = SortedNames(B);
        const bool SecondInFirst = HoldsAll(First, Second);
        const bool FirstInSecond = HoldsAll(Second, First);
        // A set that one side already names adds no table: the pair of
        // comparisons a.x = b.y AND a.z = b.w stays one join candidate.
        if (SecondInFirst) return std::string(A);
        if (FirstInSecond) return std::string(B);
        Spans = true;
        return {};
    }
    if (CompareNames(A, B) == 0) return std::string(A);
    Spans = true;
    return std::string(A) + ";" + std::string(B);
}

}  // namespace rezezo::sql
