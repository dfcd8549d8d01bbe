// The statement messages against their checked-in bytes: testdata/
// statement_messages.golden holds each message's payload as make_golden.py
// builds it from the message tables, independently of the writers here.
// Each writer must give exactly those bytes, and each reader, handed those
// bytes, must give back values that write the same bytes again. The gated
// entries come in pairs on both sides of their gate.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/cursor/remote/golden_payloads_testsupport.h"
#include "engine/sql/remote/statement_messages.h"

namespace korvex::testing {
namespace statement_messages_golden_test {

using namespace rezezo;

// An arbitrary statement handle. Two create_statement entries differ in their value (9 and 0x51),
// so a reply mixed up with its request would show in the bytes.
constexpr std::uint32_t Stmt = 0x51;
// Key() and KeyLengthOf both use this length: if they differed, the reader would take the wrong
// number of bytes for the state's key.
constexpr std::uint16_t KeyLen = 12;
// \xC8 is a capital C with caron in Windows-1250. The literal is split after it because a hex
// escape takes in each hex digit that follows, and the next letter is an "a".
const std::string Sql = "SELECT * FROM Artikli WHERE Naziv = '\xC8" "aj'";
// Six Windows-1250 bytes with two above 0x7F; TParams puts this length into the BLOB's reference.
const std::string Blob = "\x8E" "li\xE8" "ke";
const std::string Plan = "Vrstni red: Artikli\r\nIndeks: PoZalogi";

// The bytes 1 to 12, each different, so that a shifted or shortened key cannot give the same
// payload.
std::vector<std::uint8_t> Key() {
    std::vector<std::uint8_t> K(KeyLen);
    for (std::size_t i = 0; i < K.size(); ++i) K[i] = std::uint8_t(i + 1);
    return K;
}
TCursorState State() { return {17, 1900, 2000, {2004, 77, 46000.5, 1998}, Key(), false, true}; }

// The setters not called here leave their items at the descriptor's defaults, which then go into
// the golden bytes as well.
TFieldDescriptor Descriptor(std::string_view Name, std::uint8_t Type, std::uint8_t SubType, std::uint16_t Physical,
                            std::uint16_t NullOffset, bool Computed = false) {
    TFieldDescriptor D;
    D.SetFieldName(Name);
    D.SetEngineDataType(Type);
    D.SetEngineDataSubType(SubType);
    D.SetPhysicalSize(Physical);
    D.SetNullOffset(NullOffset);
    D.SetComputed(Computed);
    return D;
}

// Each value follows its null flag: Naziv has its flag at 0 and 31 bytes from 1 to 31, so Dvojno's
// flag stands at 32. Only the computed field carries extra bytes.
std::vector<TFieldDef> FieldDefs() {
    return {{Descriptor("Naziv", 1, 0, 31, 0), {}}, {Descriptor("Dvojno", 6, 0, 4, 32, true), {1, 2, 3}}};
}

// Scattered non-zero bytes in both headers, a password, one field and two default indexes: enough
// to show an item that is dropped or moved.
TTableStructure Structure() {
    TTableStructure S;
    S.ReadOnly = true;
    S.StateFlag = 2;
    S.DataHeader[47] = 1;
    S.DataHeader[100] = 0xAB;
    S.Password = "geslo";
    S.Fields.emplace_back().SetFieldName("Naziv");
    S.IndexHeader[33] = 1;
    S.Indexes.resize(2);
    return S;
}

// A live description names its directory and sends no structure; a canned one sends the structure
// and leaves the directory at its default. The fields are filled in both cases, and the writer
// decides whether they travel.
TResultDescription Description(bool Live) {
    TResultDescription D;
    if (Live) D.Directory = {"Prodaja", 9};
    D.Cursor = {0x66, "Rezultat", false, true, true, false};
    if (!Live) D.Open.Structure = Structure();
    D.Open.State = State();
    D.Open.IndexNumber = 1;
    D.Fields = FieldDefs();
    return D;
}

// The answer is the same for whatever structure and index number it is asked about, which holds
// only because each state here comes from State().
const TOpenKeyLength KeyLengthOf = [](const std::optional<TTableStructure>&, std::uint8_t) { return KeyLen; };

// An integer -5 at 0 and a memo at 5 whose bytes are copy 1.
struct TParams {
    // The integer's flag is at 0 with its value at 1 to 4; the memo's flag is at 5 with its 8-byte
    // reference at 6 to 13. That gives the 14 bytes of Buffer.
    std::vector<TFieldDescriptor> Fields = {Descriptor("", 6, 0, 4, 0), Descriptor("", 3, 22, 8, 5)};
    std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(14, 0);
    // Built from the address of the file-level Blob, which lives longer than any TParams.
    std::vector<TParamBlobView> Blobs = {TParamBlobView(reinterpret_cast<const std::uint8_t*>(Blob.data()), Blob.size())};
    TParams() {
        Buffer[0] = 1;
        PutLittleEndian<std::int32_t>(&Buffer[1], -5);
        Buffer[5] = 1;
        WriteParamBlobReference(std::span<std::uint8_t>(Buffer).subspan(6), {std::int32_t(Blob.size()), 1});
    }
};

// Each entry pairs a writer with a step that reads a payload and writes it again, so a value lost
// in reading shows as different bytes. The lambdas run after this function has returned and
// therefore capture by value.
std::map<std::string, TGoldenMessage> Entries() {
    std::map<std::string, TGoldenMessage> E;
    const auto Handle = [](std::uint32_t Value) {
        return TGoldenMessage{[Value](auto& W) { WriteStatementHandle(W, Value); },
                              [](auto& R, auto& W) { WriteStatementHandle(W, ReadStatementHandle(R)); }};
    };
    E["create_statement"] = Handle(9);
    E["create_statement_reply"] = Handle(Stmt);
    E["free_statement"] = Handle(Stmt);
    for (const std::uint32_t Version : {42600u, 40800u}) {
        E["prepare_" + std::to_string(Version)] = {
            [Version](auto& W) { WritePrepareStatement(W, {Stmt, Sql, true, -1, 3, 5}, Version); },
            [Version](auto& R, auto& W) {
                const TPrepareStatementRequest Read = ReadPrepareStatement(R, Version);
                // Checked on its own because the bytes cannot show it: at 40800 the second writing
                // leaves the line out again, whatever the reader put there.
                EXPECT_EQ(Read.Line, Version >= 40900 ? 3 : 1);
                WritePrepareStatement(W, Read, Version);
            }};
    }
    const auto Reply = [](std::uint32_t Version, TPrepareStatementReply Written) {
        return TGoldenMessage{[Version, Written](auto& W) { WritePrepareStatementReply(W, Written, Version); },
                              [Version, Written](auto& R, auto& W) {
                                  const TPrepareStatementReply Read = ReadPrepareStatementReply(R, Version, KeyLengthOf);
                                  EXPECT_EQ(Read.Head.Kind, Written.Head.Kind);
                                  WritePrepareStatementReply(W, Read, Version);
                              }};
    };
    // At 42600 both the parameter count and the table name travel. At 40300 only the name does, as
    // the count needs a version above 40300. At 40000 neither does.
    for (const std::uint32_t Version : {42600u, 40300u, 40000u})
        E["prepare_reply_insert_" + std::to_string(Version)] = Reply(Version, {{2, true, false, false, 2}, {}, "Artikli"});
    // 42300 is below 42400, so the directory's handle 9 is missing there while its name still
    // travels.
    for (const std::uint32_t Version : {42600u, 42300u})
        E["prepare_reply_live_" + std::to_string(Version)] =
            Reply(Version, {{1, true, false, false, 1}, Description(true), ""});
    // Live with SELECT-star: the description holds field definitions, but ResultCarriesFieldDefs
    // is false and they stay out of the payload.
    E["prepare_reply_live_star"] = Reply(42600, {{1, true, false, true, 0}, Description(true), ""});
    E["prepare_reply_canned"] = Reply(42600, {{1, false, false, false, 0}, Description(false), ""});
    for (const std::uint32_t Version : {42600u, 41000u}) {
        E["execute_" + std::to_string(Version)] = {
            [Version](auto& W) {
                const TParams P;
                WriteExecuteStatement(W, Stmt, {P.Fields, P.Buffer, P.Blobs}, {true, true, false, true}, Version);
            },
            [Version](auto& R, auto& W) {
                const TExecuteStatementRequest Read = ReadExecuteStatement(R, Version);
                // The request is written with the plan flag set; at 41000 the flag does not travel
                // and reads back as false.
                EXPECT_EQ(Read.Flags.GeneratePlan, Version >= 41100);
                // The values read are written once more from the receiver's own copies, so the
                // BLOB's bytes are tested along with its reference.
                const auto Views = Read.Params.BlobViews();
                WriteExecuteStatement(W, Read.Handle, {Read.Params.Fields, Read.Params.Record, Views}, Read.Flags,
                                      Version);
            }};
    }
    // Kind, PlanAsked and the key length are not in the reply's bytes. The reader must be told
    // them, as they decide which items to expect.
    const auto ExecuteReply = [](std::string Name, std::uint8_t Kind, bool PlanAsked, std::uint32_t Version,
                                 TExecuteStatementReply Written) {
        return std::pair{Name, TGoldenMessage{[=](auto& W) { WriteExecuteStatementReply(W, Written, Kind, PlanAsked, Version); },
                                              [=](auto& R, auto& W) {
                                                  WriteExecuteStatementReply(
                                                      W, ReadExecuteStatementReply(R, Kind, PlanAsked, KeyLen, Version),
                                                      Kind, PlanAsked, Version);
                                              }}};
    };
    E.insert(ExecuteReply("execute_reply_insert", 2, false, 42600, {{0.25, 1, ""}, {}, {}}));
    E.insert(ExecuteReply("execute_reply_plan_41100", 2, true, 41100, {{0.25, 1, Plan}, {}, {}}));
    // The plan was asked for, but 41000 is below 41100: neither its length nor its text is in the
    // reply.
    E.insert(ExecuteReply("execute_reply_plan_41000", 2, true, 41000, {{0.25, 1, ""}, {}, {}}));
    E.insert(ExecuteReply("execute_reply_select", 1, false, 42600, {{0.5, 3, ""}, State(), {}}));
    E.insert(ExecuteReply("execute_reply_start_42600", 18, false, 42600, {{0, 0, ""}, {}, {"Artikli", "Dobavnice"}}));
    // 40500 is below 40600, so even a reply of kind 18 ends without the table count.
    E.insert(ExecuteReply("execute_reply_start_40500", 18, false, 40500, {{0, 0, ""}, {}, {}}));
    E["save_result"] = {[](auto& W) { WriteSaveResult(W, {Stmt, "Arhiv", "\x8A" "ifrant", true}); },
                        [](auto& R, auto& W) { WriteSaveResult(W, ReadSaveResult(R)); }};
    E["query_progress_callback"] = {[](auto& W) { WriteQueryProgressCallback(W, {40, false}); },
                                    [](auto& R, auto& W) { WriteQueryProgressCallback(W, ReadQueryProgressCallback(R)); }};
    E["query_progress_answer"] = {[](auto& W) { WriteQueryProgressAnswer(W, true); },
                                  [](auto& R, auto& W) { WriteQueryProgressAnswer(W, ReadQueryProgressAnswer(R)); }};
    return E;
}

// The golden file is found from this source file's own path, so the source tree must be in place
// when the test runs.
TEST(StatementMessagesGolden, EveryMessageWritesItsCheckedInBytesAndReadsThemBack) {
    InstalledEngine Installed;
    ExpectGoldenMessages(std::filesystem::path(__FILE__).parent_path() / "testdata" / "statement_messages.golden",
                         Entries());
}

}  // namespace statement_messages_golden_test
}  // namespace korvex::testing
