/*
 * Feeds ten thousand pseudo-random inputs, one after another, to the text import through a single
 * exclusive cursor, and accepts two endings: a normal return, or an engine error whose code
 * IsImportOutcome recognises. HostileBuffer builds each input as a steering byte followed by the
 * import bytes, which are either noise or plausible lines with a few bytes altered. The cursor
 * lives through the whole run, so a failed import must leave it fit for the next round. Every
 * 2,500 rounds the table is closed, audited, reopened and emptied.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/engine_error.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/table_audit_testsupport.h"
#include "engine/cursor/testing/import_scan_input.h"

namespace text_import_hostile_test {
namespace {

// Bytes that the scanner and the conversions treat specially, more often
// than chance would pick them.
std::vector<std::uint8_t> HostileBuffer(std::mt19937& Random) {
    static const std::string Alphabet = "0123456789;;;;,,..::--  ''\"\"\r\r\n\n\r\n\t|abcxyzIdABDTSCFLWGMV\xC8\x9A\x9E";
    const auto Pick = [&]() -> std::uint8_t {
        if (Random() % 16 == 0) return std::uint8_t(Random());
        return std::uint8_t(Alphabet[Random() % Alphabet.size()]);
    };
    // This byte steers the import and is not part of the text. The noise inputs leave it random;
    // the plausible lines rebuild it below.
    std::vector<std::uint8_t> Out{std::uint8_t(Random())};
    if (Random() % 1000 == 0) {
        // Beyond one piece: one random line repeated, or a single long one.
        std::string Line;
        const std::size_t Length = 1 + Random() % 3000;
        for (std::size_t I = 0; I < Length; ++I) Line += char(Pick());
        const bool Lines = Random() % 2 == 0;
        if (Lines) Line += "\r\n";
        while (Out.size() < 70000) Out.insert(Out.end(), Line.begin(), Line.end());
        return Out;
    }
    if (Random() % 2 == 0) {
        const std::size_t Length = Random() % 200;
        for (std::size_t I = 0; I < Length; ++I) Out.push_back(Pick());
        return Out;
    }
    // Lines of plausible values, then a few bytes changed.
    static const char Delimiters[5] = {';', ';', ',', '\t', '|'};
    const std::uint8_t Choice = std::uint8_t(Random() % 5);
    // Mostly the first three fields and no header, so that many imports
    // get through to their appends.
    static const std::uint8_t Lists[6] = {3, 3, 3, 0, 2, 1};
    // The low three bits take the delimiter choice, 8 marks a header in one input of eight, and
    // bits 4 and 5 take the field list; the top two bits stay random. Choice 3 with list 3 and no
    // header gives 0x33 in the lower six bits. Choice also picks the delimiter written into the
    // text, so both must agree.
    Out[0] = std::uint8_t((Out[0] & 0xC0) | Choice | (Random() % 8 == 0 ? 8 : 0) | (Lists[Random() % 6] << 4));
    // The index below is drawn modulo 22, the number of entries here. The literal with \xC8 is
    // split because the escape would otherwise take the following a as a third hex digit.
    static const char* Values[] = {"1", "-7", "  42", "65535", "70000", "'O''Brien'", "\"a\"\"b\"", "", "x",
                                   "01.02.2026", "2026-02-01", "31.12.1999 23:59:58", "12:30:00", "1,5", "-2.25",
                                   "True", "false", "123456789012", ("\xC8" "aj"), "1000", "1001", "' spredaj'"};
    const int Lines = 1 + int(Random() % 5);
    std::string Text;
    for (int L = 0; L < Lines; ++L) {
        const int Count = int(Random() % (Random() % 2 == 0 ? 4 : 15));
        for (int V = 0; V < Count; ++V) {
            if (V > 0) Text += Delimiters[Choice];
            Text += V == 0 && Random() % 4 != 0 ? std::to_string(Random() % 100000) : Values[Random() % 22];
        }
        if (L + 1 < Lines || Random() % 2 == 0) Text += "\r\n";
    }
    // Up to three bytes are overwritten. The empty check comes first because a text of size zero
    // would make the modulo divide by zero.
    for (int Changes = int(Random() % 4); Changes > 0 && !Text.empty(); --Changes)
        Text[Random() % Text.size()] = char(Pick());
    Out.insert(Out.end(), Text.begin(), Text.end());
    return Out;
}

class TextImportHostile : public korvex::testing::TCursorFixture, public ::testing::Test {};

TEST_F(TextImportHostile, RandomBuffersEndCleanOrInACodedError) {
    rezezo::TDataDirectory& Memory = Open("", "Memory");
    std::unique_ptr<rezezo::TDataCursor> Cursor(new rezezo::TDataCursor(Memory, false));
    Cursor->SetTableName("uvoz");
    Cursor->Exclusive = true;
    rezezo::TTableDefinition Definition = korvex::testing::ImportScanDefinition();
    Cursor->CreateTable(Definition);
    if (!Cursor->IsOpen()) Cursor->OpenCursor();
    std::mt19937 Random(20261213);
    std::uint32_t Appended = 0;
    int Clean = 0, Coded = 0;
    for (int Round = 0; Round < 10000; ++Round) {
        const std::vector<std::uint8_t> Input = HostileBuffer(Random);
        try {
            // A throw skips the addition, so Appended counts records from imports that returned
            // normally.
            Appended += korvex::testing::ImportScanInput(*Cursor, Input.data(), Input.size());
            ++Clean;
        } catch (const rezezo::EREZEZOEngineError& E) {
            ASSERT_TRUE(korvex::testing::IsImportOutcome(E.ErrorCode))
                << "round " << Round << ": " << E.what();
            ++Coded;
        }
        if (Round % 2500 == 2499) {
            // What the imports left is a sound table.
            Cursor->CloseCursor();
            EXPECT_EQ(korvex::testing::TableAudit::Check(Memory, "uvoz"), std::vector<std::string>{})
                << "round " << Round;
            Cursor->OpenCursor();
            Cursor->EmptyTable();
        }
    }
    // Both outcomes occur, and records do arrive.
    EXPECT_GT(Clean, 200);
    EXPECT_GT(Coded, 5000);
    EXPECT_GT(Appended, 200u);
}

}  // namespace
}  // namespace text_import_hostile_test
