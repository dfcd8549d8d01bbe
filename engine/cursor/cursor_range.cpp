// The cursor's key range over the active index: setting it from two bounds
// and cancelling it.
#include <algorithm>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_bracket.h"
#include "engine/cursor/search_key.h"

namespace rezezo {

void TDataCursor::RangeBoundKey(bool IsKey, const void* Bound, std::int32_t FieldCount, bool High,
                                std::uint8_t* Key) {
    std::fill_n(Key, KeyImageSize, 0);
    if (Bound == nullptr) return;
    SearchKeyFrom(IsKey, Bound, Key);
    const TSearchKeyPart Part = LeadingSearchPart(*this, FieldCount, 0);
    if (Part.Partial) FillSearchKey(*this, Key, Part, High);
}

void TDataCursor::SetRange(bool IsKey, const void* Start, std::int32_t StartFieldCount, const void* End,
                           std::int32_t EndFieldCount) {
    if (IndexNumber == NoIndex) RaiseCursorError(REZEZO_INVALIDINDEXNAME, {}, "");
    if (IsRemote()) return RemoteSetRange(IsKey, Start, StartFieldCount, End, EndFieldCount);
    std::vector<std::uint8_t> StartKey(KeyImageSize);
    std::vector<std::uint8_t> EndKey(KeyImageSize);
    WithinRead([&] {
        // Both bounds are built before either is stored: a record whose key
        // cannot be built leaves the range as it was.
        RangeBoundKey(IsKey, Start, StartFieldCount, false, StartKey.data());
        RangeBoundKey(IsKey, End, EndFieldCount, true, EndKey.data());
        SetRangeStartKey(StartKey.data());
        SetRangeEndKey(EndKey.data());
        ActivateRange();
        RecalcRange();
        Reposition();
    });
}

void TDataCursor::ResetRange() {
    if (IsRemote()) return RemoteResetRange();
    WithinRead([&] {
        ClearRange();
        RecalcRange();
        Reposition();
    });
}

}  // namespace rezezo
