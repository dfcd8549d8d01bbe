/*
 * Turns engine error codes into message texts and names, and operating system errors into engine
 * codes. Texts and names come from one constant table sorted by code, which is searched by
 * halving. Each entry lists the record fields that fill its placeholders, and formatting copies
 * the text while replacing them in order. The formatting loop makes no checks of its own, because
 * a compile-time check has already proved the order of the table and the match between
 * placeholders and fields. The mapping of system errors stands apart from the table and is a plain
 * switch.
 */
#include "engine/core/error_codes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <string_view>

namespace rezezo {
namespace {

// A record field that fills one placeholder of a message text.
enum class TErrorField : std::uint8_t {
    // Each value stands for the TErrorRecord member that AppendField reads. A new value needs a
    // case there, and also a place in IsNumberField if it prints as a number.
    ServerName, UserName, DatabaseName, TableName, FieldName, IndexName,
    Message, ProcedureName, EventName, OSError, Line, Column
};

// Decides which placeholder a field may fill: these three need "%u", all others "%s".
// PlaceholdersMatch relies on it, so a number field paired with "%s" stops the build.
constexpr bool IsNumberField(TErrorField Field) {
    return Field == TErrorField::OSError || Field == TErrorField::Line || Field == TErrorField::Column;
}

// One row of the table. Text and Fields belong together: the first placeholder takes Fields[0],
// the second Fields[1], and so on. Changing the word order of a text may therefore require
// reordering its fields. The compiler notices a swap of a text and a number, but not a swap of two
// text fields such as the index name and the table name.
struct TErrorEntry {
    // The sort key of the table; it must be unique, since the lookup returns a single entry.
    TErrorCode Code;
    // Must not be null even when there is no name, because TableIsSound reads its first character
    // and ErrorName builds a string from it.
    const char* Name;                   // "" when the code has no name
    // With null here FormatErrorMessage falls back to UnknownErrorText, just as it does for a code
    // that is not in the table.
    const char* Text;                   // nullptr when the code has no text
    // Four is the most a row can hold, and REZEZO_INVALIDFILTER uses all of them: table, message,
    // line and column. Unused places are zero-initialized and so equal ServerName, which means
    // that only FieldCount tells where the list ends.
    std::array<TErrorField, 4> Fields;  // fill "%s" (texts) and "%u" (numbers) in order
    std::uint8_t FieldCount;
};

using F = TErrorField;

// Sorted by code.
constexpr TErrorEntry ErrorTable[] = {
    {REZEZO_NONE, "REZEZO_NONE", nullptr, {}, 0},
    {REZEZO_BOF, "REZEZO_BOF", "Beginning of table '%s' unexpectedly encountered", {F::TableName}, 1},
    {REZEZO_EOF, "REZEZO_EOF", "End of table '%s' unexpectedly encountered", {F::TableName}, 1},
    {REZEZO_KEYORRECDELETED, "REZEZO_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {F::TableName}, 1},
    {REZEZO_NOCURRREC, "REZEZO_NOCURRREC", "No current record in the table '%s'", {F::TableName}, 1},
    {REZEZO_RECNOTFOUND, "REZEZO_RECNOTFOUND", "Record not found in the table '%s'", {F::TableName}, 1},
    {REZEZO_ENDOFBLOB, "REZEZO_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {F::TableName}, 1},
    {REZEZO_HEADERCORRUPT, "REZEZO_HEADERCORRUPT", "Header information corrupt in the table '%s'", {F::TableName}, 1},
    {REZEZO_FILECORRUPT, "REZEZO_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {F::TableName}, 1},
    {REZEZO_MEMOCORRUPT, "REZEZO_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {F::TableName}, 1},
    {REZEZO_INDEXCORRUPT, "REZEZO_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {F::TableName}, 1},
    {REZEZO_READERR, "REZEZO_READERR", "Error reading from the table or backup file '%s'", {F::TableName}, 1},
    {REZEZO_WRITEERR, "REZEZO_WRITEERR", "Error writing to the table or backup file '%s'", {F::TableName}, 1},
    {REZEZO_RECTOOBIG, "REZEZO_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {F::TableName}, 1},
    {REZEZO_TABLEFULL, "REZEZO_TABLEFULL", "The table '%s' is full and cannot contain any more data", {F::TableName}, 1},
    {REZEZO_DATABASEFULL, "REZEZO_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {F::DatabaseName}, 1},
    {REZEZO_INTERNALLIMIT, "REZEZO_INTERNALLIMIT", "Too many filters defined for the table '%s'", {F::TableName}, 1},
    {REZEZO_INDEXLIMIT, "REZEZO_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {F::TableName}, 1},
    {REZEZO_FLDLIMIT, "REZEZO_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {F::TableName}, 1},
    {REZEZO_OPENBLOBLIMIT, "REZEZO_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {F::TableName}, 1},
    {REZEZO_BLOBLIMIT, "REZEZO_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {F::TableName}, 1},
    {REZEZO_KEYVIOL, "REZEZO_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {F::IndexName, F::TableName}, 2},
    {REZEZO_MINVALERR, "REZEZO_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {F::FieldName, F::TableName}, 2},
    {REZEZO_MAXVALERR, "REZEZO_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {F::FieldName, F::TableName}, 2},
    {REZEZO_REQDERR, "REZEZO_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {F::FieldName, F::TableName}, 2},
    {REZEZO_OUTOFRANGE, "REZEZO_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {F::FieldName, F::TableName}, 2},
    {REZEZO_PRIMARYKEYREDEFINE, "REZEZO_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {F::TableName}, 1},
    {REZEZO_INVALIDBLOBOFFSET, "REZEZO_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {F::TableName}, 1},
    {REZEZO_INVALIDFLDTYPE, "REZEZO_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {F::FieldName, F::TableName}, 2},
    {REZEZO_INVALIDVCHKSTRUCT, "REZEZO_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {F::FieldName, F::TableName}, 2},
    {REZEZO_INDEXNAMEREQUIRED, "REZEZO_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {F::TableName}, 1},
    {REZEZO_INVALIDPASSWORD, "REZEZO_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {F::TableName}, 1},
    {REZEZO_INVALIDINDEXNAME, "REZEZO_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {F::IndexName, F::TableName}, 2},
    {REZEZO_INVALIDIDXDESC, "REZEZO_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {F::FieldName, F::IndexName, F::TableName}, 3},
    {REZEZO_INVALIDKEY, "REZEZO_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {F::IndexName, F::TableName}, 2},
    {REZEZO_INDEXEXISTS, "REZEZO_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {F::IndexName, F::TableName}, 2},
    {REZEZO_INVALIDBLOBLEN, "REZEZO_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {F::TableName}, 1},
    {REZEZO_INVALIDBLOBHANDLE, "REZEZO_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {F::TableName}, 1},
    {REZEZO_TABLEOPEN, "REZEZO_TABLEOPEN", "The table '%s' is already in use", {F::TableName}, 1},
    {REZEZO_INVALIDFIELDNAME, "REZEZO_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {F::FieldName, F::TableName}, 2},
    {REZEZO_NOSUCHFILTER, "REZEZO_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {F::TableName}, 1},
    {REZEZO_INVALIDFILTER, "REZEZO_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {F::TableName, F::Message, F::Line, F::Column}, 4},
    {REZEZO_LOCKREADLOCK, "REZEZO_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {F::DatabaseName}, 1},
    {REZEZO_LOCKREADUNLOCK, "REZEZO_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {F::DatabaseName}, 1},
    {REZEZO_LOCKWRITELOCK, "REZEZO_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {F::DatabaseName}, 1},
    {REZEZO_LOCKWRITEUNLOCK, "REZEZO_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {F::DatabaseName}, 1},
    {REZEZO_READLOCK, "REZEZO_READLOCK", "Cannot read lock the table '%s'", {F::TableName}, 1},
    {REZEZO_READUNLOCK, "REZEZO_READUNLOCK", "Cannot read unlock the table '%s'", {F::TableName}, 1},
    {REZEZO_WRITELOCK, "REZEZO_WRITELOCK", "Cannot write lock the table '%s'", {F::TableName}, 1},
    {REZEZO_WRITEUNLOCK, "REZEZO_WRITEUNLOCK", "Cannot write unlock the table '%s'", {F::TableName}, 1},
    {REZEZO_TRANSLOCK, "REZEZO_TRANSLOCK", "Transaction cannot lock the database '%s'", {F::DatabaseName}, 1},
    {REZEZO_TRANSUNLOCK, "REZEZO_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {F::DatabaseName}, 1},
    {REZEZO_LOCKED, "REZEZO_LOCKED", "Cannot lock the table '%s'", {F::TableName}, 1},
    {REZEZO_UNLOCKFAILED, "REZEZO_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {F::TableName}, 1},
    {REZEZO_NEEDEXCLACCESS, "REZEZO_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {F::TableName}, 1},
    {REZEZO_RECLOCKFAILED, "REZEZO_RECLOCKFAILED", "Cannot lock record in the table '%s'", {F::TableName}, 1},
    {REZEZO_NOTSUFFTABLERIGHTS, "REZEZO_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {F::TableName}, 1},
    {REZEZO_NOTABLOB, "REZEZO_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {F::FieldName, F::TableName}, 2},
    {REZEZO_OSENOENT, "REZEZO_OSENOENT", "Table or backup file '%s' does not exist", {F::TableName}, 1},
    {REZEZO_OSEMFILE, "REZEZO_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {F::TableName}, 1},
    {REZEZO_OSEACCES, "REZEZO_OSEACCES", "Access denied to table or backup file '%s'", {F::TableName}, 1},
    {REZEZO_OSEBADF, "REZEZO_OSEBADF", "Invalid operating system file handle for the table '%s'", {F::TableName}, 1},
    {REZEZO_OSENOMEM, "REZEZO_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}, 0},
    {REZEZO_OSENODEV, "REZEZO_OSENODEV", "Access denied to logical operating system device for the table '%s'", {F::TableName}, 1},
    {REZEZO_OSENOTSAM, "REZEZO_OSENOTSAM", "The table or backup file '%s' has been moved", {F::TableName}, 1},
    {REZEZO_OSUNKNOWN, "REZEZO_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {F::OSError, F::TableName}, 2},
    {REZEZO_REMOTECOMMLOST, "REZEZO_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {F::ServerName}, 1},
    {REZEZO_REMOTEENCRYPTREQ, "REZEZO_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {F::ServerName}, 1},
    {REZEZO_REMOTEOUTCOMEUNKNOWN, "REZEZO_REMOTEOUTCOMEUNKNOWN", "The connection to the database server at '%s' was lost before its answer came, and whether the server carried out the request is not known", {F::ServerName}, 1},
    {REZEZO_REMOTEUNKNOWN, "REZEZO_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {F::Message, F::ServerName}, 2},
    {REZEZO_REMOTECONNECT, "REZEZO_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {F::ServerName}, 1},
    {REZEZO_REMOTENOLOGIN, "REZEZO_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {F::ServerName}, 1},
    {REZEZO_REMOTEMAXCONNECT, "REZEZO_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {F::ServerName}, 1},
    {REZEZO_REMOTEADDRESSBLOCK, "REZEZO_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {F::ServerName}, 1},
    {REZEZO_REMOTECALLBACK, "REZEZO_REMOTECALLBACK", nullptr, {}, 0},
    {REZEZO_REMOTECALLBACKERR, "REZEZO_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {F::ServerName}, 1},
    {REZEZO_REMOTEVERSION, "REZEZO_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {F::ServerName}, 1},
    {REZEZO_REMOTEINVLOGIN, "REZEZO_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {F::ServerName}, 1},
    {REZEZO_REMOTENOTAUTH, "REZEZO_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {F::UserName, F::DatabaseName, F::ServerName}, 3},
    {REZEZO_REMOTENOTADMIN, "REZEZO_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {F::UserName, F::ServerName}, 2},
    {REZEZO_REMOTEINVUSER, "REZEZO_REMOTEINVUSER", "The user name is either invalid or blank", {}, 0},
    {REZEZO_REMOTENOUSER, "REZEZO_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {F::UserName, F::ServerName}, 2},
    {REZEZO_REMOTEDUPUSER, "REZEZO_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {F::UserName, F::ServerName}, 2},
    {REZEZO_REMOTEINVDB, "REZEZO_REMOTEINVDB", "The database name or directory is either invalid or blank", {}, 0},
    {REZEZO_REMOTENODB, "REZEZO_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {F::DatabaseName, F::ServerName}, 2},
    {REZEZO_REMOTEDUPDB, "REZEZO_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {F::DatabaseName, F::ServerName}, 2},
    {REZEZO_REMOTEINVDBUSER, "REZEZO_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}, 0},
    {REZEZO_REMOTENODBUSER, "REZEZO_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {F::UserName, F::DatabaseName, F::ServerName}, 3},
    {REZEZO_REMOTEDUPDBUSER, "REZEZO_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {F::UserName, F::DatabaseName, F::ServerName}, 3},
    {REZEZO_REMOTEINVPROC, "", "The procedure name is either invalid or blank", {}, 0},
    {REZEZO_REMOTENOPROC, "", "The procedure '%s' does not exist on the database server at '%s'", {F::ProcedureName, F::ServerName}, 2},
    {REZEZO_REMOTEDUPPROC, "", "The procedure '%s' already exists on the database server at '%s'", {F::ProcedureName, F::ServerName}, 2},
    {REZEZO_REMOTEINVPROCUSER, "", "The procedure user name is either invalid or blank", {}, 0},
    {REZEZO_REMOTENOPROCUSER, "", "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {F::UserName, F::ProcedureName, F::ServerName}, 3},
    {REZEZO_REMOTEDUPPROCUSER, "", "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {F::UserName, F::ProcedureName, F::ServerName}, 3},
    {REZEZO_REMOTEINVEVENT, "", "The event name is either invalid or blank", {}, 0},
    {REZEZO_REMOTENOEVENT, "", "The event '%s' does not exist on the database server at '%s'", {F::EventName, F::ServerName}, 2},
    {REZEZO_REMOTEDUPEVENT, "", "The event '%s' already exists on the database server at '%s'", {F::EventName, F::ServerName}, 2},
    {REZEZO_REMOTEINVREQUEST, "REZEZO_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {F::ServerName}, 1},
    {REZEZO_IMPORTERROR, "REZEZO_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {F::TableName, F::Message}, 2},
    {REZEZO_EXPORTERROR, "REZEZO_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {F::TableName, F::Message}, 2},
    {REZEZO_LOADSTREAMERROR, "REZEZO_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {F::TableName, F::Message}, 2},
    {REZEZO_SAVESTREAMERROR, "REZEZO_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {F::TableName, F::Message}, 2},
    {REZEZO_TRIGGERERROR, "REZEZO_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {F::TableName, F::Message}, 2},
    {REZEZO_SQLPARSE, "REZEZO_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {F::Message, F::Line, F::Column}, 3},
    {REZEZO_SQLEXEC, "REZEZO_SQLEXEC", "SQL execution error - %s", {F::Message}, 1},
    {REZEZO_OLDVERSION, "REZEZO_OLDVERSION", "The table '%s' is not the correct version", {F::TableName}, 1},
    {REZEZO_BADSIGNATURE, "REZEZO_BADSIGNATURE", "The table or backup file '%s' is not valid", {F::TableName}, 1},
    {REZEZO_SEARCHCOLREQD, "REZEZO_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {F::FieldName, F::IndexName, F::TableName}, 3},
    {REZEZO_TABLEEXISTS, "REZEZO_TABLEEXISTS", "The table '%s' already exists", {F::TableName}, 1},
    {REZEZO_COMPRESS, "REZEZO_COMPRESS", "Error compressing data", {}, 0},
    {REZEZO_UNCOMPRESS, "REZEZO_UNCOMPRESS", "Error uncompressing data", {}, 0},
    {REZEZO_CANNOTLOADLDDRV, "REZEZO_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {F::TableName}, 1},
};

// Every placeholder of a text is "%s" or "%u" and matches its field's kind.
constexpr bool PlaceholdersMatch(const TErrorEntry& Entry) {
    // An entry without a text has nowhere to put a field, so it is valid only with a count of
    // zero.
    if (Entry.Text == nullptr)
        return Entry.FieldCount == 0;
    std::string_view Text = Entry.Text;
    // Counts the placeholders seen so far and is also the index of the field that the next one
    // takes.
    std::size_t Used = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] != '%')
            continue;
        // Rejects a percent sign that ends the text and a placeholder with no field left for it.
        // The check has to come before the two reads below, which would otherwise run past the
        // text or past the listed fields.
        if (I + 1 == Text.size() || Used == Entry.FieldCount)
            return false;
        // Steps onto the letter after the percent sign, so that the loop's own increment then
        // moves past it. Since only 's' and 'u' are accepted below, "%%" fails, and a text cannot
        // contain a literal percent sign.
        const char Kind = Text[++I];
        const bool Number = IsNumberField(Entry.Fields[Used++]);
        // In the text of REZEZO_OSUNKNOWN, "%u" meets OSError and "%s" meets TableName, so both
        // pass. With the two fields swapped, 'u' would meet a text field and the entry would be
        // rejected.
        if (!((Kind == 's' && !Number) || (Kind == 'u' && Number)))
            return false;
    }
    // Catches the opposite mistake, a field that is listed but has no placeholder in the text.
    return Used == Entry.FieldCount;
}

// Checks the whole table while compiling. The functions below depend on the result: FindError on
// the order, and FormatErrorMessage on the placeholders.
constexpr bool TableIsSound() {
    std::size_t Texts = 0;
    std::size_t Names = 0;
    for (std::size_t I = 0; I < std::size(ErrorTable); ++I) {
        // Comparing with >= rejects equal codes as well as descending ones, so the codes are
        // strictly ascending and free of duplicates. The first entry has no predecessor and is
        // skipped.
        if (I > 0 && ErrorTable[I - 1].Code >= ErrorTable[I].Code)
            return false;
        if (!PlaceholdersMatch(ErrorTable[I]))
            return false;
        // The comparison yields true or false, which adds 1 or 0 to the count.
        Texts += ErrorTable[I].Text != nullptr;
        Names += ErrorTable[I].Name[0] != '\0';
    }
    // Guards against rows lost or added by accident. REZEZO_NONE and REZEZO_REMOTECALLBACK have no
    // text, which leaves 113 - 2 = 111, and nine procedure and event codes have no name, which
    // leaves 113 - 9 = 104. Whoever adds a row must raise the total, and the other two counts if
    // the row has a text or a name.
    return std::size(ErrorTable) == 113 && Texts == 111 && Names == 104;
}
// A table that breaks one of these rules does not compile, so no check is needed at run time.
static_assert(TableIsSound());

// Returns the entry for a code, or null if the table has none. The pointer refers to constant data
// that lasts as long as the program, so nobody has to free it or copy the entry.
const TErrorEntry* FindError(TErrorCode Code) {
    const auto* End = std::end(ErrorTable);
    // Finds the first entry whose code is not less than the one wanted, which takes at most seven
    // comparisons for 113 entries. The result is right only because the table is sorted by code.
    const auto* It = std::lower_bound(std::begin(ErrorTable), End, Code,
                                      [](const TErrorEntry& E, TErrorCode C) { return E.Code < C; });
    // A code above the last entry gives End, which must not be read, so that test comes first. A
    // code that falls into a gap lands on the next higher entry, and the comparison of the codes
    // turns it away.
    return (It != End && It->Code == Code) ? It : nullptr;
}

// Appends one value and nothing else; the quotes around it come from the message text. An empty
// member therefore shows up as '' in the finished message.
void AppendField(std::string& Out, TErrorField Field, const TErrorRecord& R) {
    // Every field has its own case and there is no default, so a compiler that warns about
    // unhandled enum values can point to a new field that was forgotten here.
    switch (Field) {
        case F::ServerName: Out += R.ServerName; return;
        case F::UserName: Out += R.UserName; return;
        case F::DatabaseName: Out += R.DatabaseName; return;
        case F::TableName: Out += R.TableName; return;
        case F::FieldName: Out += R.FieldName; return;
        case F::IndexName: Out += R.IndexName; return;
        case F::Message: Out += R.Message; return;
        case F::ProcedureName: Out += R.ProcedureName; return;
        case F::EventName: Out += R.EventName; return;
        // Numbers print unsigned, as the message texts' "%u" asks.
        case F::OSError: Out += std::to_string(static_cast<std::uint32_t>(R.OSError)); return;
        // The conversion to 32 bits without a sign also applies to negative values: -1 would print
        // as 4294967295.
        case F::Line: Out += std::to_string(static_cast<std::uint32_t>(R.Line)); return;
        case F::Column: Out += std::to_string(static_cast<std::uint32_t>(R.Column)); return;
    }
}

}  // namespace

// Copies the text of the code and puts a record field in place of each placeholder. For
// REZEZO_KEYVIOL with the index "ByName" and the table "orders" it gives: Duplicate key found in
// the index 'ByName' of the table 'orders'. Members of the record that the text does not mention
// are ignored.
std::string FormatErrorMessage(TErrorCode Code, const TErrorRecord& Record) {
    const TErrorEntry* Entry = FindError(Code);
    // Covers two cases with one answer: a code that is not in the table, and one that is listed
    // without a text, such as REZEZO_NONE.
    if (Entry == nullptr || Entry->Text == nullptr)
        return UnknownErrorText;
    std::string Out;
    // The position in Fields. It moves on by one with each placeholder and cannot pass FieldCount,
    // since the table check made the two numbers equal.
    std::size_t Next = 0;
    // The table was checked at compile time: every '%' starts a placeholder.
    for (const char* P = Entry->Text; *P != '\0'; ++P) {
        // Only the text from the table is searched for percent signs. One inside an inserted
        // value, for example a table named "50%s", is copied as it stands and does not consume a
        // field.
        if (*P == '%') {
            AppendField(Out, Entry->Fields[Next++], Record);
            // Skips the letter of the placeholder; together with the loop's own step this moves
            // two characters on. The letter needs no test here, because AppendField picks the
            // format by the field.
            ++P;
        } else {
            Out += *P;
        }
    }
    // The limit applies to the finished message, inserted values included, and the cut takes away
    // its end. In a filter error the line and column follow the message, so a very long message
    // pushes them out first.
    if (Out.size() > ErrorMessageMax)
        Out.resize(ErrorMessageMax);
    return Out;
}

// Gives an empty string both for a code that is not in the table and for one listed without a
// name, so callers cannot tell the two cases apart by the result.
std::string ErrorName(TErrorCode Code) {
    const TErrorEntry* Entry = FindError(Code);
    return Entry != nullptr ? Entry->Name : "";
}

// Folds many system errors into a few engine codes. The exact number is lost in the result, so a
// caller that wants it in the message has to put it into the record's OSError, which the text of
// REZEZO_OSUNKNOWN prints.
TErrorCode OSErrorToEngineError(int OSError) {
    switch (OSError) {
        case ENOENT:
        // A part of the path that is not a directory means that no file can exist below it, so
        // this counts as a missing file.
        case ENOTDIR:
            return REZEZO_OSENOENT;
        case EMFILE:
        // EMFILE is the limit of the process and ENFILE that of the whole system; both mean that
        // no further file can be opened for now.
        case ENFILE:
            return REZEZO_OSEMFILE;
        // Refusals, including sharing and lock conflicts.
        case EACCES:
        case EPERM:
        // An existing file is reported as denied access here, not as REZEZO_TABLEEXISTS. Code that
        // wants to tell the two apart must look at the system error itself.
        case EEXIST:
        case EROFS:
        case EBUSY:
        // This is what a non-blocking attempt reports when it would have to wait, for example for
        // a lock held elsewhere.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // On systems such as Linux the two constants are equal, and a second case with the same
        // value would not compile. The label is therefore added only where they differ.
        case EWOULDBLOCK:
#endif
            return REZEZO_OSEACCES;
        case EBADF:
            return REZEZO_OSEBADF;
        case ENOMEM:
            return REZEZO_OSENOMEM;
        // Both errors say that the device behind the path is missing or cannot be reached.
        case ENODEV:
        case ENXIO:
            return REZEZO_OSENODEV;
        // The system reports this when a rename or a hard link would cross from one file system to
        // another.
        case EXDEV:
            return REZEZO_OSENOTSAM;
        // Zero ends up here too, so "no error" becomes REZEZO_OSUNKNOWN and not REZEZO_NONE. Call
        // this only after an operation has really failed.
        default:
            return REZEZO_OSUNKNOWN;
    }
}

// Reads errno of the calling thread, so it must be called straight after the failed operation. A
// library call in between, even a successful one, may overwrite the value and lead to the wrong
// code.
TErrorCode OSErrorToEngineError() {
    return OSErrorToEngineError(errno);
}

}  // namespace rezezo
