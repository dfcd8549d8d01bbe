/*
 * Turns a table description into the bytes of an old-format data file and, where called for, a
 * BLOB and an index file, all in memory, and can save them to disk. Build lays out the records
 * first, since they hand their BLOB values to a shared block layout that assigns block numbers and
 * links; headers, field definitions and the index follow from the totals gathered on the way. When
 * a password is set, a region is scrambled after its plain bytes are complete, so later writes
 * into it would corrupt it. Descriptions that break a checked limit raise invalid_argument. The
 * small value functions at the end produce field bytes in the sizes that Build checks for.
 */
#include "engine/cursor/maintenance/old_table_writer_testsupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "engine/core/text/string_library.h"

namespace korvex::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes low byte first: 0x0102 becomes 02 01. The at() calls throw out_of_range instead of
// writing past the buffer.
void Put16(Bytes& B, std::size_t At, std::uint16_t V) {
    B.at(At) = std::uint8_t(V);
    B.at(At + 1) = std::uint8_t(V >> 8);
}
void Put32(Bytes& B, std::size_t At, std::uint32_t V) {
    for (int i = 0; i < 4; ++i) B.at(At + i) = std::uint8_t(V >> (8 * i));
}
// Stores a length byte and then the text, cut to Capacity. Bytes after the text keep their old
// content, so callers pass zeroed areas. The area needs Capacity + 1 bytes, and Capacity has to
// fit in the one length byte.
void PutShort(Bytes& B, std::size_t At, const std::string& Text, std::size_t Capacity) {
    const std::size_t Length = std::min(Text.size(), Capacity);
    B.at(At) = std::uint8_t(Length);
    std::copy_n(Text.begin(), Length, B.begin() + std::ptrdiff_t(At + 1));
}
// Works in place, starting from the same two seeds on each call. How a region is split into calls
// is therefore part of the format: a reader has to unscramble the same pieces.
void Scramble(std::uint8_t* Data, std::size_t Length, rezezo::TScramblePair Pair) {
    rezezo::ScrambleBuffer(Data, std::uint32_t(Length), Pair.Seed1, Pair.Seed2);
}

// Old engine types the writer knows, by code.
constexpr std::uint8_t TypeString = 1, TypeDate = 2, TypeBLOB = 3, TypeBoolean = 4, TypeSmallInt = 5,
                       TypeInteger = 6, TypeFloat = 7, TypeBCD = 8, TypeBytes = 9, TypeTime = 10,
                       TypeTimestamp = 11, TypeWord = 12, TypeVarBytes = 15, TypeLargeInt = 18;
constexpr std::uint8_t SubTypeAutoInc = 29;
constexpr std::uint16_t CurrentBCDSize = 34;

bool IsAutoInc(const TOldFieldSpec& F) { return F.DataType == TypeInteger && F.SubType == SubTypeAutoInc; }

// The value bytes of a field in an old record of Version.
std::uint16_t ValueSize(const TOldFieldSpec& F, std::uint8_t Version) {
    switch (F.DataType) {
    case TypeString:
        // One byte more than the declared size, which is the length OldValueString returns.
        return std::uint16_t(F.DeclaredSize + 1);
    case TypeDate:
    case TypeInteger:
    case TypeTime:
        return 4;
    case TypeBLOB:
        // The longer form holds the link to the first block and then the BLOB id; the shorter one
        // holds the link alone.
        return Version >= rezezo::OldVersionBlobIDs ? 8 : 4;
    case TypeFloat:
    case TypeTimestamp:
    case TypeLargeInt:
        return 8;
    case TypeBoolean:
    case TypeSmallInt:
    case TypeWord:
        return 2;
    case TypeBCD:
        return Version < rezezo::OldVersionLast ? 8 : CurrentBCDSize;
    case TypeBytes:
    case TypeVarBytes:
        return F.DeclaredSize;
    default:
        throw std::invalid_argument("old table writer: unknown data type");
    }
}

// A null flag byte stands before the value, except for autoinc fields. A string of declared size
// 20 takes 20 + 1 + 1 = 22 bytes, a plain integer 5 and an autoinc integer 4.
std::uint16_t Width(const TOldFieldSpec& F, std::uint8_t Version) {
    return std::uint16_t(ValueSize(F, Version) + (IsAutoInc(F) ? 0 : 1));
}

// The BLOB file as it is being laid out: blocks of the old size.
class TBlobLayout {
public:
    // Reserves a zeroed header so that block positions are right from the start; Build fills it in
    // once the blocks are known. BlockSize has to exceed the block header, because AddValue
    // divides by what remains.
    TBlobLayout(std::uint8_t Version, std::uint32_t BlockSize) : Version(Version), BlockSize(BlockSize) {
        File.assign(rezezo::old_blob_header_layout::Size, 0);
    }

    // A block number as the version links it.
    std::uint32_t Link(std::uint32_t Block) const {
        // Block 0 means no block and stays 0 in both forms. Versions before block numbers link by
        // byte offset: with blocks of 512, block 3 becomes the header size + 1024. The product is
        // taken in 64 bits before narrowing.
        if (Block == 0 || Version >= rezezo::OldVersionBlockNumbers) return Block;
        return std::uint32_t(rezezo::old_blob_header_layout::Size + std::uint64_t(Block - 1) * BlockSize);
    }
    std::uint32_t Blocks() const { return std::uint32_t((File.size() - rezezo::old_blob_header_layout::Size) / BlockSize); }

    // The value as a new chain; its first block number.
    std::uint32_t AddValue(const std::string& Value, std::uint32_t BlobID) {
        namespace L = rezezo::old_block_layout;
        const std::size_t Capacity = BlockSize - L::HeaderSize;
        // Rounds up: with a capacity of 1000, a value of 1200 bytes takes 2 blocks, holding 1000
        // and 200. An empty value would give no block at all, so Build doesn't call this for one.
        const std::size_t Count = (Value.size() + Capacity - 1) / Capacity;
        // Blocks count from 1 and a value's blocks are appended in one run, so the link to the
        // next block can be written before that block exists.
        const std::uint32_t First = Blocks() + 1;
        for (std::size_t i = 0; i < Count; ++i) {
            Bytes Block(BlockSize, 0);
            const std::uint32_t Number = First + std::uint32_t(i);
            const std::size_t Used = std::min(Capacity, Value.size() - i * Capacity);
            Put32(Block, L::PrevBlock, i == 0 ? 0 : Link(Number - 1));
            Put32(Block, L::NextBlock, i + 1 == Count ? 0 : Link(Number + 1));
            Put16(Block, L::UsedBytes, std::uint16_t(Used));
            Put32(Block, L::BlobID, BlobID);
            // The first block carries the size of the whole value; the later ones hold 0 here.
            Put32(Block, L::BlobSize, i == 0 ? std::uint32_t(Value.size()) : 0);
            std::copy_n(Value.begin() + std::ptrdiff_t(i * Capacity), Used, Block.begin() + L::HeaderSize);
            File.insert(File.end(), Block.begin(), Block.end());
        }
        return First;
    }

    // Count empty blocks on the free chain; its head.
    std::uint32_t AddFree(std::uint32_t Count) {
        // Free blocks carry nothing but their forward link. A count of 0 returns 0, which Link
        // passes on as an empty chain.
        const std::uint32_t First = Blocks() + 1;
        for (std::uint32_t i = 0; i < Count; ++i) {
            Bytes Block(BlockSize, 0);
            Put32(Block, rezezo::old_block_layout::NextBlock, i + 1 == Count ? 0 : Link(First + i + 1));
            File.insert(File.end(), Block.begin(), Block.end());
        }
        return Count == 0 ? 0 : First;
    }

    Bytes File;

private:
    std::uint8_t Version;
    std::uint32_t BlockSize;
};

// The parameter stream as whole units on pages of the data area after
// the 13-byte page header.
std::vector<Bytes> ParamStreamPages(const TOldTableSpec& Spec) {
    constexpr std::size_t Room = rezezo::old_index_page_layout::PageSize - 13;
    // Starts with one empty page so that back() is valid for the first unit.
    std::vector<Bytes> Pages{Bytes{}};
    const auto Unit = [&](const std::string& Data) {
        if (Data.size() > Room) throw std::invalid_argument("old table writer: a parameter unit above a page");
        // A unit that doesn't fit moves whole to a new page: with 2 bytes left, a 4-byte number
        // starts the next one. The gap stays zero because Build copies the content into a zeroed
        // page.
        if (Pages.back().size() + Data.size() > Room) Pages.emplace_back();
        Pages.back().insert(Pages.back().end(), Data.begin(), Data.end());
    };
    const auto U32 = [&](std::uint32_t V) {
        std::string S(4, '\0');
        for (int i = 0; i < 4; ++i) S[std::size_t(i)] = char(std::uint8_t(V >> (8 * i)));
        Unit(S);
    };
    // The stream is the number of stop words, then a length and the bytes for each word, then the
    // two character sets with their lengths. A length and its data are separate units and may fall
    // on different pages.
    U32(std::uint32_t(Spec.StopWords.size()));
    for (const std::string& Word : Spec.StopWords) {
        U32(std::uint32_t(Word.size()));
        Unit(Word);
    }
    for (const auto* Set : {&Spec.SpaceChars, &Spec.IncludeChars}) {
        // A missing set is written as 32 zero bytes, and one of another length is padded or cut to
        // 32, so the length written before it is right.
        std::string Bits = Set->value_or(std::string(32, '\0'));
        Bits.resize(32, '\0');
        U32(32);
        Unit(Bits);
    }
    return Pages;
}

}  // namespace

TOldTableWriter::TOldTableWriter(TOldTableSpec Spec) : Spec(std::move(Spec)) {
    // The parameter hides the member of the same name and has been moved from by now, so the
    // checks must go through this->.
    if (this->Spec.Version < 2 || this->Spec.Version > rezezo::OldVersionLast)
        throw std::invalid_argument("old table writer: versions 2-5 only");
}

// An offset points at the field's null flag, or straight at the value for an autoinc field. The
// sum runs in 32 bits and is checked at the end; once it passes, the offsets narrowed along the
// way are exact too.
std::vector<std::uint16_t> TOldTableWriter::FieldOffsets() const {
    std::vector<std::uint16_t> Offsets;
    std::uint32_t At = rezezo::old_record_layout::PrefixSize;
    for (const TOldFieldSpec& F : Spec.Fields) {
        Offsets.push_back(std::uint16_t(At));
        At += Width(F, Spec.Version);
    }
    if (At > 0xFFFF) throw std::invalid_argument("old table writer: record above 65,535 bytes");
    return Offsets;
}

// Repeats the sum of FieldOffsets without its range check. Build calls FieldOffsets first, so a
// record that is too long throws before this narrowed length is used.
std::uint16_t TOldTableWriter::RecordLength() const {
    std::uint32_t At = rezezo::old_record_layout::PrefixSize;
    for (const TOldFieldSpec& F : Spec.Fields) At += Width(F, Spec.Version);
    return std::uint16_t(At);
}

TOldTableFiles TOldTableWriter::Build() const {
    namespace H = rezezo::old_data_header_layout;
    const std::uint8_t V = Spec.Version;
    const bool Encrypted = !Spec.Password.empty();
    const std::vector<std::uint16_t> Offsets = FieldOffsets();
    const std::uint16_t Length = RecordLength();
    // Counts the BLOB fields of the definition, whatever the records hold. It enters the computed
    // BLOB ids and decides whether a BLOB file is made, so a table with BLOB fields and no records
    // still gets one.
    std::uint16_t BlobFields = 0;
    for (const TOldFieldSpec& F : Spec.Fields) BlobFields += F.DataType == TypeBLOB ? 1 : 0;

    TOldTableFiles Files;

    // Records first: they lay out the BLOB file.
    TBlobLayout Blobs(V, Spec.BlobBlockSize);
    std::uint32_t LastBlobID = 0;
    Bytes Records;
    for (std::size_t r = 0; r < Spec.Records.size(); ++r) {
        const TOldRecordSpec& R = Spec.Records[r];
        if (R.Values.size() != Spec.Fields.size()) throw std::invalid_argument("old table writer: values per field");
        Bytes Rec(Length, 0);
        Rec[rezezo::old_record_layout::Status] = R.Deleted ? 1 : 0;
        Put32(Rec, rezezo::old_record_layout::RecordID, R.RecordID);
        std::uint32_t K = 0;
        for (std::size_t f = 0; f < Spec.Fields.size(); ++f) {
            const TOldFieldSpec& F = Spec.Fields[f];
            const TOldValue& Value = R.Values[f];
            std::size_t At = Offsets[f];
            // Counted before the null test, so a null BLOB still uses up its place and the
            // computed ids depend on position alone.
            if (F.DataType == TypeBLOB) ++K;
            // Writes the null flag and steps past it, leaving At on the value. An autoinc field
            // has no flag, so a null there leaves plain zeros.
            if (!IsAutoInc(F)) Rec[At++] = Value.has_value() ? 1 : 0;
            if (!Value.has_value()) continue;
            if (F.DataType == TypeBLOB) {
                // Newer versions number the non-null BLOB values in the order met. Older ones
                // compute the id: with 2 BLOB fields, the second one of the third record gets 2 *
                // 2 + 2 = 6.
                const std::uint32_t ID = V >= rezezo::OldVersionBlobIDs
                                             ? ++LastBlobID
                                             : std::uint32_t(r * BlobFields + K);
                // An empty value gets no blocks and a link of 0, but its flag is still 1 and it
                // takes an id where ids are counted. The flag is what tells it from null.
                const std::uint32_t First = Value->empty() ? 0 : Blobs.AddValue(*Value, ID);
                Put32(Rec, At, Blobs.Link(First));
                if (V >= rezezo::OldVersionBlobIDs) Put32(Rec, At + 4, ID);
                continue;
            }
            // The bytes are copied in as they are, so a longer value would run into the next field
            // and a shorter one would leave part of it zero.
            if (Value->size() != ValueSize(F, V)) throw std::invalid_argument("old table writer: value size of " + F.Name);
            std::copy(Value->begin(), Value->end(), Rec.begin() + std::ptrdiff_t(At));
        }
        Records.insert(Records.end(), Rec.begin(), Rec.end());
    }
    // The deleted records' chain, last deleted first.
    std::uint32_t FirstFree = 0;
    // Links records by their number from 1, in file order. If records 2 and 4 are deleted, record
    // 2 links to 0, record 4 links to 2, and the header's chain starts at 4.
    for (std::size_t r = 0; r < Spec.Records.size(); ++r) {
        if (!Spec.Records[r].Deleted) continue;
        Put32(Records, r * Length + rezezo::old_record_layout::Link, FirstFree);
        FirstFree = std::uint32_t(r + 1);
    }
    // Scrambles the records one by one, each from the start of the pair. This has to follow the
    // chain above, which writes plain links into them.
    if (Encrypted)
        for (std::size_t r = 0; r < Spec.Records.size(); ++r)
            Scramble(Records.data() + r * Length, Length, rezezo::OldScramblePairB);

    // ---- Data file ----
    Bytes& D = Files.Data;
    D.assign(H::Size, 0);
    Put32(D, H::ChangeCounter, Spec.ChangeCounter);
    Put32(D, H::BlobBlockSize, Spec.BlobBlockSize);
    D[H::Version] = V;
    Put32(D, H::FirstFreeRecord, FirstFree);
    // One past the number of records, with deleted ones counted because they still take up a
    // place.
    Put32(D, H::NextRecord, std::uint32_t(Spec.Records.size() + 1));
    // The highest id among the records, deleted ones included; 0 for an empty table.
    std::uint32_t LastID = 0;
    for (const TOldRecordSpec& R : Spec.Records) LastID = std::max(LastID, R.RecordID);
    Put32(D, H::LastRecordID, LastID);
    Put16(D, H::RecordLength, Length);
    Put16(D, H::FieldCount, std::uint16_t(Spec.Fields.size()));
    Put16(D, H::BlobFieldCount, BlobFields);
    // Copies the double's bytes in the machine's own order, unlike the Put functions, which fix
    // the order themselves.
    std::memcpy(D.data() + H::LastUpdated, &Spec.LastUpdated, 8);
    PutShort(D, H::Description, Spec.Description, H::DescriptionLength);
    // This flag stays readable, as do the other header fields: in the header, just the description
    // and password areas are scrambled.
    D[H::Encrypted] = Encrypted ? 1 : 0;
    if (Encrypted) {
        PutShort(D, H::Password, Spec.Password, H::PasswordLength);
        // Covers the whole fixed area with its length byte and zero fill, not just the text, so it
        // must come after PutShort has written it.
        Scramble(D.data() + H::Description, H::DescriptionLength + 1, rezezo::OldScramblePairA);
        Scramble(D.data() + H::Password, H::PasswordLength + 1, rezezo::OldScramblePairA);
    }
    Put16(D, H::LanguageID, Spec.LanguageID);
    Put16(D, H::SortID, Spec.SortID);
    Put16(D, H::UserMajorVersion, Spec.UserMajorVersion);
    Put16(D, H::UserMinorVersion, Spec.UserMinorVersion);
    if (V >= rezezo::OldVersionBlobIDs) Put32(D, H::LastBlobID, LastBlobID);

    const rezezo::TOldFieldDefLayout& L = rezezo::OldFieldDefLayout(V);
    for (std::size_t f = 0; f < Spec.Fields.size(); ++f) {
        const TOldFieldSpec& F = Spec.Fields[f];
        Bytes Def(L.Size, 0);
        // A number of 0 in the description falls back to the position, so the third field gets 3.
        Put16(Def, L.Number, F.Number != 0 ? F.Number : std::uint16_t(f + 1));
        PutShort(Def, L.Name, F.Name, rezezo::OldFieldNameLength);
        PutShort(Def, L.Description, F.Description, rezezo::OldFieldDescriptionLength);
        Def[L.DataType] = F.DataType;
        Def[L.SubType] = F.SubType;
        Def[L.DeclaredSize] = F.DeclaredSize;
        // Goes in before the scale. In versions where the two share a byte, a BCD field's scale
        // then replaces its decimals, while other types keep theirs.
        Def[L.DeclaredDecimals] = F.DeclaredDecimals;
        // Versions 0-2 keep the scale where the decimals stand.
        if (V >= rezezo::OldVersionLongDefs || F.DataType == TypeBCD) Def[L.Scale] = F.Scale;
        Put16(Def, L.Offset, Offsets[f]);
        Def[L.Required] = F.Required ? 1 : 0;
        if (V >= rezezo::OldVersionCharCase) Def[L.CharCase] = F.CharCase;
        PutShort(Def, L.MinValue, F.MinValue, rezezo::OldFieldValueTextLength);
        PutShort(Def, L.MaxValue, F.MaxValue, rezezo::OldFieldValueTextLength);
        PutShort(Def, L.DefaultValue, F.DefaultValue, rezezo::OldFieldValueTextLength);
        // Each definition is scrambled as a piece of its own, once complete and before it is
        // appended.
        if (Encrypted) Scramble(Def.data(), Def.size(), rezezo::OldScramblePairB);
        D.insert(D.end(), Def.begin(), Def.end());
    }
    D.insert(D.end(), Records.begin(), Records.end());

    // ---- BLOB file ----
    if (BlobFields != 0) {
        namespace B = rezezo::old_blob_header_layout;
        // Comes after the records, so free blocks lie behind the value blocks. FreeBlocks has no
        // effect on a table without BLOB fields.
        const std::uint32_t Free = Blobs.AddFree(Spec.FreeBlocks);
        Bytes& F = Blobs.File;
        Put32(F, B::ChangeCounter, Spec.ChangeCounter);
        F[B::Version] = V;
        Put32(F, B::FirstFreeBlock, Blobs.Link(Free));
        // The place where the next new block would go, free blocks counted in. In versions that
        // link by byte offset this equals the size of the file.
        Put32(F, B::NextBlock, Blobs.Link(Blobs.Blocks() + 1));
        if (Encrypted) {
            Scramble(F.data(), B::Size, rezezo::OldScramblePairB);
            // A block's header and its content are scrambled as two separate pieces, so the header
            // can be read without the rest of the block.
            for (std::size_t At = B::Size; At < F.size(); At += Spec.BlobBlockSize) {
                Scramble(F.data() + At, rezezo::old_block_layout::HeaderSize, rezezo::OldScramblePairB);
                Scramble(F.data() + At + rezezo::old_block_layout::HeaderSize,
                         Spec.BlobBlockSize - rezezo::old_block_layout::HeaderSize, rezezo::OldScramblePairB);
            }
        }
        Files.Blob = std::move(F);
    }

    // ---- Index file ----
    if (Spec.WriteIndex) {
        namespace X = rezezo::old_index_header_layout;
        namespace P = rezezo::old_index_page_layout;
        Bytes& I = Files.Index;
        I.assign(rezezo::OldIndexHeaderSize(V), 0);
        if (Spec.Secondaries.size() > rezezo::OldMaxSecondaryIndexes)
            throw std::invalid_argument("old table writer: more than 30 secondary indexes");
        Put32(I, X::ChangeCounter, Spec.ChangeCounter);
        I[X::Version] = V;
        I[X::IndexCount] = std::uint8_t(Spec.Secondaries.size());
        const rezezo::TOldIndexDefLayout& XL = rezezo::OldIndexDefLayout(V);
        // Runs one step beyond the number of secondaries because slot 0 is the primary index: 2
        // secondaries give 3 definitions, while the count in the header stays 2.
        for (std::size_t i = 0; i <= Spec.Secondaries.size(); ++i) {
            const TOldIndexSpec& S = i == 0 ? Spec.Primary : Spec.Secondaries[i - 1];
            const std::size_t At = X::Definitions + i * XL.Size;
            PutShort(I, At + XL.Name, S.Name, rezezo::OldIndexNameLength);
            // Where the version gives the key length a single byte, KeyLength must not exceed 255.
            if (XL.KeyLengthWidth == 1)
                I[At + XL.KeyLength] = std::uint8_t(S.KeyLength);
            else
                Put16(I, At + XL.KeyLength, S.KeyLength);
            I[At + XL.Descending] = S.Descending ? 1 : 0;
            I[At + XL.CaseInsensitive] = S.CaseInsensitive ? 1 : 0;
            I[At + XL.Unique] = S.Unique ? 1 : 0;
            // A layout offset of 0 means the version has no compression byte. Writing anyway would
            // overwrite the first byte of the definition.
            if (XL.Compression != 0) I[At + XL.Compression] = S.Compression;
            if (S.FieldNumbers.size() > rezezo::OldMaxKeyFields)
                throw std::invalid_argument("old table writer: more than 16 key fields");
            I[At + XL.FieldCount] = std::uint8_t(S.FieldNumbers.size());
            for (std::size_t k = 0; k < S.FieldNumbers.size(); ++k)
                Put16(I, At + XL.FieldNumbers + 2 * k, S.FieldNumbers[k]);
        }
        if (V >= rezezo::OldVersionLongDefs) I[X::NoPrimary] = Spec.NoPrimary ? 1 : 0;
        // Stays empty unless the version has a text index and there are stop words or a set; text
        // fields alone don't create a chain.
        std::vector<Bytes> Chain;
        if (V >= rezezo::OldVersionTextIndex) {
            if (Spec.TextFields.size() > rezezo::OldMaxKeyFields)
                throw std::invalid_argument("old table writer: more than 16 text fields");
            I[X::TextFieldCount] = std::uint8_t(Spec.TextFields.size());
            for (std::size_t k = 0; k < Spec.TextFields.size(); ++k)
                Put16(I, X::TextFieldNumbers + 2 * k, Spec.TextFields[k]);
            if (!Spec.StopWords.empty() || Spec.SpaceChars || Spec.IncludeChars) Chain = ParamStreamPages(Spec);
        }
        // Chain page i lies at page n - i, so that chain and file order differ.
        const std::uint32_t N = std::uint32_t(Chain.size());
        // With 3 pages this gives 3, 2, 1: the stream starts on page 3 and ends on page 1. Page 0
        // belongs to the header, which leaves 0 free to mean no page in the links.
        for (std::uint32_t i = 0; i < N; ++i) Files.ParamPages.push_back(N - i);
        if (N != 0) Put32(I, X::TextParamsPage, Files.ParamPages[0]);
        // Scrambled at the header's own size, after the chain's first page is entered and before
        // the file grows. The fill up to the first page border therefore stays plain zeros.
        if (Encrypted) Scramble(I.data(), I.size(), rezezo::OldScramblePairB);
        // Makes room for page 0 and the N chain pages. The header has to fit in one page; without
        // a chain the file ends right after the header.
        if (N != 0) I.resize(std::size_t(N + 1) * P::PageSize, 0);
        for (std::uint32_t i = 0; i < N; ++i) {
            Bytes Page(P::PageSize, 0);
            Page[P::PageType] = 4;
            Put32(Page, P::PrevPage, i == 0 ? 0 : Files.ParamPages[i - 1]);
            Put32(Page, P::NextPage, i + 1 == N ? 0 : Files.ParamPages[i + 1]);
            std::copy(Chain[i].begin(), Chain[i].end(), Page.begin() + 13);
            // Takes in the page's links and zero fill as well as the stream, so the page has to be
            // complete first.
            if (Encrypted) Scramble(Page.data(), Page.size(), rezezo::OldScramblePairB);
            std::copy(Page.begin(), Page.end(), I.begin() + std::ptrdiff_t(std::size_t(Files.ParamPages[i]) * P::PageSize));
        }
    }
    return Files;
}

// Builds everything before opening a file, so a rejected description leaves the disk untouched.
// The files are then saved one after another, and a failure leaves the earlier ones in place.
void TOldTableWriter::Write(const std::string& PathWithoutExtension) const {
    const TOldTableFiles Files = Build();
    const auto Save = [](const std::string& Path, const Bytes& B) {
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
        // A failed open also leaves the stream in a failed state, so this check reports it along
        // with errors met by the write.
        if (!Out) throw std::runtime_error("old table writer: cannot write " + Path);
    };
    Save(PathWithoutExtension + ".dat", Files.Data);
    // Empty bytes mean there is no such file to write. One already at that path from an earlier
    // run is not removed.
    if (!Files.Index.empty()) Save(PathWithoutExtension + ".idx", Files.Index);
    if (!Files.Blob.empty()) Save(PathWithoutExtension + ".blb", Files.Blob);
}

// ---- Values ----

std::string OldValueInt16(std::int16_t Value) {
    // Goes through the unsigned type so that negative values split cleanly: -2 is 0xFFFE and gives
    // FE FF.
    return {char(std::uint16_t(Value) & 0xFF), char(std::uint16_t(Value) >> 8)};
}
// Low byte first: 1000 is 0x3E8 and gives E8 03 00 00.
std::string OldValueInt32(std::int32_t Value) {
    std::string S(4, '\0');
    for (int i = 0; i < 4; ++i) S[std::size_t(i)] = char(std::uint32_t(Value) >> (8 * i));
    return S;
}
std::string OldValueInt64(std::int64_t Value) {
    std::string S(8, '\0');
    for (int i = 0; i < 8; ++i) S[std::size_t(i)] = char(std::uint64_t(Value) >> (8 * i));
    return S;
}
// Copies the bit pattern into an integer, so the byte order is fixed by OldValueInt64 and not by
// the machine. 1.0 gives six zero bytes, then F0 3F.
std::string OldValueDouble(double Value) {
    std::uint64_t Bits;
    std::memcpy(&Bits, &Value, 8);
    return OldValueInt64(std::int64_t(Bits));
}
// Cuts a longer text and zero-fills a shorter one, so at least one zero ends it. "AB" with size 4
// gives 41 42 00 00 00.
std::string OldValueString(const std::string& Text, std::uint8_t DeclaredSize) {
    std::string S = Text.substr(0, DeclaredSize);
    S.resize(std::size_t(DeclaredSize) + 1, '\0');
    return S;
}
// The caller does the scaling: 12.5 is passed as 125000. The 8 bytes don't match the BCD size of
// the last old version, where Build would throw.
std::string OldValueScaledBCD(std::int64_t Scaled) { return OldValueInt64(Scaled); }

// Members without a parameter, such as Required and the minimum and maximum, keep their defaults
// and can be set on the result.
TOldFieldSpec OldField(std::uint16_t Number, const std::string& Name, std::uint8_t Type, std::uint8_t SubType,
                       std::uint8_t Size, std::uint8_t Decimals, const std::string& Default) {
    TOldFieldSpec F;
    F.Number = Number;
    F.Name = Name;
    F.DataType = Type;
    F.SubType = SubType;
    F.DeclaredSize = Size;
    F.DeclaredDecimals = Decimals;
    F.Scale = Decimals;
    F.DefaultValue = Default;
    return F;
}

}  // namespace korvex::testing
