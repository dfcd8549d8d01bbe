// The buffer cache over a file of 100,000 units of 100 bytes, with the
// default data budget (240 buffers, read-ahead 120), beside its peers on the
// same disk in the same run: one pread per unit (the floor), and SQLite with
// the same 32 KiB cache and no syncing. Every case counts units per second
// and the read and write system calls per 1,000 units.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"
#include "engine/core/files/unit_file_testsupport.h"
#include "platform/os/syscall_counts_testsupport.h"
#include "platform/os/temp_dir_testsupport.h"

namespace {

using korvex::testing::TTestCipherUnitFile;
using korvex::testing::TTestCursor;
using korvex::testing::TTestTable;
using korvex::testing::TTestUnitFile;
using rezezo::TBuffer;
using rezezo::TReadDirection;

// Units are numbered from 1 to this value in the unit files, and the SQLite rows use the same
// numbers as ids.
constexpr std::uint32_t UnitCount = 100'000;
constexpr std::uint32_t UnitSize = TTestUnitFile::UnitSize;
constexpr std::uint32_t AppendCount = 10'000;
// Kept below the 240 buffers of the cache, so the whole hot set fits in memory at once.
constexpr std::uint32_t HotSetSize = 200;
constexpr const char* Password = "geslo";

// ---- System calls from /proc/self/io ----

using korvex::testing::ReadSysCalls;
using korvex::testing::TSysCalls;

// Counts the calls of the timed parts of a case, less the calls of reading
// the counters themselves (an empty interval).
class TCallCounter {
public:
    // Two readings with nothing between them show what a reading itself costs. If that is 3 read
    // calls, an interval showing 1,003 is counted as 1,000.
    TCallCounter() {
        const TSysCalls A = ReadSysCalls();
        const TSysCalls B = ReadSysCalls();
        Empty = {B.Reads - A.Reads, B.Writes - A.Writes};
    }
    void Start() { Begin = ReadSysCalls(); }
    // Adds to the total, so Start and Stop may be paired once per iteration, and calls made
    // between the pairs are left out.
    void Stop() {
        const TSysCalls End = ReadSysCalls();
        Total.Reads += End.Reads - Begin.Reads - Empty.Reads;
        Total.Writes += End.Writes - Begin.Writes - Empty.Writes;
    }
    // To be called after the timing loop, when the number of iterations is final. With 2
    // iterations of 100,000 units and 1,700 read calls it reports 8.5 reads per 1,000 units; with
    // no units it reports 0 and does not divide.
    void Report(benchmark::State& State, std::int64_t UnitsPerIteration) const {
        const double Units = static_cast<double>(State.iterations()) * static_cast<double>(UnitsPerIteration);
        State.SetItemsProcessed(static_cast<std::int64_t>(Units));
        State.counters["reads/1k"] = Units > 0 ? Total.Reads * 1000.0 / Units : 0;
        State.counters["writes/1k"] = Units > 0 ? Total.Writes * 1000.0 / Units : 0;
    }

private:
    TSysCalls Empty;
    TSysCalls Begin;
    TSysCalls Total;
};

// ---- The shared setup: engine, files and database, made once ----

void CheckSqlite(int Result, sqlite3* Db, int Expected = SQLITE_OK) {
    // Throws with the connection's latest message, so it must be called right after the SQLite
    // call whose result it is given. A step needs its own expected value, SQLITE_DONE for an
    // insert.
    if (Result != Expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(Db));
}

void Exec(sqlite3* Db, const char* Sql) { CheckSqlite(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr), Db); }

// Units are written once through the cache, as a table would write them.
void WriteUnits(TTestUnitFile& File, const std::string& Name, std::uint32_t Count) {
    File.CreateUnitFile(Name);
    for (std::uint32_t n = 1; n <= Count; ++n) {
        TBuffer* Buffer = nullptr;
        File.GetBuffer(nullptr, 0, n, false, TReadDirection::None, Buffer);
        Buffer->SetData(korvex::testing::TestUnitBytes(n).data());
        // Given back at once, because the loop passes through far more units than the cache has
        // buffers.
        File.ReleaseBuffer(Buffer);
    }
    // The units still held in buffers are flushed first, then the header is written, and the file
    // is closed last.
    File.FlushBuffers(false);
    File.WriteHeader(false);
    File.CloseFile();
}

// Table is used by the unit files of all cases. Those are local to their functions, while this
// object lasts until the program ends, so the table outlives them.
struct TSetup {
    korvex::testing::TempDir Dir;
    korvex::testing::InstalledEngine Installed;
    TTestTable Table;
    // These paths are built from Dir, which must therefore stay declared above them.
    std::string UnitPath = Dir.file("units.dat");
    std::string CipherPath = Dir.file("cipher.dat");
    std::string AppendPath = Dir.file("append.dat");
    sqlite3* Db = nullptr;
    std::vector<std::uint32_t> HotSequence;    // seeded reads among 200 units
    std::vector<std::uint32_t> WholeSequence;  // seeded reads over the file

    TSetup() {
        Installed.engine().Start("rezezo.lck", "", "", "", 0, 0, "", 0, 0, false, "", "", "");
        TTestUnitFile Plain(Table);
        WriteUnits(Plain, UnitPath, UnitCount);
        TTestCipherUnitFile Cipher(Table, Password);
        WriteUnits(Cipher, CipherPath, UnitCount);

        // The fixed seed gives the same sequences in each run with the same standard library, so
        // results of different runs can be compared.
        std::mt19937 Gen(20240601);
        std::uniform_int_distribution<std::uint32_t> Any(1, UnitCount);
        std::vector<std::uint32_t> Hot(HotSetSize);
        // Drawn with replacement, so a unit may appear twice and the set may have fewer than 200
        // different units.
        for (auto& Unit : Hot) Unit = Any(Gen);
        std::uniform_int_distribution<std::size_t> Pick(0, HotSetSize - 1);
        // Both sequences draw in turn from one generator, so a change to either draw alters the
        // other sequence too. Each ends up as long as the file has units, which gives random reads
        // the same count as a scan.
        for (std::uint32_t i = 0; i < UnitCount; ++i) {
            HotSequence.push_back(Hot[Pick(Gen)]);
            WholeSequence.push_back(Any(Gen));
        }

        CheckSqlite(sqlite3_open(Dir.file("peer.db").c_str(), &Db), Db);
        // A negative cache_size is in KiB; a positive 32 would mean 32 pages.
        Exec(Db, "PRAGMA cache_size=-32");
        Exec(Db, "PRAGMA synchronous=OFF");
        Exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
        // A single transaction for all rows, as otherwise each insert would be committed on its
        // own.
        Exec(Db, "BEGIN");
        sqlite3_stmt* Insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?)", -1, &Insert, nullptr), Db);
        for (std::uint32_t n = 1; n <= UnitCount; ++n) {
            const auto Bytes = korvex::testing::TestUnitBytes(n);
            sqlite3_bind_int64(Insert, 1, n);
            // SQLITE_TRANSIENT makes SQLite take its own copy. Bytes ends with each pass while the
            // binding stays on the statement until the next one replaces it.
            sqlite3_bind_blob(Insert, 2, Bytes.data(), UnitSize, SQLITE_TRANSIENT);
            CheckSqlite(sqlite3_step(Insert), Db, SQLITE_DONE);
            sqlite3_reset(Insert);
        }
        sqlite3_finalize(Insert);
        Exec(Db, "COMMIT");
    }
    ~TSetup() { sqlite3_close(Db); }
};

// The files and the database are made on the first call, which the cases reach before their loops
// or while the clock is paused.
TSetup& Setup() {
    static TSetup Instance;
    return Instance;
}

// ---- Our cache ----

template <class Kind = TTestUnitFile>
std::unique_ptr<Kind> OpenUnits(const std::string& Path) {
    std::unique_ptr<Kind> File;
    // The two kinds have different constructors. With if constexpr the branch that does not fit
    // Kind is dropped and never has to compile. The password must be the one the file was written
    // with.
    if constexpr (std::is_same_v<Kind, TTestCipherUnitFile>)
        File = std::make_unique<Kind>(Setup().Table, Password);
    else
        File = std::make_unique<Kind>(Setup().Table);
    File->OpenUnitFile(Path);
    return File;
}

// Reads the units in Order; each iteration starts from an empty cache.
template <class Kind = TTestUnitFile>
void ReadCase(benchmark::State& State, const std::string& Path, const std::vector<std::uint32_t>& Order,
              TReadDirection Direction, bool ReadAhead) {
    auto File = OpenUnits<Kind>(Path);
    TTestCursor Cursor(UnitCount);
    TCallCounter Counter;
    for (auto _ : State) {
        State.PauseTiming();
        // Without this a later iteration would find units left by the one before. It empties our
        // buffers alone; the operating system may still hold the file's pages in its own cache.
        File->FreeBuffers();
        State.ResumeTiming();
        Counter.Start();
        std::uint64_t Sum = 0;
        for (std::uint32_t Number : Order) {
            TBuffer* Buffer = nullptr;
            // The cursor is passed only together with read-ahead; the other cases hand over null.
            File->GetBuffer(ReadAhead ? &Cursor : nullptr, 0, Number, ReadAhead, Direction, Buffer);
            // Reading the unit's last byte, and keeping the sum alive below, stops the compiler
            // from dropping the work.
            Sum += Buffer->Data[UnitSize - 1];
            File->ReleaseBuffer(Buffer);
        }
        benchmark::DoNotOptimize(Sum);
        Counter.Stop();
    }
    Counter.Report(State, static_cast<std::int64_t>(Order.size()));
}

const std::vector<std::uint32_t>& Ascending() {
    // Built once, when the first scan asks for it as an argument, and so before that case's loop
    // starts.
    static const std::vector<std::uint32_t> Order = [] {
        std::vector<std::uint32_t> Numbers;
        for (std::uint32_t n = 1; n <= UnitCount; ++n) Numbers.push_back(n);
        return Numbers;
    }();
    return Order;
}

const std::vector<std::uint32_t>& Descending() {
    // The same numbers from 100,000 down to 1, so the backward scan reads exactly the units of the
    // forward one.
    static const std::vector<std::uint32_t> Order(Ascending().rbegin(), Ascending().rend());
    return Order;
}

void BM_Cache_ForwardScan_ReadAhead(benchmark::State& State) {
    ReadCase(State, Setup().UnitPath, Ascending(), TReadDirection::Forward, true);
}
void BM_Cache_BackwardScan_ReadAhead(benchmark::State& State) {
    ReadCase(State, Setup().UnitPath, Descending(), TReadDirection::Backward, true);
}
void BM_Cache_ForwardScan_NoReadAhead(benchmark::State& State) {
    ReadCase(State, Setup().UnitPath, Ascending(), TReadDirection::Forward, false);
}
// After the hot units have been read once they can all stay in the buffers, so this case shows the
// cost of finding a unit in memory.
void BM_Cache_RandomHot200(benchmark::State& State) {
    ReadCase(State, Setup().UnitPath, Setup().HotSequence, TReadDirection::None, false);
}
// The 240 buffers hold 0.24 percent of the file, so a random unit is seldom in memory and the case
// shows the cost of a miss.
void BM_Cache_RandomWholeFile(benchmark::State& State) {
    ReadCase(State, Setup().UnitPath, Setup().WholeSequence, TReadDirection::None, false);
}
// Takes the same order, direction and read-ahead as the plain forward scan, so the difference
// between the two is the cost of the cipher file.
void BM_Cache_EncryptedForwardScan_ReadAhead(benchmark::State& State) {
    ReadCase<TTestCipherUnitFile>(State, Setup().CipherPath, Ascending(), TReadDirection::Forward, true);
}

void BM_Cache_Append10000_OneFlush(benchmark::State& State) {
    // One set of bytes serves all units, so making up data is not part of the append time.
    const auto Data = korvex::testing::TestUnitBytes(7);
    TCallCounter Counter;
    for (auto _ : State) {
        State.PauseTiming();
        // A new file object for each pass, made while the clock is paused, so appending starts
        // from an empty cache.
        TTestUnitFile File(Setup().Table);
        File.CreateUnitFile(Setup().AppendPath);
        State.ResumeTiming();
        Counter.Start();
        for (std::uint32_t n = 1; n <= AppendCount; ++n) {
            TBuffer* Buffer = nullptr;
            File.GetBuffer(nullptr, 0, n, false, TReadDirection::None, Buffer);
            Buffer->SetData(Data.data());
            File.ReleaseBuffer(Buffer);
        }
        // Flushed inside the timed and counted part; otherwise the writes of units still in the
        // buffers would be missing from the result.
        File.FlushBuffers(false);
        Counter.Stop();
        State.PauseTiming();
        File.CloseFile();
        State.ResumeTiming();
    }
    Counter.Report(State, AppendCount);
}

// ---- The floor: one pread per unit ----

void BM_Pread_PerUnit_Forward(benchmark::State& State) {
    const int Fd = open(Setup().UnitPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t Unit[UnitSize];
    TCallCounter Counter;
    for (auto _ : State) {
        Counter.Start();
        std::uint64_t Sum = 0;
        for (std::uint32_t n = 1; n <= UnitCount; ++n) {
            // Unit 1 starts right after the header and unit 3 starts 200 bytes further on. The
            // number is widened to off_t before the multiplication, so the product is not limited
            // to 32 bits.
            const off_t Offset = TTestUnitFile::HeaderSize + off_t{n - 1} * UnitSize;
            // A read of fewer bytes than a unit marks the case as failed, as does the -1 that
            // pread returns on an error.
            if (pread(Fd, Unit, UnitSize, Offset) != UnitSize) State.SkipWithError("short pread");
            Sum += Unit[UnitSize - 1];
        }
        benchmark::DoNotOptimize(Sum);
        Counter.Stop();
    }
    close(Fd);
    Counter.Report(State, UnitCount);
}

// ---- SQLite ----

void BM_SQLite_SelectOrderById(benchmark::State& State) {
    sqlite3* Db = Setup().Db;
    sqlite3_stmt* Select = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, "SELECT v FROM t ORDER BY id", -1, &Select, nullptr), Db);
    TCallCounter Counter;
    std::int64_t Rows = 0;
    for (auto _ : State) {
        Counter.Start();
        std::uint64_t Sum = 0;
        while (sqlite3_step(Select) == SQLITE_ROW) {
            const auto* Blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(Select, 0));
            // Takes the last byte, as the cache cases do. The blob must not be empty, which holds
            // because each row was stored with UnitSize bytes.
            Sum += Blob[sqlite3_column_bytes(Select, 0) - 1];
            ++Rows;
        }
        // Rewinds the query, so the next iteration starts again from the first row.
        sqlite3_reset(Select);
        benchmark::DoNotOptimize(Sum);
        Counter.Stop();
    }
    sqlite3_finalize(Select);
    // Rows adds up over all iterations: three of them must give 300,000.
    if (Rows != static_cast<std::int64_t>(State.iterations()) * UnitCount) State.SkipWithError("rows missing");
    Counter.Report(State, UnitCount);
}

// Runs over the same sequences as the random cases of our cache, so both sides look up the same
// units in the same order.
void SelectById(benchmark::State& State, const std::vector<std::uint32_t>& Order) {
    sqlite3* Db = Setup().Db;
    sqlite3_stmt* Select = nullptr;
    CheckSqlite(sqlite3_prepare_v2(Db, "SELECT v FROM t WHERE id=?", -1, &Select, nullptr), Db);
    TCallCounter Counter;
    for (auto _ : State) {
        Counter.Start();
        std::uint64_t Sum = 0;
        for (std::uint32_t Number : Order) {
            sqlite3_bind_int64(Select, 1, Number);
            if (sqlite3_step(Select) != SQLITE_ROW) State.SkipWithError("row missing");
            // The blob's pointer is valid only until the statement is stepped or reset, so the
            // byte is taken before the reset.
            Sum += static_cast<const std::uint8_t*>(sqlite3_column_blob(Select, 0))[UnitSize - 1];
            sqlite3_reset(Select);
        }
        benchmark::DoNotOptimize(Sum);
        Counter.Stop();
    }
    sqlite3_finalize(Select);
    Counter.Report(State, static_cast<std::int64_t>(Order.size()));
}

void BM_SQLite_SelectById_RandomHot200(benchmark::State& State) { SelectById(State, Setup().HotSequence); }
void BM_SQLite_SelectById_RandomWholeFile(benchmark::State& State) { SelectById(State, Setup().WholeSequence); }

void BM_SQLite_Insert10000_OneTransaction(benchmark::State& State) {
    sqlite3* Db = Setup().Db;
    const auto Data = korvex::testing::TestUnitBytes(7);
    TCallCounter Counter;
    for (auto _ : State) {
        State.PauseTiming();
        // Starting from a new table keeps ids 1 to 10,000 free for each pass; left in place, the
        // old rows would break the primary key.
        Exec(Db, "DROP TABLE IF EXISTS a");
        Exec(Db, "CREATE TABLE a(id INTEGER PRIMARY KEY, v BLOB)");
        sqlite3_stmt* Insert = nullptr;
        // Prepared after the table is created, because SQLite looks the table up when it compiles
        // the statement.
        CheckSqlite(sqlite3_prepare_v2(Db, "INSERT INTO a VALUES(?, ?)", -1, &Insert, nullptr), Db);
        State.ResumeTiming();
        Counter.Start();
        Exec(Db, "BEGIN");
        for (std::uint32_t n = 1; n <= AppendCount; ++n) {
            sqlite3_bind_int64(Insert, 1, n);
            // No copy is needed here, since Data outlives the statement and does not change.
            sqlite3_bind_blob(Insert, 2, Data.data(), UnitSize, SQLITE_STATIC);
            if (sqlite3_step(Insert) != SQLITE_DONE) State.SkipWithError("insert failed");
            sqlite3_reset(Insert);
        }
        // The commit is timed and counted, just as the append case of our cache includes its
        // flush.
        Exec(Db, "COMMIT");
        Counter.Stop();
        State.PauseTiming();
        sqlite3_finalize(Insert);
        State.ResumeTiming();
    }
    Counter.Report(State, AppendCount);
}

}  // namespace

BENCHMARK(BM_Cache_ForwardScan_ReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cache_BackwardScan_ReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cache_ForwardScan_NoReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cache_RandomHot200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cache_RandomWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cache_Append10000_OneFlush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cache_EncryptedForwardScan_ReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pread_PerUnit_Forward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_SelectOrderById)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_SelectById_RandomHot200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_SelectById_RandomWholeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Insert10000_OneTransaction)->Unit(benchmark::kMillisecond);

// The library's own main is enough here, as no ratio is worked out: the cases are compared by
// their times and by the counters that Report sets.
BENCHMARK_MAIN();
