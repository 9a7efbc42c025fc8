// The engine's path, text, number and compression helpers.

#include "dbengine/base/EngineUtils.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/Scrambler.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vorn {
namespace {

// A folder of its own for one test, removed afterwards.
using TTempDir = test::TScratchFolder;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector,
// just as an empty file does.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is closed when the function returns, so a process
// started afterwards reads the complete data.
void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Runs the Python zlib oracle; its exit status.
int RunOracle(const std::string& args) {
    // The command goes through the shell. Only the interpreter and script paths are quoted here;
    // callers have to quote the paths inside args themselves.
    std::string command =
        std::string("'") + VORN_PYTHON + "' '" + VORN_SOURCE_DIR + "/tests/oracles/zlib_oracle.py' " + args;
    int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code. A process ended by a signal becomes -1,
    // which cannot be taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns 0 when the call raises nothing. Exceptions of other types are not caught, so they fail
// the calling test instead of being reported as a code.
template <class F> uint16_t EngineErrorOf(F&& f) {
    try {
        f();
    } catch (const ECellarEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// ---- Paths and names -----------------------------------------------------------------------

struct TPathCase {
    // The label that tells in a failure message which row it was, as several rows share one
    // function.
    const char* what;
    std::string (*fn)(std::string_view);
    const char* input;
    const char* expected;
};

// The "remove" helpers take away one delimiter and the "trim" helpers all of them: "/data// "
// becomes "/data/" with the first, "/data///" becomes "/data" with the second. Surrounding blanks
// are dropped before the end is looked at, and a blank path stays empty because a lone "/" would
// mean the root.
TEST(EngineUtilsPaths, DelimiterHelpers) {
    const TPathCase cases[] = {
        {"convert", ConvertSlashes, "a\\b/c\\", "a/b/c/"},
        {"include", IncludeTrailingDelimiter, " /data ", "/data/"},
        {"include kept", IncludeTrailingDelimiter, "/data/", "/data/"},
        {"include empty", IncludeTrailingDelimiter, "  ", ""},
        {"remove trailing once", RemoveTrailingDelimiter, "/data// ", "/data/"},
        {"remove leading once", RemoveLeadingDelimiter, "//data", "/data"},
        {"trim trailing", TrimTrailingDelimiters, "/data///", "/data"},
        {"trim leading", TrimLeadingDelimiters, "///data/", "data/"},
        {"trim both", TrimPathDelimiters, "//data/", "data"},
        {"trim only delimiters", TrimPathDelimiters, "///", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.input), c.expected) << c.what;
}

// An extension is compared without regard to case and stripped only if it matches; an empty one
// stands for whatever extension there is. When the old extension does not match, the new one is
// appended, as in "orders.bak.IDX".
TEST(EngineUtilsPaths, ExtensionsAndBaseNames) {
    EXPECT_EQ(StripFileExt("customer.dat", ".DAT"), "customer");
    EXPECT_EQ(StripFileExt("/data.dir/customer", ".DAT"), "/data.dir/customer"); // dot not in file name
    EXPECT_EQ(StripFileExt("customer.idx", ".DAT"), "customer.idx");
    EXPECT_EQ(StripFileExt("customer.idx", ""), "customer");
    EXPECT_EQ(StripFileExt("customer", ""), "customer");
    EXPECT_EQ(ExtractBaseName("/data/Tables/Mailing_Trail.Dat", ".DAT"), "Mailing_Trail");
    EXPECT_EQ(ExtractBaseName("plain.dat", ".DAT"), "plain");
    EXPECT_EQ(ReplaceOrAddExt("orders", ".DAT", ".IDX"), "orders.IDX");
    EXPECT_EQ(ReplaceOrAddExt(" orders.dat ", ".DAT", ".IDX"), "orders.IDX");
    EXPECT_EQ(ReplaceOrAddExt("orders.bak", ".DAT", ".IDX"), "orders.bak.IDX");
    // The text to be replaced reaches into the directory part, so it does not count as an
    // extension and ".IDX" is simply added.
    EXPECT_EQ(ReplaceOrAddExt("/a.b/orders", ".b/orders", ".IDX"), "/a.b/orders.IDX");

    // An empty name counts as having a path part, and so does one with either kind of slash.
    EXPECT_TRUE(HasPathPart(""));
    EXPECT_TRUE(HasPathPart("tables/orders"));
    EXPECT_TRUE(HasPathPart("tables\\orders"));
    EXPECT_FALSE(HasPathPart("orders"));
}

TEST(EngineUtilsPaths, OverlongPathRaisesInsteadOfCutting) {
    // 251 bytes, which leaves room for 4 more below the limit of 255.
    std::string dir = "/" + std::string(250, 'd');
    // The limit itself is still allowed: 255 bytes pass, and so do 254 plus the added delimiter.
    EXPECT_NO_THROW(CheckPathLength(std::string(255, 'x')));
    EXPECT_EQ(IncludeTrailingDelimiter(std::string(254, 'x')).size(), 255u);

    // Each call goes over the limit at a different moment: some inputs are too long already, while
    // "grows past the limit" starts with 252 bytes that fit and reaches 256 only with ".IDX".
    struct TCall {
        const char* what;
        std::function<void()> call;
    } calls[] = {
        {"include", [&] { IncludeTrailingDelimiter(dir + "/abcde"); }},
        {"grows past the limit", [&] { ReplaceOrAddExt(dir + "a", ".DAT", ".IDX"); }},
        {"strip", [&] { StripFileExt(std::string(256, 'x'), ".DAT"); }},
        {"convert", [&] { ConvertSlashes(std::string(300, '\\')); }},
        {"unique name", [&] { MakeUniqueFileName(dir, ".tmp", true); }},
    };
    for (const auto& c : calls) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ErrorCode, CELLAR_OSUNKNOWN) << c.what;
            // The raise reports the cause as an OS error number under the general OS code, with
            // the path in the table slot.
            EXPECT_EQ(e.OSErrorNumber, ENAMETOOLONG) << c.what;
            EXPECT_FALSE(e.ContextTable.empty()) << c.what;
        }
    }
}

TEST(EngineUtilsPaths, MakeUniqueFileName) {
    TTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string first = MakeUniqueFileName(dir.Path(), ".IDX", false);
    // The name starts with up to five digits of the calling thread's id, followed by a counter:
    // thread 1234567 would begin with 123450.IDX.
    std::string digits = std::to_string(gettid()).substr(0, 5);
    EXPECT_EQ(first, dir.Path() + "/" + digits + "0.IDX");
    // A taken name (even a dangling link) moves the counter on.
    ASSERT_EQ(symlink("/nonexistent/target", first.c_str()), 0);
    // A delimiter at the end of the folder is not doubled, so both spellings lead to the same
    // names.
    EXPECT_EQ(MakeUniqueFileName(dir.Path() + "/", ".IDX", false), dir.Path() + "/" + digits + "1.IDX");
    // The file list's own test decides, in memory or on disk as asked.
    std::set<std::string> taken;
    // Records the flag the callback receives, to show that the caller's choice of memory or disk
    // is passed on.
    bool askedInMemory = false;
    auto exists = [&](const std::string& name, bool inMemory) {
        askedInMemory = inMemory;
        return taken.count(name) > 0;
    };
    // With counters 0 and 1 taken, the search has to call the test a third time and settle on 2.
    taken.insert("mem/" + digits + "0.tmp");
    taken.insert("mem/" + digits + "1.tmp");
    EXPECT_EQ(MakeUniqueFileName("mem", ".tmp", true, exists), "mem/" + digits + "2.tmp");
    EXPECT_TRUE(askedInMemory);
}

// ---- Text helpers --------------------------------------------------------------------------

TEST(EngineUtilsText, SearchCountReplace) {
    // Matches do not overlap: "aaaaa" holds two "aa" and one letter left over, so replacing gives
    // "bba". An empty search text matches nowhere.
    EXPECT_EQ(CountOccurrences("aa", "aaaa"), 2u);
    EXPECT_EQ(CountOccurrences("aa", "aaaaa"), 2u);
    EXPECT_EQ(CountOccurrences("", "aaaa"), 0u);
    EXPECT_EQ(ReplaceAllText("aa", "b", "aaaaa"), "bba");
    // The length is computed apart from the replacing and must agree with it: 5 bytes, less 2 for
    // each of the two matches, plus 1 for each, is 3.
    EXPECT_EQ(ReplacedLength("aa", "b", "aaaaa"), 3u);
    EXPECT_EQ(ReplaceAllText("a", "aa", "aba"), "aabaa"); // replacement is not searched again
    EXPECT_EQ(ReplacedLength("a", "aa", "aba"), 5u);
    EXPECT_EQ(ReplaceAllText("x", "x", "xyx"), "xyx");
    EXPECT_EQ(ReplaceAllText("", "z", "abc"), "abc");
    EXPECT_EQ(ReplaceAllText("bc", "", "abcbcd"), "ad");
    // Positions count from 1, which leaves 0 free for "not found". In "hello lo" the first "lo" is
    // at 4 and the last at 7.
    EXPECT_EQ(PosText("lo", "hello lo"), 4u);
    EXPECT_EQ(PosText("zz", "hello"), 0u);
    EXPECT_EQ(PosText("", "hello"), 0u);
    EXPECT_EQ(LastPos("lo", "hello lo"), 7u);
    EXPECT_EQ(LastPos("q", "hello"), 0u);
}

TEST(EngineUtilsText, CutsKeepUtf8Whole) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC"; // a, e-acute (2 bytes), euro sign (3 bytes)
    // Lengths are in bytes, and a character that does not fit whole is left out. Two bytes from
    // the left would split the e-acute, so only "a" remains; four from the right begin with the
    // second byte of the e-acute, which is dropped, leaving the euro sign.
    EXPECT_EQ(LeftCopy(text, 2), "a");
    EXPECT_EQ(LeftCopy(text, 3), "a\xC3\xA9");
    EXPECT_EQ(LeftCopy(text, 99), text);
    EXPECT_EQ(RightCopy(text, 2), "");
    EXPECT_EQ(RightCopy(text, 4), "\xE2\x82\xAC");
    EXPECT_EQ(RightCopy(text, 5), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(RightCopy("abc", 2), "bc");
    EXPECT_EQ(PadLeft("7", 3, '0'), "007");
    // A text longer than the width is returned as it is, not cut.
    EXPECT_EQ(PadLeft("1234", 3, '0'), "1234");
}

TEST(EngineUtilsText, SplittingAndCleaning) {
    std::string rest = "head;mid;tail";
    // The argument is changed as well: it loses the returned part and the delimiter. Without a
    // delimiter everything is returned and the rest becomes empty, so a loop can run until nothing
    // is left.
    EXPECT_EQ(SplitFirst(rest, ";"), "head");
    EXPECT_EQ(rest, "mid;tail");
    rest = "single";
    EXPECT_EQ(SplitFirst(rest, ";"), "single");
    EXPECT_EQ(rest, "");

    // The old entry shows that the list is cleared first. Two blanks in a row produce an empty
    // part, but an empty text produces no part at all.
    std::vector<std::string> parts = {"stale"};
    SplitBySpaces("a  b c", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b", "c"}));
    SplitBySpaces("", parts);
    EXPECT_TRUE(parts.empty());

    EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
    EXPECT_EQ(TrimCharLeft("xxaxx", 'x'), "axx");
    EXPECT_EQ(TrimCharRight("xxaxx", 'x'), "xxa");
    EXPECT_EQ(TrimChar("xxaxx", 'x'), "a");
    EXPECT_EQ(TrimChar("xxx", 'x'), "");
}

// Quotes are paired from the left and a pair is not looked at again: three in a row become two,
// the first pair giving one and the third standing alone. The backtick stands for both kinds, so
// in its row the doubled single and the doubled double quotes are both collapsed.
TEST(EngineUtilsText, CollapseDoubledQuotes) {
    struct {
        char quote;
        const char* in;
        const char* out;
    } cases[] = {
        {'"', R"(say ""hi"")", R"(say "hi")"},
        {'"', R"(it''s "")", R"(it''s ")"},
        {'\'', R"(it''s "")", R"(it's "")"},
        {'`', R"(it''s "")", R"(it's ")"},
        {'\'', "''''", "''"},
        {'\'', "'''", "''"},
        {'"', "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CollapseDoubledQuotes(c.quote, c.in), c.out) << c.in;
}

TEST(EngineUtilsText, CharacterClasses) {
    // An int counter, since an unsigned char could never reach 256. Bytes 128 to 254 may start an
    // identifier, so letters outside ASCII are accepted in UTF-8, but 255 may not.
    for (int ch = 0; ch < 256; ++ch) {
        auto c = static_cast<unsigned char>(ch);
        bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        EXPECT_EQ(IsIdentifierStart(c), letter || ch == '_' || (ch >= 128 && ch <= 254)) << ch;
        EXPECT_EQ(IsDigit(c), ch >= '0' && ch <= '9') << ch;
        EXPECT_EQ(IsIdentifierChar(c), IsIdentifierStart(c) || IsDigit(c)) << ch;
        EXPECT_EQ(IsIdentifierSymbol(c), ch == '!' || ch == '$' || ch == '@') << ch;
    }
}

// ---- Numbers and buffers --------------------------------------------------------------------

TEST(EngineUtilsNumbers, Rounding) {
    // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. Negative decimals round to the
    // left of the point: -1 turns 15 into 20. The value 1e300 has to come through unchanged
    // although it fits no integer type.
    struct {
        int decimals;
        double value;
        double expected;
    } floats[] = {{0, 2.5, 3}, {0, -2.5, -3}, {2, 1.5, 1.5},    {1, 0.25, 0.3},
                  {0, 0, 0},   {-1, 15, 20},  {0, 1e300, 1e300}};
    for (const auto& c : floats)
        EXPECT_DOUBLE_EQ(RoundFloat(c.decimals, c.value), c.expected) << c.decimals << " " << c.value;

    // Currency amounts are integers in ten-thousandths. With 2 decimals the step is 100, so 10050
    // rounds to 10100. For INT64_MAX the last four digits, 5807, call for rounding up, but the
    // result would overflow and so is rounded down instead.
    struct {
        int decimals;
        int64_t value;
        int64_t expected;
    } currencies[] = {
        {2, 10050, 10100},  // 1.005 -> 1.01
        {6, 12346, 12346},  // more than 4 decimals keep 4
        {0, -5000, -10000}, // -0.5 -> -1
        {0, 4999, 0},
        {3, -12345, -12350}, // -1.2345 -> -1.235
        {1, 0, 0},
        {-2, 15000, 20000},                  // fewer than 0 decimals are taken as 0
        {0, INT64_MAX, 9223372036854770000}, // rounding up would leave the range
    };
    for (const auto& c : currencies)
        EXPECT_EQ(RoundCurrency(c.decimals, Currency::FromScaled(c.value)).Value, c.expected)
            << c.decimals << " " << c.value;

    // The largest 32-bit value is followed by 1, so the counter neither overflows nor returns 0 at
    // the wrap.
    EXPECT_EQ(NextCounterValue(2147483647), 1);
    EXPECT_EQ(NextCounterValue(0), 1);
    EXPECT_EQ(NextCounterValue(-5), -4);
    // The exponent comes first: PowerOf(3, 2) is 2 to the power of 3, which is 8 and not 9.
    EXPECT_DOUBLE_EQ(PowerOf(0, 7), 1);
    EXPECT_DOUBLE_EQ(PowerOf(1, 7), 7);
    EXPECT_DOUBLE_EQ(PowerOf(3, 2), 8);
    EXPECT_DOUBLE_EQ(PowerOf(3, 0), 0);
}

TEST(EngineUtilsNumbers, CurrencyAndBcd) {
    // The values are in ten-thousandths again, and the text is the amount after rounding: 12350 is
    // 1.235 and becomes "1.24" with 2 decimals.
    struct {
        int decimals;
        int64_t value;
        const char* text;
    } cases[] = {{2, 12345, "1.23"}, {2, 12350, "1.24"},   {0, -5000, "-1"},
                 {4, 1, "0.0001"},   {6, 12345, "1.2345"}, {2, 0, "0"}};
    for (const auto& c : cases) {
        TBcd bcd = CurrencyToBCD(c.decimals, Currency::FromScaled(c.value));
        EXPECT_EQ(bcd.Precision, 32) << c.text;
        // The number of places is the one asked for, even where the text is shorter: 6 places for
        // "1.2345".
        EXPECT_EQ(bcd.Places(), c.decimals) << c.text;
        EXPECT_EQ(BcdToStr(bcd), c.text);
        // Compared with the rounded text and not with the input, because the digits rounded away
        // do not come back.
        EXPECT_EQ(BCDToCurrency(bcd), StrToCurr(c.text)) << c.text;
    }
    EXPECT_EQ(BCDToCurrency(TBcd{}), Currency{});
    // A BCD can hold more than the four decimals of a currency. -2.00005 would be -20000.5
    // ten-thousandths and is rounded away from zero to -20001.
    EXPECT_EQ(BCDToCurrency(StrToBcd("-2.00005")).Value, -20001);
    // An amount beyond the 64-bit range raises instead of wrapping around.
    EXPECT_THROW(BCDToCurrency(StrToBcd("100000000000000000000")), EConvertError);
    // Negative decimals are an error here, whereas RoundCurrency takes them as 0.
    EXPECT_THROW(CurrencyToBCD(-1, Currency::FromUnits(1)), EConvertError);
    EXPECT_THROW(CurrencyToBCD(31, MaxCurrency), EConvertError); // 15 whole digits do not fit in 1
}

TEST(EngineUtilsBuffers, CountsStopAt254) {
    std::vector<uint8_t> a(400, 7), b(400, 7);
    // All 400 bytes are equal, yet the count stops at 254, and so does the count of zeros below.
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 400), 254u);
    // The first difference is at index 10, so 10 bytes are equal before it; with a length of 5 the
    // difference is never reached.
    b[10] = 8;
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 400), 10u);
    EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 5), 5u);

    std::vector<uint8_t> z(400, 0);
    EXPECT_EQ(TrailingZeroCount(z.data(), 400), 254u);
    // Only the bytes at 397, 398 and 399 follow the nonzero one, hence 3.
    z[396] = 1;
    EXPECT_EQ(TrailingZeroCount(z.data(), 400), 3u);
    EXPECT_EQ(TrailingZeroCount(z.data(), 0), 0u);

    std::vector<int*> source;
    // Room for more entries than are stored, so that a copy going by capacity instead of size
    // would show.
    source.reserve(10);
    int x = 1, y = 2;
    source = {&x, &y};
    // The entry already in the target must be replaced, not kept in front of the copied ones.
    std::vector<int*> target = {&y};
    CopyList(source, target);
    EXPECT_EQ(target, source);
}

// ---- Compression ------------------------------------------------------------------------------

std::vector<uint8_t> SampleData(size_t size, unsigned seed, bool compressible) {
    // The standard fixes the sequence of this generator for a given seed, so each run and each
    // thread gets the same data.
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    // The text has exactly 16 characters, so the index never picks its terminating zero. So few
    // different letters compress well, whereas plain random bytes hardly compress at all.
    for (size_t i = 0; i < size; ++i)
        data[i] = compressible ? uint8_t("Vorn newsletter "[rng() % 16]) : uint8_t(rng());
    return data;
}

TEST(EngineUtilsZlib, PythonReadsOursAndWeReadPythons) {
    TTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // Nothing, a single byte, a short text, random data larger than the 32 KiB window, and a long
    // compressible text.
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x42}, SampleData(1000, 1, true), SampleData(70000, 2, false), SampleData(600000, 3, true)};
    std::string decompressArgs, compressArgs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string n = std::to_string(i);
        std::vector<uint8_t> packed = CompressBuffer(inputs[i].data(), inputs[i].size());
        // Two header bytes and a four-byte checksum are the least a zlib stream can have. This
        // must stop the test, since the next lines index into the buffer.
        ASSERT_GE(packed.size(), 6u);
        EXPECT_EQ(packed[0], 0x78) << n; // zlib wrapper, 32 KiB window
        EXPECT_EQ(packed[1], 0xDA) << n; // level 9
        WriteFile(dir.File("ours" + n + ".z"), packed);
        WriteFile(dir.File("plain" + n), inputs[i]);
        // Pairs of input and output paths are collected for all cases, so that the interpreter is
        // started only once for each direction.
        decompressArgs += " '" + dir.File("ours" + n + ".z") + "' '" + dir.File("ours" + n + ".out") + "'";
        compressArgs += " '" + dir.File("plain" + n) + "' '" + dir.File("theirs" + n + ".z") + "'";
    }
    ASSERT_EQ(RunOracle("decompress" + decompressArgs), 0);
    ASSERT_EQ(RunOracle("compress" + compressArgs), 0);
    // Runs after both oracle calls: the first comparison covers our streams unpacked by Python,
    // the second Python's streams unpacked by us.
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(ReadFile(dir.File("ours" + n + ".out")), inputs[i]) << n;
        std::vector<uint8_t> theirs = ReadFile(dir.File("theirs" + n + ".z"));
        EXPECT_EQ(UncompressBuffer(theirs.data(), theirs.size()), inputs[i]) << n;
    }
}

TEST(EngineUtilsZlib, BadInputRaisesUncompressError) {
    std::vector<uint8_t> plain = SampleData(5000, 4, true);
    std::vector<uint8_t> packed = CompressBuffer(plain.data(), plain.size());

    // Every shortened stream, from no bytes up to one byte missing, must raise instead of
    // returning the part unpacked so far.
    for (size_t n = 0; n < packed.size(); ++n)
        EXPECT_EQ(EngineErrorOf([&] { UncompressBuffer(packed.data(), n); }), CELLAR_UNCOMPRESS)
            << "prefix " << n;

    // The last byte belongs to the checksum, so here the data itself unpacks correctly and only
    // the final comparison can fail.
    auto badChecksum = packed;
    badChecksum.back() ^= 1;
    // The stream is complete, but a byte after its end is an error too.
    auto trailing = packed;
    trailing.push_back(0);
    auto raw = std::vector<uint8_t>(packed.begin() + 2, packed.end()); // no zlib header
    std::vector<uint8_t> garbage = SampleData(4096, 5, false);
    // Damage in the middle may break the coding or merely change the output; in the second case
    // the checksum has to find it.
    auto flipped = packed;
    flipped[packed.size() / 2] ^= 0x55;
    for (const auto* bad : {&badChecksum, &trailing, &raw, &garbage, &flipped})
        EXPECT_EQ(EngineErrorOf([&] { UncompressBuffer(bad->data(), bad->size()); }), CELLAR_UNCOMPRESS);
    EXPECT_EQ(EngineErrorOf([&] { UncompressBuffer(nullptr, 0); }), CELLAR_UNCOMPRESS);

    try {
        UncompressBuffer(garbage.data(), garbage.size());
    } catch (const ECellarEngineError& e) {
        // The helper knows no table, so the raise must leave these slots empty rather than show
        // those of an earlier error.
        EXPECT_EQ(e.ContextTable, "");
        EXPECT_EQ(e.ContextDetail, "");
        EXPECT_NE(std::string(e.what()).find("Error uncompressing data"), std::string::npos);
    }
}

TEST(EngineUtilsZlib, OutputLimitStopsBombs) {
    std::vector<uint8_t> zeros(100000, 0);
    std::vector<uint8_t> packed = CompressBuffer(zeros.data(), zeros.size());
    // The limit is inclusive: exactly 100000 bytes are allowed, and one byte less in the limit
    // raises.
    EXPECT_EQ(UncompressBuffer(packed.data(), packed.size(), 100000).size(), 100000u);
    EXPECT_EQ(EngineErrorOf([&] { UncompressBuffer(packed.data(), packed.size(), 99999); }),
              CELLAR_UNCOMPRESS);

    // A small file that expands beyond the default limit.
    TTempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // The limit in whole mebibytes plus one, so the output always exceeds it; a limit of 64 MiB
    // would give 65.
    size_t mebibytes = (DefaultUncompressLimit >> 20) + 1;
    ASSERT_EQ(RunOracle("bomb '" + dir.File("bomb.z") + "' " + std::to_string(mebibytes)), 0);
    std::vector<uint8_t> bomb = ReadFile(dir.File("bomb.z"));
    // Shows that the file itself is small, so the errors below come from what it expands to.
    ASSERT_LT(bomb.size(), size_t(1) << 20);
    EXPECT_EQ(EngineErrorOf([&] { UncompressBuffer(bomb.data(), bomb.size()); }), CELLAR_UNCOMPRESS);
    EXPECT_EQ(EngineErrorOf([&] { UncompressBuffer(bomb.data(), bomb.size(), 1 << 20); }), CELLAR_UNCOMPRESS);
}

// ---- Scrambler ------------------------------------------------------------------------------

TEST(EngineUtilsScrambler, RoundTripsAndDependsOnKeyAndSetting) {
    // The two keys differ in their last letter only, which must be enough to change the result.
    TScrambler scrambler("table key");
    TScrambler other("table kez");
    // Lengths 0 and 1 need only survive the round trip; from 2 bytes on the scrambled data must
    // also differ. The odd lengths and 4097 leave an uneven rest at the end of the buffer.
    for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(15), size_t(127), size_t(768), size_t(4096),
                          size_t(4097)}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> plain = SampleData(length, unsigned(length), true);
        auto buffer = plain;
        scrambler.ScrambleBuffer(buffer.data(), buffer.size());
        if (length >= 2) {
            EXPECT_NE(buffer, plain);
        }
        // A second run with the same object must give the same bytes, so no state may carry over
        // from one call to the next.
        auto again = plain;
        scrambler.ScrambleBuffer(again.data(), again.size());
        EXPECT_EQ(again, buffer); // every file of the table must agree on it
        auto otherKey = plain;
        other.ScrambleBuffer(otherKey.data(), otherKey.size());
        auto otherSetting = plain;
        // The last argument is the setting. It has to be the same when unscrambling, which is why
        // 1 is passed again further down.
        scrambler.ScrambleBuffer(otherSetting.data(), otherSetting.size(), 1);
        if (length >= 2) {
            EXPECT_NE(otherKey, buffer);
            EXPECT_NE(otherSetting, buffer);
        }
        scrambler.UnscrambleBuffer(buffer.data(), buffer.size());
        EXPECT_EQ(buffer, plain);
        scrambler.UnscrambleBuffer(otherSetting.data(), otherSetting.size(), 1);
        EXPECT_EQ(otherSetting, plain);
    }
}

TEST(EngineUtilsScrambler, OneChangedByteChangesTheWholeBuffer) {
    TScrambler scrambler(std::vector<uint8_t>{1, 2, 3});
    // The first byte, one in the middle and the last: a change has to spread towards both ends of
    // the buffer.
    for (size_t at : {size_t(0), size_t(2047), size_t(4095)}) {
        std::vector<uint8_t> a(4096, 0), b(4096, 0);
        b[at] = 1;
        scrambler.ScrambleBuffer(a.data(), a.size());
        scrambler.ScrambleBuffer(b.data(), b.size());
        // Unrelated bytes are equal by chance about once in 256, so some 4080 of the 4096 should
        // differ; 4000 leaves a margin for that.
        size_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i)
            differing += a[i] != b[i];
        EXPECT_GT(differing, 4000u) << at;
    }
}

TEST(EngineUtilsScrambler, OneScramblerServesSeveralThreads) {
    // Const, because the threads share it without a lock: scrambling may not change the object.
    const TScrambler scrambler("shared key");
    // Filled by this thread before the others start and only read afterwards, so it needs no lock
    // either.
    std::vector<std::vector<uint8_t>> expected;
    // Each setting comes with its own length, 100 to 149 bytes, and its own data, so results mixed
    // up between threads would not match.
    for (uint32_t setting = 0; setting < 50; ++setting) {
        std::vector<uint8_t> buffer = SampleData(100 + setting, setting, true);
        scrambler.ScrambleBuffer(buffer.data(), buffer.size(), setting);
        expected.push_back(buffer);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int repeat = 0; repeat < 20; ++repeat) {
                for (uint32_t setting = 0; setting < 50; ++setting) {
                    std::vector<uint8_t> buffer = SampleData(100 + setting, setting, true);
                    scrambler.ScrambleBuffer(buffer.data(), buffer.size(), setting);
                    // An atomic counter, since four threads may report at once; together they make
                    // 4 x 20 x 50 = 4000 comparisons.
                    if (buffer != expected[setting]) ++mismatches;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace vorn
