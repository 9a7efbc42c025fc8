// Engine error codes with their names and messages, the process-wide last-error context under its
// lock, and the one raise through which every engine failure leaves.
#include "dbengine/base/EngineErrors.h"

#include "platform/text/Utf8.h"

#include "platform/os/OsError.h"
#include "platform/os/OsSync.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace vorn {

// Turns engine error codes into names, messages and exceptions. A raise gathers the system error
// numbers and seven texts into one of these contexts, stores a copy in the process-wide g_context
// under its lock, and throws an exception built from its own local copy. Messages come from a
// table whose "%s" places are filled from a context, either the thrower's or the stored one. The
// getters near the end read the stored context, so they tell of the latest raise on whichever
// thread it happened.
struct TLastErrorContext {
    // Stays 0 until the first raise, which GetLastErrorCode then reports as CELLAR_NONE's code.
    uint16_t code = 0;
    int32_t osError = 0;
    int32_t socketError = 0;
    // In the order server, user, database, table, field, index, detail. The slot numbers 0 to 6 in
    // ErrorTable are positions in this array, so reordering it would put wrong names into the
    // messages.
    std::array<std::string, 7> texts;
};

namespace {

// Holds only pointers to literals and plain numbers, so the whole table can be constexpr and needs
// no set-up before the first error is raised.
struct TErrorEntry {
    uint16_t code;
    const char* name;
    const char* message;      // nullptr: no message of its own
    // Elements a row leaves out are 0, which is also the server's slot, so nothing marks a slot as
    // unused. A row must list as many slots as its message has "%s", and three is the limit.
    std::array<int, 3> slots; // context slot filling each "%s", in order
};

// Must stay in ascending order of code, because FindError searches it by halves; a row put in the
// wrong place could hide itself or others. The slots follow the order of the "%s" in the sentence,
// not the order of the context: 11288 has {1, 2, 0} because it names the user, then the database,
// then the server.
constexpr TErrorEntry ErrorTable[] = {
    {0, "CELLAR_NONE", nullptr, {}},
    {8705, "CELLAR_BOF", "Beginning of table '%s' unexpectedly encountered", {3}},
    {8706, "CELLAR_EOF", "End of table '%s' unexpectedly encountered", {3}},
    {8708,
     "CELLAR_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'",
     {3}},
    {8709, "CELLAR_NOCURRREC", "No current record in the table '%s'", {3}},
    {8710, "CELLAR_RECNOTFOUND", "Record not found in the table '%s'", {3}},
    {8711, "CELLAR_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", {3}},
    {8961, "CELLAR_HEADERCORRUPT", "Header information corrupt in the table '%s'", {3}},
    {8962, "CELLAR_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {3}},
    {8963, "CELLAR_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {3}},
    {8965, "CELLAR_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {3}},
    {8966,
     "CELLAR_JOURNALCORRUPT",
     "The journal '%s' of the table '%s' is damaged: the write that was cut off was not taken back",
     {6, 3}},
    {9217, "CELLAR_READERR", "Error reading from the table '%s'", {3}},
    {9218, "CELLAR_WRITEERR", "Error writing to the table '%s'", {3}},
    {9220, "CELLAR_FILEDELETEFAIL", "Cannot delete the table '%s'", {3}},
    {9221, "CELLAR_FILENOACCESS", "Error accessing header information for the table '%s'", {3}},
    {9477, "CELLAR_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {3}},
    {9479, "CELLAR_TABLEFULL", "The table '%s' is full and cannot contain any more data", {3}},
    {9482, "CELLAR_INTERNALLIMIT", "Too many filters defined for the table '%s'", {3}},
    {9487,
     "CELLAR_INDEXLIMIT",
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'",
     {3}},
    {9492,
     "CELLAR_FLDLIMIT",
     "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in "
     "the table '%s'",
     {3}},
    {9494, "CELLAR_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", {3}},
    {9498,
     "CELLAR_BLOBLIMIT",
     "Too many blob fields or invalid blob block size specified for the table '%s'",
     {3}},
    {9729, "CELLAR_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {5, 3}},
    {9730,
     "CELLAR_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {4, 3}},
    {9731,
     "CELLAR_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {4, 3}},
    {9732, "CELLAR_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {4, 3}},
    {9985, "CELLAR_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {4, 3}},
    {9993,
     "CELLAR_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     {3}},
    {9998, "CELLAR_INVALIDBLOBOFFSET", "Invalid blob offset into the table '%s' specified", {3}},
    {10000,
     "CELLAR_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {4, 3}},
    {10006,
     "CELLAR_INVALIDVCHKSTRUCT",
     "Invalid default, min or max validity check, or expression specified for the field '%s' in the table "
     "'%s'",
     {4, 3}},
    {10010,
     "CELLAR_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     {3}},
    {10015, "CELLAR_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {3}},
    {10022,
     "CELLAR_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     {5, 3}},
    {10023,
     "CELLAR_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {4, 5, 3}},
    {10026, "CELLAR_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {5, 3}},
    {10027, "CELLAR_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {5, 3}},
    {10029, "CELLAR_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", {3}},
    {10030, "CELLAR_INVALIDBLOBHANDLE", "Invalid blob handle for the table '%s' specified", {3}},
    {10031, "CELLAR_TABLEOPEN", "The table '%s' is already in use", {3}},
    {10038,
     "CELLAR_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {4, 3}},
    {10050, "CELLAR_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {3}},
    {10051, "CELLAR_INVALIDFILTER", "Filter error for the table '%s' - %s", {3, 6}},
    {10055, "CELLAR_INVALIDINDEXDELETE", "The primary index cannot be removed from the table '%s'", {3}},
    {10241, "CELLAR_LOCKED", "The table '%s' is already locked by another user", {3}},
    {10242, "CELLAR_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", {3}},
    {10249, "CELLAR_LOCKTIMEOUT", "General lock failure with the table '%s'", {3}},
    {10253, "CELLAR_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {3}},
    {10258, "CELLAR_RECLOCKFAILED", "Record in the table '%s' is in use by another user", {3}},
    {10259,
     "CELLAR_WRITEPENDING",
     "The table '%s' waits for a program that may write it to take back a write that was cut off",
     {3}},
    {10498,
     "CELLAR_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     {3}},
    {10753, "CELLAR_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", {4, 3}},
    {10758, "CELLAR_NOTINITIALIZED", "The database engine is not initialized", {}},
    {11010, "CELLAR_OSENOENT", "Table '%s' does not exist", {3}},
    {11012,
     "CELLAR_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     {3}},
    {11013, "CELLAR_OSEACCES", "Access denied to table '%s'", {3}},
    {11014, "CELLAR_OSEBADF", "Invalid operating system file handle for the table '%s'", {3}},
    {11016,
     "CELLAR_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     {}},
    {11017, "CELLAR_OSEINVMEM", "Invalid length for the in-memory table '%s'", {3}},
    {11023, "CELLAR_OSENODEV", "Access denied to logical operating system device for the table '%s'", {3}},
    {11025, "CELLAR_OSENOTSAM", "The table '%s' has been moved", {3}},
    {11047, "CELLAR_OSUNKNOWN", "An unknown operating system error %s occurred with the table '%s'", {7, 3}},
    {11276, "CELLAR_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {0}},
    {11279,
     "CELLAR_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the "
     "server log",
     {6, 0}},
    {11280, "CELLAR_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {0}},
    {11281,
     "CELLAR_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not accepting new "
     "logins",
     {0}},
    {11282,
     "CELLAR_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of connections "
     "has been reached",
     {0}},
    {11283,
     "CELLAR_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is blocked",
     {0}},
    {11284, "CELLAR_REMOTECALLBACK", nullptr, {}},
    {11285,
     "CELLAR_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     {0}},
    {11286,
     "CELLAR_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match the server",
     {0}},
    {11287,
     "CELLAR_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information provided is "
     "invalid",
     {0}},
    {11288,
     "CELLAR_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the database "
     "server at '%s'",
     {1, 2, 0}},
    {11289,
     "CELLAR_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database server at '%s'",
     {1, 0}},
    {11290, "CELLAR_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "CELLAR_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {1, 0}},
    {11292, "CELLAR_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {1, 0}},
    {11293, "CELLAR_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "CELLAR_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {2, 0}},
    {11295, "CELLAR_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {2, 0}},
    {11296, "CELLAR_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297,
     "CELLAR_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {1, 2, 0}},
    {11298,
     "CELLAR_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at '%s'",
     {1, 2, 0}},
    {11299,
     "CELLAR_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     {0}},
    {11300, "CELLAR_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {3, 6}},
    {11301, "CELLAR_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {3, 6}},
    {11949, "CELLAR_SQLPARSE", "SQL error - %s", {6}},
    {12035, "CELLAR_OLDVERSION", "The table '%s' is not the correct version", {3}},
    {12292,
     "CELLAR_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {4, 5, 3}},
    {13060, "CELLAR_TABLEEXISTS", "The table '%s' already exists", {3}},
    {15001, "CELLAR_COMPRESS", "Error compressing data", {}},
    {15002, "CELLAR_UNCOMPRESS", "Error uncompressing data", {}},
    {15878,
     "CELLAR_CANNOTLOADLDDRV",
     "The language driver for the table '%s' is not available or installed",
     {3}},
};

// The code is kept in the row because the numbering has a gap: 116 is followed by 120, so a
// position in the table is not a request code.
struct TRequestEntry {
    int code;
    const char* name;
};

// Searched from the front by GetRequestName, so unlike ErrorTable it does not depend on being
// sorted. Each code should still appear once, as the first match wins.
constexpr TRequestEntry RequestTable[] = {
    {0, "REQUEST_RECONNECT"},
    {1, "REQUEST_LOGIN"},
    {2, "REQUEST_LOGOUT"},
    {3, "REQUEST_SESSIONPARAMS"},
    {4, "REQUEST_GETTABLENAMES"},
    {5, "REQUEST_OPENDATADIR"},
    {6, "REQUEST_CLOSEDATADIR"},
    {7, "REQUEST_ADDPASSWORD"},
    {8, "REQUEST_DELPASSWORD"},
    {9, "REQUEST_DELALLPASSWORDS"},
    {10, "REQUEST_GETDBNAMES"},
    {11, "REQUEST_STARTTXN"},
    {12, "REQUEST_COMMITTXN"},
    {13, "REQUEST_ROLLBACKTXN"},
    {14, "REQUEST_CREATECURSOR"},
    {15, "REQUEST_OPENCURSOR"},
    {16, "REQUEST_CLOSECURSOR"},
    {17, "REQUEST_CLONECURSOR"},
    {18, "REQUEST_FREECURSOR"},
    {19, "REQUEST_SETINDEXNAME"},
    {20, "REQUEST_SETTOBEGIN"},
    {21, "REQUEST_SETTOEND"},
    {22, "REQUEST_SETTORECNO"},
    {23, "REQUEST_SETTOCURSOR"},
    {24, "REQUEST_GETCURRECORD"},
    {25, "REQUEST_CLONECURRECORD"},
    {26, "REQUEST_GETNEXTRECORD"},
    {27, "REQUEST_GETPRIORRECORD"},
    {28, "REQUEST_APPENDRECORD"},
    {29, "REQUEST_MODIFYRECORD"},
    {30, "REQUEST_DELETERECORD"},
    {31, "REQUEST_FLUSHBUFFERS"},
    {32, "REQUEST_FLUSHOSBUFFERS"},
    {33, "REQUEST_REFRESH"},
    {34, "REQUEST_SETTOBOOKMARK"},
    {35, "REQUEST_FIND"},
    {36, "REQUEST_SETRANGE"},
    {37, "REQUEST_RESETRANGE"},
    {38, "REQUEST_TABLEISLOCKED"},
    {39, "REQUEST_RECORDISLOCKED"},
    {40, "REQUEST_WRITELOCKTABLE"},
    {41, "REQUEST_WRITEUNLOCKTABLE"},
    {42, "REQUEST_WRITEUNLOCKRECORD"},
    {43, "REQUEST_LOCKSEMAPHORE"},
    {44, "REQUEST_UNLOCKSEMAPHORE"},
    {45, "REQUEST_GETDATAHEADER"},
    {46, "REQUEST_TABLEEXISTS"},
    {47, "REQUEST_PROGRESSCALLBACK"},
    {48, "REQUEST_CREATETABLE"},
    {49, "REQUEST_RESTRUCTURETABLE"},
    {50, "REQUEST_REPAIRTABLE"},
    {51, "REQUEST_UPGRADETABLE"},
    {52, "REQUEST_EMPTYTABLE"},
    {53, "REQUEST_DELETETABLE"},
    {54, "REQUEST_RENAMETABLE"},
    {55, "REQUEST_OPTIMIZETABLE"},
    {56, "REQUEST_COPYTABLE"},
    {57, "REQUEST_ADDPRIMARYINDEX"},
    {58, "REQUEST_ADDSECONDARYINDEX"},
    {59, "REQUEST_DELETEINDEX"},
    {60, "REQUEST_DELETEALLINDEXES"},
    {61, "REQUEST_SUPPRESSAUTOINC"},
    {62, "REQUEST_OPENBLOB"},
    {63, "REQUEST_FREEBLOB"},
    {64, "REQUEST_FREEALLBLOBS"},
    {65, "REQUEST_GETBLOB"},
    {66, "REQUEST_PUTBLOB"},
    {67, "REQUEST_TRUNCATEBLOB"},
    {68, "REQUEST_GETBLOBSIZE"},
    {69, "REQUEST_ADDEXPRFILTER"},
    {70, "REQUEST_ADDCALLBACKFILTER"},
    {71, "REQUEST_DROPFILTER"},
    {72, "REQUEST_ACTIVATEFILTER"},
    {73, "REQUEST_DEACTIVATEFILTER"},
    {74, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {75, "REQUEST_CALLBACKRESPONSE"},
    {76, "REQUEST_CREATESTMT"},
    {77, "REQUEST_PREPARESTMT"},
    {78, "REQUEST_SETSTMTPARAMS"},
    {79, "REQUEST_EXECUTESTMT"},
    {80, "REQUEST_FREESTMT"},
    {81, "REQUEST_SAVERESULT"},
    {82, "REQUEST_CONNECTPARAMS"},
    {83, "REQUEST_BEGINBUFFERLOAD"},
    {84, "REQUEST_ENDBUFFERLOAD"},
    {85, "REQUEST_BEGINBUFFERSAVE"},
    {86, "REQUEST_ENDBUFFERSAVE"},
    {87, "REQUEST_GETUSERNAMES"},
    {88, "REQUEST_ADDUSER"},
    {89, "REQUEST_MODIFYUSER"},
    {90, "REQUEST_DELETEUSER"},
    {91, "REQUEST_GETUSER"},
    {92, "REQUEST_ADDDB"},
    {93, "REQUEST_MODIFYDB"},
    {94, "REQUEST_DELETEDB"},
    {95, "REQUEST_GETDB"},
    {96, "REQUEST_GETDBUSERNAMES"},
    {97, "REQUEST_ADDDBUSER"},
    {98, "REQUEST_MODIFYDBUSER"},
    {99, "REQUEST_DELETEDBUSER"},
    {100, "REQUEST_GETDBUSER"},
    {101, "REQUEST_MODIFYCONFIG"},
    {102, "REQUEST_GETCONFIG"},
    {103, "REQUEST_GETLOG"},
    {104, "REQUEST_STARTSERVER"},
    {105, "REQUEST_STOPSERVER"},
    {106, "REQUEST_GETUPTIME"},
    {107, "REQUEST_GETMEMORYUSAGE"},
    {108, "REQUEST_GETMAINPORT"},
    {109, "REQUEST_GETADMINPORT"},
    {110, "REQUEST_GETSESSIONS"},
    {111, "REQUEST_GETCONNECTEDSESSIONS"},
    {112, "REQUEST_GETSESSIONINFO"},
    {113, "REQUEST_DISCONNECTSESSION"},
    {114, "REQUEST_REMOVESESSION"},
    {115, "REQUEST_IMPORTTABLE"},
    {116, "REQUEST_EXPORTTABLE"},
    {120, "REQUEST_TEXTINDEXPARAMS"},
    {121, "REQUEST_BACKUPTABLE"},
    {122, "REQUEST_RESTORETABLE"},
    {123, "REQUEST_READRECORDBLOCK"},
    {124, "REQUEST_CANCELRECORD"},
    {125, "REQUEST_GETMAINADDRESS"},
    {126, "REQUEST_GETADMINADDRESS"},
    {127, "REQUEST_GETSERVERNAME"},
    {128, "REQUEST_SETTORECBUF"},
    {129, "REQUEST_READNEXTRECORDBLOCK"},
    {130, "REQUEST_READPRIORRECORDBLOCK"},
    {131, "REQUEST_READFIRSTRECORDBLOCK"},
    {132, "REQUEST_READLASTRECORDBLOCK"},
    {133, "REQUEST_READABSOLUTERECORDBLOCK"},
    {134, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {135, "REQUEST_REFRESHRECORDBLOCK"},
    {136, "REQUEST_ADDRECORDBLOCK"},
    {137, "REQUEST_UPDATERECORDBLOCK"},
    {138, "REQUEST_DELETERECORDBLOCK"},
};

// Gives the table row of a code, or null when the code has none; callers have to test for null
// before they use the row.
const TErrorEntry* FindError(uint16_t code) {
    // Finds the first row whose code is not below the one asked for. For 8707, which has no row,
    // that is the row of 8708.
    auto it = std::lower_bound(std::begin(ErrorTable), std::end(ErrorTable), code,
                               [](const TErrorEntry& e, uint16_t c) { return e.code < c; });
    // The end is tested first because a code above the last row, such as 15879, leaves nothing to
    // dereference. The second test turns a mere neighbour, like 8708 for 8707, into null.
    return (it != std::end(ErrorTable) && it->code == code) ? it : nullptr;
}

// Writes a number in decimal without regard to the locale, so error texts carry no digit grouping.
std::string IntText(int64_t value) {
    // The longest int64_t value takes 20 characters with its sign, so the buffer always suffices
    // and the result's error field need not be looked at.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars writes no terminating zero, so the end it returns sets the length.
    return std::string(buf, r.ptr);
}

// The last raise's context, and the lock that makes raising on one thread and reading on another
// safe.
TMutex g_contextLock;
// One context for the whole process, not one per thread: a raise elsewhere replaces it at any
// time. Code that has caught an ECellarEngineError gets the details of that very error from the
// exception's own fields.
TLastErrorContext g_context GUARDED_BY(g_contextLock);

// Gives one context item as text, whichever kind it is. It takes no lock, so a caller that passes
// g_context must already hold g_contextLock.
std::string ContextText(const TLastErrorContext& context, int slot) {
    // The range test guards the array of seven; the two system numbers have slots of their own
    // outside it and are converted on demand.
    if (slot >= 0 && slot < 7) return context.texts[slot];
    if (slot == ctxOSError) return IntText(context.osError);
    if (slot == ctxSocketError) return IntText(context.socketError);
    // An unknown slot gives an empty text rather than an error, since this runs while another
    // error is being reported.
    return {};
}

// Fills the message of a code from the given context. With code 9729, slots {5, 3}, index "ByName"
// and table "Orders" it gives "Duplicate key found in the index 'ByName' of the table 'Orders'".
// Like ContextText it takes no lock, so it works on a private copy as well as on g_context under
// the lock.
std::string MessageText(uint16_t code, const TLastErrorContext& context) {
    const TErrorEntry* entry = FindError(code);
    // Covers a code that is not in the table and the rows without a message, 0 and 11284.
    if (!entry || !entry->message) return "An unknown error occurred";
    std::string result;
    std::string_view msg = entry->message;
    // Counts the "%s" met so far, and so picks the next element of the row's slots.
    int filled = 0;
    // Walks the table's message and not the growing result, so a "%s" inside a table name or
    // detail is copied as ordinary text and uses up no slot.
    for (size_t i = 0; i < msg.size(); ++i) {
        // The length is tested before the next character is read, so a "%" at the very end is
        // copied like other characters.
        if (msg[i] == '%' && i + 1 < msg.size() && msg[i + 1] == 's') {
            result += ContextText(context, entry->slots[filled++]);
            // Steps onto the "s"; the loop's own increment then moves past it.
            ++i;
        } else {
            result += msg[i];
        }
    }
    // The limit applies after the names are filled in, because they can make a short message long.
    return Utf8Cut(result, MaxErrorMessage);
}

// Takes a snapshot for callers that go on without the lock.
TLastErrorContext ContextCopy() {
    TMutexGuard guard(g_contextLock);
    // The returned copy is complete before the guard is destroyed, so no other thread can change
    // the strings while they are being copied.
    return g_context;
}

} // namespace

// For throwing a code without a context of its own: names and system numbers are those of the
// latest raise, which may have had another code. The snapshot is taken first, so the other
// constructor runs without the lock.
ECellarEngineError::ECellarEngineError(uint16_t code) : ECellarEngineError(code, ContextCopy()) {}

// Builds the text from the code argument and not from context.code, which can differ when the
// context is an older one. Code 9479 for table "Orders" reads "Cellar Engine Error # 9479 The
// table 'Orders' is full and cannot contain any more data". The prefix is added after MessageText
// has applied its limit, so the whole can be longer than MaxErrorMessage. The fields copy the
// context, so later raises leave this exception unchanged.
ECellarEngineError::ECellarEngineError(uint16_t code, const TLastErrorContext& context)
    : EDatabaseError("Cellar Engine Error # " + IntText(code) + " " + MessageText(code, context)),
      ErrorCode(code), OSErrorNumber(context.osError), SocketErrorNumber(context.socketError),
      ContextServer(context.texts[ctxServer]), ContextUser(context.texts[ctxUser]),
      ContextDatabase(context.texts[ctxDatabase]), ContextTable(context.texts[ctxTable]),
      ContextField(context.texts[ctxField]), ContextIndex(context.texts[ctxIndex]),
      ContextDetail(context.texts[ctxDetail]) {}

// Records the failure and throws; it never returns normally. Arguments that do not apply are
// passed empty and then show as '' if the message names them.
void RaiseEngineError(uint16_t code, std::string_view server, std::string_view user,
                      std::string_view database, std::string_view table, std::string_view field,
                      std::string_view index, std::string_view detail) {
    // Read the thread's numbers before anything here can disturb them.
    TLastErrorContext context;
    // The context is put together in a local variable, so the string copies that follow are made
    // without holding the lock.
    context.code = code;
    context.osError = GetOSError();
    context.socketError = GetSocketError();
    // This order defines the slot numbers: server is 0, table 3, detail 6. It has to agree with
    // ErrorTable and the ctx constants. Each text is cut to MaxEngineText on its way into the
    // context.
    const std::string_view texts[7] = {server, user, database, table, field, index, detail};
    for (int i = 0; i < 7; ++i)
        context.texts[i] = Utf8Cut(texts[i], MaxEngineText);
    {
        // The block ends the lock's scope before the throw, so building the exception and its
        // message does not hold up other threads.
        TMutexGuard guard(g_contextLock);
        // Code, numbers and texts are replaced together under one lock, so a reader that holds it
        // never sees the code of one raise with the names of another.
        g_context = context;
    }
    // Thrown from the local context and not from g_context, which another thread may have
    // overwritten since the lock was released.
    throw ECellarEngineError(code, context);
}

// The form for failures that involve a table but no server.
void RaiseTableError(uint16_t code, std::string_view database, std::string_view table, std::string_view field,
                     std::string_view index, std::string_view detail) {
    // Server and user are left empty, so codes whose messages name them, such as 11294 with slots
    // {2, 0}, would show '' in those places.
    RaiseEngineError(code, {}, {}, database, table, field, index, detail);
}

// Fills the message of any code with the names of the latest raise, whatever code that raise had.
// After a 9729 on table "Orders", asking for 13060 gives "The table 'Orders' already exists".
std::string GetErrorMessage(uint16_t code) {
    TMutexGuard guard(g_contextLock);
    // Runs under the lock because it reads g_context directly; the result is a string of its own
    // that stays valid afterwards.
    return MessageText(code, g_context);
}

// Slots 0 to 6 give the texts, ctxOSError and ctxSocketError the numbers in decimal; other slots
// give an empty string. Two calls in a row can describe different raises when another thread
// raises in between.
std::string GetErrorContext(int slot) {
    TMutexGuard guard(g_contextLock);
    return ContextText(g_context, slot);
}

// Nothing here sets the code back after an error was handled, so a value other than 0 does not
// mean that the latest operation failed.
uint16_t GetLastErrorCode() {
    TMutexGuard guard(g_contextLock);
    return g_context.code;
}

// Reads the code from the exception itself, so unlike GetLastErrorCode it is not affected by
// raises on other threads.
uint16_t GetErrorCode(const std::exception& e) {
    // The cast is made on a pointer, so another exception type yields null instead of throwing
    // std::bad_cast.
    if (auto* engine = dynamic_cast<const ECellarEngineError*>(&e)) return engine->ErrorCode;
    // Exceptions from outside the engine, such as std::bad_alloc, all share this code.
    return CELLAR_OSUNKNOWN;
}

// Gives the symbolic name, for example "CELLAR_KEYVIOL" for 9729.
std::string GetErrorName(uint16_t code) {
    const TErrorEntry* entry = FindError(code);
    // The name can be used without a null test because each row has one, even the rows without a
    // message; an unknown code gives an empty string.
    return entry ? entry->name : "";
}

// Gives the symbolic name of a request, for example "REQUEST_LOGIN" for 1.
std::string GetRequestName(int requestCode) {
    for (const auto& r : RequestTable)
        if (r.code == requestCode) return r.name;
    // Reached for negative codes, for the gap from 117 to 119 and for codes above 138.
    return {};
}

} // namespace vorn
