#pragma once
// Engine error codes, their names and messages, the process-wide last-error context,
// and the exception that carries every engine failure to the code above the engine.

#include "platform/Exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr uint16_t CELLAR_NONE = 0;
inline constexpr uint16_t CELLAR_BOF = 8705;
inline constexpr uint16_t CELLAR_EOF = 8706;
inline constexpr uint16_t CELLAR_KEYORRECDELETED = 8708;
inline constexpr uint16_t CELLAR_NOCURRREC = 8709;
inline constexpr uint16_t CELLAR_RECNOTFOUND = 8710;
inline constexpr uint16_t CELLAR_ENDOFBLOB = 8711;
inline constexpr uint16_t CELLAR_HEADERCORRUPT = 8961;
inline constexpr uint16_t CELLAR_FILECORRUPT = 8962;
inline constexpr uint16_t CELLAR_MEMOCORRUPT = 8963;
inline constexpr uint16_t CELLAR_INDEXCORRUPT = 8965;
inline constexpr uint16_t CELLAR_JOURNALCORRUPT = 8966;
inline constexpr uint16_t CELLAR_READERR = 9217;
inline constexpr uint16_t CELLAR_WRITEERR = 9218;
inline constexpr uint16_t CELLAR_FILEDELETEFAIL = 9220;
inline constexpr uint16_t CELLAR_FILENOACCESS = 9221;
inline constexpr uint16_t CELLAR_RECTOOBIG = 9477;
inline constexpr uint16_t CELLAR_TABLEFULL = 9479;
inline constexpr uint16_t CELLAR_INTERNALLIMIT = 9482;
inline constexpr uint16_t CELLAR_INDEXLIMIT = 9487;
inline constexpr uint16_t CELLAR_FLDLIMIT = 9492;
inline constexpr uint16_t CELLAR_OPENBLOBLIMIT = 9494;
inline constexpr uint16_t CELLAR_BLOBLIMIT = 9498;
inline constexpr uint16_t CELLAR_KEYVIOL = 9729;
inline constexpr uint16_t CELLAR_MINVALERR = 9730;
inline constexpr uint16_t CELLAR_MAXVALERR = 9731;
inline constexpr uint16_t CELLAR_REQDERR = 9732;
inline constexpr uint16_t CELLAR_OUTOFRANGE = 9985;
inline constexpr uint16_t CELLAR_PRIMARYKEYREDEFINE = 9993;
inline constexpr uint16_t CELLAR_INVALIDBLOBOFFSET = 9998;
inline constexpr uint16_t CELLAR_INVALIDFLDTYPE = 10000;
inline constexpr uint16_t CELLAR_INVALIDVCHKSTRUCT = 10006;
inline constexpr uint16_t CELLAR_INDEXNAMEREQUIRED = 10010;
inline constexpr uint16_t CELLAR_INVALIDPASSWORD = 10015;
inline constexpr uint16_t CELLAR_INVALIDINDEXNAME = 10022;
inline constexpr uint16_t CELLAR_INVALIDIDXDESC = 10023;
inline constexpr uint16_t CELLAR_INVALIDKEY = 10026;
inline constexpr uint16_t CELLAR_INDEXEXISTS = 10027;
inline constexpr uint16_t CELLAR_INVALIDBLOBLEN = 10029;
inline constexpr uint16_t CELLAR_INVALIDBLOBHANDLE = 10030;
inline constexpr uint16_t CELLAR_TABLEOPEN = 10031;
inline constexpr uint16_t CELLAR_INVALIDFIELDNAME = 10038;
inline constexpr uint16_t CELLAR_NOSUCHFILTER = 10050;
inline constexpr uint16_t CELLAR_INVALIDFILTER = 10051;
inline constexpr uint16_t CELLAR_INVALIDINDEXDELETE = 10055;
inline constexpr uint16_t CELLAR_LOCKED = 10241;
inline constexpr uint16_t CELLAR_UNLOCKFAILED = 10242;
inline constexpr uint16_t CELLAR_LOCKTIMEOUT = 10249;
inline constexpr uint16_t CELLAR_NEEDEXCLACCESS = 10253;
inline constexpr uint16_t CELLAR_RECLOCKFAILED = 10258;
// A write was cut off and the process may not write the table to take it back from its journal.
inline constexpr uint16_t CELLAR_WRITEPENDING = 10259;
inline constexpr uint16_t CELLAR_NOTSUFFTABLERIGHTS = 10498;
inline constexpr uint16_t CELLAR_NOTABLOB = 10753;
inline constexpr uint16_t CELLAR_NOTINITIALIZED = 10758;
inline constexpr uint16_t CELLAR_OSENOENT = 11010;
inline constexpr uint16_t CELLAR_OSEMFILE = 11012;
inline constexpr uint16_t CELLAR_OSEACCES = 11013;
inline constexpr uint16_t CELLAR_OSEBADF = 11014;
inline constexpr uint16_t CELLAR_OSENOMEM = 11016;
inline constexpr uint16_t CELLAR_OSEINVMEM = 11017;
inline constexpr uint16_t CELLAR_OSENODEV = 11023;
inline constexpr uint16_t CELLAR_OSENOTSAM = 11025;
inline constexpr uint16_t CELLAR_OSUNKNOWN = 11047;
inline constexpr uint16_t CELLAR_REMOTECOMMLOST = 11276;
inline constexpr uint16_t CELLAR_REMOTEUNKNOWN = 11279;
inline constexpr uint16_t CELLAR_REMOTECONNECT = 11280;
inline constexpr uint16_t CELLAR_REMOTENOLOGIN = 11281;
inline constexpr uint16_t CELLAR_REMOTEMAXCONNECT = 11282;
inline constexpr uint16_t CELLAR_REMOTEADDRESSBLOCK = 11283;
inline constexpr uint16_t CELLAR_REMOTECALLBACK = 11284;
inline constexpr uint16_t CELLAR_REMOTECALLBACKERR = 11285;
inline constexpr uint16_t CELLAR_REMOTEVERSION = 11286;
inline constexpr uint16_t CELLAR_REMOTEINVLOGIN = 11287;
inline constexpr uint16_t CELLAR_REMOTENOTAUTH = 11288;
inline constexpr uint16_t CELLAR_REMOTENOTADMIN = 11289;
inline constexpr uint16_t CELLAR_REMOTEINVUSER = 11290;
inline constexpr uint16_t CELLAR_REMOTENOUSER = 11291;
inline constexpr uint16_t CELLAR_REMOTEDUPUSER = 11292;
inline constexpr uint16_t CELLAR_REMOTEINVDB = 11293;
inline constexpr uint16_t CELLAR_REMOTENODB = 11294;
inline constexpr uint16_t CELLAR_REMOTEDUPDB = 11295;
inline constexpr uint16_t CELLAR_REMOTEINVDBUSER = 11296;
inline constexpr uint16_t CELLAR_REMOTENODBUSER = 11297;
inline constexpr uint16_t CELLAR_REMOTEDUPDBUSER = 11298;
inline constexpr uint16_t CELLAR_REMOTEINVREQUEST = 11299;
inline constexpr uint16_t CELLAR_IMPORTERROR = 11300;
inline constexpr uint16_t CELLAR_EXPORTERROR = 11301;
inline constexpr uint16_t CELLAR_SQLPARSE = 11949;
inline constexpr uint16_t CELLAR_OLDVERSION = 12035;
inline constexpr uint16_t CELLAR_SEARCHCOLREQD = 12292;
inline constexpr uint16_t CELLAR_TABLEEXISTS = 13060;
inline constexpr uint16_t CELLAR_COMPRESS = 15001;
inline constexpr uint16_t CELLAR_UNCOMPRESS = 15002;
inline constexpr uint16_t CELLAR_CANNOTLOADLDDRV = 15878;

// Slots of the last-error context.
enum TErrorContextSlot : int {
    ctxServer = 0,
    ctxUser = 1,
    ctxDatabase = 2,
    ctxTable = 3,
    ctxField = 4,
    ctxIndex = 5,
    ctxDetail = 6,
    ctxOSError = 7,     // read-only: the OS error number as decimal text
    ctxSocketError = 8, // read-only: the socket error number as decimal text
};

inline constexpr size_t MaxEngineText = 255;   // engine texts are cut to this many bytes
inline constexpr size_t MaxErrorMessage = 254; // and messages to this many

// One copy of the last-error context (code, error numbers, the seven texts); EngineErrors.cpp
// defines it.
struct TLastErrorContext;

// The exception for every engine failure. Its message is
// "Cellar Engine Error # <code> <message of the code>".
class ECellarEngineError : public EDatabaseError {
public:
    // Takes message and context from the last-error context, read under the error-context lock.
    explicit ECellarEngineError(uint16_t code);
    // Takes message and context from a copy of the context (RaiseEngineError passes the one it
    // stored, so that a raise on another thread cannot mix its texts in).
    ECellarEngineError(uint16_t code, const TLastErrorContext& context);

    uint16_t ErrorCode = 0;
    int32_t OSErrorNumber = 0;
    int32_t SocketErrorNumber = 0;
    std::string ContextServer;
    std::string ContextUser;
    std::string ContextDatabase;
    std::string ContextTable;
    std::string ContextField;
    std::string ContextIndex;
    std::string ContextDetail;
};

// The one way in which the engine fails: stores the code, the calling thread's OS and socket
// error numbers and the seven texts (each cut to 255 bytes) as the last-error context under the
// error-context lock, and raises ECellarEngineError built from what it stored.
[[noreturn]] void RaiseEngineError(uint16_t code, std::string_view server = {}, std::string_view user = {},
                                   std::string_view database = {}, std::string_view table = {},
                                   std::string_view field = {}, std::string_view index = {},
                                   std::string_view detail = {});

// Shorthands for the common context: the database and table the failing operation worked on.
[[noreturn]] void RaiseTableError(uint16_t code, std::string_view database, std::string_view table,
                                  std::string_view field = {}, std::string_view index = {},
                                  std::string_view detail = {});

// Message of a code with each placeholder filled from the last-error context, cut to 254 bytes;
// "An unknown error occurred" for a code without a message. Reads the context under the lock.
std::string GetErrorMessage(uint16_t code);

// Slots 0-6: the context texts; 7 and 8: OS and socket error numbers as decimal text;
// any other slot: empty. Reads the context under the lock.
std::string GetErrorContext(int slot);

// Code of the last raise in the process (0 before the first), read under the lock.
uint16_t GetLastErrorCode();

// Code carried by an engine exception; CELLAR_OSUNKNOWN for any other exception.
uint16_t GetErrorCode(const std::exception& e);

// Symbolic name of a code, empty for an unknown code.
std::string GetErrorName(uint16_t code);

// Name of a remote request code, empty for codes without a request.
std::string GetRequestName(int requestCode);

} // namespace vorn
