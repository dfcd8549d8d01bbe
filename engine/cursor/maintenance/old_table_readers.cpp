/*
 * Turns the raw bytes of the data, index and BLOB files of an old table into plain structures that
 * the rest of the engine can use. The data header comes first: its version, encryption flag,
 * record length and field counts steer every later step, so TOldDataHeader::CheckLimits has to
 * pass before definitions, records or blocks are read. The field definitions then give the offsets
 * by which TOldRecordReader finds values, and TOldBlobGeometry turns stored links into checked
 * block numbers. Most readers work alike: check the room, copy the bytes, restore the copy if
 * encrypted, then decode it. The readers keep references to the header and table name they were
 * given, so these must outlive them.
 */
#include "engine/cursor/maintenance/old_table_readers.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/little_endian.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/string_library.h"
#include "engine/core/values/field_types.h"

namespace rezezo {

namespace {

// Does no bounds check of its own: the caller must have checked the room, or hold a buffer of
// known size.
template <std::integral T>
T At(const std::uint8_t* Data, std::size_t Offset) {
    return GetLittleEndian<T>(Data + Offset);
}

// A short string of Capacity at Offset; a damaged length reads as the
// capacity.
std::string ShortString(const std::uint8_t* Data, std::size_t Offset, std::size_t Capacity) {
    // The length byte comes before the text, so a string takes Capacity + 1 bytes in the file.
    // With a capacity of 10, a length byte of 200 gives 10 characters and the copy stays inside
    // the field.
    const std::size_t Length = std::min<std::size_t>(Data[Offset], Capacity);
    return std::string(reinterpret_cast<const char*>(Data + Offset + 1), Length);
}

// The order of the tests matters. End < Data is ruled out before the subtraction, because a
// negative difference cast to std::size_t would become a huge number and pass as enough room.
void CheckRoom(const std::uint8_t* Data, const std::uint8_t* End, std::size_t Needed, TErrorCode Code,
               const TOldTableName& Table) {
    if (Data == nullptr || End < Data || std::size_t(End - Data) < Needed) RaiseOldTableError(Table, Code);
}

// The value bytes of a field of an old record of Version.
std::uint32_t OldValueSize(const TOldFieldDef& Field, std::uint8_t Version) {
    // BLOB references and scaled BCD values have sizes of their own in old records, so both are
    // settled before the general size function is asked. ReadOne takes a result of 0 as a damaged
    // definition.
    if (Field.IsBlob())
        return Version >= OldVersionBlobIDs ? old_record_layout::BlobReferenceSize : old_record_layout::BlobOffsetSize;
    if (Field.IsBCD() && Version < OldVersionLast) return old_record_layout::ScaledBCDSize;
    return PhysicalFieldSize(Field.DataType, Field.SubType, Field.DeclaredSize);
}

}  // namespace

// The checks in these readers have no return after a failure: they count on this call not coming
// back. If RaiseError returned, the behaviour would be undefined, since the function is declared
// [[noreturn]].
void RaiseOldTableError(const TOldTableName& Table, TErrorCode Code) {
    Engine().RaiseError(Code, "", "", Table.DatabaseName, Table.TableName, "", "", "", "", "", 0, 0);
}

// Each call restores one unit from the start of Pair, so callers must pass the same unit bounds
// that were used when the bytes were written.
void ScrambleOldUnit(std::uint8_t* Data, std::size_t Length, TScramblePair Pair) {
    ScrambleBuffer(Data, std::uint32_t(Length), Pair.Seed1, Pair.Seed2);
}

// ---- Files ----

void TOldFileBytes::Read(std::uint64_t Offset, std::uint8_t* Out, std::uint32_t Length, TErrorCode Code,
                         const TOldTableName& Table) {
    const std::uint64_t FileSize = Size();
    // Testing Offset first keeps the subtraction from wrapping, and Offset + Length is never
    // formed, so it cannot overflow. In a file of 1000 bytes, offset 990 with length 20 leaves 10
    // bytes and raises Code.
    if (Offset > FileSize || FileSize - Offset < Length) RaiseOldTableError(Table, Code);
    ReadAt(Offset, Out, Length);
}

TOldEngineFileBytes::TOldEngineFileBytes(TEngineFile& File) : File(File) {
    const std::int64_t Got = File.GetSize();
    // A failed size query counts as an empty file, so a later Read of one byte or more raises the
    // caller's code instead of touching the file.
    Size_ = Got < 0 ? 0 : std::uint64_t(Got);
}

void TOldEngineFileBytes::ReadAt(std::uint64_t Offset, std::uint8_t* Out, std::uint32_t Length) {
    // The guard lives until the method returns, so it spans both calls: the read depends on the
    // file position that the seek has just set.
    TFileSectionGuard Section(File);
    File.Seek(SeekFromStart, std::int64_t(Offset));
    File.ReadBuffer(Out, std::int32_t(Length), false);
}

void TOldMemoryBytes::ReadAt(std::uint64_t Offset, std::uint8_t* Out, std::uint32_t Length) {
    // The range was already checked by TOldFileBytes::Read, the public way in, so nothing is
    // checked again here.
    std::memcpy(Out, Bytes.data() + Offset, Length);
}

// ---- Data header ----

TOldDataHeader TOldDataHeader::Read(const std::uint8_t* Data, const std::uint8_t* End, const TOldTableName& Table) {
    namespace L = old_data_header_layout;
    // All the fixed offsets read below rely on this one check.
    CheckRoom(Data, End, L::Size, REZEZO_HEADERCORRUPT, Table);
    TOldDataHeader H;
    H.Version = Data[L::Version];
    H.ChangeCounter = At<std::uint32_t>(Data, L::ChangeCounter);
    H.BlobBlockSize = At<std::uint32_t>(Data, L::BlobBlockSize);
    H.FirstFreeRecord = At<std::uint32_t>(Data, L::FirstFreeRecord);
    H.NextRecord = At<std::uint32_t>(Data, L::NextRecord);
    H.LastRecordID = At<std::uint32_t>(Data, L::LastRecordID);
    H.RecordLength = At<std::uint16_t>(Data, L::RecordLength);
    H.FieldCount = At<std::uint16_t>(Data, L::FieldCount);
    H.BlobFieldCount = At<std::uint16_t>(Data, L::BlobFieldCount);
    std::copy_n(Data + L::LastUpdated, H.LastUpdated.size(), H.LastUpdated.begin());
    H.Encrypted = Data[L::Encrypted] != 0;
    // Only the description and the password are scrambled in this header, so the numbers are taken
    // straight from Data. The two texts are restored in a copy, which leaves the caller's bytes as
    // they were.
    std::array<std::uint8_t, L::Size> Plain;
    std::copy_n(Data, L::Size, Plain.begin());
    if (H.Encrypted) {
        // The + 1 takes in the length byte, which is scrambled together with its text as one unit.
        ScrambleOldUnit(Plain.data() + L::Description, L::DescriptionLength + 1, OldScramblePairA);
        ScrambleOldUnit(Plain.data() + L::Password, L::PasswordLength + 1, OldScramblePairA);
        H.Password = ShortString(Plain.data(), L::Password, L::PasswordLength);
    }
    H.Description = ShortString(Plain.data(), L::Description, L::DescriptionLength);
    H.LanguageID = At<std::uint16_t>(Data, L::LanguageID);
    H.SortID = At<std::uint16_t>(Data, L::SortID);
    H.UserMajorVersion = At<std::uint16_t>(Data, L::UserMajorVersion);
    H.UserMinorVersion = At<std::uint16_t>(Data, L::UserMinorVersion);
    // Needs BlobFieldCount and NextRecord, so it comes after both. With 2 BLOB fields and a next
    // record of 101 there are 100 records and the last id is 200, the same id BlobReference
    // computes for record 100 and K = 2. The product is kept in 64 bits so that CheckLimits can
    // see a value that is too large.
    H.LastBlobID = H.Version >= OldVersionBlobIDs
                       ? At<std::uint32_t>(Data, L::LastBlobID)
                       : std::uint64_t(H.BlobFieldCount) * H.PhysicalRecords();
    return H;
}

void TOldDataHeader::CheckLimits(std::uint64_t DataFileSize, const TOldTableName& Table) const {
    const auto Fail = [&] { RaiseOldTableError(Table, REZEZO_HEADERCORRUPT); };
    // The version goes first because RecordsOffset, used at the end of this method, picks the
    // definition layout by it.
    if (Version > OldVersionLast) Fail();
    if (BlobBlockSize < OldMinBlobBlockSize || BlobBlockSize > OldMaxBlobBlockSize) Fail();
    if (FieldCount < 1 || FieldCount > MaxFieldCount) Fail();
    if (BlobFieldCount > MaxBlobFieldCount || BlobFieldCount > FieldCount) Fail();
    if (RecordLength <= old_record_layout::PrefixSize) Fail();
    if (NextRecord < 1) Fail();
    if (LastBlobID > MaxCounterValue) Fail();
    if (Encrypted && Password.empty()) Fail();
    // SortID is tested before LocaleID() combines it with the language, so a sort id that needs
    // more than four bits is never asked about.
    if (SortID > 0xF || !Engine().IsLocaleSupported(LocaleID())) Fail();
    // The sum is done in 64 bits: a 32-bit record count times a 16-bit record length would
    // overflow 32 bits.
    const std::uint64_t Needed = RecordsOffset() + std::uint64_t(PhysicalRecords()) * RecordLength;
    if (DataFileSize < Needed) Fail();
}

std::uint64_t TOldDataHeader::RecordsOffset() const {
    return old_data_header_layout::FieldDefsOffset + std::uint64_t(FieldCount) * FieldDefSize();
}

std::uint64_t TOldDataHeader::RecordOffset(std::uint32_t Record) const {
    // Record counts from 1, so record 3 of length 100 starts 200 bytes after RecordsOffset().
    // Record 0 must not be passed: Record - 1 would wrap to the largest 32-bit number.
    return RecordsOffset() + std::uint64_t(Record - 1) * RecordLength;
}

std::uint32_t TOldDataHeader::NewBlobBlockSize() const {
    // A stored size of 100 becomes 104, 19 becomes 24 and is then raised to the minimum, and 512
    // stays as it is, which is the case where BlockSizeUnchanged() holds.
    return std::max<std::uint32_t>(std::uint32_t(RoundUpTo8(BlobBlockSize)), MinBlobBlockSize);
}

std::uint32_t TOldDataHeader::LocaleID() const { return MakeLocaleID(LanguageID, SortID); }

void ConvertOldDataHeader(const TOldDataHeader& Old, const TMD5Digest& Signature, const TPasswordCheckBlock& Check,
                          TTableFileHeader& Header) {
    namespace D = data_header_layout;
    Header.Init(Signature);
    Header.SetChangeCounter(Old.ChangeCounter);
    Header.Put<std::uint32_t, D::FirstFreeRecord>(Old.FirstFreeRecord);
    Header.Put<std::uint32_t, D::NextRecord>(Old.NextRecord);
    Header.Put<std::uint32_t, D::LastRecordID>(Old.LastRecordID);
    // The old header gives no separate auto-increment counter, so the new one goes on from the
    // last record id.
    Header.Put<std::uint32_t, D::LastAutoInc>(Old.LastRecordID);
    Header.Put<std::uint32_t, D::RecordCount>(0);
    Header.Put<std::uint16_t, D::RecordLength>(Old.RecordLength);
    Header.Put<std::uint16_t, D::FieldCount>(Old.FieldCount);
    Header.Put<std::uint16_t, D::BlobFieldCount>(Old.BlobFieldCount);
    Header.Put<std::uint32_t, D::BlobBlockSize>(Old.NewBlobBlockSize());
    // The cast to 32 bits relies on CheckLimits having held LastBlobID to MaxCounterValue, so Old
    // must have passed it.
    Header.Put<std::uint32_t, D::BlobCounter>(std::uint32_t(Old.LastBlobID));
    Header.Put<std::uint32_t, D::IndexPageSize>(4096);
    std::copy(Old.LastUpdated.begin(), Old.LastUpdated.end(), Header.Bytes.begin() + D::LastUpdated);
    Header.PutText<D::Description, D::DescriptionLength>(Old.Description);
    Header.Bytes[D::Encrypted] = Old.Encrypted ? 1 : 0;
    if (Old.Encrypted) std::copy(Check.begin(), Check.end(), Header.Bytes.begin() + D::PasswordCheck);
    Header.Put<std::uint32_t, D::LocaleID>(Old.LocaleID());
    Header.Put<std::uint16_t, D::UserMajorVersion>(Old.UserMajorVersion);
    Header.Put<std::uint16_t, D::UserMinorVersion>(Old.UserMinorVersion);
}

// ---- Field definitions ----

bool TOldFieldDef::IsAutoInc() const { return DataType == TypeInteger && SubType == SubTypeAutoInc; }
bool TOldFieldDef::IsBlob() const { return DataType == TypeBLOB; }
bool TOldFieldDef::IsBCD() const { return DataType == TypeBCD; }

TOldFieldDef TOldFieldDefReader::ReadOne(const std::uint8_t* Data, const std::uint8_t* End) const {
    const TOldFieldDefLayout& L = OldFieldDefLayout(Header.Version);
    CheckRoom(Data, End, L.Size, REZEZO_HEADERCORRUPT, Table);
    std::vector<std::uint8_t> Plain(Data, Data + L.Size);
    // A whole definition is one scrambled unit, so it is restored before a single member is read
    // from it.
    if (Header.Encrypted) ScrambleOldUnit(Plain.data(), Plain.size(), OldScramblePairB);
    const std::uint8_t* P = Plain.data();
    TOldFieldDef F;
    F.Number = At<std::uint16_t>(P, L.Number);
    F.Name = ShortString(P, L.Name, OldFieldNameLength);
    F.Description = ShortString(P, L.Description, OldFieldDescriptionLength);
    F.DataType = P[L.DataType];
    F.SubType = P[L.SubType];
    F.DeclaredSize = P[L.DeclaredSize];
    F.DeclaredDecimals = P[L.DeclaredDecimals];
    F.Scale = P[L.Scale];
    F.Offset = At<std::uint16_t>(P, L.Offset);
    F.Required = P[L.Required] != 0;
    // An offset of 0 marks a layout without this byte. Both tests are needed, since a layout may
    // have the byte while the version does not yet use it.
    F.CharCase = (L.CharCase != 0 && Header.Version >= OldVersionCharCase) ? P[L.CharCase] : 0;
    F.MinValue = ShortString(P, L.MinValue, OldFieldValueTextLength);
    F.MaxValue = ShortString(P, L.MaxValue, OldFieldValueTextLength);
    F.DefaultValue = ShortString(P, L.DefaultValue, OldFieldValueTextLength);
    // The type is checked before OldValueSize uses it to find a size.
    if (!IsEngineDataType(F.DataType)) RaiseOldTableError(Table, REZEZO_HEADERCORRUPT);
    const std::uint32_t ValueSize = OldValueSize(F, Header.Version);
    if (ValueSize == 0) RaiseOldTableError(Table, REZEZO_HEADERCORRUPT);
    // The null flag sits in front of the value. A 4-byte value with a flag is 5 bytes wide, so in
    // a record of 30 bytes its offset can be 25 at most. The sum is done in 32 bits so that a
    // large offset cannot wrap past the test. TOldRecordReader depends on this check, as it
    // indexes records by Offset without one.
    const std::uint32_t Width = ValueSize + (F.HasNullFlag() ? 1 : 0);
    if (F.Offset < old_record_layout::PrefixSize || std::uint32_t(F.Offset) + Width > Header.RecordLength)
        RaiseOldTableError(Table, REZEZO_HEADERCORRUPT);
    // Nothing is lost in the cast, because Width was just shown to fit in the 16-bit RecordLength.
    F.OldWidth = std::uint16_t(Width);
    return F;
}

std::vector<TOldFieldDef> TOldFieldDefReader::Read(const std::uint8_t* Data, const std::uint8_t* End) const {
    const std::size_t Size = Header.FieldDefSize();
    // Checks the whole area at once, so a cut-off list fails before the first definition is
    // decoded.
    CheckRoom(Data, End, Size * Header.FieldCount, REZEZO_HEADERCORRUPT, Table);
    std::vector<TOldFieldDef> Fields;
    Fields.reserve(Header.FieldCount);
    std::uint32_t Blobs = 0;
    for (std::size_t i = 0; i < Header.FieldCount; ++i) {
        Fields.push_back(ReadOne(Data + i * Size, End));
        if (Fields.back().IsBlob()) ++Blobs;
    }
    // BLOB ids of the older versions are computed from this count, so a header that disagrees with
    // its definitions would give records the wrong ids.
    if (Blobs != Header.BlobFieldCount) RaiseOldTableError(Table, REZEZO_HEADERCORRUPT);
    return Fields;
}

// ---- BLOB geometry ----

TOldBlobGeometry TOldBlobGeometry::Of(const TOldDataHeader& Header, std::uint64_t BlobFileSize) {
    TOldBlobGeometry G;
    G.Version = Header.Version;
    G.BlockSize = Header.BlobBlockSize;
    // A file no longer than its header has no blocks, and testing that first keeps the subtraction
    // from wrapping. A partial block at the end is dropped: with a 512-byte header and blocks of
    // 500, a file of 1600 bytes has 1088 / 500 = 2 blocks.
    const std::uint64_t Blocks =
        BlobFileSize <= old_blob_header_layout::Size || G.BlockSize == 0
            ? 0
            : (BlobFileSize - old_blob_header_layout::Size) / G.BlockSize;
    G.BlockCount = std::uint32_t(std::min<std::uint64_t>(Blocks, MaxCounterValue));
    return G;
}

std::uint32_t TOldBlobGeometry::BlockOf(std::uint32_t Stored, const TOldTableName& Table) const {
    if (Stored == 0) return 0;
    std::uint32_t Block = Stored;
    // Older links are byte offsets and must hit the start of a block. With blocks of 500, offset
    // 512 is block 1 and 1012 is block 2, while 1000 raises the error because 488 is not a
    // multiple of 500. The test against the header size comes before the subtraction, which would
    // otherwise wrap.
    if (Version < OldVersionBlockNumbers) {
        if (BlockSize == 0 || Stored < old_blob_header_layout::Size ||
            (Stored - old_blob_header_layout::Size) % BlockSize != 0)
            RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
        Block = OldOffsetToBlock(Stored, BlockSize);
    }
    if (Block > BlockCount) RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
    return Block;
}

// ---- Records ----

void TOldRecordReader::Read(const std::uint8_t* Data, const std::uint8_t* End,
                            std::vector<std::uint8_t>& Record) const {
    CheckRoom(Data, End, Header.RecordLength, REZEZO_FILECORRUPT, Table);
    // Assigning into the caller's vector lets one buffer serve a whole scan, but it overwrites the
    // record read before.
    Record.assign(Data, Data + Header.RecordLength);
    if (Header.Encrypted) ScrambleOldUnit(Record.data(), Record.size(), OldScramblePairB);
}

// This and the three accessors below expect a Record filled by Read: the status, link and id lie
// inside the scrambled unit, so raw file bytes of an encrypted table would give nonsense.
std::uint8_t TOldRecordReader::Status(const std::vector<std::uint8_t>& Record) {
    return Record[old_record_layout::Status];
}
bool TOldRecordReader::IsDeleted(const std::vector<std::uint8_t>& Record) {
    // The old status byte is compared with the current format's constant, so the two formats must
    // agree on this value.
    return Status(Record) == record_layout::StatusDeleted;
}
std::uint32_t TOldRecordReader::Link(const std::vector<std::uint8_t>& Record) {
    return At<std::uint32_t>(Record.data(), old_record_layout::Link);
}
std::uint32_t TOldRecordReader::RecordID(const std::vector<std::uint8_t>& Record) {
    return At<std::uint32_t>(Record.data(), old_record_layout::RecordID);
}

const std::uint8_t* TOldRecordReader::Value(const std::vector<std::uint8_t>& Record,
                                           const TOldFieldDef& Field) const {
    // The pointer leads into Record and is good only until that vector is refilled or changed.
    return Record.data() + Field.Offset + (Field.HasNullFlag() ? 1 : 0);
}

bool TOldRecordReader::HasValue(const std::vector<std::uint8_t>& Record, const TOldFieldDef& Field) const {
    // A field without a null flag counts as having a value; otherwise a nonzero flag byte means
    // that a value is present.
    return !Field.HasNullFlag() || Record[Field.Offset] != 0;
}

std::int64_t TOldRecordReader::ScaledBCD(const std::vector<std::uint8_t>& Record, const TOldFieldDef& Field) const {
    // Reads eight bytes, so it fits only a BCD field of a version below OldVersionLast, where
    // OldValueSize gives the scaled size. The field's Scale is not applied here.
    return GetLittleEndian<std::int64_t>(Value(Record, Field));
}

TOldBlobReference TOldRecordReader::BlobReference(const std::vector<std::uint8_t>& Record, const TOldFieldDef& Field,
                                                  std::uint32_t RecordNumber, std::uint32_t K,
                                                  const TOldBlobGeometry& Blobs) const {
    TOldBlobReference Ref;
    Ref.HasValue = HasValue(Record, Field);
    const std::uint8_t* V = Value(Record, Field);
    // The link is checked even if the null flag says there is no value, so a bad link in an empty
    // field still raises the error. A stored 0 gives block 0, which ReadOldBlobValue reads as an
    // empty value.
    Ref.FirstBlock = Blobs.BlockOf(GetLittleEndian<std::uint32_t>(V), Table);
    if (Header.Version >= OldVersionBlobIDs)
        Ref.BlobID = GetLittleEndian<std::uint32_t>(V + 4);
    else
        Ref.BlobID = std::uint32_t(std::uint64_t(RecordNumber - 1) * Header.BlobFieldCount + K);
    return Ref;
}

// ---- Index header ----

TOldIndexHeader TOldIndexHeader::Read(std::uint8_t Version, bool Encrypted, const std::vector<TOldFieldDef>& Fields,
                                      const std::uint8_t* Data, const std::uint8_t* End,
                                      const TOldTableName& Table) {
    namespace L = old_index_header_layout;
    // The size of the header depends on the version, and the whole of it is restored as one unit.
    const std::size_t Size = OldIndexHeaderSize(Version);
    CheckRoom(Data, End, Size, REZEZO_INDEXCORRUPT, Table);
    std::vector<std::uint8_t> Plain(Data, Data + Size);
    if (Encrypted) ScrambleOldUnit(Plain.data(), Plain.size(), OldScramblePairB);
    const std::uint8_t* P = Plain.data();
    const auto Fail = [&] { RaiseOldTableError(Table, REZEZO_INDEXCORRUPT); };
    // RecordID (-1) may end a key as it does in the current format.
    const auto KnownField = [&](std::uint16_t Number) {
        return Number == 0xFFFF || std::any_of(Fields.begin(), Fields.end(), [&](const TOldFieldDef& F) { return F.Number == Number; });
    };

    TOldIndexHeader H;
    H.ChangeCounter = At<std::uint32_t>(P, L::ChangeCounter);
    H.IndexCount = P[L::IndexCount];
    // This must come before the loop, because IndexCount decides how far into the buffer the
    // definitions are read.
    if (H.IndexCount > OldMaxSecondaryIndexes) Fail();
    if (Version >= OldVersionLongDefs) H.NoPrimary = P[L::NoPrimary] != 0;

    const TOldIndexDefLayout& D = OldIndexDefLayout(Version);
    // The bound is inclusive because slot 0 is the primary: an IndexCount of 2 gives three
    // definitions.
    for (std::size_t i = 0; i <= H.IndexCount; ++i) {
        const std::uint8_t* Def = P + L::Definitions + i * D.Size;
        TOldIndexDef X;
        X.Name = ShortString(Def, D.Name, OldIndexNameLength);
        // The key length is one byte wide in some layouts and two in others, and reading the wrong
        // width would take in a neighbouring byte.
        X.KeyLength = D.KeyLengthWidth == 1 ? Def[D.KeyLength] : At<std::uint16_t>(Def, D.KeyLength);
        X.Descending = Def[D.Descending] != 0;
        X.CaseInsensitive = Def[D.CaseInsensitive] != 0;
        X.Unique = Def[D.Unique] != 0;
        X.Compression = D.Compression != 0 ? Def[D.Compression] : 0;
        X.FieldCount = Def[D.FieldCount];
        // All the slots are copied, but only the first FieldCount are checked below, so callers
        // must not use the ones after that.
        for (std::size_t f = 0; f < OldMaxKeyFields; ++f)
            X.FieldNumbers[f] = At<std::uint16_t>(Def, D.FieldNumbers + 2 * f);
        // The primary of a table that defined none is replaced unread.
        if (!(i == 0 && H.NoPrimary)) {
            if (X.FieldCount < 1 || X.FieldCount > OldMaxKeyFields || X.Compression > 3) Fail();
            for (std::size_t f = 0; f < X.FieldCount; ++f)
                if (!KnownField(X.FieldNumbers[f])) Fail();
        }
        // The primary is added even when NoPrimary is set, so that the secondary indexes keep
        // their positions from 1 up.
        H.Definitions.push_back(X);
    }

    if (Version >= OldVersionTextIndex) {
        H.TextFieldCount = P[L::TextFieldCount];
        if (H.TextFieldCount > OldMaxKeyFields) Fail();
        for (std::size_t f = 0; f < OldMaxKeyFields; ++f)
            H.TextFieldNumbers[f] = At<std::uint16_t>(P, L::TextFieldNumbers + 2 * f);
        for (std::size_t f = 0; f < H.TextFieldCount; ++f)
            if (!KnownField(H.TextFieldNumbers[f])) Fail();
        // The page number is not checked here; ReadOldParamChain does that when it follows the
        // chain.
        H.TextParamsPage = At<std::uint32_t>(P, L::TextParamsPage);
    }
    return H;
}

std::vector<std::vector<std::uint8_t>> ReadOldParamChain(TOldFileBytes& IndexFile, std::uint32_t First,
                                                         bool Encrypted, const TOldTableName& Table) {
    namespace L = old_index_page_layout;
    std::vector<std::vector<std::uint8_t>> Pages;
    const std::uint64_t PageCount = IndexFile.Size() / L::PageSize;
    // A First of 0 gives an empty list. Otherwise the page number is checked before each read, and
    // the count of pages already held stops a chain that runs in a circle: in a file of 4 pages,
    // pages 1 to 3 may be taken and a fourth step raises the error.
    for (std::uint32_t Page = First; Page != 0;) {
        // Page 0 is the header; a chain has at most every other page once.
        if (Page >= PageCount || Pages.size() + 1 >= PageCount) RaiseOldTableError(Table, REZEZO_INDEXCORRUPT);
        std::vector<std::uint8_t> Bytes(L::PageSize);
        IndexFile.Read(std::uint64_t(Page) * L::PageSize, Bytes.data(), L::PageSize, REZEZO_INDEXCORRUPT, Table);
        if (Encrypted) ScrambleOldUnit(Bytes.data(), Bytes.size(), OldScramblePairB);
        // The next page number has to be taken out before Bytes is moved into the list.
        Page = At<std::uint32_t>(Bytes.data(), L::NextPage);
        Pages.push_back(std::move(Bytes));
    }
    return Pages;
}

// ---- BLOB file ----

TOldBlobHeader TOldBlobHeader::Read(const TOldDataHeader& Header, const TOldBlobGeometry& Blobs,
                                    const std::uint8_t* Data, const std::uint8_t* End, const TOldTableName& Table) {
    namespace L = old_blob_header_layout;
    CheckRoom(Data, End, L::Size, REZEZO_MEMOCORRUPT, Table);
    std::array<std::uint8_t, L::Size> Plain;
    std::copy_n(Data, L::Size, Plain.begin());
    if (Header.Encrypted) ScrambleOldUnit(Plain.data(), Plain.size(), OldScramblePairB);
    TOldBlobHeader H;
    H.ChangeCounter = At<std::uint32_t>(Plain.data(), L::ChangeCounter);
    H.FirstFreeBlock = Blobs.BlockOf(At<std::uint32_t>(Plain.data(), L::FirstFreeBlock), Table);
    // The next block lies one past the last, where the file may end.
    const std::uint32_t Next = At<std::uint32_t>(Plain.data(), L::NextBlock);
    // A copy with one more block lets BlockOf apply its usual checks to this link. In a file of 2
    // blocks a next block of 3 is accepted and 4 raises the error.
    TOldBlobGeometry OnePast = Blobs;
    OnePast.BlockCount = Blobs.BlockCount + 1;
    H.NextBlock = OnePast.BlockOf(Next, Table);
    // A stored 0 means no block was named yet, so numbering starts at the first one.
    if (H.NextBlock == 0) H.NextBlock = 1;
    return H;
}

TOldBlobBlock TOldBlobBlock::Read(TOldFileBytes& File, const TOldBlobGeometry& Blobs, std::uint32_t Number,
                                  bool Encrypted, const TOldTableName& Table) {
    // Block 0 marks the end of a chain and has no bytes, so callers must stop before asking for
    // it.
    if (Number < 1 || Number > Blobs.BlockCount) RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
    TOldBlobBlock B;
    B.Bytes.resize(Blobs.BlockSize);
    File.Read(OldBlockOffset(Number, Blobs.BlockSize), B.Bytes.data(), Blobs.BlockSize, REZEZO_MEMOCORRUPT, Table);
    // The block header and the data are separate units that both start from pair B, so one call
    // over the whole block would not restore the data. The length of the second unit needs a block
    // size no smaller than the header, which CheckLimits has to have confirmed.
    if (Encrypted) {
        ScrambleOldUnit(B.Bytes.data(), old_block_layout::HeaderSize, OldScramblePairB);
        ScrambleOldUnit(B.Bytes.data() + old_block_layout::HeaderSize, B.Bytes.size() - old_block_layout::HeaderSize,
                        OldScramblePairB);
    }
    // The links can be decoded only after the header is restored. Bytes keeps them in their stored
    // form, so code that copies a block must write PrevBlock and NextBlock over them if it needs
    // block numbers.
    B.PrevBlock = Blobs.BlockOf(At<std::uint32_t>(B.Bytes.data(), old_block_layout::PrevBlock), Table);
    B.NextBlock = Blobs.BlockOf(At<std::uint32_t>(B.Bytes.data(), old_block_layout::NextBlock), Table);
    return B;
}

std::uint16_t TOldBlobBlock::UsedBytes() const { return At<std::uint16_t>(Bytes.data(), old_block_layout::UsedBytes); }
std::uint32_t TOldBlobBlock::BlobID() const { return At<std::uint32_t>(Bytes.data(), old_block_layout::BlobID); }
std::uint32_t TOldBlobBlock::BlobSize() const { return At<std::uint32_t>(Bytes.data(), old_block_layout::BlobSize); }

std::string ReadOldBlobValue(TOldFileBytes& File, const TOldBlobGeometry& Blobs, std::uint32_t First, bool Encrypted,
                             const TOldTableName& Table) {
    std::string Value;
    if (First == 0) return Value;
    // With the 18-byte block header, a block of 512 bytes holds 494 bytes of data, and the
    // smallest allowed block of 19 holds one.
    const std::uint32_t Capacity = Blobs.BlockSize - std::uint32_t(old_block_layout::HeaderSize);
    std::uint64_t Expected = 0;
    std::uint32_t Steps = 0;
    for (std::uint32_t Number = First; Number != 0;) {
        // Counting the steps ends a chain that links back to itself, since a proper chain visits a
        // block no more than once.
        if (++Steps > Blobs.BlockCount) RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
        const TOldBlobBlock B = TOldBlobBlock::Read(File, Blobs, Number, Encrypted, Table);
        if (Number == First) {
            Expected = B.BlobSize();
            // The size cannot exceed what the file's blocks hold.
            if (Expected > std::uint64_t(Blobs.BlockCount) * Capacity) RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
            // Reserving only after the limit test keeps a damaged size from asking for more memory
            // than the file's blocks could fill.
            Value.reserve(std::size_t(Expected));
        }
        const std::uint16_t Used = B.UsedBytes();
        // Blocks need not be full; only the total counts. A value of 1000 bytes may lie in blocks
        // of 494, 494 and 12. A used count of 0 is an error, so an empty value is stored as no
        // chain at all, not as an empty block.
        if (Used == 0 || Used > Capacity || Value.size() + Used > Expected) RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
        Value.append(reinterpret_cast<const char*>(B.Data()), Used);
        Number = B.NextBlock;
    }
    // The loop catches a chain with too many bytes; this catches one that ends too early.
    if (Value.size() != Expected) RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
    return Value;
}

}  // namespace rezezo
