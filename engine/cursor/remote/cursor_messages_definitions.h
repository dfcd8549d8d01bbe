// The messages of a remote cursor that carry descriptors: creating and
// altering a table (470, 480) with the whole definition, and the text
// import and export (560, 570) with their field list. One writer and one
// reader each, shared by the client, the server and the test peers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote/cursor_messages.h"

namespace rezezo {

// The definition as 470 and 480 carry it, in two blocks around the items
// that differ between them:
//   properties: LocaleID (4), UserMajorVersion (2), UserMinorVersion (2),
//     Encrypted (1), Password, Description, IndexPageSize (4),
//     BlobBlockSize (4), LastAutoInc (4), the text-index parameters
//     (HasStopWords selects the list; the two sets);
//   descriptors: the field count (2) and the fields (768 bytes each), the
//     index count (1) and descriptors 0 to the count, then descriptor 31.
// Texts are at most 255 bytes and the index count at most 30: a writer
// handed more raises 15002 before it writes anything, as a reader does.
// The descriptors are read one by one, nothing is allocated from a count.

// 470: handle, table name, the cursor's temporary-extensions flag, the
// properties, ReplaceExisting (1), the descriptors. The reply: the status.
struct TCreateTableRequest {
    std::uint32_t Handle = 0;
    std::string TableName;  // at most 60 bytes
    bool TemporaryExtensions = false;
    TTableDefinition Definition;
};
void WriteCreateTable(TRemoteItemWriter& Writer, const TCreateTableRequest& Request);
TCreateTableRequest ReadCreateTable(TRemoteItemReader& Reader);

// 480: handle, table name, the properties, NoBackup, HasPercentHandler,
// HasDataLostHandler (1 each), the descriptors; the definition's
// ReplaceExisting does not travel. The reply: the status.
struct TAlterTableRequest {
    std::uint32_t Handle = 0;
    std::string TableName;
    TTableDefinition Definition;
    bool NoBackup = false;
    bool HasPercentHandler = false;
    bool HasDataLostHandler = false;
};
void WriteAlterTable(TRemoteItemWriter& Writer, const TAlterTableRequest& Request);
TAlterTableRequest ReadAlterTable(TRemoteItemReader& Reader);

// Equal definitions write equal bytes; for the tests and the fuzz target.
bool SameTravellingDefinition(const TTableDefinition& A, const TTableDefinition& B);

// 560 and 570: handle, position, FileName, Delimiter (1), the field count
// (2) and the fields (768 bytes each; an entry that skips a value travels
// as 768 zero bytes), DateFormat, TimeFormat, DecimalSeparator (1),
// HeaderLine (1), HasPercentHandler (1). The reply: the state.
struct TTextTransferRequest {
    std::uint32_t Handle = 0;
    TClientPosition Position;
    std::string FileName;
    char Delimiter = ',';
    std::vector<std::optional<TFieldDescriptor>> Fields;
    std::string DateFormat;
    std::string TimeFormat;
    char DecimalSeparator = '.';
    bool HeaderLine = false;
    bool HasPercentHandler = false;
    bool operator==(const TTextTransferRequest& Other) const;
};
void WriteTextTransfer(TRemoteItemWriter& Writer, const TTextTransferRequest& Request);
TTextTransferRequest ReadTextTransfer(TRemoteItemReader& Reader, std::uint16_t KeyLength);

}  // namespace rezezo
