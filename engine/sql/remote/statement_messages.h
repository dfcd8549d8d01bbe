// The messages of the statement requests (790-830), their replies, the
// result description of a prepared SELECT and the query-progress callback
// with its answer: one writer and one reader each, so that the remote
// statement handle, the server's handlers and the test peers read and
// write the same bytes.
//
// The peer's version is a parameter: the client passes the server's, the
// server the client's. Every gate adds or drops exactly its item. Texts
// travel as their Windows-1250 bytes; names are at most 255 bytes, kinds
// at most 20, and no reader sizes an allocation from a count it received:
// anything else raises 15002, as does a missing item.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/remote/remote_field_values.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/remote/remote_items.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

// From these peer versions on the messages carry the gated items.
inline constexpr std::uint32_t RemoteTableNameVersion = 40100;       // 800 reply: table name (above: from)
inline constexpr std::uint32_t RemoteParamCountVersion = 40300;      // 800 reply: parameter count (above only)
// RemoteTransactionTablesVersion (remote_session_messages.h): 810 reply of kind 18: table names
inline constexpr std::uint32_t RemoteScriptPositionVersion = 40900;  // 800: line and column
inline constexpr std::uint32_t RemotePlanVersion = 41100;            // 810: plan flag; its reply: the plan
inline constexpr std::uint32_t RemoteResultDirectoryHandleVersion = 42400;  // result description: directory handle

// The highest statement kind a reply may carry (COMMIT).
inline constexpr std::uint8_t RemoteStatementKindMax = 20;
inline constexpr std::uint8_t RemoteSelectKind = 1;
inline constexpr std::uint8_t RemoteStartTransactionKind = 18;

// The callback of a running statement (sub-code 3): percent and abort; the
// answer (780) is the abort flag.
inline constexpr std::uint16_t CallbackQueryProgress = 3;

// The directory a canned result lives in on the client.
inline constexpr std::string_view RemoteCannedResultDirectory = "Remote_Query";

// ---- 790 and 820: one handle ----
// 790: the directory's handle; its reply the statement's handle. 820: the
// statement's handle; its reply has no items.
void WriteStatementHandle(TRemoteItemWriter& Writer, std::uint32_t Handle);
std::uint32_t ReadStatementHandle(TRemoteItemReader& Reader);

// ---- 800 ----
struct TPrepareStatementRequest {
    std::uint32_t Handle = 0;
    std::string Text;
    bool RequestLive = false;
    std::int32_t MaxRowCount = -1;
    std::int32_t Line = 1;  // travel from 40900 on; else 1 and 1
    std::int32_t Column = 1;
    bool operator==(const TPrepareStatementRequest&) const = default;
};
// Handle, the text's length (4), the text, RequestLive, MaxRowCount, from
// 40900 on line and column.
void WritePrepareStatement(TRemoteItemWriter& Writer, const TPrepareStatementRequest& Request,
                           std::uint32_t PeerVersion);
// A length unequal to the text's item is 15002.
TPrepareStatementRequest ReadPrepareStatement(TRemoteItemReader& Reader, std::uint32_t PeerVersion);

// The reply's head: kind, the three result flags, the parameter count
// (above 40300; else 0).
struct TPrepareReplyHead {
    std::uint8_t Kind = 0;
    bool LiveResult = false;
    bool BorrowedResult = false;
    bool SelectStar = false;
    std::int32_t ParamCount = 0;
    bool operator==(const TPrepareReplyHead&) const = default;
};
void WritePrepareReplyHead(TRemoteItemWriter& Writer, const TPrepareReplyHead& Head, std::uint32_t PeerVersion);
TPrepareReplyHead ReadPrepareReplyHead(TRemoteItemReader& Reader, std::uint32_t PeerVersion);
// After the head of any kind but a SELECT: the statement's table name, from
// 40100 on; empty before.
void WritePrepareTableName(TRemoteItemWriter& Writer, std::string_view TableName, std::uint32_t PeerVersion);
std::string ReadPrepareTableName(TRemoteItemReader& Reader, std::uint32_t PeerVersion);

// ---- The result description after a SELECT's head ----
// A live result first names its directory (from 42400 on with the
// directory's handle); a canned one lives in "Remote_Query", handle 0.
struct TResultDirectory {
    std::string DatabaseName;
    std::uint32_t Handle = 0;
    bool operator==(const TResultDirectory&) const = default;
};
void WriteResultDirectory(TRemoteItemWriter& Writer, const TResultDirectory& Directory, bool Live,
                          std::uint32_t PeerVersion);
TResultDirectory ReadResultDirectory(TRemoteItemReader& Reader, bool Live, std::uint32_t PeerVersion);
// Whether the field definitions close the description: not for a live
// result whose fields are the whole table's (SELECT-star), which the
// client completes from the table.
inline bool ResultCarriesFieldDefs(bool Live, bool SelectStar) { return !(Live && SelectStar); }

// The whole description: the directory, the cursor's info, the open
// reply (structure when sent, state, index number), the field definitions.
struct TResultDescription {
    TResultDirectory Directory;
    TCursorInfo Cursor;
    TOpenCursorReply Open;
    std::vector<TFieldDef> Fields;  // written when ResultCarriesFieldDefs
};
void WriteResultDescription(TRemoteItemWriter& Writer, const TResultDescription& Description, bool Live,
                            bool SelectStar, std::uint32_t PeerVersion);
// The client reads the description step by step through its cursor; this
// reader, for peers and tests, reads it whole. KeyLengthOf sizes the
// state's key (TOpenKeyLength); Checks guard the structure's header.
TResultDescription ReadResultDescription(TRemoteItemReader& Reader, bool Live, bool SelectStar,
                                         std::uint32_t PeerVersion, const TOpenKeyLength& KeyLengthOf,
                                         const TTableStructureChecks& Checks = {});

// A whole 800 reply, for peers and tests.
struct TPrepareStatementReply {
    TPrepareReplyHead Head;
    std::optional<TResultDescription> Result;  // kind 1
    std::string TableName;                     // other kinds
};
void WritePrepareStatementReply(TRemoteItemWriter& Writer, const TPrepareStatementReply& Reply,
                                std::uint32_t PeerVersion);
TPrepareStatementReply ReadPrepareStatementReply(TRemoteItemReader& Reader, std::uint32_t PeerVersion,
                                                 const TOpenKeyLength& KeyLengthOf,
                                                 const TTableStructureChecks& Checks = {});

// ---- 810 ----
// The parameter values as the client hands them: Count of the descriptors
// laid out in Buffer, BLOBs as references into Blobs.
struct TExecuteParams {
    std::span<const TFieldDescriptor> Fields;
    std::span<const std::uint8_t> Buffer;
    std::span<const TParamBlobView> Blobs;
};
struct TExecuteFlags {
    bool GeneratePlan = false;  // travels from 41100 on
    bool ProgressWanted = false;
    bool DataLostWanted = false;
    bool LogWanted = false;
    bool operator==(const TExecuteFlags&) const = default;
};
// Handle, the field values (WriteFieldValues: checked whole before any item
// goes in), the plan flag from 41100 on, then the three wanted flags.
void WriteExecuteStatement(TRemoteItemWriter& Writer, std::uint32_t Handle, const TExecuteParams& Params,
                           const TExecuteFlags& Flags, std::uint32_t PeerVersion);
struct TExecuteStatementRequest {
    std::uint32_t Handle = 0;
    TFieldValues Params;  // the receiver's own copies of the BLOBs
    TExecuteFlags Flags;
};
TExecuteStatementRequest ReadExecuteStatement(TRemoteItemReader& Reader, std::uint32_t PeerVersion);

// The reply's head: execution time, rows affected, and, from 41100 on when
// the request asked for it, the plan's length (4) and its text.
struct TExecuteReplyHead {
    double ExecutionTime = 0;
    std::int32_t RowsAffected = 0;
    std::string Plan;
    bool operator==(const TExecuteReplyHead&) const = default;
};
void WriteExecuteReplyHead(TRemoteItemWriter& Writer, const TExecuteReplyHead& Head, bool PlanAsked,
                           std::uint32_t PeerVersion);
// A plan length unequal to its item is 15002.
TExecuteReplyHead ReadExecuteReplyHead(TRemoteItemReader& Reader, bool PlanAsked, std::uint32_t PeerVersion);
// After the head of kind 18, from 40600 on: the count (4) and one name per
// table. A count that more names would have to follow than the reply holds
// is 15002 at the first missing one.
void WriteTransactionTables(TRemoteItemWriter& Writer, std::span<const std::string> Tables);
std::vector<std::string> ReadTransactionTables(TRemoteItemReader& Reader);

// A whole 810 reply, for peers and tests: kind 1 ends with the result
// cursor's state, kind 18 (from 40600 on) with the table names.
struct TExecuteStatementReply {
    TExecuteReplyHead Head;
    std::optional<TCursorState> State;
    std::vector<std::string> Tables;
};
void WriteExecuteStatementReply(TRemoteItemWriter& Writer, const TExecuteStatementReply& Reply, std::uint8_t Kind,
                                bool PlanAsked, std::uint32_t PeerVersion);
TExecuteStatementReply ReadExecuteStatementReply(TRemoteItemReader& Reader, std::uint8_t Kind, bool PlanAsked,
                                                 std::uint16_t KeyLength, std::uint32_t PeerVersion);

// ---- 830 ----
struct TSaveResultRequest {
    std::uint32_t Handle = 0;
    std::string DatabaseName;
    std::string TableName;
    bool ReportProgress = false;
    bool operator==(const TSaveResultRequest&) const = default;
};
void WriteSaveResult(TRemoteItemWriter& Writer, const TSaveResultRequest& Request);
TSaveResultRequest ReadSaveResult(TRemoteItemReader& Reader);

// ---- Sub-code 3 ----
struct TQueryProgressItems {
    std::uint16_t Percent = 0;
    bool Abort = false;
    bool operator==(const TQueryProgressItems&) const = default;
};
void WriteQueryProgressCallback(TRemoteItemWriter& Writer, const TQueryProgressItems& Items);
TQueryProgressItems ReadQueryProgressCallback(TRemoteItemReader& Reader);
void WriteQueryProgressAnswer(TRemoteItemWriter& Writer, bool Abort);
bool ReadQueryProgressAnswer(TRemoteItemReader& Reader);

}  // namespace rezezo
