/*
 * Holds one user's view of a table: its buffers, active index, range, filters and field
 * descriptors. The constructor registers the cursor with its directory; OpenCursor gets the table
 * from there and sets up descriptors, buffers, index, filters, range and position in that order,
 * and CloseCursor takes it all down again, also after an open that failed halfway. In between, the
 * file accessors pass calls on to the table, adding the cursor and the number of the active or the
 * text index. Remote cursors leave the local path early in the open and have their own steps at
 * close.
 */
#include "engine/cursor/data_cursor.h"

#include <cstring>
#include <exception>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/tables/blob_file.h"
#include "engine/core/tables/index_page.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/path_names.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/records/record_editing_steps.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"

namespace rezezo {

namespace {

// A name longer than TableNameMax bytes is cut, not refused, so two long names with the same
// beginning become the same table name.
std::string NormalisedTableName(std::string_view Name) {
    std::string Bare = ExtractBareFileName(Name, Engine().TableDataExtension);
    if (Bare.size() > TDataCursor::TableNameMax) Bare.resize(TDataCursor::TableNameMax);
    return Bare;
}

std::string Cut(std::string Text, std::size_t Max) {
    if (Text.size() > Max) Text.resize(Max);
    return Text;
}

}  // namespace

TDataCursor::TDataCursor(TDataDirectory& Directory, bool DeferHandle)
    : TSafeObject(TSafeKind::DataCursor), Directory(Directory) {
    // A deferred handle comes with the reply that makes the cursor (a
    // statement's result).
    if (IsRemote() && !DeferHandle) CreateRemoteHandle();
    // Comes after the remote handle: if making that raises, the directory holds no pointer to a
    // cursor that was never built.
    Directory.AddCursor(this);
    if (!IsRemote()) {
        // Only local cursors get the filter bitmaps; on a remote cursor both pointers stay null.
        FilterSet = std::make_unique<TRecordsBitmap>();
        FilterWorkSet = std::make_unique<TRecordsBitmap>();
    }
    FilterParser = std::make_unique<TExpressionParser>(TExpContext(this));
    FilterVerifier = std::make_unique<TExpressionVerifier>(TExpContext(this));
    // The range keys keep their full length for the cursor's whole life; opening and closing only
    // zero them.
    RangeStartKey.assign(KeyImageSize, 0);
    RangeEndKey.assign(KeyImageSize, 0);
}

TDataCursor::~TDataCursor() {
    Unregister();
    try {
        CloseCursor(true);
    } catch (...) {
        // Freeing never fails: the table's own close keeps what it could
        // not write for its next close.
    }
    // A result cursor's handle is its statement's to free.
    if (IsRemote() && !Options.ResultCursor) FreeRemoteHandle();
    // Last, because the close above still works through the directory.
    Directory.RemoveCursor(this);
}

// Called while the directory itself is closing. It must not throw, so an error from the close is
// dropped; the destructor's later CloseCursor finds the cursor closed and returns at once.
void TDataCursor::LeaveClosingDirectory() noexcept {
    try {
        CloseCursor(true);
    } catch (...) {
    }
    // Freed now, the server cursor goes before its directory; the cursor's
    // own free later has nothing left to ask.
    if (IsRemote() && !Options.ResultCursor) FreeRemoteHandle();
}

// ---- Names and session ----

void TDataCursor::SetTableName(std::string_view Name) {
    // Checked before the comparison, so an open cursor refuses even the name it already has.
    CheckNotOpen();
    // Only a shortcut for a name already in its stored form; one with a path or an extension
    // differs here and goes through the normalising below.
    if (Name == TableName) return;
    TableName = NormalisedTableName(Name);
}

// Needs no closed cursor, as the display name picks no file; the table is handed the name that
// stands when it is opened.
void TDataCursor::SetDisplayTableName(std::string_view Name) { DisplayName = NormalisedTableName(Name); }

TDataSession& TDataCursor::GetSession() const { return Directory.Session; }
bool TDataCursor::IsRemote() const { return Directory.IsRemote(); }
std::uint16_t TDataCursor::GetProgressStep() const { return GetSession().GetProgressStep(); }

// ---- Errors and guards ----

void TDataCursor::RaiseCursorError(TErrorCode Code, std::string_view FieldName, std::string_view IndexName,
                                   std::string_view Name) const {
    // A given Name takes the place of the table's display name in the error, for failures that
    // concern some other object.
    const std::string Shown = Name.empty() ? GetDisplayTableName() : std::string(Name);
    Engine().RaiseError(Code, "", "", GetDatabaseName(), Shown, FieldName, IndexName, "", "", "", 0, 0);
}

void TDataCursor::CheckError(TErrorCode Code, std::string_view Text) const {
    // Zero is success, so callers can pass any result code straight in.
    if (Code == 0) return;
    Engine().RaiseError(Code, "", "", GetDatabaseName(), GetDisplayTableName(), "", "", Text, "", "", 0, 0);
}

void TDataCursor::CheckLocal(std::string_view What) const {
    (void)What;
    if (IsRemote()) RaiseCursorError(REZEZO_REMOTECONNECT);
}

void TDataCursor::CommitBeforeMaintenance() {
    // A result cursor that is not a source cursor has a table of its own, so work on it leaves the
    // user's transaction open.
    if (Options.ResultCursor && !Options.SourceCursor) return;
    Directory.CommitActiveTransaction();
}

void TDataCursor::CheckExclusive() const {
    if (!Exclusive) RaiseCursorError(REZEZO_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
    if (ReadOnly) RaiseCursorError(REZEZO_OSEACCES);
}

void TDataCursor::CheckNotOpen() const {
    if (Opened) RaiseCursorError(REZEZO_TABLEOPEN);
}

// Opens nothing: it returns the table already open and raises when there is none. The accessors
// below go through it and so need no null check of their own.
TDataTable& TDataCursor::OpenTable() const {
    if (Table_ == nullptr) RaiseCursorError(REZEZO_OSENOENT);
    return *Table_;
}

// Passes the code through, but on failure zeroes the caller's buffer so that no earlier record can
// be taken for the one asked for. Size must not exceed the buffer; a null buffer is allowed.
TErrorCode TDataCursor::ReadResult(TErrorCode Code, void* Buffer, std::size_t Size) {
    if (Code != 0 && Buffer != nullptr) std::memset(Buffer, 0, Size);
    return Code;
}

// ---- Open and close ----

void TDataCursor::OpenCursor(bool Prepared) {
    // Opening an open cursor does nothing, so changed options take effect only after a close.
    if (Opened) return;
    FreeFieldDescs();
    // Any number but 0 would do: SetIndexNumber returns early on an unchanged number, and the call
    // with 0 below has to load the index info.
    IndexNumber = 128;
    TOpenTableOptions Open;
    Open.Name = TableName;
    Open.DisplayName = DisplayName;
    Open.Exclusive = Exclusive;
    Open.Temporary = Options.TemporaryExtensions;
    Open.ResultCursor = Options.ResultCursor;
    Open.SourceCursor = Options.SourceCursor;
    Open.NoOpenCount = Options.UncountedOpen;
    Open.Verify = !RepairMode && !AlterMode;
    try {
        Table_ = Directory.OpenTable(Open);
    } catch (EREZEZOEngineError& E) {
        // The table's files name only the table; the caller also needs to
        // know in which database it was looked for.
        if (E.ErrorDatabaseName.empty()) E.ErrorDatabaseName = GetDatabaseName();
        // E is a reference to the exception in flight, so the rethrow carries the database name
        // just added.
        throw;
    }
    // Set before the remaining steps because CloseCursor returns at once on a cursor that is not
    // open; the cleanup in the handler below depends on it.
    Opened = true;
    try {
        TDataTable& T = *Table_;
        // The flag is only ever turned on here, so a caller who asked for read-only keeps it on a
        // writable table.
        if (T.ReadOnly) ReadOnly = true;
        FilesReadOnly = T.ReadOnlyAttribute;
        if (FilesReadOnly) ReadOnly = true;
        if (IsRemote()) {
            // The rest sets up local files. The call stays inside the try, so a failed remote open
            // is closed like a local one.
            OpenRemote(Prepared);
            return;
        }
        // The locale and its sort table belong together; the close clears both.
        LocaleID = T.GetLocaleID();
        SortTable = &Engine().GetLocaleSortTable(LocaleID);
        FieldCount = T.GetFieldCount();
        RecordSize = T.GetRecordSize();
        SaveChangeCounters();
        LoadFieldDescs();
        // A table opened for repair may hold a record length no record can
        // have; the repair allocates the records once it has mended it.
        if (!RepairMode || T.DataFile.RecordLengthUsable()) {
            CurrentRecord = T.AllocRecord();
            EditRecord = T.AllocRecord();
            WorkRecord = T.AllocRecord();
            HashRecord = T.AllocRecord();
        }
        CurrentPage = T.AllocPage(0);
        KeptStamp = 0;
        ScatterBudget = 0;
        EntryNumber = 1;
        RecordNumber = 1;
        RangeFirst_ = 1;
        // The range starts as the whole table, 1 to the record count. An empty table gives 1 to 0,
        // a first after the last, which is how an empty range looks.
        RangeLast_ = std::int32_t(T.GetRecordCount());
        std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
        std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0);
        FiltersActive_ = false;
        FilteredCount = 0;
        FilterKeyPosition = 0;
        Bof_ = Eof_ = false;
        // The range ends are set once more after the reset, so whatever it does to them or to the
        // record count does not linger.
        if (T.IndexRecreated) {
            ResetDefaultIndexes();
            RangeFirst_ = 1;
            RangeLast_ = std::int32_t(T.GetRecordCount());
        }
        // A repair's open ends here, with no index loaded, no range worked out and no record
        // sought, as the table may not bear reading yet.
        if (RepairMode) return;
        // The order matters: filters depend on the active index, the range on both, and SetToBegin
        // on the finished range. A source cursor starts in physical order.
        SetIndexNumber(Options.SourceCursor ? NoIndex : 0);
        // Not left to SetIndexNumber, which skips its own recalculation when the number has not
        // changed.
        RecalcFiltersActive();
        RecalcRange();
        SetToBegin();
    } catch (...) {
        try {
            CloseCursor(true);
        } catch (...) {
            // The open's own error is the one the caller needs.
        }
        // The inner handler is finished by now, so this rethrows the open's error and not one from
        // the close.
        throw;
    }
}

// Goes from the inside out, as the cursor uses the directory and the directory its session.
void TDataCursor::FreeLinkedObjects() {
    if (LinkedCursor != nullptr) {
        delete LinkedCursor;
        LinkedCursor = nullptr;
    }
    if (LinkedDirectory != nullptr) {
        TDataDirectory* D = LinkedDirectory;
        // Cleared before the call, so an error from closing leaves no pointer to a directory that
        // may be gone. The session below is treated the same way.
        LinkedDirectory = nullptr;
        D->Session.CloseDataDirectory(D);
    }
    if (LinkedSession != nullptr) {
        TDataSession* S = LinkedSession;
        LinkedSession = nullptr;
        Engine().FreeSession(S);
    }
}

// Runs to the end whatever fails on the way in a guarded step, since a cursor left half closed
// would keep its table. Final is handed on to the directory's CloseTable.
void TDataCursor::CloseCursor(bool Final) {
    if (!Opened) return;
    std::exception_ptr First;
    // Runs a step and keeps only the first error. If freeing the linked objects and closing the
    // table both fail, the caller hears of the linked objects.
    const auto Keep = [&First](auto&& Step) {
        try {
            Step();
        } catch (...) {
            if (!First) First = std::current_exception();
        }
    };
    Keep([this] { FreeLinkedObjects(); });
    // A result cursor's server cursor is its statement's to close.
    if (IsRemote() && !Options.ResultCursor) {
        FreeRemoteBlobsAtClose();
        CloseRemote();
    }
    RemoteRecordCount = 0;
    RemoteKey.clear();
    RecordBlock.clear();
    BlockReader = {};
    // Blobs go before the record buffers and the table, both of which are still there at this
    // point.
    Keep([this] { FreeAllBlobs(); });
    Filters.clear();
    FilterBlobRecord.reset();
    FiltersActive_ = false;
    ClearFilterKeyList();
    RangeActive_ = false;
    std::fill(RangeStartKey.begin(), RangeStartKey.end(), 0);
    std::fill(RangeEndKey.begin(), RangeEndKey.end(), 0);
    CurrentRecord.reset();
    EditRecord.reset();
    EditLock = 0;
    WorkRecord.reset();
    HashRecord.reset();
    CurrentPage.reset();
    KeptStamp = 0;
    ScatterBudget = 0;
    ListPage.reset();
    RangePage.reset();
    MovePage.reset();
    EntryNumber = 0;
    RecordNumber = 0;
    PhysicalRecordNumber = 0;
    RangeFirst_ = RangeLast_ = 0;
    FilteredCount = 0;
    Bof_ = Eof_ = false;
    // Has to come before CloseTable, as the parameters are written into the table's index file.
    if (TextParamsChanged && Table_ != nullptr) Keep([this] { SaveTextIndexParams(); });
    RecordComponent.reset();
    if (Table_ != nullptr) {
        TDataTable* T = Table_;
        Keep([&] {
            // The same option flags that OpenCursor gave the directory, so they must not change
            // while the cursor is open.
            Directory.CloseTable(T, Final, Options.ResultCursor, Options.SourceCursor, Options.UncountedOpen);
        });
    }
    Table_ = nullptr;
    LocaleID = 0;
    SortTable = nullptr;
    FreeFieldDescs();
    // These callbacks end with the close; a caller who opens the cursor again sets them again.
    OnProgress = {};
    OnLog = {};
    OnPercent = {};
    OnDataLost = {};
    IndexNumber = NoIndex;
    // Points at an empty entry and never at null, so code that reads the index info needs no test.
    IndexInfo_ = &NoIndexInfo_;
    TextParamsLoaded = false;
    TextParamsChanged = false;
    Opened = false;
    // Only now, with every field reset and Opened false: the caller gets the error from a cursor
    // that is fully closed, and a second close does nothing.
    if (First) std::rethrow_exception(First);
}

// ---- Field descriptors ----

void TDataCursor::FreeFieldDescs() {
    FieldDescs.clear();
    FieldCount = 0;
    RecordSize = 0;
    HasConstraints_ = HasDefaults_ = HasAutoInc_ = HasComputed_ = false;
}

// Gives the cursor its own copies, because the source names written below are this cursor's affair
// and must not reach the table's descriptors.
void TDataCursor::LoadFieldDescs() {
    HasConstraints_ = HasDefaults_ = HasAutoInc_ = HasComputed_ = false;
    FieldDescs.clear();
    // A server session reports the database by name, any other by its path.
    const std::string Database =
        Cut(GetSession().IsServerSession() ? Directory.DatabaseName : Directory.Path, SourceTextMax);
    for (int i = 1; i <= FieldCount; ++i) {
        // A missing descriptor becomes an empty one instead of being skipped, so field i stays at
        // position i - 1 of FieldDescs.
        const TFieldDescriptor* Stored = Table_->GetFieldDesc(i);
        auto Copy = std::make_unique<TFieldDescriptor>(Stored != nullptr ? *Stored : TFieldDescriptor{});
        if (Copy->EngineDataType() == TypeInteger && Copy->EngineDataSubType() == SubTypeAutoInc)
            HasAutoInc_ = true;
        // One such field is enough to set the flag for the whole table; the flags were cleared at
        // the top.
        if (Copy->Required() || !Copy->MinValue().empty() || !Copy->MaxValue().empty()) HasConstraints_ = true;
        if (!Copy->DefaultValue().empty()) HasDefaults_ = true;
        // A plain table is its own source: field 3, Cena, of table Zaloga gets "Zaloga.Cena" and
        // 3. A source cursor only gets the number. Any other result cursor keeps what was stored
        // with it, which names the tables its rows came from.
        if (!Options.ResultCursor) {
            Copy->SetSourceName(Cut(TableName + "." + Copy->FieldName(), SourceTextMax));
            Copy->SetSourceFieldNo(std::uint16_t(Copy->FieldNo()));
            Copy->SetSourceDatabase(Database);
        } else if (Options.SourceCursor) {
            Copy->SetSourceFieldNo(std::uint16_t(Copy->FieldNo()));
        }
        FieldDescs.push_back(std::move(Copy));
    }
}

TFieldDescriptor* TDataCursor::GetFieldDescAt(int Position) {
    // Positions count from 1, so 0 is out of range like anything past the last field.
    if (Position < 1 || Position > int(FieldDescs.size()))
        RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(Position));
    return FieldDescs[std::size_t(Position - 1)].get();
}

TFieldDescriptor* TDataCursor::GetFieldDesc(int Number) {
    // While a table is being altered a field's number need not be its position, so the copies are
    // searched by number. Otherwise the two are the same and the number serves as the position.
    if (AlterMode && !IsRemote()) {
        for (auto& D : FieldDescs)
            if (D->FieldNo() == Number) return D.get();
        RaiseCursorError(REZEZO_OUTOFRANGE, std::to_string(Number));
    }
    return GetFieldDescAt(Number);
}

TFieldDescriptor* TDataCursor::GetFieldDescByName(std::string_view Name) {
    const std::string Wanted = TrimBlanks(Name);
    // Blanks around either name do not count, and the first match wins.
    for (auto& D : FieldDescs)
        if (CompareNames(TrimBlanks(D->FieldName()), Wanted) == 0) return D.get();
    RaiseCursorError(REZEZO_OUTOFRANGE, Name);
}

TFieldDescriptor* TDataCursor::GetPhysicalFieldDesc(int Number) {
    // Gives the table's own descriptor, not the cursor's copy, and answers null without a table
    // where GetFieldDesc raises.
    if (Table_ == nullptr) return nullptr;
    if (AlterMode && !IsRemote()) return Table_->FindFieldDescByNumber(Number);
    return Table_->GetFieldDesc(Number);
}

TFieldDescriptor* TDataCursor::GetPhysicalFieldDescAt(int Position) {
    return Table_ != nullptr ? Table_->GetFieldDesc(Position) : nullptr;
}

TFieldDescriptor* TDataCursor::GetSourceFieldDesc(std::string_view Name) {
    // An unknown name raises here; null is kept for a cursor without a table and for a field with
    // no stored column behind it.
    const TFieldDescriptor* D = GetFieldDescByName(Name);
    if (Table_ == nullptr) return nullptr;
    // A canned result stores its fields in a table of its own: their source
    // numbers name the columns of the tables they were read from.
    if (Options.ResultCursor && !Options.SourceCursor) return Table_->FindFieldDescByNumber(D->FieldNo());
    // Source number 0 means that no stored column stands behind the field.
    if (D->SourceFieldNo() == 0) return nullptr;
    return Table_->FindFieldDescByNumber(std::int16_t(D->SourceFieldNo()));
}

std::uint16_t TDataCursor::GetBlobFieldCount() {
    if (Table_ != nullptr) return Table_->GetBlobFieldCount();
    return InfoHeader().Get<std::uint16_t, data_header_layout::BlobFieldCount>();
}

// ---- Table information ----

TTableFileHeader TDataCursor::InfoHeader() {
    // Lets the getters below answer on a closed cursor too. Nothing is cached, so each of them
    // fetches the header again; with a table open they ask the table instead. The password that
    // comes along is dropped here and kept only by GetTablePassword.
    TTableFileHeader Header;
    std::string Password;
    GetDataHeader(Header, Password);
    return Header;
}

std::uint32_t TDataCursor::GetLastAutoInc() {
    return Table_ ? Table_->GetLastAutoInc() : InfoHeader().Get<std::uint32_t, data_header_layout::LastAutoInc>();
}
std::uint32_t TDataCursor::GetBlobBlockSize() {
    return Table_ ? Table_->GetBlobBlockSize()
                  : InfoHeader().Get<std::uint32_t, data_header_layout::BlobBlockSize>();
}
std::uint32_t TDataCursor::GetIndexPageSize() {
    return Table_ ? Table_->GetIndexPageSize()
                  : InfoHeader().Get<std::uint32_t, data_header_layout::IndexPageSize>();
}
std::uint32_t TDataCursor::GetLocaleID() {
    return Table_ ? Table_->GetLocaleID() : InfoHeader().Get<std::uint32_t, data_header_layout::LocaleID>();
}
std::uint16_t TDataCursor::GetUserMajorVersion() {
    return Table_ ? Table_->GetUserMajorVersion()
                  : InfoHeader().Get<std::uint16_t, data_header_layout::UserMajorVersion>();
}
std::uint16_t TDataCursor::GetUserMinorVersion() {
    return Table_ ? Table_->GetUserMinorVersion()
                  : InfoHeader().Get<std::uint16_t, data_header_layout::UserMinorVersion>();
}
std::string TDataCursor::GetDescription() {
    if (Table_) return Table_->GetDescription();
    const TTableFileHeader H = InfoHeader();
    return H.GetText<data_header_layout::Description, data_header_layout::DescriptionLength>();
}
double TDataCursor::GetLastUpdated() {
    if (Table_) return Table_->GetLastUpdated();
    // The header stores the time shifted by the bias, so it is added back here; the table's own
    // getter needs no correction.
    return InfoHeader().GetDouble<data_header_layout::LastUpdated>() + LastUpdatedBias;
}
bool TDataCursor::GetEncrypted() {
    if (Table_) return Table_->IsEncrypted();
    return InfoHeader().Bytes[data_header_layout::Encrypted] != 0;
}
std::string TDataCursor::GetTablePassword() {
    TTableFileHeader Header;
    std::string Password;
    GetDataHeader(Header, Password);
    return Password;
}

void TDataCursor::GetIndexHeader(TTableFileHeader& Header) {
    // Without a table Header stays as the caller passed it, so it should hold something sensible
    // beforehand. GetBlobHeader does the same, also for a table without blobs.
    if (Table_ != nullptr) Header = Table_->GetIndexHeader();
}

void TDataCursor::GetBlobHeader(TTableFileHeader& Header) {
    if (Table_ != nullptr && Table_->HasBlobs()) Header = Table_->GetBlobHeader();
}

// ---- Active index ----

void TDataCursor::SetIndexNumber(std::uint8_t Number) {
    // The same number reloads nothing; after a change to the index's definition LoadIndexInfo has
    // to be called directly. Range and position are left to the caller.
    if (Number == IndexNumber) return;
    IndexNumber = Number;
    LoadIndexInfo();
    RecalcFiltersActive();
}

void TDataCursor::LoadIndexInfo() {
    // Set first, so the early return leaves a usable pointer to the empty entry.
    IndexInfo_ = &NoIndexInfo_;
    if (IndexNumber == NoIndex || Table_ == nullptr) return;
    const TIndexDescriptor& D = Table_->GetIndexDesc(IndexNumber);
    // Numbers past the end of IndexInfos_ share this one spare entry, which is refilled whenever a
    // different index needs it.
    TIndexInfoEntry* Entry = &OtherIndexInfo_;
    if (IndexNumber < IndexInfos_.size()) {
        std::unique_ptr<TIndexInfoEntry>& Kept = IndexInfos_[IndexNumber];
        if (Kept == nullptr) Kept = std::make_unique<TIndexInfoEntry>();
        Entry = Kept.get();
    }
    // Kept while nothing it was made from changed: the same table, the same
    // definition, the same field descriptors.
    bool Same = Entry->Table == Table_ && Entry->AlterMode == AlterMode && Entry->Definition.Bytes == D.Bytes;
    // Compares addresses, not contents: descriptors that were loaded anew make the entry stale
    // even when they say the same. The loop stops at the first difference.
    for (std::size_t k = 0; Same && k < Entry->Info.FieldCount && k < MaxKeyFields; ++k)
        Same = Entry->Info.Fields[k] == GetPhysicalFieldDesc(D.FieldNumber(k));
    if (!Same) {
        // What the entry was made from is stored with it, for the comparison at the next load.
        Entry->Table = Table_;
        Entry->AlterMode = AlterMode;
        Entry->Definition = D;
        TCursorIndexInfo& Info = Entry->Info;
        Info = {};
        Info.Name = D.Name();
        Info.KeyLength = D.KeyLength();
        Info.Descending = D.Descending();
        Info.CaseInsensitive = D.CaseInsensitive();
        Info.Unique = D.Unique();
        Info.Compression = D.Compression();
        Info.FieldCount = D.FieldCount();
        Info.NoCounts = D.NoCounts();
        for (std::size_t k = 0; k < MaxKeyFields; ++k) {
            Info.FieldDescending[k] = D.FieldDescending(k);
            Info.FieldNumbers[k] = D.FieldNumber(k);
            // Field numbers are copied for all MaxKeyFields places, but descriptors only for the
            // fields in use; the places after them stay empty from the reset above.
            if (k < D.FieldCount()) Info.Fields[k] = GetPhysicalFieldDesc(D.FieldNumber(k));
        }
    }
    IndexInfo_ = &Entry->Info;
}

// ---- Text-index parameters ----

void TDataCursor::SetTextIndexParams(const std::vector<std::string>* Words, const TCharSet& Spaces,
                                     const TCharSet& Includes) {
    // The list is emptied and given the table's locale before any word goes in, so no word is
    // entered under an earlier locale.
    StopWords.Clear();
    StopWords.SetLocaleID(Table_ != nullptr ? Table_->GetLocaleID() : LocaleID);
    if (Words != nullptr) StopWords.AddAll(*Words);
    SpaceChars = Spaces;
    IncludeChars = Includes;
    TextParamsLoaded = true;
    // Only memory has changed so far; this flag makes CloseCursor write the parameters to the
    // index file.
    TextParamsChanged = true;
}

void TDataCursor::SaveTextIndexParams() {
    CheckLocal("text index");
    TDataTable& T = OpenTable();
    TTextIndexParams Params;
    for (int i = 0; i < StopWords.Count(); ++i) Params.StopWords.push_back(StopWords[i]);
    Params.SpaceChars = SpaceChars;
    Params.IncludeChars = IncludeChars;
    // A table changed by another session drops the cache; the write then
    // starts again over what the other session left.
    for (int Attempt = 0; Attempt < 16; ++Attempt) {
        // The changed flag is cleared only once the write has succeeded, so after a failure the
        // close tries again.
        if (T.IndexFile.WriteTextIndexParams(this, Params)) {
            TextParamsChanged = false;
            return;
        }
    }
    // Reached after 16 failed attempts; the limit keeps a table that others change constantly from
    // holding the caller for ever.
    RaiseCursorError(REZEZO_INDEXCORRUPT);
}

// ---- File accessors ----

bool TDataCursor::NewRecordSlot(TRecord*& Record) {
    TDataTable& T = OpenTable();
    if (!T.DataFile.TakeRecordSlot(this, Record)) return false;
    return true;
}

void TDataCursor::FreeRecordSlot(TRecord& Record) {
    // During a refill the slot is only marked deleted and does not go back to the data file,
    // because the record's link then names its source record and must not become part of the free
    // chain.
    if (Refill) {
        Record.SetStatus(record_layout::StatusDeleted);
        return;
    }
    OpenTable().DataFile.FreeRecordSlot(Record);
}

bool TDataCursor::GetRecordBuffer(std::uint32_t Number, TRecord*& Record, bool SetNumber,
                                  TReadDirection Direction) {
    TDataTable& T = OpenTable();
    if (!T.GetRecordBuffer(this, Number, Record, Direction != TReadDirection::None, Direction)) return false;
    if (SetNumber) NameRecord(*Record, Number);
    return true;
}

bool TDataCursor::GetRecordToCopy(std::uint32_t Number, TRecord*& Record, TReadDirection Direction) {
    // Asks the data file for a loose buffer first. Success with a null Loose means there is none
    // to be had, and the ordinary buffer is used instead; both ways the record ends up named.
    TBuffer* Loose = nullptr;
    if (!OpenTable().DataFile.GetLooseBuffer(this, Number, Direction, Loose)) return false;
    if (Loose == nullptr) return GetRecordBuffer(Number, Record, true, Direction);
    Record = static_cast<TRecord*>(Loose);
    NameRecord(*Record, Number);
    return true;
}

void TDataCursor::NameRecord(TRecord& Record, std::uint32_t Number) const {
    // A refilled record's link names its source record (0: one to append),
    // which only a write may change; a deleted one's is the free chain.
    const std::uint8_t Status = Record.GetStatus();
    if (!Refill && Status != record_layout::StatusDeleted && Status != editing::StatusRefilled)
        Record.SetRecordNo(Number);
}

bool TDataCursor::GetScanRecordBuffer(std::uint32_t Number, std::uint32_t Last, TRecord*& Record) {
    // Counts the records still to come, this one included: Number 5 with Last 8 gives 4. A Last
    // before Number gives 1, where the unsigned subtraction would wrap round to a huge count.
    ScanRecordsLeft = Last >= Number ? Last - Number + 1 : 1;
    try {
        const bool Got = GetRecordBuffer(Number, Record, true, TReadDirection::Forward);
        ScanRecordsLeft = 0;
        return Got;
    } catch (...) {
        // Reset on the error path as well, or the next single read would look like part of a scan.
        ScanRecordsLeft = 0;
        throw;
    }
}

void TDataCursor::ReleaseRecordBuffer(TRecord* Record) { OpenTable().ReleaseRecordBuffer(Record); }

// Always reads from the active index, so a page number is only good until the index changes. The
// text variants name the word index and work whatever index is active.
bool TDataCursor::GetIndexPage(std::uint32_t Number, TPage*& Page) {
    return OpenTable().GetIndexPage(this, IndexNumber, Page, Number);
}
bool TDataCursor::GetTextIndexPage(std::uint32_t Number, TPage*& Page) {
    return OpenTable().GetIndexPage(this, TextIndexNumber, Page, Number);
}
void TDataCursor::ReleaseIndexPage(TPage* Page) { OpenTable().ReleaseIndexPage(Page); }
bool TDataCursor::NewIndexPage(TPage*& Page) { return OpenTable().IndexFile.NewPage(this, IndexNumber, Page); }
bool TDataCursor::NewTextIndexPage(TPage*& Page) {
    return OpenTable().IndexFile.NewPage(this, TextIndexNumber, Page);
}
void TDataCursor::FreeIndexPage(TPage& Page) { OpenTable().IndexFile.FreePage(Page); }
std::unique_ptr<TPage> TDataCursor::AllocIndexPage() { return OpenTable().AllocPage(IndexNumber); }
std::unique_ptr<TPage> TDataCursor::AllocTextIndexPage() { return OpenTable().AllocPage(TextIndexNumber); }
std::uint32_t TDataCursor::GetRootPage() const { return OpenTable().GetIndexRootPage(IndexNumber); }
void TDataCursor::SetRootPage(std::uint32_t Value) { OpenTable().SetIndexRootPage(IndexNumber, Value); }
std::uint32_t TDataCursor::GetDataRootPage() const { return OpenTable().GetIndexDataRootPage(IndexNumber); }
void TDataCursor::SetDataRootPage(std::uint32_t Value) { OpenTable().SetIndexDataRootPage(IndexNumber, Value); }
std::uint32_t TDataCursor::GetTextRootPage() const { return OpenTable().GetIndexRootPage(TextIndexNumber); }
void TDataCursor::SetTextRootPage(std::uint32_t Value) { OpenTable().SetIndexRootPage(TextIndexNumber, Value); }
std::uint32_t TDataCursor::GetTextDataRootPage() const {
    return OpenTable().GetIndexDataRootPage(TextIndexNumber);
}
void TDataCursor::SetTextDataRootPage(std::uint32_t Value) {
    OpenTable().SetIndexDataRootPage(TextIndexNumber, Value);
}
bool TDataCursor::GetBlobBlock(std::uint32_t Number, TBlock*& Block) {
    return OpenTable().GetBlobBlock(this, Number, Block);
}
void TDataCursor::ReleaseBlobBlock(TBlock* Block) { OpenTable().ReleaseBlobBlock(Block); }
bool TDataCursor::NewBlobBlock(TBlock*& Block) { return OpenTable().BlobFile.TakeBlock(this, Block); }
void TDataCursor::FreeBlobBlock(TBlock& Block) { OpenTable().BlobFile.FreeBlock(Block); }
std::uint32_t TDataCursor::GetLastRecordID() const { return OpenTable().GetLastRecordID(); }
void TDataCursor::SetLastRecordID(std::uint32_t Value) { OpenTable().SetLastRecordID(Value); }
std::uint32_t TDataCursor::NextRecordID() { return OpenTable().NextRecordID(); }
void TDataCursor::SetLastAutoInc(std::uint32_t Value) { OpenTable().SetLastAutoInc(Value); }
std::uint32_t TDataCursor::NextBlobNumber() { return OpenTable().NextBlobNumber(); }
std::uint32_t TDataCursor::GetTableRecordCount() const { return OpenTable().GetRecordCount(); }
void TDataCursor::IncRecordCount() { OpenTable().IncRecordCount(); }
void TDataCursor::DecRecordCount() { OpenTable().DecRecordCount(); }
std::uint8_t TDataCursor::GetSecondaryIndexCount() const { return OpenTable().GetIndexCount(); }

// ---- Callbacks ----

void TDataCursor::SetServerThread(TBaseThread* Thread) {
    ServerThread = Thread;
    // The thread goes only to callbacks that are already set; one assigned later has to bring its
    // own owner.
    if (OnProgress) OnProgress.Owner = Thread;
    if (OnLog) OnLog.Owner = Thread;
    if (OnPercent) OnPercent.Owner = Thread;
    if (OnDataLost) OnDataLost.Owner = Thread;
    if (OnUpdateError) OnUpdateError.Owner = Thread;
    for (auto& F : Filters)
        if (F->IsCallback) F->CallbackOwner = Thread;
}

void TDataCursor::DoProgress(std::string_view Text, std::int32_t Percent) {
    // A callback that is not set is simply skipped, so callers report without asking first. The
    // same holds for DoPercent and DoLog.
    if (OnProgress) OnProgress.Procedure(OnProgress.Owner, Text, Percent);
}

void TDataCursor::DoPercent(std::int32_t Percent) {
    if (OnPercent) OnPercent.Procedure(OnPercent.Owner, Percent);
}

void TDataCursor::DoLog(std::string_view Text) {
    if (OnLog) OnLog.Procedure(OnLog.Owner, Text);
}

std::uint32_t TDataCursor::GetBlobReadAhead(std::uint32_t Limit) {
    // At most Limit but never less than one block: with a Limit of 8, 20 wanted blocks give 8 and
    // 0 give 1.
    return std::max<std::uint32_t>(1, std::min(Limit, BlobBlocksWanted));
}

// With locks off or no table open it takes no lock and returns false, so false alone does not tell
// the caller that a lock is held.
bool TDataCursor::LockAndCheckChanged() {
    // A cache miss without strict detection: the read lock taken here is
    // released by the EndRead of the operation.
    return !NoLocks() && Table_ != nullptr && Table_->ReadLock();
}

// ---- Seams ----

void TDataCursor::SaveChangeCounters() {
    // Without a table the earlier counters stay as they are.
    if (Table_ == nullptr) return;
    DataChangeCounter = Table_->GetDataChangeCounter();
    IndexChangeCounter = Table_->GetIndexChangeCounter();
    BlobChangeCounter = Table_->GetBlobChangeCounter();
}

// A remote cursor's server copies went with its close.
void TDataCursor::FreeAllBlobs() { FreeAllBlobs(true, IsRemote()); }

}  // namespace rezezo
