#include "engine/cursor/testing/random_filter_generator.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/core/values/field_types.h"
#include "platform/os/codepage1250.h"

namespace korvex::testing {

namespace {

using namespace rezezo;

// Windows-1250: č E8, š 9A, ž 9E.
const char* const DefaultWords[] = {"Smith", "Smart",  "Sm",     "Sn",      "S",       "AB",        "abc",
                                    "aab",   "car",    "cars",   "cart",    "cat",     "cab",       "cow",
                                    "red",   "kruh",   "mleko",  "jabolko", "\xE8" "aj", "\x9A" "ola", "\x9E" "aba",
                                    "zebra", "cena",   "sir",    "vino",    "voda",    "\xE8" "as", "kava"};

// Letters and their marked partners (á, é, č, š, ž and their capitals).
const std::pair<char, char> Marks[] = {{'a', '\xE1'}, {'A', '\xC1'}, {'e', '\xE9'}, {'E', '\xC9'}, {'c', '\xE8'},
                                       {'C', '\xC8'}, {'s', '\x9A'}, {'S', '\x8A'}, {'z', '\x9E'}, {'Z', '\x8E'}};

const char* const Comparisons[] = {"=", "<>", ">", "<", ">=", "<="};

std::string Quoted(const std::string& Text) {
    std::string Out = "'";
    for (char C : Text) {
        Out += C;
        if (C == '\'') Out += '\'';
    }
    return Out + "'";
}

bool IsNumber(std::uint8_t Type) {
    return Type == TypeSmallInt || Type == TypeInteger || Type == TypeWord || Type == TypeLargeInt ||
           Type == TypeFloat || Type == TypeBCD;
}

bool IsMemo(const TFilterColumn& Column) { return Column.DataType == TypeBLOB; }

}  // namespace

RandomFilterGenerator::RandomFilterGenerator(std::vector<TFilterColumn> Columns, std::uint32_t Seed)
    : Columns(std::move(Columns)), Words(std::begin(DefaultWords), std::end(DefaultWords)), Seed_(Seed),
      Engine(Seed) {}

std::vector<TFilterColumn> RandomFilterGenerator::ColumnsOf(TDataCursor& Cursor) {
    std::vector<TFilterColumn> Out;
    for (int n = 1; n <= Cursor.GetFieldCount(); ++n) {
        const TFieldDescriptor& D = *Cursor.GetFieldDesc(n);
        const std::uint8_t Type = D.EngineDataType();
        const bool Memo = Type == TypeBLOB && D.EngineDataSubType() == SubTypeMemo;
        const bool Indexed = Memo && Cursor.IsTextIndexedField(D.FieldNo());
        if (Type == TypeString || Type == TypeDate || IsNumber(Type) || Indexed)
            Out.push_back({D.FieldName(), Type, D.DeclaredSize(), Indexed || Cursor.IsTextIndexedField(D.FieldNo())});
    }
    return Out;
}

void RandomFilterGenerator::SetWords(std::vector<std::string> Given) {
    if (!Given.empty()) Words = std::move(Given);
}

void RandomFilterGenerator::SetStopWords(std::vector<std::string> Given) { StopWords = std::move(Given); }

std::string RandomFilterGenerator::Next(int MaxDepth) { return Condition(std::max(1, MaxDepth)); }

const TFilterColumn& RandomFilterGenerator::AnyColumn() { return Columns[Random() % Columns.size()]; }

std::string RandomFilterGenerator::WordVariant() {
    std::string Word = Words[Random() % Words.size()];
    const unsigned How = Random() % 4;
    for (char& C : Word) {
        if (How == 1 || (How == 3 && Chance(50))) C = Chance(50) ? korvex::os::Cp1250UpperChar(C)
                                                                  : korvex::os::Cp1250LowerChar(C);
        if (How >= 2 && Chance(30))
            for (const auto& [Plain, Marked] : Marks) {
                if (C == Plain) {
                    C = Marked;
                    break;
                }
                if (C == Marked) {
                    C = Plain;
                    break;
                }
            }
    }
    return Word;
}

std::string RandomFilterGenerator::RepeatedWord(std::size_t Size) {
    const std::string Word = WordVariant();
    std::string Text;
    while (Text.size() < Size) Text += Word;
    Text.resize(Size);
    return Text;
}

std::string RandomFilterGenerator::TextConstant(const TFilterColumn& Column) {
    const unsigned Kind = Random() % 20;
    if (Kind == 0) return "''";
    if (Kind <= 2) {
        // Longer than the column holds.
        std::string Long;
        while (Long.size() <= std::size_t(Column.Size) + Random() % 8) Long += WordVariant();
        return Quoted(Long);
    }
    // Longer than the column, its start a name that fills the column.
    if (Kind == 3) return Quoted(RepeatedWord(std::size_t(Column.Size) + 1 + Random() % 8));
    return Quoted(WordVariant());
}

std::string RandomFilterGenerator::Constant(const TFilterColumn& Column) {
    if (Chance(8)) return "NULL";
    char Text[64];
    switch (Column.DataType) {
    case TypeString: return TextConstant(Column);
    case TypeDate: {
        // Now and then a day that does not exist: a conversion error.
        const unsigned Day = Chance(3) ? 30 : 1 + Random() % 28;
        std::snprintf(Text, sizeof Text, "'%04u-%02u-%02u'", 2019 + Random() % 5, Chance(3) ? 2 : 1 + Random() % 12,
                      Day);
        return Text;
    }
    case TypeFloat:
    case TypeBCD:
        if (Chance(30)) return "10";
        std::snprintf(Text, sizeof Text, "%.2f", (double(Random() % 4000) - 2000) / 40);
        return Text;
    default: {
        const char* const Edges[] = {"255", "256", "0", "-1", "10", "11", "2147483647", "-2147483647", "65535"};
        if (Chance(25)) return Edges[Random() % std::size(Edges)];
        return std::to_string(std::int32_t(Random() % 66) - 5);
    }
    }
}

std::string RandomFilterGenerator::ColumnSide(const TFilterColumn& Column) {
    if (Column.DataType == TypeString && Chance(15)) return (Chance(50) ? "UPPER(" : "LOWER(") + Column.Name + ")";
    return Column.Name;
}

std::string RandomFilterGenerator::TextSearch(const TFilterColumn& Column) {
    std::vector<std::string> Picked;
    const unsigned Count = 1 + Random() % 3;
    for (unsigned i = 0; i < Count; ++i) {
        std::string Word = WordVariant();
        if (Chance(30) && Word.size() > 1) Word = Word.substr(0, 1 + Random() % (Word.size() - 1)) + "*";
        Picked.push_back(Word);
    }
    // A stop word only beside other words: alone it selects nothing through
    // the index but everything record by record.
    if (!StopWords.empty() && Chance(25))
        Picked.insert(Picked.begin() + Random() % (Picked.size() + 1), StopWords[Random() % StopWords.size()]);
    std::string Text;
    for (const std::string& W : Picked) Text += (Text.empty() ? "" : " ") + W;
    return "TEXTSEARCH(" + Quoted(Text) + " IN " + Column.Name + ")";
}

std::string RandomFilterGenerator::Leaf() {
    const TFilterColumn& Column = AnyColumn();
    if (IsMemo(Column)) return TextSearch(Column);
    const bool Text = Column.DataType == TypeString;
    switch (Random() % 12) {
    case 0:
    case 1:
    case 2: {
        const std::string Op = Comparisons[Random() % std::size(Comparisons)];
        if (Chance(10)) return Constant(Column) + " " + Op + " " + Column.Name;
        return ColumnSide(Column) + " " + Op + " " + Constant(Column);
    }
    case 3:
        if (Text) {
            std::string Word = WordVariant();
            Word = Word.substr(0, 1 + Random() % Word.size());
            return ColumnSide(Column) + (Chance(70) ? " = " : " <> ") + Quoted(Word + "*");
        }
        [[fallthrough]];
    case 4:
    case 5: {
        std::string List;
        for (unsigned n = 1 + Random() % 4; n > 0; --n) List += (List.empty() ? "" : ", ") + Constant(Column);
        return Column.Name + (Chance(60) ? " IN (" : " NOT IN (") + List + ")";
    }
    case 6:
    case 7:
        return Column.Name + (Chance(60) ? " BETWEEN " : " NOT BETWEEN ") + Constant(Column) + " AND " +
               Constant(Column);
    case 8:
        if (Text) return Column.Name + (Chance(70) ? " LIKE " : " NOT LIKE ") + Quoted(WordVariant().substr(0, 1) + "%");
        return Column.Name + (Chance(50) ? " = NULL" : " <> NULL");
    case 9:
        for (const TFilterColumn& C : Columns)
            if (C.TextIndexed && Chance(70)) return TextSearch(C);
        return Chance(50) ? "1 = 1" : "1 = 0";
    case 10: return Chance(50) ? "1 = 1" : "1 = 0";
    default: return ColumnSide(Column) + " " + Comparisons[Random() % std::size(Comparisons)] + " " + Constant(Column);
    }
}

std::string RandomFilterGenerator::Condition(int Depth) {
    if (Depth <= 1 || Chance(30)) return Leaf();
    switch (Random() % 7) {
    case 0: return "NOT (" + Condition(Depth - 1) + ")";
    case 1:
    case 2: return "(" + Condition(Depth - 1) + ") AND (" + Condition(Depth - 1) + ")";
    case 3:
    case 4: return "(" + Condition(Depth - 1) + ") OR (" + Condition(Depth - 1) + ")";
    default: {
        // An AND chain of five, whose parts stay shallow.
        std::string Chain;
        for (int i = 0; i < 5; ++i) Chain += (i == 0 ? "(" : " AND (") + Condition(std::min(Depth - 1, 2)) + ")";
        return Chain;
    }
    }
}

}  // namespace korvex::testing
