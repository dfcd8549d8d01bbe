// Test certificates of the fiscal tests, made with the openssl command line
// once per test run into a folder of the build tree. No key is checked in.
//   ca.pem                 the test CA
//   server.pem/.key        a server certificate of the test CA for 127.0.0.1 and localhost
//   client.p12             the taxpayer's RSA 2048 key, its certificate and the CA
//   client-legacy.p12      the same, encrypted the old way (-legacy: RC2-40, 3DES)
//   client4096.p12         an RSA 4096 key of the test CA
//   ec.p12                 an EC key of the test CA
//   ca2.pem, server2.pem/.key, client2.p12   a second CA with its own server and client
//   otherhost.pem/.key     a server certificate of the test CA for another host name
// Every PKCS#12 has the password kPassword.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::fiscal::testing {

class TTestCertificates {
public:
    // UTF-8; the callers of the library pass it in Windows-1250.
    static constexpr const char* kPassword = "Geslo-čšžČŠŽ 1";
    // The subject's common name of client.p12.
    static constexpr const char* kClientName = "Davčni zavezanec 12345678";

    // The folder, made by an earlier case of this run or, when missing, now.
    static const std::filesystem::path& Folder();
    // Removes and makes them again; the setup case of each run calls it.
    static void MakeFresh();

    static std::string File(const std::string& Name) { return (Folder() / Name).string(); }
    // The password in Windows-1250, as the application passes it.
    static std::string PasswordCp1250();
    // The protective mark computed without the library: the key of the
    // PKCS#12 file (Legacy for client-legacy.p12) exported by openssl
    // pkcs12, Source signed by openssl dgst -sha256 -sign, and the MD5 of
    // that signature in hexadecimal. Raises std::runtime_error when a step
    // fails.
    static std::string OracleMark(const std::string& P12, bool Legacy, const std::string& Source);
};

}  // namespace korvex::fiscal::testing
