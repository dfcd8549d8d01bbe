/*
 * Generates three kinds of benchmark rows from a seed, sums their amounts or prices as a check
 * value, and loads the indexed kind into an engine table. Each generator draws from one sequence
 * in a fixed order, so an added, dropped or moved draw changes the rows that follow.
 * CreateIndexedRowTable joins the loading steps: it creates the table from IndexedRowDefinition,
 * opens it again and hands the open cursor to AppendIndexedRows.
 */
#include "bench/seeded_rows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_set>

#include "bench/sqlite_peer.h"
#include "engine/core/data_directory.h"
#include "engine/core/tables/data_table.h"
#include "engine/core/values/field_types.h"
#include "engine/cursor/data_cursor.h"

namespace korvex::bench {

std::vector<TSeededRow> SeededRows(std::uint32_t Count, std::uint32_t Seed) {
    // A generator whose sequence the standard fixes, so the rows do not
    // depend on the library's distributions.
    std::mt19937 Gen(Seed);
    std::vector<TSeededRow> Rows(Count);
    for (std::uint32_t n = 0; n < Count; ++n) {
        TSeededRow& R = Rows[n];
        R.Id = static_cast<std::int32_t>(n + 1);
        // The remainder runs from 0 to 22, which gives lengths from 8 to 30.
        const std::uint32_t Length = 8 + Gen() % (SeededRowNameMax - 7);
        R.Name.resize(Length);
        for (char& c : R.Name) c = static_cast<char>('a' + Gen() % 26);
        // The cast comes before the subtraction so that small draws turn negative instead of
        // wrapping round as unsigned: a draw of 0 gives -10,000,000.
        R.Amount = static_cast<std::int64_t>(Gen() % 20'000'001) - 10'000'000;
        R.Quantity = static_cast<std::int32_t>(Gen() % 1000);
    }
    return Rows;
}

// Even the largest 32-bit count of seeded rows, at 10,000,000 cents each, stays near 4.3e16 and
// fits the 64-bit sum.
std::int64_t SumOfAmount(const std::vector<TSeededRow>& Rows) {
    std::int64_t Sum = 0;
    for (const TSeededRow& R : Rows) Sum += R.Amount;
    return Sum;
}

std::vector<TIndexedRow> IndexedRows(std::uint32_t Count, std::uint32_t Seed) {
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 Gen(Seed);
    std::vector<TIndexedRow> Rows(Count);
    std::unordered_set<std::string> Names;
    for (std::uint32_t n = 0; n < Count; ++n) {
        TIndexedRow& R = Rows[n];
        R.Id = static_cast<std::int32_t>(n + 1);
        // insert reports false for a name already taken, and the whole name is then drawn again.
        // With 36 choices for each of 16 places a repeat is rare.
        do {
            R.Name.assign(IndexedRowNameLength, ' ');
            for (char& c : R.Name) c = Alphabet[Gen() % 36];
        } while (!Names.insert(R.Name).second);
        R.Code = static_cast<std::int32_t>(Gen() % 1000);
        R.Amount = static_cast<double>(Gen() % 4'000'000) / 4.0;
    }
    // Fisher-Yates with the same generator: std::shuffle's steps are the
    // library's own.
    for (std::uint32_t n = Count; n > 1; --n) std::swap(Rows[n - 1], Rows[Gen() % n]);
    return Rows;
}

// Quarters have exact binary forms, and 100,000 rows stay below 4e11 quarters, far under the 2^53
// a double counts exactly. Callers may therefore compare totals with == whatever order the rows
// were read in.
double SumOfAmount(const std::vector<TIndexedRow>& Rows) {
    double Sum = 0;
    for (const TIndexedRow& R : Rows) Sum += R.Amount;
    return Sum;
}

std::vector<TSloveneRow> SloveneRows(std::uint32_t Count, std::uint32_t Seed) {
    // Č, Š, Ž and č, š, ž as Windows-1250 bytes among the plain letters.
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPRSTUVZabcdefghijklmnoprstuvz \xC8\x8A\x8E\xE8\x9A\x9E";
    // Leaves out the terminating zero, which would otherwise be drawn as a letter.
    constexpr std::uint32_t Letters = sizeof Alphabet - 1;
    std::mt19937 Gen(Seed);
    std::vector<TSloveneRow> Rows(Count);
    for (std::uint32_t n = 0; n < Count; ++n) {
        TSloveneRow& R = Rows[n];
        R.Id = static_cast<std::int32_t>(n + 1);
        R.Name.assign(SloveneRowNameLength, ' ');
        // The first byte takes a draw too, although it is replaced below; skipping it would shift
        // the sequence for all later values.
        for (char& c : R.Name) c = Alphabet[Gen() % Letters];
        // Every name starts with a capital with a caron.
        R.Name[0] = "\xC8\x8A\x8E"[n % 3];
        R.Price = static_cast<double>(Gen() % 400'000) / 4.0;
    }
    return Rows;
}

double SumOfPrice(const std::vector<TSloveneRow>& Rows) {
    double Sum = 0;
    for (const TSloveneRow& R : Rows) Sum += R.Price;
    return Sum;
}

rezezo::TTableDefinition IndexedRowDefinition() {
    // The numbers start at 1 because they serve as the field numbers in the definition and its
    // index keys.
    enum : std::int16_t { Id = 1, Name, Code, Amount };
    rezezo::TTableDefinition D;
    D.LocaleID = 1060;
    D.IndexPageSize = 4096;
    D.Fields = {Field(Id, "Id", rezezo::TypeInteger), Field(Name, "Name", rezezo::TypeString, IndexedRowNameLength),
                Field(Code, "Code", rezezo::TypeInteger), Field(Amount, "Amount", rezezo::TypeFloat)};
    D.Indexes[0] = KeyIndex("", {Id}, true);
    D.Indexes[1] = KeyIndex("PoImenu", {Name}, false);
    D.Indexes[2] = KeyIndex("PoKodi", {Code}, false);
    D.IndexCount = 2;
    return D;
}

void AppendIndexedRows(rezezo::TDataCursor& Cursor, rezezo::TDataDirectory& Directory,
                       const std::vector<TIndexedRow>& Rows) {
    enum : int { Id = 1, Name, Code, Amount };
    // One record buffer serves all rows, so each pass initialises it before putting the fields.
    // The cursor must already be open on the table.
    auto Record = Cursor.Table()->AllocRecord();
    Directory.StartTransaction(false);
    for (const TIndexedRow& R : Rows) {
        Cursor.InitRecord(*Record);
        Cursor.PutField(Id, *Record, &R.Id);
        Cursor.PutField(Name, *Record, R.Name.c_str());
        Cursor.PutField(Code, *Record, &R.Code);
        Cursor.PutField(Amount, *Record, &R.Amount);
        Cursor.AppendRecord(*Record, false, true, false, false, false);
    }
    Directory.Commit(false, true, false);
}

double IndexedRowAmount(const std::uint8_t* Record, std::size_t AmountAt) {
    if (Record[AmountAt] == 0) {
        std::fprintf(stderr, "an indexed row's amount without a value\n");
        std::abort();
    }
    double Amount = 0;
    // The double follows a single byte and may lie at an unaligned address, so it is copied out
    // instead of read through a cast pointer.
    std::memcpy(&Amount, Record + AmountAt + 1, sizeof Amount);
    return Amount;
}

std::unique_ptr<rezezo::TDataCursor> CreateIndexedRowTable(rezezo::TDataDirectory& Directory,
                                                           const std::string& Name,
                                                           const std::vector<TIndexedRow>& Rows) {
    {
        // The block destroys this exclusive cursor before the shared one below opens the table.
        rezezo::TDataCursor Creator(Directory, false);
        Creator.SetTableName(Name);
        Creator.Exclusive = true;
        rezezo::TTableDefinition Definition = IndexedRowDefinition();
        Creator.CreateTable(Definition);
    }
    auto Cursor = std::make_unique<rezezo::TDataCursor>(Directory, false);
    Cursor->SetTableName(Name);
    Cursor->OpenCursor();
    AppendIndexedRows(*Cursor, Directory, Rows);
    return Cursor;
}

}  // namespace korvex::bench
