// Hand-built index trees for tests of the read side: pages laid out bottom
// up from sorted keys, so that a test chooses the shape (entries per leaf
// and per inner page, hence the depth) without going through key
// maintenance. Also the test's way to set a cursor's filter state, which
// the filters would otherwise build.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace rezezo {

struct TCursorTestAccess {
    static TRecordsBitmap& FilteredRecords(TDataCursor& Cursor) { return *Cursor.FilterSet; }
    // Filters on with Records as the filtered set (sized to the physical
    // records), or off.
    static void SetFilters(TDataCursor& Cursor, bool Active, const std::vector<std::int32_t>& Records = {});
};

}  // namespace rezezo

namespace korvex::testing {

struct TBuiltTree {
    std::uint32_t Root = 0;
    // Page numbers by level, left to right: Levels[0] the leaves, the last
    // level the root alone.
    std::vector<std::vector<std::uint32_t>> Levels;
};

// The active index of Cursor made of Entries (keys in ascending order, each
// with its record number): leaves of PerLeaf entries, inner pages of
// PerInner, every level linked both ways, counts from the children, and the
// root named in the header.
TBuiltTree BuildIndexTree(rezezo::TDataCursor& Cursor,
                          const std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>>& Entries,
                          std::uint32_t PerLeaf, std::uint32_t PerInner);

// Change applied to page Number of Cursor's index in the cache, marked
// changed.
void EditIndexPage(rezezo::TDataCursor& Cursor, std::uint32_t Number, const std::function<void(rezezo::TPage&)>& Change);

}  // namespace korvex::testing
