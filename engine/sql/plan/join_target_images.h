// The data file of a join target held in memory while a row loop probes it
// out of file order.
#pragma once

#include <cstdint>
#include <vector>

namespace rezezo {
class TDataTable;
}

namespace rezezo::sql {

class TDataQuery;
class TSourceTable;

// A join target is read in the order its probes find its records: one
// cache miss, and a piece of a read call, per record. Once the probes have
// read about one record per 4 KiB of the target's data file, reading the
// whole file once is the cheaper way: its bytes are held
// (TBufferedFile::HoldImage) and each later miss is a copy. The held bytes
// are as current as the cache: whatever makes the table drop its buffers
// (another session's change seen at a read lock, a write) drops them too,
// and the loop's end lets them go.
//
// An image is taken only under the read batch's lock of its table, so
// that no writer is in the middle of the file, and only while no other
// session keeps a transaction over the table: a writer would then wait out
// the read, and its commit would drop the bytes again. At most
// ImageBudget bytes, so that a writer waits for the read about as long as
// for a batch.
class TJoinTargetImages {
public:
    static constexpr std::uint64_t ImageBudget = 16u << 20;
    static constexpr std::uint32_t ImageWindow = 64u << 10;
    static constexpr std::uint64_t BytesPerRecord = 4096;

    explicit TJoinTargetImages(TDataQuery& Query);
    ~TJoinTargetImages();
    TJoinTargetImages(const TJoinTargetImages&) = delete;
    TJoinTargetImages& operator=(const TJoinTargetImages&) = delete;

    // While the batch holds every source table's read lock: each target
    // without an image whose probes have read enough since it was last
    // judged has its image taken (again, after a change let it go).
    void Consider();

private:
    struct TTarget {
        TSourceTable* Source;
        TDataTable* Table;
        std::uint64_t JudgedAt = 0;  // the source's RecordsRead then
        bool Taken = false;
    };
    std::vector<TTarget> Targets_;
};

}  // namespace rezezo::sql
