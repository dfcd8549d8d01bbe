/*
 * Builds two small certificate hierarchies by running openssl in kFolder, and computes the
 * reference marks the tests compare with. Folder makes the set when its ready mark is missing,
 * while MakeFresh makes it anew regardless. Both hold TFolderLock around Remake, which empties the
 * folder, writes the curve parameters and runs MakeAll. Within MakeAll a CA must precede its
 * leaves, and a leaf its PKCS#12 export, because each step reads files written by an earlier one.
 */
#include "platform/fiscal/testing/fiscal_test_certificates.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/os/codepage1250.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::fiscal::testing {
namespace {

namespace fs = std::filesystem;
using korvex::testing::RunProgram;

const fs::path kFolder = KORVEX_FISCAL_CERTIFICATES_DIR;
constexpr const char* kReadyMark = "ready";

// Runs one openssl command with Folder as its working directory, so the arguments can be bare file
// names. A failure throws with the whole command line and openssl's error output.
void Openssl(const fs::path& Folder, std::vector<std::string> Arguments) {
    Arguments.insert(Arguments.begin(), "openssl");
    // Paths are relative to the folder: run through env -C.
    Arguments.insert(Arguments.begin(), {"env", "-C", Folder.string()});
    auto Result = RunProgram(Arguments, std::chrono::seconds(120));
    if (!Result.Ok()) {
        std::string Command;
        for (const auto& A : Arguments) Command += A + " ";
        throw std::runtime_error("certificate step failed: " + Command + "\n" + Result.Err);
    }
}

void WriteText(const fs::path& Path, const std::string& Text) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
    if (!Out) throw std::runtime_error("cannot write " + Path.string());
}

// Makes a self-signed CA as Name.key and Name.pem; -nodes leaves the key unencrypted so that later
// steps need no password.
void MakeCa(const fs::path& F, const std::string& Name, const std::string& Subject) {
    Openssl(F, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-utf8", "-keyout", Name + ".key", "-out",
                Name + ".pem", "-days", "365", "-subj", Subject, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

// Makes a key and a signing request, then has the CA sign it, leaving Name.key and Name.pem. Ca
// must already exist in the folder. KeySpec is what openssl's -newkey takes, such as "rsa:4096" or
// "ec:" and a parameter file.
void MakeLeaf(const fs::path& F, const std::string& Name, const std::string& Ca, const std::string& KeySpec,
              const std::string& Subject, const std::string& Extensions, const std::string& Serial) {
    // The extensions are given at signing through this file, since the request itself carries
    // none.
    WriteText(F / (Name + ".ext"), Extensions);
    Openssl(F, {"req", "-new", "-newkey", KeySpec, "-nodes", "-utf8", "-keyout", Name + ".key", "-out", Name + ".csr",
                "-subj", Subject});
    // Serials are set by hand and must differ within one CA; here the first CA uses 1001 to 1005
    // and the second 2001 and 2002.
    Openssl(F, {"x509", "-req", "-in", Name + ".csr", "-CA", Ca + ".pem", "-CAkey", Ca + ".key", "-set_serial",
                Serial, "-days", "365", "-out", Name + ".pem", "-extfile", Name + ".ext"});
}

void Export(const fs::path& F, const std::string& Leaf, const std::string& Ca, const std::string& P12,
            bool Legacy) {
    std::vector<std::string> Arguments = {"pkcs12", "-export", "-inkey", Leaf + ".key", "-in", Leaf + ".pem",
                                          "-certfile", Ca + ".pem", "-out", P12, "-passout",
                                          std::string("pass:") + TTestCertificates::kPassword};
    // The old ciphers live in OpenSSL 3's legacy provider, so the option is needed here and again
    // when OracleMark reads the file.
    if (Legacy) Arguments.push_back("-legacy");
    Openssl(F, Arguments);
}

const std::string kServerExt =
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
    "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
const std::string kOtherHostExt =
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
    "subjectAltName=DNS:blagajne.example.invalid\n";
const std::string kClientExt =
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth\n";

void MakeAll(const fs::path& F) {
    MakeCa(F, "ca", "/CN=Korvex testni CA/O=Korvex");
    MakeLeaf(F, "server", "ca", "rsa:2048", "/CN=127.0.0.1", kServerExt, "1001");
    MakeLeaf(F, "client", "ca", "rsa:2048", std::string("/CN=") + TTestCertificates::kClientName + "/O=Korvex",
             kClientExt, "1002");
    Export(F, "client", "ca", "client.p12", false);
    Export(F, "client", "ca", "client-legacy.p12", true);
    MakeLeaf(F, "client4096", "ca", "rsa:4096", "/CN=Zavezanec 4096/O=Korvex", kClientExt, "1003");
    Export(F, "client4096", "ca", "client4096.p12", false);
    // The part after "ec:" is a file in the folder, written by Remake before it calls MakeAll.
    MakeLeaf(F, "ec", "ca", "ec:ca.pem.ecparam", "/CN=Zavezanec EC/O=Korvex", kClientExt, "1004");
    Export(F, "ec", "ca", "ec.p12", false);
    MakeLeaf(F, "otherhost", "ca", "rsa:2048", "/CN=blagajne.example.invalid", kOtherHostExt, "1005");

    MakeCa(F, "ca2", "/CN=Korvex drugi CA/O=Korvex");
    MakeLeaf(F, "server2", "ca2", "rsa:2048", "/CN=127.0.0.1", kServerExt, "2001");
    MakeLeaf(F, "client2", "ca2", "rsa:2048", "/CN=Tuji zavezanec/O=Korvex", kClientExt, "2002");
    Export(F, "client2", "ca2", "client2.p12", false);
    // Written last: if an earlier step throws, the mark is absent and the next call to Folder
    // starts over.
    WriteText(F / kReadyMark, "ok\n");
}

// Cases of one binary may run as parallel processes: the folder is made
// under a lock, by whoever comes first.
class TFolderLock {
public:
    TFolderLock() {
        // The lock file lies beside the folder, not in it, because Remake deletes the folder while
        // the lock is held. Its parent has to exist before open can create it.
        fs::create_directories(kFolder.parent_path());
        Fd = ::open((kFolder.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (Fd < 0 || ::flock(Fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock the certificate folder");
    }
    // Closing the descriptor releases the flock lock; the lock file itself stays for the next
    // process.
    ~TFolderLock() { ::close(Fd); }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    int Fd = -1;
};

// The caller must hold TFolderLock, as other processes may be looking for the same files.
void Remake() {
    fs::remove_all(kFolder);
    fs::create_directories(kFolder);
    // The EC key's curve.
    Openssl(kFolder, {"ecparam", "-name", "prime256v1", "-out", "ca.pem.ecparam"});
    MakeAll(kFolder);
}

}  // namespace

const fs::path& TTestCertificates::Folder() {
    // The static runs this once per process, and the lock covers other processes. If Remake
    // throws, the static stays uninitialised and the next call tries again.
    static const bool Made = [] {
        TFolderLock Lock;
        // Checked under the lock: a process that waited for another one's Remake finds the mark
        // and keeps those files.
        if (!fs::exists(kFolder / kReadyMark)) Remake();
        return true;
    }();
    (void)Made;
    return kFolder;
}

// Calls Remake directly. Going through Folder could open the lock file a second time, and flock
// would then wait for the lock this process already holds.
void TTestCertificates::MakeFresh() {
    TFolderLock Lock;
    Remake();
}

// kPassword may contain only characters that Windows-1250 has, otherwise there is no value to
// return.
std::string TTestCertificates::PasswordCp1250() { return *os::Utf8ToCp1250(kPassword); }

// The exported key goes into a temporary folder of this call. Source and the binary signature are
// passed between the openssl runs through standard input and output, so no byte of them is
// altered.
std::string TTestCertificates::OracleMark(const std::string& P12, bool Legacy, const std::string& Source) {
    korvex::testing::TempDir Dir;
    const auto Checked = [](const korvex::testing::ProgramResult& Result, const char* Step) {
        if (!Result.Ok()) throw std::runtime_error(std::string("openssl ") + Step + " failed: " + Result.Err);
        return Result.Out;
    };
    std::vector<std::string> Export = {"openssl", "pkcs12", "-in", P12, "-nocerts", "-nodes", "-passin",
                                       std::string("pass:") + kPassword, "-out", Dir.file("key.pem")};
    if (Legacy) Export.push_back("-legacy");
    Checked(RunProgram(Export), "pkcs12");
    const std::string Signature = Checked(
        RunProgram({"openssl", "dgst", "-sha256", "-sign", Dir.file("key.pem")}, std::chrono::seconds(60), Source),
        "dgst -sign");
    const std::string Digest =
        Checked(RunProgram({"openssl", "dgst", "-md5", "-r"}, std::chrono::seconds(60), Signature), "dgst -md5");
    // With -r the output is the digest, a space and then the input's name; the part before the
    // first space is the mark.
    return Digest.substr(0, Digest.find(' '));
}

}  // namespace korvex::fiscal::testing
