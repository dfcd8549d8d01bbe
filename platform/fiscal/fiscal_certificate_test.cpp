/*
 * Checks certificate loading against real PKCS#12 files, with the openssl program as an
 * independent judge of the files themselves. The setup case makes the certificates, and the other
 * cases open them from the shared folder. These cover files that must open, in modern and legacy
 * encryption, files and passwords that must be refused with a reason, and the Windows-1250 entry
 * used by callers.
 */
#include "platform/fiscal/fiscal_certificate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::fiscal {
namespace {

using testing::TTestCertificates;
using korvex::testing::RunProgram;

// The one case that makes the certificates of this run; every other case of
// the binary waits for it.
TEST(FiscalCertificatesSetup, MakesFreshCertificates) {
    TTestCertificates::MakeFresh();
    const auto Folder = TTestCertificates::Folder().string();
    // One call checks all four certificates against the first CA; it succeeds only if each of them
    // verifies.
    auto Verified = RunProgram({"openssl", "verify", "-CAfile", Folder + "/ca.pem", Folder + "/server.pem",
                                Folder + "/client.pem", Folder + "/otherhost.pem", Folder + "/ec.pem"});
    EXPECT_TRUE(Verified.Ok()) << Verified.Out << Verified.Err;
    // The second CA's certificates are not the first one's.
    auto Foreign = RunProgram({"openssl", "verify", "-CAfile", Folder + "/ca.pem", Folder + "/client2.pem"});
    EXPECT_FALSE(Foreign.Ok());
    // The legacy file really needs the legacy ciphers: OpenSSL 3's default
    // context refuses it.
    const std::string Pass = std::string("pass:") + TTestCertificates::kPassword;
    auto Modern = RunProgram({"openssl", "pkcs12", "-in", Folder + "/client-legacy.p12", "-nokeys", "-passin", Pass});
    EXPECT_FALSE(Modern.Ok());
    // Same file and password as above with only -legacy added, so the refusal before it came from
    // the ciphers and not from a damaged file or a wrong password.
    auto Legacy = RunProgram(
        {"openssl", "pkcs12", "-legacy", "-in", Folder + "/client-legacy.p12", "-nokeys", "-passin", Pass});
    EXPECT_TRUE(Legacy.Ok()) << Legacy.Err;
}

TEST(FiscalCertificate, OpensModernAndLegacyFilesWithTheirCa) {
    for (const char* Name : {"client.p12", "client-legacy.p12", "client4096.p12"}) {
        SCOPED_TRACE(Name);
        std::string Detail;
        auto Certificate = TFiscalCertificate::Load(TTestCertificates::File(Name), TTestCertificates::kPassword, &Detail);
        ASSERT_TRUE(Certificate) << Detail;
        EXPECT_EQ(EVP_PKEY_get_base_id(Certificate->Key()), EVP_PKEY_RSA);
        // Exactly one CA certificate is expected, so the client's own certificate must not be
        // counted among them.
        ASSERT_EQ(Certificate->CaCertificates().size(), 1u);
        EXPECT_EQ(Certificate->IssuerName(), "O=Korvex,CN=Korvex testni CA");
    }
    auto Client = TFiscalCertificate::Load(TTestCertificates::File("client.p12"), TTestCertificates::kPassword);
    ASSERT_TRUE(Client);
    EXPECT_EQ(Client->SubjectName(), std::string("O=Korvex,CN=") + TTestCertificates::kClientName);
    // The serial number comes back as decimal text, not in the hexadecimal form OpenSSL often
    // prints.
    EXPECT_EQ(Client->SerialNumber(), "1002");
}

TEST(FiscalCertificate, RefusesWhatCannotSign) {
    korvex::testing::TempDir Dir;
    static constexpr char kNotPkcs12[] = "\x30\x82\x01\x00 not a pkcs12 file";
    // The array contains a zero byte, so the length is passed explicitly; sizeof less one drops
    // only the terminator. The temporary stream closes the file at the end of the statement,
    // before Load opens it.
    std::ofstream(Dir.file("random.p12"), std::ios::binary) << std::string(kNotPkcs12, sizeof kNotPkcs12 - 1);
    std::ofstream(Dir.file("empty.p12"), std::ios::binary);
    struct Case {
        std::string Path, Password;
    } Cases[] = {
        {TTestCertificates::File("client.p12"), "napačno geslo"},
        {TTestCertificates::File("client.p12"), ""},
        {Dir.file("missing.p12"), TTestCertificates::kPassword},
        {Dir.file("random.p12"), TTestCertificates::kPassword},
        {Dir.file("empty.p12"), TTestCertificates::kPassword},
        {Dir.path().string(), TTestCertificates::kPassword},
        {TTestCertificates::File("ec.p12"), TTestCertificates::kPassword},
    };
    // The rows stop at different steps of Load: wrong and empty passwords at PKCS12_parse, the
    // missing file at opening, the random bytes at decoding, the empty file at the size check, and
    // the EC key at the RSA check. A folder given as the path yields no bytes to read and is
    // refused as well.
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Path + " / " + C.Password);
        std::string Detail;
        EXPECT_FALSE(TFiscalCertificate::Load(C.Path, C.Password, &Detail));
        // Each refusal must also leave a reason, whichever step it came from.
        EXPECT_FALSE(Detail.empty());
    }
}

TEST(FiscalCertificate, CallerTextIsWindows1250WithEitherSeparator) {
    korvex::testing::TempDir Dir;
    // A folder with a Slovene letter, as a Windows-1250 path with backslashes.
    std::filesystem::create_directories(Dir.path() / "potrdila čšž");
    std::filesystem::copy_file(TTestCertificates::File("client.p12"), Dir.path() / "potrdila čšž" / "furs.p12");
    // The three escaped bytes are č, š and ž in Windows-1250, one byte each where UTF-8 needs two.
    // The folder part before them keeps its forward slashes, so the path mixes both separators.
    std::string Path = Dir.path().string() + "\\potrdila \xE8\x9A\x9E\\furs.p12";
    std::string Utf8Path;
    auto Certificate = LoadCallerCertificate(Path.c_str(), TTestCertificates::PasswordCp1250().c_str(), &Utf8Path);
    EXPECT_TRUE(Certificate);
    // The path handed back is the converted one: UTF-8 letters and forward slashes only, equal to
    // the name the file was created under.
    EXPECT_EQ(Utf8Path, (Dir.path() / "potrdila čšž" / "furs.p12").string());
    // The password's UTF-8 bytes are not its Windows-1250 text.
    EXPECT_FALSE(LoadCallerCertificate(Path.c_str(), TTestCertificates::kPassword));
}

}  // namespace
}  // namespace korvex::fiscal
