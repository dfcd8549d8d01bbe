// The fixture of the remote cursor's tests over loopback: the scripted
// peer as the server, and a local cursor over a real table ("Artikli":
// Naziv string, Zaloga integer, Opis memo; the primary on Naziv and
// PoZalogi on Zaloga) whose state and records the replies carry.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <climits>
#include <cstring>
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/remote/remote_session_messages.h"
#include "engine/core/tables/index_file_format.h"
#include "engine/core/values/field_types.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/engine_hooks.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/remote_cursor_peer.h"
#include "engine/expr/exp_stream.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/testing/evaluate_text.h"
#include "engine/expr/testing/fake_column_source.h"
#include "engine/expr/testing/fake_query_statement.h"
#include "engine/expr/testing/parse_text.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::testing {
namespace remote_cursor_fixture {

using namespace rezezo;

// Runs a real engine, a real table and a scripted server in one process, so that a remote cursor
// under test reads replies encoded from the state of a true cursor. A test calls Fill, queues
// replies while Local stands where the reply shall say it stands, calls Start, works with a cursor
// from OpenRemote and ends with Finish, which returns the requests the peer recorded. Replies are
// matched to requests by order alone, so the script has to follow the client's requests one for
// one. The constant is the handle the scripted server gives its cursor.
constexpr std::uint32_t CursorHandle = 0x77;

inline TPeerItems HandleItems(std::uint32_t Value) { return {PeerInteger<std::uint32_t>(Value)}; }

// Naziv string, Zaloga integer, Opis memo; the primary on Naziv and
// PoZalogi on Zaloga.
inline TTableDefinition ArticleDefinition() {
    TTableDefinition D;
    D.LocaleID = 1060;
    D.Fields = {CursorField(1, "Naziv", TypeString, 0, 30), CursorField(2, "Zaloga", TypeInteger),
                CursorField(3, "Opis", TypeBLOB, SubTypeMemo)};
    D.Indexes[0] = CursorIndex("", {1});
    D.Indexes[1] = CursorIndex("PoZalogi", {2}, false);
    // Counts the secondary indexes alone: entry 0 is the primary and entry 1 is PoZalogi, so two
    // descriptors make a count of 1, which GetIndexCount() reports too.
    D.IndexCount = 1;
    return D;
}

// Puts a received image into the header type, so that both sides of a comparison can go through
// DataHeaderWithoutTime. The image must not be longer than Bytes, as std::copy checks nothing.
inline TTableFileHeader HeaderFromImage(const THeaderImage& Image) {
    TTableFileHeader Header;
    std::copy(Image.begin(), Image.end(), Header.Bytes.begin());
    return Header;
}

// A record buffer does not carry its length, so the caller passes it; Size must not exceed what
// was allocated, normally the cursor's record size.
inline std::vector<std::uint8_t> Bytes(const TRecord& Record, std::size_t Size) {
    return {Record.Data.get(), Record.Data.get() + Size};
}

// The header as a client compares it: the last update travels as a
// date-time and may come back in its last bit.
inline std::vector<std::uint8_t> DataHeaderWithoutTime(const TTableFileHeader& Header) {
    std::vector<std::uint8_t> Bytes(Header.Bytes.begin(), Header.Bytes.end());
    std::fill_n(Bytes.begin() + data_header_layout::LastUpdated, 8, 0);
    return Bytes;
}

// The names a custom function was handed on its last call.
struct TNamesSeen {
    std::vector<std::string> Params;
};

// Data is the TNamesSeen registered with the hook. The list is emptied first, so names of an
// earlier call do not mix with those of this one.
inline void SeeCustomCall(void* Data, std::string_view, std::uint8_t ParamCount, const TFieldDescriptor* Params,
                   const std::uint8_t*, std::span<const TParamBlobView>, std::uint8_t,
                   std::uint32_t& ResultSize, TFunctionResult& Result) {
    auto& Seen = *static_cast<TNamesSeen*>(Data);
    Seen.Params.clear();
    for (std::uint8_t i = 0; i < ParamCount; ++i) Seen.Params.push_back(Params[i].FieldName());
    ResultSize = 4;
    // make_unique zeroes the four bytes, so setting the first to 7 gives the little-endian integer
    // 7 that the computed field test reads back.
    Result = std::make_unique<std::uint8_t[]>(4);
    Result[0] = 7;
}

inline const std::vector<TTestFunction>& NameFunctions() {
    // Static, so the reference stays valid after the engine has been started with it.
    static const std::vector<TTestFunction> Functions = {{"ONETEXT", TypeInteger, {TypeString}}};
    return Functions;
}

// An engine started with the custom function, stopped last.
class TEngineWithFunctions {
public:
    TEngineWithFunctions() {
        StartEngineWithFunctions(Installed.engine(), NameFunctions());
        Installed.engine().SetCustomFunctionHook(&Names, SeeCustomCall);
    }
    ~TEngineWithFunctions() { Installed.engine().Stop(); }
    TDataEngine& engine() { return Installed.engine(); }
    // Declared before Installed and therefore destroyed after it: the pointer registered with the
    // hook outlives the engine.
    TNamesSeen Names;

private:
    InstalledEngine Installed;
};

class RemoteCursorRecords : public ::testing::Test {
protected:
    // The first member, so the engine is there before the sessions and cursors are made and goes
    // after them.
    TEngineWithFunctions Started;
    TempDir Folder;
    TDataSession* LocalSession = nullptr;
    TDataDirectory* LocalDirectory = nullptr;
    // Made together with the fixture, because the constructor needs its port for the remote
    // session before Start runs.
    std::unique_ptr<TScriptedPeer> Peer = std::make_unique<TScriptedPeer>();
    TDataSession Remote;
    TDataDirectory* RemoteDirectory = nullptr;
    std::unique_ptr<TDataCursor> Local;

    explicit RemoteCursorRecords(std::uint64_t ServerVersion = 42600) {
        Started.engine().CreateSession(LocalSession);
        // Hides the member cursor of the same name within the constructor; that cursor stays null
        // until Fill.
        TOpenDirectoryOptions Local;
        Local.DatabaseName = "Baza";
        Local.Directory = Folder.path().string();
        LocalDirectory = LocalSession->OpenDataDirectory(Local);
        Remote.SessionType = TSessionType::stRemote;
        Remote.RemotePort = Peer->Port();
        Remote.RemoteTimeout = 5;
        Peer->AcceptConnect(7, ServerVersion).Answer(0, WrittenPeerItems([](TRemoteItemWriter& W) {
            WriteOpenDirectoryReply(W, {9, false});
        }));
    }
    ~RemoteCursorRecords() override {
        // The cursor works on the directory of LocalSession, so it has to go before that session
        // is freed.
        Local.reset();
        Peer.reset();
        Started.engine().FreeSession(LocalSession);
    }

    // Artikli with Count records ("Artikel 00001" ..., Zaloga going down
    // from Count, a memo on every 100th), open in a local cursor.
    void Fill(int Count) {
        {
            TDataCursor Creator(*LocalDirectory, false);
            Creator.SetTableName("Artikli");
            Creator.Exclusive = true;
            TTableDefinition Definition = ArticleDefinition();
            Creator.CreateTable(Definition);
        }
        Local = std::make_unique<TDataCursor>(*LocalDirectory, false);
        Local->SetTableName("Artikli");
        Local->OpenCursor();
        auto Record = NewRecordBuffer(*Local);
        for (int i = 1; i <= Count; ++i) {
            Local->InitRecord(*Record);
            char Name[32];
            // The zero padding makes the text order of Naziv equal to the order of appending.
            std::snprintf(Name, sizeof Name, "Artikel %05d", i);
            SetTextField(*Local, *Record, "Naziv", Name);
            // With Count 6 the values run 5, 4, 3, 2, 1, 0, so PoZalogi orders the records in
            // reverse of the primary.
            SetIntField(*Local, *Record, "Zaloga", Count - i);
            if (i % 100 == 0) SetTextField(*Local, *Record, "Opis", std::string("Opis ") + Name);
            Local->AppendRecord(*Record, false, true, false, false, false);
        }
        Local->SetToBegin();
    }
    void Start() {
        Peer->Start();
        Remote.Connect();
        TOpenDirectoryOptions Options;
        Options.DatabaseName = "Sales";
        RemoteDirectory = Remote.OpenDataDirectory(Options);
    }
    // 140 and 150 answered from Local as it stands.
    void ScriptOpen(bool WithStructure = true) {
        // Encoded at the call, so moving Local afterwards does not change a queued reply. A second
        // cursor on an open table needs WithStructure false.
        Peer->Answer(0, HandleItems(CursorHandle)).Answer(0, OpenReplyItems(*Local, WithStructure));
    }
    // The constructor asks for the handle (140) and OpenCursor sends 150. Destroying the cursor
    // sends 160 and 170, for which scripts end with two empty answers.
    std::unique_ptr<TDataCursor> OpenRemote() {
        auto Cursor = std::make_unique<TDataCursor>(*RemoteDirectory, false);
        Cursor->SetTableName("Artikli");
        Cursor->OpenCursor();
        return Cursor;
    }
    // Call it once the cursors are gone, so that their closing requests are included. The list
    // begins with 0, 60, 140 and 150, hence a test's own first request stands at index 4.
    std::vector<TPeerRequest> Finish() {
        EXPECT_TRUE(Peer->Finish()) << Peer->Failure();
        return Peer->Requests();
    }
    static void ExpectMirrors(const TDataCursor& Cursor, const TCursorState& State) {
        EXPECT_EQ(Cursor.GetRecordNumber(), std::int32_t(State.RecordNumber));
        EXPECT_EQ(Cursor.GetPhysicalRecordNumber(), std::int32_t(State.PhysicalRecordNumber));
        EXPECT_EQ(Cursor.GetRecordCount(), std::int32_t(State.RecordCount));
        std::vector<std::uint8_t> Bookmark;
        Cursor.GetBookmark(Bookmark);
        // The bookmark of a cursor is the key of its state, so this compares the exact position
        // and not just the record number.
        EXPECT_EQ(Bookmark, State.Key);
        EXPECT_EQ(Cursor.Bof(), State.Bof);
        EXPECT_EQ(Cursor.Eof(), State.Eof);
        EXPECT_EQ(Cursor.Table()->GetPhysicalRecordCount(), State.Counters.PhysicalRecordCount);
        EXPECT_EQ(Cursor.Table()->GetRecordCount(), State.Counters.RecordCount);
        EXPECT_EQ(Cursor.Table()->GetLastAutoInc(), State.Counters.LastAutoInc);
        EXPECT_NEAR(Cursor.Table()->GetLastUpdated(), State.Counters.LastUpdated, 1e-6);
    }
};

}  // namespace remote_cursor_fixture
}  // namespace korvex::testing
