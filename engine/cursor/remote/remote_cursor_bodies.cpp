// The remote cursor's bodies: its open and close, the position it mirrors
// from its server cursor's replies, the record block of its reads, editing
// and locks. Every request goes through RemoteRequest; every reply is read
// whole before the mirror changes, so a refused reply leaves it as it was.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/tables/blob_buffer.h"
#include "engine/core/remote/remote_frame_format.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

namespace {

TTableFileHeader HeaderOf(const THeaderImage& Image) {
    TTableFileHeader Header;
    std::copy(Image.begin(), Image.end(), Header.Bytes.begin());
    return Header;
}

TRemoteTableHeaders HeadersOf(const TTableStructure& Structure) {
    TRemoteTableHeaders Headers;
    Headers.ReadOnly = Structure.ReadOnly;
    Headers.ReadOnlyAttribute = Structure.StateFlag != 0;
    Headers.DataHeader = HeaderOf(Structure.DataHeader);
    Headers.Password = Structure.Password;
    Headers.Fields = Structure.Fields;
    Headers.IndexHeader = HeaderOf(Structure.IndexHeader);
    Headers.Indexes = Structure.Indexes;
    Headers.TextIndex = Structure.TextIndex;
    Headers.BlobHeader = HeaderOf(Structure.BlobHeader);
    return Headers;
}

// The bytes of one record-block entry beside its key and record: the code
// item and the state's items (each with its 4-byte length).
constexpr std::uint64_t BlockEntryItems = (4 + 2) + 3 * (4 + 4) + (4 + 4) + (4 + 4) + (4 + 8) + (4 + 4) + 4 +
                                          2 * (4 + 1) + 4;

}  // namespace

// ---- Open and close ----

void TDataCursor::OpenRemote(bool Prepared) {
    if (Prepared) {
        ReadOpenReply(GetSession().ReplyReader());
        return;
    }
    // An open whose answer a cut took may have opened the server's cursor:
    // it is closed (closing a closed one does nothing) and opened again, so
    // that the server counts the table's users as before and sends its
    // structure where the first user needs it.
    AskAgainAfterCut(
        GetSession(),
        [this] {
            RemoteRequest(
                REQUEST_OPENCURSOR,
                [this](TRemoteItemWriter& W) { WriteOpenCursor(W, {RemoteHandle, TableName, Exclusive, ReadOnly}); },
                [this](TRemoteItemReader& R) { ReadOpenReply(R); });
        },
        [this] { RemotePlainRequest(REQUEST_CLOSECURSOR); });
}

void TDataCursor::ReadOpenReply(TRemoteItemReader& Reader) {
    TDataTable& T = OpenTable();
    // The table object holds no headers yet for its first user, nor for a
    // statement's cursor: the server then sends them.
    const bool NeedStructure = Options.ResultCursor != Options.SourceCursor || T.UseCount == 1;
    const TTableStructureChecks Checks{
        [&T](const THeaderImage& Image) { T.CheckRemoteDataHeader(HeaderOf(Image)); },
        [&T](const THeaderImage& Image) { T.CheckRemoteIndexHeader(HeaderOf(Image)); }};
    const auto KeyLengthOf = [&](const std::optional<TTableStructure>& Structure, std::uint8_t Index) {
        if (!Structure && NeedStructure) RaiseRemoteItemError();
        if (Index == NoIndex) return std::uint16_t(4);
        if (Structure) {
            if (Index < Structure->Indexes.size()) return Structure->Indexes[Index].KeyLength();
            if (Index == TextIndexNumber) return Structure->TextIndex.KeyLength();
        } else if (Index <= T.GetIndexCount() || Index == TextIndexNumber) {
            return T.GetIndexDesc(Index).KeyLength();
        }
        RaiseRemoteItemError();
    };
    const TOpenCursorReply Reply = ReadOpenCursorReply(Reader, KeyLengthOf, GetSession().ServerVersion(), Checks);
    if (Reply.Structure) T.ReadRemoteHeaders(HeadersOf(*Reply.Structure));
    if (T.ReadOnly) ReadOnly = true;
    FilesReadOnly = T.ReadOnlyAttribute;
    if (FilesReadOnly) ReadOnly = true;
    LocaleID = T.GetLocaleID();
    SortTable = &Engine().GetLocaleSortTable(LocaleID);
    FieldCount = T.GetFieldCount();
    RecordSize = T.GetRecordSize();
    LoadFieldDescs();
    FiltersActive_ = false;
    RangeActive_ = false;
    SetIndexNumber(Reply.IndexNumber);
    TakeCursorState(Reply.State);
}

void TDataCursor::CloseRemote() noexcept {
    try {
        RemotePlainRequest(REQUEST_CLOSECURSOR);
    } catch (...) {
        // The server closes the cursor with its session at the latest.
    }
}

// ---- The mirror ----

TClientPosition TDataCursor::RemotePosition() const {
    TClientPosition Position;
    Position.Key = RemoteKey;
    Position.Key.resize(KeyLength(), 0);
    Position.Bof = Bof_;
    Position.Eof = Eof_;
    return Position;
}

void TDataCursor::TakeCursorState(const TCursorState& State) {
    RecordNumber = std::int32_t(State.RecordNumber);
    PhysicalRecordNumber = std::int32_t(State.PhysicalRecordNumber);
    RemoteRecordCount = State.RecordCount;
    if (Table_ != nullptr)
        Table_->ReadHeaderCounters(State.Counters.PhysicalRecordCount, State.Counters.LastAutoInc,
                                   State.Counters.LastUpdated, State.Counters.RecordCount);
    RemoteKey = State.Key;
    Bof_ = State.Bof;
    Eof_ = State.Eof;
}

void TDataCursor::ReadRemoteState(TRemoteItemReader& Reader) { TakeCursorState(ReadCursorState(Reader, KeyLength())); }

void TDataCursor::RemoteStateRequest(TRequestCode Code, const std::function<void(TRemoteItemWriter&)>& Fill) {
    RemoteRequest(Code, Fill, [this](TRemoteItemReader& R) { ReadRemoteState(R); });
}

void TDataCursor::RemotePlainRequest(TRequestCode Code) {
    RemoteRequest(
        Code, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); }, [](TRemoteItemReader&) {});
}

// ---- Positioning and reads ----

std::uint32_t TDataCursor::RemoteReadAheadCount() const {
    const std::uint64_t Entry = BlockEntryItems + KeyLength() + RecordSize;
    // The reply's header and the padding to 8 bytes come off the message's
    // room.
    const std::uint64_t Limit = GetSession().RemoteLimits.MaxMessageSize;
    const std::uint64_t Room = Limit > RemoteHeaderSize + 8 ? (Limit - RemoteHeaderSize - 8) / Entry : 0;
    const std::uint64_t Wanted = std::uint64_t(std::max<std::int32_t>(ReadAheadRecordCount, 1));
    return std::uint32_t(std::max<std::uint64_t>(1, std::min(Wanted, Room)));
}

TErrorCode TDataCursor::RemoteReadRecord(bool Forward, void* Buffer) {
    const TRequestCode Code = Forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
    // Another request since the block came moved the server's cursor: the
    // block's records no longer follow the position.
    if (!BlockReader.ItemsLeft() || GetLastRequestCode() != Code) {
        RecordBlock.clear();
        BlockReader = {};
        RemoteRequest(
            Code,
            [&](TRemoteItemWriter& W) {
                WriteHandleNumber(W, {RemoteHandle, RemotePosition(), RemoteReadAheadCount()});
            },
            [&](TRemoteItemReader&) {
                const auto Reply = GetSession().GetReplyBuffer();
                RecordBlock.assign(Reply.begin() + std::ptrdiff_t(std::min(Reply.size(), RemoteHeaderSize)),
                                   Reply.end());
                BlockReader = TRemoteItemReader(RecordBlock);
            });
    }
    TRemoteItemReader Entry = BlockReader;
    TRecordReply Reply;
    try {
        // A record is there also when the code is not 0; it is then skipped.
        Reply = ReadRecordReply(Entry, KeyLength(), RecordSize);
    } catch (...) {
        RecordBlock.clear();
        BlockReader = {};
        throw;
    }
    BlockReader = Entry;
    TakeCursorState(Reply.State);
    if (Reply.Code == 0 && Buffer != nullptr) std::memcpy(Buffer, Reply.Record.data(), RecordSize);
    return ReadResult(Reply.Code, Buffer, RecordSize);
}

bool TDataCursor::RemoteSetToBookmark(std::span<const std::uint8_t> Bookmark, bool Nearest, bool ReadHeld) {
    // A bookmark of another index is not found and moves nothing.
    if (Bookmark.size() != KeyLength()) return false;
    bool Found = false;
    RemoteRequest(
        REQUEST_SETTOBOOKMARK,
        [&](TRemoteItemWriter& W) {
            WriteSetToBookmark(W, {RemoteHandle, {Bookmark.begin(), Bookmark.end()}, Nearest, ReadHeld});
        },
        [&](TRemoteItemReader& R) {
            const bool Result = ReadFlagItem(R);
            ReadRemoteState(R);
            Found = Result;
        });
    return Found;
}

void TDataCursor::RemoteSetIndexName(std::uint8_t Number, std::string_view Name) {
    RemoteRequest(
        REQUEST_SETINDEXNAME,
        [&](TRemoteItemWriter& W) { WriteSetIndexName(W, {RemoteHandle, RemotePosition(), std::string(Name)}); },
        [&](TRemoteItemReader& R) {
            // The state's key is the new index's.
            const std::uint16_t NewLength = Number == NoIndex ? 4 : GetIndexDesc(Number).KeyLength();
            const TCursorState State = ReadCursorState(R, NewLength);
            ClearRange();
            SetIndexNumber(Number);
            RecalcFiltersActive();
            TakeCursorState(State);
        });
}

// ---- Editing ----

std::int16_t TDataCursor::RemoteGetCurRecord(TRecord& Buffer, bool ForEdit) {
    TDataTable& T = OpenTable();
    if (Buffer.DataSize < RecordSize) RaiseCursorError(REZEZO_FILECORRUPT);
    std::uint16_t Code = 0;
    const auto Ask = [&] {
        RemoteRequest(
            REQUEST_GETCURRECORD,
            [&](TRemoteItemWriter& W) {
                WriteGetCurRecord(W, {RemoteHandle, RemotePosition(),
                                      {Buffer.Data.get(), Buffer.Data.get() + RecordSize}, ForEdit});
            },
            [&](TRemoteItemReader& R) {
                const TRecordReply Reply = ReadRecordReply(R, KeyLength(), RecordSize);
                TakeCursorState(Reply.State);
                Code = Reply.Code;
                if (Code == 0) std::memcpy(Buffer.Data.get(), Reply.Record.data(), RecordSize);
            });
    };
    // A read for edit whose answer was lost may have locked the current
    // record on the server, and a second lock by the same session is
    // refused: the lock is given back before the read is asked again. A
    // run that failed before locking leaves none to give back.
    const auto GiveBackLostEditLock = [&] {
        const auto Number = std::uint32_t(PhysicalRecordNumber);
        if (Number == 0 || NoLocks() || GetSession().GetLockProtocol() != TLockProtocol::lpPessimistic) return;
        try {
            RemoteRequest(
                REQUEST_UNLOCKRECORD,
                [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {RemoteHandle, RemotePosition(), Number}); },
                [](TRemoteItemReader&) {});
        } catch (const EREZEZOEngineError& Error) {
            if (Error.ErrorCode != REZEZO_UNLOCKFAILED) throw;
        }
    };
    // A cut took the reply: the read is asked once more on the reconnected
    // session, from the same position.
    AskAgainAfterCut(GetSession(), Ask, [&] {
        if (ForEdit) GiveBackLostEditLock();
    });
    // The server holds the record's lock for the edit; the table object
    // marks it so that the edit's end releases it.
    const auto Number = std::uint32_t(PhysicalRecordNumber);
    if (ForEdit && Code == 0 && !NoLocks() && GetSession().GetLockProtocol() == TLockProtocol::lpPessimistic &&
        Number != 0 && !T.IsRecordLocked(Number)) {
        T.LockRecord(Number);
        EditLock = Number;
    }
    return std::int16_t(ReadResult(Code, Buffer.Data.get(), RecordSize));
}

std::int16_t TDataCursor::RemoteCloneCurRecord(TRecord* Buffer) {
    if (Buffer != nullptr && Buffer->DataSize < RecordSize) RaiseCursorError(REZEZO_FILECORRUPT);
    std::uint16_t Code = 0;
    RemoteRequest(
        REQUEST_CLONECURRECORD,
        [&](TRemoteItemWriter& W) { WriteHandlePosition(W, {RemoteHandle, RemotePosition()}); },
        [&](TRemoteItemReader& R) { Code = ReadCloneReply(R, Buffer); });
    return std::int16_t(Code);
}

namespace {

// Drops the client's mark of the edit's record lock, if it still holds one.
void DropEditLock(TDataTable& Table, std::uint32_t& EditLock) {
    if (EditLock != 0 && Table.IsRecordLocked(EditLock)) Table.UnlockRecord(EditLock);
    EditLock = 0;
}

}  // namespace

void TDataCursor::RemoteRecordChange(TRequestCode Code, TRecord& Buffer, bool ReleaseLock, bool Reposition) {
    TDataTable& T = OpenTable();
    if (Buffer.DataSize < RecordSize) RaiseCursorError(REZEZO_FILECORRUPT);
    if (Code != REQUEST_DELETERECORD) RenewLostServerCopies(Buffer);
    TRecordChangeRequest Request;
    Request.Handle = RemoteHandle;
    Request.Position = RemotePosition();
    Request.Record.assign(Buffer.Data.get(), Buffer.Data.get() + RecordSize);
    Request.ReleaseLock = ReleaseLock;
    Request.Reposition = Reposition;
    PutServerBlobHandles(Request.Record);
    if (Code != REQUEST_DELETERECORD) Request.BlobUpdates = RemoteBlobUpdates();
    try {
        RemoteStateRequest(Code, [&](TRemoteItemWriter& W) { WriteRecordChange(W, Code, Request); });
    } catch (const EREZEZOEngineError& E) {
        if (Code == REQUEST_APPENDRECORD && E.ErrorCode == REZEZO_REMOTEOUTCOMEUNKNOWN)
            ForgetServerCopies(Request.Record, Request.BlobUpdates);
        throw;
    }
    // Written with the record, as a local write leaves them: sent again
    // with the next record, they would be written into that one too. The
    // server is done with the values of an appended record, and so is the
    // client.
    for (TBlobBuffer* Value : OpenBlobs)
        for (const TBlobUpdate& Sent : Request.BlobUpdates)
            if (Value->RemoteHandle != 0 && std::uint32_t(Value->RemoteHandle) == Sent.Handle) {
                Value->Modified = false;
                if (Code == REQUEST_APPENDRECORD) Value->Temporary = true;
            }
    // The server freed its own copies with the append.
    if (Code == REQUEST_APPENDRECORD && T.HasBlobs()) FreeAllBlobs(false, true);
    if (Code == REQUEST_MODIFYRECORD && ReleaseLock &&
        GetSession().GetLockProtocol() == TLockProtocol::lpPessimistic)
        DropEditLock(T, EditLock);
}

void TDataCursor::RemoteCancelRecord() {
    TDataTable& T = OpenTable();
    RemotePlainRequest(REQUEST_CANCELRECORD);
    if (GetSession().GetLockProtocol() == TLockProtocol::lpPessimistic) DropEditLock(T, EditLock);
}

// ---- Locks ----

void TDataCursor::RemoteLockTable() {
    TDataTable& T = OpenTable();
    if (NoLocks()) return;
    RemoteStateRequest(REQUEST_LOCKTABLE, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); });
    T.LockTable();
}

void TDataCursor::RemoteUnlockTable() {
    TDataTable& T = OpenTable();
    if (NoLocks()) return;
    RemotePlainRequest(REQUEST_UNLOCKTABLE);
    T.UnlockTable();
}

void TDataCursor::RemoteUnlockRecord(std::uint32_t Number, bool LocalOnly) {
    TDataTable& T = OpenTable();
    if (NoLocks()) return;
    if (!LocalOnly)
        RemoteRequest(
            REQUEST_UNLOCKRECORD,
            [&](TRemoteItemWriter& W) { WriteHandleNumber(W, {RemoteHandle, RemotePosition(), Number}); },
            [](TRemoteItemReader&) {});
    T.UnlockRecord(Number);
    if (Number == EditLock) EditLock = 0;
}

// ---- The update-error callback ----

std::uint8_t TDataCursor::ServeUpdateError(TRemoteItemReader& Reader) {
    TDataSession& Session = GetSession();
    const TUpdateErrorCallbackItems Items = ReadUpdateErrorCallback(Reader, RecordSize, Session.ServerVersion());
    // The hook has no place for the first record, the value and the retry
    // byte: they are read and left.
    std::unique_ptr<TRecord> Current = OpenTable().AllocRecord();
    std::memcpy(Current->Data.get(), Items.Current.data(), RecordSize);
    const std::uint8_t Kind = Items.Kind;
    std::optional<EREZEZOEngineError> Error;
    try {
        Session.RaiseReplyError(Reader);
    } catch (const EREZEZOEngineError& E) {
        Error = E;
    }
    if (!OnUpdateError) return 0;
    return std::uint8_t(OnUpdateError.Procedure(OnUpdateError.Owner, Kind, *Error, Current.get()));
}

}  // namespace rezezo
