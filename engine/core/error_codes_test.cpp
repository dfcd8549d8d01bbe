/*
 * Checks that engine error codes, symbolic names, message texts and OS error mappings agree with a
 * hand-written table. The table drives two tests from opposite sides: one raises each listed code
 * through an engine and compares the exception with its row, the other asks for the remaining
 * 16-bit codes and wants the unknown text and no name. Some tests go through RaiseError and so
 * cover the whole path from arguments to record to exception, while others fill a record and call
 * the formatter directly. The rest pin down literal copying of field values, unsigned numbers, the
 * length limits and the errno mapping.
 */
#include "engine/core/error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/core/data_engine_testsupport.h"

namespace {

using rezezo::EREZEZOEngineError;
using rezezo::TErrorCode;

// One row of the table: a code, the name ErrorName must give, and the message without the "REZEZO
// Engine Error #" prefix that what() puts in front. Name is "" for 11299 to 11307, which have a
// message but no symbolic name. The messages are written out in full rather than built from the
// header's constants, so a changed engine text shows up as a failure here.
struct ExpectedError {
    TErrorCode Code;
    const char* Name;
    const char* Message;  // formatted from the context raised below
};

// Every code of the engine, formatted from a context whose fields all differ:
// server "srv-host", user "usr-ana", database "db-main", table "tbl-artikli",
// field "fld-Naziv", index "idx-Prvi", message "msg-text", procedure
// "proc-Obracun", event "evt-Nocni", OS error 28 (ENOSPC), line 7, column 93.
const ExpectedError AllErrors[] = {
    {0, "REZEZO_NONE", "An unknown error occurred"},
    {8705, "REZEZO_BOF", "Beginning of table 'tbl-artikli' unexpectedly encountered"},
    {8706, "REZEZO_EOF", "End of table 'tbl-artikli' unexpectedly encountered"},
    {8708, "REZEZO_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table 'tbl-artikli'"},
    {8709, "REZEZO_NOCURRREC", "No current record in the table 'tbl-artikli'"},
    {8710, "REZEZO_RECNOTFOUND", "Record not found in the table 'tbl-artikli'"},
    {8711, "REZEZO_ENDOFBLOB", "End of BLOB field in the table 'tbl-artikli' reached prematurely"},
    {8961, "REZEZO_HEADERCORRUPT", "Header information corrupt in the table 'tbl-artikli'"},
    {8962, "REZEZO_FILECORRUPT", "Data record buffers corrupt in the table 'tbl-artikli'"},
    {8963, "REZEZO_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'tbl-artikli'"},
    {8965, "REZEZO_INDEXCORRUPT", "Index page buffers corrupt in the table 'tbl-artikli'"},
    {9217, "REZEZO_READERR", "Error reading from the table or backup file 'tbl-artikli'"},
    {9218, "REZEZO_WRITEERR", "Error writing to the table or backup file 'tbl-artikli'"},
    {9477, "REZEZO_RECTOOBIG", "Maximum record size exceeded in the table 'tbl-artikli'"},
    {9479, "REZEZO_TABLEFULL", "The table 'tbl-artikli' is full and cannot contain any more data"},
    {9480, "REZEZO_DATABASEFULL", "The database 'db-main' is full and cannot contain any more tables"},
    {9482, "REZEZO_INTERNALLIMIT", "Too many filters defined for the table 'tbl-artikli'"},
    {9487, "REZEZO_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table 'tbl-artikli'"},
    {9492, "REZEZO_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table 'tbl-artikli'"},
    {9494, "REZEZO_OPENBLOBLIMIT", "Too many BLOBs opened in the table 'tbl-artikli'"},
    {9498, "REZEZO_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table 'tbl-artikli'"},
    {9729, "REZEZO_KEYVIOL", "Duplicate key found in the index 'idx-Prvi' of the table 'tbl-artikli'"},
    {9730, "REZEZO_MINVALERR", "The value for the field 'fld-Naziv' in the table 'tbl-artikli' is below the minimum allowable value"},
    {9731, "REZEZO_MAXVALERR", "The value for the field 'fld-Naziv' in the table 'tbl-artikli' is above the maximum allowable value"},
    {9732, "REZEZO_REQDERR", "A value must be provided for the field 'fld-Naziv' in the table 'tbl-artikli'"},
    {9985, "REZEZO_OUTOFRANGE", "Invalid field number or name 'fld-Naziv' specified for the table 'tbl-artikli'"},
    {9993, "REZEZO_PRIMARYKEYREDEFINE", "A primary index is already defined for the table 'tbl-artikli' and cannot be added again"},
    {9998, "REZEZO_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table 'tbl-artikli' specified"},
    {10000, "REZEZO_INVALIDFLDTYPE", "Invalid field definition specified for the field 'fld-Naziv' in the table 'tbl-artikli'"},
    {10006, "REZEZO_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field 'fld-Naziv' in the table 'tbl-artikli'"},
    {10010, "REZEZO_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table 'tbl-artikli'"},
    {10015, "REZEZO_INVALIDPASSWORD", "Password provided for the table 'tbl-artikli' is invalid"},
    {10022, "REZEZO_INVALIDINDEXNAME", "Invalid secondary index name 'idx-Prvi' specified for the table 'tbl-artikli'"},
    {10023, "REZEZO_INVALIDIDXDESC", "Invalid field number 'fld-Naziv' specified in the index 'idx-Prvi' for the table 'tbl-artikli'"},
    {10026, "REZEZO_INVALIDKEY", "Invalid key size specified in the index 'idx-Prvi' for the table 'tbl-artikli'"},
    {10027, "REZEZO_INDEXEXISTS", "The secondary index 'idx-Prvi' already exists for the table 'tbl-artikli'"},
    {10029, "REZEZO_INVALIDBLOBLEN", "Invalid BLOB length in the table 'tbl-artikli'"},
    {10030, "REZEZO_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table 'tbl-artikli' specified"},
    {10031, "REZEZO_TABLEOPEN", "The table 'tbl-artikli' is already in use"},
    {10038, "REZEZO_INVALIDFIELDNAME", "Invalid or duplicate field name 'fld-Naziv' specified for the table 'tbl-artikli'"},
    {10050, "REZEZO_NOSUCHFILTER", "Invalid filter handle specified for the table 'tbl-artikli'"},
    {10051, "REZEZO_INVALIDFILTER", "Filter error for the table 'tbl-artikli' - msg-text at line 7, column 93"},
    {10221, "REZEZO_LOCKREADLOCK", "Cannot read lock the lock file for the database 'db-main'"},
    {10222, "REZEZO_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database 'db-main'"},
    {10223, "REZEZO_LOCKWRITELOCK", "Cannot write lock the lock file for the database 'db-main'"},
    {10224, "REZEZO_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database 'db-main'"},
    {10225, "REZEZO_READLOCK", "Cannot read lock the table 'tbl-artikli'"},
    {10226, "REZEZO_READUNLOCK", "Cannot read unlock the table 'tbl-artikli'"},
    {10227, "REZEZO_WRITELOCK", "Cannot write lock the table 'tbl-artikli'"},
    {10228, "REZEZO_WRITEUNLOCK", "Cannot write unlock the table 'tbl-artikli'"},
    {10229, "REZEZO_TRANSLOCK", "Transaction cannot lock the database 'db-main'"},
    {10230, "REZEZO_TRANSUNLOCK", "Transaction cannot unlock the database 'db-main'"},
    {10241, "REZEZO_LOCKED", "Cannot lock the table 'tbl-artikli'"},
    {10242, "REZEZO_UNLOCKFAILED", "Cannot unlock the table or record in the table 'tbl-artikli'"},
    {10253, "REZEZO_NEEDEXCLACCESS", "The table 'tbl-artikli' must be opened exclusively"},
    {10258, "REZEZO_RECLOCKFAILED", "Cannot lock record in the table 'tbl-artikli'"},
    {10498, "REZEZO_NOTSUFFTABLERIGHTS", "Insufficient rights to the table 'tbl-artikli', a password is required"},
    {10753, "REZEZO_NOTABLOB", "Invalid BLOB field 'fld-Naziv' specified for the table 'tbl-artikli'"},
    {11010, "REZEZO_OSENOENT", "Table or backup file 'tbl-artikli' does not exist"},
    {11012, "REZEZO_OSEMFILE", "Too many operating system files open while attempting to open the table 'tbl-artikli'"},
    {11013, "REZEZO_OSEACCES", "Access denied to table or backup file 'tbl-artikli'"},
    {11014, "REZEZO_OSEBADF", "Invalid operating system file handle for the table 'tbl-artikli'"},
    {11016, "REZEZO_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
    {11023, "REZEZO_OSENODEV", "Access denied to logical operating system device for the table 'tbl-artikli'"},
    {11025, "REZEZO_OSENOTSAM", "The table or backup file 'tbl-artikli' has been moved"},
    {11047, "REZEZO_OSUNKNOWN", "An unknown operating system error 28 occurred with the table or backup file 'tbl-artikli'"},
    {11276, "REZEZO_REMOTECOMMLOST", "The connection to the database server at 'srv-host' has been lost"},
    {11277, "REZEZO_REMOTEENCRYPTREQ", "The database server at 'srv-host' requires an encrypted connection"},
    {11278, "REZEZO_REMOTEOUTCOMEUNKNOWN", "The connection to the database server at 'srv-host' was lost before its answer came, and whether the server carried out the request is not known"},
    {11279, "REZEZO_REMOTEUNKNOWN", "An unknown error ('msg-text') occurred with the connection to the database server at 'srv-host', please check the server log"},
    {11280, "REZEZO_REMOTECONNECT", "A connection to the database server at 'srv-host' cannot be established"},
    {11281, "REZEZO_REMOTENOLOGIN", "A connection to the database server at 'srv-host' cannot be established, the server is not accepting new logins"},
    {11282, "REZEZO_REMOTEMAXCONNECT", "A connection to the database server at 'srv-host' cannot be established, the maximum number of server or user connections has been reached"},
    {11283, "REZEZO_REMOTEADDRESSBLOCK", "A connection to the database server at 'srv-host' cannot be established, the client address is blocked"},
    {11284, "REZEZO_REMOTECALLBACK", "An unknown error occurred"},
    {11285, "REZEZO_REMOTECALLBACKERR", "A server callback error occurred for the database server at 'srv-host'"},
    {11286, "REZEZO_REMOTEVERSION", "A call to the database server at 'srv-host' failed, the client engine version does not match the server"},
    {11287, "REZEZO_REMOTEINVLOGIN", "A connection to the database server at 'srv-host' cannot be established, the login information provided is invalid"},
    {11288, "REZEZO_REMOTENOTAUTH", "The user 'usr-ana' is not authorized to perform this operation with the database 'db-main' on the database server at 'srv-host'"},
    {11289, "REZEZO_REMOTENOTADMIN", "The user 'usr-ana' is not authorized to perform administration functions on the database server at 'srv-host'"},
    {11290, "REZEZO_REMOTEINVUSER", "The user name is either invalid or blank"},
    {11291, "REZEZO_REMOTENOUSER", "The user 'usr-ana' does not exist on the database server at 'srv-host'"},
    {11292, "REZEZO_REMOTEDUPUSER", "The user 'usr-ana' already exists on the database server at 'srv-host'"},
    {11293, "REZEZO_REMOTEINVDB", "The database name or directory is either invalid or blank"},
    {11294, "REZEZO_REMOTENODB", "The database 'db-main' does not exist on the database server at 'srv-host'"},
    {11295, "REZEZO_REMOTEDUPDB", "The database 'db-main' already exists on the database server at 'srv-host'"},
    {11296, "REZEZO_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
    {11297, "REZEZO_REMOTENODBUSER", "The database user 'usr-ana' does not exist for the database 'db-main' on the database server at 'srv-host'"},
    {11298, "REZEZO_REMOTEDUPDBUSER", "The database user 'usr-ana' already exists for the database 'db-main' on the database server at 'srv-host'"},
    {11299, "", "The procedure name is either invalid or blank"},
    {11300, "", "The procedure 'proc-Obracun' does not exist on the database server at 'srv-host'"},
    {11301, "", "The procedure 'proc-Obracun' already exists on the database server at 'srv-host'"},
    {11302, "", "The procedure user name is either invalid or blank"},
    {11303, "", "The procedure user 'usr-ana' does not exist for the database 'proc-Obracun' on the database server at 'srv-host'"},
    {11304, "", "The procedure user 'usr-ana' already exists for the database 'proc-Obracun' on the database server at 'srv-host'"},
    {11305, "", "The event name is either invalid or blank"},
    {11306, "", "The event 'evt-Nocni' does not exist on the database server at 'srv-host'"},
    {11307, "", "The event 'evt-Nocni' already exists on the database server at 'srv-host'"},
    {11308, "REZEZO_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at 'srv-host'"},
    {11309, "REZEZO_IMPORTERROR", "An error occurred during the import into the table 'tbl-artikli' - msg-text"},
    {11310, "REZEZO_EXPORTERROR", "An error occurred during the export from the table 'tbl-artikli' - msg-text"},
    {11312, "REZEZO_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table 'tbl-artikli' - msg-text"},
    {11313, "REZEZO_SAVESTREAMERROR", "An error occurred during the saving of the table 'tbl-artikli' to a stream - msg-text"},
    {11314, "REZEZO_TRIGGERERROR", "An error occurred during a trigger on the table 'tbl-artikli' - msg-text"},
    {11949, "REZEZO_SQLPARSE", "SQL parsing error - msg-text at line 7, column 93"},
    {11950, "REZEZO_SQLEXEC", "SQL execution error - msg-text"},
    {12035, "REZEZO_OLDVERSION", "The table 'tbl-artikli' is not the correct version"},
    {12036, "REZEZO_BADSIGNATURE", "The table or backup file 'tbl-artikli' is not valid"},
    {12292, "REZEZO_SEARCHCOLREQD", "Invalid field 'fld-Naziv' specified for the index 'idx-Prvi' in the table 'tbl-artikli'"},
    {13060, "REZEZO_TABLEEXISTS", "The table 'tbl-artikli' already exists"},
    {15001, "REZEZO_COMPRESS", "Error compressing data"},
    {15002, "REZEZO_UNCOMPRESS", "Error uncompressing data"},
    {15878, "REZEZO_CANNOTLOADLDDRV", "The locale support for the table 'tbl-artikli' is not available or installed"},
};

// Raises Code with the one fixed context that the table's messages were written from, and returns
// the caught exception. Changing any value here means changing the rows that quote it. For example
// "idx-Prvi" appears in the messages of 9729 and 10022.
EREZEZOEngineError RaiseWithContext(rezezo::TDataEngine& E, TErrorCode Code) {
    // errno is set directly before SetOSError, because any library call in between could overwrite
    // it. ENOSPC has no engine code of its own, and its number, 28, is what the message of 11047
    // prints.
    errno = ENOSPC;
    E.SetOSError();
    // The socket number is passed in rather than read from the system, and the test expects the
    // same 10054 back in the exception.
    E.SetSocketError(10054);
    return korvex::testing::CatchEngineError([&] {
        // The argument order is server, user, database, table, field, index, message, procedure,
        // event, line, column. Nine neighbouring arguments are texts, so the compiler would not
        // notice two of them swapped; the values all differ so that a swap makes a comparison
        // fail.
        E.RaiseError(Code, "srv-host", "usr-ana", "db-main", "tbl-artikli", "fld-Naziv",
                     "idx-Prvi", "msg-text", "proc-Obracun", "evt-Nocni", 7, 93);
    });
}

// Runs each row through the whole path: raise, catch, then compare the exception's text and
// fields, and the engine's own answers for the same code.
TEST(ErrorCodes, EveryCodeFormatsItsMessageFromTheRecord) {
    korvex::testing::InstalledEngine Fixture;
    auto& E = Fixture.engine();
    // Guards the table against lost or extra rows. A new code needs a row above and a higher
    // number here. ASSERT stops the test at once, since the loop would prove little with an
    // incomplete table.
    ASSERT_EQ(std::size(AllErrors), 113u);
    for (const ExpectedError& Want : AllErrors) {
        // Adds the code to any failure reported in this pass, as the checks below share their line
        // numbers between all rows.
        SCOPED_TRACE(Want.Code);
        // The context is raised again for each row, because the pending OS and socket numbers are
        // taken over at a raise and have to be set anew before the next one.
        const EREZEZOEngineError Error = RaiseWithContext(E, Want.Code);
        EXPECT_EQ(Error.ErrorCode, Want.Code);
        // EXPECT_STREQ compares the characters, where EXPECT_EQ on two char pointers would compare
        // addresses. For code 15001 the expected text is "REZEZO Engine Error # 15001 Error
        // compressing data".
        EXPECT_STREQ(Error.what(),
                     ("REZEZO Engine Error # " + std::to_string(Want.Code) + " " + Want.Message).c_str());
        // This call gets only the code, so the names in the result must come from the context the
        // engine kept from the raise just above. It therefore has to follow that raise, and gives
        // the text without the prefix.
        EXPECT_EQ(E.ErrorMessage(Want.Code), Want.Message);
        EXPECT_EQ(E.ErrorName(Want.Code), Want.Name);
        // The literal 28 is the value of ENOSPC on Linux. The row for 11047 contains the same
        // literal, so both depend on that platform value.
        EXPECT_EQ(Error.OSErrorCode, 28);
        EXPECT_EQ(Error.SocketErrorCode, 10054);
        // The context fields are checked for every code, including those whose message quotes none
        // of them, such as 15001. A handler can thus read the table or user name whatever the text
        // says.
        EXPECT_EQ(Error.ErrorServerName, "srv-host");
        EXPECT_EQ(Error.ErrorUserName, "usr-ana");
        EXPECT_EQ(Error.ErrorDatabaseName, "db-main");
        EXPECT_EQ(Error.ErrorTableName, "tbl-artikli");
        EXPECT_EQ(Error.ErrorFieldName, "fld-Naziv");
        EXPECT_EQ(Error.ErrorIndexName, "idx-Prvi");
        EXPECT_EQ(Error.ErrorMessage, "msg-text");
        EXPECT_EQ(Error.ErrorProcedureName, "proc-Obracun");
        EXPECT_EQ(Error.ErrorEventName, "evt-Nocni");
        // Only the messages of 10051 and 11949 print the line and column, yet the exception has to
        // carry both for the other codes too.
        EXPECT_EQ(Error.ErrorLine, 7);
        EXPECT_EQ(Error.ErrorColumn, 93);
    }
}

// The counterpart of the table test: 65536 possible codes less the 113 listed leaves 65423 that
// must be unknown. A code added to the engine without a row in the table fails here, as would a
// text for 11311, which lies between two listed codes.
TEST(ErrorCodes, CodesOutsideTheTableAreUnknownAndNameless) {
    std::set<TErrorCode> Known;
    for (const ExpectedError& Want : AllErrors)
        Known.insert(Want.Code);
    rezezo::TErrorRecord Record;
    // With a table name set, a code that wrongly picked up a table message would show 't' in its
    // text. The expected text quotes no field, so the name must not appear.
    Record.TableName = "t";
    // The counter is wider than TErrorCode on purpose. A 16-bit counter would wrap from 65535 to
    // 0, the condition would stay true and the loop would not end.
    for (unsigned Code = 0; Code <= 0xFFFF; ++Code) {
        if (Known.count(static_cast<TErrorCode>(Code)))
            continue;
        // ASSERT ends the test at the first wrong code, where EXPECT could print tens of thousands
        // of failures. The code is streamed as unsigned, so it reads as a number.
        ASSERT_EQ(rezezo::FormatErrorMessage(static_cast<TErrorCode>(Code), Record),
                  "An unknown error occurred") << Code;
        // The name is checked as well because the text alone does not tell an unlisted code from a
        // listed one: 0 and 11284 have the same unknown text but do have names.
        ASSERT_EQ(rezezo::ErrorName(static_cast<TErrorCode>(Code)), "") << Code;
    }
}

// Spells out one complete message for a common error, independent of the table. Only the table and
// index are given, so it also shows that empty context fields leave no trace in a text that does
// not use them.
TEST(ErrorCodes, KeyViolationReadsAsUsersSeeIt) {
    korvex::testing::InstalledEngine Fixture;
    const EREZEZOEngineError Error = korvex::testing::CatchEngineError([&] {
        Fixture.engine().RaiseError(rezezo::REZEZO_KEYVIOL, "", "", "", "customer", "", "ByName",
                                    "", "", "", 0, 0);
    });
    EXPECT_STREQ(Error.what(),
                 "REZEZO Engine Error # 9729 Duplicate key found in the index 'ByName' of the "
                 "table 'customer'");
}

// Field values are arguments, never format strings.
TEST(ErrorCodes, PercentSignsInFieldsAreCopiedLiterally) {
    // The formatter is called directly, as only the handling of the field values matters here and
    // no engine state is needed.
    rezezo::TErrorRecord Record;
    // If this value were ever used as a format, %s and %u would read arguments that were not
    // passed and %n would write to memory. The expected text holds the six characters unchanged.
    Record.IndexName = "%s%u%n";
    // The percent sign ends up just before the closing quote of the message, so a second
    // formatting pass over the finished text would take the two together as the start of a
    // conversion.
    Record.TableName = "100%";
    EXPECT_EQ(rezezo::FormatErrorMessage(rezezo::REZEZO_KEYVIOL, Record),
              "Duplicate key found in the index '%s%u%n' of the table '100%'");
}

// The record keeps Line and Column as signed 32-bit numbers, but the message prints them as
// unsigned: -1 becomes 2^32 - 1 = 4294967295. A zero is printed like any other number and the
// "column" part is not dropped.
TEST(ErrorCodes, NumbersPrintUnsigned) {
    rezezo::TErrorRecord Record;
    Record.Message = "m";
    Record.Line = -1;
    Record.Column = 0;
    EXPECT_EQ(rezezo::FormatErrorMessage(rezezo::REZEZO_SQLPARSE, Record),
              "SQL parsing error - m at line 4294967295, column 0");
}

// Two limits apply one after the other: each text is first cut from 300 to 255 bytes when it
// enters the context, then the finished message is cut to 254.
TEST(ErrorCodes, LongNamesAreCutToShortStringsAndTheMessageTo254) {
    korvex::testing::InstalledEngine Fixture;
    // Nine names of 300 bytes, each of its own letter: each is kept as 255.
    std::string Names[9];
    // Gives the letters 'a' to 'i' in RaiseError's argument order, so index 4, the field name, is
    // all 'e'. A value that lands in the wrong field shows by its letter.
    for (int I = 0; I < 9; ++I)
        Names[I] = std::string(300, static_cast<char>('a' + I));
    // This code is used because its message quotes the field name first, so a single long name is
    // enough to run past the message limit.
    const EREZEZOEngineError Error = korvex::testing::CatchEngineError([&] {
        Fixture.engine().RaiseError(rezezo::REZEZO_INVALIDIDXDESC, Names[0], Names[1], Names[2],
                                    Names[3], Names[4], Names[5], Names[6], Names[7], Names[8],
                                    0, 0);
    });
    const std::string Prefix = "REZEZO Engine Error # 10023 ";
    const std::string What = Error.what();
    // The limit covers the message alone and the prefix comes on top: 28 + 254 = 282 bytes.
    ASSERT_EQ(What.size(), Prefix.size() + 254);
    // "Invalid field number '" and then the field name, cut by the message limit.
    const std::string Lead = "Invalid field number '";
    // The lead takes 22 bytes, which leaves 254 - 22 = 232 of the 255 kept letters. The closing
    // quote, the index name and the table name fall behind the cut.
    EXPECT_EQ(What, Prefix + Lead + std::string(254 - Lead.size(), 'e'));
    const std::string* Fields[9] = {&Error.ErrorServerName, &Error.ErrorUserName,
                                    &Error.ErrorDatabaseName, &Error.ErrorTableName,
                                    &Error.ErrorFieldName, &Error.ErrorIndexName,
                                    &Error.ErrorMessage, &Error.ErrorProcedureName,
                                    &Error.ErrorEventName};
    // Each field must still hold 255 bytes, although the message had room for only 232 of the
    // field name. Cutting the message must not shorten the context.
    for (int I = 0; I < 9; ++I)
        EXPECT_EQ(*Fields[I], std::string(255, static_cast<char>('a' + I))) << I;
}

// Checks both overloads against the same cases: the one that is given a number and the one that
// reads errno.
TEST(ErrorCodes, OSErrorNumbersMapToEngineCodes) {
    // Several OS errors share one engine code, for example ENOENT and ENOTDIR. EAGAIN and
    // EWOULDBLOCK are the same number on Linux, which is harmless in a list but would be a
    // duplicate label in a switch. The last four cases have no code of their own and fall to
    // 11047; 0 is among them, so the mapping cannot be used to ask whether an error happened at
    // all.
    const struct {
        int OSError;
        TErrorCode Code;
    } Cases[] = {
        {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012},
        {EACCES, 11013}, {EPERM, 11013},   {EEXIST, 11013}, {EROFS, 11013},
        {EBUSY, 11013},  {EAGAIN, 11013},  {EWOULDBLOCK, 11013}, {EBADF, 11014},
        {ENOMEM, 11016}, {ENODEV, 11023},  {ENXIO, 11023},  {EXDEV, 11025},
        {ENOSPC, 11047}, {EINTR, 11047},   {0, 11047},      {-1, 11047},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(rezezo::OSErrorToEngineError(Case.OSError), Case.Code) << Case.OSError;
        // Set right before the call that reads it, since the check above may have run library code
        // that changes errno.
        errno = Case.OSError;
        EXPECT_EQ(rezezo::OSErrorToEngineError(), Case.Code) << Case.OSError;
        // The overload without an argument only reads errno, so a caller can still pick up the
        // original number afterwards. This holds for the unlisted values 0 and -1 too.
        EXPECT_EQ(errno, Case.OSError);
    }
}

}  // namespace
