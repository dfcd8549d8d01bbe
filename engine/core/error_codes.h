// Engine error codes, the error record that gives an error its context, and
// the code table that turns a code and a record into the message users see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rezezo {

using TErrorCode = std::uint16_t;

// The context of the last raised error. The nine texts are short strings.
struct TErrorRecord {
    TErrorCode ErrorCode = 0;
    std::int32_t OSError = 0;      // pending OS error (errno) taken over at the raise
    std::int32_t SocketError = 0;  // pending socket error taken over at the raise
    std::string ServerName;
    std::string UserName;
    std::string DatabaseName;      // database name, or directory without trailing "/"
    std::string TableName;         // table name, or a file name for file errors
    std::string FieldName;
    std::string IndexName;
    std::string Message;           // parser, filter, exception or server text
    std::string ProcedureName;
    std::string EventName;
    std::int32_t Line = 0;
    std::int32_t Column = 0;
};

// Longest formatted message: a short string less one byte for the zero
// terminator that the message buffer of the engine keeps.
inline constexpr std::size_t ErrorMessageMax = 254;

// The text of a code without a message of its own.
inline constexpr const char* UnknownErrorText = "An unknown error occurred";

// The message of Code filled from Record's fields; field values are only
// ever arguments of the fixed table texts. At most ErrorMessageMax bytes.
std::string FormatErrorMessage(TErrorCode Code, const TErrorRecord& Record);

// The symbolic name of Code, empty when it has none.
std::string ErrorName(TErrorCode Code);

// The engine code for an OS error number (errno); any unlisted number,
// 0 included, is REZEZO_OSUNKNOWN.
TErrorCode OSErrorToEngineError(int OSError);

// The engine code for the calling thread's current errno; changes nothing.
TErrorCode OSErrorToEngineError();

// The codes. 11299-11307 have no symbolic name in the engine's table
// (ErrorName gives ""); their constants are for our own code only.
inline constexpr TErrorCode REZEZO_NONE = 0;
inline constexpr TErrorCode REZEZO_BOF = 8705;
inline constexpr TErrorCode REZEZO_EOF = 8706;
inline constexpr TErrorCode REZEZO_KEYORRECDELETED = 8708;
inline constexpr TErrorCode REZEZO_NOCURRREC = 8709;
inline constexpr TErrorCode REZEZO_RECNOTFOUND = 8710;
inline constexpr TErrorCode REZEZO_ENDOFBLOB = 8711;
inline constexpr TErrorCode REZEZO_HEADERCORRUPT = 8961;
inline constexpr TErrorCode REZEZO_FILECORRUPT = 8962;
inline constexpr TErrorCode REZEZO_MEMOCORRUPT = 8963;
inline constexpr TErrorCode REZEZO_INDEXCORRUPT = 8965;
inline constexpr TErrorCode REZEZO_READERR = 9217;
inline constexpr TErrorCode REZEZO_WRITEERR = 9218;
inline constexpr TErrorCode REZEZO_RECTOOBIG = 9477;
inline constexpr TErrorCode REZEZO_TABLEFULL = 9479;
inline constexpr TErrorCode REZEZO_DATABASEFULL = 9480;
inline constexpr TErrorCode REZEZO_INTERNALLIMIT = 9482;
inline constexpr TErrorCode REZEZO_INDEXLIMIT = 9487;
inline constexpr TErrorCode REZEZO_FLDLIMIT = 9492;
inline constexpr TErrorCode REZEZO_OPENBLOBLIMIT = 9494;
inline constexpr TErrorCode REZEZO_BLOBLIMIT = 9498;
inline constexpr TErrorCode REZEZO_KEYVIOL = 9729;
inline constexpr TErrorCode REZEZO_MINVALERR = 9730;
inline constexpr TErrorCode REZEZO_MAXVALERR = 9731;
inline constexpr TErrorCode REZEZO_REQDERR = 9732;
inline constexpr TErrorCode REZEZO_OUTOFRANGE = 9985;
inline constexpr TErrorCode REZEZO_PRIMARYKEYREDEFINE = 9993;
inline constexpr TErrorCode REZEZO_INVALIDBLOBOFFSET = 9998;
inline constexpr TErrorCode REZEZO_INVALIDFLDTYPE = 10000;
inline constexpr TErrorCode REZEZO_INVALIDVCHKSTRUCT = 10006;
inline constexpr TErrorCode REZEZO_INDEXNAMEREQUIRED = 10010;
inline constexpr TErrorCode REZEZO_INVALIDPASSWORD = 10015;
inline constexpr TErrorCode REZEZO_INVALIDINDEXNAME = 10022;
inline constexpr TErrorCode REZEZO_INVALIDIDXDESC = 10023;
inline constexpr TErrorCode REZEZO_INVALIDKEY = 10026;
inline constexpr TErrorCode REZEZO_INDEXEXISTS = 10027;
inline constexpr TErrorCode REZEZO_INVALIDBLOBLEN = 10029;
inline constexpr TErrorCode REZEZO_INVALIDBLOBHANDLE = 10030;
inline constexpr TErrorCode REZEZO_TABLEOPEN = 10031;
inline constexpr TErrorCode REZEZO_INVALIDFIELDNAME = 10038;
inline constexpr TErrorCode REZEZO_NOSUCHFILTER = 10050;
inline constexpr TErrorCode REZEZO_INVALIDFILTER = 10051;
inline constexpr TErrorCode REZEZO_LOCKREADLOCK = 10221;
inline constexpr TErrorCode REZEZO_LOCKREADUNLOCK = 10222;
inline constexpr TErrorCode REZEZO_LOCKWRITELOCK = 10223;
inline constexpr TErrorCode REZEZO_LOCKWRITEUNLOCK = 10224;
inline constexpr TErrorCode REZEZO_READLOCK = 10225;
inline constexpr TErrorCode REZEZO_READUNLOCK = 10226;
inline constexpr TErrorCode REZEZO_WRITELOCK = 10227;
inline constexpr TErrorCode REZEZO_WRITEUNLOCK = 10228;
inline constexpr TErrorCode REZEZO_TRANSLOCK = 10229;
inline constexpr TErrorCode REZEZO_TRANSUNLOCK = 10230;
inline constexpr TErrorCode REZEZO_LOCKED = 10241;
inline constexpr TErrorCode REZEZO_UNLOCKFAILED = 10242;
inline constexpr TErrorCode REZEZO_NEEDEXCLACCESS = 10253;
inline constexpr TErrorCode REZEZO_RECLOCKFAILED = 10258;
inline constexpr TErrorCode REZEZO_NOTSUFFTABLERIGHTS = 10498;
inline constexpr TErrorCode REZEZO_NOTABLOB = 10753;
inline constexpr TErrorCode REZEZO_OSENOENT = 11010;
inline constexpr TErrorCode REZEZO_OSEMFILE = 11012;
inline constexpr TErrorCode REZEZO_OSEACCES = 11013;
inline constexpr TErrorCode REZEZO_OSEBADF = 11014;
inline constexpr TErrorCode REZEZO_OSENOMEM = 11016;
inline constexpr TErrorCode REZEZO_OSENODEV = 11023;
inline constexpr TErrorCode REZEZO_OSENOTSAM = 11025;
inline constexpr TErrorCode REZEZO_OSUNKNOWN = 11047;
inline constexpr TErrorCode REZEZO_REMOTECOMMLOST = 11276;
inline constexpr TErrorCode REZEZO_REMOTEENCRYPTREQ = 11277;
// Ours, in the remote group: a request went out whole and its reply was
// lost, so whether the server carried it out is not known.
inline constexpr TErrorCode REZEZO_REMOTEOUTCOMEUNKNOWN = 11278;
inline constexpr TErrorCode REZEZO_REMOTEUNKNOWN = 11279;
inline constexpr TErrorCode REZEZO_REMOTECONNECT = 11280;
inline constexpr TErrorCode REZEZO_REMOTENOLOGIN = 11281;
inline constexpr TErrorCode REZEZO_REMOTEMAXCONNECT = 11282;
inline constexpr TErrorCode REZEZO_REMOTEADDRESSBLOCK = 11283;
inline constexpr TErrorCode REZEZO_REMOTECALLBACK = 11284;
inline constexpr TErrorCode REZEZO_REMOTECALLBACKERR = 11285;
inline constexpr TErrorCode REZEZO_REMOTEVERSION = 11286;
inline constexpr TErrorCode REZEZO_REMOTEINVLOGIN = 11287;
inline constexpr TErrorCode REZEZO_REMOTENOTAUTH = 11288;
inline constexpr TErrorCode REZEZO_REMOTENOTADMIN = 11289;
inline constexpr TErrorCode REZEZO_REMOTEINVUSER = 11290;
inline constexpr TErrorCode REZEZO_REMOTENOUSER = 11291;
inline constexpr TErrorCode REZEZO_REMOTEDUPUSER = 11292;
inline constexpr TErrorCode REZEZO_REMOTEINVDB = 11293;
inline constexpr TErrorCode REZEZO_REMOTENODB = 11294;
inline constexpr TErrorCode REZEZO_REMOTEDUPDB = 11295;
inline constexpr TErrorCode REZEZO_REMOTEINVDBUSER = 11296;
inline constexpr TErrorCode REZEZO_REMOTENODBUSER = 11297;
inline constexpr TErrorCode REZEZO_REMOTEDUPDBUSER = 11298;
inline constexpr TErrorCode REZEZO_REMOTEINVPROC = 11299;
inline constexpr TErrorCode REZEZO_REMOTENOPROC = 11300;
inline constexpr TErrorCode REZEZO_REMOTEDUPPROC = 11301;
inline constexpr TErrorCode REZEZO_REMOTEINVPROCUSER = 11302;
inline constexpr TErrorCode REZEZO_REMOTENOPROCUSER = 11303;
inline constexpr TErrorCode REZEZO_REMOTEDUPPROCUSER = 11304;
inline constexpr TErrorCode REZEZO_REMOTEINVEVENT = 11305;
inline constexpr TErrorCode REZEZO_REMOTENOEVENT = 11306;
inline constexpr TErrorCode REZEZO_REMOTEDUPEVENT = 11307;
inline constexpr TErrorCode REZEZO_REMOTEINVREQUEST = 11308;
inline constexpr TErrorCode REZEZO_IMPORTERROR = 11309;
inline constexpr TErrorCode REZEZO_EXPORTERROR = 11310;
inline constexpr TErrorCode REZEZO_LOADSTREAMERROR = 11312;
inline constexpr TErrorCode REZEZO_SAVESTREAMERROR = 11313;
inline constexpr TErrorCode REZEZO_TRIGGERERROR = 11314;
inline constexpr TErrorCode REZEZO_SQLPARSE = 11949;
inline constexpr TErrorCode REZEZO_SQLEXEC = 11950;
inline constexpr TErrorCode REZEZO_OLDVERSION = 12035;
inline constexpr TErrorCode REZEZO_BADSIGNATURE = 12036;
inline constexpr TErrorCode REZEZO_SEARCHCOLREQD = 12292;
inline constexpr TErrorCode REZEZO_TABLEEXISTS = 13060;
inline constexpr TErrorCode REZEZO_COMPRESS = 15001;
inline constexpr TErrorCode REZEZO_UNCOMPRESS = 15002;
inline constexpr TErrorCode REZEZO_CANNOTLOADLDDRV = 15878;

}  // namespace rezezo
