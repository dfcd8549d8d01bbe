// The company-register library through its loader, against the test service
// on loopback.
#include "platform/lookup/lookup_library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/lookup/register_query.h"
#include "platform/lookup/testing/register_service.h"
#include "platform/os/peer_process_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace korvex::lookup {
namespace {

namespace fs = std::filesystem;
using testing::RegisterFixture;
using testing::TRegisterService;

// The path of the built library comes from the build as a macro; the tests work on copies of it or
// only read it.
const std::string kBuiltLookup = KORVEX_LOOKUP_LIBRARY;

// Puts the library into Dir under any name, replacing an earlier copy, so that a test can choose
// the case of the file name.
void LookupCopyTo(const korvex::testing::TempDir& Dir, const std::string& Name)
{
    fs::copy_file(kBuiltLookup, Dir.path() / Name, fs::copy_options::overwrite_existing);
}

// A loaded library in a folder of its own, and the service.
class LookupCalls : public ::testing::Test {
protected:
    // The ASSERTs end the set-up at the first failure with the loader's own text, and the test
    // body is then not run.
    void SetUp() override
    {
        LookupCopyTo(Dir, kLookupFileName);
        ASSERT_TRUE(Library.Load(Dir.path().string())) << Library.Error();
        ASSERT_TRUE(Library.FindExport()) << Library.Error();
    }
    // Searches with fixed Windows-1250 texts: C8 is Č and 8A is Š. The first literal is split
    // because the letters "ebe" are hex digits and would otherwise be read as part of the escape;
    // the "m" after 8A ends that one by itself.
    TLookupReply Search(const std::string& Url, int Limit = 0)
    {
        return Library.JavnaBaza_Izbiranje(Url, "\xC8" "ebelarstvo", "\x8Amartinska", "12345678", Limit);
    }

    // Members are destroyed in reverse order, so the library is closed before its folder and the
    // service go.
    TRegisterService Service;
    korvex::testing::TempDir Dir;
    TLookupLibrary Library;
};

// Compares the whole set, so a further visible symbol fails the test just as a missing entry point
// does.
TEST(LookupLibrary, ExportsOnlyItsEntryPoint)
{
    const std::set<std::string> Names = korvex::testing::ExportedNames(kBuiltLookup);
    EXPECT_EQ(Names, (std::set<std::string>{"JavnaBaza_Izbiranje"}));
}

// A cut copy is refused before dlopen could map it (which would end the
// process); a shared object without the export loads but is refused by
// name; a missing file says where it was looked for.
TEST(LookupLibrary, WhatCannotServeIsRefusedAndTheProcessGoesOn)
{
    korvex::testing::TempDir Empty, Cut, Foreign;
    {
        std::ifstream In(kBuiltLookup, std::ios::binary);
        std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        ASSERT_GT(Bytes.size(), 4096u);
        // The unnamed stream is closed at the end of this statement, so the half file is fully
        // written before Load looks at it.
        std::ofstream(Cut.file("Drelisto.dll"), std::ios::binary) << Bytes.substr(0, Bytes.size() / 2);
    }
    fs::copy_file(testing::ForeignSharedObject(), Foreign.path() / "drelisto.DLL");

    // One loader goes through all three folders, which also shows that a refused Load leaves it
    // fit for the next.
    TLookupLibrary Library;
    EXPECT_FALSE(Library.Load(Empty.path().string()));
    EXPECT_NE(Library.Error().find("Drelisto.dll not found in"), std::string::npos) << Library.Error();
    EXPECT_FALSE(Library.Load(Cut.path().string()));
    EXPECT_FALSE(Library.Loaded());
    EXPECT_NE(Library.Error().find("is cut short"), std::string::npos) << Library.Error();

    ASSERT_TRUE(Library.Load(Foreign.path().string())) << Library.Error();
    EXPECT_FALSE(Library.FindExport());
    EXPECT_NE(Library.Error().find("JavnaBaza_Izbiranje"), std::string::npos) << Library.Error();
    // With no export found the call returns before reaching any library code, so nothing is sent
    // to this URL.
    EXPECT_EQ(Library.JavnaBaza_Izbiranje("http://127.0.0.1:1/", "a", "b", "c").Status, kLookupBadArguments);
}

TEST_F(LookupCalls, TheTextsTravelAsUtf8FieldsAndTheReplyComesBackWhole)
{
    const std::string Rows = RegisterFixture("three_companies.xml");
    Service.Serve(Rows);
    // A name of any case is found too.
    LookupCopyTo(Dir, "DRELISTO.dll");
    // Leaves the upper-case copy as the only one to find. The library loaded by SetUp is still
    // mapped here; Linux keeps the contents of a removed file until the mapping ends.
    fs::remove(Dir.path() / kLookupFileName);
    Library.Release();
    ASSERT_TRUE(Library.Load(Dir.path().string())) << Library.Error();
    ASSERT_TRUE(Library.FindExport()) << Library.Error();

    const TLookupReply Reply = Search(Service.Url());
    EXPECT_EQ(Reply.Status, kLookupOk);
    // The opening is written out by hand because both sides of the whole-text comparison below go
    // through Utf8ToUtf16, where a shared mistake would not show.
    const std::u16string Expected = u"<NewDataSet xmlns=\"http://www.korvex.invalid/register\">\n  <Table>\n"
                                    u"    <NazivPoslovnegaSubjekta>Čebelarstvo Žužek d.o.o.</NazivPoslovnegaSubjekta>\n";
    EXPECT_EQ(Reply.Text.substr(0, Expected.size()), Expected);
    EXPECT_EQ(Reply.Text.size(), Utf8ToUtf16(Rows)->size());
    EXPECT_EQ(Reply.Text, *Utf8ToUtf16(Rows));

    const auto Journal = Service.Journal();
    ASSERT_EQ(Journal.size(), 1u);
    EXPECT_EQ(Journal[0].Path, "/publicservices/publicservices.asmx");
    EXPECT_EQ(Journal[0].ContentType, "application/x-www-form-urlencoded");
    // The Windows-1250 bytes given by Search must arrive as UTF-8: C8 as Č, 8A as Š.
    EXPECT_EQ(Journal[0].Fields, (std::map<std::string, std::string>{
                                     {"naziv", "Čebelarstvo"}, {"naslov", "Šmartinska"}, {"davcna", "12345678"}}));
}

// Every failure leaves the result empty with its own code; the reply cap
// is exact.
TEST_F(LookupCalls, FailuresGiveAnEmptyResultAndTheirCode)
{
    const std::string Stopped = "http://127.0.0.1:" + std::to_string(korvex::testing::FreeLoopbackPort()) + "/";
    // One row for each way a call can end. Prepare sets the service up just before the call, and
    // Length counts UTF-16 units, which equals the bytes for the cap row because its reply is all
    // "a". At the cap 4194304 bytes pass, and 4194305 do not. The row with a zero gives its
    // length, 19, since a plain literal would stop at the zero. In the cut sequence C4 asks for a
    // continuation byte and meets "<".
    struct TCase {
        const char* Name;
        std::function<void()> Prepare;
        std::string Url;
        int Status;
        size_t Length;
    } Cases[] = {
        {"stopped service", [] {}, Stopped, kLookupNoConnection, 0},
        {"error status", [this] { Service.ServeStatus(500); }, Service.Url(), kLookupHttpError, 0},
        {"redirect", [this] { Service.ServeStatus(302); }, Service.Url(), kLookupHttpError, 0},
        {"one byte over the cap", [this] { Service.ServeBig(kLookupReplyCap + 1); }, Service.Url(), kLookupTooLarge, 0},
        {"the cap itself", [this] { Service.ServeBig(kLookupReplyCap); }, Service.Url(), kLookupOk, kLookupReplyCap},
        {"Windows-1250 bytes", [this] { Service.Serve("<Naziv>\xC8" "ebela</Naziv>\n"); }, Service.Url(),
         kLookupNotUtf8, 0},
        {"a cut sequence", [this] { Service.Serve("<Naziv>\xC4</Naziv>\n"); }, Service.Url(), kLookupNotUtf8, 0},
        {"a zero", [this] { Service.Serve(std::string("<Naziv>a\0b</Naziv>\n", 19)); }, Service.Url(),
         kLookupNotUtf8, 0},
        {"not http", [] {}, "file:///etc/passwd", kLookupBadArguments, 0},
        {"no URL", [] {}, "", kLookupBadArguments, 0},
    };
    // Rows with an empty Prepare keep the service's previous answer, which does not matter as
    // their URLs do not lead to it.
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Prepare();
        const TLookupReply Reply = Search(Case.Url);
        EXPECT_EQ(Reply.Status, Case.Status);
        EXPECT_EQ(Reply.Text.size(), Case.Length);
    }
}

TEST_F(LookupCalls, AServiceThatNeverAnswersEndsAtTheLimit)
{
    Service.ServeSlowly(30);
    const auto Start = std::chrono::steady_clock::now();
    const TLookupReply Reply = Search(Service.Url(), 1);
    const auto Took = std::chrono::steady_clock::now() - Start;
    EXPECT_EQ(Reply.Status, kLookupNoConnection);
    EXPECT_TRUE(Reply.Text.empty());
    // The lower bound shows that the call really waited for its one second, with some slack for
    // timers. The upper one lies below both the library's default of 20 seconds and the service's
    // 30, so only the Limit passed in can have ended it.
    EXPECT_GE(Took, std::chrono::milliseconds(900));
    EXPECT_LT(Took, std::chrono::seconds(10));
    // The request did arrive, so the time ran out waiting for the reply and not while connecting,
    // and nothing was sent twice.
    EXPECT_EQ(Service.Journal().size(), 1u);
}

// The conversion of the reply: well-formed UTF-8 only.
TEST(LookupUtf8, OnlyWellFormedTextConverts)
{
    // Covers sequences of one to four bytes; the last character needs a surrogate pair in UTF-16.
    EXPECT_EQ(Utf8ToUtf16("Žabnica \xE2\x82\xAC \xF0\x9F\x98\x80"), std::u16string(u"Žabnica € \U0001F600"));
    // In order: a lead that only overlong forms use, an overlong three-byte form, the surrogate
    // D800, 0x110000 just past the last code point, a continuation byte without a lead, a sequence
    // cut at the end, and a byte that is never a lead.
    for (const char* Bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x82", "\xFF"})
        EXPECT_FALSE(Utf8ToUtf16(Bad).has_value()) << Bad;
}

}  // namespace
}  // namespace korvex::lookup
