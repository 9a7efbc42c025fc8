// Engine error codes, messages, contexts and the error context shared between threads.

#include "dbengine/base/EngineErrors.h"
#include "platform/os/OsError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace vorn;

namespace {

// Turns a raise into a value: the exception is caught by reference and returned as a copy, so a
// test can compare its own fields with what GetErrorMessage and GetErrorContext report afterwards.
// Those two are given no exception and answer from the context of a raise, so a test has to query
// them before the next raise replaces it.
ECellarEngineError Raised(uint16_t code, std::string_view server, std::string_view user,
                          std::string_view database, std::string_view table, std::string_view field,
                          std::string_view index, std::string_view detail) {
    try {
        RaiseEngineError(code, server, user, database, table, field, index, detail);
    } catch (const ECellarEngineError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed but lets it go on, so a value is still needed; an
    // exception with code 0 serves for that.
    ADD_FAILURE() << "RaiseEngineError returned";
    return ECellarEngineError(0);
}

} // namespace

// Every row is raised with the same context, in which each slot has a different text. A
// placeholder filled from the wrong slot therefore shows up in the message: CELLAR_INVALIDIDXDESC
// must place 'Amount', 'ByDate' and 'orders' in exactly that order.
TEST(EngineErrors, MessagesFillTheirPlaceholdersFromTheNamedSlots) {
    struct Case {
        uint16_t code;
        const char* name;
        int osError;
        const char* expected;
    };
    // Context for every case: server srv, user usr, database db, table orders, field Amount,
    // index ByDate, detail boom.
    const Case cases[] = {
        {CELLAR_BOF, "CELLAR_BOF", 0, "Beginning of table 'orders' unexpectedly encountered"},
        {CELLAR_KEYVIOL, "CELLAR_KEYVIOL", 0,
         "Duplicate key found in the index 'ByDate' of the table 'orders'"},
        {CELLAR_OSUNKNOWN, "CELLAR_OSUNKNOWN", 32,
         "An unknown operating system error 32 occurred with the table 'orders'"},
        {CELLAR_INVALIDIDXDESC, "CELLAR_INVALIDIDXDESC", 0,
         "Invalid field number 'Amount' specified in the index 'ByDate' for the table 'orders'"},
        {CELLAR_REMOTENOTAUTH, "CELLAR_REMOTENOTAUTH", 0,
         "The user 'usr' is not authorized to perform this operation with the database 'db' on the database "
         "server at 'srv'"},
        {CELLAR_REMOTEUNKNOWN, "CELLAR_REMOTEUNKNOWN", 0,
         "An unknown error ('boom') occurred with the connection to the database server at 'srv', please "
         "check "
         "the server log"},
        {CELLAR_INVALIDFILTER, "CELLAR_INVALIDFILTER", 0, "Filter error for the table 'orders' - boom"},
        {CELLAR_SQLPARSE, "CELLAR_SQLPARSE", 0, "SQL error - boom"},
        // Messages without placeholders ignore the context.
        {CELLAR_REMOTEINVUSER, "CELLAR_REMOTEINVUSER", 0, "The user name is either invalid or blank"},
        {CELLAR_REMOTEINVDB, "CELLAR_REMOTEINVDB", 0,
         "The database name or directory is either invalid or blank"},
        {CELLAR_REMOTEINVDBUSER, "CELLAR_REMOTEINVDBUSER", 0,
         "The database user name is either invalid or blank"},
        {CELLAR_NOTINITIALIZED, "CELLAR_NOTINITIALIZED", 0, "The database engine is not initialized"},
        {CELLAR_OSENOMEM, "CELLAR_OSENOMEM", 0,
         "There is insufficient operating system memory available for the current operation"},
        {CELLAR_COMPRESS, "CELLAR_COMPRESS", 0, "Error compressing data"},
        {CELLAR_UNCOMPRESS, "CELLAR_UNCOMPRESS", 0, "Error uncompressing data"},
        // Codes without a message of their own.
        {CELLAR_NONE, "CELLAR_NONE", 0, "An unknown error occurred"},
        {CELLAR_REMOTECALLBACK, "CELLAR_REMOTECALLBACK", 0, "An unknown error occurred"},
        {4711, "", 0, "An unknown error occurred"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Both numbers must be set before the raise, because the exception picks them up at that
        // moment. Setting the OS error in each round also keeps the 32 of the CELLAR_OSUNKNOWN row
        // from showing up in the rows after it.
        SetOSError(c.osError);
        SetSocketError(10054);
        ECellarEngineError e = Raised(c.code, "srv", "usr", "db", "orders", "Amount", "ByDate", "boom");
        EXPECT_EQ(e.ErrorCode, c.code);
        EXPECT_EQ(GetLastErrorCode(), c.code);
        // An unlisted code such as 4711 has an empty name, while its message falls back to the
        // general text.
        EXPECT_EQ(GetErrorName(c.code), c.name);
        EXPECT_EQ(GetErrorMessage(c.code), c.expected);
        // Only what() carries the prefix with the code; GetErrorMessage returns the bare text.
        EXPECT_EQ(std::string(e.what()),
                  "Cellar Engine Error # " + std::to_string(c.code) + " " + c.expected);
        EXPECT_EQ(e.OSErrorNumber, c.osError);
        EXPECT_EQ(e.SocketErrorNumber, 10054);
        EXPECT_EQ(e.ContextServer, "srv");
        EXPECT_EQ(e.ContextUser, "usr");
        EXPECT_EQ(e.ContextDatabase, "db");
        EXPECT_EQ(e.ContextTable, "orders");
        EXPECT_EQ(e.ContextField, "Amount");
        EXPECT_EQ(e.ContextIndex, "ByDate");
        EXPECT_EQ(e.ContextDetail, "boom");
        // The numeric slots are read back as decimal text, and an error number of 0 gives "0", not
        // an empty text.
        EXPECT_EQ(GetErrorContext(ctxOSError), std::to_string(c.osError));
        EXPECT_EQ(GetErrorContext(ctxSocketError), "10054");
        // Slot numbers outside the known ones, above or below, give an empty text instead of
        // raising.
        EXPECT_EQ(GetErrorContext(9), "");
        EXPECT_EQ(GetErrorContext(-1), "");
    }
}

// Tries the whole 16-bit range. The loop variable is an int because a uint16_t would wrap from
// 0xFFFF to 0 and the loop would not end.
TEST(EngineErrors, EveryListedCodeHasANameInItsKindBlock) {
    // Codes that are allowed a name outside the kind blocks checked below.
    const std::set<uint16_t> singles = {0, 11949, 12035, 12292, 13060, 15001, 15002, 15878};
    int named = 0;
    for (int code = 0; code <= 0xFFFF; ++code) {
        std::string name = GetErrorName(static_cast<uint16_t>(code));
        if (name.empty()) continue;
        ++named;
        EXPECT_EQ(name.rfind("CELLAR_", 0), 0u) << code;
        if (!singles.count(code)) {
            // The high byte of a code is its kind block, so 0x22 to 0x2C admits 8704 to 11519. For
            // example 9479 is 0x2507 and lies in block 0x25.
            EXPECT_GE(code >> 8, 0x22) << code;
            EXPECT_LE(code >> 8, 0x2C) << code;
        }
    }
    // The exact count reveals a name that was dropped or added by accident; a new named code has
    // to raise it.
    EXPECT_EQ(named, 94);
    EXPECT_EQ(GetErrorName(9479), "CELLAR_TABLEFULL");
    EXPECT_EQ(GetErrorName(1), "");
}

TEST(EngineErrors, ContextTextsAndMessagesAreCutWithoutSplittingCharacters) {
    SetOSError(0);
    std::string longName(300, 'x');
    ECellarEngineError e = Raised(CELLAR_TABLEFULL, "", "", "", longName, "", "", "");
    // A context slot keeps at most 255 bytes, so 45 of the 300 are cut. The message built from it
    // has a limit of its own, 254 bytes, which this name is long enough to reach.
    EXPECT_EQ(e.ContextTable, std::string(255, 'x'));
    EXPECT_EQ(GetErrorMessage(CELLAR_TABLEFULL).size(), 254u);

    // 127 two-byte characters fill 254 bytes; the 128th would straddle the limit of 255.
    std::string umlauts;
    // 140 characters of two bytes make 280 bytes, enough to force a cut.
    for (int i = 0; i < 140; ++i)
        umlauts += "\xC3\xA4";
    e = Raised(CELLAR_TABLEFULL, "", "", "", umlauts, "", "", "");
    // A cut at exactly 255 would leave the first byte of a character without its second, so the
    // text ends one byte earlier.
    EXPECT_EQ(e.ContextTable.size(), 254u);
}

// GetErrorCode takes any exception: an engine error gives its own code, everything else counts as
// CELLAR_OSUNKNOWN.
TEST(EngineErrors, ErrorCodeOfOtherExceptionsIsOsUnknown) {
    EXPECT_EQ(GetErrorCode(EConvertError("'x' is not a valid date")), CELLAR_OSUNKNOWN);
    EXPECT_EQ(GetErrorCode(std::runtime_error("x")), CELLAR_OSUNKNOWN);
    SetOSError(0);
    ECellarEngineError e = Raised(CELLAR_KEYORRECDELETED, "", "", "", "t", "", "", "");
    EXPECT_EQ(GetErrorCode(e), CELLAR_KEYORRECDELETED);
    // Caught as the platform's database error, as the components do.
    try {
        // The handler matches only as long as the engine's exception derives from EDatabaseError;
        // otherwise the exception would leave the test and fail it.
        RaiseTableError(CELLAR_LOCKED, "db", "trail");
    } catch (const EDatabaseError& de) {
        EXPECT_STREQ(de.what(),
                     "Cellar Engine Error # 10241 The table 'trail' is already locked by another user");
    }
}

TEST(EngineErrors, RequestNames) {
    EXPECT_EQ(GetRequestName(0), "REQUEST_RECONNECT");
    EXPECT_EQ(GetRequestName(116), "REQUEST_EXPORTTABLE");
    // 117 to 119 are a gap between two runs of request codes; 139 and -1 lie just outside both
    // ends.
    for (int code : {117, 118, 119, 139, -1})
        EXPECT_EQ(GetRequestName(code), "") << code;
    EXPECT_EQ(GetRequestName(120), "REQUEST_TEXTINDEXPARAMS");
    EXPECT_EQ(GetRequestName(138), "REQUEST_DELETERECORDBLOCK");
}

TEST(EngineErrors, ConcurrentRaisesCarryTheirOwnContext) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            // Set once per thread, before 2000 raises. Each of them must still report this number
            // while the other threads set theirs, so the OS error has to be kept per thread.
            SetOSError(100 + t);
            const std::string table = "table" + std::to_string(t);
            for (int i = 0; i < 2000; ++i) {
                try {
                    RaiseTableError(CELLAR_OSUNKNOWN, "db", table);
                } catch (const ECellarEngineError& e) {
                    const std::string expected =
                        "Cellar Engine Error # 11047 An unknown operating system error " +
                        std::to_string(100 + t) + " occurred with the table '" + table + "'";
                    // Text, table slot and OS number must all belong to this thread: thread 2
                    // expects error 102 and 'table2' in each of its raises.
                    if (e.what() != expected || e.ContextTable != table || e.OSErrorNumber != 100 + t)
                        ++mismatches;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(EngineErrors, ReadersSeeOneRaiseWhileAnotherThreadRaises) {
    // Each raise names index I<k> of table T<k>; a reader that mixed the slots of two raises
    // would report an index and a table of different k.
    std::atomic<bool> done{false};
    std::thread raiser([&done] {
        for (int i = 0; i < 20000; ++i) {
            // A single digit, so that a reader can compare index and table by one character each.
            const std::string k = std::to_string(i % 10);
            try {
                RaiseTableError(CELLAR_KEYVIOL, "db", "T" + k, {}, "I" + k);
            } catch (const ECellarEngineError&) {
            }
        }
        done = true;
    });
    int mixed = 0;
    int reads = 0;
    // The second condition guarantees at least one read even if the raiser finishes before this
    // loop starts.
    while (!done || reads == 0) {
        ++reads;
        // One call fills in both names, so both must come from the same raise, although this
        // thread raised nothing itself.
        const std::string message = GetErrorMessage(CELLAR_KEYVIOL);
        const size_t index = message.find("index 'I");
        const size_t table = message.find("table 'T");
        if (index == std::string::npos || table == std::string::npos) continue; // before the first raise
        // "index 'I" and "table 'T" are both 8 characters long, so offset 8 is the digit in each:
        // I3 with T3 is right, I3 with T4 is a mix.
        if (message[index + 8] != message[table + 8]) ++mixed;
        // This second call may already see a later raise than the message did, so only the form of
        // the text is checked and not its digit.
        const std::string tableText = GetErrorContext(ctxTable);
        if (tableText.size() != 2 || tableText[0] != 'T') ++mixed;
    }
    raiser.join();
    EXPECT_EQ(mixed, 0);
    // After the join the last raise stands: i was 19999, and 19999 % 10 is 9.
    EXPECT_EQ(GetErrorMessage(CELLAR_KEYVIOL), "Duplicate key found in the index 'I9' of the table 'T9'");
}
