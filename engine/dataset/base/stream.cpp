/*
 * Moves bytes between caller memory, other streams and a growable byte vector. The exact-count
 * helpers and CopyFrom are built on the virtual Read, Write, Seek and Size, so they serve any
 * derived stream. The memory stream keeps one position shared by reads and writes; it is never
 * negative but may exceed the size, and the range checks below rely on that.
 */
#include "engine/dataset/base/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rezezo::dataset {

namespace {

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void InvalidPosition() { throw EStreamError("Invalid stream position"); }

}  // namespace

void TStream::ReadBuffer(void* Buffer, std::int64_t Count) {
    if (Count != 0 && Read(Buffer, Count) != Count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, std::int64_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError("Stream write error");
}

// If a chunk fails, those written before it stay in the target.
std::int64_t TStream::CopyFrom(TStream& Source, std::int64_t Count) {
    if (Count < 0) throw EStreamError("Stream read error");
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    constexpr std::int64_t kChunk = 61440;
    // The buffer is no larger than one chunk: 70000 bytes go as 61440 and then 8560.
    std::vector<std::uint8_t> buffer(std::size_t(std::min(Count, kChunk)));
    std::int64_t left = Count;
    while (left > 0) {
        std::int64_t n = std::min(left, kChunk);
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

std::int64_t TMemoryStream::Read(void* Buffer, std::int64_t Count) {
    if (Count <= 0 || Pos >= Size()) return 0;
    std::int64_t n = std::min(Count, Size() - Pos);
    std::memcpy(Buffer, Bytes.data() + Pos, std::size_t(n));
    Pos += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* Buffer, std::int64_t Count) {
    if (Count <= 0) return 0;
    // Subtracting avoids the signed overflow that Pos + Count could cause.
    if (Count > kMaxPosition - Pos) throw EStreamError("Stream write error");
    std::int64_t end = Pos + Count;
    if (end > Size()) SetSize(end);
    std::memcpy(Bytes.data() + Pos, Buffer, std::size_t(Count));
    Pos = end;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t base = Origin == TSeekOrigin::soBeginning ? 0 : Origin == TSeekOrigin::soCurrent ? Pos : Size();
    // base is never negative, so only a positive Offset can overflow the sum; both tests run
    // before Pos is touched.
    if ((Offset > 0 && base > kMaxPosition - Offset) || base + Offset < 0) InvalidPosition();
    Pos = base + Offset;
    return Pos;
}

void TMemoryStream::SetSize(std::int64_t NewSize) {
    if (NewSize < 0) InvalidPosition();
    if (std::uint64_t(NewSize) > Bytes.max_size()) throw EStreamError("Out of memory while expanding memory stream");
    Bytes.resize(std::size_t(NewSize), 0);
    if (Pos > NewSize) Pos = NewSize;
}

void TMemoryStream::Clear() {
    Bytes.clear();
    Bytes.shrink_to_fit();
    Pos = 0;
}

}  // namespace rezezo::dataset
