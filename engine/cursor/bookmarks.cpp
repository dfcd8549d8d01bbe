/*
 * Saves a cursor's place as KeyLength() bytes and returns to it later. In index order the bytes
 * are the current entry's key; in physical order they are the record number, little endian.
 * GetBookmark leaves zeros when there is no entry to name. SetToBookmark searches, reads and skips
 * filtered records before it decides whether the cursor stands on the marked place, so a bookmark
 * fits the index order it was taken in.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/core/little_endian.h"
#include "engine/cursor/data_cursor.h"

namespace rezezo {

void TDataCursor::GetBookmark(std::vector<std::uint8_t>& Bookmark) const {
    Bookmark.assign(KeyLength(), 0);
    if (IsRemote() && IndexNumber != NoIndex) {
        // A remote key of another length is not copied, so the bookmark stays zeros.
        if (RemoteKey.size() == Bookmark.size()) Bookmark = RemoteKey;
        return;
    }
    if (IndexNumber == NoIndex) {
        PutLittleEndian<std::int32_t>(Bookmark.data(), GetPhysicalRecordNumber());
        return;
    }
    if (CurrentPage == nullptr || EntryNumber < 1 || EntryNumber > CurrentPage->GetEntryCount()) return;
    std::memcpy(Bookmark.data(), GetCurrentKey(), Bookmark.size());
}

bool TDataCursor::SetToBookmark(std::span<const std::uint8_t> Bookmark, bool Nearest, bool ReadHeld) {
    if (IsRemote()) return RemoteSetToBookmark(Bookmark, Nearest, ReadHeld);
    // With ReadHeld the caller has already begun the read. The EndRead below ends it either way,
    // found or not, so the caller must not end it again.
    if (!ReadHeld) BeginRead();
    bool Found = false;
    try {
        // A bookmark of another index: nothing past its end is read.
        if (Bookmark.size() == KeyLength()) {
            if (IndexNumber == NoIndex)
                GotoPhysicalRecord(GetLittleEndian<std::int32_t>(Bookmark.data()));
            else
                // Always nearest: a miss stands on the neighbour either way.
                SearchKey(Bookmark.data(), true, Nearest);
            ReadCurrentRecord(TReadDirection::Forward);
            SkipFiltered(TReadDirection::Forward);
            if (Nearest) {
                Found = true;
            } else if (!(Bof_ && Eof_) && IndexNumber != NoIndex && CurrentPage != nullptr && EntryNumber >= 1 &&
                       EntryNumber <= CurrentPage->GetEntryCount()) {
                // The key stood on is the bookmark GetBookmark would give.
                Found = CompareKeys(GetCurrentKey(), Bookmark.data(), KeyLength()) == 0;
            } else if (!(Bof_ && Eof_)) {
                // Physical order has no key to compare, so the place reached is bookmarked again
                // and its record number compared.
                std::vector<std::uint8_t> Now;
                GetBookmark(Now);
                Found = CompareBookmarks(Now, Bookmark) == 0;
            }
        }
    } catch (...) {
        try {
            EndRead();
        } catch (...) {
            // The body's error is the one the caller needs.
        }
        throw;
    }
    EndRead();
    return Found;
}

int TDataCursor::CompareBookmarks(std::span<const std::uint8_t> A, std::span<const std::uint8_t> B) const {
    const std::size_t Length = KeyLength();
    if (A.size() != Length || B.size() != Length) {
        // Unequal lengths never compare as 0: the bytes 1 2 sort before 1 2 0.
        if (std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end())) return -1;
        return std::equal(A.begin(), A.end(), B.begin(), B.end()) ? 0 : 1;
    }
    if (IndexNumber == NoIndex) {
        // Record numbers compare as signed values, so -1 sorts before 2, though its bytes are all
        // FF.
        const std::int32_t L = GetLittleEndian<std::int32_t>(A.data());
        const std::int32_t R = GetLittleEndian<std::int32_t>(B.data());
        return L < R ? -1 : (L > R ? 1 : 0);
    }
    return CompareKeys(A.data(), B.data(), std::uint16_t(Length));
}

void TDataCursor::ClearBookmark(std::vector<std::uint8_t>& Bookmark) const { Bookmark.assign(KeyLength(), 0); }

}  // namespace rezezo
