// The server program's command line and its log lines.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "app/server/server_log_book.h"
#include "app/server/server_options.h"
#include "engine/core/little_endian.h"
#include "engine/core/values/date_time.h"
#include "engine/server/server_log.h"
#include "engine/server/server_log_record.h"

namespace {

using namespace korvex::server_app;

// The first half parses no arguments and expects the initializers untouched; the second sets each
// option to something other than its default.
TEST(ServerOptions, EveryPropertyIsSetAndTheDefaultsHold) {
    TServerOptions Defaults;
    std::string Error;
    ASSERT_EQ(ParseServerOptions({}, Defaults, Error), TParseResult::Run);
    EXPECT_EQ(Defaults.Name, "DBSRVR");
    EXPECT_EQ(Defaults.MainPort, 12005);
    EXPECT_EQ(Defaults.AdminPort, 12006);
    EXPECT_EQ(Defaults.MainThreads, 10);
    EXPECT_EQ(Defaults.AdminThreads, 1);
    EXPECT_EQ(Defaults.ConfigFile, "dbsrvr");
    EXPECT_TRUE(Defaults.MainAddress.empty());

    TServerOptions Set;
    // Mixes the two spellings, "--name S" and "--description=D", and uses 0 and 65535, the lowest
    // and highest port accepted.
    ASSERT_EQ(ParseServerOptions({"--name", "S", "--description=D", "--main-address", "127.0.0.1", "--main-port", "0",
                                  "--main-threads", "3", "--admin-address", "::1", "--admin-port=65535",
                                  "--admin-threads", "2", "--encrypted-only", "--config", "c", "--database",
                                  "BAZA=.", "--database", "B=x=y", "--port-file", "p"},
                                 Set, Error),
              TParseResult::Run)
        << Error;
    EXPECT_EQ(Set.Name, "S");
    EXPECT_EQ(Set.Description, "D");
    EXPECT_EQ(Set.MainAddress, "127.0.0.1");
    EXPECT_EQ(Set.MainPort, 0);
    EXPECT_EQ(Set.MainThreads, 3);
    EXPECT_EQ(Set.AdminAddress, "::1");
    EXPECT_EQ(Set.AdminPort, 65535);
    EXPECT_EQ(Set.AdminThreads, 2);
    EXPECT_TRUE(Set.EncryptedOnly);
    EXPECT_EQ(Set.ConfigFile, "c");
    // Checks that the pairs keep the order given and that only the first equals sign splits.
    EXPECT_EQ(Set.Databases, (std::vector<std::pair<std::string, std::string>>{{"BAZA", "."}, {"B", "x=y"}}));
    EXPECT_EQ(Set.PortFile, "p");
    // Help ends the parsing with its own result even though a valid option came before it.
    EXPECT_EQ(ParseServerOptions({"--main-port", "1", "--help"}, Set, Error), TParseResult::Help);
}

TEST(ServerOptions, BadCommandLinesAreRefusedWithTheReason) {
    // The cases reach different refusals: a name missing from the table, no argument left for the
    // value, a number outside its limits, trailing text after a number, an empty number, a
    // database pair lacking its sign, name or directory, and an empty file name. "extra" has no
    // dashes and fails the same lookup as "--bogus".
    const std::vector<std::vector<std::string>> Bad{
        {"--bogus"},          {"--main-port"},           {"--main-port", "65536"}, {"--admin-port", "-1"},
        {"--main-port", "1x"}, {"--main-threads", ""},    {"--database", "BAZA"},   {"--database", "=dir"},
        {"--database", "B="},  {"--config", ""},          {"--encrypted-only=1"},   {"extra"},
        {"--password", "x"},
    };
    for (const auto& Args : Bad) {
        // Fresh for each case, so a reason left by an earlier one cannot satisfy the check that
        // Error is filled.
        TServerOptions Options;
        std::string Error;
        EXPECT_EQ(ParseServerOptions(Args, Options, Error), TParseResult::Bad) << Args[0];
        EXPECT_FALSE(Error.empty()) << Args[0];
    }
}

// Writes the layout the log book reads: one length byte, then the characters without a terminator.
// Text must fit its field and stay within 255 bytes, since nothing here checks it.
void PutText(rezezo::TServerLogRecord& Record, std::size_t Offset, const std::string& Text) {
    Record.Bytes[Offset] = std::uint8_t(Text.size());
    std::memcpy(&Record.Bytes[Offset + 1], Text.data(), Text.size());
}

// Starts from a zeroed record, so the user, address and request name are empty and the request
// code is 0 unless a test fills them. The fixed time makes the expected line predictable.
rezezo::TServerLogRecord Entry(const std::string& Message, rezezo::TLogEntryType Type = rezezo::leInformation) {
    rezezo::TServerLogRecord Record{};
    const double When = rezezo::ComposeDateTime(*rezezo::TryEncodeDate(2026, 12, 14), *rezezo::TryEncodeTime(5, 6, 7, 89));
    rezezo::PutLittleEndian<std::uint64_t>(&Record.Bytes[rezezo::server::LogDateTimeOffset],
                                           std::bit_cast<std::uint64_t>(When));
    Record.Bytes[rezezo::server::LogEntryTypeOffset] = Type;
    Record.Bytes[rezezo::server::LogCategoryOffset] = rezezo::lcLogin;
    PutText(Record, rezezo::server::LogMessageOffset, Message);
    return Record;
}

TEST(ServerLogBook, OneUtf8LinePerEntryAndTheNewestKept) {
    // The literal is split after \x9a because the e and f that follow are hex digits and would be
    // read as part of the escape. The line break in the message has to come out as a space.
    auto Record = Entry("Login \x9a" "efa\nnext", rezezo::leWarning);  // š in the code page
    PutText(Record, rezezo::server::LogUserNameOffset, "Admin");
    PutText(Record, rezezo::server::LogAddressOffset, "127.0.0.1");
    PutText(Record, rezezo::server::LogRequestNameOffset, "REQUEST_LOGIN");
    // A code other than 0 marks the entry as made in a request; without it the name put in above
    // would be left out of the line.
    rezezo::PutLittleEndian<std::uint16_t>(&Record.Bytes[rezezo::server::LogRequestCodeOffset], 20);
    EXPECT_EQ(TServerLogBook::FormatLine(Record),
              "2026-12-14 05:06:07.089\tWarning\t" + std::to_string(int(rezezo::lcLogin)) +
                  "\tAdmin\t127.0.0.1\tREQUEST_LOGIN\tLogin \xc5\xa1" "efa next");

    // Outside a request the name of code 0 is left out.
    const std::string Outside = TServerLogBook::FormatLine(Entry("Starting"));
    // Compared from the first tab on, which skips the date. The four tabs before the message
    // enclose the empty user, address and request name, so the columns keep their places.
    EXPECT_EQ(Outside.substr(Outside.find('\t')), "\tInformation\t" + std::to_string(int(rezezo::lcLogin)) + "\t\t\t\tStarting");

    TServerLogBook Book(3);
    // With room for three, m1 and m2 are pushed out and m3 to m5 remain. The only error is m2, one
    // of those dropped.
    for (int i = 1; i <= 5; ++i) Book.Add(Entry("m" + std::to_string(i), i == 2 ? rezezo::leError : rezezo::leInformation));
    EXPECT_EQ(Book.Count(), 3);
    rezezo::TServerLogRecord Read;
    Book.Get(1, Read);
    // Offset + 2 skips the length byte and the letter m, landing on the digit.
    EXPECT_EQ(Read.Bytes[rezezo::server::LogMessageOffset + 2], '3');  // the oldest kept
    Book.Get(3, Read);
    EXPECT_EQ(Read.Bytes[rezezo::server::LogMessageOffset + 2], '5');
    for (std::uint32_t Outside : {0u, 4u}) {
        // Filled with a nonzero pattern first, so a zero length afterwards proves that Get cleared
        // the record and did not merely leave it alone.
        Read.Bytes.fill(0xEE);
        Book.Get(Outside, Read);
        EXPECT_EQ(Read.Bytes[rezezo::server::LogMessageOffset], 0) << Outside;
    }
    // The error message is still there although its entry has left the queue.
    EXPECT_EQ(Book.LastError(), "m2");
}

}  // namespace
