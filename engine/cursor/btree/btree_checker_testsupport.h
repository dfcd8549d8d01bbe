// BTreeChecker: walks the cursor's active index from its root, level by
// level, and reports every broken invariant of the tree with page numbers:
// shape, key order, sibling links, parent keys, sub-tree counts, page fill,
// the packed sizes of compressed leaves and leaf record numbers. It also
// accounts for every page of the index file: the pages of all trees, the
// text-index parameter chain and the free chain must make up the page count
// without overlap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

class BTreeChecker {
public:
    explicit BTreeChecker(rezezo::TDataCursor& Cursor) : Cursor(Cursor) {}

    // Empty when sound. ExpectedCount, when not negative, is the record
    // total the root must hold (not checked on an index without counts).
    std::vector<std::string> Check(std::int64_t ExpectedCount = -1);

    // What the last Check saw of the active index.
    std::uint32_t Depth() const { return Depth_; }
    std::uint32_t TreePages() const { return TreePages_; }
    std::uint32_t FreePages() const { return FreePages_; }
    // Leaf keys and record numbers in leaf order.
    std::vector<std::vector<std::uint8_t>> Keys() const;
    const std::vector<std::uint32_t>& Records() const { return Records_; }

private:
    rezezo::TDataCursor& Cursor;
    std::uint32_t Depth_ = 0;
    std::uint32_t TreePages_ = 0;
    std::uint32_t FreePages_ = 0;
    std::vector<std::uint8_t> KeyBytes_;  // the keys one after another
    std::vector<std::uint32_t> Records_;
};

// Problems joined one to a line, for assertion messages.
std::string JoinProblems(const std::vector<std::string>& Problems);

}  // namespace korvex::testing
