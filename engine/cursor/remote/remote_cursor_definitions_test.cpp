// A remote cursor's table definitions and text files against the scripted
// peer: CreateTable and AlterTable send the definition the client
// validated (stop words and sets included) and leave the cursor closed,
// the alter's percent and data-lost questions reach the cursor's hooks,
// and ImportTable and ExportTable send their field list, skipped entries
// included, and take the state of the reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/remote/cursor_messages_definitions.h"
#include "engine/cursor/remote/remote_cursor_fixture_testsupport.h"

namespace korvex::testing {
namespace remote_cursor_definitions_test {

using namespace rezezo;
using namespace remote_cursor_fixture;

// Drives a remote cursor's CreateTable, AlterTable, ImportTable and ExportTable against a peer
// whose replies are queued before Start, then decodes the recorded requests after Finish. The peer
// answers in script order, so the script must follow the order in which the cursor sends. The
// alter's hooks write into a shared event list, which shows that its questions arrive before
// AlterTable returns. Each test compares the whole list of request codes, so a missing, extra or
// reordered request fails, and that list also fixes the indexes used to pick out a request's
// items.
struct TAlterSeen {
    std::vector<std::string> Events;
};

// Owner is the pointer handed to SetOnPercent, so the cast holds only while the hook is registered
// with a TAlterSeen.
void SeeAlterPercent(void* Owner, std::int32_t Percent) {
    static_cast<TAlterSeen*>(Owner)->Events.push_back("percent " + std::to_string(Percent));
}

// Continue is set so that the alter goes on past the reported loss; the last flag is unnamed and
// keeps the caller's value.
void SeeAlterDataLost(void* Owner, std::int32_t Cause, std::string_view Text, bool& Continue, bool&) {
    static_cast<TAlterSeen*>(Owner)->Events.push_back("lost " + std::to_string(Cause) + " " + std::string(Text));
    Continue = true;
}

std::vector<std::uint16_t> RequestCodes(const std::vector<TPeerRequest>& Requests) {
    std::vector<std::uint16_t> Codes;
    for (const TPeerRequest& R : Requests) Codes.push_back(R.Header.Code);
    return Codes;
}

TEST_F(RemoteCursorRecords, CreateAndAlterSendTheValidatedDefinitionAndTheCursorStaysClosed) {
    Fill(2);
    // Answers the 140 with the cursor's handle. The 0 and 60 that precede it in the recorded codes
    // are not scripted here.
    Peer->Answer(0, HandleItems(CursorHandle));
    Peer->Answer(0);         // 470
    // The 480 is taken without a reply, because both callbacks must reach the client while
    // AlterTable still waits; the Reply after them ends the call.
    Peer->ReceiveRequest();  // 480
    // The closing false expects no response to the percent, while the data-lost callback's true
    // does: two callbacks, but a single 780 in the recorded codes.
    SendCursorCallback(*Peer, CallbackPercent, [](TRemoteItemWriter& W) { WritePercentCallback(W, 60); }, false);
    SendCursorCallback(*Peer, CallbackDataLost,
                       [](TRemoteItemWriter& W) { WriteDataLostCallback(W, {3, "Opis", true, false}); }, true);
    Peer->Reply({0, {}});
    Peer->Answer(0);  // 170: a closed cursor sends no 160
    Start();
    // Declared outside the cursor's block, since the hooks keep its address for as long as the
    // cursor lives.
    TAlterSeen Seen;
    TTableDefinition Created = ArticleDefinition();
    Created.Description = "Zaloga trgovine";
    Created.HasStopWords = true;
    Created.StopWords = {"in", "ali"};
    Created.SpaceChars = StringToCharSet(" ;");
    Created.IndexPageSize = 4093;  // rounded up to 4096 before it travels
    Created.ReplaceExisting = true;
    TTableDefinition Altered = ArticleDefinition();
    Altered.Fields.pop_back();
    Altered.LastAutoInc = 0xFFFFFFFF;  // keep the table's own, which the server knows
    {
        TDataCursor Cursor(*RemoteDirectory, false);
        Cursor.SetTableName("Zaloge");
        Cursor.Exclusive = true;
        Cursor.Options.TemporaryExtensions = true;
        // The local checks refuse before anything is sent.
        TTableDefinition Empty = ArticleDefinition();
        // A definition without fields is refused locally: the two CreateTable calls leave one 470
        // in the recorded codes.
        Empty.Fields.clear();
        EXPECT_EQ(CatchEngineError([&] { Cursor.CreateTable(Empty); }).ErrorCode, REZEZO_FLDLIMIT);
        Cursor.CreateTable(Created);
        EXPECT_FALSE(Cursor.IsOpen());
        // Both hooks are set before the alter, because its request tells the server which handlers
        // exist; the flags are checked at the end.
        Cursor.SetOnPercent(&Seen, SeeAlterPercent);
        Cursor.SetOnDataLost(&Seen, SeeAlterDataLost);
        Cursor.AlterTable(Altered, true, true, true);
        Seen.Events.push_back("altered");
        EXPECT_FALSE(Cursor.IsOpen());
    }
    const auto Requests = Finish();
    EXPECT_EQ(RequestCodes(Requests), (std::vector<std::uint16_t>{0, 60, 140, 470, 480, 780, 170}));
    EXPECT_EQ(Seen.Events, (std::vector<std::string>{"percent 60", "lost 3 Opis", "altered"}));
    {
        // Index 3 follows from the code list: 0, 60 and 140 come first, then the 470. The alter's
        // 480 is index 4.
        TPeerItemReader Reader(Requests[3].Items);
        const TCreateTableRequest Create = ReadCreateTable(*Reader);
        EXPECT_FALSE((*Reader).ItemsLeft());
        EXPECT_EQ(Create.Handle, CursorHandle);
        EXPECT_EQ(Create.TableName, "Zaloge");
        EXPECT_TRUE(Create.TemporaryExtensions);
        EXPECT_EQ(Create.Definition.IndexPageSize, 4096u);
        // What travels is the definition as the client's checks left it:
        // offsets and key lengths filled.
        EXPECT_TRUE(SameTravellingDefinition(Create.Definition, Created));
        EXPECT_GT(Create.Definition.Indexes[1].KeyLength(), 0);
        EXPECT_EQ(Create.Definition.StopWords, (std::vector<std::string>{"in", "ali"}));
        EXPECT_TRUE(Create.Definition.ReplaceExisting);
    }
    TPeerItemReader Reader(Requests[4].Items);
    const TAlterTableRequest Alter = ReadAlterTable(*Reader);
    EXPECT_FALSE((*Reader).ItemsLeft());
    EXPECT_TRUE(SameTravellingDefinition(Alter.Definition, Altered));
    EXPECT_EQ(Alter.Definition.Fields.size(), 2u);
    EXPECT_EQ(Alter.Definition.LastAutoInc, 0xFFFFFFFFu);
    // Altered was built from a fresh ArticleDefinition, so the stop words of the earlier create
    // must not show up in it.
    EXPECT_FALSE(Alter.Definition.HasStopWords);
    EXPECT_TRUE(Alter.NoBackup && Alter.HasPercentHandler && Alter.HasDataLostHandler);
}

TEST_F(RemoteCursorRecords, ImportAndExportSendTheirFieldListAndTakeTheState) {
    Fill(3);
    ScriptOpen();
    Local->SetToEnd();
    // The items are built from Local's position at this moment, so Local is moved before each
    // reply: the import's state is at the end, the export's at the beginning. The different
    // positions show that each call took its own reply.
    Peer->Answer(0, StateItems(*Local));  // 560
    Local->SetToBegin();
    Peer->Answer(0, StateItems(*Local));  // 570
    Peer->Answer(0).Answer(0);
    Start();
    // Moving Local again does not touch the replies, which were already built as items.
    const TCursorState AtEnd = [&] {
        Local->SetToEnd();
        return LocalCursorState(*Local);
    }();
    {
        auto Cursor = OpenRemote();
        // The null entry is a skipped column. It still counts towards the 3 passed to ImportTable
        // and arrives as an empty optional between Zaloga (field 2) and Naziv (field 1), in the
        // array's order.
        const TFieldDescriptor* Fields[] = {Cursor->GetFieldDesc(2), nullptr, Cursor->GetFieldDesc(1)};
        EXPECT_EQ(Cursor->ImportTable("/srv/uvoz.txt", ';', 3, Fields, "dd.mm.yyyy", "hh:nn", ',', true, true), 0u);
        ExpectMirrors(*Cursor, AtEnd);
        // A count of 0 with no array is accepted and travels as an empty field list.
        EXPECT_EQ(Cursor->ExportTable("/srv/izvoz.txt", ',', 0, nullptr, "", "", '.', false, false), 0u);
        EXPECT_TRUE(Cursor->Bof());
        // The delimiter is checked before anything is sent.
        EXPECT_EQ(CatchEngineError([&] { Cursor->ImportTable("x", '"', 3, Fields, "", "", '.', false, false); })
                      .ErrorCode,
                  REZEZO_IMPORTERROR);
    }
    const auto Requests = Finish();
    EXPECT_EQ(RequestCodes(Requests), (std::vector<std::uint16_t>{0, 60, 140, 150, 560, 570, 160, 170}));
    const std::uint16_t K = Local->KeyLength();
    {
        TPeerItemReader Reader(Requests[4].Items);
        const TTextTransferRequest Import = ReadTextTransfer(*Reader, K);
        EXPECT_FALSE((*Reader).ItemsLeft());
        EXPECT_EQ(Import.FileName, "/srv/uvoz.txt");
        EXPECT_EQ(Import.Delimiter, ';');
        // Asserted rather than expected, because the lines below index the list up to 2.
        ASSERT_EQ(Import.Fields.size(), 3u);
        EXPECT_EQ(Import.Fields[0]->FieldName(), "Zaloga");
        EXPECT_FALSE(Import.Fields[1].has_value());
        EXPECT_EQ(Import.Fields[2]->FieldName(), "Naziv");
        EXPECT_EQ(Import.DateFormat, "dd.mm.yyyy");
        EXPECT_EQ(Import.TimeFormat, "hh:nn");
        EXPECT_EQ(Import.DecimalSeparator, ',');
        EXPECT_TRUE(Import.HeaderLine && Import.HasPercentHandler);
    }
    TPeerItemReader Reader(Requests[5].Items);
    const TTextTransferRequest Export = ReadTextTransfer(*Reader, K);
    EXPECT_EQ(Export.FileName, "/srv/izvoz.txt");
    EXPECT_TRUE(Export.Fields.empty());
    EXPECT_FALSE(Export.HeaderLine || Export.HasPercentHandler);
}

}  // namespace remote_cursor_definitions_test
}  // namespace korvex::testing
