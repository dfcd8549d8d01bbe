// Tables of the application's schema written as SQL: each CREATE TABLE and
// CREATE INDEX parses, and the parsed columns, indexes and options equal
// what the schema's own column lists say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/sql/testing/parse_sql.h"

namespace rezezo::sql {
namespace {

using korvex::testing::ParseSql;

// A column as the schema lists it: name, type code (A, S<n>, I, F, B, D,
// T, DT, M, G) and default ("" for none).
struct TSchemaColumn {
    std::string Name;
    // For S the number in the code is the length: S13 is a text of 13. SchemaType turns the code
    // into both the SQL type and the values expected from the parser.
    std::string Code;
    std::string Default;
};

struct TSchemaIndex {
    // Serves as the index's name and as its only field, so an index over several columns cannot be
    // described here.
    std::string Column;  // named after its column
    bool Full;           // icFull, else icNone
};

struct TSchemaTable {
    std::string Name;  // as statements name it
    std::vector<TSchemaColumn> Columns;
    // The compression of the primary key alone; each secondary index has its own flag in Indexes.
    bool PrimaryFull;
    std::vector<TSchemaIndex> Indexes;
    bool Encrypted;
    int MajorVersion;
};

// The list is built at the first call, which comes when the test suite is instantiated at the end,
// and lives until the program ends.
const std::vector<TSchemaTable>& SchemaTables() {
    static const std::vector<TSchemaTable> Tables = {
        {"blagovneskupine",
         {{"Zapst", "A", ""},
          {"Sifra", "S13", ""},
          {"Opis1", "S40", ""},
          {"Tip", "S15", "Vse"},
          {"Nadrejena", "S13", ""},
          {"Mesto", "I", "0"},
          {"Barva", "S10", "$00FFAE1F"}},
         true,
         {{"Sifra", true}, {"Opis1", true}},
         true,
         0},
        {"kuponi",
         {{"Zapst", "A", ""},
          {"SifraKupona", "S10", ""},
          {"OpisKupona", "S20", ""},
          {"Oblika", "S1", ""},
          {"Popust", "F", ""},
          {"Aktiven", "B", "False"},
          {"Slikica", "G", ""},
          {"VrstniRed", "I", "0"},
          {"ObveznaStevilka", "B", "True"}},
         true,
         {{"VrstniRed", true}},
         true,
         0},
        {"mize",
         {{"Zapst", "A", ""},
          {"Stevilka", "S10", ""},
          {"Sifra", "S13", ""},
          {"Opis1", "S40", ""},
          {"Kolicina", "F", "0"},
          {"VhCena", "F", "0"},
          {"Cena", "F", "0"},
          {"Rabat", "F", "0"},
          {"Pc", "F", "0"},
          {"DDV", "F", "0"},
          {"Status", "I", "0"},
          {"Kreirano", "DT", ""},
          {"Zakljuceno", "DT", ""},
          {"Tip", "S1", "B"},
          {"SifraUporabnika", "S5", ""},
          {"DodatenTekst", "M", ""}},
         true,
         {{"Stevilka", false}},
         true,
         0},
        {"prijave",
         {{"Zapst", "A", ""},
          {"Zaposleni", "S13", ""},
          {"VrstaUre", "S13", ""},
          {"Datum", "D", ""},
          {"Prihod", "T", ""},
          {"Odhod", "T", ""},
          {"Poseg", "S1", "0"},
          {"UraPosega", "T", ""},
          {"DejanskeMinute", "I", "0"},
          {"OdbitkiMinuteMalica", "I", "0"},
          {"OdbitkiMinutePred", "I", "0"},
          {"OdbitkiMinutePo", "I", "0"},
          {"Izvoz", "I", "0"}},
         true,
         {{"Zaposleni", true}},
         false,
         1},
    };
    return Tables;
}

// The SQL type of a schema code, and the engine type, subtype and size
// it stands for.
struct TSchemaType {
    std::string Sql;
    std::uint8_t DataType;
    std::uint8_t SubType;
    std::uint16_t Size;
};

// Gives one code's two sides, so the text sent to the parser and the values expected back come
// from the same place. S is tested first by its first letter because a length follows; the others
// are compared whole, which keeps D apart from DT.
TSchemaType SchemaType(const std::string& Code) {
    if (Code[0] == 'S') {
        // S13 becomes VARCHAR(13) with size 13. The types without a length are expected to have
        // size 0.
        const auto Length = static_cast<std::uint16_t>(std::stoi(Code.substr(1)));
        return {"VARCHAR(" + Code.substr(1) + ")", TypeString, SubTypeNone, Length};
    }
    if (Code == "A") return {"AUTOINC", TypeInteger, SubTypeAutoInc, 0};
    if (Code == "I") return {"INTEGER", TypeInteger, SubTypeNone, 0};
    if (Code == "F") return {"FLOAT", TypeFloat, SubTypeNone, 0};
    if (Code == "B") return {"BOOLEAN", TypeBoolean, SubTypeNone, 0};
    if (Code == "D") return {"DATE", TypeDate, SubTypeNone, 0};
    if (Code == "T") return {"TIME", TypeTime, SubTypeNone, 0};
    if (Code == "DT") return {"TIMESTAMP", TypeTimestamp, SubTypeNone, 0};
    if (Code == "M") return {"MEMO", TypeBLOB, SubTypeMemo, 0};
    if (Code == "G") return {"GRAPHIC", TypeBLOB, SubTypeGraphic, 0};
    // An unknown code fails the test but still returns an empty type, since this function must
    // give a value.
    ADD_FAILURE() << "unknown type code " << Code;
    return {};
}

std::string Compression(bool Full) { return Full ? "FULL" : "NONE"; }

// Writes the statement in the order columns, primary key, table options. The options stand inside
// the closing bracket and follow the key without a comma.
std::string CreateTableText(const TSchemaTable& Table) {
    std::string Text = "CREATE TABLE " + Table.Name + " (\r\n";
    for (const TSchemaColumn& Column : Table.Columns) {
        Text += "  " + Column.Name + " " + SchemaType(Column.Code).Sql;
        // Defaults are quoted whatever the column's type, so INTEGER gets DEFAULT '0'. The test
        // then expects the bare text 0 back from the parser.
        if (!Column.Default.empty()) Text += " DEFAULT '" + Column.Default + "'";
        // Each column ends with a comma, the last one too, because the PRIMARY KEY clause always
        // follows.
        Text += ",\r\n";
    }
    Text += "  PRIMARY KEY (Zapst) COMPRESS " + Compression(Table.PrimaryFull) + "\r\n";
    Text += "  INDEX PAGE SIZE 4096 BLOB BLOCK SIZE 512 LOCALE CODE 1060";
    if (Table.Encrypted) Text += " ENCRYPTED WITH 'tabelnogeslo'";
    Text += " USER MAJOR VERSION " + std::to_string(Table.MajorVersion) + " USER MINOR VERSION 0)";
    return Text;
}

class SqlAppSchemaTables : public ::testing::TestWithParam<TSchemaTable> {
protected:
    korvex::testing::InstalledEngine Engine_;
};

// Googletest finds this by the type's namespace and uses it to show a parameter; without it a
// failing test would print the struct as raw bytes.
void PrintTo(const TSchemaTable& Table, std::ostream* Out) { *Out << Table.Name; }

TEST_P(SqlAppSchemaTables, CreateTableGivesTheSchemaColumnsAndOptions) {
    const TSchemaTable& Table = GetParam();
    // Parsed has to stay alive for the whole test: Query below is a reference reached through its
    // Statement.
    auto Parsed = ParseSql(CreateTableText(Table));
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    const TDataQuery& Query = Parsed.Statement->Query();
    EXPECT_EQ(Query.TableName, Table.Name);

    // A fatal check, since the loop indexes CreateFields by the positions of the schema's own
    // list.
    ASSERT_EQ(Query.CreateFields.size(), Table.Columns.size());
    for (std::size_t i = 0; i < Table.Columns.size(); ++i) {
        const TSchemaColumn& Column = Table.Columns[i];
        const TCreateField& Field = *Query.CreateFields[i];
        const TSchemaType Type = SchemaType(Column.Code);
        SCOPED_TRACE(Column.Name);
        EXPECT_EQ(Field.ColumnName, Column.Name);
        EXPECT_EQ(Field.DataType, Type.DataType);
        EXPECT_EQ(Field.SubType, Type.SubType);
        EXPECT_EQ(Field.Size, Type.Size);
        EXPECT_EQ(Field.DefaultValueGiven, !Column.Default.empty());
        EXPECT_EQ(Field.DefaultValue, Column.Default);
        // No column is required or limited, and none has a description.
        EXPECT_FALSE(Field.RequiredGiven || Field.MinValueGiven || Field.MaxValueGiven || Field.CharCaseGiven ||
                     Field.CompressionGiven || !Field.Description.empty());
    }

    // CREATE TABLE carries only the primary key; the secondary indexes have statements of their
    // own, tested below.
    ASSERT_EQ(Query.CreateIndexes.size(), 1u);
    const TCreateIndex& Primary = *Query.CreateIndexes[0];
    EXPECT_EQ(Primary.IndexName, "");
    // FULL is expected as 3 and NONE as 0, here and for the secondary indexes.
    EXPECT_EQ(Primary.Compression, Table.PrimaryFull ? 3 : 0);
    ASSERT_EQ(Primary.Fields.size(), 1u);
    EXPECT_EQ(Primary.Fields[0]->ColumnName, "Zapst");
    EXPECT_FALSE(Query.TextIndex);

    EXPECT_EQ(Query.IndexPageSize, 4096);
    EXPECT_EQ(Query.BlobBlockSize, 512);
    EXPECT_EQ(Query.LocaleID, 1060);
    EXPECT_EQ(Query.Encrypted, Table.Encrypted);
    EXPECT_EQ(Query.EncryptedGiven, Table.Encrypted);
    // The password is compared for tables without encryption too, where it must be empty.
    EXPECT_EQ(Query.Password, Table.Encrypted ? "tabelnogeslo" : "");
    EXPECT_EQ(Query.UserMajorVersion, Table.MajorVersion);
    EXPECT_EQ(Query.UserMinorVersion, 0);
    EXPECT_TRUE(Query.IndexPageSizeGiven && Query.BlobBlockSizeGiven && Query.LocaleGiven &&
                Query.UserMajorVersionGiven && Query.UserMinorVersionGiven);
    EXPECT_FALSE(Query.DescriptionGiven || Query.LastAutoIncGiven);
}

TEST_P(SqlAppSchemaTables, EachSecondaryIndexIsOneCreateIndex) {
    const TSchemaTable& Table = GetParam();
    for (const TSchemaIndex& Index : Table.Indexes) {
        SCOPED_TRACE(Index.Column);
        // For kuponi this gives CREATE INDEX VrstniRed ON kuponi (VrstniRed) COMPRESS FULL. Name
        // and column are the same word, so the checks below compare both with Index.Column.
        auto Parsed = ParseSql("CREATE INDEX " + Index.Column + " ON " + Table.Name + " (" + Index.Column +
                               ") COMPRESS " + Compression(Index.Full));
        ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
        const TDataQuery& Query = Parsed.Statement->Query();
        EXPECT_EQ(Query.TableName, Table.Name);
        ASSERT_EQ(Query.CreateIndexes.size(), 1u);
        const TCreateIndex& Created = *Query.CreateIndexes[0];
        EXPECT_EQ(Created.IndexName, Index.Column);
        EXPECT_FALSE(Created.Unique || Created.NoCase);
        EXPECT_EQ(Created.Compression, Index.Full ? 3 : 0);
        ASSERT_EQ(Created.Fields.size(), 1u);
        EXPECT_EQ(Created.Fields[0]->ColumnName, Index.Column);
        EXPECT_FALSE(Created.Fields[0]->Descending);
    }
}

// The table's name becomes part of the test's name, so it must be unique in the list and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Sql, SqlAppSchemaTables, ::testing::ValuesIn(SchemaTables()),
                         [](const ::testing::TestParamInfo<TSchemaTable>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace rezezo::sql
