// Rows of a canned result put in the order of its primary index before they
// are written, so that the result's records lie in the file in the order
// they are read back. Rows are sorted in memory in runs of a bounded size;
// beyond one run they go to a file in the session's private directory and
// are merged from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "platform/os/os_files.h"

namespace rezezo::sql {

// Test seam: the bytes a run may hold in memory; 0 in the product, where
// the caller's bound holds.
extern std::size_t SortRunBytesSeam;

class TSortedRows {
public:
    // Result's primary index gives the order; its records must carry no
    // BLOB. RunBytes bounds the rows and keys held at once.
    TSortedRows(TDataCursor& Result, std::size_t RunBytes);
    // Lets go of the run file, whatever happened.
    ~TSortedRows();
    TSortedRows(const TSortedRows&) = delete;
    TSortedRows& operator=(const TSortedRows&) = delete;

    void Add(const TRecord& Row);
    // Every row added, through Put, in the primary index's order, with
    // the key Add built of it (valid during the call); rows of equal keys
    // in the order they were added. Put may change the active index. Once
    // only.
    using TPut = std::function<void(TRecord& Row, const std::uint8_t* Key)>;
    void Drain(const TPut& Put);

private:
    struct TRun {
        std::int64_t Offset = 0;
        std::size_t Count = 0;
    };
    // Sorts the rows held and writes them to the run file as one run.
    void Spill();
    void OpenRunFile();
    void WriteRunBytes(const std::uint8_t* Bytes, std::size_t Count);
    void ReadRunBytes(std::int64_t Offset, std::uint8_t* Bytes, std::size_t Count);
    // Index 0 active for the keys' building and comparing.
    void UsePrimary();
    [[noreturn]] void RaiseFileError(std::int32_t Code);
    void Merge(const TPut& Put);

    TDataCursor& Result_;
    std::size_t RunBytes_;
    std::uint16_t KeyLength_ = 0;
    std::uint16_t RowLength_ = 0;
    // The run held in memory: the keys (Records numbering the rows) and
    // the rows' bytes.
    TDataCursor::TKeyBatch Keys_;
    std::vector<std::uint8_t> Rows_;
    TDataCursor::TKeyImage Key_{};
    std::vector<TRun> Runs_;
    std::string FileName_;
    korvex::os::TOSHandle File_ = korvex::os::OSInvalidHandle;
    std::int64_t FileSize_ = 0;
};

}  // namespace rezezo::sql
