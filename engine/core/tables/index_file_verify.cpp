// The header checks of an index file: VerifyFile at open, RepairFile for the
// maintenance run. Both walk one list of checks in one order; the repair
// also compares each index's stored key length and field count with what
// its key fields give.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/values/field_descriptor.h"
#include "engine/core/values/field_types.h"
#include "engine/core/tables/index_file.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/core/tables/repair_log.h"
#include "engine/core/text/string_library.h"

namespace rezezo {

namespace {

namespace ix = index_descriptor_layout;

// The name as its length byte gives it, read within the block: a length
// above 60 is a fault to see, not to hide.
std::string StoredName(const TIndexDescriptor& Index) {
    return std::string(reinterpret_cast<const char*>(&Index.Bytes[ix::Name + 1]), Index.Bytes[ix::Name]);
}

constexpr std::string_view FieldRemoved = " and field removed from index";
constexpr std::string_view IndexRemoved = " and index removed";

}  // namespace

// The checks over a working copy of the descriptors. Without a log the
// first fault raises 8961; with one each fault is a line and, in repair
// mode, is mended in the copy.
class TIndexFileCheck {
public:
    TIndexFileCheck(TIndexFile& File, TRepairLog* Log)
        : File(File),
          Log(Log),
          Descs(File.Descs),
          Count(std::min<std::uint32_t>(File.GetIndexCount(), MaxSecondaryIndexes)),
          PageSize(File.PageSize()) {}

    void Run() {
        // At an open only: the repair finds the missing pages by the keys.
        if (Log == nullptr) CheckFileHoldsPages();
        if (!File.IsValidPagePointer(File.Header.Get<std::uint32_t, index_header_layout::FirstFreePage>()))
            Fault("Invalid free index page pointer");
        for (std::uint32_t n = 0; n <= Count; ++n) CheckIndex(n);
        CheckTextIndex();
    }

    TIndexFile& File;
    TRepairLog* Log;
    std::vector<TIndexDescriptor> Descs;

private:
    std::uint32_t Count;
    std::uint32_t PageSize;

    // A file shorter than the pages its header counts (cut by a torn write,
    // or emptied by a rebuild that never finished) is refused at the open,
    // naming its table, rather than failing the first read that reaches
    // past its end. Only an open disk file is measured.
    void CheckFileHoldsPages() {
        if (!File.Opened || File.InMemory) return;
        std::int64_t Size = 0;
        {
            TFileSectionGuard Section(File);
            Size = File.GetSize();
        }
        if (Size < IndexFileHeaderSize + std::int64_t(File.GetPageCount()) * PageSize) Fault("");
    }

    // True when the caller is to mend the fault now.
    bool Fault(const std::string& Text, std::string_view Mend = {}) {
        if (Log == nullptr) RaiseTableError(File.Table, REZEZO_HEADERCORRUPT);
        return Log->Fixable(Text, Mend);
    }

    bool NameTaken(std::uint32_t n, std::string_view Name, std::uint32_t Below) const {
        for (std::uint32_t j = 1; j < Below; ++j)
            if (j != n && CompareNames(TrimmedView(StoredName(Descs[j])), TrimmedView(Name)) == 0) return true;
        return false;
    }

    // A key field of a B-tree index: RecordID, RecordHash or a field of the
    // table that is no BLOB. A field of the word index: a string or a memo.
    bool ValidField(std::int16_t Number, bool TextIndex) const {
        if (!TextIndex && (Number == RecordIDFieldNo || Number == RecordHashFieldNo)) return true;
        const TFieldDescriptor* Field = File.Table.GetFieldDescByNumber(Number);
        if (Field == nullptr) return false;
        if (TextIndex)
            return Field->EngineDataType() == TypeString ||
                   (Field->EngineDataType() == TypeBLOB && Field->EngineDataSubType() == SubTypeMemo);
        return Field->EngineDataType() != TypeBLOB;
    }

    // The key field list from the first slot: a 0 before more numbers, or a
    // number that is no valid field, is a fault (and in repair its slot is
    // removed). The walk ends at the first 0 followed by 0, or after the
    // last slot. Returns the fields' sum by the key rule.
    std::uint32_t WalkFields(TIndexDescriptor& Index, const std::string& Name, bool TextIndex,
                             std::uint32_t& Walked) {
        std::uint32_t Size = 0;
        Walked = 0;
        std::size_t Slot = 0;
        while (Slot < TIndexDescriptor::Slots) {
            const std::int16_t Number = Index.FieldNumber(Slot);
            bool Valid = true;
            if (Number == 0) {
                if (Slot + 1 == TIndexDescriptor::Slots || Index.FieldNumber(Slot + 1) == 0) break;
                Valid = false;
            } else {
                Valid = ValidField(Number, TextIndex);
            }
            if (!Valid) {
                if (Fault("Invalid field number " + std::to_string(Number) + " in index " + Name, FieldRemoved)) {
                    Index.RemoveField(Slot);
                    continue;
                }
                ++Slot;
                continue;
            }
            if (!TextIndex) Size += KeyFieldSize(Number, File.Table.GetFieldDescByNumber(Number));
            ++Walked;
            ++Slot;
        }
        return Size;
    }

    void CheckPointers(std::uint32_t n, const std::string& Name) {
        if (!File.IsValidPagePointer(File.GetRootPage(n))) Fault("Invalid root page pointer for index " + Name);
        if (!File.IsValidPagePointer(File.GetDataRootPage(n)))
            Fault("Invalid data root page pointer for index " + Name);
    }

    void CheckFieldCount(TIndexDescriptor& Index, std::uint32_t Walked, const std::string& Name) {
        if (Log == nullptr) return;  // compared by the repair only
        if (Index.FieldCount() != Walked &&
            Fault("Invalid key field count of " + std::to_string(Index.FieldCount()) + " for index " + Name))
            Index.SetFieldCount(static_cast<std::uint8_t>(Walked));
    }

    void CheckIndex(std::uint32_t n) {
        TIndexDescriptor& D = Descs[n];
        std::string Name = StoredName(D);
        auto Rename = [&](const std::string& NewName) {
            D.SetName(NewName.substr(0, ix::NameLength));
            Name = D.Name();
        };

        if (n >= 1) {
            const std::string_view Trimmed = TrimmedView(Name);
            if ((Trimmed.empty() || !IsIdentStartChar(Trimmed.front())) &&
                Fault("Invalid index name for index " + Name))
                Rename("_" + Name);
            if (Name.size() > ix::NameLength && Fault("Invalid index name (too long) for index " + Name))
                Rename(Name);
            if (NameTaken(n, Name, n) && Fault("Duplicate index name for index " + Name)) {
                // More "_" in front until no other index has the name.
                std::string NewName = ("_" + Name).substr(0, ix::NameLength);
                for (std::size_t Tries = 0; NameTaken(n, NewName, Count + 1) && Tries < ix::NameLength; ++Tries)
                    NewName = ("_" + NewName).substr(0, ix::NameLength);
                Rename(NewName);
            }
        } else if ((!Name.empty() || !D.Unique() || D.FieldNumber(0) == 0) &&
                   Fault("Invalid primary index definition")) {
            if (D.FieldNumber(0) == 0) D = TIndexDescriptor::DefaultPrimary();
            D.SetName("");
            D.SetUnique(true);
            Name.clear();
        }

        if (Log == nullptr && (D.FieldCount() < 1 || D.FieldCount() > MaxKeyFields)) Fault("");
        // Pages of an unknown compression cannot be read; the rebuild writes
        // them plain.
        if (Log != nullptr && D.Compression() > icFull && Fault("Invalid index definition for index " + Name))
            D.SetCompression(icNone);

        std::uint32_t Walked = 0;
        const std::uint32_t Size = WalkFields(D, Name, false, Walked);
        const bool Removed = !KeyFieldsSizeFits(Size, PageSize);
        if (Removed &&
            Fault("Invalid key size of " + std::to_string(Size) + " for index " + Name, IndexRemoved))
            D.SetRemovalMark(true);
        if (Log != nullptr && !Removed) {
            const std::uint32_t Expected = KeyLengthOf(Size, D.Unique());
            if (D.KeyLength() != Expected &&
                Fault("Invalid key size of " + std::to_string(D.KeyLength()) + " for index " + Name))
                D.SetKeyLength(static_cast<std::uint16_t>(Expected));
        }
        CheckFieldCount(D, Walked, Name);
        CheckPointers(n, Name);
    }

    void CheckTextIndex() {
        TIndexDescriptor& D = Descs[TextIndexNumber];
        std::string Name = StoredName(D);
        if ((CompareNames(Name, TextIndexName) != 0 || D.KeyLength() != TextIndexKeyLength ||
             D.Compression() != icFull || !D.NoCounts()) &&
            Fault("Invalid index definition for index " + Name)) {
            D.SetName(TextIndexName);
            D.SetKeyLength(TextIndexKeyLength);
            D.SetCompression(icFull);
            D.SetNoCounts(true);
            Name = D.Name();
        }
        if (Log == nullptr && D.FieldCount() > MaxKeyFields) Fault("");
        std::uint32_t Walked = 0;
        WalkFields(D, Name, true, Walked);
        CheckFieldCount(D, Walked, Name);
        CheckPointers(TextIndexNumber, Name);
    }
};

void TIndexFile::VerifyFile() {
    TIndexFileCheck Check(*this, nullptr);
    Check.Run();
}

bool TIndexFile::RepairFile(TCacheCursor* Cursor, bool VerifyOnly) {
    TRepairLog Log(Cursor, VerifyOnly);
    TIndexFileCheck Check(*this, &Log);
    Check.Run();
    if (!VerifyOnly) {
        Descs = std::move(Check.Descs);
        DescsChanged = true;
        // From the highest number down, so that the blocks still to be
        // removed keep their places.
        for (std::uint32_t n = std::min<std::uint32_t>(GetIndexCount(), MaxSecondaryIndexes); n >= 1; --n)
            if (Descs[n].RemovalMark()) DeleteIndex(n, true);
        if (Descs[PrimaryIndexNumber].RemovalMark()) {
            Descs[PrimaryIndexNumber] = TIndexDescriptor::DefaultPrimary();
            SetRootPage(PrimaryIndexNumber, 0);
        }
        for (TIndexDescriptor& Index : Descs) Index.SetRemovalMark(false);
        Header.SetVersion(TableFormatVersion);
        MarkChanged();
    }
    return Log.Sound();
}

}  // namespace rezezo
