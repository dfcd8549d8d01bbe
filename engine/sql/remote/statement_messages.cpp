/*
 * Converts the messages of a remote SQL statement to and from a sequence of items: prepare,
 * execute, save the result, and report progress. Each writer has a reader that takes the same
 * items in the same order; nothing in the stream names a field, so the two must change together.
 * Some items are present only from a certain peer version, and others depend on a kind or flag.
 * Some of those conditions are read from the message itself, while the rest must be passed in by
 * the caller with the values the writer used. The functions keep no state between calls beyond the
 * reader's or writer's position.
 */
#include "engine/sql/remote/statement_messages.h"

namespace rezezo {

namespace {

void WriteFlag(TRemoteItemWriter& Writer, bool Flag) { WriteFlagItem(Writer, Flag); }
bool ReadFlag(TRemoteItemReader& Reader) { return ReadFlagItem(Reader); }

// Copies the bytes into a string of its own, so the result does not depend on the memory behind
// the reader's view.
std::string ViewText(std::span<const std::uint8_t> Item) { return std::string(Item.begin(), Item.end()); }

// A u32 length followed by an item of exactly that many bytes.
void WriteSizedText(TRemoteItemWriter& Writer, std::string_view Text) {
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Text.size()));
    Writer.WriteText(Text);
}
std::string ReadSizedText(TRemoteItemReader& Reader) {
    const auto Length = Reader.ReadInteger<std::uint32_t>();
    const std::span<const std::uint8_t> Item = Reader.ReadItemView();
    // The length is sent twice in effect, once as the u32 and once as the item's own size, and the
    // two must agree. A text of 8 bytes is the integer 8 followed by an item of 8 bytes; an item
    // of 7 or 9 bytes there raises the item error.
    if (Item.size() != Length) RaiseRemoteItemError();
    return ViewText(Item);
}

}  // namespace

// The handle goes first in the prepare, execute and save requests, ahead of anything that depends
// on the peer version.
void WriteStatementHandle(TRemoteItemWriter& Writer, std::uint32_t Handle) {
    Writer.WriteInteger<std::uint32_t>(Handle);
}
std::uint32_t ReadStatementHandle(TRemoteItemReader& Reader) { return Reader.ReadInteger<std::uint32_t>(); }

// ---- 800 ----

void WritePrepareStatement(TRemoteItemWriter& Writer, const TPrepareStatementRequest& Request,
                           std::uint32_t PeerVersion) {
    WriteStatementHandle(Writer, Request.Handle);
    WriteSizedText(Writer, Request.Text);
    WriteFlag(Writer, Request.RequestLive);
    Writer.WriteInteger<std::int32_t>(Request.MaxRowCount);
    // The position comes last, so an older peer gets a shorter message whose earlier items are
    // unchanged. PeerVersion must lead to the same choice on both ends, or the reader looks for
    // two integers that were not sent or leaves two unread.
    if (PeerVersion >= RemoteScriptPositionVersion) {
        Writer.WriteInteger<std::int32_t>(Request.Line);
        Writer.WriteInteger<std::int32_t>(Request.Column);
    }
}

TPrepareStatementRequest ReadPrepareStatement(TRemoteItemReader& Reader, std::uint32_t PeerVersion) {
    // Each field is read in its own statement because every read consumes the next item;
    // reordering these lines would put values in the wrong fields. Line and Column keep their
    // initial values when the peer is too old to send them.
    TPrepareStatementRequest Request;
    Request.Handle = ReadStatementHandle(Reader);
    Request.Text = ReadSizedText(Reader);
    Request.RequestLive = ReadFlag(Reader);
    Request.MaxRowCount = Reader.ReadInteger<std::int32_t>();
    if (PeerVersion >= RemoteScriptPositionVersion) {
        Request.Line = Reader.ReadInteger<std::int32_t>();
        Request.Column = Reader.ReadInteger<std::int32_t>();
    }
    return Request;
}

void WritePrepareReplyHead(TRemoteItemWriter& Writer, const TPrepareReplyHead& Head, std::uint32_t PeerVersion) {
    Writer.WriteInteger<std::uint8_t>(Head.Kind);
    WriteFlag(Writer, Head.LiveResult);
    WriteFlag(Writer, Head.BorrowedResult);
    WriteFlag(Writer, Head.SelectStar);
    if (PeerVersion > RemoteParamCountVersion) Writer.WriteInteger<std::int32_t>(Head.ParamCount);
}

TPrepareReplyHead ReadPrepareReplyHead(TRemoteItemReader& Reader, std::uint32_t PeerVersion) {
    TPrepareReplyHead Head;
    Head.Kind = Reader.ReadInteger<std::uint8_t>();
    // The kind is checked before any further item is read, since it later selects which body
    // follows the head. The type is unsigned, so an upper bound is enough.
    if (Head.Kind > RemoteStatementKindMax) RaiseRemoteItemError();
    Head.LiveResult = ReadFlag(Reader);
    Head.BorrowedResult = ReadFlag(Reader);
    Head.SelectStar = ReadFlag(Reader);
    if (PeerVersion > RemoteParamCountVersion) {
        Head.ParamCount = Reader.ReadInteger<std::int32_t>();
        // The count travels as a signed integer, so a negative value can arrive and is refused
        // here rather than handed to the caller.
        if (Head.ParamCount < 0) RaiseRemoteItemError();
    }
    return Head;
}

void WritePrepareTableName(TRemoteItemWriter& Writer, std::string_view TableName, std::uint32_t PeerVersion) {
    if (PeerVersion >= RemoteTableNameVersion) Writer.WriteText(TableName);
}

std::string ReadPrepareTableName(TRemoteItemReader& Reader, std::uint32_t PeerVersion) {
    // For an older peer nothing is consumed and the name comes back empty, so an empty result can
    // also mean that the name was not sent. Unlike the statement text, this item has no separate
    // length in front of it.
    return PeerVersion >= RemoteTableNameVersion ? Reader.ReadText() : std::string();
}

// ---- The result description ----

void WriteResultDirectory(TRemoteItemWriter& Writer, const TResultDirectory& Directory, bool Live,
                          std::uint32_t PeerVersion) {
    // A result that is not live sends no directory items at all. The reader must be given the same
    // Live value, and it fills in a fixed directory name instead.
    if (!Live) return;
    Writer.WriteText(Directory.DatabaseName);
    if (PeerVersion >= RemoteResultDirectoryHandleVersion) Writer.WriteInteger<std::uint32_t>(Directory.Handle);
}

TResultDirectory ReadResultDirectory(TRemoteItemReader& Reader, bool Live, std::uint32_t PeerVersion) {
    TResultDirectory Directory;
    if (!Live) {
        // This name is supplied locally and no item is consumed, so the next read starts at the
        // cursor information. Handle keeps its initial value, as it also does for a live result
        // from an older peer.
        Directory.DatabaseName = RemoteCannedResultDirectory;
        return Directory;
    }
    Directory.DatabaseName = Reader.ReadText();
    if (PeerVersion >= RemoteResultDirectoryHandleVersion) Directory.Handle = Reader.ReadInteger<std::uint32_t>();
    return Directory;
}

void WriteResultDescription(TRemoteItemWriter& Writer, const TResultDescription& Description, bool Live,
                            bool SelectStar, std::uint32_t PeerVersion) {
    WriteResultDirectory(Writer, Description.Directory, Live, PeerVersion);
    WriteCursorInfo(Writer, Description.Cursor);
    WriteOpenCursorReply(Writer, Description.Open, PeerVersion);
    // Both ends work out from Live and SelectStar whether field definitions follow; no separate
    // marker is sent. A change to that rule therefore alters the message format and has to reach
    // both ends.
    if (ResultCarriesFieldDefs(Live, SelectStar)) WriteFieldDefs(Writer, Description.Fields);
}

TResultDescription ReadResultDescription(TRemoteItemReader& Reader, bool Live, bool SelectStar,
                                         std::uint32_t PeerVersion, const TOpenKeyLength& KeyLengthOf,
                                         const TTableStructureChecks& Checks) {
    TResultDescription Description;
    Description.Directory = ReadResultDirectory(Reader, Live, PeerVersion);
    Description.Cursor = ReadCursorInfo(Reader);
    // KeyLengthOf and Checks are not part of the message. They come from the receiving side and
    // are used only while the open reply is read.
    Description.Open = ReadOpenCursorReply(Reader, KeyLengthOf, PeerVersion, Checks);
    if (ResultCarriesFieldDefs(Live, SelectStar)) Description.Fields = ReadFieldDefs(Reader);
    return Description;
}

void WritePrepareStatementReply(TRemoteItemWriter& Writer, const TPrepareStatementReply& Reply,
                                std::uint32_t PeerVersion) {
    WritePrepareReplyHead(Writer, Reply.Head, PeerVersion);
    if (Reply.Head.Kind == RemoteSelectKind) {
        // A select reply without a Result still writes a default description. The reader decides
        // by the kind alone and would otherwise look for items that are not there.
        WriteResultDescription(Writer, Reply.Result.value_or(TResultDescription{}), Reply.Head.LiveResult,
                               Reply.Head.SelectStar, PeerVersion);
    } else {
        WritePrepareTableName(Writer, Reply.TableName, PeerVersion);
    }
}

TPrepareStatementReply ReadPrepareStatementReply(TRemoteItemReader& Reader, std::uint32_t PeerVersion,
                                                 const TOpenKeyLength& KeyLengthOf,
                                                 const TTableStructureChecks& Checks) {
    TPrepareStatementReply Reply;
    // The head has to be read first: its Kind chooses between a result description and a table
    // name, and its LiveResult and SelectStar control how the description is read.
    Reply.Head = ReadPrepareReplyHead(Reader, PeerVersion);
    if (Reply.Head.Kind == RemoteSelectKind)
        Reply.Result = ReadResultDescription(Reader, Reply.Head.LiveResult, Reply.Head.SelectStar, PeerVersion,
                                             KeyLengthOf, Checks);
    else
        Reply.TableName = ReadPrepareTableName(Reader, PeerVersion);
    return Reply;
}

// ---- 810 ----

void WriteExecuteStatement(TRemoteItemWriter& Writer, std::uint32_t Handle, const TExecuteParams& Params,
                           const TExecuteFlags& Flags, std::uint32_t PeerVersion) {
    WriteStatementHandle(Writer, Handle);
    WriteFieldValues(Writer, Params.Fields, Params.Buffer, Params.Blobs);
    // The plan flag sits between the parameter values and the other flags, not at the end. A newer
    // peer gets four flags and an older one three, so a wrong version would make the reader take
    // GeneratePlan for ProgressWanted and shift the rest.
    if (PeerVersion >= RemotePlanVersion) WriteFlag(Writer, Flags.GeneratePlan);
    WriteFlag(Writer, Flags.ProgressWanted);
    WriteFlag(Writer, Flags.DataLostWanted);
    WriteFlag(Writer, Flags.LogWanted);
}

TExecuteStatementRequest ReadExecuteStatement(TRemoteItemReader& Reader, std::uint32_t PeerVersion) {
    TExecuteStatementRequest Request;
    Request.Handle = ReadStatementHandle(Reader);
    Request.Params = ReadFieldValues(Reader);
    if (PeerVersion >= RemotePlanVersion) Request.Flags.GeneratePlan = ReadFlag(Reader);
    Request.Flags.ProgressWanted = ReadFlag(Reader);
    Request.Flags.DataLostWanted = ReadFlag(Reader);
    Request.Flags.LogWanted = ReadFlag(Reader);
    return Request;
}

void WriteExecuteReplyHead(TRemoteItemWriter& Writer, const TExecuteReplyHead& Head, bool PlanAsked,
                           std::uint32_t PeerVersion) {
    Writer.WriteDouble(Head.ExecutionTime);
    Writer.WriteInteger<std::int32_t>(Head.RowsAffected);
    // The reply does not say whether a plan is included. PlanAsked must match on both ends, and a
    // plan asked of a peer older than RemotePlanVersion is left out, so the reader then returns
    // Plan at its initial value.
    if (PlanAsked && PeerVersion >= RemotePlanVersion) WriteSizedText(Writer, Head.Plan);
}

TExecuteReplyHead ReadExecuteReplyHead(TRemoteItemReader& Reader, bool PlanAsked, std::uint32_t PeerVersion) {
    TExecuteReplyHead Head;
    Head.ExecutionTime = Reader.ReadDouble();
    Head.RowsAffected = Reader.ReadInteger<std::int32_t>();
    if (PlanAsked && PeerVersion >= RemotePlanVersion) Head.Plan = ReadSizedText(Reader);
    return Head;
}

void WriteTransactionTables(TRemoteItemWriter& Writer, std::span<const std::string> Tables) {
    // The count goes first so that the reader knows where the names end. With no tables the
    // message holds just a zero, and with two it holds the integer 2 and two text items.
    Writer.WriteInteger<std::uint32_t>(std::uint32_t(Tables.size()));
    for (const std::string& Name : Tables) Writer.WriteText(Name);
}

std::vector<std::string> ReadTransactionTables(TRemoteItemReader& Reader) {
    const auto Count = Reader.ReadInteger<std::uint32_t>();
    std::vector<std::string> Tables;
    // The list grows only as names are read: a count beyond the items
    // present ends at the first missing one.
    for (std::uint32_t i = 0; i < Count; ++i) Tables.push_back(Reader.ReadText());
    return Tables;
}

void WriteExecuteStatementReply(TRemoteItemWriter& Writer, const TExecuteStatementReply& Reply, std::uint8_t Kind,
                                bool PlanAsked, std::uint32_t PeerVersion) {
    WriteExecuteReplyHead(Writer, Reply.Head, PlanAsked, PeerVersion);
    // As with prepare, a select without a State writes a default one, because the reader expects
    // the cursor state whenever the kind is select.
    if (Kind == RemoteSelectKind) WriteCursorState(Writer, Reply.State.value_or(TCursorState{}));
    if (Kind == RemoteStartTransactionKind && PeerVersion >= RemoteTransactionTablesVersion)
        WriteTransactionTables(Writer, Reply.Tables);
}

// Neither Kind nor PlanAsked is in this reply, so the caller must keep them from earlier: the kind
// from the prepare reply head, the plan choice from the execute request. KeyLength is also
// supplied by the caller and is needed to read the cursor state. A kind that is neither select nor
// start transaction has the head as its whole reply.
TExecuteStatementReply ReadExecuteStatementReply(TRemoteItemReader& Reader, std::uint8_t Kind, bool PlanAsked,
                                                 std::uint16_t KeyLength, std::uint32_t PeerVersion) {
    TExecuteStatementReply Reply;
    Reply.Head = ReadExecuteReplyHead(Reader, PlanAsked, PeerVersion);
    if (Kind == RemoteSelectKind) Reply.State = ReadCursorState(Reader, KeyLength);
    if (Kind == RemoteStartTransactionKind && PeerVersion >= RemoteTransactionTablesVersion)
        Reply.Tables = ReadTransactionTables(Reader);
    return Reply;
}

// ---- 830 ----

void WriteSaveResult(TRemoteItemWriter& Writer, const TSaveResultRequest& Request) {
    WriteStatementHandle(Writer, Request.Handle);
    Writer.WriteText(Request.DatabaseName);
    Writer.WriteText(Request.TableName);
    WriteFlag(Writer, Request.ReportProgress);
}

TSaveResultRequest ReadSaveResult(TRemoteItemReader& Reader) {
    TSaveResultRequest Request;
    Request.Handle = ReadStatementHandle(Reader);
    Request.DatabaseName = Reader.ReadText();
    Request.TableName = Reader.ReadText();
    Request.ReportProgress = ReadFlag(Reader);
    return Request;
}

// ---- Sub-code 3 ----

void WriteQueryProgressCallback(TRemoteItemWriter& Writer, const TQueryProgressItems& Items) {
    // The percentage and the abort flag go out together, while the answer coming back is a single
    // flag with no percentage.
    Writer.WriteInteger<std::uint16_t>(Items.Percent);
    WriteFlag(Writer, Items.Abort);
}

TQueryProgressItems ReadQueryProgressCallback(TRemoteItemReader& Reader) {
    TQueryProgressItems Items;
    Items.Percent = Reader.ReadInteger<std::uint16_t>();
    Items.Abort = ReadFlag(Reader);
    return Items;
}

void WriteQueryProgressAnswer(TRemoteItemWriter& Writer, bool Abort) { WriteFlag(Writer, Abort); }
bool ReadQueryProgressAnswer(TRemoteItemReader& Reader) { return ReadFlag(Reader); }

}  // namespace rezezo
