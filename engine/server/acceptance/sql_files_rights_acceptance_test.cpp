// SQL on the shop's server as users of every kind would send it: the file
// names of EXPORT and IMPORT TABLE stay in the database's folder unless an
// administrator gives them, a table name with a path reaches no folder
// but a configured database's, and every statement needs its own right,
// whatever ran before it in the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/database_rights.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/acceptance/shop_testsupport.h"
#include "engine/server/configuration.h"
#include "engine/server/testing/local_folder.h"
#include "engine/sql/query_statement.h"

namespace {

using namespace rezezo;
using namespace rezezo::server::acceptance;
namespace fs = std::filesystem;

// Runs SQL text through the engine against a shop server and checks both the error code each
// statement raises and the state it leaves on disk. One test compares byte snapshots of two
// folders around refused file names and then makes a real export, delete and import round trip.
// Another sends table names that carry paths and expects a single code for all of them. The last
// logs in one user per right and runs one ordered list of statements, in which later entries need
// what earlier ones left. RunStatement turns a raised error into a code that can be compared, and
// the counting and byte helpers supply the state before and after.
constexpr char AllRightsUser[] = "Vse";
constexpr char RightsPassword[] = "Geslo7";

// "P0" holds the read right alone; "P1" to "P8" read and right n.
std::string RightsUser(int Right) { return "P" + std::to_string(Right); }

// The loop needs the rights to be numbered from 0 to drMaintain without gaps. At 0 the two bits
// are the same one, so that user holds a single right. A right numbered above drMaintain would get
// no user here and would stay untested.
void AddRightsUsers(TConfiguration& Configuration) {
    Configuration.AddUser(AllRightsUser, RightsPassword, 5, false, "");
    Configuration.AddDatabaseUser(ShopDatabase, AllRightsUser, AllDatabaseRights);
    for (int Right = 0; Right <= drMaintain; ++Right) {
        Configuration.AddUser(RightsUser(Right), RightsPassword, 5, false, "");
        Configuration.AddDatabaseUser(ShopDatabase, RightsUser(Right),
                                      RightBit(drRead) | RightBit(static_cast<TDatabaseRight>(Right)));
    }
}

// For the two tests that need Vse or the numbered users; the test of file names runs on the shop's
// ordinary users.
TShopOptions WithRightsUsers() {
    TShopOptions Options;
    Options.MoreConfiguration = AddRightsUsers;
    return Options;
}

// The statement prepared and run on Database: 0, or the engine's code.
TErrorCode RunStatement(TDataDirectory& Database, const std::string& Text) {
    // Prepare is inside the lambda as well, so an error raised while preparing counts the same as
    // one raised while executing. The statement object is destroyed before the code is returned,
    // also after a raise.
    return RaisedCode([&] {
        sql::TQueryStatement Statement(Database);
        Statement.Prepare(Text);
        TDataCursor* Result = nullptr;
        std::string Plan;
        Statement.Execute(Result, {}, false, Plan);
    });
}

// Opens a cursor of its own for each call instead of using a statement's result, so a count taken
// before and after a statement does not depend on that statement.
std::int32_t CountOf(TDataDirectory& Database, const std::string& Table) {
    TDataCursor Cursor(Database, false);
    Cursor.SetTableName(Table);
    Cursor.OpenCursor();
    return Cursor.GetRecordCount();
}

std::string BytesOf(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

// The bytes of every file under Folder.
std::map<std::string, std::string> BytesUnder(const std::string& Folder) {
    // Keyed by path, so comparing two of these maps shows added and removed files as well as
    // changed ones. Folders are not entered, so a new empty folder goes unnoticed.
    std::map<std::string, std::string> Files;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder))
        if (Entry.is_regular_file()) Files[Entry.path().string()] = BytesOf(Entry.path().string());
    return Files;
}

void WriteBytes(const std::string& File, const std::string& Text) {
    std::ofstream Out(File, std::ios::binary);
    Out << Text;
}

TEST(ShopSqlFiles, AUsersFileNamesStayInTheDatabaseFolderAndAnAdministratorsDoNot) {
    TShopServer Shop;
    const std::string Outside = Shop.Root() + "/zunaj";
    fs::create_directory(Outside);
    // One file for an escaped EXPORT to overwrite and one for an escaped IMPORT to read: the first
    // would show in the bytes, the second in the row count.
    WriteBytes(Outside + "/a.txt", "ne prepisi\n");
    WriteBytes(Outside + "/skrivno.csv", "7,77\n");
    // Both snapshots are taken before the logins, so the comparisons after the refusals also
    // require that logging in leaves no file behind in either folder.
    const auto OutsideBefore = BytesUnder(Outside);
    const auto DatabaseBefore = BytesUnder(Shop.Folder());

    TShopSession Ana = Shop.Login(ReaderUser, ReaderPassword);
    TShopSession Pisar = Shop.Login(WriterUser, WriterPassword);
    // Exports run as the reader and imports as the writer. Each of them later succeeds with the
    // same statement on izvoz.txt, so a refusal here comes from the file name and not from a
    // missing right on the table.
    struct TCase {
        TDataDirectory* Database;
        std::string Text;
    };
    // Three groups of names: paths that lead out, absolute or with ".." and either slash; bare
    // names such as Promet.dat, tried in differing case, that would stay in the folder and are
    // still refused; and a name of blanks alone.
    const std::vector<TCase> Refused = {
        {Ana.Shop, "EXPORT TABLE Stevci TO \"" + Outside + "/a.txt\""},
        {Ana.Shop, "EXPORT TABLE Stevci TO \"../zunaj/a.txt\""},
        {Ana.Shop, "EXPORT TABLE Stevci TO \"..\\zunaj\\novo.txt\""},
        {Ana.Shop, "EXPORT TABLE Stevci TO \"Promet.dat\""},
        {Ana.Shop, "EXPORT TABLE Stevci TO \"PROMET.IDX\""},
        {Ana.Shop, "EXPORT TABLE Stevci TO \"promet.blb\""},
        {Ana.Shop, "EXPORT TABLE Stevci TO \"rezezo.lck\""},
        {Ana.Shop, "EXPORT TABLE Stevci TO \"Commit.jnl\""},
        {Ana.Shop, "EXPORT TABLE Stevci TO \"  \""},
        {Pisar.Shop, "IMPORT TABLE Stevci FROM \"" + Outside + "/skrivno.csv\""},
        {Pisar.Shop, "IMPORT TABLE Stevci FROM \"../zunaj/skrivno.csv\""},
        {Pisar.Shop, "IMPORT TABLE Stevci FROM \"Stevci.dat\""},
    };
    for (const TCase& Case : Refused) EXPECT_EQ(RunStatement(*Case.Database, Case.Text), REZEZO_REMOTENOTAUTH) << Case.Text;
    EXPECT_EQ(BytesUnder(Outside), OutsideBefore);
    EXPECT_EQ(BytesUnder(Shop.Folder()), DatabaseBefore);
    EXPECT_EQ(CountOf(*Pisar.Shop, "Stevci"), CounterRows);

    // Names inside the folder work as before, run again from one statement.
    sql::TQueryStatement Export(*Ana.Shop);
    Export.Prepare("EXPORT TABLE Stevci TO \"izvoz.txt\"");
    // Nothing catches an error here, so a raise in either run fails the test.
    for (int Run = 0; Run < 2; ++Run) {
        TDataCursor* Result = nullptr;
        std::string Plan;
        Export.Execute(Result, {}, false, Plan);
    }
    ASSERT_TRUE(fs::exists(Shop.Folder() + "/izvoz.txt"));
    // The counters' keys are unique: emptied first, they come back whole.
    ASSERT_EQ(RunStatement(*Pisar.Shop, "DELETE FROM Stevci"), 0);
    ASSERT_EQ(CountOf(*Pisar.Shop, "Stevci"), 0);
    EXPECT_EQ(RunStatement(*Pisar.Shop, "IMPORT TABLE Stevci FROM \"izvoz.txt\""), 0);
    EXPECT_EQ(CountOf(*Pisar.Shop, "Stevci"), CounterRows);

    TShopSession Admin = Shop.Login(AdminUser, AdminPassword);
    EXPECT_EQ(RunStatement(*Admin.Shop, "EXPORT TABLE Stevci TO \"" + Outside + "/skrbnik.txt\""), 0);
    // The administrator's export comes after the delete and the import. Equal bytes therefore show
    // that the round trip kept the rows and that the second run replaced izvoz.txt instead of
    // adding to it.
    EXPECT_EQ(BytesOf(Outside + "/skrbnik.txt"), BytesOf(Shop.Folder() + "/izvoz.txt"));
    EXPECT_EQ(BytesOf(Outside + "/a.txt"), "ne prepisi\n");
}

TEST(ShopSqlFiles, ATableNameWithAPathReachesNoFolderOutsideTheConfiguredDatabases) {
    TShopServer Shop(WithRightsUsers());
    const std::string Outside = Shop.Root() + "/zunaj";
    fs::create_directory(Outside);
    // A table there, for a statement that escaped to find.
    rezezo::server::testing::InLocalFolder(Outside, [](TDataDirectory& Directory) {
        ASSERT_EQ(RunStatement(Directory, "CREATE TABLE t (a INTEGER)"), 0);
    });
    const auto OutsideBefore = BytesUnder(Outside);
    // A failed ASSERT inside the lambda leaves only the lambda. This check stops the test itself
    // if no table was made.
    ASSERT_FALSE(OutsideBefore.empty());

    // This user holds every database right, so a refusal below cannot come from a missing one; the
    // expected code is accordingly the one for the database, not the one for authorization.
    TShopSession Vse = Shop.Login(AllRightsUser, RightsPassword);
    for (const std::string& Path : {Outside + "/t", std::string("../zunaj/t"), std::string("/elsewhere/t"),
                                   std::string("..\\zunaj\\t"), std::string("../x")}) {
        // The quotes make the whole path one table name: "../zunaj/t" gives SELECT * FROM
        // "../zunaj/t".
        const std::string T = "\"" + Path + "\"";
        for (const std::string& Text : {
                 "SELECT * FROM " + T,
                 "INSERT INTO " + T + " (a) VALUES (1)",
                 "UPDATE " + T + " SET a = 2",
                 "DELETE FROM " + T,
                 "CREATE TABLE " + T + " (a INTEGER)",
                 "ALTER TABLE " + T + " ADD b INTEGER",
                 "EMPTY TABLE " + T,
                 "OPTIMIZE TABLE " + T,
                 "EXPORT TABLE " + T + " TO \"t.txt\"",
                 "IMPORT TABLE " + T + " FROM \"t.txt\"",
                 "VERIFY TABLE " + T,
                 "REPAIR TABLE " + T,
                 "UPGRADE TABLE " + T,
                 "RENAME TABLE " + T + " TO u",
                 "CREATE INDEX i ON " + T + " (a)",
                 "DROP INDEX " + T + ".i",
                 "DROP TABLE " + T,
             })
            EXPECT_EQ(RunStatement(*Vse.Shop, Text), REZEZO_REMOTENODB) << Text;
    }
    EXPECT_EQ(BytesUnder(Outside), OutsideBefore);
    // CREATE TABLE on "../x" is the statement that could leave an x.dat. The checks look both in
    // the root and one level above it, and the next two do the same for the export's t.txt in the
    // root and in the outside folder.
    EXPECT_FALSE(fs::exists(Shop.Root() + "/x.dat"));
    EXPECT_FALSE(fs::exists(fs::path(Shop.Root()).parent_path() / "x.dat"));
    EXPECT_FALSE(fs::exists(Shop.Root() + "/t.txt"));
    EXPECT_FALSE(fs::exists(Outside + "/t.txt"));
}

// Every statement kind for a user holding read and one more right: it runs
// when its right is among them and is refused with 11288 otherwise, also
// when a statement of another kind ran before it in the session.
TEST(ShopSqlRights, EveryStatementNeedsItsOwnRight) {
    TShopServer Shop(WithRightsUsers());
    {
        TShopSession Vse = Shop.Login(AllRightsUser, RightsPassword);
        // Each user gets tables of its own, because the statements below change, rename and drop
        // them. A has three rows and an index, B is there to be renamed and D to be dropped.
        for (int Right = 0; Right <= drMaintain; ++Right) {
            const std::string N = std::to_string(Right);
            for (const std::string& Text :
                 {"CREATE TABLE A" + N + " (Koda INTEGER, Ime VARCHAR(10))",
                  "INSERT INTO A" + N + " (Koda, Ime) VALUES (1, 'a')", "INSERT INTO A" + N + " (Koda, Ime) VALUES (2, 'b')",
                  "INSERT INTO A" + N + " (Koda, Ime) VALUES (3, 'c')", "CREATE INDEX PoImenu ON A" + N + " (Ime)",
                  "CREATE TABLE B" + N + " (Koda INTEGER)", "CREATE TABLE D" + N + " (Koda INTEGER)"})
                ASSERT_EQ(RunStatement(*Vse.Shop, Text), 0) << Text;
        }
    }
    struct TStatementRight {
        std::string Text;  // "#" stands for the user's number
        TDatabaseRight Right;
    };
    // The order matters. EXPORT, which every user may run, writes the file that IMPORT then reads.
    // A# itself is neither renamed nor dropped, because its rows are counted before each
    // statement.
    const std::vector<TStatementRight> Statements = {
        {"SELECT * FROM A#", drRead},
        {"EXPORT TABLE A# TO \"a#.txt\"", drRead},
        {"IMPORT TABLE A# FROM \"a#.txt\"", drInsert},
        {"INSERT INTO A# (Koda, Ime) VALUES (100, 'x')", drInsert},
        {"UPDATE A# SET Koda = Koda + 1000", drUpdate},
        {"DELETE FROM A# WHERE Ime = 'a'", drDelete},
        {"CREATE TABLE N# (Koda INTEGER)", drCreate},
        {"CREATE INDEX PoKodi ON A# (Koda)", drCreate},
        {"ALTER TABLE A# ADD Opomba VARCHAR(20)", drAlter},
        {"RENAME TABLE B# TO C#", drRename},
        {"OPTIMIZE TABLE A#", drMaintain},
        {"VERIFY TABLE A#", drMaintain},
        {"REPAIR TABLE A#", drMaintain},
        {"UPGRADE TABLE A#", drMaintain},
        {"DROP INDEX A#.PoImenu", drDrop},
        {"DROP TABLE D#", drDrop},
        {"EMPTY TABLE A#", drDelete},
    };
    for (int Right = 0; Right <= drMaintain; ++Right) {
        const std::string N = std::to_string(Right);
        TShopSession User = Shop.Login(RightsUser(Right), RightsPassword);
        for (const TStatementRight& Each : Statements) {
            std::string Text = Each.Text;
            // Replaces each "#" in turn; the number holds none, so the loop ends. For user 3,
            // "RENAME TABLE B# TO C#" becomes "RENAME TABLE B3 TO C3".
            for (std::size_t At; (At = Text.find('#')) != std::string::npos;) Text.replace(At, 1, N);
            // For the user whose extra right is drInsert, SELECT, EXPORT, IMPORT and INSERT are
            // granted and the other 13 of the 17 statements must be refused.
            const bool Granted = Each.Right == drRead || Each.Right == Right;
            const std::int32_t Before = CountOf(*User.Shop, "A" + N);
            EXPECT_EQ(RunStatement(*User.Shop, Text), Granted ? 0 : REZEZO_REMOTENOTAUTH) << RightsUser(Right) << ": " << Text;
            // Create, drop and rename statements do not change the number of rows in A, so a
            // second count would prove nothing for them.
            if (!Granted && Each.Right != drCreate && Each.Right != drDrop && Each.Right != drRename) {
                EXPECT_EQ(CountOf(*User.Shop, "A" + N), Before) << RightsUser(Right) << ": " << Text;
            }
        }
    }
}

}  // namespace
