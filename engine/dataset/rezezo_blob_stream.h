// TREZEZOBlobStream: the stream the engine's datasets hand out for a BLOB
// field of their current record. It works on the field's BLOB in the
// dataset's active record buffer through the cursor, so a BLOB is never
// held whole in the field.
//
// Contract:
// - Without an active record buffer the stream is closed: reads and writes
//   move nothing.
// - A write-mode stream starts with the BLOB empty. A read-only field
//   refuses writing ("Field '%s' cannot be modified"); where the dataset
//   does not allow writing it either raises or makes this a read stream,
//   whose writes move nothing.
// - Positions are 64-bit and unlimited; one outside what the cursor can
//   address reaches the cursor's own checks (a read copies nothing, a write
//   raises) and never wraps.
// - A stream that changed the BLOB marks the field modified; the changed
//   BLOB stays open in the cursor for the record's post or cancel, and a
//   later stream of the same record works on it.
#pragma once

#include <cstdint>

#include "engine/dataset/base/blob_field.h"
#include "engine/dataset/base/dataset.h"
#include "engine/dataset/base/stream.h"

namespace rezezo {
class TRecord;
}

namespace rezezo::dataset {

class TREZEZOBaseDataSet;

class TREZEZOBlobStream : public TStream {
public:
    TREZEZOBlobStream(TBlobField& Field, TBlobStreamMode Mode);
    ~TREZEZOBlobStream() override;
    std::string ClassName() const override { return "TREZEZOBlobStream"; }

    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() const override { return GetBlobSize(); }
    void SetSize(std::int64_t NewSize) override;
    // Cuts the BLOB at the position.
    void Truncate();
    std::int64_t GetBlobSize() const;
    bool Modified() const { return IsModified; }

private:
    // The dataset shows old values or a filtered record: its BLOBs are
    // never the edited ones.
    bool OtherRecord() const;

    TBlobField& Field;
    TREZEZOBaseDataSet* DataSet;
    TRecord* Record = nullptr;
    int FieldNo;
    bool Physical = false;
    bool Opened = false;
    bool Writable = false;
    bool IsModified = false;
    std::int64_t Position = 0;
};

}  // namespace rezezo::dataset
