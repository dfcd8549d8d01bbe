// The readers of the cursor messages over any items. The first byte picks
// the reader, the next two bytes the key length (at most 64) and the record
// size (at most 255), the fourth the peer version; the rest is the items
// as they follow a message's header. A reader either reads or raises 15002
// (or, for the table structure, the header check's own error); anything
// else aborts, and so does a key or record of a size other than the one
// asked for. Items are handed over in a buffer of exactly their size, so
// a read past them is the sanitizer's to report.
//
// A first byte with both 0x10 and 0x20 set picks a record-block reader
// instead (ReadBlockMessages below): its views must match the counts and
// the field layout it was given.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/remote/remote_items.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/cursor_messages_definitions.h"
#include "engine/cursor/remote/cursor_messages_filters.h"
#include "engine/cursor/remote/cursor_messages_indexes.h"
#include "engine/cursor/remote/cursor_messages_streams.h"
#include "engine/cursor/remote/cursor_messages_tables.h"
#include "engine/cursor/remote/record_block_messages.h"

namespace {

using namespace rezezo;

constexpr std::uint32_t Versions[] = {40500, 41500, 41600, 41800, 41900, 42600};

// A header check as a client makes it: a count beyond the format's limits
// is a damaged header.
void CheckDataHeader(const THeaderImage& Header) {
    const std::uint16_t Count = GetLittleEndian<std::uint16_t>(&Header[data_header_layout::FieldCount]);
    if (Count == 0 || Count > MaxFieldCount)
        Engine().RaiseError(REZEZO_HEADERCORRUPT, "", "", "", "", "", "", "", "", "", 0, 0);
}

void Check(bool Condition) {
    if (!Condition) std::abort();
}

template <class Request, class Write, class Read>
Request Reread(const Request& Value, Write WriteFn, Read ReadFn) {
    TByteBuffer Buffer;
    TRemoteItemWriter Writer(Buffer);
    Writer.Begin();
    WriteFn(Writer, Value);
    TRemoteItemReader Again(std::span<const std::uint8_t>(Buffer.data() + RemoteHeaderSize, Writer.PayloadSize()));
    Request Result = ReadFn(Again);
    Check(!Again.ItemsLeft());
    return Result;
}

void ReadAll(std::uint8_t Pick, TRemoteItemReader& Reader, std::uint16_t KeyLength, std::uint32_t RecordSize,
             std::uint32_t Version) {
    switch (Pick % 27) {
        case 0: Check(ReadCursorState(Reader, KeyLength).Key.size() == KeyLength); break;
        case 1: ReadClientPosition(Reader, KeyLength); break;
        case 2: {
            TTableStructureChecks Checks;
            if (Pick & 0x80) Checks.DataHeader = CheckDataHeader;
            ReadOpenCursorReply(Reader, KeyLength, Version, Checks);
            break;
        }
        case 3:  // a record block: entries while items remain
            while (Reader.ItemsLeft()) {
                const bool Want = (Pick & 0x40) == 0;
                const TRecordReply Entry = ReadRecordReply(Reader, KeyLength, RecordSize, Want);
                Check(Entry.State.Key.size() == KeyLength && Entry.Record.size() == (Want ? RecordSize : 0));
            }
            break;
        case 4: ReadFilterCallback(Reader, RecordSize); break;
        case 5: ReadDataLostCallback(Reader); break;
        case 6: ReadUpdateErrorCallback(Reader, RecordSize, Version); break;
        case 7: ReadCursorInfo(Reader); break;
        case 8: ReadFieldDefs(Reader); break;
        case 9: ReadOpenCursor(Reader); break;
        case 10: ReadSetToCursor(Reader, KeyLength, std::uint16_t(KeyLength / 2)); break;
        case 11: ReadGetCurRecord(Reader, KeyLength, RecordSize); break;
        case 12:
            ReadRecordChange(Reader, Pick & 0x40 ? REQUEST_MODIFYRECORD : REQUEST_APPENDRECORD, KeyLength, RecordSize);
            break;
        case 13: ReadBlobUpdates(Reader); break;
        case 14: ReadSetToBookmark(Reader, KeyLength); break;
        case 15: {
            const bool WithValue = (Pick & 0x40) == 0;
            const TOpenBlobReply Reply = ReadOpenBlobReply(Reader, RecordSize, WithValue);
            Check(Reply.Record.size() == RecordSize && (WithValue || Reply.Value.empty()));
            break;
        }
        case 16: {
            const TRemoteTextIndexParams Params = ReadTextIndexParams(Reader);
            if (Params.Words)
                for (const std::string& Word : *Params.Words) Check(Word.size() <= 255);
            break;
        }
        case 17: ReadOpenBlob(Reader, RecordSize); break;
        case 18: ReadFreeBlob(Reader, RecordSize); break;
        case 19: ReadAddIndex(Reader, KeyLength, Version); break;
        case 20: ReadAddExprFilter(Reader, Version); break;
        case 21: Check(ReadActivateFilterReply(Reader, KeyLength, Version).State.Key.size() == KeyLength); break;
        case 22: ReadAddFilterReply(Reader, (Pick & 0x40) != 0); break;
        case 23:
            if (Pick & 0x40)
                ReadDataHeaderReply(Reader);
            else
                Check(ReadSaveToStreamReply(Reader, KeyLength).State.Key.size() == KeyLength);
            break;
        case 24:  // what is read writes again and reads back the same
            if (Pick & 0x40) {
                const TCreateTableRequest Read = ReadCreateTable(Reader);
                const TCreateTableRequest Again = Reread(Read, WriteCreateTable, ReadCreateTable);
                Check(Again.TableName == Read.TableName && Again.TemporaryExtensions == Read.TemporaryExtensions &&
                      SameTravellingDefinition(Again.Definition, Read.Definition));
            } else {
                const TAlterTableRequest Read = ReadAlterTable(Reader);
                const TAlterTableRequest Again = Reread(Read, WriteAlterTable, ReadAlterTable);
                Check(Again.NoBackup == Read.NoBackup && Again.HasDataLostHandler == Read.HasDataLostHandler &&
                      SameTravellingDefinition(Again.Definition, Read.Definition));
            }
            break;
        case 25: {
            const TTextTransferRequest Read = ReadTextTransfer(Reader, KeyLength);
            Check(Reread(Read, WriteTextTransfer, [KeyLength](TRemoteItemReader& R) {
                      return ReadTextTransfer(R, KeyLength);
                  }) == Read);
            break;
        }
        default: ReadHandleNumber(Reader, Pick & 0x40 ? std::optional<std::uint16_t>(KeyLength) : std::nullopt); break;
    }
}

// The record-block readers. The input after the first four bytes: a field
// count (at most 8) and per field a byte, 0 for a BLOB field and else its
// value size; then the items. The fourth byte is the slots a reply answers.
void ReadBlockMessages(std::uint8_t Pick, TRemoteItemReader& Reader, std::uint16_t KeyLength,
                       std::uint32_t RecordSize, std::int32_t Offered,
                       std::span<const TPackedFieldShape> Shapes) {
    const auto Sized = [](TRemoteView View, std::size_t Count, std::size_t Size) {
        Check(View.size() == Count * Size);
    };
    switch (Pick & 0xC3) {
        case 0x00:
        case 0x40: {  // 1330 and 1360
            const TRecordBlockRequest Request = ReadRecordBlockRequest(Reader, RecordSize, KeyLength);
            Check(Request.Block.Count >= 0);
            Sized(Request.Block.Records, std::size_t(Request.Block.Count), RecordSize);
            Sized(Request.Block.Bookmarks, std::size_t(Request.Block.Count), KeyLength);
            break;
        }
        case 0x01:
        case 0x41: {  // 1340 and 1350
            const TPackedRecordRequest Request = ReadPackedRecordRequest(Reader, RecordSize, KeyLength, Shapes);
            Check(Request.Record.size() == RecordSize && Request.Bookmark.size() == KeyLength);
            Check(Request.Packed.Fields.size() == Shapes.size());
            for (std::size_t n = 0; n < Shapes.size(); ++n) {
                const TPackedField& Field = Request.Packed.Fields[n];
                if (Shapes[n].Blob)
                    Check(Field.Value.empty());
                else
                    Check(Field.Blob.empty() && Field.Value.size() == (Field.HasValue ? Shapes[n].ValueSize : 0u));
            }
            break;
        }
        case 0x02: {
            const TRecordBlockReply Reply = ReadRecordBlockReply(Reader, RecordSize, KeyLength);
            Sized(Reply.Block.Records, std::size_t(Reply.Block.Count), RecordSize);
            Sized(Reply.Block.Bookmarks, std::size_t(Reply.Block.Count), KeyLength);
            break;
        }
        case 0x42: {
            const std::uint16_t Code = std::uint16_t(REQUEST_READNEXTRECORDBLOCK + 10 * (Offered % 6));
            Check(ReadReadRecordBlock(Reader, Code, KeyLength).Count >= 0);
            break;
        }
        case 0x03: {
            const TRefreshBlockReply Reply = ReadRefreshBlockReply(Reader, RecordSize, KeyLength, Offered);
            Sized(Reply.Records, std::size_t(Offered), RecordSize);
            break;
        }
        case 0x43: {
            const TDeleteBlockReply Reply = ReadDeleteBlockReply(Reader, RecordSize, KeyLength, Offered);
            Check(Reply.Deleted <= Offered);
            Sized(Reply.Records, std::size_t(Offered), RecordSize);
            break;
        }
        default: {
            const TPackedRecordReply Reply = ReadPackedRecordReply(Reader, RecordSize, KeyLength);
            Check(Reply.Written <= 1 && Reply.Record.size() == RecordSize && Reply.Bookmark.size() == KeyLength);
            break;
        }
    }
}

bool PicksBlockMessage(std::uint8_t Pick) { return (Pick & 0x30) == 0x30; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static rezezo::TDataEngine Engine;
    rezezo::InstallEngine(Engine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 4) return 0;
    const std::uint8_t Pick = Data[0];
    const std::uint16_t KeyLength = Data[1] % 65;
    const std::uint32_t RecordSize = Data[2];
    const std::uint32_t Version = Versions[Data[3] % std::size(Versions)];
    std::size_t Start = 4;
    std::vector<TPackedFieldShape> Shapes;
    if (PicksBlockMessage(Pick)) {
        if (Size < 5) return 0;
        const std::size_t Fields = Data[4] % 9;
        if (Size < 5 + Fields) return 0;
        for (std::size_t n = 0; n < Fields; ++n)
            Shapes.push_back(Data[5 + n] == 0 ? TPackedFieldShape{0, true} : TPackedFieldShape{Data[5 + n], false});
        Start = 5 + Fields;
    }
    const std::vector<std::uint8_t> Items(Data + Start, Data + Size);
    TRemoteItemReader Reader(std::span<const std::uint8_t>(Items.data(), Items.size()));
    try {
        if (PicksBlockMessage(Pick))
            ReadBlockMessages(Pick, Reader, KeyLength, RecordSize, Data[3], Shapes);
        else
            ReadAll(Pick, Reader, KeyLength, RecordSize, Version);
    } catch (const EREZEZOEngineError& Error) {
        if (Error.ErrorCode != REZEZO_UNCOMPRESS && Error.ErrorCode != REZEZO_HEADERCORRUPT) std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
