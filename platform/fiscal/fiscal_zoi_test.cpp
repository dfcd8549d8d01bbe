/*
 * Checks the protective mark against one computed independently with the openssl command line, and
 * checks that unusable certificates yield "ERR". Both tests go through the overload that takes a
 * path and a Windows-1250 password, so certificate loading is exercised too. The certificates come
 * from TTestCertificates, which makes them on first use.
 */
#include "platform/fiscal/fiscal_zoi.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::fiscal {
namespace {

using testing::TTestCertificates;

TEST(FiscalZoi, MatchesOpensslForEverySourceAndKey) {
    // Besides a typical source there is an empty one, one with Windows-1250 bytes that are not
    // valid UTF-8, and one longer than a single SHA-256 block of 64 bytes.
    const std::string Sources[] = {
        "1234567805.03.2024 09:07:0317PP1BL11234.50",
        "",
        std::string("12345678\x8A\x9A\xC8\xE8PP1"),
        std::string(1000, 'Z'),
    };
    struct Key {
        const char* File;
        bool Legacy;
    } Keys[] = {{"client.p12", false}, {"client4096.p12", false}, {"client-legacy.p12", true}};
    const std::string Password = TTestCertificates::PasswordCp1250();
    for (const auto& K : Keys) {
        for (const auto& Source : Sources) {
            SCOPED_TRACE(std::string(K.File) + " / " + std::to_string(Source.size()) + " bytes");
            const std::string Path = TTestCertificates::File(K.File);
            std::string Mark = ProtectedMark(Source, Path.c_str(), Password.c_str());
            EXPECT_EQ(Mark, TTestCertificates::OracleMark(Path, K.Legacy, Source));
            EXPECT_EQ(Mark.size(), 32u);
            EXPECT_EQ(Mark.find_first_not_of("0123456789abcdef"), std::string::npos);
            // A second call must repeat the mark, which would fail if the signature padding were
            // random.
            EXPECT_EQ(ProtectedMark(Source, Path.c_str(), Password.c_str()), Mark);
        }
    }
}

TEST(FiscalZoi, AnyUnusableCertificateGivesErr) {
    korvex::testing::TempDir Dir;
    // The file exists and can be read, but its bytes are no PKCS#12 structure.
    std::ofstream(Dir.file("random.p12"), std::ios::binary) << std::string(2000, '\x5A');
    const std::string Password = TTestCertificates::PasswordCp1250();
    const std::string Client = TTestCertificates::File("client.p12");
    const std::string Ec = TTestCertificates::File("ec.p12");
    // The cases fail at different points: the password, opening the file, decoding it, and, for
    // the EC key, the RSA signature the mark needs.
    struct Case {
        std::string Path, Password;
    } Cases[] = {
        {Client, "wrong"},
        {Dir.file("missing.p12"), Password},
        {Dir.file("random.p12"), Password},
        {Ec, Password},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Path);
        EXPECT_EQ(ProtectedMark("1234567805.03.2024 09:07:0317PP1BL11234.50", C.Path.c_str(), C.Password.c_str()),
                  "ERR");
    }
}

}  // namespace
}  // namespace korvex::fiscal
