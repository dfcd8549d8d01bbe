// The dataset layer beside the raw cursor under it, over 100,000 rows (an
// integer Id, a string(16) Naziv in Windows-1250 with Č, Š and Ž, a float
// Cena):
//   - the dataset walked once (First, then Next to Eof, reading AsInteger,
//     AsString and AsFloat), alone and with a data link of BufferCount 20;
//   - the cursor walked once (SetToBegin, GetNextRecord, three GetFields and
//     the same Windows-1250 to UTF-8 conversion of the name);
//   - SQLite's SELECT Id, Naziv, Cena over the same rows, for context;
//   - Open and Close of a 30-field table through the test dataset, the
//     median of the pairs;
//   - the same through the table component, over a copy with two secondary
//     indexes, its definitions read on each open.
// Each walk checks the count and the sum of Cena and the run aborts on a
// mismatch. The times and the ratios are printed and written to
// build/artifacts/dataset_bench.json.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "bench/seeded_rows.h"
#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"
#include "engine/dataset/base/field.h"
#include "engine/dataset/base/text_boundary.h"
#include "engine/dataset/component_layer.h"
#include "engine/dataset/cursor_dataset_testsupport.h"
#include "engine/dataset/rezezo_database.h"
#include "engine/dataset/rezezo_table.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

namespace fs = std::filesystem;
using korvex::bench::CheckSqlite;
using korvex::bench::Exec;
using korvex::bench::Field;
using korvex::bench::TSloveneRow;
using korvex::testing::TCursorDataSetForTests;

// The tables on both sides, the expected counts and the sums of the ids all follow from this
// number.
constexpr std::uint32_t RowCount = 100'000;
constexpr int OpenPairs = 200;
// Field numbers start at 1, so fNaziv is 2 and fCena 3. The table definition, the loading and the
// cursor walk all address the fields by these numbers.
enum : std::int16_t { fId = 1, fNaziv, fCena };

// Ends the process at once, so a walk that read the wrong rows leads to no written ratios.
[[noreturn]] void Abort(const std::string& Why) {
    std::fprintf(stderr, "dataset_bench: %s\n", Why.c_str());
    std::abort();
}

// The sums are compared exactly, with no tolerance. Each walk must therefore arrive at the same
// double as SumOfPrice, and adding the prices in another order may round differently.
void Check(const char* Side, double Count, double Sum, double WantSum) {
    if (Count != RowCount || Sum != WantSum)
        Abort(std::string(Side) + ": " + std::to_string(Count) + " rows summing to " + std::to_string(Sum) +
              ", expected " + std::to_string(RowCount) + " and " + std::to_string(WantSum));
}

// The definition is taken by value, so the caller can extend its own and create another table from
// it. The exclusive cursor ends with this function, before anyone opens the new table.
void CreateTable(rezezo::TDataDirectory& Directory, const char* Name, rezezo::TTableDefinition Definition) {
    rezezo::TDataCursor Creator(Directory, false);
    Creator.SetTableName(Name);
    Creator.Exclusive = true;
    Creator.CreateTable(Definition);
}

// The data shared by all cases. Dir is declared first and so is destroyed last, when the databases
// inside it are closed. Rows has to stay before PriceSum, whose initialiser reads it.
struct TSetup {
    korvex::testing::TempDir Dir;
    std::unique_ptr<rezezo::dataset::TComponentLayer> Layer = std::make_unique<rezezo::dataset::TComponentLayer>();
    std::unique_ptr<rezezo::dataset::TREZEZODatabase> Baza;
    sqlite3* Peer = nullptr;
    std::vector<TSloveneRow> Rows = korvex::bench::SloveneRows(RowCount);
    double PriceSum = korvex::bench::SumOfPrice(Rows);

    // The component layer already exists here, since member initialisers run before the body. The
    // private folder is set before the engine is made active, and the database is opened before
    // the loaders, which reach the tables through its data directory.
    TSetup() {
        rezezo::dataset::GlobalSession().SetPrivateDir(Dir.path().string());
        rezezo::dataset::GlobalEngine().SetActive(true);
        fs::create_directory(Dir.path() / "db");
        Baza = std::make_unique<rezezo::dataset::TREZEZODatabase>(nullptr);
        Baza->SetName("Baza");
        Baza->SetDatabaseName("BAZA");
        Baza->SetDirectory((Dir.path() / "db").string());
        Baza->Open();
        LoadOurs();
        CreateWideTable();
        LoadSqlite();
    }
    // Peer is a raw handle and needs an explicit close. The database goes before the component
    // layer it was created after, and the temporary folder is removed only once this body has
    // finished.
    ~TSetup() {
        sqlite3_close(Peer);
        Baza.reset();
        Layer.reset();
    }

    void LoadOurs() {
        rezezo::TTableDefinition D;
        D.LocaleID = 1060;
        D.IndexPageSize = 4096;
        D.Fields = {Field(fId, "Id", rezezo::TypeInteger),
                    Field(fNaziv, "Naziv", rezezo::TypeString, korvex::bench::SloveneRowNameLength),
                    Field(fCena, "Cena", rezezo::TypeFloat)};
        // Index 0 has no name and is keyed on Id. Named secondary indexes start at 1, as in
        // CreateWideTable.
        D.Indexes[0] = korvex::bench::KeyIndex("", {fId}, true);
        CreateTable(*Baza->DataDirectory(), "Artikli", D);
        rezezo::TDataCursor Cursor(*Baza->DataDirectory(), false);
        Cursor.SetTableName("Artikli");
        Cursor.OpenCursor();
        auto Record = Cursor.Table()->AllocRecord();
        // All rows go into one transaction, committed after the loop.
        Baza->DataDirectory()->StartTransaction(false);
        for (const TSloveneRow& R : Rows) {
            // One record buffer serves all rows, so it is initialised again before each row's
            // fields are put in.
            Cursor.InitRecord(*Record);
            Cursor.PutField(fId, *Record, &R.Id);
            // The name is already in the engine's Windows-1250 bytes and is stored as it is; only
            // LoadSqlite converts it.
            Cursor.PutField(fNaziv, *Record, R.Name.c_str());
            Cursor.PutField(fCena, *Record, &R.Price);
            Cursor.AppendRecord(*Record, false, true, false, false, false);
        }
        Baza->DataDirectory()->Commit(false, true, false);
    }

    // 30 fields of the kinds a till's tables hold.
    void CreateWideTable() {
        // The kind is picked by Number % 5: field 2 is a float, 3 a date, 4 a boolean, 5 a string
        // and 6 an integer, then the cycle repeats.
        const std::uint8_t Kinds[] = {rezezo::TypeString, rezezo::TypeInteger, rezezo::TypeFloat, rezezo::TypeDate,
                                      rezezo::TypeBoolean};
        rezezo::TTableDefinition D;
        D.LocaleID = 1060;
        D.IndexPageSize = 4096;
        D.Fields.push_back(Field(1, "Id", rezezo::TypeInteger));
        // Id and the 29 fields numbered 2 to 30 make the 30 that both open and close cases check
        // for.
        for (std::int16_t Number = 2; Number <= 30; ++Number) {
            const std::uint8_t Kind = Kinds[Number % 5];
            const std::string Name = "Polje" + std::to_string(Number);
            // Only strings are given a length. They are the fields whose number divides by 5, six
            // in all, each of 40 characters.
            D.Fields.push_back(Field(Number, Name.c_str(), Kind, Kind == rezezo::TypeString ? 40 : 0));
        }
        D.Indexes[0] = korvex::bench::KeyIndex("", {1}, true);
        // Created before the secondary indexes are added to D, so this table has only index 0. The
        // second table reuses the same 30 fields.
        CreateTable(*Baza->DataDirectory(), "Siroka", D);
        D.Indexes[1] = korvex::bench::KeyIndex("PoPolju2", {2}, false);
        D.Indexes[2] = korvex::bench::KeyIndex("PoPolju3", {3, 1}, false);
        // Only the secondary indexes are counted here, without index 0. The table component lists
        // all three, which is what BM_Table_OpenClose expects.
        D.IndexCount = 2;
        CreateTable(*Baza->DataDirectory(), "SirokaZIndeksi", D);
    }

    void LoadSqlite() {
        CheckSqlite(sqlite3_open((Dir.path() / "peer.db").string().c_str(), &Peer), Peer);
        // SQLite then does not wait for the disk while loading. The setting cannot be changed
        // inside a transaction, so it comes before BEGIN.
        Exec(Peer, "PRAGMA synchronous=OFF");
        Exec(Peer, "CREATE TABLE t(Id INTEGER PRIMARY KEY, Naziv TEXT, Cena REAL)");
        Exec(Peer, "BEGIN");
        sqlite3_stmt* Insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Peer, "INSERT INTO t VALUES(?, ?, ?)", -1, &Insert, nullptr), Peer);
        for (const TSloveneRow& R : Rows) {
            // SQLite stores the names as UTF-8, so its walk reads them without the conversion that
            // the dataset and cursor walks do for each row.
            const std::string Name = rezezo::dataset::FromEngineText(R.Name);
            sqlite3_bind_int(Insert, 1, R.Id);
            // SQLITE_TRANSIENT makes SQLite take its own copy, as Name is destroyed at the end of
            // each pass.
            sqlite3_bind_text(Insert, 2, Name.c_str(), int(Name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_double(Insert, 3, R.Price);
            CheckSqlite(sqlite3_step(Insert), Peer, SQLITE_DONE);
            // A statement has to be reset before it can be bound and run again.
            sqlite3_reset(Insert);
        }
        sqlite3_finalize(Insert);
        Exec(Peer, "COMMIT");
    }
};

// Built on the first call and then shared. Each case calls it ahead of its loop, so the loading is
// never part of a measured time.
TSetup& Setup() {
    static TSetup S;
    return S;
}

// A link that wants a window of records, as a grid of 20 rows does.
class WindowLink : public rezezo::dataset::TDataLink {
public:
    // The window size is set before the link joins the source, so it is already known when the
    // link is attached.
    WindowLink(rezezo::dataset::TDataSource& Source, int Count) {
        SetBufferCount(Count);
        SetDataSource(&Source);
    }
    // Takes the link off its source, so the source must still exist when the link is destroyed.
    ~WindowLink() override { SetDataSource(nullptr); }
};

// A Window of 0 walks the dataset with no link attached; a larger one attaches a link that asks
// for that many records.
void WalkDataSet(benchmark::State& State, int Window) {
    TSetup& S = Setup();
    TCursorDataSetForTests D(*S.Baza, "Artikli");
    D.Open();
    rezezo::dataset::TDataSource Source(nullptr);
    std::unique_ptr<WindowLink> Link;
    if (Window > 0) {
        Source.SetDataSet(&D);
        Link = std::make_unique<WindowLink>(Source, Window);
    }
    // The fields are looked up by name once, outside the loop, so that the walk times reading the
    // values and not finding the fields.
    rezezo::dataset::TField* Id = D.FieldByName("Id");
    rezezo::dataset::TField* Naziv = D.FieldByName("Naziv");
    rezezo::dataset::TField* Cena = D.FieldByName("Cena");
    // The name lengths are added up only so that the reads of the text have a use; DoNotOptimize
    // after the loop keeps the compiler from dropping them.
    std::size_t Letters = 0;
    for (auto _ : State) {
        double Count = 0, Sum = 0;
        std::int64_t Ids = 0;
        for (D.First(); !D.Eof(); D.Next()) {
            Ids += Id->AsInteger();
            Letters += Naziv->AsString().size();
            Sum += Cena->AsFloat();
            ++Count;
        }
        Check(Window > 0 ? "dataset with a window" : "dataset", Count, Sum, S.PriceSum);
        // The ids run from 1 to 100,000 and add up to 5,000,050,000, which does not fit in 32
        // bits, hence the 64-bit sum. It also catches a row read twice in place of another when
        // count and prices happen to agree.
        if (Ids != std::int64_t(RowCount) * (RowCount + 1) / 2) Abort("dataset: the ids do not add up");
    }
    benchmark::DoNotOptimize(Letters);
    // The link is released while both its source and the open dataset are still alive.
    Link.reset();
    // Lets the library report rows per second, counting 100,000 for each walk.
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_DataSet_Walk(benchmark::State& State) { WalkDataSet(State, 0); }
void BM_DataSet_WalkWindow20(benchmark::State& State) { WalkDataSet(State, 20); }

void BM_Cursor_Walk(benchmark::State& State) {
    TSetup& S = Setup();
    rezezo::TDataCursor C(*S.Baza->DataDirectory(), false);
    C.SetTableName("Artikli");
    C.OpenCursor();
    auto Record = C.Table()->AllocRecord();
    // The buffer is longer than the name field and starts zeroed, which leaves room for a
    // terminator after a name of full length. FromEngineText below reads up to that terminator.
    std::vector<char> Name(korvex::bench::SloveneRowNameLength + 8, 0);
    std::size_t Letters = 0;
    for (auto _ : State) {
        double Count = 0, Sum = 0;
        std::int64_t Ids = 0;
        // The previous iteration left the cursor behind the last record, so each walk starts by
        // going back.
        C.SetToBegin();
        // A result of 0 means a record was read into the buffer; any other value ends the walk,
        // and Check then sees whether all rows came.
        while (C.GetNextRecord(Record->Data.get()) == 0) {
            bool IsNull = true;
            std::int32_t Id = 0;
            double Price = 0;
            // IsNull is required by the call but not looked at, since LoadOurs fills all three
            // fields in every row.
            C.GetField(fId, *Record, &Id, IsNull);
            C.GetField(fNaziv, *Record, Name.data(), IsNull);
            C.GetField(fCena, *Record, &Price, IsNull);
            Ids += Id;
            // The same text conversion as in the dataset walk, so the ratio between the two shows
            // the cost of the dataset layer and not of the conversion.
            Letters += rezezo::dataset::FromEngineText(Name.data()).size();
            Sum += Price;
            ++Count;
        }
        Check("cursor", Count, Sum, S.PriceSum);
        if (Ids != std::int64_t(RowCount) * (RowCount + 1) / 2) Abort("cursor: the ids do not add up");
    }
    benchmark::DoNotOptimize(Letters);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

void BM_SQLite_Walk(benchmark::State& State) {
    TSetup& S = Setup();
    sqlite3_stmt* Query = nullptr;
    // Prepared once and rewound after each walk, so parsing the SQL is not measured.
    CheckSqlite(sqlite3_prepare_v2(S.Peer, "SELECT Id, Naziv, Cena FROM t", -1, &Query, nullptr), S.Peer);
    std::size_t Letters = 0;
    for (auto _ : State) {
        double Count = 0, Sum = 0;
        std::int64_t Ids = 0;
        while (sqlite3_step(Query) == SQLITE_ROW) {
            Ids += sqlite3_column_int(Query, 0);
            // The text is copied into a string, since the dataset's and the cursor's walks also
            // produce a string for each name.
            Letters += std::string(reinterpret_cast<const char*>(sqlite3_column_text(Query, 1))).size();
            Sum += sqlite3_column_double(Query, 2);
            ++Count;
        }
        sqlite3_reset(Query);
        Check("SQLite", Count, Sum, S.PriceSum);
        if (Ids != std::int64_t(RowCount) * (RowCount + 1) / 2) Abort("SQLite: the ids do not add up");
    }
    sqlite3_finalize(Query);
    benchmark::DoNotOptimize(Letters);
    State.SetItemsProcessed(std::int64_t(State.iterations()) * RowCount);
}

// These carry the two medians from the cases to main, which adds them to the JSON file. They stay
// 0 until their case has run.
double OpenMedianMs = 0;
double TableOpenMedianMs = 0;

// One iteration: OpenPairs pairs of D's Open and Close, each timed; the
// median pair is kept.
template <typename DataSet, typename Check>
double MedianOpenClose(benchmark::State& State, DataSet& D, Check&& Opened) {
    std::vector<double> Pairs;
    double Median = 0;
    for (auto _ : State) {
        Pairs.clear();
        for (int Pair = 0; Pair < OpenPairs; ++Pair) {
            const auto Start = std::chrono::steady_clock::now();
            D.Open();
            // The check runs between Open and Close and so counts in the pair's time; it should
            // stay as cheap as comparing a few counts.
            Opened();
            D.Close();
            Pairs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count());
        }
        // Only the middle element has to be in its place, so a full sort is not needed. With 200
        // pairs this is element 100 counted from 0, the upper of the two middle ones.
        std::nth_element(Pairs.begin(), Pairs.begin() + OpenPairs / 2, Pairs.end());
        Median = Pairs[OpenPairs / 2];
    }
    State.counters["median_ms"] = Median;
    return Median;
}

void BM_DataSet_OpenClose(benchmark::State& State) {
    TSetup& S = Setup();
    TCursorDataSetForTests D(*S.Baza, "Siroka");
    OpenMedianMs = MedianOpenClose(State, D, [&] {
        if (D.FieldCount() != 30) Abort("the wide table opened with " + std::to_string(D.FieldCount()) + " fields");
    });
}

// The table component on a secondary index: each open reads the field and
// the index definitions again.
void BM_Table_OpenClose(benchmark::State& State) {
    // Called for its effect alone: it opens the database that the table below finds by the name
    // BAZA.
    Setup();
    rezezo::dataset::TREZEZOTable T(nullptr);
    T.SetDatabaseName("BAZA");
    T.SetTableName("SirokaZIndeksi");
    T.SetIndexName("PoPolju3");
    // Three index definitions are expected: the unnamed index 0 and the two secondary ones.
    TableOpenMedianMs = MedianOpenClose(State, T, [&] {
        if (T.FieldCount() != 30 || T.IndexDefs().Count() != 3)
            Abort("the indexed table opened with " + std::to_string(T.FieldCount()) + " fields and " +
                  std::to_string(T.IndexDefs().Count()) + " indexes");
    });
}

}  // namespace

// With no fixed iteration count the library may call a walk several times while it looks for a
// suitable one, which is why the tables are kept in a static.
BENCHMARK(BM_DataSet_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataSet_WalkWindow20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cursor_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Walk)->Unit(benchmark::kMillisecond);
// A single iteration is enough here, as it already holds 200 timed pairs.
BENCHMARK(BM_DataSet_OpenClose)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Table_OpenClose)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    korvex::bench::TRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    // Each entry names the ratio, the two cases it compares and the labels of the two sides. The
    // dataset walk and the cursor walk each appear in several ratios but are measured once.
    korvex::bench::WriteRatios(Reporter, "dataset_bench.json",
                               {{"Walk", "BM_DataSet_Walk", "BM_Cursor_Walk", "dataset", "cursor"},
                                {"WalkWindow20", "BM_DataSet_WalkWindow20", "BM_Cursor_Walk", "dataset", "cursor"},
                                {"WalkBesideSQLite", "BM_DataSet_Walk", "BM_SQLite_Walk", "dataset", "SQLite"},
                                {"CursorBesideSQLite", "BM_Cursor_Walk", "BM_SQLite_Walk", "cursor", "SQLite"}});
    // A benchmark filter can leave this case out; the file then stays as WriteRatios wrote it, and
    // the table component's median is not added either.
    if (Reporter.Find("BM_DataSet_OpenClose") != nullptr) {
        // The open's median joins the ratios' object.
        const fs::path File = korvex::bench::ArtifactsFolder() / "dataset_bench.json";
        std::ifstream In(File);
        std::string Json((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        // The file is closed here because it is written again below.
        In.close();
        // Without a colon the object has no entries yet, and a comma in front of the first one
        // would make the JSON invalid.
        const bool Empty = Json.find(':') == std::string::npos;
        // Cuts the text at the last line that starts with a closing brace, which ends the outer
        // object, and appends the new entry there. The brace is put back after the last entry.
        Json = Json.substr(0, Json.rfind("\n}")) + (Empty ? "" : ",") + "\n  \"OpenClose30Fields\": {\"median_ms\": " +
               std::to_string(OpenMedianMs) + ", \"pairs\": " + std::to_string(OpenPairs) + "}";
        if (Reporter.Find("BM_Table_OpenClose") != nullptr)
            Json += ",\n  \"TableOpenClose30Fields2Indexes\": {\"median_ms\": " + std::to_string(TableOpenMedianMs) +
                    ", \"pairs\": " + std::to_string(OpenPairs) + "}";
        Json += "\n}\n";
        // The temporary stream replaces the old content and is closed at the end of this
        // statement.
        std::ofstream(File) << Json;
        std::printf("Open and Close of 30 fields: median %.3f ms over %d pairs\n", OpenMedianMs, OpenPairs);
        if (Reporter.Find("BM_Table_OpenClose") != nullptr)
            std::printf("The table component's Open and Close, 30 fields and 2 secondary indexes: median %.3f ms over "
                        "%d pairs\n",
                        TableOpenMedianMs, OpenPairs);
    }
    benchmark::Shutdown();
    return 0;
}
