// The remote cursor's table maintenance: after the local guards the server
// runs the routine on the table the request names (or the cursor's open
// table) and forwards the callbacks the handler flags ask for.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/remote/remote_session_messages.h"
#include "engine/cursor/remote/cursor_messages_tables.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

void TDataCursor::RemoteTableRequest(TRequestCode Code, std::vector<std::string> Texts, std::vector<bool> Flags,
                                     const std::function<void(TRemoteItemReader&)>& Read) {
    const TTableRequest Request{RemoteHandle, std::move(Texts), std::move(Flags)};
    RemoteRequest(
        Code, [&](TRemoteItemWriter& W) { WriteTableRequest(W, Request); },
        [&](TRemoteItemReader& R) {
            if (Read) Read(R);
        });
}

void TDataCursor::RemoteGetDataHeader(TTableFileHeader& Header, std::string& Password, std::size_t MaxLength) {
    RemoteTableRequest(REQUEST_GETDATAHEADER, {TableName}, {}, [&](TRemoteItemReader& R) {
        const TDataHeaderReply Reply = ReadDataHeaderReply(R);
        std::copy(Reply.Header.begin(), Reply.Header.end(), Header.Bytes.begin());
        Password = Reply.Password.substr(0, MaxLength);
    });
}

bool TDataCursor::RemoteRepairTable(bool VerifyOnly, bool AfterUpgrade, bool HasProgressHandler, bool HasLogHandler,
                                    bool ForceIndexRebuild) {
    bool Sound = false;
    RemoteTableRequest(REQUEST_REPAIRTABLE, {TableName},
                       {VerifyOnly, AfterUpgrade, HasProgressHandler, HasLogHandler, ForceIndexRebuild},
                       [&](TRemoteItemReader& R) { Sound = ReadFlagItem(R); });
    return Sound;
}

void TDataCursor::RemoteEmptyTable() {
    RemoteTableRequest(REQUEST_EMPTYTABLE, {}, {}, [this](TRemoteItemReader& R) { ReadRemoteState(R); });
    // The server's open values went with the table's contents, and its
    // text-index parameters are read again when wanted.
    FreeAllBlobs(true, true);
    TextParamsLoaded = false;
}

}  // namespace rezezo
