// Upgrade of tables of formats 0-5: the three old files are read under an
// exclusive open and converted into the new table built beside the old one,
// whose repair with a forced index rebuild sets the counts, the free chain
// and the keys; the complete new table is then moved over the old one
// (ReplaceTable), so that a kill leaves the table wholly old or wholly new.
// A memory table's temporaries are renamed in place and repaired after.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/keep_first_error.h"
#include "engine/core/little_endian.h"
#include "engine/core/md5.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/old_table_format.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/core/tables/table_replacement.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/values/bcd.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/date_format.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/old_table_readers.h"
#include "engine/cursor/maintenance/table_copier.h"
#include "engine/cursor/percent_progress.h"

namespace rezezo {

namespace {

// Appears in log lines only; the decisions in Convert compare Header.Version with
// TableFormatVersion, so the two have to be changed together.
constexpr std::string_view VersionText = "4.00";
// Used twice and must agree in both: WriteIndexFile spaces the parameter pages by it, and
// KeyLengthFor checks that the keys fit a page of this size.
constexpr std::uint32_t NewIndexPageSize = 4096;

// What has to bring its own trailing space: Upgraded("Field definitions of ", "orders") gives
// "Field definitions of orders upgraded to latest table version 4.00".
std::string Upgraded(std::string_view What, std::string_view Name) {
    return std::string(What) + std::string(Name) + " upgraded to latest table version " + std::string(VersionText);
}

// Seek and write happen under one section guard, so that the file position set here is the one the
// write uses. Count is narrowed to 32 bits, which suits the callers: each passes a single header,
// descriptor area, record, page or block.
void WriteAt(TEngineFile& File, std::uint64_t At, const void* Buffer, std::size_t Count) {
    TFileSectionGuard Section(File);
    File.Seek(SeekFromStart, static_cast<std::int64_t>(At));
    File.WriteBuffer(Buffer, static_cast<std::int32_t>(Count));
}

// An old field with its new descriptor.
struct TUpgradeField {
    // Kept whole because the record conversion needs both sides: the old offset and width to read
    // a value, the new null offset and physical size to place it.
    TOldFieldDef Old;
    TFieldDescriptor New;
    std::uint32_t BlobNumber = 0;  // k: the record's BLOB fields counted from 1
};

}  // namespace

// One run of UpgradeTable over a closed cursor. The old files stay open
// exclusively until the swap.
class TTableUpgrade {
public:
    // NewName: the table the new files make beside the old one; empty for
    // temporaries under unique names (a memory table).
    TTableUpgrade(TDataCursor& Cursor, std::string NewName)
        : C(Cursor), E(Engine()), Name(Cursor.GetTableName()), InMemory(Cursor.Directory.IsMemory()),
          Base(Cursor.Directory.Path + Cursor.GetTableName()), NewName(std::move(NewName)),
          Table{Cursor.GetDatabaseName(), Cursor.GetDisplayTableName()} {}
    ~TTableUpgrade();
    TTableUpgrade(const TTableUpgrade&) = delete;
    TTableUpgrade& operator=(const TTableUpgrade&) = delete;

    // The three new files as temporaries; false when the table is not of
    // an old version (only its log line). An error removes the temporaries.
    bool Convert();
    // The old files to the upgrade extensions, the new ones in their place.
    void Swap();
    // Every file closed, the new ones kept.
    void CloseFiles();
    // The new files gone (a failure's clean-up).
    void RemoveTemporaries();

private:
    TDataCursor& C;
    TDataEngine& E;
    // Names the table in log lines and in the clean-up of leftovers; files are addressed through
    // Base instead.
    const std::string Name;
    const bool InMemory;
    const std::string Base;  // folder and table name
    const std::string NewName;
    const TOldTableName Table;
    TEngineFile OldData, OldIndex, OldBlob;
    // An empty FileName means that the file was never asked for. RemoveTemporaries and Swap rely
    // on this to skip a table's missing index or BLOB part.
    TEngineFile NewData, NewIndex, NewBlob;
    // Readers over the old files. Declared after the files, they are destroyed before them. A null
    // IndexBytes or BlobBytes also tells Convert that there is no such file to write.
    std::unique_ptr<TOldEngineFileBytes> DataBytes, IndexBytes, BlobBytes;

    TOldDataHeader Header;
    // Found by UsePassword and not owned here; it stays null for a table that is not encrypted, so
    // it may be used only behind a test of Header.Encrypted.
    TDataPassword* Password = nullptr;
    std::vector<TOldFieldDef> OldFields;
    std::vector<TUpgradeField> Fields;  // beside OldFields
    // Distance between records in the new data file: the end of the last field, rounded up.
    // ConvertFieldDefs sets it, so it must run before WriteDataFile.
    std::uint32_t NewRecordLength = 0;
    std::uint32_t NewBlockSize = 0;
    // Filled in Convert only when the header counts BLOB fields, and before the records are
    // converted, since their references and chains are read with it.
    TOldBlobGeometry Blobs;
    // The block size changes: values are carried as fresh chains.
    bool Repack = false;
    // Blocks appended by CarryBlob so far, and so the number of the last one, as blocks count from
    // 1. It stays 0 unless Repack is set.
    std::uint32_t BlocksWritten = 0;
    // Blocks of deleted records' values, copied one to one onto the free
    // chain: block and the next free one.
    std::map<std::uint32_t, std::uint32_t> Freed;
    // The block freed last, where a walk through Freed starts; 0 while nothing has been freed.
    std::uint32_t FreeHead = 0;

    void OpenOld(TEngineFile& File, const std::string& Extension);
    void CreateTemp(TEngineFile& File, const std::string& Directory, const std::string& Extension);
    void Encipher(void* Buffer, std::size_t Length);
    void UsePassword();
    void ConvertFieldDefs();
    void ConvertDefaults();
    void WriteDataFile();
    void ConvertRecord(std::uint32_t Number, const std::vector<std::uint8_t>& Record, std::vector<std::uint8_t>& Out);
    std::uint32_t CarryBlob(std::uint32_t First, std::uint32_t BlobID);
    void FreeChain(std::uint32_t First);
    std::uint16_t KeyLengthFor(const TOldIndexDef& Index) const;
    void WriteIndexFile();
    void WriteBlobFile();
};

// Closes whatever is still open and swallows errors, since a destructor must not throw. It deletes
// nothing: once Convert has succeeded, removing the new files after a later failure is up to the
// caller.
TTableUpgrade::~TTableUpgrade() {
    std::exception_ptr Ignored;
    for (TEngineFile* File : {&OldData, &OldIndex, &OldBlob, &NewData, &NewIndex, &NewBlob})
        RunKeeping(Ignored, [File] {
            if (File->Opened) File->CloseFile();
        });
}

void TTableUpgrade::OpenOld(TEngineFile& File, const std::string& Extension) {
    File.FileName = Base + Extension;
    File.InMemory = InMemory;
    // Two upgraders of one table exclude each other for the whole run.
    File.Exclusive = true;
    File.OpenFile();
}

// The name is set before the file is created, so RemoveTemporaries also sees a file whose creation
// failed and has to test for its existence. A given NewName yields a fixed name, an empty one a
// unique name.
void TTableUpgrade::CreateTemp(TEngineFile& File, const std::string& Directory, const std::string& Extension) {
    File.FileName = NewName.empty() ? E.GetUniqueFileName(Directory, Extension, InMemory) : Directory + NewName + Extension;
    File.InMemory = InMemory;
    File.Exclusive = true;
    File.CreateFile();
}

// Works in place and does nothing for a table that is not encrypted. After the call the buffer
// holds what goes to disk, so every change to it must come before, and it must be refilled before
// it is used for plain data again.
void TTableUpgrade::Encipher(void* Buffer, std::size_t Length) {
    if (Header.Encrypted) E.EncryptBuffer(Password->Key, Buffer, static_cast<std::int32_t>(Length));
}

// The order matters: the header decides whether there is anything to do, the password is needed
// before anything is enciphered, and the field definitions fix the offsets that the records and
// the key lengths depend on. Nothing is created until the old files are open and the definitions
// are converted. A false return leaves the old data file open for the destructor to close.
bool TTableUpgrade::Convert() {
    OpenOld(OldData, E.TableDataExtension);
    DataBytes = std::make_unique<TOldEngineFileBytes>(OldData);
    std::array<std::uint8_t, old_data_header_layout::Size> Bytes{};
    DataBytes->Read(0, Bytes.data(), Bytes.size(), REZEZO_HEADERCORRUPT, Table);
    Header = TOldDataHeader::Read(Bytes.data(), Bytes.data() + Bytes.size(), Table);
    if (Header.Version == TableFormatVersion) {
        C.DoLog(Name + " is already at the highest table version of " + std::string(VersionText) +
                ", upgrade aborted");
        return false;
    }
    if (Header.Version > TableFormatVersion) {
        C.DoLog(Name + " is already at a higher table version then the current engine version, upgrade aborted");
        return false;
    }
    C.DoLog("Upgrade of table " + Name + " to version " + std::string(VersionText) + " started at " + LogTimeNow());
    // Checked against the real file size before the header's counts are used to size buffers and
    // loops.
    Header.CheckLimits(DataBytes->Size(), Table);
    UsePassword();
    ConvertFieldDefs();
    if (Header.Version < OldVersionLast) ConvertDefaults();

    // A table without an index file is accepted: IndexBytes then stays null and no new index file
    // is written here.
    if (E.FileExists(Base + E.TableIndexExtension, InMemory)) {
        OpenOld(OldIndex, E.TableIndexExtension);
        IndexBytes = std::make_unique<TOldEngineFileBytes>(OldIndex);
    }
    // The header's field count decides here, not the presence of a file: a table with BLOB fields
    // gets its BLOB file opened without a test for existence.
    if (Header.BlobFieldCount > 0) {
        OpenOld(OldBlob, E.TableBlobExtension);
        BlobBytes = std::make_unique<TOldEngineFileBytes>(OldBlob);
        Blobs = TOldBlobGeometry::Of(Header, BlobBytes->Size());
    }

    // With a NewName the files must lie in the table's own folder, because they make up a table
    // beside the old one. A memory table stays in its folder too; otherwise the engine setting
    // chooses between that folder and the session's private one.
    std::string Directory;
    if (InMemory || E.CreateTempTablesInDatabase || !NewName.empty())
        Directory = C.Directory.Path;
    else
        Directory = C.GetSession().GetPrivateDir();
    // The old data file held exclusively: nobody writes what a killed
    // upgrade left beside it.
    if (!NewName.empty()) RemoveReplacementLeftovers(C.Directory.Path, Name);
    // File creation is inside the block as well: if the second or third file cannot be created,
    // those before it are removed.
    try {
        CreateTemp(NewData, Directory, NewName.empty() ? E.TableDataTempExtension : E.TableDataExtension);
        if (IndexBytes) CreateTemp(NewIndex, Directory, NewName.empty() ? E.TableIndexTempExtension : E.TableIndexExtension);
        if (BlobBytes) CreateTemp(NewBlob, Directory, NewName.empty() ? E.TableBlobTempExtension : E.TableBlobExtension);
        // The data file has to come first. Converting its records fills Freed, FreeHead and
        // BlocksWritten, from which WriteBlobFile builds the BLOB header and the free chain.
        WriteDataFile();
        if (IndexBytes) WriteIndexFile();
        if (BlobBytes) WriteBlobFile();
        for (TEngineFile* File : {&NewData, &NewIndex, &NewBlob})
            if (File->Opened) File->FlushFile();
    } catch (...) {
        // The conversion error is held first, so that a failure while deleting the temporaries
        // cannot take its place.
        std::exception_ptr First = std::current_exception();
        RunKeeping(First, [this] { RemoveTemporaries(); });
        std::rethrow_exception(First);
    }
    return true;
}

// Tries all three files even if one of them fails and only then throws the first error. It can be
// called at any stage: files never named are skipped, open ones are closed before deletion, and
// those not on disk are left alone.
void TTableUpgrade::RemoveTemporaries() {
    std::exception_ptr First;
    for (TEngineFile* File : {&NewData, &NewIndex, &NewBlob}) {
        if (File->FileName.empty()) continue;
        RunKeeping(First, [this, File] {
            if (File->Opened) File->CloseFile();
            if (E.FileExists(File->FileName, File->InMemory)) File->DeleteFile();
        });
    }
    if (First) std::rethrow_exception(First);
}

// Looks for a session password matching the header's and asks for another one as long as none
// fits. A wrong answer just leads to the next round; only a refused request ends the loop with an
// error.
void TTableUpgrade::UsePassword() {
    if (!Header.Encrypted) return;
    TDataSession& Session = C.GetSession();
    while ((Password = Session.FindPassword(Header.Password)) == nullptr)
        if (!Session.DoPassword()) RaiseOldTableError(Table, REZEZO_NOTSUFFTABLERIGHTS);
}

// ---- Field definitions ----

void TTableUpgrade::ConvertFieldDefs() {
    std::vector<std::uint8_t> Area(std::size_t(Header.FieldCount) * Header.FieldDefSize());
    DataBytes->Read(old_data_header_layout::FieldDefsOffset, Area.data(), std::uint32_t(Area.size()),
                    REZEZO_HEADERCORRUPT, Table);
    OldFields = TOldFieldDefReader(Header, Table).Read(Area.data(), Area.data() + Area.size());
    const std::vector<TOldFieldDef>& Old = OldFields;
    TPercentProgress Progress(C, "Upgrading field definitions for " + Name, std::uint32_t(Old.size()));
    std::uint32_t Offset = record_layout::Fields;
    std::uint32_t BlobFields = 0;
    for (const TOldFieldDef& O : Old) {
        TUpgradeField F;
        F.Old = O;
        TFieldDescriptor& N = F.New;
        N.SetFieldNo(static_cast<std::int16_t>(O.Number));
        N.SetDescription(O.Description);
        std::uint8_t SubType = O.SubType;
        // Only plain, memo and graphic subtypes are carried over for BLOB fields; any other
        // becomes a plain BLOB.
        if (O.IsBlob() && SubType != SubTypeNone && SubType != SubTypeMemo && SubType != SubTypeGraphic)
            SubType = SubTypeNone;
        N.SetEngineDataType(O.DataType);
        N.SetEngineDataSubType(SubType);
        N.SetDeclaredSize(O.DeclaredSize);
        N.SetDeclaredDecimals(O.DeclaredDecimals);
        N.SetRequired(O.Required);
        N.SetCharCase(O.CharCase);
        N.SetMinValue(O.MinValue);
        N.SetMaxValue(O.MaxValue);
        N.SetDefaultValue(O.DefaultValue);
        N.SetCompression(0);
        // The name is cut before it is compared, so the reserved names are tested against what
        // would really be stored.
        std::string FieldName = O.Name.substr(0, field_descriptor_layout::NameLength);
        if (CompareNames(FieldName, "RecordID") == 0 || CompareNames(FieldName, "RecordHash") == 0) {
            // The underscore lengthens the name by one, hence the second cut: "RecordID" becomes
            // "_RecordID".
            const std::string Renamed = ("_" + FieldName).substr(0, field_descriptor_layout::NameLength);
            C.DoLog("Field name '" + FieldName + "' is a reserved field name and has been changed to '" + Renamed +
                    "'");
            FieldName = Renamed;
        }
        N.SetFieldName(FieldName);
        // Both work from the descriptor alone, so the type, subtype and declared sizes have to be
        // set before. The offset of the next field then depends on the physical size they leave.
        SetFieldPhysicalSize(N);
        SetFieldPhysicalDecimals(N);
        N.SetNullOffset(static_cast<std::uint16_t>(Offset));
        // The extra byte is the null flag in front of each value. A field of physical size 4 at
        // offset 40 has its flag at 40 and its value at 41 to 44, and the next field starts at 45.
        Offset += std::uint32_t{N.PhysicalSize()} + 1;
        // Tested after each field rather than once at the end, so that no field is placed at an
        // offset beyond the limit.
        if (Offset > RecordLengthLimit) RaiseOldTableError(Table, REZEZO_HEADERCORRUPT);
        // BlobNumber counts BLOB fields only: in a table of an integer, a memo, a string and a
        // graphic, the memo gets 1 and the graphic 2. The others keep 0.
        if (O.IsBlob()) F.BlobNumber = ++BlobFields;
        Fields.push_back(std::move(F));
        Progress.Record(std::uint32_t(Fields.size()));
    }
    Progress.Finish();
    NewRecordLength = static_cast<std::uint32_t>(RoundUpTo8(Offset));
    // Rounding up can push a length over the limit that passed the test in the loop.
    if (NewRecordLength > RecordLengthLimit) RaiseOldTableError(Table, REZEZO_HEADERCORRUPT);
    NewBlockSize = Header.NewBlobBlockSize();
    // If the block size stays the same, blocks keep their numbers and references remain valid; if
    // not, each live value gets a new chain and its reference a new first block.
    Repack = !Header.BlockSizeUnchanged();
}

// Swaps the engine's format settings for those of the table's locale while the minimum, maximum
// and default texts are converted. The settings are static to the engine, so they are locked for
// the duration, and an error is held back until they are restored and unlocked.
void TTableUpgrade::ConvertDefaults() {
    // The old texts were written in the table locale's settings.
    E.LockFormatSettings();
    TFormatSettings Saved;
    TDataEngine::SaveFormatSettings(Saved);
    std::exception_ptr First;
    try {
        TFormatSettings Locale;
        TDataEngine::GetLocaleFormatSettings(Header.LocaleID(), Locale);
        TDataEngine::RestoreFormatSettings(Locale);
        for (TUpgradeField& F : Fields) {
            TFieldDescriptor& N = F.New;
            const std::uint8_t Type = N.EngineDataType();
            std::string Text;
            TDataCursor::GetUpgradeDefaultText(N.MinValue(), Type, Text);
            N.SetMinValue(Text);
            TDataCursor::GetUpgradeDefaultText(N.MaxValue(), Type, Text);
            N.SetMaxValue(Text);
            TDataCursor::GetUpgradeDefaultText(N.DefaultValue(), Type, Text);
            N.SetDefaultValue(Text);
        }
    } catch (...) {
        First = std::current_exception();
    }
    TDataEngine::RestoreFormatSettings(Saved);
    E.UnlockFormatSettings();
    if (First) std::rethrow_exception(First);
}

// ---- Data file ----

void TTableUpgrade::WriteDataFile() {
    using namespace data_header_layout;
    // Stays zeroed for a table that is not encrypted; otherwise the password found by UsePassword
    // provides it.
    TPasswordCheckBlock Check{};
    if (Header.Encrypted) Check = Password->MakeCheckBlock();
    TTableFileHeader H;
    ConvertOldDataHeader(Header, E.SignatureDigest(), Check, H);
    H.Put<std::uint16_t, RecordLength>(static_cast<std::uint16_t>(NewRecordLength));
    // This header goes out without Encipher, unlike the index and BLOB headers. It is written
    // again at the end, once the live records are counted.
    WriteAt(NewData, 0, H.Bytes.data(), H.Bytes.size());

    // Only StoredSize bytes of a descriptor are copied into each slot of FieldDescriptorSize; the
    // zero fill defines whatever remains of the slot.
    std::vector<std::uint8_t> Area(Fields.size() * FieldDescriptorSize, 0);
    for (std::size_t i = 0; i < Fields.size(); ++i)
        std::memcpy(Area.data() + i * FieldDescriptorSize, Fields[i].New.Bytes.data(), TFieldDescriptor::StoredSize);
    Encipher(Area.data(), Area.size());
    WriteAt(NewData, DescriptorsOffset, Area.data(), Area.size());
    C.DoLog(Upgraded("Field definitions of ", Name));

    // Deleted records are included. They are converted too and keep their places, so record n of
    // the old file is record n of the new one.
    const std::uint32_t Count = Header.PhysicalRecords();
    // Records follow the descriptors without a gap. With a record length of 64, record 3 lies at
    // NewStart + 128.
    const std::uint64_t NewStart = DescriptorsOffset + Area.size();
    const TOldRecordReader Reader(Header, OldFields, Table);
    std::vector<std::uint8_t> Stored(Header.RecordLength);
    std::vector<std::uint8_t> Record;
    std::vector<std::uint8_t> Out(NewRecordLength);
    std::uint32_t Live = 0;
    TPercentProgress Progress(C, "Upgrading records for " + Name, Count);
    for (std::uint32_t n = 1; n <= Count; ++n) {
        DataBytes->Read(Header.RecordOffset(n), Stored.data(), std::uint32_t(Stored.size()), REZEZO_FILECORRUPT, Table);
        Reader.Read(Stored.data(), Stored.data() + Stored.size(), Record);
        // The conversion works on Record, never on the stored bytes.
        ConvertRecord(n, Record, Out);
        // Asks the old record, since its deleted mark is what IsDeleted understands.
        if (!TOldRecordReader::IsDeleted(Record)) ++Live;
        Encipher(Out.data(), Out.size());
        WriteAt(NewData, NewStart + std::uint64_t(n - 1) * NewRecordLength, Out.data(), Out.size());
        Progress.Record(n);
    }
    Progress.Finish();
    // The repair would otherwise report the count as a fault.
    H.Put<std::uint32_t, RecordCount>(Live);
    WriteAt(NewData, 0, H.Bytes.data(), H.Bytes.size());
    C.DoLog(std::to_string(Count) + " records of " + Name + " upgraded to latest table version " +
            std::string(VersionText));
}

void TTableUpgrade::ConvertRecord(std::uint32_t Number, const std::vector<std::uint8_t>& Record,
                                  std::vector<std::uint8_t>& Out) {
    const TOldRecordReader Reader(Header, OldFields, Table);
    // Out is reused for all records and still holds the previous one, possibly enciphered. The
    // zeros also serve as the content of empty values and of the unused tail of wider fields.
    std::fill(Out.begin(), Out.end(), 0);
    std::memcpy(Out.data(), Record.data(), old_record_layout::PrefixSize);
    const bool Deleted = TOldRecordReader::IsDeleted(Record);
    for (const TUpgradeField& F : Fields) {
        const TOldFieldDef& O = F.Old;
        std::uint8_t* To = Out.data() + F.New.NullOffset();
        // An autoincrement value is always marked as present, whatever the old record says.
        if (O.IsAutoInc()) {
            To[0] = 1;
            std::memcpy(To + 1, Reader.Value(Record, O), 4);
        } else if (O.IsBlob()) {
            // FirstBlock ends up as 0 for a missing value and for a deleted record, as the old
            // number if blocks are copied one to one, or as the new chain's start after a repack.
            // BlobID is passed on unchanged, and CarryBlob stamps the same one into the blocks, so
            // record and chain agree.
            TOldBlobReference Ref = Reader.BlobReference(Record, O, Number, F.BlobNumber, Blobs);
            if (!Ref.HasValue) Ref.FirstBlock = 0;
            if (Deleted) {
                // After a repack there is nothing to free: the blocks of deleted records are
                // simply not carried over.
                if (!Repack) FreeChain(Ref.FirstBlock);
                Ref.FirstBlock = 0;
            } else if (Repack && Ref.FirstBlock != 0) {
                Ref.FirstBlock = CarryBlob(Ref.FirstBlock, Ref.BlobID);
            }
            To[0] = Ref.HasValue ? 1 : 0;
            PutLittleEndian<std::uint32_t>(To + 1, Ref.FirstBlock);
            PutLittleEndian<std::uint32_t>(To + 5, Ref.BlobID);
        } else if (O.IsBCD() && Header.Version < OldVersionLast) {
            // The flag is taken over first; for an empty value the rest of the field stays zero.
            To[0] = Record[O.Offset];
            if (!Reader.HasValue(Record, O)) continue;
            TBcd Bcd;
            // A value that cannot be represented shows up either as a false result or as an
            // exception; both are reported as a corrupt file.
            try {
                if (!CurrencyToBCD(O.Scale, Bcd, ScaledInt64ToCurrency(Reader.ScaledBCD(Record, O))))
                    RaiseOldTableError(Table, REZEZO_FILECORRUPT);
            } catch (const EConversionError&) {
                RaiseOldTableError(Table, REZEZO_FILECORRUPT);
            }
            To[1] = Bcd.Precision;
            To[2] = Bcd.SignSpecialPlaces;
            std::memcpy(To + 3, Bcd.Fraction.data(), Bcd.Fraction.size());
        } else {
            // Copies the null flag along with the value, limited by the narrower of the two
            // layouts. With an old width of 11 and a new physical size of 20, 11 bytes are copied
            // and the last 10 of the 21 stay zero.
            std::memcpy(To, Record.data() + O.Offset, std::min<std::uint32_t>(O.OldWidth, 1u + F.New.PhysicalSize()));
        }
    }
    // The hash covers the fields with every BLOB reference zeroed.
    std::vector<std::uint8_t> Hashed(Out.begin() + record_layout::Fields, Out.end());
    for (const TUpgradeField& F : Fields)
        if (F.Old.IsBlob())
            std::memset(Hashed.data() + (F.New.NullOffset() - record_layout::Fields), 0,
                        1 + TDataCursor::BlobReferenceSize);
    // Computed anew and stored last, because offsets and values may have changed, and the hash has
    // to match the bytes of the new layout. It must also precede the enciphering in WriteDataFile.
    TMD5Digest Digest;
    MD5DigestBuffer(Hashed.data(), Hashed.size(), Digest);
    std::memcpy(Out.data() + record_layout::RecordHash, Digest.data(), record_layout::RecordHashSize);
}

// A live value from the old chain at First as a chain of full blocks of the
// new size stamped with BlobID; its first block.
std::uint32_t TTableUpgrade::CarryBlob(std::uint32_t First, std::uint32_t BlobID) {
    const std::string Value = ReadOldBlobValue(*BlobBytes, Blobs, First, Header.Encrypted, Table);
    const std::uint32_t Size = std::uint32_t(Value.size());
    const std::uint32_t Capacity = NewBlockSize - block_layout::HeaderSize;
    // Rounds up, but an empty value still gets one block. With a capacity of 100, a value of 250
    // bytes takes (250 + 99) / 100 = 3 blocks holding 100, 100 and 50 bytes.
    const std::uint32_t Count = std::max<std::uint32_t>(1, (Size + Capacity - 1) / Capacity);
    const std::uint32_t Start = BlocksWritten + 1;
    std::vector<std::uint8_t> Block(NewBlockSize);
    for (std::uint32_t i = 0; i < Count; ++i) {
        std::fill(Block.begin(), Block.end(), 0);
        const std::uint32_t Number = Start + i;
        const std::uint32_t Used = std::min<std::uint32_t>(Capacity, Size - i * Capacity);
        PutLittleEndian<std::uint32_t>(Block.data() + block_layout::PrevBlock, i == 0 ? 0 : Number - 1);
        PutLittleEndian<std::uint32_t>(Block.data() + block_layout::NextBlock, i + 1 == Count ? 0 : Number + 1);
        PutLittleEndian<std::uint16_t>(Block.data() + block_layout::UsedBytes, static_cast<std::uint16_t>(Used));
        PutLittleEndian<std::uint32_t>(Block.data() + block_layout::BlobID, BlobID);
        // The total size is stored in the first block only; in the others that place stays zero.
        if (i == 0) PutLittleEndian<std::uint32_t>(Block.data() + block_layout::BlobSize, Size);
        if (Used > 0) std::memcpy(Block.data() + block_layout::HeaderSize, Value.data() + std::size_t(i) * Capacity, Used);
        Encipher(Block.data(), Block.size());
        WriteAt(NewBlob, table_file_layout::HeaderSize + std::uint64_t(Number - 1) * NewBlockSize, Block.data(),
                Block.size());
    }
    BlocksWritten += Count;
    return Start;
}

// A deleted record's value: its blocks go on the free chain, so that
// no block is left without an owner.
void TTableUpgrade::FreeChain(std::uint32_t First) {
    std::uint32_t Steps = 0;
    for (std::uint32_t n = First; n != 0;) {
        // A block met twice means a loop in the chain or two deleted records sharing a block.
        // Linking it again would turn the free chain into a ring, which the walk in WriteBlobFile
        // would never leave.
        if (++Steps > Blobs.BlockCount || Freed.count(n) != 0) RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
        // The successor is read before the block is relinked. Each block is put in front of those
        // before it, so the chain is reversed: freeing 5, 6, 7 gives 7 to 6, 6 to 5, 5 to 0, with
        // FreeHead at 7.
        const std::uint32_t Next = TOldBlobBlock::Read(*BlobBytes, Blobs, n, Header.Encrypted, Table).NextBlock;
        Freed[n] = FreeHead;
        FreeHead = n;
        n = Next;
    }
}

// ---- Index file ----

// The old key length followed the old key layout; the rebuild writes keys
// of the current one, whose length the key fields give.
std::uint16_t TTableUpgrade::KeyLengthFor(const TOldIndexDef& Index) const {
    std::uint32_t Sum = 0;
    for (std::size_t k = 0; k < Index.FieldCount && k < OldMaxKeyFields; ++k) {
        const std::int16_t Number = static_cast<std::int16_t>(Index.FieldNumbers[k]);
        const auto Found = std::find_if(Fields.begin(), Fields.end(),
                                        [Number](const TUpgradeField& F) { return F.New.FieldNo() == Number; });
        // A field number not among the converted fields is passed on with a null descriptor, which
        // leaves its size to KeyFieldSize.
        Sum += KeyFieldSize(Number, Found == Fields.end() ? nullptr : &Found->New);
    }
    // No size came from the key fields, as with an index of no fields, so the old length is kept.
    if (Sum == 0) return Index.KeyLength;
    if (!KeyFieldsSizeFits(Sum, NewIndexPageSize)) RaiseOldTableError(Table, REZEZO_INDEXCORRUPT);
    return static_cast<std::uint16_t>(KeyLengthOf(Sum, Index.Unique));
}

// Writes only the descriptors, the text index parameters and the header. No key pages are
// converted; the header starts out with no free page and page 1 as the next one, and the repair
// builds the keys. The header is written last, because the parameter pages change its root and
// next page.
void TTableUpgrade::WriteIndexFile() {
    std::vector<std::uint8_t> Bytes(OldIndexHeaderSize(Header.Version));
    IndexBytes->Read(0, Bytes.data(), std::uint32_t(Bytes.size()), REZEZO_INDEXCORRUPT, Table);
    const TOldIndexHeader Old =
        TOldIndexHeader::Read(Header.Version, Header.Encrypted, OldFields, Bytes.data(), Bytes.data() + Bytes.size(), Table);

    TTableFileHeader H;
    H.Init(E.SignatureDigest());
    H.SetChangeCounter(Old.ChangeCounter);
    H.Put<std::uint32_t, index_header_layout::FirstFreePage>(0);
    H.Put<std::uint32_t, index_header_layout::NextPage>(1);
    H.Bytes[index_header_layout::IndexCount] = Old.IndexCount;

    std::vector<TIndexDescriptor> Descs(IndexDescriptorCount);
    TPercentProgress Progress(C, "Upgrading index definitions for " + Name, std::uint32_t(Old.Definitions.size()));
    for (std::size_t j = 0; j < Old.Definitions.size(); ++j) {
        const TOldIndexDef& D = Old.Definitions[j];
        TIndexDescriptor& X = Descs[j];
        X.SetName(D.Name);
        X.SetKeyLength(KeyLengthFor(D));
        X.SetDescending(D.Descending);
        X.SetCaseInsensitive(D.CaseInsensitive);
        X.SetUnique(D.Unique);
        X.SetCompression(D.Compression);
        X.SetFieldCount(D.FieldCount);
        // The old definition has one direction for the whole index, the new descriptor one per key
        // field, so the flag is spread over all of them.
        for (std::size_t k = 0; k < MaxKeyFields; ++k) X.SetFieldDescending(k, D.Descending);
        for (std::size_t k = 0; k < OldMaxKeyFields; ++k)
            X.SetFieldNumber(k, static_cast<std::int16_t>(D.FieldNumbers[k]));
        Progress.Record(std::uint32_t(j + 1));
    }
    Progress.Finish();
    // Comes after the loop, since it replaces whatever was put into slot 0.
    if (Old.NoPrimary) Descs[0] = TIndexDescriptor::DefaultPrimary();
    // The text index has a fixed slot of its own. It is built without fields, and the old list is
    // then entered number by number.
    TIndexDescriptor& Text = Descs[TextIndexNumber];
    Text = TIndexDescriptor::TextIndex({});
    Text.SetFieldCount(Old.TextFieldCount);
    for (std::size_t k = 0; k < Old.TextFieldCount; ++k)
        Text.SetFieldNumber(k, static_cast<std::int16_t>(Old.TextFieldNumbers[k]));

    std::vector<std::uint8_t> Area(IndexDescriptorsSize, 0);
    for (std::size_t j = 0; j < IndexDescriptorCount; ++j)
        std::memcpy(Area.data() + j * index_descriptor_layout::Size, Descs[j].Bytes.data(), index_descriptor_layout::Size);
    Encipher(Area.data(), Area.size());
    WriteAt(NewIndex, IndexDescriptorsOffset, Area.data(), Area.size());

    // The parameter chain into pages 1, 2, ..., linked anew: the old page
    // numbers mean nothing in the new file.
    if (Old.TextParamsPage != 0) {
        // With three pages the links to the next page are 2, 3 and 0, the text index's root is
        // page 1, and the header's next page is 4. Page 1 starts right after the file header.
        std::vector<std::vector<std::uint8_t>> Pages =
            ReadOldParamChain(*IndexBytes, Old.TextParamsPage, Header.Encrypted, Table);
        for (std::size_t i = 0; i < Pages.size(); ++i) {
            std::vector<std::uint8_t>& Page = Pages[i];
            PutLittleEndian<std::uint32_t>(Page.data() + index_page_layout::PrevPage, 0);
            PutLittleEndian<std::uint32_t>(Page.data() + index_page_layout::NextPage,
                                           i + 1 == Pages.size() ? 0 : static_cast<std::uint32_t>(i + 2));
            // The links must be set before this, as they are part of the enciphered page.
            Encipher(Page.data(), Page.size());
            WriteAt(NewIndex, IndexFileHeaderSize + std::uint64_t(i) * NewIndexPageSize, Page.data(), Page.size());
        }
        if (!Pages.empty()) {
            PutLittleEndian<std::uint32_t>(H.Bytes.data() + index_header_layout::DataRootPages + 4 * TextIndexNumber, 1);
            H.Put<std::uint32_t, index_header_layout::NextPage>(std::uint32_t(Pages.size()) + 1);
        }
    }
    Encipher(H.Bytes.data(), H.Bytes.size());
    WriteAt(NewIndex, 0, H.Bytes.data(), H.Bytes.size());
    C.DoLog(Upgraded("Index definitions of ", Name));
}

// ---- BLOB file ----

void TTableUpgrade::WriteBlobFile() {
    std::array<std::uint8_t, old_blob_header_layout::Size> Bytes{};
    BlobBytes->Read(0, Bytes.data(), Bytes.size(), REZEZO_MEMOCORRUPT, Table);
    const TOldBlobHeader Old = TOldBlobHeader::Read(Header, Blobs, Bytes.data(), Bytes.data() + Bytes.size(), Table);
    TTableFileHeader H;
    H.Init(E.SignatureDigest());
    H.SetChangeCounter(Old.ChangeCounter);
    // Carried values leave no free blocks behind.
    // The freed blocks come before the old free chain.
    if (!Freed.empty()) {
        // Follows the freed blocks to the one that ends the chain and hangs the old free chain
        // behind it. For 7, 6, 5 and an old first free block of 12, block 5 now points to 12, and
        // the header starts at 7.
        std::uint32_t Last = FreeHead;
        while (Freed.at(Last) != 0) Last = Freed.at(Last);
        Freed[Last] = Old.FirstFreeBlock;
        // The map is ordered, so its last key is the highest freed block. It must be below
        // NextBlock: the copy stops there, and the free chain would name a block that the new file
        // does not have.
        if (Freed.rbegin()->first >= Old.NextBlock) RaiseOldTableError(Table, REZEZO_MEMOCORRUPT);
    }
    H.Put<std::uint32_t, blob_header_layout::FirstFreeBlock>(Repack ? 0 : Freed.empty() ? Old.FirstFreeBlock : FreeHead);
    H.Put<std::uint32_t, blob_header_layout::NextBlock>(Repack ? BlocksWritten + 1 : Old.NextBlock);
    C.DoLog(Upgraded("BLOB header of ", Name));

    std::uint32_t Count = BlocksWritten;
    if (!Repack) {
        Count = Old.NextBlock - 1;
        TPercentProgress Progress(C, "Upgrading BLOB blocks for " + Name, Count);
        for (std::uint32_t n = 1; n <= Count; ++n) {
            // Blocks without an entry in Freed keep their successor; the others get the link of
            // the free chain.
            TOldBlobBlock Block = TOldBlobBlock::Read(*BlobBytes, Blobs, n, Header.Encrypted, Table);
            PutLittleEndian<std::uint32_t>(Block.Bytes.data() + block_layout::PrevBlock, Block.PrevBlock);
            const auto Free = Freed.find(n);
            PutLittleEndian<std::uint32_t>(Block.Bytes.data() + block_layout::NextBlock,
                                           Free == Freed.end() ? Block.NextBlock : Free->second);
            Encipher(Block.Bytes.data(), Block.Bytes.size());
            WriteAt(NewBlob, table_file_layout::HeaderSize + std::uint64_t(n - 1) * NewBlockSize, Block.Bytes.data(),
                    Block.Bytes.size());
            Progress.Record(n);
        }
        Progress.Finish();
    }
    Encipher(H.Bytes.data(), H.Bytes.size());
    WriteAt(NewBlob, 0, H.Bytes.data(), H.Bytes.size());
    C.DoLog(std::to_string(Count) + " BLOB blocks of " + Name + " upgraded to latest table version " +
            std::string(VersionText));
}

// ---- The swap ----

void TTableUpgrade::CloseFiles() {
    DataBytes.reset();
    IndexBytes.reset();
    BlobBytes.reset();
    for (TEngineFile* File : {&OldData, &OldIndex, &OldBlob, &NewData, &NewIndex, &NewBlob})
        if (File->Opened) File->CloseFile();
}

// Puts the new files under the table's names and keeps the old ones under the upgrade extensions.
// Requires a successful Convert.
void TTableUpgrade::Swap() {
    struct TStep {
        TEngineFile* Old;
        TEngineFile* New;
        const std::string* Extension;
        const std::string* UpgradeExtension;
    };
    const TStep Steps[] = {
        {&OldData, &NewData, &E.TableDataExtension, &E.TableDataUpgradeExtension},
        {&OldIndex, &NewIndex, &E.TableIndexExtension, &E.TableIndexUpgradeExtension},
        {&OldBlob, &NewBlob, &E.TableBlobExtension, &E.TableBlobUpgradeExtension},
    };
    CloseFiles();
    // Each move done so far is undone when a later one fails: the table
    // stays whole in its old or its new form.
    std::vector<std::pair<TEngineFile*, std::string>> Done;
    try {
        for (const TStep& Step : Steps) {
            // No new file was made for this part, so the old name is left as it is.
            if (Step.New->FileName.empty()) continue;
            const std::string Kept = Base + *Step.UpgradeExtension;
            // A file kept from an earlier upgrade would be in the way of the rename.
            if (!InMemory && E.FileExists(Kept, InMemory)) {
                TEngineFile Older;
                Older.FileName = Kept;
                Older.InMemory = InMemory;
                Older.DeleteFile();
            }
            std::string Was = Step.Old->FileName;
            Step.Old->RenameFile(Kept);
            // Noted only after the rename has succeeded, with the name to go back to. If the new
            // index cannot be moved, the list holds old data, new data and old index. Undoing it
            // backwards frees the table's names before the old files return to them.
            Done.emplace_back(Step.Old, std::move(Was));
            Was = Step.New->FileName;
            Step.New->RenameFile(Base + *Step.Extension);
            Done.emplace_back(Step.New, std::move(Was));
        }
    } catch (...) {
        std::exception_ptr First = std::current_exception();
        for (auto It = Done.rbegin(); It != Done.rend(); ++It)
            RunKeeping(First, [&It] { It->first->RenameFile(It->second); });
        RunKeeping(First, [this] { RemoveTemporaries(); });
        std::rethrow_exception(First);
    }
}

void TDataCursor::UpgradeTable(bool HasProgressHandler, bool HasLogHandler) {
    // The checks come before the remote branch, so they apply to a table on a server as well.
    CommitBeforeMaintenance();
    CheckNotOpen();
    CheckExclusive();
    CheckNotReadOnly();
    // The server forwards the callbacks the handler flags ask for.
    if (IsRemote()) return RemoteTableRequest(REQUEST_UPGRADETABLE, {TableName}, {HasProgressHandler, HasLogHandler});
    if (!HasProgressHandler) OnProgress = {};
    if (!HasLogHandler) OnLog = {};
    if (Directory.IsMemory()) {
        {
            // The inner scope destroys Run before the repair opens the renamed files.
            TTableUpgrade Run(*this, {});
            if (!Run.Convert()) return;
            Run.Swap();
        }
        // The repair's close lets the callbacks go; the completion line is ours.
        const TSavedHooks Hooks = SaveHooks();
        RepairTable(false, true, HasProgressHandler, HasLogHandler, true);
        RestoreHooks(Hooks);
    } else {
        // A killed upgrade that reached its commit point is finished first:
        // the files it moved are not read as old ones.
        RecoverReplacement(Directory.Path, TableName);
        // The new files form a complete table under this name, which is what lets an ordinary
        // cursor repair it while the old table is untouched.
        const std::string NewName = NewTableName(TableName);
        TTableUpgrade Run(*this, NewName);
        if (!Run.Convert()) return;
        // The new files were created for exclusive use and have to be let go before the private
        // cursor can work on them.
        Run.CloseFiles();
        try {
            // The new table is repaired under the table's own name in its
            // log, before it replaces anything.
            std::unique_ptr<TDataCursor> New = MakePrivateCursor(Directory, NewName, GetDisplayTableName());
            // Passes on this cursor's callbacks, so progress and log lines of the repair reach the
            // same caller.
            New->RestoreHooks(SaveHooks());
            New->RepairTable(false, true, HasProgressHandler, HasLogHandler, true);
        } catch (...) {
            // The private cursor belongs to the try block and is already destroyed here, so it no
            // longer holds the files about to be deleted.
            std::exception_ptr First = std::current_exception();
            RunKeeping(First, [&Run] { Run.RemoveTemporaries(); });
            std::rethrow_exception(First);
        }
        // Outside the try block on purpose: once the replacement has reached its commit point, the
        // new files are needed by RecoverReplacement to finish it and must not be deleted.
        ReplaceTable(Directory, TableName, NewName, true, true);
    }
    DoLog("Upgrade of table " + GetTableName() + " to version " + std::string(VersionText) + " completed at " +
          LogTimeNow());
    // The callbacks serve a single run and are dropped after the completion line, which still
    // needs OnLog.
    OnProgress = {};
    OnLog = {};
}

}  // namespace rezezo
