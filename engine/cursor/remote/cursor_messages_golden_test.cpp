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

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/tables/table_file_header.h"
#include "engine/cursor/remote/cursor_messages.h"
#include "engine/cursor/remote/golden_payloads_testsupport.h"

namespace korvex::testing {
namespace cursor_messages_golden_test {

using namespace rezezo;

constexpr std::uint16_t KeyLen = 12;
constexpr std::uint32_t RecSize = 48;

std::vector<std::uint8_t> Key() {
    std::vector<std::uint8_t> K(KeyLen);
    for (std::size_t i = 0; i < K.size(); ++i) K[i] = std::uint8_t(i + 1);
    return K;
}
std::vector<std::uint8_t> Record() {
    std::vector<std::uint8_t> R(RecSize);
    for (std::size_t i = 0; i < R.size(); ++i) R[i] = std::uint8_t(i * 5);
    return R;
}
TClientPosition Pos() { return {Key(), true, false}; }
TCursorState State() { return {17, 1900, 2000, {2004, 77, 46000.5, 1998}, Key(), false, true}; }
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

std::map<std::string, TGoldenMessage> Entries() {
    const std::vector<std::uint8_t> Rec = Record();
    std::map<std::string, TGoldenMessage> E;
    E["open_cursor"] = {[](auto& W) { WriteOpenCursor(W, {7, "Artikli", true, false}); },
                        [](auto& R, auto& W) { WriteOpenCursor(W, ReadOpenCursor(R)); }};
    for (const std::uint32_t Version : {41600u, 41500u}) {
        E["open_reply_" + std::to_string(Version)] = {
            [Version](auto& W) { WriteOpenCursorReply(W, {Structure(Version), State(), 1}, Version); },
            [Version](auto& R, auto& W) { WriteOpenCursorReply(W, ReadOpenCursorReply(R, KeyLen, Version), Version); }};
    }
    E["open_reply_bare"] = {[](auto& W) { WriteOpenCursorReply(W, {std::nullopt, State(), 255}, 42600); },
                            [](auto& R, auto& W) { WriteOpenCursorReply(W, ReadOpenCursorReply(R, KeyLen, 42600), 42600); }};
    E["set_index_name"] = {[](auto& W) { WriteSetIndexName(W, {7, Pos(), "ByName"}); },
                           [](auto& R, auto& W) { WriteSetIndexName(W, ReadSetIndexName(R, KeyLen)); }};
    E["set_to_recno"] = {[](auto& W) { WriteHandleNumber(W, {7, std::nullopt, 1234}); },
                         [](auto& R, auto& W) { WriteHandleNumber(W, ReadHandleNumber(R, std::nullopt)); }};
    E["get_next_record"] = {[](auto& W) { WriteHandleNumber(W, {7, Pos(), 4}); },
                            [](auto& R, auto& W) { WriteHandleNumber(W, ReadHandleNumber(R, KeyLen)); }};
    E["set_to_cursor"] = {[](auto& W) { WriteSetToCursor(W, {7, Pos(), 8, Pos()}); },
                          [](auto& R, auto& W) { WriteSetToCursor(W, ReadSetToCursor(R, KeyLen, KeyLen)); }};
    E["get_cur_record"] = {[Rec](auto& W) { WriteGetCurRecord(W, {7, Pos(), Rec, true}); },
                           [](auto& R, auto& W) { WriteGetCurRecord(W, ReadGetCurRecord(R, KeyLen, RecSize)); }};
    E["record_reply"] = {[Rec](auto& W) { WriteRecordReply(W, 8706, State(), Rec); },
                         [](auto& R, auto& W) {
                             const TRecordReply Reply = ReadRecordReply(R, KeyLen, RecSize);
                             WriteRecordReply(W, Reply.Code, Reply.State, Reply.Record);
                         }};
    const auto Change = [Rec](std::uint16_t Code) {
        TRecordChangeRequest C{7, Pos(), Rec, false, true, {}};
        if (Code == REQUEST_APPENDRECORD) C.BlobUpdates = {{3, 1, {'a', 'b', 'c', 'd'}}};
        if (Code == REQUEST_MODIFYRECORD) C.ReleaseLock = true, C.Reposition = false;
        return C;
    };
    for (const auto& [Name, Code] : {std::pair{"append_record", REQUEST_APPENDRECORD},
                                     std::pair{"modify_record", REQUEST_MODIFYRECORD},
                                     std::pair{"delete_record", REQUEST_DELETERECORD}}) {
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
    E["locate"] = {[Rec](auto& W) { WriteLocate(W, {7, Pos(), {2, -1}, Rec, true, 4, false}); },
                   [](auto& R, auto& W) { WriteLocate(W, ReadLocate(R, KeyLen, RecSize)); }};
    for (const bool WithRecord : {true, false}) {
        E[WithRecord ? "found_reply" : "found_reply_bare"] = {
            [Rec, WithRecord](auto& W) {
                WriteFoundReply(W, WithRecord, State(), WithRecord ? std::optional<TRemoteView>(Rec) : std::nullopt);
            },
            [WithRecord](auto& R, auto& W) {
                const TFoundReply Reply = ReadFoundReply(R, KeyLen, RecSize, WithRecord);
                WriteFoundReply(W, Reply.Found, Reply.State,
                                WithRecord ? std::optional<TRemoteView>(Reply.Record) : std::nullopt);
            }};
    }
    E["set_range"] = {[](auto& W) { WriteSetRange(W, {7, Pos(), Key(), 1, std::vector<std::uint8_t>(KeyLen), 0}); },
                      [](auto& R, auto& W) { WriteSetRange(W, ReadSetRange(R, KeyLen)); }};
    E["cursor_info"] = {[](auto& W) { WriteCursorInfo(W, {9, "Result", false, true, true, false}); },
                        [](auto& R, auto& W) { WriteCursorInfo(W, ReadCursorInfo(R)); }};
    return E;
}

TEST(CursorMessagesGolden, EveryMessageWritesItsCheckedInBytesAndReadsThemBack) {
    InstalledEngine Installed;
    ExpectGoldenMessages(std::filesystem::path(__FILE__).parent_path() / "testdata" / "cursor_messages.golden",
                         Entries());
}

}  // namespace cursor_messages_golden_test
}  // namespace korvex::testing
