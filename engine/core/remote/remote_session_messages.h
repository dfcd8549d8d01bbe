// The session-level messages of the remote protocol, one writer and one
// reader each, so that the client session and the server's handlers read
// and write the same bytes. Version gates are parameters: each end passes
// the version it goes by (the lower of the two ends').
//
// The API, for either end:
//   requests:  Write<Name>(writer, values) after TRemoteItemWriter::Begin,
//              Read<Name>(reader) -> values, on the items of a decoded
//              message (TRemoteItemReader);
//   replies:   the reply code travels in the header; WriteErrorReply and
//              the callback writers fill the items.
// Every reader raises 15002 for an item that is missing, too long or of the
// wrong width (TRemoteItemReader), and writes nothing it then has to undo.
// The login block is the one message that refuses without raising: a
// malformed block is the server's 11287, not a broken stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/remote/remote_items.h"
#include "engine/core/request_codes.h"

namespace rezezo {

// The protocol version this engine speaks.
inline constexpr std::uint64_t RemoteProtocolVersion = 42600;
// From this server version the connect reply carries one more u32.
inline constexpr std::uint64_t RemoteConnectExtraVersion = 42300;
// From this server version request 60 carries the keep-open byte.
inline constexpr std::uint32_t RemoteKeepOpenVersion = 41700;
// From this server version request 110 carries its table names.
inline constexpr std::uint32_t RemoteTransactionTablesVersion = 40600;

// A second run of the request changes nothing on the server, so it may be
// sent again when its reply was lost.
bool IsRepeatableRequest(TRequestCode Code);

// ---- Handshake (0, 10) ----
struct TConnectParams {
    std::uint64_t ClientVersion = RemoteProtocolVersion;
    bool Encryption = false;
    std::string ClientName;  // computer name followed by the decimal process id
    std::uint32_t ThreadID = 0;
};
void WriteConnectParams(TRemoteItemWriter& Writer, const TConnectParams& Params);
TConnectParams ReadConnectParams(TRemoteItemReader& Reader);

struct TReconnectParams {
    std::uint64_t ClientVersion = RemoteProtocolVersion;
    std::uint32_t SessionID = 0;
    bool Encryption = false;
    std::string ClientName;
    std::uint32_t ThreadID = 0;
};
void WriteReconnectParams(TRemoteItemWriter& Writer, const TReconnectParams& Params);
TReconnectParams ReadReconnectParams(TRemoteItemReader& Reader);

// Reply 0 to request 0: Extra travels only when ServerVersion is 42300 or
// later (the reader goes by the version it has just read).
struct TConnectReply {
    std::uint32_t SessionID = 0;
    std::uint64_t ServerVersion = 0;
    std::uint32_t Extra = 0;
    std::string Text;
};
void WriteConnectReply(TRemoteItemWriter& Writer, const TConnectReply& Reply);
TConnectReply ReadConnectReply(TRemoteItemReader& Reader);

// ---- Login (20) ----
// The block's size S: both lengths + 2, rounded up to 8.
std::uint32_t LoginBlockSize(std::string_view UserName, std::string_view Password);
// Items: S (4 bytes), then the S-byte block (length byte and bytes of the
// user, then of the password, zero-filled), enciphered with Cipher, the
// session cipher. Texts are cut to 255 bytes.
void WriteLogin(TRemoteItemWriter& Writer, std::string_view UserName, std::string_view Password, void* Cipher);
struct TLoginData {
    std::string UserName;
    std::string Password;
};
// The user and password, or none for a refused block: a size item not 4
// bytes long, S unequal to the block's length, S not a multiple of 8, below
// 8 or above 512, a length pointing past the block, or items missing.
std::optional<TLoginData> ReadLogin(TRemoteItemReader& Reader, void* Cipher);
inline constexpr std::uint32_t LoginBlockMin = 8;
inline constexpr std::uint32_t LoginBlockMax = 512;

// ---- Session parameters (40) ----
struct TSessionParams {
    bool ForceBufferFlush = false;
    bool StrictChangeDetection = false;
    std::uint8_t LockRetryCount = 15;
    std::uint16_t LockWaitTime = 100;
    std::uint8_t LockProtocol = 0;
    std::uint16_t ProgressSteps = 20;
    bool operator==(const TSessionParams&) const = default;
};
void WriteSessionParams(TRemoteItemWriter& Writer, const TSessionParams& Params);
TSessionParams ReadSessionParams(TRemoteItemReader& Reader);

// ---- Passwords (80, 90) and other one-text requests ----
void WriteTextItem(TRemoteItemWriter& Writer, std::string_view Text);  // cut to 255 bytes
// Ping (1), logout (30) and 100 have no items.

// ---- Directories (60, 70, 50, 450) and transactions (110, 120, 130) ----
// Every directory request starts with the directory's 4-byte handle,
// except 60, which opens one.
void WriteHandle(TRemoteItemWriter& Writer, std::uint32_t Handle);
std::uint32_t ReadHandle(TRemoteItemReader& Reader);

struct TOpenDirectoryRequest {
    std::string DatabaseName;
    bool KeepTablesOpen = false;  // travels to servers from 41700 on
};
void WriteOpenDirectory(TRemoteItemWriter& Writer, const TOpenDirectoryRequest& Request, std::uint32_t PeerVersion);
TOpenDirectoryRequest ReadOpenDirectory(TRemoteItemReader& Reader, std::uint32_t PeerVersion);
struct TOpenDirectoryReply {
    std::uint32_t Handle = 0;
    bool ReadOnly = false;
};
void WriteOpenDirectoryReply(TRemoteItemWriter& Writer, const TOpenDirectoryReply& Reply);
TOpenDirectoryReply ReadOpenDirectoryReply(TRemoteItemReader& Reader);

// A count (4 bytes), then one text per name. The reader takes names while
// items remain and never sizes anything from the count; a count that
// disagrees with the names is 15002.
void WriteNameList(TRemoteItemWriter& Writer, const std::vector<std::string>& Names);
std::vector<std::string> ReadNameList(TRemoteItemReader& Reader);

// 110: the handle, then from 40600 on the table list (count 0 for none).
void WriteStartTransaction(TRemoteItemWriter& Writer, std::uint32_t Handle, const std::vector<std::string>& Tables,
                           std::uint32_t PeerVersion);
// 120: the handle, EndTransaction, OSFlush.
struct TCommitRequest {
    std::uint32_t Handle = 0;
    bool EndTransaction = true;
    bool OSFlush = false;
};
void WriteCommit(TRemoteItemWriter& Writer, const TCommitRequest& Request);
TCommitRequest ReadCommit(TRemoteItemReader& Reader);

// ---- Backup and restore (131, 132, 133) ----
// Each starts with the directory's handle. The file name and the table
// names travel as given; the reply of 131 and 133 is one result byte.
struct TBackupRequest {
    std::uint32_t Handle = 0;
    std::string FileName;
    std::string Description;
    std::uint8_t Compression = 0;
    std::vector<std::string> Tables;
    bool WantProgress = false;
    bool WantLog = false;
};
void WriteBackupRequest(TRemoteItemWriter& Writer, const TBackupRequest& Request);
TBackupRequest ReadBackupRequest(TRemoteItemReader& Reader);
// 132: the handle and the file name.
struct TBackupInfoRequest {
    std::uint32_t Handle = 0;
    std::string FileName;
};
void WriteBackupInfoRequest(TRemoteItemWriter& Writer, const TBackupInfoRequest& Request);
TBackupInfoRequest ReadBackupInfoRequest(TRemoteItemReader& Reader);
struct TBackupInfoReply {
    bool Result = false;
    std::string Description;
    double DateTime = 0;  // days since 30 December 1899
    std::vector<std::string> Tables;
};
void WriteBackupInfoReply(TRemoteItemWriter& Writer, const TBackupInfoReply& Reply);
TBackupInfoReply ReadBackupInfoReply(TRemoteItemReader& Reader);
struct TRestoreRequest {
    std::uint32_t Handle = 0;
    std::string FileName;
    std::vector<std::string> Tables;
    bool WantProgress = false;
    bool WantLog = false;
};
void WriteRestoreRequest(TRemoteItemWriter& Writer, const TRestoreRequest& Request);
TRestoreRequest ReadRestoreRequest(TRemoteItemReader& Reader);
// The result byte of 131 and 133.
void WriteBackupResult(TRemoteItemWriter& Writer, bool Result);
bool ReadBackupResult(TRemoteItemReader& Reader);

// ---- Replies ----
// An error reply's context; the code travels in the header. Line and
// column follow from PeerVersion 40900 on.
struct TErrorReplyContext {
    std::array<std::string, 8> Texts;  // user, database, table, field, index, message, procedure, event
    std::int32_t Line = 0;
    std::int32_t Column = 0;
};
void WriteErrorReply(TRemoteItemWriter& Writer, const TErrorReplyContext& Context, std::uint32_t PeerVersion);

// Callbacks (reply code 11284): the sub-code, then the sub-code's items.
inline constexpr std::uint16_t CallbackPassword = 0;           // no items; answer 1 when a password was supplied
inline constexpr std::uint16_t CallbackProcedureProgress = 7;  // status, percent (2), abort (1); answer abort
inline constexpr std::uint16_t CallbackBackupProgress = 4;     // text, percent (2); no answer
inline constexpr std::uint16_t CallbackBackupLog = 5;          // text; no answer
void WriteCallbackSubCode(TRemoteItemWriter& Writer, std::uint16_t SubCode);
std::uint16_t ReadCallbackSubCode(TRemoteItemReader& Reader);

struct TProcedureProgress {
    std::string Status;
    std::uint16_t PercentDone = 0;
    bool Abort = false;
};
void WriteProcedureProgress(TRemoteItemWriter& Writer, const TProcedureProgress& Progress);
TProcedureProgress ReadProcedureProgress(TRemoteItemReader& Reader);

struct TBackupProgress {
    std::string Text;
    std::uint16_t PercentDone = 0;
};
void WriteBackupProgress(TRemoteItemWriter& Writer, const TBackupProgress& Progress);
TBackupProgress ReadBackupProgress(TRemoteItemReader& Reader);

// The answer (request 780) to sub-codes 0 and 7: one byte.
void WriteCallbackAnswer(TRemoteItemWriter& Writer, std::uint8_t Answer);
std::uint8_t ReadCallbackAnswer(TRemoteItemReader& Reader);

}  // namespace rezezo
