#include "engine/cursor/blob_chain_checker_testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvex::testing {

std::uint32_t AppendTestRecord(rezezo::TDataCursor& Cursor, rezezo::TRecord& Source) {
    rezezo::TRecord* Slot = nullptr;
    if (!Cursor.NewRecordSlot(Slot)) {
        ADD_FAILURE() << "no record slot";
        return 0;
    }
    const std::uint32_t Number = Slot->Number;
    std::memcpy(Slot->Data.get(), Source.Data.get(), Slot->DataSize);
    Slot->SetStatus(rezezo::record_layout::StatusLive);
    Slot->SetRecordNo(Number);
    Slot->SetRecordID(Cursor.NextRecordID());
    Slot->Dirty = true;
    Source.SetRecordNo(Number);
    Source.SetRecordID(Slot->GetRecordID());
    Cursor.IncRecordCount();
    Cursor.ReleaseRecordBuffer(Slot);
    return Number;
}

}  // namespace korvex::testing
