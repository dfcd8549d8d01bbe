/*
 * Checks three things: how a raised dataset error carries its text, how the application handler
 * shows or drops an exception, and how text crosses between UTF-8 and Windows-1250. The handler
 * test swaps a process-wide handler and puts the old one back, so the tests stay independent of
 * their order. Non-ASCII text is spelled as bytes, which keeps the expected results free of the
 * source file's own encoding.
 */
#include "engine/dataset/base/database_error.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/data_engine_testsupport.h"
#include "engine/dataset/base/component.h"
#include "engine/dataset/base/text_boundary.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

TEST(DatabaseError, EngineErrorIsADatabaseErrorWithAUtf8Message) {
    korvex::testing::InstalledEngine fixture;
    // The literal is split after the escape because a hex escape takes every hex digit that
    // follows, and the "a" of "aj" is one.
    const std::string table = "\xC8" "aj";  // "Čaj" in Windows-1250
    try {
        // The table name goes in as engine text, one byte for the first letter, and must come out
        // in two encodings below.
        fixture.engine().RaiseError(REZEZO_NOCURRREC, "", "", "", table, "", "", "", "", "", 0, 0);
        FAIL() << "no error raised";
    } catch (const EDatabaseError& e) {
        // Message() is UTF-8, so the byte C8 has become C4 8C, while what() keeps the single byte.
        EXPECT_EQ(e.Message(), "REZEZO Engine Error # 8709 No current record in the table '\xC4\x8C" "aj'");
        EXPECT_EQ(std::string(e.what()), "REZEZO Engine Error # 8709 No current record in the table '" + table + "'");
        // Caught by the base class, the object must still be the engine's own type, with the table
        // name left unconverted.
        const auto* engine = dynamic_cast<const EREZEZOEngineError*>(&e);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->ErrorTableName, table);
        EXPECT_EQ(ExceptionMessage(e), e.Message());
    }
}

// Only the component's Name is compared, as text held by the exception. The format's single "%s"
// takes the single argument, and the component is not mentioned in the message.
TEST(DatabaseError, CarriesTheComponentsNameAndFormatsItsArguments) {
    TComponent table(nullptr);
    table.SetName("Artikli");
    try {
        DatabaseErrorFmt("Field '%s' not found", {"Nic"}, &table);
        FAIL() << "no error raised";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'Nic' not found");
        EXPECT_STREQ(e.what(), "Field 'Nic' not found");
        EXPECT_EQ(e.ComponentName, "Artikli");
    }
}

TEST(DatabaseError, DefaultHandlerDropsAbortAndWritesAnythingElseOnce) {
    // Turns a throwing callable into the exception_ptr a catch block would hand on; a callable
    // that returns normally gives a null pointer.
    auto raised = [](auto make) {
        try {
            make();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    ::testing::internal::CaptureStderr();
    HandleException(raised([] { korvex::os::Abort(); }));
    HandleException(raised([] { DatabaseError("Naziv \xC5\xA1" "e manjka"); }));
    // One exact comparison covers both calls: the abort wrote nothing, and the second error wrote
    // its text with one line end.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Naziv \xC5\xA1" "e manjka\n");

    std::vector<std::string> shown;
    // The lambda holds a reference to the local vector, so it must be uninstalled before this test
    // returns.
    TExceptionHandler previous = SetApplicationExceptionHandler([&shown](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            shown.push_back(ExceptionMessage(x));
        }
    });
    // The abort is dropped before the installed handler is reached, which is why the vector ends
    // with "loud" alone.
    HandleException(raised([] { throw korvex::os::EAbort("quiet"); }));
    HandleException(raised([] { throw std::runtime_error("loud"); }));
    SetApplicationExceptionHandler(previous);
    EXPECT_EQ(shown, std::vector<std::string>{"loud"});
}

// UTF-8 in, Windows-1250 out, or the exact error naming what was converted.
TEST(TextBoundary, ConvertsOrNamesWhatDoesNotConvert) {
    // A row fills either cp1250 or error. The empty string is the exception, where both are empty
    // and the conversion must succeed.
    struct Row {
        std::string utf8;
        std::string cp1250;  // when it converts
        std::string error;   // when it does not
    };
    const Row rows[] = {
        {"\xC4\x8C" "ebula \xC5\xA1\xC5\xBE\xC4\x87\xC4\x91 \xE2\x82\xAC",
         "\xC8\x65\x62\x75\x6C\x61\x20\x9A\x9E\xE6\xF0\x20\x80", ""},
        {"", "", ""},
        {"Sm\xC3\xB8rrebr\xC3\xB8" "d", "", "Character '\xC3\xB8' (U+00F8) of field 'Naziv' has no Windows-1250 form"},
        {"\xF0\x9F\x98\x80", "", "Character '\xF0\x9F\x98\x80' (U+1F600) of field 'Naziv' has no Windows-1250 form"},
        {"ab\xC3", "", "Invalid UTF-8 text of field 'Naziv'"},           // a lone lead byte
        {"\xC0\xAF", "", "Invalid UTF-8 text of field 'Naziv'"},         // an overlong slash
        {"\xE2\x82 x", "", "Invalid UTF-8 text of field 'Naziv'"},       // a cut sequence
        {"a\x80", "", "Invalid UTF-8 text of field 'Naziv'"},            // a stray continuation
    };
    for (const Row& row : rows) {
        try {
            std::string engine = ToEngineText(row.utf8, "field 'Naziv'");
            // Reached only when the conversion succeeded, so a row that names an error fails here.
            EXPECT_EQ(row.error, "") << row.utf8;
            EXPECT_EQ(engine, row.cp1250) << row.utf8;
            // The way back must give the same bytes, so a character replaced by a similar one
            // would be noticed.
            EXPECT_EQ(FromEngineText(engine), row.utf8);
        } catch (const EDatabaseError& e) {
            // A row meant to convert has an empty error, so an unexpected exception fails this
            // comparison too.
            EXPECT_EQ(e.Message(), row.error) << row.utf8;
        }
    }
    // Pairs for the caseless comparison that field lookup uses; the third column is the expected
    // answer.
    const struct {
        const char* A;
        const char* B;
        bool Same;
    } names[] = {
        {"\xC4\x8D" "aj", "\xC4\x8C" "AJ", true},   // č and Č by the code page
        {"caj", "\xC4\x8C" "AJ", false},              // an ASCII name against a letter above
        {"\xC4\x8C" "AJ", "caj", false},
        {"Sifra", "SIFRA", true},
        {"Sifra", "Sifr", false},
        {"Sifra_1", "sifra_1", true},
        {"[a]", "{A}", false},                        // only letters have a case
        {"a\x80", "A\x80", true},                     // no UTF-8: the ASCII letters decide
        {"a", "a\x80", false},
        {"\xC3\xB8", "\xC3\x98", false},              // ø has no Windows-1250 form
        {"", "", true},
    };
    for (const auto& n : names) EXPECT_EQ(SameText(n.A, n.B), n.Same) << n.A << " ~ " << n.B;
}

}  // namespace
}  // namespace rezezo::dataset
