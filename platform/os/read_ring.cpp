/*
 * Reads a batch of file pieces through io_uring, so that one system call can submit and await many
 * reads. TryReadRing resets the pieces' results, cuts the batch to the ring's size and passes each
 * part to the calling thread's ring, which queues it, enters the kernel and collects completions
 * until the part is finished. Each thread has its own ring, so the queues need no lock; only the
 * switch, the batch counter and the fork generation are shared. When the kernel refuses the ring,
 * false or pieces left with Finished unset tell the caller what it still has to read itself.
 */
#include "platform/os/read_ring.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace korvex::os {

namespace {

// Enough for the records a leaf names; a longer batch goes in several.
constexpr unsigned kRingEntries = 64;

std::atomic<bool> RingAllowed{true};
std::atomic<std::uint64_t> RingBatches{0};
// Bumped in a forked child: the rings it inherited share their memory with
// the parent's, so the child must never submit through them.
std::atomic<std::uint64_t> ForkGeneration{0};

// Runs in the child after a fork; the new number makes Ready drop an inherited ring.
void CountFork() { ForkGeneration.fetch_add(1, std::memory_order_relaxed); }

int RingSetup(unsigned Entries, io_uring_params* Params) {
    return int(syscall(__NR_io_uring_setup, Entries, Params));
}

// Submits up to ToSubmit queued entries and, because of IORING_ENTER_GETEVENTS, waits for
// MinComplete completions. On failure it returns -1 with the reason in errno.
int RingEnter(int Fd, unsigned ToSubmit, unsigned MinComplete) {
    return int(syscall(__NR_io_uring_enter, Fd, ToSubmit, MinComplete, IORING_ENTER_GETEVENTS, nullptr, 0));
}

// The kernel shares these queue positions: acquire makes the entries behind a position visible
// before they are read, and release publishes our writes before the position moves.
unsigned LoadAcquire(const unsigned* At) { return __atomic_load_n(At, __ATOMIC_ACQUIRE); }
void StoreRelease(unsigned* At, unsigned Value) { __atomic_store_n(At, Value, __ATOMIC_RELEASE); }

// One thread's ring: made on its first batch, closed with the thread.
class TRing {
public:
    TRing() = default;
    ~TRing() { Close(); }
    TRing(const TRing&) = delete;
    TRing& operator=(const TRing&) = delete;

    // Whether the ring can take a batch, making it when needed. A ring
    // the kernel refused is not asked for again in this thread.
    bool Ready() {
        const std::uint64_t Generation = ForkGeneration.load(std::memory_order_relaxed);
        // Close drops only this process's mappings and descriptor, so the parent's ring goes on
        // working.
        if (Fd >= 0 && Generation != MadeIn) Close();
        if (Fd >= 0) return true;
        // A refusal counts only for the generation it happened in, so a forked child asks once
        // more.
        if (Refused && Generation == MadeIn) return false;
        MadeIn = Generation;
        Refused = !Open();
        return !Refused;
    }

    // Reads up to Entries pieces; false when the kernel took none of them.
    bool Read(TRingRead* Pieces, unsigned Count) {
        // Needs a successful Ready first and a Count no larger than Entries; more would overwrite
        // slots of the same batch.
        const unsigned Start = *SqTail;
        for (unsigned k = 0; k < Count; ++k) {
            // Positions count on without being reduced, and the mask picks the slot: with 64
            // slots, position 100 is slot 36.
            const unsigned Index = (Start + k) & SqMask;
            io_uring_sqe& Entry = Sqes[Index];
            // Slots are reused, so fields left by an earlier read are cleared first.
            Entry = io_uring_sqe{};
            Entry.opcode = IORING_OP_READ;
            Entry.fd = Pieces[k].Fd;
            Entry.off = std::uint64_t(Pieces[k].Offset);
            Entry.addr = reinterpret_cast<std::uintptr_t>(Pieces[k].Buffer);
            Entry.len = Pieces[k].Count;
            // Completions may arrive in any order; this number leads Reap back to the piece.
            Entry.user_data = k;
            SqArray[Index] = Index;
        }
        StoreRelease(SqTail, Start + Count);
        unsigned Reaped = 0;
        for (;;) {
            // Unsigned subtraction stays right when the position wraps: from 4294967295 to 1 is 2
            // entries taken.
            const unsigned Taken = LoadAcquire(SqHead) - Start;
            if (Reaped == Count) return true;
            // The kernel may take fewer entries than offered, so each round offers just the rest.
            // Once all are taken this only waits for the missing completions.
            const int Result = RingEnter(Fd, Count - Taken, Count - Reaped);
            const int Error = Result < 0 ? errno : 0;
            Reaped += Reap(Pieces);
            if (Result >= 0 || Error == EINTR || Error == EAGAIN || Error == EBUSY) continue;
            const unsigned TakenNow = LoadAcquire(SqHead) - Start;
            if (TakenNow == Reaped) {
                // Nothing in flight: what was not taken is withdrawn, and the
                // caller reads it one call at a time.
                StoreRelease(SqTail, Start + TakenNow);
                Close();
                Refused = true;
                // True after partial success: finished pieces keep their results, and the
                // withdrawn ones still have Finished unset.
                return Reaped > 0;
            }
            // Reads in flight still fill the caller's buffers: wait them out.
            sched_yield();
        }
    }

private:
    int Fd = -1;
    bool Refused = false;
    // The fork generation of the last attempt to open the ring, whether or not it succeeded.
    std::uint64_t MadeIn = 0;
    void* SqMap = MAP_FAILED;
    std::size_t SqMapSize = 0;
    void* CqMap = MAP_FAILED;
    std::size_t CqMapSize = 0;
    io_uring_sqe* Sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
    std::size_t SqesSize = 0;
    unsigned* SqHead = nullptr;
    unsigned* SqTail = nullptr;
    unsigned SqMask = 0;
    unsigned* SqArray = nullptr;
    unsigned* CqHead = nullptr;
    unsigned* CqTail = nullptr;
    unsigned CqMask = 0;
    io_uring_cqe* Cqes = nullptr;

    unsigned Reap(TRingRead* Pieces) {
        // Only this thread moves the head, so a plain read is enough; the kernel moves the tail.
        unsigned Head = *CqHead;
        const unsigned Tail = LoadAcquire(CqTail);
        unsigned Count = 0;
        for (; Head != Tail; ++Head, ++Count) {
            const io_uring_cqe& Done = Cqes[Head & CqMask];
            TRingRead& Piece = Pieces[Done.user_data];
            // A negative result is an errno value with its sign changed. Otherwise it is the byte
            // count, which may be less than requested and is 0 at end of file.
            if (Done.res < 0) Piece.Error = Done.res;
            else Piece.Done = std::uint32_t(Done.res);
            Piece.Finished = true;
        }
        // Hands the slots back to the kernel, so it must follow the last use of Done.
        StoreRelease(CqHead, Head);
        return Count;
    }

    bool Open() {
        io_uring_params Params{};
        Fd = RingSetup(kRingEntries, &Params);
        if (Fd < 0) return false;
        // Above the standard handles, where every handle of ours lies.
        if (Fd <= 2) {
            const int Moved = fcntl(Fd, F_DUPFD_CLOEXEC, 3);
            close(Fd);
            Fd = Moved;
            if (Fd < 0) return false;
        }
        SqMapSize = Params.sq_off.array + Params.sq_entries * sizeof(unsigned);
        CqMapSize = Params.cq_off.cqes + Params.cq_entries * sizeof(io_uring_cqe);
        const bool Single = (Params.features & IORING_FEAT_SINGLE_MMAP) != 0;
        // With this feature both queues lie in one mapping, which must be long enough for the
        // larger.
        if (Single) SqMapSize = CqMapSize = std::max(SqMapSize, CqMapSize);
        SqMap = mmap(nullptr, SqMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, Fd, IORING_OFF_SQ_RING);
        if (SqMap == MAP_FAILED) return Fail();
        if (Single) {
            CqMap = SqMap;
        } else {
            CqMap = mmap(nullptr, CqMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, Fd, IORING_OFF_CQ_RING);
            if (CqMap == MAP_FAILED) return Fail();
        }
        SqesSize = Params.sq_entries * sizeof(io_uring_sqe);
        void* SqeMap = mmap(nullptr, SqesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, Fd, IORING_OFF_SQES);
        if (SqeMap == MAP_FAILED) return Fail();
        Sqes = static_cast<io_uring_sqe*>(SqeMap);
        auto* Sq = static_cast<std::uint8_t*>(SqMap);
        auto* Cq = static_cast<std::uint8_t*>(CqMap);
        SqHead = reinterpret_cast<unsigned*>(Sq + Params.sq_off.head);
        SqTail = reinterpret_cast<unsigned*>(Sq + Params.sq_off.tail);
        SqMask = *reinterpret_cast<unsigned*>(Sq + Params.sq_off.ring_mask);
        SqArray = reinterpret_cast<unsigned*>(Sq + Params.sq_off.array);
        CqHead = reinterpret_cast<unsigned*>(Cq + Params.cq_off.head);
        CqTail = reinterpret_cast<unsigned*>(Cq + Params.cq_off.tail);
        CqMask = *reinterpret_cast<unsigned*>(Cq + Params.cq_off.ring_mask);
        Cqes = reinterpret_cast<io_uring_cqe*>(Cq + Params.cq_off.cqes);
        // Limits how many pieces TryReadRing passes to one Read.
        Entries = std::min(Params.sq_entries, kRingEntries);
        return true;
    }

    bool Fail() {
        Close();
        return false;
    }

    // Also cleans up a half-opened ring, since MAP_FAILED and -1 mark what was never acquired. A
    // mapping shared by both queues is unmapped once. The queue pointers are left stale, so Ready
    // must succeed before the next Read.
    void Close() {
        if (Sqes != MAP_FAILED) munmap(Sqes, SqesSize);
        if (CqMap != MAP_FAILED && CqMap != SqMap) munmap(CqMap, CqMapSize);
        if (SqMap != MAP_FAILED) munmap(SqMap, SqMapSize);
        Sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
        SqMap = CqMap = MAP_FAILED;
        if (Fd >= 0) close(Fd);
        Fd = -1;
    }

public:
    unsigned Entries = 0;
};

thread_local TRing Ring;

}  // namespace

bool TryReadRing(TRingRead* Pieces, std::size_t Count) {
    // Registered once per process, on the first call; without the fork handler the ring is not
    // used.
    static const bool Registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
    if (!Registered || !RingAllowed.load(std::memory_order_relaxed) || !Ring.Ready()) return false;
    for (std::size_t k = 0; k < Count; ++k) {
        Pieces[k].Done = 0;
        Pieces[k].Error = 0;
        Pieces[k].Finished = false;
    }
    bool Any = false;
    for (std::size_t First = 0; First < Count;) {
        const unsigned Part = unsigned(std::min<std::size_t>(Count - First, Ring.Entries));
        if (!Ring.Read(Pieces + First, Part)) break;
        Any = true;
        First += Part;
        // Read can return true after closing its ring, so it is checked again before the next
        // part.
        if (First < Count && !Ring.Ready()) break;
    }
    // Counts calls, not parts: 130 pieces on a 64-entry ring go as 64, 64 and 2 but add one.
    if (Any) RingBatches.fetch_add(1, std::memory_order_relaxed);
    return Any;
}

bool ReadRingWorks() { return RingAllowed.load(std::memory_order_relaxed) && Ring.Ready(); }

// Returns the previous setting so that a caller can restore it. Existing rings stay open and are
// merely passed over.
bool SetReadRingAllowed(bool Allowed) { return RingAllowed.exchange(Allowed); }

std::uint64_t ReadRingBatches() { return RingBatches.load(std::memory_order_relaxed); }

}  // namespace korvex::os
