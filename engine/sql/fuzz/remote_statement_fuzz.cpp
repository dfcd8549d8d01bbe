// The readers of the statement messages over any items, in both
// directions. The first byte picks the reader, the second the peer version,
// the third the flags a reader takes from its context (live result,
// SELECT-star, plan asked, and in its high bits the statement kind's
// choice), the fourth the key length (at most 64); the rest is the items
// as they follow a message's header. A reader either reads or raises 15002
// (or, for a result's table structure, the header check's own error);
// anything else aborts. What a reader accepts must write again and read
// back the same. Items are handed over in a buffer of exactly their size,
// so a read past them is the sanitizer's to report.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/engine_error.h"
#include "engine/core/remote/remote_items.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/sql/remote/statement_messages.h"

namespace {

using namespace rezezo;

constexpr std::uint32_t Versions[] = {40000, 40100, 40300, 40500, 40600, 40800,
                                      40900, 41000, 41100, 42300, 42400, 42600};
constexpr std::uint8_t Kinds[] = {1, 2, 5, 11, 18, 20};

void Check(bool Condition) {
    if (!Condition) std::abort();
}

// A header check as a client makes it: a count beyond the format's limits
// is a damaged header.
void CheckDataHeader(const THeaderImage& Header) {
    const std::uint16_t Count = GetLittleEndian<std::uint16_t>(&Header[data_header_layout::FieldCount]);
    if (Count == 0 || Count > MaxFieldCount)
        Engine().RaiseError(REZEZO_HEADERCORRUPT, "", "", "", "", "", "", "", "", "", 0, 0);
}

// The bytes Write leaves, read again by Read: every item read.
template <class Write, class Read>
void Rewritten(Write WriteFn, Read ReadFn) {
    TByteBuffer Buffer;
    TRemoteItemWriter Writer(Buffer);
    Writer.Begin();
    WriteFn(Writer);
    Check(!Writer.Overflowed());
    TRemoteItemReader Again(std::span<const std::uint8_t>(Buffer.data() + RemoteHeaderSize, Writer.PayloadSize()));
    ReadFn(Again);
    Check(!Again.ItemsLeft());
}

void ReadOne(std::uint8_t Pick, TRemoteItemReader& Reader, std::uint32_t Version, std::uint8_t Flags,
             std::uint16_t KeyLength) {
    const bool Live = Flags & 1;
    const bool Star = Flags & 2;
    const bool PlanAsked = Flags & 4;
    const std::uint8_t Kind = Kinds[(Flags >> 3) % std::size(Kinds)];
    const TOpenKeyLength KeyLengthOf = [KeyLength](const std::optional<TTableStructure>&, std::uint8_t Index) {
        return Index == 255 ? std::uint16_t(4) : KeyLength;
    };
    const TTableStructureChecks Checks{CheckDataHeader, nullptr};
    switch (Pick % 9) {
        case 0: {
            const TPrepareStatementRequest Read = ReadPrepareStatement(Reader, Version);
            Rewritten([&](auto& W) { WritePrepareStatement(W, Read, Version); },
                      [&](auto& R) { Check(ReadPrepareStatement(R, Version) == Read); });
            break;
        }
        case 1: {
            const TPrepareStatementReply Read = ReadPrepareStatementReply(Reader, Version, KeyLengthOf, Checks);
            Check(Read.Head.Kind <= RemoteStatementKindMax);
            Check(!Read.Result || !ResultCarriesFieldDefs(Read.Head.LiveResult, Read.Head.SelectStar) ||
                  Read.Result->Fields.size() <= RemoteFieldDefsMax);
            Rewritten([&](auto& W) { WritePrepareStatementReply(W, Read, Version); },
                      [&](auto& R) { Check(ReadPrepareStatementReply(R, Version, KeyLengthOf).Head == Read.Head); });
            break;
        }
        case 2: {
            const TExecuteStatementRequest Read = ReadExecuteStatement(Reader, Version);
            Check(Read.Params.Fields.size() <= MaxFieldValueCount);
            const auto Views = Read.Params.BlobViews();
            Rewritten(
                [&](auto& W) {
                    WriteExecuteStatement(W, Read.Handle, {Read.Params.Fields, Read.Params.Record, Views}, Read.Flags,
                                          Version);
                },
                [&](auto& R) {
                    const TExecuteStatementRequest Again = ReadExecuteStatement(R, Version);
                    Check(Again.Handle == Read.Handle && Again.Flags == Read.Flags);
                    Check(Again.Params.Record == Read.Params.Record && Again.Params.Blobs == Read.Params.Blobs);
                });
            break;
        }
        case 3: {
            const TExecuteStatementReply Read = ReadExecuteStatementReply(Reader, Kind, PlanAsked, KeyLength, Version);
            Check(!Read.State || Read.State->Key.size() == KeyLength);
            Rewritten([&](auto& W) { WriteExecuteStatementReply(W, Read, Kind, PlanAsked, Version); },
                      [&](auto& R) {
                          const TExecuteStatementReply Again =
                              ReadExecuteStatementReply(R, Kind, PlanAsked, KeyLength, Version);
                          Check(Again.Head.Plan == Read.Head.Plan && Again.Tables == Read.Tables);
                      });
            break;
        }
        case 4: {
            const TSaveResultRequest Read = ReadSaveResult(Reader);
            Rewritten([&](auto& W) { WriteSaveResult(W, Read); }, [&](auto& R) { Check(ReadSaveResult(R) == Read); });
            break;
        }
        case 5:
            ReadStatementHandle(Reader);
            break;
        case 6: {
            const TQueryProgressItems Read = ReadQueryProgressCallback(Reader);
            Rewritten([&](auto& W) { WriteQueryProgressCallback(W, Read); },
                      [&](auto& R) { Check(ReadQueryProgressCallback(R) == Read); });
            break;
        }
        case 7:
            ReadQueryProgressAnswer(Reader);
            break;
        default: {
            const TResultDescription Read = ReadResultDescription(Reader, Live, Star, Version, KeyLengthOf, Checks);
            Check(Read.Fields.size() <= RemoteFieldDefsMax);
            Check(Live || Read.Directory.DatabaseName == RemoteCannedResultDirectory);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static rezezo::TDataEngine Engine;
    rezezo::InstallEngine(Engine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 4) return 0;
    const std::uint32_t Version = Versions[Data[1] % std::size(Versions)];
    const std::uint16_t KeyLength = Data[3] % 65;
    const std::vector<std::uint8_t> Items(Data + 4, Data + Size);
    TRemoteItemReader Reader(std::span<const std::uint8_t>(Items.data(), Items.size()));
    try {
        ReadOne(Data[0], Reader, Version, Data[2], KeyLength);
    } catch (const EREZEZOEngineError& Error) {
        if (Error.ErrorCode != REZEZO_UNCOMPRESS && Error.ErrorCode != REZEZO_HEADERCORRUPT) std::abort();
    } catch (...) {
        std::abort();
    }
    return 0;
}
