// TFilter: one filter of a cursor, either a prepared condition tree or a
// caller's procedure asked about each record. Its record set holds the
// records that pass it; the cursor intersects the sets of its active
// filters (and its range) into the filtered set that navigation walks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/records_bitmap.h"
#include "engine/core/safe_object.h"

namespace rezezo {

class TDataCursor;
class TExpToken;
class TRecord;

// A callback filter's question: does the record (RecordSize bytes, laid out
// as stored) pass? Owner is handed back as given, so that a server thread
// can take the place of the dataset that added the filter.
using TFilterCallback = bool (*)(void* Owner, std::uint16_t RecordSize, const std::uint8_t* Record,
                                 std::int32_t PhysicalRecordNumber);

// How a filter's set is built: every record number a candidate, or only
// the ones its set already holds.
enum class TFilterBuildMode : std::uint8_t { All, Restrict };

class TFilter final : public TSafeObject {
public:
    static constexpr TSafeKind SafeKind = TSafeKind::Filter;

    // An expression filter over Tree (freed with the filter when OwnsTree).
    TFilter(TDataCursor& Cursor, TExpToken* Tree, bool OwnsTree, bool AfterOthers);
    // A callback filter.
    TFilter(TDataCursor& Cursor, void* CallbackOwner, TFilterCallback Callback, bool AfterOthers);
    ~TFilter() override;

    TDataCursor& Cursor;  // not owned
    bool OwnsTree = false;
    TExpToken* Tree = nullptr;  // null for a callback filter
    void* CallbackOwner = nullptr;
    TFilterCallback Callback = nullptr;
    // The records that pass; null on a remote cursor.
    std::unique_ptr<TRecordsBitmap> Records;
    bool Active = false;
    bool IsCallback = false;
    // 0 none, 1 partial, 2 full: how much is resolved over indexes.
    std::uint8_t OptimizeLevel = 0;
    bool AfterOthers = false;
    std::uint32_t RemoteHandle = 0;
    bool Reordered = false;

    // Record Number joins the set, is evaluated, and leaves it again when it
    // fails; the set is first sized to the physical records.
    bool TestRecord(std::int32_t Number, const TRecord& Record);
    void ForgetRecord(std::int32_t Number);
    // Fills Records: in Restrict mode only its present members are
    // candidates.
    void BuildRecords(TFilterBuildMode Mode);
    // The expression filter's set at its optimisation level: answered
    // conditions by key ranges of their indexes, the rest tested record by
    // record on what the answered parts leave.
    void BuildConditionRecords(TFilterBuildMode Mode);
    // Records := Node's set. In Restrict mode only its members are tested
    // record by record; answered parts may bring in others, which the
    // caller's intersections remove.
    void BuildConditionRecords(TRecordsBitmap& Records, TExpToken* Node, TFilterBuildMode Mode);
    // The scans of one answered condition over the selected index of
    // Column (the text index for ScanTextSearch); Records := their set.
    void ScanComparison(TRecordsBitmap& Records, std::uint8_t Op, std::int32_t PartialLength,
                        const TExpToken* Constant, const TExpToken& Column, bool IgnoreCase);
    void ScanBetween(TRecordsBitmap& Records, std::uint8_t Op, const TExpToken* High, const TExpToken* Low,
                     const TExpToken& Column);
    void ScanTextSearch(TRecordsBitmap& Records, std::int16_t FieldNo, std::int32_t TextLength, const char* Text,
                        const std::string& ColumnName);

private:
    // Records := the entries from Start to End of the selected index; none
    // when Start lies above End.
    void CollectRange(TRecordsBitmap& Records, const std::uint8_t* Start, const std::uint8_t* End,
                      const std::function<bool(const std::uint8_t*)>& Match = nullptr);
    // A bitmap sized like Records, holding its members when Copy.
    std::unique_ptr<TRecordsBitmap> NewSet(const TRecordsBitmap& Records, bool Copy);
    // ScanComparison's four key images, kept between scans: a join's
    // filter is rebuilt for every row of the tables before it.
    std::unique_ptr<std::uint8_t[]> ScanKeys;
};

}  // namespace rezezo
