// Tables of the application's schema written as SQL: each CREATE TABLE and
// CREATE INDEX parses, and the parsed columns, indexes and options equal
// what the schema's own column lists say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_engine_testsupport.h"
#include "engine/core/values/field_types.h"
#include "engine/sql/app_statements/app_database_testsupport.h"
#include "engine/sql/testing/parse_sql.h"

namespace rezezo::sql {
namespace {

using korvex::testing::ParseSql;

using korvex::testing::AppSchemaTables;
using korvex::testing::SchemaType;
using korvex::testing::TSchemaColumn;
using korvex::testing::TSchemaIndex;
using korvex::testing::TSchemaTable;
using korvex::testing::TSchemaType;

// Gives the word that follows COMPRESS in both CREATE TABLE and CREATE INDEX. The tests read it
// back as a number: FULL must parse to 3 and NONE to 0.
std::string Compression(bool Full) { return Full ? "FULL" : "NONE"; }

// Default values and the password go between single quotes unchanged, so they must hold no quote
// themselves.
std::string CreateTableText(const TSchemaTable& Table) {
    std::string Text = "CREATE TABLE " + Table.Name + " (\r\n";
    for (const TSchemaColumn& Column : Table.Columns) {
        Text += "  " + Column.Name + " " + SchemaType(Column.Code).Sql;
        if (!Column.Default.empty()) Text += " DEFAULT '" + Column.Default + "'";
        // The comma follows the last column too, because the PRIMARY KEY clause comes next in the
        // same list. The options after that clause are separated by blanks and line breaks only.
        Text += ",\r\n";
    }
    Text += "  PRIMARY KEY (Zapst) COMPRESS " + Compression(Table.PrimaryFull) + "\r\n";
    Text += "  INDEX PAGE SIZE 4096 BLOB BLOCK SIZE 512 LOCALE CODE 1060";
    // The clause is left out for a plain table, which is why the test expects EncryptedGiven to
    // equal Encrypted, and the password to be empty when the table has none.
    if (Table.Encrypted) Text += " ENCRYPTED WITH '" + korvex::testing::AppTablePassword + "'";
    Text += " USER MAJOR VERSION " + std::to_string(Table.MajorVersion) + " USER MINOR VERSION 0)";
    return Text;
}

class SqlAppSchemaTables : public ::testing::TestWithParam<TSchemaTable> {
protected:
    // GoogleTest builds a new fixture for each table and test, so the engine object exists before
    // the body parses and outlives the parse results, which are locals of the body.
    korvex::testing::InstalledEngine Engine_;
};

TEST_P(SqlAppSchemaTables, CreateTableGivesTheSchemaColumnsAndOptions) {
    const TSchemaTable& Table = GetParam();
    auto Parsed = ParseSql(CreateTableText(Table));
    // The streamed what() is evaluated only when the assertion fails, so the empty optional of a
    // successful parse is not dereferenced.
    ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
    const TDataQuery& Query = Parsed.Statement->Query();
    EXPECT_EQ(Query.TableName, Table.Name);

    // A different count has to end the test here, since the loop uses one index for both lists.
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

    // The primary key arrives as the only entry of CreateIndexes, told apart by its empty name;
    // its column is the fixed Zapst that CreateTableText writes.
    ASSERT_EQ(Query.CreateIndexes.size(), 1u);
    const TCreateIndex& Primary = *Query.CreateIndexes[0];
    EXPECT_EQ(Primary.IndexName, "");
    EXPECT_EQ(Primary.Compression, Table.PrimaryFull ? 3 : 0);
    ASSERT_EQ(Primary.Fields.size(), 1u);
    EXPECT_EQ(Primary.Fields[0]->ColumnName, "Zapst");
    EXPECT_FALSE(Query.TextIndex);

    EXPECT_EQ(Query.IndexPageSize, 4096);
    EXPECT_EQ(Query.BlobBlockSize, 512);
    EXPECT_EQ(Query.LocaleID, 1060);
    EXPECT_EQ(Query.Encrypted, Table.Encrypted);
    EXPECT_EQ(Query.EncryptedGiven, Table.Encrypted);
    EXPECT_EQ(Query.Password, Table.Encrypted ? korvex::testing::AppTablePassword : "");
    EXPECT_EQ(Query.UserMajorVersion, Table.MajorVersion);
    EXPECT_EQ(Query.UserMinorVersion, 0);
    EXPECT_TRUE(Query.IndexPageSizeGiven && Query.BlobBlockSizeGiven && Query.LocaleGiven &&
                Query.UserMajorVersionGiven && Query.UserMinorVersionGiven);
    // The generated text has neither clause, so their flags must stay off.
    EXPECT_FALSE(Query.DescriptionGiven || Query.LastAutoIncGiven);
}

// A table without secondary indexes passes with no parse at all.
TEST_P(SqlAppSchemaTables, EachSecondaryIndexIsOneCreateIndex) {
    const TSchemaTable& Table = GetParam();
    for (const TSchemaIndex& Index : Table.Indexes) {
        SCOPED_TRACE(Index.Name);
        auto Parsed = ParseSql("CREATE INDEX " + Index.Name + " ON " + Table.Name + " (" + Index.Column +
                               ") COMPRESS " + Compression(Index.Full));
        ASSERT_FALSE(Parsed.Error.has_value()) << Parsed.Error->what();
        const TDataQuery& Query = Parsed.Statement->Query();
        EXPECT_EQ(Query.TableName, Table.Name);
        ASSERT_EQ(Query.CreateIndexes.size(), 1u);
        const TCreateIndex& Created = *Query.CreateIndexes[0];
        EXPECT_EQ(Created.IndexName, Index.Name);
        // The statement has no word for either option, so both must keep their off state.
        EXPECT_FALSE(Created.Unique || Created.NoCase);
        EXPECT_EQ(Created.Compression, Index.Full ? 3 : 0);
        ASSERT_EQ(Created.Fields.size(), 1u);
        EXPECT_EQ(Created.Fields[0]->ColumnName, Index.Column);
        EXPECT_FALSE(Created.Fields[0]->Descending);
    }
}

// The lambda makes the table name the last part of the test name, so table names must be unique
// and made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Sql, SqlAppSchemaTables, ::testing::ValuesIn(AppSchemaTables()),
                         [](const ::testing::TestParamInfo<TSchemaTable>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace rezezo::sql
