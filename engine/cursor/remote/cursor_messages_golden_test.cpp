// The cursor messages against their checked-in bytes: testdata/
// cursor_messages.golden holds each message's payload as make_golden.py
// builds it from the message tables, independently of the writers here.
// Each writer must give exactly those bytes, and each reader, handed those
// bytes, must give back values that write the same bytes again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/cursor_messages_blobs.h"
#include "engine/cursor/remote/cursor_messages_definitions.h"
#include "engine/cursor/remote/cursor_messages_filters.h"
#include "engine/cursor/remote/cursor_messages_indexes.h"
#include "engine/cursor/remote/cursor_messages_streams.h"
#include "engine/cursor/remote/cursor_messages_tables.h"
#include "engine/cursor/remote/golden_payloads_testsupport.h"

namespace korvex::testing {
namespace cursor_messages_golden_test {

using namespace rezezo;

// Key length handed to the readers of positions, states and keys. The payload does not tell it to
// them, so it must equal the size of what Key() builds, or the reading half of those entries
// fails.
constexpr std::uint16_t KeyLen = 12;
constexpr std::uint32_t RecSize = 48;

// Gives the bytes 1 to 12, each different and none zero, so a key that is shifted, cut short or
// padded on its way gives other bytes than the checked-in ones.
std::vector<std::uint8_t> Key() {
    std::vector<std::uint8_t> K(KeyLen);
    for (std::size_t i = 0; i < K.size(); ++i) K[i] = std::uint8_t(i + 1);
    return K;
}
// Steps by 5 so that all 48 bytes differ: the last one is 47 * 5 = 235, still inside a byte, so
// nothing wraps round and repeats.
std::vector<std::uint8_t> Record() {
    std::vector<std::uint8_t> R(RecSize);
    for (std::size_t i = 0; i < R.size(); ++i) R[i] = std::uint8_t(i * 5);
    return R;
}
// The two flags differ on purpose of the comparison: if a writer or reader took them in the wrong
// order, the bytes would change.
TClientPosition Pos() { return {Key(), true, false}; }
// The numbers are all different, so two of them changing places shows up in the bytes. 46000.5 has
// an exact binary form, which keeps its bytes free of rounding.
TCursorState State() { return {17, 1900, 2000, {2004, 77, 46000.5, 1998}, Key(), false, true}; }
// Builds the table part of an open reply for one peer version. The password is set only from
// RemoteTablePasswordVersion on and otherwise keeps its default. The single entry in Fields goes
// with the field count of 1 in the header; Indexes gets two entries beside an index count of 1, so
// keep counts and lists in step when changing either.
TTableStructure Structure(std::uint32_t Version) {
    TTableStructure S;
    S.ReadOnly = true;
    S.StateFlag = 2;
    S.DataHeader[data_header_layout::FieldCount] = 1;
    S.DataHeader[100] = 0xAB;
    if (Version >= RemoteTablePasswordVersion) S.Password = "geslo";
    S.Fields.emplace_back().SetFieldName("Naziv");
    S.IndexHeader[index_header_layout::IndexCount] = 1;
    S.Indexes.resize(2);
    return S;
}

// Adds the blob messages and also those of indexes, filters, tables, streams, the data header and
// the text-index parameters. Each entry is a pair: the first lambda writes fixed values, the
// second reads a payload and writes what it got. The lambdas run after this function has returned,
// so they capture by value; a captured reference to Rec or a loop variable would dangle.
void AddBlobEntries(std::map<std::string, TGoldenMessage>& E, const std::vector<std::uint8_t>& Rec) {
    E["open_blob"] = {[Rec](auto& W) { WriteOpenBlob(W, {7, 3, Rec, 2, false, true}); },
                      [](auto& R, auto& W) { WriteOpenBlob(W, ReadOpenBlob(R, RecSize)); }};
    // The second pass covers an empty value, which has to come back as a reply with a value of
    // length 0. It needs a name of its own, since a second assignment to the same key would
    // replace the first entry.
    for (const std::string Value : {"memo!", ""}) {
        E[Value.empty() ? "open_blob_reply_empty" : "open_blob_reply"] = {
            [Rec, Value](auto& W) {
                // Passes pointer and length of the captured string without copying it. The string
                // lives in the lambda, and for the empty value data() is still a valid pointer
                // with size 0.
                WriteOpenBlobReply(W, Rec, {reinterpret_cast<const std::uint8_t*>(Value.data()), Value.size()});
            },
            [](auto& R, auto& W) {
                // The reader returns one struct while the writer takes record and value apart,
                // hence the named reply in between.
                const TOpenBlobReply Reply = ReadOpenBlobReply(R, RecSize, true);
                WriteOpenBlobReply(W, Reply.Record, Reply.Value);
            }};
    }
    E["free_blob"] = {[Rec](auto& W) { WriteFreeBlob(W, {7, 3, Rec, true, 0}); },
                      [](auto& R, auto& W) { WriteFreeBlob(W, ReadFreeBlob(R, RecSize)); }};
    E["free_all_blobs"] = {[](auto& W) { WriteFreeAllBlobs(W, {7, true}); },
                           [](auto& R, auto& W) { WriteFreeAllBlobs(W, ReadFreeAllBlobs(R)); }};
    // The writer sends the descriptor's bytes as one block without looking into them, so a mark at
    // offset 10 is enough to show that the block arrives in place.
    TIndexDescriptor Definition;
    Definition.Bytes[10] = 0x33;
    // One version on each side of RemoteIndexDataLostVersion: for 42500 the message ends with the
    // data-lost flag, for 42400 it ends with the percent flag. Reader and writer must get the same
    // version, or they disagree on the number of items.
    for (const std::uint32_t Version : {42500u, 42400u}) {
        E["add_index_" + std::to_string(Version)] = {
            [Definition, Version](auto& W) { WriteAddIndex(W, {7, Pos(), Definition, true, false}, Version); },
            [Version](auto& R, auto& W) { WriteAddIndex(W, ReadAddIndex(R, KeyLen, Version), Version); }};
    }
    // Either side of RemoteFilterPadVersion. For 41000 the zero byte stands between AfterOthers
    // and Estimate: the expression filter's flags go out as true, false, 0, true and the callback
    // filter's as true, 0, false. For 41100 the 0 is gone.
    for (const std::uint32_t Version : {41100u, 41000u}) {
        const std::string At = "_" + std::to_string(Version);
        E["add_expr_filter" + At] = {
            [Version](auto& W) { WriteAddExprFilter(W, {7, {1, 2, 3}, true, false, true}, Version); },
            [Version](auto& R, auto& W) { WriteAddExprFilter(W, ReadAddExprFilter(R, Version), Version); }};
        E["add_callback_filter" + At] = {
            [Version](auto& W) { WriteAddCallbackFilter(W, {7, true, false}, Version); },
            [Version](auto& R, auto& W) { WriteAddCallbackFilter(W, ReadAddCallbackFilter(R, Version), Version); }};
    }
    // The same reply type serves 720 with a level and 730 without one. The reader is told by its
    // argument which of them to expect, so WithLevel must steer both halves of the entry.
    for (const bool WithLevel : {true, false}) {
        E[WithLevel ? "add_filter_reply" : "add_filter_reply_bare"] = {
            [WithLevel](auto& W) {
                WriteAddFilterReply(W, {WithLevel ? 0x31u : 0x40u,
                                        WithLevel ? std::optional<std::uint8_t>(2) : std::nullopt});
            },
            [WithLevel](auto& R, auto& W) { WriteAddFilterReply(W, ReadAddFilterReply(R, WithLevel)); }};
    }
    E["filter_handle"] = {[](auto& W) { WriteFilterHandle(W, {7, Pos(), 0x31}); },
                          [](auto& R, auto& W) { WriteFilterHandle(W, ReadFilterHandle(R, KeyLen)); }};
    // Either side of RemoteFilterTimeVersion: 1.25 travels for 40600 and is left out for 40500.
    for (const std::uint32_t Version : {40600u, 40500u}) {
        E["activate_filter_reply_" + std::to_string(Version)] = {
            [Version](auto& W) { WriteActivateFilterReply(W, 1.25, State(), Version); },
            [Version](auto& R, auto& W) {
                const TActivateFilterReply Reply = ReadActivateFilterReply(R, KeyLen, Version);
                // For 40500 the read reply has no filter time. The 0 only fills the writer's
                // parameter and does not reach the payload at that version; for 40600 the value
                // read is passed on.
                WriteActivateFilterReply(W, Reply.FilterTime.value_or(0), Reply.State, Version);
            }};
    }
    // Name, texts and flags of the messages that share the TTableRequest shape. The number of
    // texts and flags in a row is part of the message's layout: repair_table is the handle, one
    // text and five flags, empty_table the handle alone.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<bool>>> Tables = {
        {"get_data_header", {"Artikli"}, {}},
        {"repair_table", {"Artikli"}, {true, false, true, true, false}},
        {"optimize_table", {"Artikli", "PoZalogi"}, {true, false}},
        {"copy_table", {"Arhiv", "Kopija"}, {true, true}},
        {"empty_table", {}, {}},
        {"upgrade_table", {"Artikli"}, {true, false}},
        {"delete_table", {"Artikli"}, {}},
        {"rename_table", {"Artikli", "Zaloge"}, {}},
    };
    for (const auto& [Name, Texts, Flags] : Tables) {
        // Copied into both lambdas, because Tables is gone when they run. The reading half uses
        // only the two list sizes: the payload carries no counts, so ReadTableRequest has to be
        // told them.
        const TTableRequest Request{7, Texts, Flags};
        E[Name] = {[Request](auto& W) { WriteTableRequest(W, Request); },
                   [Request](auto& R, auto& W) {
                       WriteTableRequest(W, ReadTableRequest(R, Request.Texts.size(), Request.Flags.size()));
                   }};
    }
    for (const std::uint32_t Version : {41700u, 41600u}) {
        const std::string At = "_" + std::to_string(Version);
        // Keeps the values within what the version can carry. For 41700 the mode is 2, and loading
        // also sets the update-error flag; for 41600 they stay 0 and false, the values a reader
        // leaves when the items are absent.
        const bool Gated = Version >= RemoteStreamModeVersion;
        E["save_to_stream" + At] = {
            [Version, Gated](auto& W) { WriteSaveToStream(W, {7, Pos(), std::uint8_t(Gated ? 2 : 0), true}, Version); },
            [Version](auto& R, auto& W) { WriteSaveToStream(W, ReadSaveToStream(R, KeyLen, Version), Version); }};
        E["load_from_stream" + At] = {
            [Version, Gated](auto& W) {
                WriteLoadFromStream(W, {7, Pos(), {'a', 'b', 'c'}, std::uint8_t(Gated ? 2 : 0), false, Gated}, Version);
            },
            [Version](auto& R, auto& W) { WriteLoadFromStream(W, ReadLoadFromStream(R, KeyLen, Version), Version); }};
    }
    E["save_to_stream_reply"] = {[](auto& W) { WriteSaveToStreamReply(W, std::vector<std::uint8_t>{'a', 'b', 'c'}, State()); },
                                 [](auto& R, auto& W) {
                                     // Block is a view and not a copy, so it is written again
                                     // while the reader is still there.
                                     const TSaveToStreamReply Reply = ReadSaveToStreamReply(R, KeyLen);
                                     WriteSaveToStreamReply(W, Reply.Block, Reply.State);
                                 }};
    TDataHeaderReply Header;
    Header.Header[0] = 0x5A;
    Header.Password = "geslo";
    E["data_header_reply"] = {[Header](auto& W) { WriteDataHeaderReply(W, Header); },
                              [](auto& R, auto& W) { WriteDataHeaderReply(W, ReadDataHeaderReply(R)); }};
    // Has a list of two words, so the payload is the count 2, the two words and then the two
    // character sets. The separators are given in ascending order already, which is how a set is
    // written.
    TRemoteTextIndexParams Params{std::vector<std::string>{"in", "ali"}, StringToCharSet(" ,."), StringToCharSet("-")};
    for (const bool WithWords : {true, false}) {
        // A default value has no word list at all, which is written as the count -1 followed by
        // two empty sets. That is not the same as an empty list, whose count is 0.
        TRemoteTextIndexParams Written = WithWords ? Params : TRemoteTextIndexParams{};
        E[WithWords ? "text_index_params" : "text_index_params_none"] = {
            [Written](auto& W) { WriteTextIndexParams(W, Written); },
            [](auto& R, auto& W) { WriteTextIndexParams(W, ReadTextIndexParams(R)); }};
    }
}

// Shared by create_table, alter_table and, through its first field, import_table, so a change here
// alters the payload of all three. It is also the value that the definition read back is compared
// with, which works because each call builds an equal one.
TTableDefinition GoldenDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.UserMajorVersion = 2;
    D.UserMinorVersion = 3;
    D.Encrypted = true;
    D.Password = "geslo";
    D.Description = "Artikli trgovine";
    D.IndexPageSize = 8192;
    D.BlobBlockSize = 1024;
    D.LastAutoInc = 77;
    D.HasStopWords = true;
    D.StopWords = {"in", "ali"};
    D.SpaceChars = StringToCharSet(" ,.");
    D.IncludeChars = StringToCharSet("-");
    D.ReplaceExisting = true;
    D.Fields.emplace_back().SetFieldName("Naziv");
    // The index count is 1, yet three slots are filled: 0, 1 and the text index's. The different
    // marks 0x33, 0x44 and 0x55 show whether a descriptor ended up in another slot.
    D.IndexCount = 1;
    D.Indexes[0].Bytes[10] = 0x33;
    D.Indexes[1].Bytes[10] = 0x44;
    D.Indexes[TDataCursor::TextIndexNumber].Bytes[10] = 0x55;
    return D;
}

void AddDefinitionEntries(std::map<std::string, TGoldenMessage>& E) {
    E["create_table"] = {[](auto& W) { WriteCreateTable(W, {7, "Artikli", true, GoldenDefinition()}); },
                         [](auto& R, auto& W) {
                             const TCreateTableRequest Read = ReadCreateTable(R);
                             // Checks the values as well as the bytes. EXPECT_TRUE records a
                             // failure and goes on, so the message is still written again and its
                             // bytes are compared too.
                             EXPECT_TRUE(SameTravellingDefinition(Read.Definition, GoldenDefinition()));
                             WriteCreateTable(W, Read);
                         }};
    E["alter_table"] = {[](auto& W) { WriteAlterTable(W, {7, "Artikli", GoldenDefinition(), false, true, true}); },
                        [](auto& R, auto& W) { WriteAlterTable(W, ReadAlterTable(R)); }};
    TTextTransferRequest Import;
    Import.Handle = 7;
    Import.Position = Pos();
    Import.FileName = "/srv/uvoz.txt";
    Import.Delimiter = ';';
    // One entry with a definition and one without, so both forms of a list element are written and
    // read.
    Import.Fields = {GoldenDefinition().Fields[0], std::nullopt};
    Import.DateFormat = "dd.mm.yyyy";
    Import.TimeFormat = "hh:nn";
    Import.DecimalSeparator = ',';
    Import.HeaderLine = true;
    E["import_table"] = {[Import](auto& W) { WriteTextTransfer(W, Import); },
                         [Import](auto& R, auto& W) {
                             const TTextTransferRequest Read = ReadTextTransfer(R, KeyLen);
                             EXPECT_TRUE(Read == Import);
                             WriteTextTransfer(W, Read);
                         }};
}

// Collects the entries by name. Nothing is written or read here: the lambdas run later, when
// ExpectGoldenMessages gets the map, and so own what they use. Names must be unique over this
// function and its two helpers, as a repeated one silently replaces the earlier entry.
std::map<std::string, TGoldenMessage> Entries() {
    const std::vector<std::uint8_t> Rec = Record();
    std::map<std::string, TGoldenMessage> E;
    E["open_cursor"] = {[](auto& W) { WriteOpenCursor(W, {7, "Artikli", true, false}); },
                        [](auto& R, auto& W) { WriteOpenCursor(W, ReadOpenCursor(R)); }};
    // The version goes into Structure as well as into the writer, so that the password is set only
    // where the version has one.
    for (const std::uint32_t Version : {41600u, 41500u}) {
        E["open_reply_" + std::to_string(Version)] = {
            [Version](auto& W) { WriteOpenCursorReply(W, {Structure(Version), State(), 1}, Version); },
            [Version](auto& R, auto& W) { WriteOpenCursorReply(W, ReadOpenCursorReply(R, KeyLen, Version), Version); }};
    }
    // The reply without a table structure, which the reader must recognise from the payload, since
    // its arguments are the same as for a full reply.
    E["open_reply_bare"] = {[](auto& W) { WriteOpenCursorReply(W, {std::nullopt, State(), 255}, 42600); },
                            [](auto& R, auto& W) { WriteOpenCursorReply(W, ReadOpenCursorReply(R, KeyLen, 42600), 42600); }};
    E["set_index_name"] = {[](auto& W) { WriteSetIndexName(W, {7, Pos(), "ByName"}); },
                           [](auto& R, auto& W) { WriteSetIndexName(W, ReadSetIndexName(R, KeyLen)); }};
    // A message of handle and number only. Passing nullopt in place of a key length tells the
    // reader that no position stands between them; get_next_record uses the same pair of functions
    // with a position.
    E["set_to_recno"] = {[](auto& W) { WriteHandleNumber(W, {7, std::nullopt, 1234}); },
                         [](auto& R, auto& W) { WriteHandleNumber(W, ReadHandleNumber(R, std::nullopt)); }};
    E["get_next_record"] = {[](auto& W) { WriteHandleNumber(W, {7, Pos(), 4}); },
                            [](auto& R, auto& W) { WriteHandleNumber(W, ReadHandleNumber(R, KeyLen)); }};
    // Takes two key lengths, one for each of the two positions. Here both are KeyLen because Pos()
    // serves for both.
    E["set_to_cursor"] = {[](auto& W) { WriteSetToCursor(W, {7, Pos(), 8, Pos()}); },
                          [](auto& R, auto& W) { WriteSetToCursor(W, ReadSetToCursor(R, KeyLen, KeyLen)); }};
    E["get_cur_record"] = {[Rec](auto& W) { WriteGetCurRecord(W, {7, Pos(), Rec, true}); },
                           [](auto& R, auto& W) { WriteGetCurRecord(W, ReadGetCurRecord(R, KeyLen, RecSize)); }};
    E["record_reply"] = {[Rec](auto& W) { WriteRecordReply(W, 8706, State(), Rec); },
                         [](auto& R, auto& W) {
                             const TRecordReply Reply = ReadRecordReply(R, KeyLen, RecSize);
                             WriteRecordReply(W, Reply.Code, Reply.State, Reply.Record);
                         }};
    // Builds the request for all three change messages: an append gets one blob update of four
    // bytes, a modify sets ReleaseLock and clears Reposition, a delete keeps the common values. It
    // holds its own copy of Rec and is itself copied into each writer, so it may be called after
    // Entries has returned.
    const auto Change = [Rec](std::uint16_t Code) {
        TRecordChangeRequest C{7, Pos(), Rec, false, true, {}};
        if (Code == REQUEST_APPENDRECORD) C.BlobUpdates = {{3, 1, {'a', 'b', 'c', 'd'}}};
        if (Code == REQUEST_MODIFYRECORD) C.ReleaseLock = true, C.Reposition = false;
        return C;
    };
    for (const auto& [Name, Code] : {std::pair{"append_record", REQUEST_APPENDRECORD},
                                     std::pair{"modify_record", REQUEST_MODIFYRECORD},
                                     std::pair{"delete_record", REQUEST_DELETERECORD}}) {
        // A plain copy for the lambdas to capture. The code goes to the reader as well as the
        // writer, since both need it to pick the message's layout.
        const std::uint16_t C = Code;
        E[Name] = {[Change, C](auto& W) { WriteRecordChange(W, C, Change(C)); },
                   [C](auto& R, auto& W) { WriteRecordChange(W, C, ReadRecordChange(R, C, KeyLen, RecSize)); }};
    }
    E["flush_buffers"] = {[](auto& W) { WriteFlushBuffers(W, {7, true, false, true, false, true}); },
                          [](auto& R, auto& W) { WriteFlushBuffers(W, ReadFlushBuffers(R)); }};
    E["set_to_bookmark"] = {[](auto& W) { WriteSetToBookmark(W, {7, Key(), true, false}); },
                            [](auto& R, auto& W) { WriteSetToBookmark(W, ReadSetToBookmark(R, KeyLen)); }};
    E["lock_semaphore"] = {[](auto& W) { WriteHandleNumber(W, {7, std::nullopt, 3}); },
                           [](auto& R, auto& W) { WriteHandleNumber(W, ReadHandleNumber(R, std::nullopt)); }};
    E["filter_callback"] = {[Rec](auto& W) { WriteFilterCallback(W, {Rec, 12}); },
                            [](auto& R, auto& W) { WriteFilterCallback(W, ReadFilterCallback(R, RecSize)); }};
    E["percent_callback"] = {[](auto& W) { WritePercentCallback(W, 40); },
                             [](auto& R, auto& W) { WritePercentCallback(W, ReadPercentCallback(R)); }};
    E["data_lost_callback"] = {[](auto& W) { WriteDataLostCallback(W, {1, "Key violation", true, false}); },
                               [](auto& R, auto& W) { WriteDataLostCallback(W, ReadDataLostCallback(R)); }};
    E["data_lost_answer"] = {[](auto& W) { WriteDataLostAnswer(W, false, true); },
                             [](auto& R, auto& W) {
                                 // The order of the pair is the order of the writer's parameters.
                                 // The answer is false, true, so mixing them up would change the
                                 // bytes.
                                 const auto [Continue, Stop] = ReadDataLostAnswer(R);
                                 WriteDataLostAnswer(W, Continue, Stop);
                             }};
    for (const std::uint32_t Version : {41900u, 41800u}) {
        E["update_error_" + std::to_string(Version)] = {
            [Rec, Version](auto& W) { WriteUpdateErrorCallback(W, {Rec, Rec, 5, 1, 1}, Version); },
            [Version](auto& R, auto& W) {
                WriteUpdateErrorCallback(W, ReadUpdateErrorCallback(R, RecSize, Version), Version);
            }};
    }
    E["find"] = {[](auto& W) { WriteFind(W, {7, Pos(), Key(), 2, true, 3, true}); },
                 [](auto& R, auto& W) { WriteFind(W, ReadFind(R, KeyLen)); }};
    // The list holds a negative number, so the sign has to survive the trip.
    E["locate"] = {[Rec](auto& W) { WriteLocate(W, {7, Pos(), {2, -1}, Rec, true, 4, false}); },
                   [](auto& R, auto& W) { WriteLocate(W, ReadLocate(R, KeyLen, RecSize)); }};
    for (const bool WithRecord : {true, false}) {
        E[WithRecord ? "found_reply" : "found_reply_bare"] = {
            [Rec, WithRecord](auto& W) {
                WriteFoundReply(W, WithRecord, State(), WithRecord ? std::optional<TRemoteView>(Rec) : std::nullopt);
            },
            [WithRecord](auto& R, auto& W) {
                const TFoundReply Reply = ReadFoundReply(R, KeyLen, RecSize, WithRecord);
                // Found comes from the payload, but whether a record follows is known only from
                // WithRecord. An empty optional says that there is no record, which an empty view
                // could not tell apart from a record of length 0.
                WriteFoundReply(W, Reply.Found, Reply.State,
                                WithRecord ? std::optional<TRemoteView>(Reply.Record) : std::nullopt);
            }};
    }
    E["set_range"] = {[](auto& W) { WriteSetRange(W, {7, Pos(), Key(), 1, std::vector<std::uint8_t>(KeyLen), 0}); },
                      [](auto& R, auto& W) { WriteSetRange(W, ReadSetRange(R, KeyLen)); }};
    E["cursor_info"] = {[](auto& W) { WriteCursorInfo(W, {9, "Result", false, true, true, false}); },
                        [](auto& R, auto& W) { WriteCursorInfo(W, ReadCursorInfo(R)); }};
    AddBlobEntries(E, Rec);
    AddDefinitionEntries(E);
    return E;
}

TEST(CursorMessagesGolden, EveryMessageWritesItsCheckedInBytesAndReadsThemBack) {
    // Must stand before the call below: it then exists while Entries builds its values and until
    // all messages have been compared.
    InstalledEngine Installed;
    // The golden file is looked up beside this source file through __FILE__, so the source tree
    // must be reachable under the path given to the compiler when the test runs.
    ExpectGoldenMessages(std::filesystem::path(__FILE__).parent_path() / "testdata" / "cursor_messages.golden",
                         Entries());
}

}  // namespace cursor_messages_golden_test
}  // namespace korvex::testing
