// RandomFilterGenerator: seeded filter texts over a table's columns, for
// tests that compare the sets an indexed build and a record-by-record build
// give for the same filter. Every text parses; some raise when verified or
// evaluated (a date text that is no date, a number out of range), as user
// filters do.
//
//   RandomFilterGenerator Generator(RandomFilterGenerator::ColumnsOf(Cursor), Seed);
//   Generator.SetStopWords(Cursor.GetStopWords());
//   for (int i = 0; i < 600; ++i) {
//       const std::string Text = Generator.Next();
//       ... AddFilter(Text), ActivateFilter, compare with FilterOracle(Cursor, Text) ...
//   }
//
// Texts use every comparison, 'x*' prefixes, IN and NOT IN (with NULL
// items), BETWEEN and NOT BETWEEN (with NULL bounds), NOT, OR, AND chains of
// five, UPPER and LOWER of a string column, and TEXTSEARCH of one to three
// words on a text-indexed column (prefixes; stop words only mixed with other
// words). Constants include NULL, texts longer than their column and
// variants of the vocabulary's words in case and marks. Trees are at most
// MaxDepth levels of AND, OR and NOT deep.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"

namespace korvex::testing {

struct TFilterColumn {
    std::string Name;
    std::uint8_t DataType = 0;  // engine type: String, Integer, Float, Date, ... BLOB (memo)
    std::uint16_t Size = 0;     // a string's declared size
    bool TextIndexed = false;   // TEXTSEARCH may name it
};

class RandomFilterGenerator {
public:
    RandomFilterGenerator(std::vector<TFilterColumn> Columns, std::uint32_t Seed);

    // The stored fields of Cursor's table (open) that a filter can name:
    // strings, numbers, dates and text-indexed memos.
    static std::vector<TFilterColumn> ColumnsOf(rezezo::TDataCursor& Cursor);

    // The words string constants and TEXTSEARCH draw from (Windows-1250);
    // a built-in vocabulary until set.
    void SetWords(std::vector<std::string> Words);
    // The table's stop words, which TEXTSEARCH mixes in, never alone.
    void SetStopWords(std::vector<std::string> StopWords);

    std::string Next(int MaxDepth = 5);
    std::uint32_t Seed() const { return Seed_; }

    // One word of the vocabulary, maybe in another case or with other
    // marks; one the same words are written with.
    std::string WordVariant();
    // Size characters of one WordVariant written again and again: a table's
    // name that fills its column shares its start with the longer constants
    // drawn the same way.
    std::string RepeatedWord(std::size_t Size);

private:
    std::string Condition(int Depth);
    std::string Leaf();
    std::string Constant(const TFilterColumn& Column);
    std::string TextConstant(const TFilterColumn& Column);
    std::string TextSearch(const TFilterColumn& Column);
    std::string ColumnSide(const TFilterColumn& Column);
    const TFilterColumn& AnyColumn();
    bool Chance(unsigned Percent) { return Random() % 100 < Percent; }
    std::uint32_t Random() { return std::uint32_t(Engine()); }

    std::vector<TFilterColumn> Columns;
    std::vector<std::string> Words;
    std::vector<std::string> StopWords;
    std::uint32_t Seed_;
    std::mt19937 Engine;
};

}  // namespace korvex::testing
