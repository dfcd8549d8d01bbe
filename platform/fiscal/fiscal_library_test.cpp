/*
 * Loads the built library through TFiscalLibrary from temporary folders and drives its entry
 * points against a local test service. What a signing call returns goes straight into the matching
 * sending call, so a signed request and an ERR: text take the same road. Expected marks come from
 * the ProtectedMark linked into the test, which makes the loaded library and the linked code check
 * each other. The last test repeats load, sign, send and unload, and compares what the process
 * holds after each round.
 */
#include "platform/fiscal/fiscal_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/fiscal/fiscal_zoi.h"
#include "platform/fiscal/testing/fiscal_test_certificates.h"
#include "platform/fiscal/testing/fiscal_test_documents.h"
#include "platform/fiscal/testing/fiscal_test_service.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

// These cases hold no TFiscalRuntime of their own: the library starts and
// stops xmlsec1 and libcurl at each load and unload.
namespace korvex::fiscal {
namespace {

namespace fs = std::filesystem;
using testing::CallerDocument;
using testing::TFiscalTestService;
using testing::TTestCertificates;

const std::string kBuiltLibrary = KORVEX_FISCAL_LIBRARY;
const std::string kZoiSource = "1234567805.03.2024 09:07:0317PP1BL11234.50";

// A folder holding the built library under the given name.
void LibraryCopyTo(const korvex::testing::TempDir& Dir, const std::string& Name) {
    fs::copy_file(kBuiltLibrary, Dir.path() / Name, fs::copy_options::overwrite_existing);
}

// Comparing whole sets catches an absent entry point as well as an extra symbol that leaks out of
// the library.
TEST(FiscalLibrary, ExportsOnlyTheSixEntryPoints) {
    const std::set<std::string> Names = korvex::testing::ExportedNames(kBuiltLibrary);
    EXPECT_EQ(Names, (std::set<std::string>{"tqKodirajZOI", "tqPodpisiXML", "tqPosljiXML", "tqPodpisiXMLpp",
                                            "tqPosljiXMLpp", "tqPosljiEcho"}));
}

TEST(FiscalLibrary, LoadsByANameOfAnyCase) {
    korvex::testing::TempDir Dir;
    // Other cases write tqFurs.dll, so this spelling is found only if Load matches the name
    // without regard to case.
    LibraryCopyTo(Dir, "tqFURS.dll");
    TFiscalLibrary Library;
    ASSERT_TRUE(Library.Load(Dir.path().string())) << Library.Error();
    const std::string Path = TTestCertificates::File("client.p12");
    const std::string Password = TTestCertificates::PasswordCp1250();
    const std::string Mark = Library.tqKodirajZOI(kZoiSource, Path, Password);
    EXPECT_EQ(Mark, ProtectedMark(kZoiSource, Path.c_str(), Password.c_str()));
    EXPECT_EQ(Mark.size(), 32u);
    // A failed mark is the bare "ERR" with no reason after it, unlike the signing calls, whose
    // refusals name one.
    EXPECT_EQ(Library.tqKodirajZOI(kZoiSource, Path, "wrong"), "ERR");
}

TEST(FiscalLibrary, WhatCannotBeLoadedIsRefusedAndTheProcessGoesOn) {
    korvex::testing::TempDir Empty, Random, Cut, Zlib;
    // An ELF file begins with the byte 0x7F followed by the letters ELF. This one has the first
    // byte right and nothing else.
    std::ofstream(Random.file("tqFurs.dll"), std::ios::binary) << std::string(65536, '\x7F');
    {
        std::ifstream In(kBuiltLibrary, std::ios::binary);
        std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        // With more than 4096 bytes the third kept below is at least 1365, so the ELF header
        // survives and the load has to fail on what was cut off.
        ASSERT_GT(Bytes.size(), 4096u);
        std::ofstream(Cut.file("tqFurs.dll"), std::ios::binary) << Bytes.substr(0, Bytes.size() / 3);
    }
    std::string Libz;
    for (const char* Candidate : {"/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"})
        if (fs::exists(Candidate)) Libz = Candidate;
    ASSERT_FALSE(Libz.empty());
    // A sound shared library that lacks the entry points: opening the file is not enough for Load
    // to succeed. libz.so.1 is usually a symbolic link, and copy_file follows it to the real file.
    fs::copy_file(Libz, Zlib.path() / "tqFurs.dll");

    for (const auto* Dir : {&Empty, &Random, &Cut, &Zlib}) {
        SCOPED_TRACE(Dir->path().string());
        TFiscalLibrary Library;
        EXPECT_FALSE(Library.Load(Dir->path().string()));
        EXPECT_FALSE(Library.Loaded());
        EXPECT_FALSE(Library.Error().empty());
        // The object stays callable after a refused load and answers with the error text.
        EXPECT_EQ(Library.tqKodirajZOI(kZoiSource, "x", "y"), "ERR");
    }
    TFiscalLibrary Library;
    EXPECT_FALSE(Library.Load(Empty.file("no such folder")));
}

// A folder holding the built library, and the test service.
class FiscalLibraryCalls : public ::testing::Test {
protected:
    // Each test gets its own fixture and so its own service, which is why the journal can be
    // compared with absolute counts.
    TFiscalTestService Service;
    korvex::testing::TempDir Dir;
    const std::string Path = TTestCertificates::File("client.p12");
    const std::string Password = TTestCertificates::PasswordCp1250();

    void SetUp() override { LibraryCopyTo(Dir, TFiscalLibrary::kFileName); }
};

TEST_F(FiscalLibraryCalls, EntryPointsSignAndSend) {
    TFiscalLibrary Library;
    ASSERT_TRUE(Library.Load(Dir.path().string())) << Library.Error();
    const std::string Request = Library.tqPodpisiXML(CallerDocument("invoice_cancelling.xml"), kZoiSource, Path, Password);
    // Both searches must stop at the same place: the first opening tag already carries the Id. An
    // earlier tag without it would be found sooner and the positions would differ.
    ASSERT_EQ(Request.find("<fu:InvoiceRequest"), Request.find("<fu:InvoiceRequest Id=\"data\">")) << Request;
    const std::string Reply = Library.tqPosljiXML(Request, "", Service.Url("ok"), Path, Password);
    EXPECT_EQ(Reply.rfind("EOR:  ", 0), 0u) << Reply;
    // The three lines add up to 112: "EOR:  " and a UUID, CR LF, "DATUM:" and 19 characters such
    // as 2024-03-05T09:07:03, CR LF, "MSID:" and a UUID.
    EXPECT_EQ(Reply.size(), 6 + 36 + 2 + 6 + 19 + 2 + 5 + 36u) << Reply;

    const std::string Premise = Library.tqPodpisiXMLpp(CallerDocument("premise_closing.xml"), Path, Password);
    EXPECT_EQ(Library.tqPosljiXMLpp(Premise, Service.Url("ok"), Path, Password), "OK");
    EXPECT_EQ(Library.tqPosljiEcho("Povezava na FURS deluje!", Service.Url("ok"), Path, Password),
              "Povezava na FURS deluje!");

    // Wrong kinds and malformed documents are refused by the signing call,
    // and the sending call passes the refusal back without a connection.
    const size_t Sent = Service.Journal().size();
    std::string Ampersand = CallerDocument("premise_building.xml");
    // 13 is the length in bytes: Č takes two in UTF-8 and the other eleven characters one each.
    // The bare ampersand makes the document malformed XML.
    Ampersand.replace(Ampersand.find("Čopova ulica"), 13, "Copova & Co");
    const std::string Refusals[] = {
        Library.tqPodpisiXML(CallerDocument("premise_building.xml"), kZoiSource, Path, Password),
        Library.tqPodpisiXMLpp(CallerDocument("invoice_zero_taxes.xml"), Path, Password),
        Library.tqPodpisiXMLpp(Ampersand, Path, Password),
        Library.tqPodpisiXML("", kZoiSource, Path, Password),
    };
    for (const auto& Refusal : Refusals) {
        EXPECT_EQ(Refusal.rfind("ERR:Dokument ni veljaven (", 0), 0u) << Refusal;
        // Address, certificate and password are all good here, so the refusal text alone is what
        // keeps the call from sending.
        EXPECT_EQ(Library.tqPosljiXML(Refusal, "", Service.Url("ok"), Path, Password), Refusal);
        EXPECT_EQ(Library.tqPosljiXMLpp(Refusal, Service.Url("ok"), Path, Password), Refusal);
    }
    EXPECT_EQ(Service.Journal().size(), Sent);
    EXPECT_EQ(Service.Connections(), Sent);
}

TEST_F(FiscalLibraryCalls, SilentServerEndsAtTheLibrarysOwnLimit) {
    TFiscalLibrary Library;
    ASSERT_TRUE(Library.Load(Dir.path().string())) << Library.Error();
    const std::string Request = Library.tqPodpisiXML(CallerDocument("invoice_zero_taxes.xml"), kZoiSource, Path, Password);
    auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(Library.tqPosljiXML(Request, "", Service.Url("hang"), Path, Password),
              "ERR:Strežnik FURS ni odgovoril v 10 s");
    auto Took = std::chrono::steady_clock::now() - Start;
    // The lower bound shows the call really waited for its limit and did not fail early with the
    // same text; the upper one leaves room for a slow machine.
    EXPECT_GE(Took, std::chrono::seconds(9));
    EXPECT_LT(Took, std::chrono::seconds(20));
}

// What the process holds: open descriptors, threads, and mappings of the
// library file.
struct TProcessHoldings {
    size_t Descriptors = 0, Threads = 0, LibraryMappings = 0;
    bool operator==(const TProcessHoldings&) const = default;
};

// Iterating opens a descriptor on the folder, which appears among the entries of /proc/self/fd. It
// adds the same one to each count, so comparing two counts still works.
size_t FolderEntries(const char* Folder) {
    size_t Count = 0;
    for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(Folder)) ++Count;
    return Count;
}

TProcessHoldings Holdings(const std::string& Library) {
    TProcessHoldings Held;
    Held.Descriptors = FolderEntries("/proc/self/fd");
    Held.Threads = FolderEntries("/proc/self/task");
    // Opened after the descriptors were counted, so this stream is not among them. One loaded
    // library takes several lines here, one for each mapped segment.
    std::ifstream Maps("/proc/self/maps");
    for (std::string Line; std::getline(Maps, Line);)
        if (Line.find(Library) != std::string::npos) ++Held.LibraryMappings;
    return Held;
}

std::ostream& operator<<(std::ostream& Out, const TProcessHoldings& Held) {
    return Out << Held.Descriptors << " descriptors, " << Held.Threads << " threads, " << Held.LibraryMappings
               << " mappings of the library";
}

// The callers load and free the library for every operation; nothing else
// holds it loaded here, so each round starts and stops what it uses. A
// round that leaves a descriptor, a thread or the library's mapping behind
// shows at once in what the process holds, so a few rounds find a leak
// that many rounds would only find once a limit ran out.
TEST_F(FiscalLibraryCalls, RoundsOfLoadSignSendUnload) {
    constexpr size_t Rounds = 20;
    const std::string Document = CallerDocument("invoice_three_groups.xml");
    const std::string Mark = ProtectedMark(kZoiSource, Path.c_str(), Password.c_str());
    const std::string LibraryFile = (Dir.path() / TFiscalLibrary::kFileName).string();
    std::set<std::string> Eors;
    TProcessHoldings AfterFirst;
    for (size_t Round = 0; Round < Rounds; ++Round) {
        {
            // Lives in an inner block so that its destructor has unloaded the library before
            // Holdings looks at the process.
            TFiscalLibrary Library;
            ASSERT_TRUE(Library.Load(Dir.path().string())) << Round << ": " << Library.Error();
            ASSERT_EQ(Library.tqKodirajZOI(kZoiSource, Path, Password), Mark) << Round;
            const std::string Reply = Library.tqPosljiXML(Library.tqPodpisiXML(Document, kZoiSource, Path, Password),
                                                          "", Service.Url("ok"), Path, Password);
            ASSERT_EQ(Reply.rfind("EOR:  ", 0), 0u) << Round << ": " << Reply;
            Eors.insert(Reply.substr(6, 36));
        }
        const TProcessHoldings Held = Holdings(LibraryFile);
        ASSERT_EQ(Held.LibraryMappings, 0u) << "the library is still mapped after round " << Round;
        // The first round may leave what a process starts once for good
        // (the crypto library's state, a resolver's socket).
        if (Round == 0) AfterFirst = Held;
        else ASSERT_EQ(Held, AfterFirst) << "after round " << Round;
    }
    // Only distinct EORs fill the set to 20, so no round was answered with an earlier round's
    // reply.
    EXPECT_EQ(Eors.size(), Rounds);
    EXPECT_EQ(Service.Journal().size(), Rounds);
}

}  // namespace
}  // namespace korvex::fiscal
