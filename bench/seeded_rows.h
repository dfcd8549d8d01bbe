// The seeded rows of the storage benchmarks: the same rows on every run and
// for every side (ours and SQLite), so that each side can check its copy by
// the row count and the sum of Amount.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rezezo {
class TDataCursor;
class TDataDirectory;
struct TTableDefinition;
}  // namespace rezezo

namespace korvex::bench {

struct TSeededRow {
    std::int32_t Id = 0;          // 1..Count
    std::string Name;             // 8 to 30 letters
    std::int64_t Amount = 0;      // cents, -100,000.00 to 100,000.00
    std::int32_t Quantity = 0;    // 0 to 999
};

inline constexpr std::uint32_t SeededRowNameMax = 30;

std::vector<TSeededRow> SeededRows(std::uint32_t Count, std::uint32_t Seed = 20261215);
std::int64_t SumOfAmount(const std::vector<TSeededRow>& Rows);

// The rows of the indexed-table benchmark: the ids 1..Count in shuffled
// order, each with a name of its own.
struct TIndexedRow {
    std::int32_t Id = 0;    // 1..Count, shuffled
    std::string Name;       // IndexedRowNameLength capitals and digits, unique
    std::int32_t Code = 0;  // 0 to 999
    double Amount = 0;      // quarters from 0 to 999,999.75: every sum is exact in any order
};

inline constexpr std::uint32_t IndexedRowNameLength = 16;

std::vector<TIndexedRow> IndexedRows(std::uint32_t Count, std::uint32_t Seed = 20261216);
double SumOfAmount(const std::vector<TIndexedRow>& Rows);

// The rows of the dataset walk: Names hold Windows-1250 letters, among them
// Č, Š and Ž, so that every read converts text.
struct TSloveneRow {
    std::int32_t Id = 0;  // 1..Count, in order
    std::string Name;     // SloveneRowNameLength Windows-1250 bytes
    double Price = 0;     // quarters from 0 to 99,999.75: every sum is exact in any order
};
inline constexpr std::uint32_t SloveneRowNameLength = 16;
std::vector<TSloveneRow> SloveneRows(std::uint32_t Count, std::uint32_t Seed = 20261217);
double SumOfPrice(const std::vector<TSloveneRow>& Rows);
// Our table of the indexed rows: fields 1-4 Id, Name, Code and Amount, a
// unique primary index on Id, PoImenu on Name and PoKodi on Code.
rezezo::TTableDefinition IndexedRowDefinition();

// Rows appended through Cursor, whose fields 1-4 are Id, Name, Code and
// Amount, in one transaction of Directory committed without an
// operating-system flush.
void AppendIndexedRows(rezezo::TDataCursor& Cursor, rezezo::TDataDirectory& Directory,
                       const std::vector<TIndexedRow>& Rows);

// The amount of an indexed row's record image as a cursor holds it: the
// has-value byte at AmountAt, then the double. A record without one aborts
// the run.
double IndexedRowAmount(const std::uint8_t* Record, std::size_t AmountAt);

// The table Name of the indexed rows created in Directory and Rows appended
// as above: a cursor open on it, not exclusive.
std::unique_ptr<rezezo::TDataCursor> CreateIndexedRowTable(rezezo::TDataDirectory& Directory,
                                                           const std::string& Name,
                                                           const std::vector<TIndexedRow>& Rows);

}  // namespace korvex::bench
