// Statements prepared and executed through the handle on a fresh copy of a
// small fixed database, with parameter values the input chooses. Legal
// outcomes: success, a coded engine error, or a conversion or floating-
// point error of the evaluator. Afterwards every table of the copy
// verifies clean; a sanitizer report, a leak or any other exception fails
// the run. Nothing is written outside the temporary directory: inputs that
// could name a path or the in-memory database are skipped.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/engine_error.h"
#include "engine/core/fuzz/fuzz_scratch.h"
#include "engine/core/values/conversion_errors.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_fields.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/fuzz/fuzz_engine.h"
#include "engine/expr/testing/parse_text.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/plan/source_table.h"
#include "engine/sql/testing/run_statement.h"
#include "engine/sql/testing/sql_tables.h"

namespace {

namespace fs = std::filesystem;
using namespace rezezo;
using korvex::testing::TSqlParam;

// Keeps one pristine database on disk and runs each input against a throwaway copy of it. The
// initializer has to come first: it makes the directories, the session and the pristine tables
// that each later input relies on. An input is then decoded front to back, flags, parameters and
// statement text, and run, rolled back if needed, verified and closed before the next copy
// replaces the files. The session and the paths are globals shared by these steps. A broken
// expectation aborts, which the fuzzer records as a crash.
void Check(bool Condition) {
    if (!Condition) std::abort();
}

// Set once by the initializer and used by every input, so session state carries over between
// inputs while the tables do not.
TDataSession* Session = nullptr;
// Inputs run and inputs skipped (a possible path, too many tables), for
// the closing line.
std::uint64_t Inputs = 0;
std::uint64_t Skipped = 0;
fs::path Root;
// Written once by BuildPristine and afterwards only read, as the source of every copy.
fs::path Pristine;
fs::path Work;
fs::path Private;

void BuildPristine() {
    TDataDirectory* Directory = Session->OpenDataDirectory({"shop", Pristine.string()});
    using korvex::testing::CursorField;
    using korvex::testing::CursorIndex;
    korvex::testing::TSqlTableSpec Items;
    Items.Fields = {CursorField(1, "Id", TypeInteger), CursorField(2, "Name", TypeString, 0, 20),
                    CursorField(3, "Price", TypeFloat), CursorField(4, "Sold", TypeDate),
                    CursorField(5, "Note", TypeBLOB, SubTypeMemo)};
    Items.Indexes = {CursorIndex("", {1}), CursorIndex("ByName", {2}, false)};
    // The literals are split after a hex escape because the escape would otherwise swallow
    // following hex digits: the "a" of "aj" would become part of \xe8.
    Items.Rows = {"Id=1;Name=\xe8" "aj;Price=1.5;Sold=739000;Note=vro\xe8",
                  "Id=2;Name=\x9a" "truklji;Price=4.25;Sold;Note",
                  "Id=3;Name=\x9e" "ganci;Price;Sold=739010;Note=z ",
                  "Id=4;Name;Price=0.1;Sold=738000",
                  "Id=5;Name=kava;Price=1.2;Sold=739001;Note=kava kava"};
    korvex::testing::TSqlTableSpec Lines;
    Lines.Fields = {CursorField(1, "Id", TypeInteger), CursorField(2, "ItemId", TypeInteger),
                    CursorField(3, "Qty", TypeSmallInt), CursorField(4, "Paid", TypeBoolean)};
    Lines.Indexes = {CursorIndex("", {1}), CursorIndex("ByItem", {2}, false)};
    for (int i = 1; i <= 12; ++i)
        Lines.Rows.push_back("Id=" + std::to_string(i) + (i % 5 ? ";ItemId=" + std::to_string(i % 6) : ";ItemId") +
                             ";Qty=" + std::to_string(i * 3 % 7 - 2) + ";Paid=" + std::to_string(i % 2));
    korvex::testing::TSqlTableSpec Staff;
    Staff.Fields = {CursorField(1, "Code", TypeString, 0, 8), CursorField(2, "Since", TypeTimestamp),
                    CursorField(3, "Rate", TypeBCD, 0, 10, 2)};
    Staff.Indexes = {CursorIndex("", {1})};
    Staff.Rows = {"Code=A;Rate=12.50", "Code=\xc8" "B;Rate=0.01", "Code=z;Rate"};
    // Has neither rows nor indexes, so statements also meet an empty source.
    korvex::testing::TSqlTableSpec Empty;
    Empty.Fields = {CursorField(1, "Id", TypeLargeInt), CursorField(2, "Text", TypeString, 0, 30)};
    korvex::testing::MakeSqlTable(*Directory, "Items", Items);
    korvex::testing::MakeSqlTable(*Directory, "Lines", Lines);
    korvex::testing::MakeSqlTable(*Directory, "Staff", Staff);
    korvex::testing::MakeSqlTable(*Directory, "Empty", Empty);
    // FreshCopy reads these files directly, so the engine lets go of them before the first copy.
    Session->CloseDataDirectory(Directory);
}

// Deletes before it creates, so nothing an earlier input wrote reaches the next one. On the first
// input the directories do not exist yet, which remove_all accepts. The previous input's directory
// must already be closed, or the engine would lose files it has open.
void FreshCopy() {
    fs::remove_all(Work);
    fs::remove_all(Private);
    fs::create_directory(Work);
    fs::create_directory(Private);
    // Through streams: libFuzzer's timer signals interrupt a kernel copy.
    for (const auto& Entry : fs::directory_iterator(Pristine)) {
        std::ifstream In(Entry.path(), std::ios::binary);
        std::ofstream Out(Work / Entry.path().filename(), std::ios::binary);
        // Inserting nothing would set the failbit.
        if (fs::file_size(Entry.path()) != 0) Out << In.rdbuf();
        // Closing flushes the last buffer, so a failed write shows in the stream state that the
        // next line checks.
        Out.close();
        Check(In.good() && Out.good());
    }
}

// Could the text name anything outside the copy: a path, a drive, the
// in-memory database?
bool MayNameAPath(std::string_view Text) {
    // A coarse test on purpose of the characters alone: a time such as '12:30' is turned away too,
    // because of its colon.
    if (Text.find_first_of("/\\:") != std::string_view::npos) return true;
    std::string Lower(Text);
    for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    // Matches inside longer words as well, so a column called InMemory also skips the input.
    return Lower.find("memory") != std::string::npos;
}

// Counts a table once per mention, through nested queries and set members: a join of two tables
// with a subquery on one of them counts 3.
std::size_t CountSourceTables(const sql::TDataQuery& Query) {
    std::size_t Count = Query.SourceTables.size();
    for (const auto& Sub : Query.SubQueries) Count += CountSourceTables(*Sub);
    for (const auto& Member : Query.SetQueries) Count += CountSourceTables(*Member);
    return Count;
}

// The parameters from the front of the input: a count, then per value a
// kind and its bytes.
struct TReader {
    const std::uint8_t* Data;
    std::size_t Size;
    // Past the end it yields 0 and leaves the pointer alone, so decoders need no length checks and
    // a short input still gives complete parameters.
    std::uint8_t Byte() {
        if (Size == 0) return 0;
        --Size;
        return *Data++;
    }
    std::uint32_t Word() { return Byte() | (Byte() << 8) | (Byte() << 16) | (std::uint32_t(Byte()) << 24); }
    // One length byte, then up to that many bytes, at most 255. It stops early when the input runs
    // out, rather than padding with zeros.
    std::string Bytes() {
        std::string Out;
        for (std::uint8_t Length = Byte(); Length > 0 && Size > 0; --Length) Out += static_cast<char>(Byte());
        return Out;
    }
};

// Any byte selects some kind, by its remainder. With the input exhausted the kind is 0 and the
// value is the integer 0.
TSqlParam ReadParam(TReader& In) {
    switch (In.Byte() % 9) {
        case 0: return TSqlParam::Integer(static_cast<std::int32_t>(In.Word()));
        case 1: {
            const std::uint64_t Bits = In.Word() | (std::uint64_t(In.Word()) << 32);
            double Value;
            // Copies the raw bits, so NaN, infinities and denormals can turn up as parameters too.
            std::memcpy(&Value, &Bits, sizeof Value);
            return TSqlParam::Float(Value);
        }
        case 2: return TSqlParam::Text(In.Bytes());
        // The remainder is taken unsigned, before the cast, so the day number stays within 0 to
        // 3699999.
        case 3: return TSqlParam::Date(static_cast<std::int32_t>(In.Word() % 3700000));
        case 4: return TSqlParam::Null(static_cast<std::uint8_t>(In.Byte() % 19));
        // The run of "m" adds up to 255 characters for one input byte, which makes longer memos
        // cheap for the fuzzer to reach.
        case 5: return TSqlParam::Blob(In.Bytes() + std::string(In.Byte(), 'm'), SubTypeMemo);
        case 6: return TSqlParam::Blob(In.Bytes(), SubTypeGraphic);
        // The remainder binds before the shift, so the shift is 0 to 31. A 32-bit word moved by 31
        // still fits below the sign bit, so the value is never negative.
        case 7: return TSqlParam::LargeInt(static_cast<std::int64_t>(In.Word()) << In.Byte() % 32);
        default: return TSqlParam::Boolean(In.Byte() & 1);
    }
}

struct TDeadline {
    std::chrono::steady_clock::time_point End;
};

// Called by the statement as it progresses, with the address of the TDeadline in Data. It only
// ever sets Abort and leaves it untouched while there is time.
void StopLate(void* Data, std::uint16_t, bool& Abort) {
    if (std::chrono::steady_clock::now() > static_cast<TDeadline*>(Data)->End) Abort = true;
}

void Run(TDataDirectory& Directory, std::string_view Text, bool Live, bool Plan,
         const std::vector<TSqlParam>& Values) {
    sql::TQueryStatement Statement(Directory);
    Statement.RequestLive = Live;
    Statement.Prepare(Text);
    // The count needs the parsed tree, so it follows Prepare. Work can multiply with each table:
    // four mentions of the 12-row Lines make 20736 combinations, a fifth would make 248832.
    if (CountSourceTables(Statement.Query()) > 4) {
        ++Skipped;
        return;
    }
    // The clock starts after Prepare, so the 250 ms cover building the parameters and executing.
    // The object lives on this stack frame, which outlasts the Execute call that uses its address.
    TDeadline Deadline{std::chrono::steady_clock::now() + std::chrono::milliseconds(250)};
    Statement.SetQueryProgressCallback(&Deadline, StopLate);
    const korvex::testing::TBuiltParams Params = korvex::testing::BuildStatementParams(Values);
    TDataCursor* Result = nullptr;
    std::string PlanText;
    Statement.Execute(Result, Params.View(), Plan, PlanText);
    Check(Plan || PlanText.empty());
    // Result stays null when the statement hands back no cursor, so only a real result is
    // positioned and counted.
    if (Result) {
        Result->SetToBegin();
        Check(Result->GetRecordCount() >= 0);
    }
}

// Every table of the copy verifies clean.
void VerifyTables(TDataDirectory& Directory) {
    // Walks the files rather than a list of names, so tables the statement created are verified
    // and dropped ones are not missed.
    for (const auto& Entry : fs::directory_iterator(Work)) {
        if (Entry.path().extension() != Engine().TableDataExtension) continue;
        TDataCursor Cursor(Directory, false);
        Cursor.SetTableName(Entry.path().stem().string());
        Cursor.Exclusive = true;
        Check(Cursor.RepairTable(true, false, false, false, false));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Everything the engine writes, its lock file included, goes here.
    std::string Template = korvex::fuzz::ScratchParent() + "/sql_statement_fuzz.XXXXXX";
    // mkdtemp replaces the X characters in place, so from here on Template holds the real
    // directory name.
    Check(mkdtemp(Template.data()) != nullptr);
    Check(chdir(Template.c_str()) == 0);
    korvex::fuzz::InstallFuzzEngine();
    korvex::testing::StartEngineWithFunctions(Engine(), korvex::testing::TestFunctions());
    Root = Template;
    // The directory goes with the process; what a crash leaves stays for
    // its reproduction.
    std::atexit([] {
        std::fprintf(stderr, "sql_statement_fuzz: %llu inputs, %llu skipped\n",
                     static_cast<unsigned long long>(Inputs), static_cast<unsigned long long>(Skipped));
        std::error_code Failed;
        fs::remove_all(Root, Failed);
        if (Failed) std::fprintf(stderr, "sql_statement_fuzz: %s not removed: %s\n", Root.c_str(), Failed.message().c_str());
    });
    Pristine = Root / "pristine";
    Work = Root / "work";
    Private = Root / "private";
    fs::create_directory(Pristine);
    Engine().CreateSession(Session);
    // Only the path is set here; FreshCopy creates the directory before each statement runs.
    Session->SetPrivateDir(Private.string());
    SetMaxEvaluatedValueSize(64 << 10);
    BuildPristine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    ++Inputs;
    TReader In{Data, Size};
    const std::uint8_t Flags = In.Byte();
    std::vector<TSqlParam> Values;
    // The high four bits give 0 to 15 parameters, bit 0 asks for a live result and bit 1 for a
    // plan. A first byte of 0x23 means two parameters, live, with plan. What ReadParam leaves over
    // is the statement text.
    for (int Count = Flags >> 4; Count > 0; --Count) Values.push_back(ReadParam(In));
    const std::string_view Text(reinterpret_cast<const char*>(In.Data), In.Size);
    if (MayNameAPath(Text)) {
        ++Skipped;
        return 0;
    }
    FreshCopy();
    TDataDirectory* Directory = Session->OpenDataDirectory({"shop", Work.string()});
    try {
        // The handlers cover only this call. An error from the rollback or the verification below
        // is not caught and ends the run.
        Run(*Directory, Text, Flags & 1, Flags & 2, Values);
    } catch (const EREZEZOEngineError&) {
    } catch (const EConversionError&) {
    } catch (const EFloatingPointError&) {
    } catch (...) {
        std::abort();
    }
    // A transaction the statement left open is undone first, since VerifyTables then opens every
    // table exclusively.
    if (Directory->InTransaction) Directory->Rollback(false);
    VerifyTables(*Directory);
    Session->CloseDataDirectory(Directory);
    return 0;
}
