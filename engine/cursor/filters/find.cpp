// Finding a key in the active index: by a whole key, by its leading fields
// or a partial string, nearest, and the record-based searches of joins.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/tables/data_file.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/read_bracket.h"
#include "engine/cursor/search_key.h"

namespace rezezo {

void TDataCursor::SearchKeyFrom(bool IsKey, const void* Source, std::uint8_t* Key) {
    if (IsKey) {
        std::memcpy(Key, Source, KeyLength());
        return;
    }
    std::unique_ptr<TRecord> Record = OpenTable().AllocRecord();
    Record->SetSize(RecordSize);
    std::memcpy(Record->Data.get(), Source, RecordSize);
    BuildKey(*Record, Key);
}

bool TDataCursor::SearchLeadingKey(std::uint8_t* Key, std::uint16_t Length, bool Partial) {
    bool Found = false;
    if (Partial) {
        FillKeyLow(Key, Length);
        (void)SearchKey(Key, true, false);
        Found = GetRecordCount() > 0 && !(Bof_ && Eof_) && CompareKeys(GetCurrentKey(), Key, Length) == 0;
    } else {
        // Find leaves a miss on the next key in view with or without
        // Nearest, which then decides only the re-check.
        Found = SearchKey(Key, true, false);
    }
    ReadCurrentRecord(TReadDirection::Forward);
    SkipFiltered(TReadDirection::Forward);
    if (Eof_) {
        MoveLast();
        ReadCurrentRecord(TReadDirection::Backward);
        SkipFiltered(TReadDirection::Backward);
    }
    return Found;
}

bool TDataCursor::CurrentRecordHasKey(const std::uint8_t* Key, std::uint16_t Length) {
    // A cleared record would build the all-null key.
    if ((Bof_ && Eof_) || CurrentRecord->Number == 0) return false;
    std::vector<std::uint8_t> Now(KeyImageSize);
    BuildKey(*CurrentRecord, Now.data());
    return CompareKeys(Now.data(), Key, Length == 0 ? KeyLength() : Length) == 0;
}

bool TDataCursor::Find(bool IsKey, const void* KeyOrRecord, std::int32_t FieldCount, bool Nearest,
                       std::int32_t PartialLength, void* OutRecord) {
    if (KeyOrRecord == nullptr || IndexNumber == NoIndex) return false;
    if (IsRemote()) return RemoteFind(IsKey, KeyOrRecord, FieldCount, Nearest, PartialLength, OutRecord);
    std::vector<std::uint8_t> Key(KeyImageSize);
    bool Found = false;
    WithinRead([&] {
        SearchKeyFrom(IsKey, KeyOrRecord, Key.data());
        const TSearchKeyPart Part = LeadingSearchPart(*this, FieldCount, PartialLength);
        Found = SearchLeadingKey(Key.data(), Part.Length, Part.Partial);
        // A record the filters skipped leaves the cursor on another one.
        if (Found && !Nearest) Found = CurrentRecordHasKey(Key.data(), Part.Length);
        if (OutRecord != nullptr) std::memcpy(OutRecord, CurrentRecord->Data.get(), RecordSize);
    });
    return Found;
}

bool TDataCursor::FindByRecord(const TRecord* Record, TRecord* OutRecord) {
    if (Record == nullptr || IndexNumber == NoIndex) return false;
    CheckLocal("FindByRecord");
    // Joins and grouping search once per row: no heap block per search.
    TKeyImage Key;
    BuildKey(*Record, Key.data());
    if (!SearchRecordKey(Key.data())) return false;
    ReadCurrentRecord(TReadDirection::None);
    if (OutRecord != nullptr) {
        std::memcpy(OutRecord->Data.get(), CurrentRecord->Data.get(),
                    std::min(OutRecord->DataSize, CurrentRecord->DataSize));
        OutRecord->Number = CurrentRecord->Number;
    }
    return true;
}

bool TDataCursor::FindByRecordPartial(const TRecord* Record, std::int32_t FieldCount) {
    if (Record == nullptr || IndexNumber == NoIndex) return false;
    CheckLocal("FindByRecordPartial");
    std::vector<std::uint8_t> Key(KeyImageSize);
    BuildKey(*Record, Key.data());
    const TSearchKeyPart Part = SearchKeyPart(*this, FieldCount, 0);
    bool Found = false;
    if (Part.FieldCount > 0 && Part.FieldCount < SearchKeyFieldCount(*this)) {
        FillSearchKey(*this, Key.data(), Part, false);
        (void)SearchKey(Key.data(), true, false);
        // The nearest search stands on the first key not below the search
        // key, or runs off the end past keys that are all below it: only
        // equal leading fields are a find.
        Found = GetRecordCount() > 0 && !Bof_ && !Eof_ && CompareKeys(GetCurrentKey(), Key.data(), Part.Length) == 0;
    } else {
        Found = SearchKey(Key.data(), true, false);
    }
    if (Eof_) MoveLast();
    ReadCurrentRecord(TReadDirection::None);
    return Found;
}

}  // namespace rezezo
