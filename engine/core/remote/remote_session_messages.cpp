/*
 * Turns the session-level requests, replies and callbacks of the remote protocol into items of a
 * message and back. A Write function appends its values to a TRemoteItemWriter, and the matching
 * Read function takes them from a TRemoteItemReader in the same order and widths, so a change to
 * one half must be made in the other. Nothing in a message names its fields: position alone tells
 * them apart, and where a field depends on a version both ends must go by the same one. No state
 * is kept between calls. The login pair also enciphers its data through the engine, and
 * IsRepeatableRequest stands apart, sorting request codes for resending.
 */
#include "engine/core/remote/remote_session_messages.h"

#include <algorithm>

#include "engine/core/data_engine.h"

namespace rezezo {

namespace {

// The cut counts bytes, not characters, so a multi-byte character on the boundary is split. The
// result is a view into the caller's text and must not outlive it. Text already short enough comes
// back whole, and an empty one stays empty.
std::string_view ShortText(std::string_view Text) { return Text.substr(0, RemoteTextMax); }

}  // namespace

// Works as a list of the codes allowed to repeat. Before adding one, check what a second run does
// when the first was carried out and only its reply was lost.
bool IsRepeatableRequest(TRequestCode Code) {
    switch (Code) {
        case REQUEST_SESSIONPARAMS:
        case REQUEST_GETTABLENAMES:
        case REQUEST_ADDPASSWORD:
        case REQUEST_DELPASSWORD:
        case REQUEST_DELALLPASSWORDS:
        // Not the commit: one whose answer was lost may have been carried out.
        case REQUEST_STARTTRANS:
        case REQUEST_ROLLBACKTRANS:
        case REQUEST_BACKUPINFO:
        case REQUEST_SETINDEXNAME:
        case REQUEST_SETTOBEGIN:
        case REQUEST_SETTOEND:
        case REQUEST_SETTORECNO:
        case REQUEST_SETTOCURSOR:
        // Reads carry the client's position, which the server takes again
        // after a reconnect: a second run reads the same records. (A read
        // for edit may lock: its cursor asks again itself, after giving
        // back the lock the lost run may hold.)
        case REQUEST_CLONECURRECORD:
        case REQUEST_GETNEXTRECORD:
        case REQUEST_GETPRIORRECORD:
        case REQUEST_GETBLOB:
        case REQUEST_GETBLOBSIZE:
        case REQUEST_GETFILTEROPTIMIZELEVEL:
        // Block reads from a fixed place; the next and prior blocks go on
        // from the server's own position, which a lost reply moved.
        case REQUEST_READFIRSTRECORDBLOCK:
        case REQUEST_READLASTRECORDBLOCK:
        case REQUEST_READABSOLUTERECORDBLOCK:
        case REQUEST_READBOOKMARKRECORDBLOCK:
        case REQUEST_REFRESHRECORDBLOCK:
        case REQUEST_FLUSHBUFFERS:
        case REQUEST_FLUSHOSBUFFERS:
        case REQUEST_REFRESH:
        case REQUEST_SETTOBOOKMARK:
        case REQUEST_FIND:
        case REQUEST_LOCATE:
        case REQUEST_SETRANGE:
        case REQUEST_RESETRANGE:
        case REQUEST_GETDATAHEADER:
        case REQUEST_TABLEEXISTS:
        case REQUEST_TABLESIZE:
        case REQUEST_TEXTINDEXPARAMS:
            return true;
        // A code not listed above, including a newly added one, counts as not repeatable until
        // someone puts it in the list.
        default:
            return false;
    }
}

// The order of these four calls is the wire format, and ReadConnectParams repeats it. The version
// goes first in both this message and the reconnect one.
void WriteConnectParams(TRemoteItemWriter& Writer, const TConnectParams& Params) {
    Writer.WriteInteger<std::uint64_t>(Params.ClientVersion);
    Writer.WriteInteger<std::uint8_t>(Params.Encryption ? 1 : 0);
    Writer.WriteText(ShortText(Params.ClientName));
    Writer.WriteInteger<std::uint32_t>(Params.ThreadID);
}

TConnectParams ReadConnectParams(TRemoteItemReader& Reader) {
    TConnectParams Params;
    Params.ClientVersion = Reader.ReadInteger<std::uint64_t>();
    // Any nonzero byte reads as true, though the writer sends only 0 or 1.
    Params.Encryption = Reader.ReadInteger<std::uint8_t>() != 0;
    Params.ClientName = Reader.ReadText();
    Params.ThreadID = Reader.ReadInteger<std::uint32_t>();
    return Params;
}

// Same items as the connect request, with SessionID between the version and the encryption flag.
// The two messages are therefore not interchangeable: a connect reader would meet the 4-byte
// session id where it wants a 1-byte flag.
void WriteReconnectParams(TRemoteItemWriter& Writer, const TReconnectParams& Params) {
    Writer.WriteInteger<std::uint64_t>(Params.ClientVersion);
    Writer.WriteInteger<std::uint32_t>(Params.SessionID);
    Writer.WriteInteger<std::uint8_t>(Params.Encryption ? 1 : 0);
    Writer.WriteText(ShortText(Params.ClientName));
    Writer.WriteInteger<std::uint32_t>(Params.ThreadID);
}

TReconnectParams ReadReconnectParams(TRemoteItemReader& Reader) {
    TReconnectParams Params;
    Params.ClientVersion = Reader.ReadInteger<std::uint64_t>();
    Params.SessionID = Reader.ReadInteger<std::uint32_t>();
    Params.Encryption = Reader.ReadInteger<std::uint8_t>() != 0;
    Params.ClientName = Reader.ReadText();
    Params.ThreadID = Reader.ReadInteger<std::uint32_t>();
    return Params;
}

void WriteConnectReply(TRemoteItemWriter& Writer, const TConnectReply& Reply) {
    Writer.WriteInteger<std::uint32_t>(Reply.SessionID);
    Writer.WriteInteger<std::uint64_t>(Reply.ServerVersion);
    // The gate uses the version carried in the reply itself, so no PeerVersion is needed, but
    // ServerVersion must be written before this point for the reader to make the same choice.
    if (Reply.ServerVersion >= RemoteConnectExtraVersion) Writer.WriteInteger<std::uint32_t>(Reply.Extra);
    Writer.WriteText(ShortText(Reply.Text));
}

TConnectReply ReadConnectReply(TRemoteItemReader& Reader) {
    TConnectReply Reply;
    Reply.SessionID = Reader.ReadInteger<std::uint32_t>();
    Reply.ServerVersion = Reader.ReadInteger<std::uint64_t>();
    // With ServerVersion 42299 nothing is read here, Extra keeps its default 0 and the next item
    // is taken as Text. With 42300 the next item is Extra and the text follows it.
    if (Reply.ServerVersion >= RemoteConnectExtraVersion) Reply.Extra = Reader.ReadInteger<std::uint32_t>();
    Reply.Text = Reader.ReadText();
    return Reply;
}

// Cuts both texts itself, so it gives the same size for full texts as for ones the caller has
// already cut.
std::uint32_t LoginBlockSize(std::string_view UserName, std::string_view Password) {
    // The 2 stands for the two length bytes, one before each text.
    const std::uint32_t Plain =
        std::uint32_t(ShortText(UserName).size() + ShortText(Password).size() + 2);
    // Integer division rounds up to a multiple of 8. A 3-byte user and a 6-byte password give 11,
    // then 18 / 8 = 2, so 16. Two empty texts give 2 and so 8, which is LoginBlockMin; two of 255
    // bytes give exactly 512, which is LoginBlockMax.
    return (Plain + 7) / 8 * 8;
}

void WriteLogin(TRemoteItemWriter& Writer, std::string_view UserName, std::string_view Password, void* Cipher) {
    // Both texts are cut before anything is measured, so that the size, the length bytes and the
    // copies below agree. A length above 255 would not fit its single byte.
    UserName = ShortText(UserName);
    Password = ShortText(Password);
    const std::uint32_t Size = LoginBlockSize(UserName, Password);
    // Starting from zeros gives the padding behind the password a fixed value.
    std::vector<std::uint8_t> Block(Size, 0);
    // For user "ann" and password "secret" the 16-byte block holds 3 at offset 0, the user at 1 to
    // 3, 6 at offset 4, the password at 5 to 10, and zeros at 11 to 15.
    Block[0] = std::uint8_t(UserName.size());
    std::copy(UserName.begin(), UserName.end(), Block.begin() + 1);
    Block[1 + UserName.size()] = std::uint8_t(Password.size());
    std::copy(Password.begin(), Password.end(), Block.begin() + 2 + std::ptrdiff_t(UserName.size()));
    // Enciphers the whole block in place, padding and length bytes included, so this must come
    // after the block is filled and before it is written. Size itself travels in clear, as the
    // item ahead of the block.
    Engine().EncryptBuffer(Cipher, Block.data(), std::int32_t(Size));
    Writer.WriteInteger<std::uint32_t>(Size);
    Writer.WriteItem(Block.data(), Size);
}

// Checks the outer form first, then deciphers, then checks the lengths found inside. A returned
// value means only that the layout holds together; whether the user and password are right is for
// the caller to decide.
std::optional<TLoginData> ReadLogin(TRemoteItemReader& Reader, void* Cipher) {
    std::span<const std::uint8_t> SizeItem;
    std::span<const std::uint8_t> BlockItem;
    // The width is tested before GetLittleEndian below reads four bytes from the item.
    if (!Reader.TryReadItemView(SizeItem) || SizeItem.size() != sizeof(std::uint32_t)) return std::nullopt;
    if (!Reader.TryReadItemView(BlockItem)) return std::nullopt;
    const std::uint32_t Size = GetLittleEndian<std::uint32_t>(SizeItem.data());
    // The lower limit makes Block[0] exist, and the upper one bounds the copy made next. The
    // multiple of 8 matches what LoginBlockSize produces.
    if (Size != BlockItem.size() || Size % 8 != 0 || Size < LoginBlockMin || Size > LoginBlockMax)
        return std::nullopt;
    // The item view is read-only and deciphering works in place, so it needs a copy of its own.
    std::vector<std::uint8_t> Block(BlockItem.begin(), BlockItem.end());
    Engine().DecryptBuffer(Cipher, Block.data(), std::int32_t(Size));
    const std::size_t UserLength = Block[0];
    // Keeps the password's length byte inside the block before it is read. With Size 16 a user
    // length of 14 passes, its password length being the last byte at offset 15, while 15 gives 17
    // and is refused.
    if (2 + UserLength > Size) return std::nullopt;
    const std::size_t PasswordLength = Block[1 + UserLength];
    // Both lengths come from single bytes and are added as size_t, so the sum cannot wrap. With
    // Size 16 and a 3-byte user, the password may be at most 11 bytes long. Padding bytes behind
    // it are not examined.
    if (2 + UserLength + PasswordLength > Size) return std::nullopt;
    TLoginData Data;
    Data.UserName.assign(Block.begin() + 1, Block.begin() + 1 + std::ptrdiff_t(UserLength));
    Data.Password.assign(Block.begin() + 2 + std::ptrdiff_t(UserLength),
                         Block.begin() + 2 + std::ptrdiff_t(UserLength + PasswordLength));
    return Data;
}

// The widths differ from item to item: LockWaitTime and ProgressSteps take two bytes, the others
// one. Widening a field in TSessionParams therefore also means changing the width here and in
// ReadSessionParams.
void WriteSessionParams(TRemoteItemWriter& Writer, const TSessionParams& Params) {
    Writer.WriteInteger<std::uint8_t>(Params.ForceBufferFlush ? 1 : 0);
    Writer.WriteInteger<std::uint8_t>(Params.StrictChangeDetection ? 1 : 0);
    Writer.WriteInteger<std::uint8_t>(Params.LockRetryCount);
    Writer.WriteInteger<std::uint16_t>(Params.LockWaitTime);
    Writer.WriteInteger<std::uint8_t>(Params.LockProtocol);
    Writer.WriteInteger<std::uint16_t>(Params.ProgressSteps);
}

// Values are taken as they arrive, without a range check, so limits on retries, wait time or
// protocol are up to the caller.
TSessionParams ReadSessionParams(TRemoteItemReader& Reader) {
    TSessionParams Params;
    Params.ForceBufferFlush = Reader.ReadInteger<std::uint8_t>() != 0;
    Params.StrictChangeDetection = Reader.ReadInteger<std::uint8_t>() != 0;
    Params.LockRetryCount = Reader.ReadInteger<std::uint8_t>();
    Params.LockWaitTime = Reader.ReadInteger<std::uint16_t>();
    Params.LockProtocol = Reader.ReadInteger<std::uint8_t>();
    Params.ProgressSteps = Reader.ReadInteger<std::uint16_t>();
    return Params;
}

void WriteTextItem(TRemoteItemWriter& Writer, std::string_view Text) { Writer.WriteText(ShortText(Text)); }

void WriteHandle(TRemoteItemWriter& Writer, std::uint32_t Handle) { Writer.WriteInteger<std::uint32_t>(Handle); }

std::uint32_t ReadHandle(TRemoteItemReader& Reader) { return Reader.ReadInteger<std::uint32_t>(); }

void WriteOpenDirectory(TRemoteItemWriter& Writer, const TOpenDirectoryRequest& Request, std::uint32_t PeerVersion) {
    Writer.WriteText(ShortText(Request.DatabaseName));
    // For an older peer KeepTablesOpen is dropped without notice, and the message ends after the
    // name.
    if (PeerVersion >= RemoteKeepOpenVersion) Writer.WriteInteger<std::uint8_t>(Request.KeepTablesOpen ? 1 : 0);
}

TOpenDirectoryRequest ReadOpenDirectory(TRemoteItemReader& Reader, std::uint32_t PeerVersion) {
    TOpenDirectoryRequest Request;
    Request.DatabaseName = Reader.ReadText();
    // The caller must pass the version the writer went by. If this end assumed 41700 and the
    // writer 41699, the flag would be asked for but missing, and the reader would raise. Below the
    // gate the flag stays false.
    if (PeerVersion >= RemoteKeepOpenVersion) Request.KeepTablesOpen = Reader.ReadInteger<std::uint8_t>() != 0;
    return Request;
}

void WriteOpenDirectoryReply(TRemoteItemWriter& Writer, const TOpenDirectoryReply& Reply) {
    Writer.WriteInteger<std::uint32_t>(Reply.Handle);
    Writer.WriteInteger<std::uint8_t>(Reply.ReadOnly ? 1 : 0);
}

TOpenDirectoryReply ReadOpenDirectoryReply(TRemoteItemReader& Reader) {
    TOpenDirectoryReply Reply;
    Reply.Handle = Reader.ReadInteger<std::uint32_t>();
    Reply.ReadOnly = Reader.ReadInteger<std::uint8_t>() != 0;
    return Reply;
}

// An empty list is still written, as a count of 0, so the items after it keep their places. Order
// and duplicates are kept.
void WriteNameList(TRemoteItemWriter& Writer, const std::vector<std::string>& Names) {
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Names.size()));
    for (const std::string& Name : Names) Writer.WriteText(ShortText(Name));
}

std::vector<std::string> ReadNameList(TRemoteItemReader& Reader) {
    // The count also marks where the list ends, since in backup and restore requests flags follow
    // the names. It comes from the other end, so it only limits the loop and reserves no memory.
    const std::uint32_t Count = Reader.ReadInteger<std::uint32_t>();
    std::vector<std::string> Names;
    while (Names.size() < Count && Reader.ItemsLeft()) Names.push_back(Reader.ReadText());
    // Reached with too few names when the items run out first: a count of 3 followed by two last
    // texts ends the loop at 2 and raises.
    if (Names.size() != Count) RaiseRemoteItemError();
    return Names;
}

void WriteStartTransaction(TRemoteItemWriter& Writer, std::uint32_t Handle, const std::vector<std::string>& Tables,
                           std::uint32_t PeerVersion) {
    Writer.WriteInteger<std::uint32_t>(Handle);
    // A peer below the gate gets the handle alone, so the choice of tables does not reach it. From
    // the gate on the list is sent even when empty.
    if (PeerVersion >= RemoteTransactionTablesVersion) WriteNameList(Writer, Tables);
}

void WriteCommit(TRemoteItemWriter& Writer, const TCommitRequest& Request) {
    Writer.WriteInteger<std::uint32_t>(Request.Handle);
    // Both flags are one byte wide, so swapping them on one side would pass the width checks and
    // quietly exchange their meanings.
    Writer.WriteInteger<std::uint8_t>(Request.EndTransaction ? 1 : 0);
    Writer.WriteInteger<std::uint8_t>(Request.OSFlush ? 1 : 0);
}

TCommitRequest ReadCommit(TRemoteItemReader& Reader) {
    TCommitRequest Request;
    Request.Handle = Reader.ReadInteger<std::uint32_t>();
    Request.EndTransaction = Reader.ReadInteger<std::uint8_t>() != 0;
    Request.OSFlush = Reader.ReadInteger<std::uint8_t>() != 0;
    return Request;
}

namespace {

// The single-byte form of a bool, the same as the functions above write out by hand.
void WriteFlag(TRemoteItemWriter& Writer, bool Flag) { Writer.WriteInteger<std::uint8_t>(Flag ? 1 : 0); }
bool ReadFlag(TRemoteItemReader& Reader) { return Reader.ReadInteger<std::uint8_t>() != 0; }

}  // namespace

void WriteBackupRequest(TRemoteItemWriter& Writer, const TBackupRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    Writer.WriteText(ShortText(Request.FileName));
    Writer.WriteText(ShortText(Request.Description));
    Writer.WriteInteger<std::uint8_t>(Request.Compression);
    // Carries its own count, which lets the two flags follow it without a separator.
    WriteNameList(Writer, Request.Tables);
    WriteFlag(Writer, Request.WantProgress);
    WriteFlag(Writer, Request.WantLog);
}

TBackupRequest ReadBackupRequest(TRemoteItemReader& Reader) {
    TBackupRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.FileName = Reader.ReadText();
    Request.Description = Reader.ReadText();
    Request.Compression = Reader.ReadInteger<std::uint8_t>();
    Request.Tables = ReadNameList(Reader);
    Request.WantProgress = ReadFlag(Reader);
    Request.WantLog = ReadFlag(Reader);
    return Request;
}

void WriteBackupInfoRequest(TRemoteItemWriter& Writer, const TBackupInfoRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    Writer.WriteText(ShortText(Request.FileName));
}

TBackupInfoRequest ReadBackupInfoRequest(TRemoteItemReader& Reader) {
    TBackupInfoRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.FileName = Reader.ReadText();
    return Request;
}

void WriteBackupInfoReply(TRemoteItemWriter& Writer, const TBackupInfoReply& Reply) {
    // The description, time and tables follow even when Result is false, because
    // ReadBackupInfoReply reads all four parts whatever the flag says.
    WriteFlag(Writer, Reply.Result);
    Writer.WriteText(ShortText(Reply.Description));
    // Days with a fraction for the time of day: 2.25 is 1 January 1900, 06:00.
    Writer.WriteDouble(Reply.DateTime);
    WriteNameList(Writer, Reply.Tables);
}

TBackupInfoReply ReadBackupInfoReply(TRemoteItemReader& Reader) {
    TBackupInfoReply Reply;
    Reply.Result = ReadFlag(Reader);
    Reply.Description = Reader.ReadText();
    Reply.DateTime = Reader.ReadDouble();
    Reply.Tables = ReadNameList(Reader);
    return Reply;
}

// Laid out like the backup request but without the description and compression, so the table list
// comes straight after the file name.
void WriteRestoreRequest(TRemoteItemWriter& Writer, const TRestoreRequest& Request) {
    WriteHandle(Writer, Request.Handle);
    Writer.WriteText(ShortText(Request.FileName));
    WriteNameList(Writer, Request.Tables);
    WriteFlag(Writer, Request.WantProgress);
    WriteFlag(Writer, Request.WantLog);
}

TRestoreRequest ReadRestoreRequest(TRemoteItemReader& Reader) {
    TRestoreRequest Request;
    Request.Handle = ReadHandle(Reader);
    Request.FileName = Reader.ReadText();
    Request.Tables = ReadNameList(Reader);
    Request.WantProgress = ReadFlag(Reader);
    Request.WantLog = ReadFlag(Reader);
    return Request;
}

void WriteBackupResult(TRemoteItemWriter& Writer, bool Result) { WriteFlag(Writer, Result); }

bool ReadBackupResult(TRemoteItemReader& Reader) { return ReadFlag(Reader); }

void WriteErrorReply(TRemoteItemWriter& Writer, const TErrorReplyContext& Context, std::uint32_t PeerVersion) {
    // All eight texts are written in array order, with no count. An empty one still takes its
    // place, since the position is all that tells a table name from a field name.
    for (const std::string& Text : Context.Texts) Writer.WriteText(ShortText(Text));
    // An older peer gets the eight texts and no position. The two numbers come last, so the items
    // before them are the same for every version.
    if (PeerVersion >= RemoteErrorPositionVersion) {
        Writer.WriteInteger<std::int32_t>(Context.Line);
        Writer.WriteInteger<std::int32_t>(Context.Column);
    }
}

// Must be written before the callback's own items: the receiver reads it first to know which
// reader fits the rest.
void WriteCallbackSubCode(TRemoteItemWriter& Writer, std::uint16_t SubCode) {
    Writer.WriteInteger<std::uint16_t>(SubCode);
}

std::uint16_t ReadCallbackSubCode(TRemoteItemReader& Reader) { return Reader.ReadInteger<std::uint16_t>(); }

void WriteProcedureProgress(TRemoteItemWriter& Writer, const TProcedureProgress& Progress) {
    Writer.WriteText(ShortText(Progress.Status));
    // Sent as given, without being held to 100.
    Writer.WriteInteger<std::uint16_t>(Progress.PercentDone);
    Writer.WriteInteger<std::uint8_t>(Progress.Abort ? 1 : 0);
}

TProcedureProgress ReadProcedureProgress(TRemoteItemReader& Reader) {
    TProcedureProgress Progress;
    Progress.Status = Reader.ReadText();
    Progress.PercentDone = Reader.ReadInteger<std::uint16_t>();
    Progress.Abort = Reader.ReadInteger<std::uint8_t>() != 0;
    return Progress;
}

void WriteBackupProgress(TRemoteItemWriter& Writer, const TBackupProgress& Progress) {
    Writer.WriteText(ShortText(Progress.Text));
    Writer.WriteInteger<std::uint16_t>(Progress.PercentDone);
}

TBackupProgress ReadBackupProgress(TRemoteItemReader& Reader) {
    TBackupProgress Progress;
    Progress.Text = Reader.ReadText();
    Progress.PercentDone = Reader.ReadInteger<std::uint16_t>();
    return Progress;
}

// The byte is passed on unchanged, not reduced to 0 or 1 as the flags are, and ReadCallbackAnswer
// returns it the same way.
void WriteCallbackAnswer(TRemoteItemWriter& Writer, std::uint8_t Answer) { Writer.WriteInteger<std::uint8_t>(Answer); }

std::uint8_t ReadCallbackAnswer(TRemoteItemReader& Reader) { return Reader.ReadInteger<std::uint8_t>(); }

}  // namespace rezezo
