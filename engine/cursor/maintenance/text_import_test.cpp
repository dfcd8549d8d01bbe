/*
 * Tests the text import at two levels: TImportParser alone, for its tokens and error positions,
 * and ImportTable on real files, for the records, error codes and progress reports it leaves.
 * ImCatch turns either ending of a call into a TImOutcome, so that successes and failures are
 * compared the same way. The TextImport fixture writes the bytes to a file, imports them through
 * one open cursor and reads the table back as text rows. Cursor and recorded percentages are
 * shared within a test, so a test that imports repeatedly empties or clears them where the earlier
 * content would matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/error_codes.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/cursor_testsupport.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/maintenance/import_parser.h"
#include "engine/cursor/testing/record_values.h"

namespace text_import_test {
namespace {

using korvex::testing::CursorField;
using korvex::testing::CursorIndex;
using rezezo::TDataCursor;
using rezezo::TImportParser;

// What an import ended in: the records appended, or the error's facts.
struct TImOutcome {
    std::uint32_t Count = 0;
    rezezo::TErrorCode Code = 0;
    std::string Message;
    // Line and Column stay at -1 when nothing was thrown, which differs from the 0 that an error
    // reports when it has no place in a text.
    std::int32_t Line = -1;
    std::int32_t Column = -1;
};

// Body must yield a count, so lambdas that are expected to throw still declare std::uint32_t as
// their return type. After a throw Count stays 0, even if records were appended before it.
// Exceptions other than the engine's pass through and fail the test.
template <class Run>
TImOutcome ImCatch(Run&& Body) {
    TImOutcome Out;
    try {
        Out.Count = Body();
    } catch (const rezezo::EREZEZOEngineError& E) {
        Out.Code = E.ErrorCode;
        Out.Message = E.ErrorMessage;
        Out.Line = E.ErrorLine;
        Out.Column = E.ErrorColumn;
    }
    return Out;
}

// ---- The scanner alone ----

struct TScanCase {
    const char* Text;
    // Kind 1 is an unquoted value, 3 a single-quoted and 4 a double-quoted one; a delimiter, CR or
    // LF has its own byte as its kind. The end token is left out because the loop checks it after
    // the list.
    std::vector<std::pair<int, std::string>> Tokens;  // kind and value, up to the end token
};

// The scanner needs a cursor for its constructor, but nothing here opens it. The fixture owns the
// cursor and deletes it in its own destructor, which runs before those of the base classes.
class ImportScanner : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    TDataCursor& Cursor = NewCursor("artikli");
    ~ImportScanner() override { delete &Cursor; }
};

TEST_F(ImportScanner, CutsValuesQuotesAndLineEnds) {
    // Leading blanks are dropped and trailing ones kept. A doubled quote becomes one quote inside
    // quoted and unquoted values alike, and a delimiter inside quotes is plain text. Two
    // delimiters in a row give no empty value token between them, so the caller has to infer the
    // empty value.
    const std::vector<TScanCase> Cases = {
        {"1;'O''Brien';\"a\"\"b\"\"c\"",
         {{1, "1"}, {';', ";"}, {3, "O'Brien"}, {';', ";"}, {4, "a\"b\"c"}}},
        {"   lead;trail   ;x", {{1, "lead"}, {';', ";"}, {1, "trail   "}, {';', ";"}, {1, "x"}}},
        {"a''b\"\"c\r\n", {{1, "a'b\"c"}, {13, "\r"}, {10, "\n"}}},
        {"'a;b\"c'", {{3, "a;b\"c"}}},
        {";;", {{';', ";"}, {';', ";"}}},
        {"a\nb", {{1, "a"}, {10, "\n"}, {1, "b"}}},
        {"", {}},
    };
    for (const TScanCase& Case : Cases) {
        TImportParser Parser(Cursor, ';');
        Parser.SetText(Case.Text);
        for (const auto& [Kind, Value] : Case.Tokens) {
            // A wrong kind ends the test at once, since the tokens after it would no longer line
            // up with the list.
            ASSERT_EQ(Parser.NextToken(), Kind) << Case.Text;
            EXPECT_EQ(Parser.TokenValue(), Value) << Case.Text;
        }
        EXPECT_EQ(Parser.NextToken(), TImportParser::TokenEnd) << Case.Text;
        // The end stays the end.
        EXPECT_EQ(Parser.NextToken(), TImportParser::TokenEnd) << Case.Text;
    }
}

TEST_F(ImportScanner, MessagesCarryLineAndColumn) {
    TImportParser Parser(Cursor, ';');
    // Before any text there is no place to name.
    TImOutcome Out = ImCatch([&]() -> std::uint32_t { Parser.Error("Invalid delimiter"); });
    EXPECT_EQ(Out.Code, rezezo::REZEZO_IMPORTERROR);
    EXPECT_EQ(Out.Message, "Invalid delimiter in import data");
    EXPECT_EQ(Out.Line, 0);
    EXPECT_EQ(Out.Column, 0);

    Parser.SetText("a;b\r\nxy;  zz;'q");
    while (!Parser.TokenIs(TImportParser::TokenLF)) Parser.NextToken();
    Parser.NextLine();
    Parser.NextToken();  // xy
    Parser.NextToken();  // ;
    Parser.NextToken();  // zz
    EXPECT_EQ(Parser.TokenText(), "zz");
    Out = ImCatch([&]() -> std::uint32_t { Parser.InvalidExpression(); });
    EXPECT_EQ(Out.Message, "Invalid expression zz found in import data");
    EXPECT_EQ(Out.Line, 2);
    // An error points at the start of the current token: x, y, the delimiter and two blanks fill
    // columns 1 to 5, so zz starts at 6.
    EXPECT_EQ(Out.Column, 6);
    Out = ImCatch([&]() -> std::uint32_t { Parser.Expected(';'); });
    EXPECT_EQ(Out.Message, "Expected ; but instead found zz in import data");
    Parser.NextToken();  // ;
    // Here NextToken itself throws, on finding no closing quote. Column 9 is the opening quote,
    // not the end of the text where the search stopped.
    Out = ImCatch([&]() -> std::uint32_t { return std::uint32_t(Parser.NextToken()); });
    EXPECT_EQ(Out.Message, "Missing ' in import data");
    EXPECT_EQ(Out.Line, 2);
    EXPECT_EQ(Out.Column, 9);
}

// ---- Imports through files ----

constexpr int ImId = 1, ImA = 2, ImB = 3;

// Id integer (unique primary), A string(20), B a fixed-length string(20)
// with a default, so that trailing blanks stay visible.
rezezo::TTableDefinition ImDefinition() {
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 1024;
    // The fields stand in the order of their numbers, so field N is at index N - 1; the default
    // value below is set through that rule.
    D.Fields = {CursorField(ImId, "Id", rezezo::TypeInteger), CursorField(ImA, "A", rezezo::TypeString, 0, 20),
                CursorField(ImB, "B", rezezo::TypeString, rezezo::SubTypeFixedChar, 20)};
    D.Fields[ImB - 1].SetDefaultValue("privzeto");
    D.Indexes[0] = CursorIndex("", {ImId});
    return D;
}

class TextImport : public korvex::testing::TCursorFixture, public ::testing::Test {
protected:
    TDataCursor* Cursor = nullptr;
    std::vector<int> Percents;

    TextImport() {
        Create("uvoz", ImDefinition());
        Cursor = &NewCursor("uvoz", true);
        Cursor->OpenCursor();
        // The callback captures nothing and gets the fixture back through Owner. It stays set for
        // all imports of a test, so Percents keeps growing until a test clears it.
        Cursor->SetOnPercent(this, [](void* Owner, std::int32_t P) {
            static_cast<TextImport*>(Owner)->Percents.push_back(P);
        });
    }
    ~TextImport() override { delete Cursor; }

    // Binary mode keeps CR, LF and zero bytes exactly as given on every platform. The temporary
    // stream closes at the end of its statement, so the file is complete before the import opens
    // it. Each call with the same name replaces the earlier content.
    std::string Write(const std::string& Bytes, const std::string& Name = "vhod.txt") {
        const std::string Path = path() + Name;
        std::ofstream(Path, std::ios::binary) << Bytes;
        return Path;
    }

    std::vector<const rezezo::TFieldDescriptor*> AllFields() {
        return {Cursor->GetFieldDesc(ImId), Cursor->GetFieldDesc(ImA), Cursor->GetFieldDesc(ImB)};
    }

    // With no Fields the import is given a count of 0, so the columns must come from a header. A
    // null entry in Fields makes the import skip that column.
    TImOutcome Import(const std::string& Bytes, char Delimiter = ';', bool Header = false,
                      std::vector<const rezezo::TFieldDescriptor*> Fields = {}) {
        const std::string Path = Write(Bytes);
        return ImCatch([&] {
            return Cursor->ImportTable(Path, Delimiter, std::uint16_t(Fields.size()), Fields.data(), "dd.MM.yyyy",
                                       "HH:mm:ss", ',', Header, false);
        });
    }

    // The records in primary order as "Id|A|B", null shown as "-".
    std::vector<std::string> Rows() {
        std::vector<std::string> Out;
        auto R = korvex::testing::NewRecordBuffer(*Cursor);
        Cursor->SetToBegin();
        while (Cursor->GetNextRecord(R->Data.get()) == 0) {
            std::string Row;
            for (const char* Name : {"Id", "A", "B"}) {
                // Id always adds some text, a number or "-", so an empty Row reliably means that
                // no separator is due yet, even when a later field is an empty string.
                if (!Row.empty()) Row += "|";
                // Null is tested first because the integer branch dereferences what IntField
                // returns.
                if (korvex::testing::IsNullField(*Cursor, *R, Name))
                    Row += "-";
                else if (std::string(Name) == "Id")
                    Row += std::to_string(*korvex::testing::IntField(*Cursor, *R, Name));
                else
                    Row += korvex::testing::TextField(*Cursor, *R, Name);
            }
            Out.push_back(Row);
        }
        return Out;
    }
};

// Message, Line and Column are compared for import errors alone; cases with another code leave
// them blank. Rows is checked in every case and, after an error, lists the records that were
// appended before it.
struct TImportCase {
    std::string Name;
    std::string Bytes;
    bool Header;
    bool NoFields;
    rezezo::TErrorCode Code;
    std::string Message;
    std::int32_t Line;
    std::int32_t Column;
    std::vector<std::string> Rows;
};

TEST_F(TextImport, EdgeCasesGiveExactRecordsAndMessages) {
    const std::string Invalid = "Invalid number of fields in import data";
    // Columns count from 1 within the line. In "long line" the second line is 2;a;b;c, whose
    // surplus fourth value starts at column 7. In "header names after given fields" the header
    // adds A as a fourth column after Id, a skipped one and B, so 15;x;b;c gives A the c and B the
    // b. A missing or empty value leaves A null and gives B its default. The strings with a zero
    // byte state their lengths, 20 and 7, because construction from the literal alone would stop
    // at the zero.
    const std::vector<TImportCase> Cases = {
        {"quotes", "1;'O''Brien';\"a\"\"b\"\"c\"\r\n", false, false, 0, "", 0, 0, {"1|O'Brien|a\"b\"c"}},
        {"blanks", "2;   lead;trail   \r\n", false, false, 0, "", 0, 0, {"2|lead|trail   "}},
        {"short line", "3\r\n4;x\r\n", false, false, 0, "", 0, 0, {"3|-|privzeto", "4|x|privzeto"}},
        {"empty values", "5;;\r\n", false, false, 0, "", 0, 0, {"5|-|privzeto"}},
        {"long line", "1;a;b\r\n2;a;b;c\r\n", false, false, 11309, Invalid, 2, 7, {"1|a|b"}},
        {"empty line", "\r\n\r\n", false, false, 0, "", 0, 0, {}},
        {"no last line end", "6;a\r\n7;b", false, false, 0, "", 0, 0, {"6|a|privzeto", "7|b|privzeto"}},
        {"unclosed single quote", "8;a\r\n9;'abc\r\n", false, false, 11309, "Missing ' in import data", 2, 3,
         {"8|a|privzeto"}},
        {"unclosed double quote", "9;a;\"b", false, false, 11309, "Missing \" in import data", 1, 5, {}},
        {"lone LF", "10;a\nb\r\n", false, false, 11309, "Missing \r in import data", 1, 5, {}},
        {"LF only file", "1;a\n2;b\n", false, false, 11309, "Missing \r in import data", 1, 4, {}},
        {"after closing quote", "11;'a'b;c\r\n", false, false, 11309,
         "Expected ; but instead found b in import data", 1, 7, {}},
        {"quote after quote", "11;'a''';'b'  'c'\r\n", false, false, 11309,
         "Expected ; but instead found 'c' in import data", 1, 15, {}},
        {"unconvertible", "12;a\r\nx;b\r\n", false, false, 11309, "Invalid expression x found in import data", 2, 1,
         {"12|a|privzeto"}},
        {"header", "B;Id\r\nz;13\r\n'y';14", true, true, 0, "", 0, 0, {"13|-|z", "14|-|y"}},
        {"header names after given fields", "a\r\n15;x;b;c\r\n", true, false, 0, "", 0, 0, {"15|c|b"}},
        {"unknown header name", "Id;Nope\r\n1;2\r\n", true, true, 9985, "", 0, 0, {}},
        {"header without names", "\r\n1\r\n", true, true, 11309, "No fields specified in import data", 1, 2, {}},
        {"no fields", "1;a\r\n", false, true, 11309, "No fields specified in import data", 1, 1, {}},
        {"empty file", "", false, false, 0, "", 0, 0, {}},
        {"zero byte in the last piece", std::string("16;a\r\n17;b\0c\r\n18;c\r\n", 20), false, false, 11309,
         "Invalid expression  found in import data", 2, 5, {"16|a|privzeto"}},
        {"zero byte at the end", std::string("19;a\r\n\0", 7), false, false, 11309,
         "Invalid expression  found in import data", 2, 1, {"19|a|privzeto"}},
        {"duplicate key", "20;a\r\n20;b\r\n", false, false, 9729, "", 0, 0, {"20|a|privzeto"}},
    };
    for (const TImportCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // The cases reuse Id values, and a record left by an earlier case could raise the
        // duplicate key error.
        Cursor->EmptyTable();
        std::vector<const rezezo::TFieldDescriptor*> Fields;
        if (!Case.NoFields) Fields = AllFields();
        // This case is found by its name, so the text here must match the list. The null entry is
        // the column whose x is dropped.
        if (Case.Name == "header names after given fields") Fields = {Cursor->GetFieldDesc(ImId), nullptr, Cursor->GetFieldDesc(ImB)};
        const TImOutcome Out = Import(Case.Bytes, ';', Case.Header, Fields);
        EXPECT_EQ(Out.Code, Case.Code) << Out.Message;
        if (Case.Code == rezezo::REZEZO_IMPORTERROR) {
            EXPECT_EQ(Out.Message, Case.Message);
            EXPECT_EQ(Out.Line, Case.Line);
            EXPECT_EQ(Out.Column, Case.Column);
        }
        // After an error Count is 0 although earlier records may remain, so it is compared on
        // success alone.
        if (Case.Code == 0) {
            EXPECT_EQ(Out.Count, Case.Rows.size());
        }
        EXPECT_EQ(Rows(), Case.Rows);
    }
}

TEST_F(TextImport, RefusesAmbiguousDelimitersBeforeOpeningTheFile) {
    // A delimiter's token kind is its own byte, so bytes 1, 3 and 4 could not be told from the
    // kinds of the three sorts of value. CR, LF, blank and the quotes already have a meaning to
    // the scanner.
    for (const char Delimiter : {'\0', '\r', '\n', ' ', '\'', '"', '\x01', '\x03', '\x04'}) {
        // The file does not exist: the delimiter is refused first.
        const TImOutcome Out = ImCatch([&] {
            const auto Fields = AllFields();
            return Cursor->ImportTable(path() + "manjka.txt", Delimiter, 3, Fields.data(), "", "", ',', false,
                                       false);
        });
        EXPECT_EQ(Out.Code, rezezo::REZEZO_IMPORTERROR) << int(Delimiter);
        EXPECT_EQ(Out.Message, "Invalid delimiter in import data");
        EXPECT_EQ(Out.Line, 0);
        EXPECT_EQ(Out.Column, 0);
    }
    EXPECT_TRUE(Rows().empty());
    // Any other byte serves, a tab among them.
    EXPECT_EQ(Import("1\ta\tb\r\n", '\t', false, AllFields()).Count, 1u);
}

TEST_F(TextImport, HeaderOfMoreThanTheListHolds) {
    std::string Header;
    // The separator goes before each name but the first, so the header does not end in a
    // delimiter.
    for (int I = 0; I < 1025; ++I) Header += (I ? ";" : "") + std::string("Id");
    const TImOutcome Out = Import(Header + "\r\n1\r\n", ';', true);
    EXPECT_EQ(Out.Code, rezezo::REZEZO_IMPORTERROR);
    EXPECT_EQ(Out.Message, "Invalid number of fields in import data");
    EXPECT_EQ(Out.Line, 1);
    // Each name and its delimiter take 3 bytes, so the 1,025th name, the first too many, starts at
    // column 3073.
    EXPECT_EQ(Out.Column, 1024 * 3 + 1);
    // 1,024 names fit: every value of the line goes to Id, the last wins.
    std::string Fits, Values;
    for (int I = 0; I < 1024; ++I) {
        Fits += (I ? ";" : "") + std::string("Id");
        Values += (I ? ";" : "") + std::to_string(I);
    }
    EXPECT_EQ(Import(Fits + "\r\n" + Values + "\r\n", ';', true).Count, 1u);
    EXPECT_EQ(Rows(), std::vector<std::string>{"1023|-|privzeto"});
}

TEST_F(TextImport, EmptyFileReportsOneHundredOnce) {
    EXPECT_EQ(Import("", ';', false, AllFields()).Code, 0);
    EXPECT_EQ(Percents, std::vector<int>{100});
    // Without this the second import would add its 100 to the first one's. That import has neither
    // fields nor header names, yet an empty file ends before this counts as an error.
    Percents.clear();
    EXPECT_EQ(Import("", ';', true).Count, 0u);
    EXPECT_EQ(Percents, std::vector<int>{100});
}

TEST_F(TextImport, MissingFileIs11010) {
    const auto Fields = AllFields();
    // The delimiter is a valid one here, so the import gets as far as opening the file.
    const TImOutcome Out = ImCatch([&] {
        return Cursor->ImportTable(path() + "manjka.txt", ';', 3, Fields.data(), "", "", ',', false, false);
    });
    EXPECT_EQ(Out.Code, rezezo::REZEZO_OSENOENT);
}

// Lines of 40 to 139 bytes, numbered from 1, so that they straddle every
// piece border.
std::string ImLines(int Count) {
    std::string Out;
    for (int N = 1; N <= Count; ++N)
        Out += std::to_string(N) + ";" + std::string(std::size_t(30 + N % 100), char('a' + N % 26)) + "\r\n";
    return Out;
}

TEST_F(TextImport, LinesAcrossPieceBordersImportOnce) {
    // Id and a long text: A takes at most 19 characters, so B takes none.
    const std::string Text = ImLines(3800);
    ASSERT_GT(Text.size(), 300000u);
    // The null entry skips the long second value, so the import stores Id alone and the other
    // fields come out as "-" and the default.
    const auto Fields = std::vector<const rezezo::TFieldDescriptor*>{Cursor->GetFieldDesc(ImId), nullptr};
    const TImOutcome Out = Import(Text, ';', false, Fields);
    ASSERT_EQ(Out.Code, 0) << Out.Message;
    EXPECT_EQ(Out.Count, 3800u);
    EXPECT_EQ(Cursor->GetRecordCount(), 3800);
    std::set<std::string> Seen;
    // The set would merge equal rows, so its size shows that all 3,800 are distinct. A line taken
    // twice at a border would already have stopped the import, as Id is unique.
    for (const std::string& Row : Rows()) Seen.insert(Row);
    EXPECT_EQ(Seen.size(), 3800u);
    EXPECT_EQ(Seen.count("1|-|privzeto") + Seen.count("3800|-|privzeto"), 2u);
    // The first piece is 65,536 bytes of the file; the last report is 100.
    ASSERT_GE(Percents.size(), 4u);
    // The text is 327,593 bytes long, so the first report rounds to 20. The loop below requires
    // strictly rising values, which rules out a percentage being reported twice.
    EXPECT_EQ(Percents.front(), int(65536.0 / double(Text.size()) * 100 + 0.5));
    for (std::size_t I = 1; I < Percents.size(); ++I) EXPECT_GT(Percents[I], Percents[I - 1]);
    EXPECT_EQ(Percents.back(), 100);
}

TEST_F(TextImport, LineLongerThanAPieceFailsKeepingEarlierRecords) {
    // This line takes 71,686 bytes, more than the 65,536 of a piece, so it can never be held
    // whole.
    const std::string Long = "999;" + std::string(70 * 1024, 'x') + "\r\n";
    const auto Fields = std::vector<const rezezo::TFieldDescriptor*>{Cursor->GetFieldDesc(ImId), nullptr};
    const TImOutcome Out = Import(ImLines(100) + Long + "1000;y\r\n", ';', false, Fields);
    EXPECT_EQ(Out.Code, rezezo::REZEZO_IMPORTERROR);
    // Finding the text at position 0 is a prefix test; the message goes on with the value read,
    // which is far too long to compare or print in full.
    EXPECT_EQ(Out.Message.rfind("Invalid expression ", 0), 0u) << Out.Message.substr(0, 40);
    EXPECT_EQ(Cursor->GetRecordCount(), 100);
    // A line that just fits one piece with its CR LF imports.
    Cursor->EmptyTable();
    // The "1;" and the CR LF take 4 bytes, leaving 65,532 for the x's. The short line after it
    // shows that reading goes on correctly once a piece has been filled to its last byte.
    const std::string Fits = "1;" + std::string(65536 - 4, 'x') + "\r\n";
    const TImOutcome Whole = Import(Fits + "2;y\r\n", ';', false, Fields);
    EXPECT_EQ(Whole.Code, 0) << Whole.Message.substr(0, 60);
    EXPECT_EQ(Whole.Count, 2u);
}

}  // namespace
}  // namespace text_import_test
