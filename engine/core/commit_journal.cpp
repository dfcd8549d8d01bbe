/*
 * Builds the image of a commit journal in memory and reads one back. The writer gathers table
 * names, files with their old sizes, and byte ranges; Finish puts the head in front, computes the
 * checksum and returns three parts to be written one after another. Parse accepts an image only if
 * its length, checksum and contents agree, while ParseTables needs just the beginning. Ranges are
 * handed out as pointers into the writer's body or the parsed image, so those buffers must outlive
 * them.
 */
#include "engine/core/commit_journal.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engine/core/crc32.h"
#include "engine/core/little_endian.h"

namespace rezezo {

namespace {

constexpr char Magic[8] = {'R', 'Z', 'C', 'J', 'R', 'N', 'L', '\0'};
// Magic, version, three counts, total length.
constexpr std::size_t HeadSize = 8 + 4 + 4 + 4 + 4 + 8;
// The counts follow 8 bytes of magic and 4 of version; three counts of 4 bytes put the length at
// 24 and the first name at 32. Finish writes by these offsets but ReadHead reads in sequence, so
// both must change together.
constexpr std::size_t CountsAt = 12;
constexpr std::size_t LengthAt = 24;

// Appends Value little-endian: an old size of 300 becomes 2C 01 and six zero bytes. The unsigned
// copy keeps the shifts free of sign bits.
template <class T>
void Put(std::vector<std::uint8_t>& Image, T Value) {
    using U = std::make_unsigned_t<T>;
    U Bits = static_cast<U>(Value);
    for (std::size_t k = 0; k < sizeof(T); ++k) {
        Image.push_back(static_cast<std::uint8_t>(Bits & 0xFF));
        if constexpr (sizeof(T) > 1) Bits = static_cast<U>(Bits >> 8);
    }
}

// Like Put, but overwrites bytes that Image must already have; nothing is appended.
template <class T>
void PutAt(std::vector<std::uint8_t>& Image, std::size_t At, T Value) {
    using U = std::make_unsigned_t<T>;
    U Bits = static_cast<U>(Value);
    for (std::size_t k = 0; k < sizeof(T); ++k) {
        Image[At + k] = static_cast<std::uint8_t>(Bits & 0xFF);
        if constexpr (sizeof(T) > 1) Bits = static_cast<U>(Bits >> 8);
    }
}

// The length is stored in one byte, so a name of 300 bytes is cut to its first 255.
void PutName(std::vector<std::uint8_t>& Image, std::string_view Name) {
    const std::size_t Length = std::min<std::size_t>(Name.size(), 255);
    Image.push_back(static_cast<std::uint8_t>(Length));
    Image.insert(Image.end(), Name.begin(), Name.begin() + static_cast<std::ptrdiff_t>(Length));
}

// Continues from Crc, so that head and body, which lie in separate buffers, give the same sum as
// the joined image that Parse checks.
std::uint32_t Checksum(std::uint32_t Crc, const std::uint8_t* Bytes, std::size_t Size) {
    return Crc32(Crc, Bytes, Size);
}

std::uint32_t Checksum(const std::uint8_t* Bytes, std::size_t Size) { return Crc32(0, Bytes, Size); }

// Reads little-endian values and names, failing once past the end.
class TReader {
public:
    TReader(const std::uint8_t* Bytes, std::size_t Size) : Bytes(Bytes), Size(Size) {}
    template <class T>
    bool Get(T& Value) {
        // At never passes Size, so the subtraction cannot wrap, whereas adding a length read from
        // the file to At could. On failure neither Value nor At changes.
        if (Size - At < sizeof(T)) return false;
        std::make_unsigned_t<T> Bits = 0;
        // Goes from the highest byte down: 2C 01 00 00 gives 0, 0, 1 and then 0x12C.
        for (std::size_t k = sizeof(T); k-- > 0;) Bits = static_cast<decltype(Bits)>((Bits << 8) | Bytes[At + k]);
        Value = static_cast<T>(Bits);
        At += sizeof(T);
        return true;
    }
    bool GetName(std::string& Name) {
        std::uint8_t Length = 0;
        if (!Get(Length) || Size - At < Length) return false;
        Name.assign(reinterpret_cast<const char*>(Bytes + At), Length);
        At += Length;
        return true;
    }
    // Hands out a pointer into the buffer instead of copying; it is good only as long as the
    // buffer is.
    bool Skip(std::size_t Count, const std::uint8_t*& Where) {
        if (Size - At < Count) return false;
        Where = Bytes + At;
        At += Count;
        return true;
    }
    std::size_t Position() const { return At; }

private:
    const std::uint8_t* Bytes;
    std::size_t Size;
    std::size_t At = 0;
};

// The head's fields; false when it is not a journal's.
bool ReadHead(TReader& R, std::uint32_t& Tables, std::uint32_t& Files, std::uint32_t& Ranges,
              std::uint64_t& Length) {
    const std::uint8_t* Start = nullptr;
    if (!R.Skip(sizeof(Magic), Start) || std::memcmp(Start, Magic, sizeof(Magic)) != 0) return false;
    std::uint32_t Version = 0;
    return R.Get(Version) && Version == CommitJournalVersion && R.Get(Tables) && R.Get(Files) && R.Get(Ranges) &&
           R.Get(Length);
}

}  // namespace

// Grows only. The new room is left uninitialized, as AddRange and its caller fill it, and just the
// BodySize bytes in use are copied. Growing moves the body, so pointers from earlier AddRange
// calls become invalid.
void TCommitJournalWriter::Reserve(std::size_t Bytes) {
    if (Bytes <= BodyRoom) return;
    auto Grown = std::make_unique_for_overwrite<std::uint8_t[]>(Bytes);
    if (BodySize > 0) std::memcpy(Grown.get(), Body.get(), BodySize);
    Body = std::move(Grown);
    BodyRoom = Bytes;
}

void TCommitJournalWriter::Clear() {
    // A large transaction's journal does not stay.
    constexpr std::size_t KeptRoom = 4u << 20;
    if (BodyRoom > KeptRoom) {
        Body.reset();
        BodyRoom = 0;
    }
    BodySize = 0;
    Head.clear();
    Tables.clear();
    Files.clear();
    Ranges = 0;
    LastRangeStart = 0;
    Parts.clear();
}

void TCommitJournalWriter::AddTable(std::string_view Name) { Tables.emplace_back(Name); }

// The result is the file's index, counted from 0, which AddRange expects as File. Parse refuses a
// range whose index has no file.
std::uint32_t TCommitJournalWriter::AddFile(std::string_view Name, std::int64_t OldSize) {
    Files.push_back({std::string(Name), OldSize});
    return static_cast<std::uint32_t>(Files.size() - 1);
}

// Writes the range's 16-byte head and returns the place where the caller must put its Length
// bytes. That pointer holds until the body next grows or is cleared.
std::uint8_t* TCommitJournalWriter::AddRange(std::uint32_t File, std::int64_t Offset, std::uint32_t Length) {
    constexpr std::size_t RangeHead = 4 + 8 + 4;
    const std::size_t Needed = BodySize + RangeHead + Length;
    // Doubling keeps repeated calls from copying the body each time. With room for 100 and 90
    // used, a range of 50 needs 156 and gets 200.
    if (Needed > BodyRoom) Reserve(std::max(Needed, 2 * BodyRoom));
    LastRangeStart = BodySize;
    // Taken after Reserve, which may have moved the body.
    std::uint8_t* At = Body.get() + BodySize;
    PutLittleEndian<std::uint32_t>(At, File);
    PutLittleEndian<std::uint64_t>(At + 4, static_cast<std::uint64_t>(Offset));
    PutLittleEndian<std::uint32_t>(At + 12, Length);
    BodySize = Needed;
    ++Ranges;
    return At + RangeHead;
}

// Takes back the newest range, for which one start position is remembered, so a further call needs
// another AddRange first. The room stays, and the file's entry is not removed.
void TCommitJournalWriter::DropLastRange() {
    if (Ranges == 0) return;
    BodySize = LastRangeStart;
    --Ranges;
}

const TCommitJournalWriter::TParts& TCommitJournalWriter::Finish() {
    // The names come before the ranges: readers that look only for the
    // tables read no further than them. The ranges are written from where
    // they were read into, without a copy.
    Head.assign(HeadSize, 0);
    // The 32 zero bytes hold the place of the fixed fields, which are filled in below once the
    // names have given the head its final size.
    for (const std::string& Name : Tables) PutName(Head, Name);
    for (const TFile& File : Files) {
        PutName(Head, File.Name);
        Put(Head, File.OldSize);
    }
    std::memcpy(Head.data(), Magic, sizeof(Magic));
    PutAt(Head, 8, CommitJournalVersion);
    PutAt(Head, CountsAt, static_cast<std::uint32_t>(Tables.size()));
    PutAt(Head, CountsAt + 4, static_cast<std::uint32_t>(Files.size()));
    PutAt(Head, CountsAt + 8, static_cast<std::uint32_t>(Ranges));
    // The total includes the four checksum bytes. One table "A", one file "A.dat" and one range of
    // 10 bytes give 32 + 2 + 14 for the head, 26 for the body and 4 for the check: 78.
    PutAt(Head, LengthAt, static_cast<std::uint64_t>(Head.size() + BodySize + sizeof(Check)));
    // Must come after the last PutAt, because the sum covers the counts and the length too.
    const std::uint32_t Crc = Checksum(Checksum(Head.data(), Head.size()), Body.get(), BodySize);
    for (std::size_t k = 0; k < sizeof(Check); ++k) Check[k] = static_cast<std::uint8_t>(Crc >> (8 * k));
    // The parts point into the writer's own buffers, so they must be written out before the writer
    // is changed or cleared.
    Parts = {{Head.data(), Head.size()}, {Body.get(), BodySize}, {Check, sizeof(Check)}};
    return Parts;
}

// Gives the journal as gathered so far, without needing Finish. The results of the reads are not
// tested because AddRange itself laid out the body. The ranges point into that body and do not
// survive its growth.
void TCommitJournalWriter::View(TCommitJournal& Out) const {
    Out = {};
    Out.Tables = Tables;
    for (const TFile& File : Files) Out.Files.push_back({File.Name, File.OldSize});
    TReader R(Body.get(), BodySize);
    for (std::size_t k = 0; k < Ranges; ++k) {
        TCommitJournal::TRange Range;
        R.Get(Range.File);
        R.Get(Range.Offset);
        R.Get(Range.Length);
        R.Skip(Range.Length, Range.Bytes);
        Out.Ranges.push_back(Range);
    }
}

// On success the ranges in Out point into Image, which must stay alive and unchanged. On failure
// Out may hold the part read so far.
bool TCommitJournal::Parse(const std::vector<std::uint8_t>& Image, TCommitJournal& Out) {
    Out = {};
    // A head and a checksum are the least a journal can have; this also keeps the subtractions of
    // 4 below from wrapping.
    if (Image.size() < HeadSize + 4) return false;
    TReader R(Image.data(), Image.size());
    std::uint32_t Tables = 0, Files = 0, Ranges = 0;
    std::uint64_t Length = 0;
    if (!ReadHead(R, Tables, Files, Ranges, Length) || Length != Image.size()) return false;
    std::uint32_t Stored = 0;
    TReader Tail(Image.data() + Image.size() - 4, 4);
    if (!Tail.Get(Stored) || Stored != Checksum(Image.data(), Image.size() - 4)) return false;
    // This reader ends before the checksum, so no name or range can reach into it. The head is
    // read again only to move past it.
    TReader Body(Image.data(), Image.size() - 4);
    ReadHead(Body, Tables, Files, Ranges, Length);
    // Nothing is reserved from the counts, so a count too high for the image ends at the first
    // name that cannot be read.
    for (std::uint32_t k = 0; k < Tables; ++k) {
        std::string Name;
        if (!Body.GetName(Name)) return false;
        Out.Tables.push_back(std::move(Name));
    }
    for (std::uint32_t k = 0; k < Files; ++k) {
        TFile File;
        if (!Body.GetName(File.Name) || !Body.Get(File.OldSize) || File.OldSize < 0) return false;
        Out.Files.push_back(std::move(File));
    }
    for (std::uint32_t k = 0; k < Ranges; ++k) {
        TRange Range;
        if (!Body.Get(Range.File) || !Body.Get(Range.Offset) || !Body.Get(Range.Length)) return false;
        if (Range.File >= Files || Range.Offset < 0 || !Body.Skip(Range.Length, Range.Bytes)) return false;
        Out.Ranges.push_back(Range);
    }
    // Bytes left over between the last range and the checksum also make the image invalid.
    return Body.Position() == Image.size() - 4;
}

// Head may be just the beginning of a journal, so neither its length nor its checksum is verified.
// The result is false when the bytes end before the last table name.
bool TCommitJournal::ParseTables(const std::vector<std::uint8_t>& Head, std::vector<std::string>& Tables) {
    Tables.clear();
    TReader R(Head.data(), Head.size());
    std::uint32_t Count = 0, Files = 0, Ranges = 0;
    std::uint64_t Length = 0;
    if (!ReadHead(R, Count, Files, Ranges, Length)) return false;
    for (std::uint32_t k = 0; k < Count; ++k) {
        std::string Name;
        if (!R.GetName(Name)) return false;
        Tables.push_back(std::move(Name));
    }
    return true;
}

}  // namespace rezezo
