/*
 * Checks the configuration codec in both directions against stored fixture bytes and files built
 * by a separate oracle. Tests that read good files go through Decode, which unpacks the file and
 * then reads its body; the others call the codec's functions directly. The 40400 and 39999 layouts
 * are read from fixtures, checked field by field and written again, which must give the same
 * bytes. The last two tests cover cut texts, odd flag bytes and the file size limit.
 */
#include "engine/server/server_config_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/core/engine_crypto.h"
#include "engine/core/md5.h"
#include "engine/core/tables/table_files_testsupport.h"
#include "engine/server/server_config_format.h"
#include "engine/server/server_config_testsupport.h"

namespace rezezo {
namespace {

using korvex::testing::GoldenContents;
using korvex::testing::OracleConfigFile;
using korvex::testing::ServerFixture;

constexpr const char* CodecFileName = "codec.scf";

// A key context from a password's digest, as the configuration builds it.
class CodecKey {
public:
    // Keys the context with the 16-byte MD5 digest of the password, so a file that
    // OracleConfigFile makes from the same password must decipher with it.
    explicit CodecKey(const std::string& Password) {
        TMD5Digest Digest;
        MD5DigestString(Password, Digest);
        Engine().CryptoInit(Digest.data(), 16, Context, Size);
    }
    ~CodecKey() { FreeCryptoContext(Context, Size); }
    void* Context = nullptr;
    std::int32_t Size = 0;
};

class ServerConfigCodec : public ::testing::Test {
protected:
    // Declared before Key so that it is built first and destroyed last: CodecKey's constructor
    // already calls Engine().
    korvex::testing::StartedEngine Started;
    CodecKey Key{korvex::testing::DefaultTestPassword};

    // Contents must come in empty, since ReadConfigBody adds to its lists.
    void Decode(const std::vector<std::uint8_t>& File, std::int64_t& Version, TConfigContents& Contents) {
        TByteBuffer Body;
        Version = DecodeConfigFile(File, Key.Context, CodecFileName, Body);
        ReadConfigBody(Version, Body, CodecFileName, Contents);
    }
};

TEST_F(ServerConfigCodec, GoldenConfigurationWritesTheFixtureBytes) {
    TConfigContents Golden;
    GoldenContents(Golden);
    TByteBuffer Body;
    WriteConfigBody(ConfigVersionWritten, Golden, CodecFileName, Body);
    // Compared with stored bytes rather than read back, as a mistake made alike in writer and
    // reader would survive a round trip.
    EXPECT_EQ(Body, ServerFixture("config_42600_body.hex"));
}

TEST_F(ServerConfigCodec, FileIsTheVersionThenTheBodyDeflatedAndEnciphered) {
    const std::vector<std::uint8_t> Body = ServerFixture("config_42600_body.hex");
    TByteBuffer File;
    EncodeConfigFile(ConfigVersionWritten, Body, Key.Context, CodecFileName, File);
    const std::vector<std::uint8_t> Oracle = OracleConfigFile(42600, Body, korvex::testing::DefaultTestPassword);
    ASSERT_GE(File.size(), 8u);
    // 42600 is 0xa668, so the low byte 0x68 comes first, then 0xa6 and six zeros. These eight
    // bytes are not enciphered.
    EXPECT_EQ(std::vector<std::uint8_t>(File.begin(), File.begin() + 8),
              (std::vector<std::uint8_t>{0x68, 0xa6, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(File, Oracle);

    std::int64_t Version = 0;
    TConfigContents Read, Golden;
    // Takes the oracle's file, not File, so the reader is tested apart from the encoder.
    Decode(Oracle, Version, Read);
    GoldenContents(Golden);
    EXPECT_EQ(Version, 42600);
    EXPECT_TRUE(SameConfigContents(Read, Golden));
}

TEST_F(ServerConfigCodec, Version40400HasNoProceduresAndUsersGetOneHundredConnections) {
    const std::vector<std::uint8_t> Body = ServerFixture("config_40400_body.hex");
    std::int64_t Version = 0;
    TConfigContents Read;
    Decode(OracleConfigFile(40400, Body, korvex::testing::DefaultTestPassword), Version, Read);
    EXPECT_EQ(Version, 40400);
    ASSERT_EQ(Read.Users.size(), 1u);
    const TConfigUser* Bojan = Read.Users.Find("BOJAN");
    ASSERT_NE(Bojan, nullptr);
    // The 40400 body holds no such number; 100 is filled in by the reader.
    EXPECT_EQ(Bojan->MaxConnections, 100);
    EXPECT_EQ(Bojan->Description, "Blagajnik");
    const TConfigDatabase* Kasa = Read.Databases.Find("kasa");
    ASSERT_NE(Kasa, nullptr);
    EXPECT_EQ(Kasa->Description, "");
    EXPECT_EQ(Kasa->Directory, "kasa");
    ASSERT_NE(Kasa->Users.Find("Bojan"), nullptr);
    EXPECT_EQ(Kasa->Users.Find("Bojan")->Rights, 3u);
    EXPECT_TRUE(Read.Procedures.empty());
    const TConfigEvent* Hourly = Read.Events.Find("Ura");
    ASSERT_NE(Hourly, nullptr);
    EXPECT_EQ(Hourly->Schedule.RunKind, rtHourly);
    EXPECT_EQ(Hourly->Schedule.Interval, 2);
    // 0.5 has an exact binary form, so a plain comparison of doubles holds.
    EXPECT_EQ(Hourly->Schedule.EndTime, 0.5);

    // The one writer writes the same layout back.
    TByteBuffer Again;
    // The 100 filled in by the reader is left out again at this version; otherwise the body would
    // be two bytes longer.
    WriteConfigBody(40400, Read, CodecFileName, Again);
    EXPECT_EQ(Again, Body);
}

TEST_F(ServerConfigCodec, Version39999IsTheOldScrambledLayout) {
    const std::vector<std::uint8_t> File = ServerFixture("config_39999_file.hex");
    std::int64_t Version = 0;
    TConfigContents Read;
    // This file is neither deflated nor enciphered, so Key plays no part; the texts are
    // unscrambled one by one in ReadConfigBody.
    Decode(File, Version, Read);
    EXPECT_EQ(Version, 39999);
    EXPECT_EQ(Read.AuthorizedAddresses, std::vector<std::string>{"*"});
    EXPECT_EQ(Read.BlockedAddresses, std::vector<std::string>{"10.*"});
    EXPECT_EQ(Read.TempDirectory, "/tmp/");
    const TConfigUser* Mojca = Read.Users.Find("Mojca");
    ASSERT_NE(Mojca, nullptr);
    EXPECT_EQ(Mojca->Caption, "Poslovodja");
    EXPECT_EQ(Mojca->Password, "skrivno");
    EXPECT_EQ(Mojca->Description, "Trgovina Koper");
    EXPECT_TRUE(Mojca->Administrator);
    EXPECT_EQ(Mojca->MaxConnections, 100);
    const TConfigDatabase* Stock = Read.Databases.Find("Zaloga");
    ASSERT_NE(Stock, nullptr);
    EXPECT_EQ(Stock->Directory, "\\data\\zaloga");
    ASSERT_NE(Stock->Users.Find("Mojca"), nullptr);
    EXPECT_EQ(Stock->Users.Find("Mojca")->Rights, 5u);
    EXPECT_TRUE(Read.Events.empty());

    TByteBuffer Again;
    WriteConfigBody(39999, Read, CodecFileName, Again);
    // Skips the eight version bytes, as WriteConfigBody makes only the body.
    EXPECT_EQ(Again, std::vector<std::uint8_t>(File.begin() + 8, File.end()));
}

TEST_F(ServerConfigCodec, Version42200HasDatabaseButNoProcedureDescriptions) {
    TConfigContents Golden;
    GoldenContents(Golden);
    TByteBuffer Body42200, Body42600;
    WriteConfigBody(42200, Golden, CodecFileName, Body42200);
    WriteConfigBody(42600, Golden, CodecFileName, Body42600);
    // Exactly the procedure's description (a length and 12 bytes) is gone.
    EXPECT_EQ(Body42600.size() - Body42200.size(), 4u + std::strlen("Dnevni izvoz"));
    TConfigContents Read;
    ReadConfigBody(42200, Body42200, CodecFileName, Read);
    EXPECT_EQ(Read.Databases.Find("Trgovina")->Description, "Glavna baza");
    EXPECT_EQ(Read.Procedures.Find("Izvoz")->Description, "");
    // This description is the only loss at 42200, so with it cleared everything else has to match.
    Golden.Procedures.Find("Izvoz")->Description.clear();
    EXPECT_TRUE(SameConfigContents(Read, Golden));
}

TEST_F(ServerConfigCodec, WriterCutsLongTextsAndFlagBytesReadAsTrue) {
    TConfigContents Contents;
    Contents.TempDirectory = std::string(300, 'd');
    auto User = std::make_unique<TConfigUser>();
    // One character over the limit of 255, the smallest length that is cut.
    User->Password = std::string(256, 'p');
    Contents.Users.Add("u", std::move(User));
    TByteBuffer Body;
    WriteConfigBody(42600, Contents, CodecFileName, Body);
    TConfigContents Read;
    ReadConfigBody(42600, Body, CodecFileName, Read);
    EXPECT_EQ(Read.TempDirectory, std::string(255, 'd'));
    EXPECT_EQ(Read.Users.Find("u")->Password, std::string(255, 'p'));

    // denyLogins and the administrator flag stored as 7 read as true and
    // are written back as 1.
    korvex::testing::TBodyBytes Bytes;
    // Built by hand because the writer stores flags only as 0 or 1 and could not produce the 7.
    Bytes.U32(0).U32(0).U8(7).U16(1).U16(2).U16(3).U16(4).U16(5).Text("");
    Bytes.U32(1).Text("a").Text("").Text("").Text("").U8(7).U16(1);
    // No databases, procedures or events: three zero counts end the body.
    Bytes.U32(0).U32(0).U32(0);
    TConfigContents Flags;
    ReadConfigBody(42600, Bytes.Bytes, CodecFileName, Flags);
    EXPECT_TRUE(Flags.DenyLogins);
    EXPECT_TRUE(Flags.Users.Find("a")->Administrator);
    TByteBuffer Written;
    WriteConfigBody(42600, Flags, CodecFileName, Written);
    // The two empty address lists take a four-byte count each, so DenyLogins is at offset 8.
    EXPECT_EQ(Written[8], 1);
}

TEST_F(ServerConfigCodec, FileLimitIsCompressBoundOfTheBodyLimit) {
    // compressBound is the most that deflating a body can give, so even a body at the limit that
    // does not shrink still fits in a file that loads.
    EXPECT_EQ(ConfigFileMax, 8u + compressBound(ConfigBodyMax));
    // One byte over the file limit is refused before it is deciphered.
    std::vector<std::uint8_t> Huge(ConfigFileMax + 1, 0);
    // Makes the version 42600, for which a failed deciphering or inflating would give
    // REZEZO_UNCOMPRESS. Getting REZEZO_READERR shows that the size was checked first.
    Huge[0] = 0x68;
    Huge[1] = 0xa6;
    TByteBuffer Body;
    const auto Error = korvex::testing::CatchEngineError(
        [&] { DecodeConfigFile(Huge, Key.Context, CodecFileName, Body); });
    EXPECT_EQ(Error.ErrorCode, REZEZO_READERR);
    EXPECT_EQ(Error.ErrorTableName, CodecFileName);
}

}  // namespace
}  // namespace rezezo
