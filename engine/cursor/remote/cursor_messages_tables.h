// The messages of a remote cursor's table maintenance, one writer and one
// reader each, shared by the client, the server and the test peers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

// The requests that are texts, then flags, after the handle:
//   440 table name;
//   490 table name, VerifyOnly, AfterUpgrade, HasProgressHandler,
//       HasLogHandler, ForceIndexRebuild (the reply: the table was sound);
//   500 table name, HasProgressHandler, HasLogHandler;
//   510 nothing (the reply: the state);
//   520 table name;
//   530 table name, new name;
//   540 table name, index name, NoBackup, HasPercentHandler;
//   550 new database, new table name, CopyIndexes, HasPercentHandler (the
//       reply: the state).
// Texts are at most 255 bytes.
struct TTableRequest {
    std::uint32_t Handle = 0;
    std::vector<std::string> Texts;
    std::vector<bool> Flags;
    bool operator==(const TTableRequest&) const = default;
};
void WriteTableRequest(TRemoteItemWriter& Writer, const TTableRequest& Request);
TTableRequest ReadTableRequest(TRemoteItemReader& Reader, std::size_t TextCount, std::size_t FlagCount);

// 440's reply: the header (exactly 512 bytes) and the password that opens
// it.
struct TDataHeaderReply {
    THeaderImage Header{};
    std::string Password;
    bool operator==(const TDataHeaderReply&) const = default;
};
void WriteDataHeaderReply(TRemoteItemWriter& Writer, const TDataHeaderReply& Reply);
TDataHeaderReply ReadDataHeaderReply(TRemoteItemReader& Reader);

// The count a maintenance run gives (540's records written, 560's records
// imported, 570's lines exported): one more item after what the reply
// carries otherwise, so that a peer that reads only that part is not
// disturbed, and a reply without it counts 0.
void WriteRunCount(TRemoteItemWriter& Writer, std::uint32_t Count);
std::uint32_t ReadRunCount(TRemoteItemReader& Reader);

}  // namespace rezezo
