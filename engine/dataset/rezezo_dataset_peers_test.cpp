// Two processes editing one table through their datasets, under each lock
// protocol: the test process (A) and a forked child (B), each with its own
// component layer made after the fork, over "Artikli" with 1,000 records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/btree/btree_checker_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/dataset/base/database_error.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_engine.h"
#include "engine/dataset/rezezo_session.h"
#include "engine/dataset/trigger_table_testsupport.h"
#include "platform/os/child_process_testsupport.h"

namespace rezezo::dataset {
namespace {

using korvex::testing::ChildProcess;
using korvex::testing::TCursorDataSetForTests;

// A fresh layer's settings: quick lock failures and the protocol under test.
void ConfigurePeerLayer(const std::string& Folder, TLockProtocol Protocol) {
    GlobalEngine().SetActive(true);
    GlobalSession().SetPrivateDir(Folder);
    GlobalSession().SetLockRetryCount(2);
    GlobalSession().SetLockWaitTime(1);
    GlobalSession().SetLockProtocol(Protocol);
}

std::unique_ptr<TREZEZODatabase> OpenPeerDatabase(const std::string& Folder) {
    auto Baza = std::make_unique<TREZEZODatabase>(nullptr);
    Baza->SetDatabaseName("BAZA");
    Baza->SetDirectory(Folder);
    Baza->Open();
    return Baza;
}

// '1' done; 'S' the record changed (8708); 'L' its lock refused (10258);
// 'x' another engine error, 'D' a dataset error, '?' anything else.
char Outcome(const std::function<void()>& Step) {
    try {
        Step();
    } catch (const EREZEZOEngineError& E) {
        if (E.ErrorCode == REZEZO_KEYORRECDELETED)
            return 'S';
        return E.ErrorCode == REZEZO_RECLOCKFAILED ? 'L' : 'x';
    } catch (const EDatabaseError&) {
        return 'D';
    } catch (...) {
        return '?';
    }
    return '1';
}

// B's commands: a digit stands on that record after a refresh; e edit,
// p post, k cancel, d delete; N, M and O give Naziv "Drugi", "Tretji" and
// "Četrti"; s answers the state (b browse, e edit); v answers whether
// record 5 holds both sides' changes.
char PeerStep(TCursorDataSetForTests& D, char Command) {
    if (Command >= '1' && Command <= '9')
        return Outcome([&] {
            D.Refresh();
            D.SetRecNo(Command - '0');
        });
    switch (Command) {
    case 'e': return Outcome([&] { D.Edit(); });
    case 'p': return Outcome([&] { D.Post(); });
    case 'k': return Outcome([&] { D.Cancel(); });
    case 'd': return Outcome([&] { D.Delete(); });
    case 'N': return Outcome([&] { D.FieldByName("Naziv")->SetAsString("Drugi"); });
    case 'M': return Outcome([&] { D.FieldByName("Naziv")->SetAsString("Tretji"); });
    case 'O': return Outcome([&] { D.FieldByName("Naziv")->SetAsString("Četrti"); });
    case 's': return D.State() == dsBrowse ? 'b' : D.State() == dsEdit ? 'e' : '?';
    case 'v': {
        D.Refresh();
        D.SetRecNo(5);
        return D.FieldByName("Naziv")->AsString() == "Drugi" && D.FieldByName("Cena")->AsFloat() == 42.5 ? '1'
                                                                                                          : '0';
    }
    }
    return '?';
}

class DataSetPeers : public korvex::testing::TriggerTableTest {
protected:
    // The records loaded, then every file of the folder closed and the
    // layer gone, so that B can be forked.
    DataSetPeers() {
        CloseCursor();
        korvex::testing::LoadArtikli(*Baza->DataDirectory(), korvex::testing::NumberedArtikli(1000));
        {
            // The raw load leaves the table's counter behind its Ids.
            TDataCursor Counter(*Baza->DataDirectory(), false);
            Counter.SetTableName("Artikli");
            Counter.Exclusive = true;
            Counter.OpenCursor();
            Counter.SetLastAutoInc(1000);
            Counter.CloseCursor();
        }
        Baza.reset();
        Layer.reset();
    }
    std::string Folder() const { return Dir.path().string(); }

    // Forks B, then makes A's layer and dataset.
    void Start(TLockProtocol Protocol) {
        B = std::make_unique<ChildProcess>([this, Protocol](ChildProcess& Self) {
            try {
                TComponentLayer Own;
                ConfigurePeerLayer(Folder(), Protocol);
                auto Database = OpenPeerDatabase(Folder());
                TCursorDataSetForTests D(*Database, "Artikli");
                D.Open();
                Self.Say('r');
                for (char Command = Self.Listen(); Command != '\0' && Command != 'q'; Command = Self.Listen())
                    Self.Say(PeerStep(D, Command));
            } catch (...) {
                Self.Say('!');
            }
        });
        ASSERT_EQ(B->Hear(), 'r');
        Layer = std::make_unique<TComponentLayer>();
        ConfigurePeerLayer(Folder(), Protocol);
        Baza = OpenPeerDatabase(Folder());
        A = std::make_unique<TCursorDataSetForTests>(*Baza, "Artikli");
        A->Open();
    }
    // B's answers to Commands, one each.
    std::string AskB(const std::string& Commands) {
        std::string Answers;
        for (char Command : Commands) {
            B->Tell(Command);
            Answers += B->Hear();
        }
        return Answers;
    }
    // B gone, A closed: the table is sound, and the stored records hold
    // exactly the posts that succeeded.
    void Finish(const std::function<void()>& CheckStored) {
        B->Tell('q');
        EXPECT_EQ(B->Join(), 0);
        A->Close();
        EXPECT_EQ(korvex::testing::JoinProblems(korvex::testing::TableAudit::Check(*Baza->DataDirectory(), "Artikli")),
                  "");
        A->Open();
        EXPECT_EQ(A->RecordCount(), 1000);
        CheckStored();
    }
    std::string NazivOf(int RecNo) {
        A->SetRecNo(RecNo);
        return A->FieldByName("Naziv")->AsString();
    }

    std::unique_ptr<ChildProcess> B;
    std::unique_ptr<TCursorDataSetForTests> A;
};

TEST_F(DataSetPeers, OptimisticPostOfAChangedRecordIsRefusedAndKeepsTheEdit) {
    Start(TLockProtocol::lpOptimistic);
    A->SetRecNo(5);
    A->Edit();
    A->FieldByName("Cena")->SetAsFloat(42.5);
    EXPECT_EQ(AskB("5eNp"), "1111") << "no lock stops B";

    try {
        A->Post();
        ADD_FAILURE() << "the post of a changed record went through";
    } catch (const EDatabaseError& E) {
        const auto* Engine = dynamic_cast<const EREZEZOEngineError*>(&E);
        ASSERT_NE(Engine, nullptr);
        EXPECT_EQ(Engine->ErrorCode, REZEZO_KEYORRECDELETED);
    }
    EXPECT_EQ(A->State(), dsEdit);
    EXPECT_EQ(A->FieldByName("Cena")->AsFloat(), 42.5);
    A->Cancel();
    A->Refresh();
    EXPECT_EQ(A->FieldByName("Naziv")->AsString(), "Drugi");
    A->Edit();
    A->FieldByName("Cena")->SetAsFloat(42.5);
    A->Post();
    EXPECT_EQ(AskB("v"), "1");

    // A delete over a buffer B has made stale.
    A->SetRecNo(6);
    EXPECT_EQ(AskB("6eMp"), "1111");
    EXPECT_EQ(Outcome([&] { A->Delete(); }), 'S');
    EXPECT_EQ(A->State(), dsBrowse);

    Finish([&] {
        EXPECT_EQ(NazivOf(5), "Drugi");
        EXPECT_EQ(A->FieldByName("Cena")->AsFloat(), 42.5);
        EXPECT_EQ(NazivOf(6), "Tretji");
        EXPECT_EQ(NazivOf(7), "Artikel 00007");
    });
}

TEST_F(DataSetPeers, PessimisticEditHoldsTheRecordUntilPostOrCancel) {
    Start(TLockProtocol::lpPessimistic);
    A->SetRecNo(5);
    A->Edit();
    EXPECT_EQ(AskB("5es"), "1Lb") << "B's edit fails after its retries and B stays in browse";
    A->FieldByName("Cena")->SetAsFloat(42.5);
    A->Post();
    EXPECT_EQ(AskB("5eNpv"), "11111");

    // Cancelling an edit gives the lock back at once.
    A->SetRecNo(7);
    A->Edit();
    A->Cancel();
    EXPECT_EQ(AskB("7ek"), "111");

    // An edit over a record B changed shows B's values and stays in browse.
    A->Refresh();
    A->SetRecNo(8);
    EXPECT_EQ(AskB("8eMp"), "1111");
    EXPECT_EQ(Outcome([&] { A->Edit(); }), 'S');
    EXPECT_EQ(A->State(), dsBrowse);
    EXPECT_EQ(A->FieldByName("Naziv")->AsString(), "Tretji");

    A->SetRecNo(9);
    EXPECT_EQ(AskB("9eOp"), "1111");
    EXPECT_EQ(Outcome([&] { A->Delete(); }), 'S');
    EXPECT_EQ(A->State(), dsBrowse);

    Finish([&] {
        EXPECT_EQ(NazivOf(5), "Drugi");
        EXPECT_EQ(A->FieldByName("Cena")->AsFloat(), 42.5);
        EXPECT_EQ(NazivOf(8), "Tretji");
        EXPECT_EQ(NazivOf(9), "Četrti");
        EXPECT_EQ(NazivOf(7), "Artikel 00007");
    });
}

}  // namespace
}  // namespace rezezo::dataset
