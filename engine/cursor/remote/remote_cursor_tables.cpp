// The remote cursor's table maintenance: after the local guards the server
// runs the routine on the table the request names (or the cursor's open
// table) and forwards the callbacks the handler flags ask for.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages_definitions.h"
#include "engine/cursor/remote/cursor_messages_tables.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

// Every routine here packs its arguments into a request structure and hands RemoteRequest two
// callbacks, one that writes the request and one that reads the reply. Requests made up only of
// texts and flags share RemoteTableRequest, while create, alter and the text transfers have
// structures of their own. Results come back through variables the reading callback captures by
// reference, so they are valid only once RemoteRequest has returned. The order of texts, flags and
// reads is the order on the wire and has to match the server's.
void TDataCursor::RemoteTableRequest(TRequestCode Code, std::vector<std::string> Texts, std::vector<bool> Flags,
                                     const std::function<void(TRemoteItemReader&)>& Read) {
    const TTableRequest Request{RemoteHandle, std::move(Texts), std::move(Flags)};
    RemoteRequest(
        Code, [&](TRemoteItemWriter& W) { WriteTableRequest(W, Request); },
        [&](TRemoteItemReader& R) {
            // Calling an empty std::function would throw, so a routine with nothing to read may
            // pass none.
            if (Read) Read(R);
        });
}

void TDataCursor::RemoteGetDataHeader(TTableFileHeader& Header, std::string& Password, std::size_t MaxLength) {
    RemoteTableRequest(REQUEST_GETDATAHEADER, {TableName}, {}, [&](TRemoteItemReader& R) {
        // The whole reply is read before Header or Password changes, so a reply refused here
        // leaves both as they were.
        const TDataHeaderReply Reply = ReadDataHeaderReply(R);
        // std::copy checks no bounds: Header.Bytes must be at least as long as the reply's header.
        std::copy(Reply.Header.begin(), Reply.Header.end(), Header.Bytes.begin());
        // A longer password is cut without an error: "geslo" with a MaxLength of 3 gives "ges".
        Password = Reply.Password.substr(0, MaxLength);
    });
}

bool TDataCursor::RemoteRepairTable(bool VerifyOnly, bool AfterUpgrade, bool HasProgressHandler, bool HasLogHandler,
                                    bool ForceIndexRebuild) {
    bool Sound = false;
    // The two handler flags tell the server which callbacks to send while the repair runs; its
    // verdict is a single flag in the final reply.
    RemoteTableRequest(REQUEST_REPAIRTABLE, {TableName},
                       {VerifyOnly, AfterUpgrade, HasProgressHandler, HasLogHandler, ForceIndexRebuild},
                       [&](TRemoteItemReader& R) { Sound = ReadFlagItem(R); });
    return Sound;
}

void TDataCursor::RemoteEmptyTable() {
    // No table name is sent, so the handle alone tells the server which table to empty, and the
    // reply brings the cursor's new state.
    RemoteTableRequest(REQUEST_EMPTYTABLE, {}, {}, [this](TRemoteItemReader& R) { ReadRemoteState(R); });
    // The server's open values went with the table's contents, and its
    // text-index parameters are read again when wanted.
    FreeAllBlobs(true, true);
    TextParamsLoaded = false;
}

void TDataCursor::RemoteCreateTable(const TTableDefinition& Definition) {
    const TCreateTableRequest Request{RemoteHandle, TableName, Options.TemporaryExtensions, Definition};
    RemoteRequest(
        REQUEST_CREATETABLE, [&](TRemoteItemWriter& W) { WriteCreateTable(W, Request); }, [](TRemoteItemReader&) {});
}

void TDataCursor::RemoteAlterTable(const TTableDefinition& Definition, bool NoBackup, bool HasPercentHandler,
                                   bool HasDataLostHandler) {
    const TAlterTableRequest Request{RemoteHandle, TableName, Definition, NoBackup, HasPercentHandler,
                                     HasDataLostHandler};
    RemoteRequest(
        REQUEST_ALTERTABLE, [&](TRemoteItemWriter& W) { WriteAlterTable(W, Request); }, [](TRemoteItemReader&) {});
}

// A null entry inside Fields keeps its place as an empty optional, so a list of a field, a null
// and a field still sends three entries.
std::uint32_t TDataCursor::RemoteTextTransfer(TRequestCode Code, std::string_view FileName, char Delimiter,
                                     std::uint16_t FieldCount, const TFieldDescriptor* const* Fields,
                                     std::string_view DateFormat, std::string_view TimeFormat, char DecimalSeparator,
                                     bool HeaderLine, bool HasPercentHandler) {
    TTextTransferRequest Request;
    Request.Handle = RemoteHandle;
    Request.Position = RemotePosition();
    Request.FileName = FileName;
    Request.Delimiter = Delimiter;
    // Without a list the server sees none, and refuses as the local run
    // does.
    if (Fields != nullptr)
        for (std::uint16_t i = 0; i < FieldCount; ++i)
            Request.Fields.push_back(Fields[i] != nullptr ? std::optional<TFieldDescriptor>(*Fields[i]) : std::nullopt);
    Request.DateFormat = DateFormat;
    Request.TimeFormat = TimeFormat;
    Request.DecimalSeparator = DecimalSeparator;
    Request.HeaderLine = HeaderLine;
    Request.HasPercentHandler = HasPercentHandler;
    std::uint32_t Count = 0;
    RemoteRequest(
        Code, [&](TRemoteItemWriter& W) { WriteTextTransfer(W, Request); },
        [&](TRemoteItemReader& R) {
            // The state precedes the count in the reply, so these two reads cannot change places.
            ReadRemoteState(R);
            Count = ReadRunCount(R);
        });
    return Count;
}

}  // namespace rezezo
