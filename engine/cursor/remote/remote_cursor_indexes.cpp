// The remote cursor's index management and text-index parameters: the
// server builds and drops the trees; the client's table object takes the
// descriptors, and the cursor the state, once the reply is read.
#include <string>

#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/index_descriptor.h"
#include "engine/cursor/remote/cursor_messages_indexes.h"
#include "engine/cursor/remote/remote_cursor_request.h"

namespace rezezo {

void TDataCursor::RemoteAddIndex(bool Primary, const TIndexDescriptor& Definition, bool HasPercentHandler,
                                 bool HasDataLostHandler) {
    TDataTable& T = OpenTable();
    const std::uint32_t Version = GetSession().ServerVersion();
    const TAddIndexRequest Request{RemoteHandle, RemotePosition(), Definition, HasPercentHandler,
                                   HasDataLostHandler};
    RemoteDataLostStopped = false;
    RemoteRequest(
        Primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX,
        [&](TRemoteItemWriter& W) { WriteAddIndex(W, Request, Version); },
        [&](TRemoteItemReader& R) {
            // A build the client told to stop was undone on the server: the
            // definition is not the table's.
            const bool Added = !RemoteDataLostStopped;
            // The server stands at the beginning of the index active before,
            // whose key a new primary changes.
            const bool NewKey = Added && Primary && IndexNumber == 0;
            const TCursorState State = ReadCursorState(R, NewKey ? Definition.KeyLength() : KeyLength());
            if (Added) {
                if (Primary)
                    T.AddPrimaryIndex(Definition);
                else
                    T.AddSecondaryIndex(Definition);
            }
            ClearRange();
            ReloadIndex(IndexNumber);
            RecalcFiltersActive();
            TakeCursorState(State);
        });
}

void TDataCursor::RemoteDeleteIndexes(std::optional<std::uint8_t> Number, std::string_view Name) {
    const TRequestCode Code = Number ? REQUEST_DELETEINDEX : REQUEST_DELETEALLINDEXES;
    RemoteRequest(
        Code,
        [&](TRemoteItemWriter& W) {
            if (Number)
                WriteSetIndexName(W, {RemoteHandle, RemotePosition(), std::string(Name)});
            else
                WriteHandlePosition(W, {RemoteHandle, RemotePosition()});
        },
        [&](TRemoteItemReader& R) {
            // The server stands on index 0, the default primary when the
            // primary went.
            const bool PrimaryGoes = !Number || *Number == 0;
            const TCursorState State =
                ReadCursorState(R, PrimaryGoes ? TIndexDescriptor::DefaultPrimary().KeyLength()
                                               : GetIndexDesc(0).KeyLength());
            ClearRange();
            if (Number) {
                RemoveIndex(*Number, true, true);
            } else {
                for (int n = GetIndexCount(); n >= 0; --n) RemoveIndex(std::uint8_t(n), true, true);
            }
            ReloadIndex(0);
            RecalcFiltersActive();
            TakeCursorState(State);
        });
}

void TDataCursor::RemoteLoadTextIndexParams() {
    TDataTable& T = OpenTable();
    RemoteRequest(
        REQUEST_TEXTINDEXPARAMS, [this](TRemoteItemWriter& W) { WriteHandle(W, RemoteHandle); },
        [&](TRemoteItemReader& R) {
            const TRemoteTextIndexParams Params = ReadTextIndexParams(R);
            StopWords.Clear();
            StopWords.SetLocaleID(T.GetLocaleID());
            if (Params.Words) StopWords.AddAll(*Params.Words);
            SpaceChars = Params.Separators;
            IncludeChars = Params.Includes;
            TextParamsChanged = false;
            TextParamsLoaded = true;
        });
}

}  // namespace rezezo
