// The server process killed at a seeded moment while 20 sessions commit
// tagged transactions and an administrator rewrites a user: after a new
// server starts on the same folder, every transaction whose commit was
// answered is there, every other one is there whole or not at all, the
// tables are sound, the configuration loads as saved, and the clients,
// whose sessions died with the process, log in again and go on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/error_codes.h"
#include "engine/core/request_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/server/acceptance/shop_testsupport.h"
#include "engine/server/server_fixture_testsupport.h"
#include "engine/server/server_log_record.h"
#include "engine/server/testing/local_folder.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;
using rezezo::server::testing::TSessionClient;

constexpr int Clients = 20;
constexpr int Rounds = 5;
constexpr int SalesPerTag = 2;

// A client of the run: its session lives through every round; a tag is a
// transaction number, its records Zaporedje 2 * tag and 2 * tag + 1.
struct TTagClient {
    int Number = 0;
    std::unique_ptr<TDataSession> Session;
    int NextTag = 0;
    std::set<int> Noted;  // commits whose reply came
};

// Commits tagged transactions until the server goes (the first error that
// is not a lock refusal).
void CommitUntilTheServerGoes(TTagClient& Client, const std::atomic<bool>& Killed) {
    TOpenDirectoryOptions Options;
    Options.DatabaseName = ShopDatabase;
    try {
        TDataDirectory* Shop = Client.Session->OpenDataDirectory(Options);
        TDataCursor Promet(*Shop, false);
        Promet.SetTableName("Promet");
        Promet.OpenCursor();
        TDataCursor Stevci(*Shop, false);
        Stevci.SetTableName("Stevci");
        Stevci.OpenCursor();
        const std::vector<std::string> Tables{"Promet", "Stevci"};
        while (!Killed.load()) {
            const int Tag = Client.NextTag;
            bool Started = false;
            try {
                Shop->StartTransaction(false, Tables);
                Started = true;
                // Past here the outcome of the tag is not known until the
                // commit's reply: it is never used again.
                ++Client.NextTag;
                for (int K = 0; K < SalesPerTag; ++K)
                    AppendSale(Promet, Client.Number, Tag * SalesPerTag + K, K == 0 ? "tag " + std::to_string(Tag) : "");
                IncrementCounter(Stevci, Client.Number % CounterRows + 1);
                Shop->Commit(false, true, false);
                Client.Noted.insert(Tag);
            } catch (const EREZEZOEngineError& Error) {
                if (Error.ErrorCode != REZEZO_TRANSLOCK) throw;
                if (Started) Shop->Rollback(false);
            }
        }
    } catch (const std::exception&) {
        // The server is gone: whatever this session held went with it.
    }
}

// Rewrites Ana's description until the server goes.
void RewriteUserUntilTheServerGoes(const TShopServer& Shop, const std::atomic<bool>& Killed) {
    try {
        auto Admin = Shop.Admin();
        for (int Change = 0; !Killed.load(); ++Change) {
            const int Code = Admin->Ask(REQUEST_MODIFYUSER, [&](TRemoteItemWriter& W) {
                for (const std::string& Text : {std::string(ReaderUser), std::string(ReaderPassword),
                                               "Bralka, sprememba " + std::to_string(Change)})
                    W.WriteText(Text);
                W.WriteInteger<std::uint8_t>(0);
                W.WriteInteger<std::uint16_t>(ReaderMaxConnections);
            });
            if (Code != 0) return;
        }
    } catch (const std::exception&) {
    }
}

// What the folder holds, read locally while no server runs: each client's
// tags and how many of their records are there, and the counters' sum.
struct TFound {
    std::map<int, std::map<int, int>> Records;  // client -> tag -> records
    std::int64_t Total = 0;
    std::int64_t CounterSum = 0;
};

TFound ReadShop(const std::string& Folder) {
    TFound Found;
    server::testing::InLocalFolder(Folder, [&](TDataDirectory& Directory) {
        Found.Records = SalesByTag(Directory, SalesPerTag);
        for (const auto& [Client, Tags] : Found.Records)
            for (const auto& [Tag, Count] : Tags) Found.Total += Count;
        TDataCursor Stevci(Directory, false);
        Stevci.SetTableName("Stevci");
        Stevci.OpenCursor();
        Found.CounterSum = CounterSum(Stevci);
    });
    return Found;
}

std::vector<std::string> ChildLogMessages(TSessionClient& Admin) {
    std::vector<std::string> Messages;
    const std::uint32_t Total = AdminCount(Admin, REQUEST_GETLOGCOUNT);
    for (std::uint32_t Number = 1; Number <= Total; ++Number) {
        if (Admin.Ask(REQUEST_GETLOGRECORD, [&](TRemoteItemWriter& W) { W.WriteInteger<std::uint32_t>(Number); }) != 0)
            break;
        TServerLogRecord Record{};
        const std::span<const std::uint8_t> Bytes = Admin.Items.ReadItemView();
        std::copy_n(Bytes.begin(), std::min(Bytes.size(), Record.Bytes.size()), Record.Bytes.begin());
        Messages.push_back(korvex::testing::LogRecordText(Record, server::LogMessageOffset));
    }
    return Messages;
}

TEST(ShopKilledServer, AnsweredCommitsStayOthersAreWholeOrAbsentAndClientsLogInAgain) {
    const unsigned Seed = AcceptanceSeed();
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);

    TShopServer Shop;
    std::vector<TTagClient> Tagged(Clients);
    for (int I = 0; I < Clients; ++I) {
        Tagged[std::size_t(I)].Number = I + 1;
        Tagged[std::size_t(I)].Session = std::make_unique<TDataSession>();
        Shop.Aim(*Tagged[std::size_t(I)].Session, WriterUser, WriterPassword);
        Tagged[std::size_t(I)].Session->Login();
    }
    std::int64_t Answered = 0;
    for (int Round = 1; Round <= Rounds; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        std::atomic<bool> Killed{false};
        std::vector<std::thread> Threads;
        for (TTagClient& Client : Tagged)
            Threads.emplace_back([&Client, &Killed] { CommitUntilTheServerGoes(Client, Killed); });
        Threads.emplace_back([&Shop, &Killed] { RewriteUserUntilTheServerGoes(Shop, Killed); });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 1500)(Random)));
        Shop.Child().Kill();
        Killed.store(true);
        for (std::thread& Each : Threads) Each.join();

        // The folder as the killed server left it.
        EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
        const TFound Found = ReadShop(Shop.Folder());
        std::int64_t WholeTags = 0;
        for (const TTagClient& Client : Tagged) {
            const auto Listed = Found.Records.find(Client.Number);
            for (int Tag = 0; Tag < Client.NextTag; ++Tag) {
                int Records = 0;
                if (Listed != Found.Records.end() && Listed->second.count(Tag)) Records = Listed->second.at(Tag);
                EXPECT_TRUE(Records == 0 || Records == SalesPerTag)
                    << "client " << Client.Number << " tag " << Tag << ": " << Records << " records";
                if (Client.Noted.count(Tag)) {
                    EXPECT_EQ(Records, SalesPerTag) << "client " << Client.Number << " tag " << Tag;
                }
                if (Records == SalesPerTag) ++WholeTags;
            }
            if (Listed != Found.Records.end()) {
                EXPECT_LT(Listed->second.rbegin()->first, Client.NextTag) << "client " << Client.Number;
            }
            Answered += std::int64_t(Client.Noted.size());
        }
        EXPECT_EQ(Found.Total, WholeTags * SalesPerTag);
        // Each whole transaction added one to a counter, and no other did.
        EXPECT_EQ(Found.CounterSum, WholeTags);

        Shop.Restart();
        {
            auto Admin = Shop.Admin();
            for (const std::string& Message : ChildLogMessages(*Admin))
                EXPECT_EQ(Message.find("corrupted"), std::string::npos) << Message;
        }
        // The sessions died with the process: each reconnect is refused,
        // and the client logs in again.
        for (TTagClient& Client : Tagged) {
            Client.Session->RemotePort = Shop.MainPort();
            EXPECT_EQ(RaisedCode([&] { Client.Session->SetLockRetryCount(std::uint8_t(10 + Round)); }),
                      REZEZO_REMOTECONNECT)
                << "client " << Client.Number;
            EXPECT_EQ(RaisedCode([&] { Client.Session->Login(); }), 0) << "client " << Client.Number;
        }
    }
    std::printf("%lld commits answered over %d kills\n", static_cast<long long>(Answered), Rounds);
    EXPECT_GT(Answered, 0);
    for (TTagClient& Client : Tagged) Client.Session->Logout();
    ASSERT_TRUE(Shop.Stop());
    EXPECT_EQ(Shop.LocalAudit(), std::vector<std::string>{});
}

}  // namespace
