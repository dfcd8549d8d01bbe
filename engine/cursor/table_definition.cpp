// Table definitions: validation, creation, the SQL engine's preparations,
// and the data header of a table that is not open.
#include <exception>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/files/engine_file.h"
#include "engine/core/tables/text_index_defaults.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/field_values.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/old_table_readers.h"

namespace rezezo {

namespace {

// The length is taken after trimming, so blanks around a password of 128 characters do not count.
constexpr std::size_t MaxPasswordLength = 128;
constexpr std::uint16_t MaxStringSize = 512;
// A wide string of 256 passes and one of 257 is refused, while a narrow string may reach 512.
constexpr std::uint16_t MaxWideStringSize = 256;

// Trims first and cuts second, so leading blanks do not use up the length: seventy letters N with
// a limit of 60 come back as sixty.
std::string Trimmed(std::string_view Name, std::size_t Max) {
    std::string T = TrimBlanks(Name);
    if (T.size() > Max) T.resize(Max);
    return T;
}

// Gives the first field with that number, or null when none has it. The pointer reaches into the
// caller's vector and is lost once its elements move.
const TFieldDescriptor* FieldByNumber(const std::vector<TFieldDescriptor>& Fields, std::int16_t Number) {
    for (const TFieldDescriptor& F : Fields)
        if (F.FieldNo() == Number) return &F;
    return nullptr;
}

TPasswordCheckBlock PasswordCheckOf(const TTableFileHeader& Header) {
    TPasswordCheckBlock Block{};
    std::copy_n(Header.Bytes.begin() + data_header_layout::PasswordCheck, Block.size(), Block.begin());
    return Block;
}

// For these types the declared size is the caller's choice and must lie in a range;
// ValidateFieldDefs resets it to 0 for the others.
bool HasSizeOfItsOwn(std::uint8_t Type) { return Type == TypeString || Type == TypeBytes || Type == TypeVarBytes; }

}  // namespace

// ---- Validation ----

void TDataCursor::ValidateTableDefinition(TTableDefinition& D, bool AllowDerived) {
    // The checks go from the general settings to the fields and then the indexes, and the first
    // failure raises. Fields and indexes are normalised on the way, so a refused definition may
    // come back partly changed. The password is trimmed in a copy; D.Password keeps its blanks.
    if (D.Encrypted) {
        const std::string Password = TrimBlanks(D.Password);
        if (Password.empty() || Password.size() > MaxPasswordLength) RaiseCursorError(REZEZO_INVALIDPASSWORD);
    }
    // Locale 0 skips the lookup, so it needs no installed locale.
    if (D.LocaleID != 0 && !IsLocaleInstalled(D.LocaleID)) RaiseCursorError(REZEZO_CANNOTLOADLDDRV);
    if (D.Fields.empty() || D.Fields.size() > MaxFieldCount) RaiseCursorError(REZEZO_FLDLIMIT);
    // The size is tested as given; rounding is left to the caller. CreateTable turns 1020 into
    // 1024, which passes, while 1016 is already a multiple of 8 and is refused.
    if (D.IndexPageSize < MinIndexPageSize || D.IndexPageSize > MaxIndexPageSize)
        RaiseCursorError(REZEZO_INDEXLIMIT);
    if (D.IndexCount > MaxSecondaryIndexes) RaiseCursorError(REZEZO_INDEXLIMIT);
    if (D.BlobBlockSize < MinBlobBlockSize || D.BlobBlockSize > MaxBlobBlockSize)
        RaiseCursorError(REZEZO_BLOBLIMIT);
    // Has to run before the sum and the index checks below, as both rely on the physical sizes it
    // sets.
    ValidateFieldDefs(true, D.Fields, AllowDerived);
    // The limits the data file applies when it takes the fields, checked
    // here so that a definition it would refuse creates no file at all.
    std::uint64_t Length = record_layout::Fields;
    std::size_t BlobFields = 0;
    for (const TFieldDescriptor& F : D.Fields) {
        if (F.EngineDataType() == TypeBLOB) ++BlobFields;
        // The extra byte is the field's null flag. Computed values are no part of the stored
        // record and do not count against the limit.
        if (!F.Computed()) Length += std::uint64_t{F.PhysicalSize()} + 1;
    }
    // The rounded length decides: 65,528 stays as it is and passes, 65,529 becomes 65,536 and is
    // refused.
    if (RoundUpTo8(Length) > RecordLengthLimit) RaiseCursorError(REZEZO_RECTOOBIG);
    if (BlobFields > MaxBlobFieldCount) RaiseCursorError(REZEZO_BLOBLIMIT);
    ValidateIndexDefs(D.LocaleID, D.IndexPageSize, D.Fields, D.IndexCount, D.Indexes);
}

// Normalises and checks the fields in place, one after the other. With AssignOffsets false the
// null offsets stay as the caller had them. The first fault raises and leaves the fields before it
// already normalised.
void TDataCursor::ValidateFieldDefs(bool AssignOffsets, std::vector<TFieldDescriptor>& Fields, bool AllowDerived) {
    std::uint32_t Offset = record_layout::Fields;
    for (std::size_t i = 0; i < Fields.size(); ++i) {
        TFieldDescriptor& F = Fields[i];
        // The trimmed name is stored before it is checked, so errors quote it in that form: "
        // recordid " is reported as "recordid".
        const std::string Name = Trimmed(F.FieldName(), field_descriptor_layout::NameLength);
        F.SetFieldName(Name);
        const auto FieldError = [&](TErrorCode Code) { RaiseCursorError(Code, Name); };
        // The test for an empty name comes first because the last one reads Name[0].
        if (Name.empty() || CompareNames(Name, "RecordID") == 0 || CompareNames(Name, "RecordHash") == 0 ||
            !IsIdentStartChar(Name[0]))
            FieldError(REZEZO_INVALIDFIELDNAME);
        // Later fields are compared too, and as they are not normalised yet their names are
        // trimmed here. The earlier field of a pair is the one reported: "Naziv" first and "NAZIV"
        // third raise for "Naziv".
        for (std::size_t j = 0; j < Fields.size(); ++j)
            if (j != i && CompareNames(Trimmed(Fields[j].FieldName(), field_descriptor_layout::NameLength), Name) == 0)
                FieldError(REZEZO_INVALIDFIELDNAME);
        const std::int16_t Number = F.FieldNo();
        // The two reserved numbers are exempt and may repeat; other numbers must be unique.
        if (Number != RecordIDFieldNo && Number != RecordHashFieldNo)
            for (std::size_t j = 0; j < Fields.size(); ++j)
                if (j != i && Fields[j].FieldNo() == Number) FieldError(REZEZO_INVALIDFLDTYPE);
        const std::uint8_t Type = F.EngineDataType();
        if (Type == TypeNone) FieldError(REZEZO_INVALIDFLDTYPE);
        if (HasSizeOfItsOwn(Type)) {
            const std::uint16_t Max = F.EngineDataSubType() == SubTypeWideChar ? MaxWideStringSize : MaxStringSize;
            if (F.DeclaredSize() < 1 || F.DeclaredSize() > Max) FieldError(REZEZO_INVALIDFLDTYPE);
        } else {
            // A size on such a type is dropped, not refused: an integer declared with 40 comes
            // back with 0.
            F.SetDeclaredSize(0);
        }
        for (const std::string& Text : {F.DefaultValue(), F.MinValue(), F.MaxValue()})
            if (!IsValidFieldValueText(Text, Type)) FieldError(REZEZO_INVALIDVCHKSTRUCT);
        // Level 0 passes on every type. A BLOB may have level 9 but not 10.
        if (F.Compression() != 0 && (Type != TypeBLOB || F.Compression() > MaxCompressionLevel))
            FieldError(REZEZO_INVALIDFLDTYPE);
        // CreateTable passes false, so a stored table cannot have computed fields; SetFieldDefs
        // passes true.
        if (F.Computed() && !AllowDerived) FieldError(REZEZO_INVALIDFLDTYPE);
        if (Type != TypeBCD) F.SetDeclaredDecimals(0);
        // Follows the resets of declared size and decimals, and must precede the offset step,
        // which adds the physical size.
        SetFieldPhysicalSize(F);
        SetFieldPhysicalDecimals(F);
        if (!F.Computed()) {
            // With the first field at 25 and a physical size of 4, the next one gets 25 + 4 + 1 =
            // 30. An overlong record can wrap this 16-bit value, but ValidateTableDefinition then
            // refuses it by its own 64-bit sum.
            if (AssignOffsets) F.SetNullOffset(std::uint16_t(Offset));
            Offset += std::uint32_t{F.PhysicalSize()} + 1;
        }
    }
}

void TDataCursor::ValidateIndexDefs(std::uint32_t LocaleID, std::uint32_t IndexPageSize,
                                    const std::vector<TFieldDescriptor>& Fields, std::uint8_t IndexCount,
                                    std::array<TIndexDescriptor, IndexDescriptorCount>& Indexes) {
    (void)LocaleID;
    // The clamp keeps the loop off the text index's slot even when a caller passes a larger count.
    const std::size_t Count = std::min<std::size_t>(IndexCount, MaxSecondaryIndexes);
    for (std::size_t j = 0; j <= Count; ++j) {
        TIndexDescriptor& X = Indexes[j];
        std::string Name;
        if (j == 0) {
            X.SetName("");
            X.SetUnique(true);
            // A primary index without fields becomes the default one on RecordID. That one brings
            // its own key length, so the rest of the loop is skipped.
            if (X.FieldNumber(0) == 0) {
                X = TIndexDescriptor::DefaultPrimary();
                continue;
            }
            // Serves the error reports below; the stored name of index 0 stays empty.
            Name = "Primary";
        } else {
            Name = Trimmed(X.Name(), index_descriptor_layout::NameLength);
            X.SetName(Name);
            if (Name.empty() || !IsIdentStartChar(Name[0]))
                RaiseCursorError(REZEZO_INVALIDINDEXNAME, "", Name, TableName);
            // Starts at 1, so a secondary is compared with the other secondaries and not with the
            // unnamed primary.
            for (std::size_t k = 1; k <= Count; ++k)
                if (k != j && CompareNames(Trimmed(Indexes[k].Name(), index_descriptor_layout::NameLength), Name) == 0)
                    RaiseCursorError(REZEZO_INDEXEXISTS, "", Name, TableName);
        }
        std::uint32_t Sum = 0;
        std::size_t Used = 0;
        bool Ended = false;
        for (std::size_t k = 0; k < MaxKeyFields; ++k) {
            const std::int16_t Number = X.FieldNumber(k);
            // The remaining slots are still looked at, to catch gaps: 3, 0, 5 ends at the second
            // slot and raises at the third, with "0" as the field in the error.
            if (Number == 0) {
                Ended = true;
                continue;
            }
            if (Ended) RaiseCursorError(REZEZO_INVALIDIDXDESC, "0", Name, TableName);
            ++Used;
            // RecordID and RecordHash can be key fields without a descriptor in Fields, hence the
            // null.
            if (Number == RecordIDFieldNo || Number == RecordHashFieldNo) {
                Sum += KeyFieldSize(Number, nullptr);
                continue;
            }
            const TFieldDescriptor* F = FieldByNumber(Fields, Number);
            if (F == nullptr) RaiseCursorError(REZEZO_INVALIDIDXDESC, std::to_string(Number), Name, TableName);
            if (F->EngineDataType() == TypeBLOB)
                RaiseCursorError(REZEZO_SEARCHCOLREQD, F->FieldName(), Name, TableName);
            Sum += KeyFieldSize(Number, F);
        }
        // An index without fields has a sum of 0 and is refused here as well. On pages of 1024 a
        // sum of 337 fits and 338 does not.
        if (!KeyFieldsSizeFits(Sum, IndexPageSize)) RaiseCursorError(REZEZO_INVALIDKEY, "", Name, TableName);
        X.SetFieldCount(std::uint8_t(Used));
        // A key that is not unique also counts its RecordID, 4 bytes more: 255 becomes 259. The
        // page test above uses the sum without it.
        X.SetKeyLength(std::uint16_t(KeyLengthOf(Sum, X.Unique())));
    }
    // The text index: its fields must be strings or memos.
    TIndexDescriptor& T = Indexes[TextIndexNumber];
    std::size_t Used = 0;
    for (std::size_t k = 0; k < MaxKeyFields; ++k) {
        const std::int16_t Number = T.FieldNumber(k);
        // Unlike the loop above, this one stops at the first 0, and whatever follows it is dropped
        // without an error.
        if (Number == 0) break;
        const TFieldDescriptor* F = FieldByNumber(Fields, Number);
        if (F == nullptr) RaiseCursorError(REZEZO_INVALIDIDXDESC, std::to_string(Number), "Sys Text", TableName);
        const bool Memo = F->EngineDataType() == TypeBLOB && F->EngineDataSubType() == SubTypeMemo;
        if (F->EngineDataType() != TypeString && !Memo)
            RaiseCursorError(REZEZO_SEARCHCOLREQD, F->FieldName(), "Sys Text", TableName);
        ++Used;
    }
    // Rebuilt from the standard text index, so the caller's field numbers and directions survive
    // while name, compression and other settings are replaced. T is overwritten last because the
    // loop still reads from it.
    TIndexDescriptor Text = TIndexDescriptor::TextIndex({});
    for (std::size_t k = 0; k < Used; ++k) {
        Text.SetFieldNumber(k, T.FieldNumber(k));
        Text.SetFieldDescending(k, T.FieldDescending(k));
    }
    Text.SetFieldCount(std::uint8_t(Used));
    Text.SetKeyLength(TextIndexKeyLength);
    T = Text;
}

// Fills in key lengths and returns an index page size for the longest key. It validates nothing:
// names, gaps, BLOB keys and unknown field numbers raise no error here.
std::uint32_t TDataCursor::PrepareIndexDefs(std::vector<TFieldDescriptor>& Fields, std::uint8_t IndexCount,
                                            std::array<TIndexDescriptor, IndexDescriptorCount>& Indexes) {
    const std::size_t Count = std::min<std::size_t>(IndexCount, MaxSecondaryIndexes);
    std::uint32_t Largest = 0;
    for (std::size_t j = 0; j <= Count; ++j) {
        TIndexDescriptor& X = Indexes[j];
        if (j == 0) {
            X.SetUnique(true);
            if (X.FieldNumber(0) == 0) X = TIndexDescriptor::DefaultPrimary();
        }
        std::uint32_t Sum = 0;
        for (std::size_t k = 0; k < MaxKeyFields && X.FieldNumber(k) != 0; ++k) {
            const std::int16_t Number = X.FieldNumber(k);
            TFieldDescriptor* F = nullptr;
            for (TFieldDescriptor& Candidate : Fields)
                if (Candidate.FieldNo() == Number) F = &Candidate;
            // The fields need not have been through ValidateFieldDefs, so the size that the key
            // sum depends on is set here.
            if (F != nullptr) SetFieldPhysicalSize(*F);
            Sum += KeyFieldSize(Number, F);
        }
        const std::uint32_t Length = KeyLengthOf(Sum, X.Unique());
        X.SetKeyLength(std::uint16_t(Length));
        Largest = std::max(Largest, Length);
    }
    // The longest key decides, RecordID included: 256 gives 4096, 257 gives 8192 and 513 gives
    // 16384.
    if (Largest <= 256) return 4096;
    if (Largest <= 512) return 8192;
    return 16384;
}

// ---- Creation ----

void TDataCursor::CreateTable(TTableDefinition& D) {
    // These conditions come before D is touched, so a cursor in the wrong state leaves the
    // definition as it was.
    CheckNotOpen();
    CommitBeforeMaintenance();
    CheckExclusive();
    CheckNotReadOnly();
    // Rounding precedes validation, so the limits apply to the sizes the table will have: a block
    // size of 60 becomes 64 and passes.
    D.IndexPageSize = std::uint32_t(RoundUpTo8(D.IndexPageSize));
    D.BlobBlockSize = std::uint32_t(RoundUpTo8(D.BlobBlockSize));
    ValidateTableDefinition(D, false);
    // The server checks for the table and builds the default text-index
    // parameters itself.
    if (IsRemote()) return RemoteCreateTable(D);
    if (!D.ReplaceExisting && Directory.TableExists(TableName, false, Options.TemporaryExtensions))
        RaiseCursorError(REZEZO_TABLEEXISTS);

    TTableIndexDefs Defs;
    Defs.Primary = D.Indexes[0];
    // Index j of the definition becomes element j - 1 here, as the primary is kept apart.
    for (std::size_t j = 1; j <= D.IndexCount; ++j) Defs.Secondaries.push_back(D.Indexes[j]);
    Defs.TextIndex = D.Indexes[TextIndexNumber];
    Table_ = Directory.CreateTable(TableName, D.Fields, Defs, TableInfoOf(D), D.Encrypted, D.Password,
                                   Options.TemporaryExtensions);
    // The cursor holds the table without buffers; closing it copes.
    Opened = true;
    try {
        TTextIndexParams Params;
        GetDefaultTextIndexParams(Params);
        // The flag lets an empty stop word list replace the default one. The character sets below
        // have no flag, so an empty set means the default stays.
        if (D.HasStopWords) Params.StopWords = D.StopWords;
        if (D.SpaceChars != TCharSet{}) Params.SpaceChars = D.SpaceChars;
        if (D.IncludeChars != TCharSet{}) Params.IncludeChars = D.IncludeChars;
        SetTextIndexParams(&Params.StopWords, Params.SpaceChars, Params.IncludeChars);
    } catch (...) {
        try {
            CloseCursor(true);
        } catch (...) {
            // The first error is the caller's.
        }
        // The inner handler has ended by now, so this passes on the error from the outer try and
        // not one from closing.
        throw;
    }
    // Creation leaves the cursor closed; the caller opens it to work with the table.
    CloseCursor(true);
}

void TDataCursor::SetFieldDefs(std::vector<TFieldDescriptor> Fields) {
    // Works on the by-value copy before the cursor changes, so a refused list leaves the present
    // descriptors in place. Stored fields keep the null offsets they came with.
    ValidateFieldDefs(false, Fields, true);
    // Computed values follow the stored record: a second call places them
    // anew after it, not after the first call's.
    for (const auto& F : FieldDescs)
        if (F->Computed()) RecordSize = std::uint16_t(RecordSize - F->PhysicalSize() - 1);
    FieldDescs.clear();
    HasComputed_ = false;
    for (TFieldDescriptor& F : Fields) {
        if (F.Computed()) {
            F.SetNullOffset(RecordSize);
            RecordSize = std::uint16_t(RecordSize + F.PhysicalSize() + 1);
            HasComputed_ = true;
        }
        FieldDescs.push_back(std::make_unique<TFieldDescriptor>(F));
    }
    FieldCount = std::uint16_t(FieldDescs.size());
    // An open cursor's own records are copied out whole, computed values too.
    for (TRecord* Record : {CurrentRecord.get(), EditRecord.get(), WorkRecord.get(), HashRecord.get()})
        if (Record != nullptr && Record->DataSize < RecordSize) Record->SetSize(RecordSize);
}

// Appends computed values after the record and notes where each field comes from. Unlike
// SetFieldDefs it takes no earlier computed sizes off, so a second call would add them again.
void TDataCursor::PrepareResultFields() {
    const std::string Database =
        TrimBlanks(GetSession().IsServerSession() ? Directory.DatabaseName : Directory.Path).substr(0, SourceTextMax);
    for (auto& F : FieldDescs) {
        if (F->Computed()) {
            F->SetNullOffset(RecordSize);
            RecordSize = std::uint16_t(RecordSize + F->PhysicalSize() + 1);
            HasComputed_ = true;
        }
        F->SetSourceName((TableName + "." + F->FieldName()).substr(0, SourceTextMax));
        F->SetSourceFieldNo(std::uint16_t(F->FieldNo()));
        F->SetSourceDatabase(Database);
    }
}

// ---- Headers ----

void TDataCursor::ReadClosedDataHeader(TTableFileHeader& Header) {
    TDataEngine& E = Engine();
    TEngineFile File;
    File.FileName = Directory.Path + TableName +
                    (Options.TemporaryExtensions ? E.TableDataTempExtension : E.TableDataExtension);
    File.InMemory = Directory.IsMemory();
    File.ReadOnly = true;
    // Asked before opening, so that a missing table raises this code.
    if (!E.FileExists(File.FileName, File.InMemory)) RaiseCursorError(REZEZO_OSENOENT);
    File.OpenFile();
    try {
        // Ends with the try block, so the section is left before CloseFile runs, on success and on
        // failure alike.
        TFileSectionGuard Section(File);
        File.Seek(SeekFromStart, 0);
        // An old table's header is 127 bytes, and its file may be shorter
        // than a current header.
        const std::int32_t Got = File.ReadBuffer(Header.Bytes.data(), std::int32_t(Header.Bytes.size()), true);
        // A short read passes only if it reached the version byte and the version is older than
        // the current one. Thus 127 bytes of an old table go on to the caller, while a current
        // header cut off there raises.
        if (Got < std::int32_t(Header.Bytes.size()) &&
            (Got <= std::int32_t(table_file_layout::Version) || Header.Version() >= TableFormatVersion))
            File.RaiseFileError(REZEZO_READERR);
    } catch (...) {
        File.CloseFile();
        throw;
    }
    File.CloseFile();
}

void TDataCursor::GetDataHeader(TTableFileHeader& Header, std::string& Password, std::size_t MaxLength) {
    Password.clear();
    if (Table_ != nullptr) {
        Header = Table_->GetDataHeader();
        if (Header.Bytes[data_header_layout::Encrypted] != 0) {
            // A password the session does not hold leaves Password empty here and raises nothing.
            if (const TDataPassword* Found = GetSession().FindPasswordForBlock(PasswordCheckOf(Header)))
                Password = Found->Text.substr(0, MaxLength);
        }
        return;
    }
    if (IsRemote()) return RemoteGetDataHeader(Header, Password, MaxLength);
    ReadClosedDataHeader(Header);
    if (!TDataEngine::IsKnownVersion(Header.Version())) RaiseCursorError(REZEZO_BADSIGNATURE);
    const TErrorCode Refused = Header.Check(Engine().SignatureDigest());
    // An old header is no failure: the file is read again in its own layout, and Header is
    // replaced by the converted form.
    if (Refused == REZEZO_OLDVERSION) {
        GetOldDataHeader(Header, Password, MaxLength);
        return;
    }
    if (Refused != 0) RaiseCursorError(Refused);
    if (Header.Bytes[data_header_layout::Encrypted] == 0) return;
    // The table's own password rule, on a table object that opens nothing.
    TDataTable Probe(Directory);
    Probe.TableName = TableName;
    Probe.DisplayName = DisplayName;
    Probe.CheckPassword(PasswordCheckOf(Header));
    Password = Probe.GetPassword().substr(0, MaxLength);
}

void TDataCursor::GetOldDataHeader(TTableFileHeader& Header, std::string& Password, std::size_t MaxLength) {
    const TOldTableName Name{GetDatabaseName(), GetDisplayTableName()};
    TEngineFile File;
    File.FileName = Directory.Path + TableName +
                    (Options.TemporaryExtensions ? Engine().TableDataTempExtension : Engine().TableDataExtension);
    File.InMemory = Directory.IsMemory();
    File.ReadOnly = true;
    File.OpenFile();
    TOldDataHeader Old;
    try {
        TOldEngineFileBytes Bytes(File);
        std::array<std::uint8_t, old_data_header_layout::Size> Raw;
        // A separate read in the old layout, with the error code for a damaged header handed
        // along.
        Bytes.Read(0, Raw.data(), std::uint32_t(Raw.size()), REZEZO_HEADERCORRUPT, Name);
        Old = TOldDataHeader::Read(Raw.data(), Raw.data() + Raw.size(), Name);
        Old.CheckLimits(Bytes.Size(), Name);
    } catch (...) {
        File.CloseFile();
        throw;
    }
    // Closed before the password step, so an error raised there has no open file to clean up.
    File.CloseFile();
    TPasswordCheckBlock Check{};
    if (Old.Encrypted) {
        // The old header names its password; the session must hold it.
        TDataTable Probe(Directory);
        Probe.TableName = TableName;
        Probe.DisplayName = DisplayName;
        Probe.GetPasswordBlock(Old.Password, Check);
        Password = Probe.GetPassword().substr(0, MaxLength);
    }
    ConvertOldDataHeader(Old, Engine().SignatureDigest(), Check, Header);
}

}  // namespace rezezo
