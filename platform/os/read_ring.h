// Several positioned reads of one file handed to the kernel in one system
// call, through a submission ring of the calling thread. Every system call
// costs microseconds in a virtual machine; a walk that reads scattered
// records one call each pays that cost per record.
//
// Where the kernel has no such ring, refuses one, or fails a batch, the
// pieces it did not finish are left to the caller, who reads them one call
// each: the ring is an optimisation, never a requirement.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::os {

// One positioned read. Once Finished, Done is what the ring moved for it
// and Error the negative errno of a read that failed (0 otherwise). A
// piece read short (Done < Count, Error 0) may be short only for now (a
// signal, a page not yet in memory): the caller reads on from Offset +
// Done until a read moves nothing, as it does after a short pread.
struct TRingRead {
    int Fd = -1;
    std::int64_t Offset = 0;
    void* Buffer = nullptr;
    std::uint32_t Count = 0;
    std::uint32_t Done = 0;
    int Error = 0;
    bool Finished = false;
};

// Reads the pieces in one batch (several when there are more than a ring
// holds) and marks those it finished; none is still in flight on return.
// False when the ring finished none of them.
bool TryReadRing(TRingRead* Pieces, std::size_t Count);

// Whether batches may use the ring at all (true at start); tests turn it
// off to run the one-call-per-piece path on the same files. Returns what
// it was.
bool SetReadRingAllowed(bool Allowed);

// Whether batches may use a ring, and this thread has one or can make one
// now.
bool ReadRingWorks();

// Batches that went through a ring since the process started.
std::uint64_t ReadRingBatches();

}  // namespace korvex::os
