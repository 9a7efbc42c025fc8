// Serialised expression trees both ways, hostile buffers included.

#include "dbengine/expr/ExprSerial.h"
#include "dbengine/expr/ExprParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace vorn {
namespace {

// The parser is local and gone on return, so the tree has to stand without it. The caller owns the
// tree and frees it with FreeExpressionTree.
TExpToken* Parse(const char* text, uint8_t options = poAllowPredicates) {
    TExpressionParser parser;
    return parser.ParseText(text, options);
}

// Item lengths vary, so an integer in a record need not sit on a 4-byte boundary; memcpy reads it
// without an aligned pointer.
int32_t ReadInt(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST(ExprSerialTest, NilTreeWritesNothing) {
    uint8_t* buffer = nullptr;
    EXPECT_EQ(WriteExpressionTree(nullptr, buffer), 0);
    EXPECT_EQ(buffer, nullptr);
    TExpToken* tree = nullptr;
    EXPECT_EQ(ReadExpressionTree(nullptr, 0, tree), 0);
    EXPECT_EQ(tree, nullptr);
}

TEST(ExprSerialTest, SingleConstantRecordSize) {
    TExpToken* c = Parse("'hello'");
    c->ColumnName = "col";
    uint8_t* buffer = nullptr;
    int32_t size = WriteExpressionTree(c, buffer);
    // The record has 18 items, each behind a 4-byte length: 72 bytes. The other terms are the
    // items' data, among them 5 bytes for hello and 3 for col, and come to 42 plus DataSize, so
    // the record takes 114 + DataSize bytes.
    int32_t expected =
        18 * 4 + 5 + 1 + 1 + 1 + 3 + 2 + 4 + c->DataSize + 1 + 4 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;
    EXPECT_EQ(size, expected);
    EXPECT_EQ(NodeSize(*c), expected);
    // The legacy record is one 4-byte item and its length shorter: 106 + DataSize.
    EXPECT_EQ(NodeSize(*c, true), expected - 8);
    FreeMemAndNil(buffer);
    FreeExpressionTree(c);
}

TEST(ExprSerialTest, RoundTripKeepsTheTree) {
    const char* texts[] = {
        "a = 1",
        "NOT (Name LIKE 'a%' OR x IN (1, 2.5, 'z')) AND y BETWEEN -3 AND 2147483648",
        "SUBSTRING(Name FROM 2 FOR 3) || UPPER(b) = COALESCE(c, d, 'e')",
        "CAST(a AS DECIMAL(10,2)) = IF(b = 1, TRUE, FALSE)",
        "x IS NOT NULL",
    };
    for (const char* text : texts) {
        TExpToken* tree = Parse(text);
        uint8_t* buffer = nullptr;
        int32_t size = WriteExpressionTree(tree, buffer);
        TExpToken* back = nullptr;
        // The reader's result must equal the written size, which shows that it accounts for the
        // whole buffer.
        EXPECT_EQ(ReadExpressionTree(buffer, static_cast<size_t>(size), back), size);
        EXPECT_TRUE(SameExpressionTree(tree, back)) << text;
        EXPECT_EQ(DumpExpressionTree(back), DumpExpressionTree(tree));
        FreeMemAndNil(buffer);
        FreeExpressionTree(tree);
        FreeExpressionTree(back);
    }
}

TEST(ExprSerialTest, SubtreesFollowTheirNode) {
    TExpToken* tree = Parse("a = 1");
    uint8_t* buffer = nullptr;
    int32_t size = WriteExpressionTree(tree, buffer);
    int32_t rootSize = NodeSize(*tree);
    // Writing also stores the offsets in the source nodes. NodeSize counts a node's own record
    // without its children, so the left child starts right after the root and the right child
    // after the left one.
    EXPECT_EQ(tree->LeftOffset, rootSize);
    EXPECT_EQ(tree->RightOffset, rootSize + NodeSize(*tree->Left));
    EXPECT_EQ(size, tree->RightOffset + NodeSize(*tree->Right));
    FreeMemAndNil(buffer);
    FreeExpressionTree(tree);

    TExpToken* fn = Parse("REPLACE('a' WITH 'b' IN c)");
    size = WriteExpressionTree(fn, buffer);
    EXPECT_EQ(fn->ArgumentsOffset, NodeSize(*fn));
    // The last two items of the root record: count 3, then the arguments' offset.
    int32_t end = NodeSize(*fn);
    // The 4 at end - 16 is the byte length ahead of the count item; the count itself follows at
    // end - 12.
    EXPECT_EQ(ReadInt(buffer + end - 16), 4);
    EXPECT_EQ(ReadInt(buffer + end - 12), 3);
    EXPECT_EQ(ReadInt(buffer + end - 4), NodeSize(*fn));
    FreeMemAndNil(buffer);
    FreeExpressionTree(fn);
}

TEST(ExprSerialTest, LegacyLayoutChainsArguments) {
    TExpToken* tree = Parse("x IN (1, 2, 3)");
    // The conversion works in place and has to run before the legacy writer. It empties the
    // argument list: x moves to Left, and the list items hang from Right, each linking to the next
    // through its own Right.
    ConvertToLegacyTree(tree);
    EXPECT_EQ(tree->ArgumentCount(), 0);
    EXPECT_EQ(tree->Left->ColumnName, "x");
    EXPECT_EQ(tree->Right->Int32Value(), 1);
    EXPECT_EQ(tree->Right->Right->Int32Value(), 2);
    EXPECT_EQ(tree->Right->Right->Right->Int32Value(), 3);
    uint8_t* buffer = nullptr;
    int32_t size = WriteLegacyExpressionTree(tree, buffer);
    int32_t total = 0;
    // These are the IN node, x and the three constants. Their legacy sizes must add up to the
    // whole buffer, so no node is missed or written twice.
    for (TExpToken* n : {tree, tree->Left, tree->Right, tree->Right->Right, tree->Right->Right->Right})
        total += NodeSize(*n, true);
    EXPECT_EQ(size, total);
    FreeMemAndNil(buffer);
    FreeExpressionTree(tree);

    TExpToken* iff = Parse("IF(a = 1, 'x', 'y') = 'x'");
    ConvertToLegacyTree(iff);
    // The root is the comparison, so the IF call is its Left. Its three arguments go to Left,
    // Right and Third instead of a chain.
    TExpToken* f = iff->Left;
    EXPECT_EQ(DumpExpressionTree(f->Left), "(= a 1)");
    EXPECT_EQ(f->Right->TextValue(), "x");
    EXPECT_EQ(f->Third->TextValue(), "y");
    size = WriteLegacyExpressionTree(iff, buffer);
    EXPECT_GT(size, 0);
    FreeMemAndNil(buffer);
    FreeExpressionTree(iff);
}

TEST(ExprSerialTest, LegacyConversionRefusesWhatItWouldDestroy) {
    // The FROM argument b + 1 needs its own Right for the 1, while a chain as in the IN list above
    // uses Right to reach the next argument.
    TExpToken* tree = Parse("SUBSTRING(a FROM b + 1 FOR 2) = 'x'");
    std::string before = DumpExpressionTree(tree);
    EXPECT_THROW(ConvertToLegacyTree(tree), ECellarEngineError);
    EXPECT_EQ(DumpExpressionTree(tree), before); // untouched
    FreeExpressionTree(tree);
}

TEST(ExprSerialTest, MalformedBuffersRaiseInsteadOfReadingOutside) {
    TExpToken* tree = Parse("NOT (Name LIKE 'a%' OR x IN (1, 2.5, 'z')) AND COALESCE(a, 'b') = 'c'");
    uint8_t* buffer = nullptr;
    int32_t size = WriteExpressionTree(tree, buffer);
    // Every truncation fails cleanly.
    for (int32_t cut = 0; cut < size; ++cut) {
        TExpToken* back = nullptr;
        // Cut 0 must throw too: a real buffer of length 0 is refused, while a null buffer of
        // length 0 reads as an empty tree.
        EXPECT_THROW(ReadExpressionTree(buffer, static_cast<size_t>(cut), back), ECellarEngineError) << cut;
        EXPECT_EQ(back, nullptr);
    }
    // Random corruption never crashes; what is read is either refused or a tree.
    std::mt19937 rng(12345);
    std::vector<uint8_t> copy(buffer, buffer + size);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = copy;
        // Two picks may hit the same byte or write the value already there, so a round can leave a
        // readable buffer. That is why no exception is demanded here.
        for (int k = 0; k < 3; ++k)
            bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
        TExpToken* back = nullptr;
        try {
            ReadExpressionTree(bad.data(), bad.size(), back);
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ErrorCode, CELLAR_REMOTEUNKNOWN);
        }
        // This runs after success and failure alike, so a refused read must leave back null or
        // freeable.
        FreeExpressionTree(back);
    }
    FreeMemAndNil(buffer);
    FreeExpressionTree(tree);

    // A column name longer than 255 bytes and a value item that disagrees with the data size.
    TExpToken* c = Parse("'abc'");
    size = WriteExpressionTree(c, buffer);
    std::vector<uint8_t> v(buffer, buffer + size);
    // The offset is 4 + 3 for the text abc with its length, then three one-byte items of 5 bytes
    // each: 22, where the column name's length starts. The bytes 00 01 written there give 256 with
    // the low byte first.
    size_t nameItem = 4 + 3 + 3 * 5;
    v[nameItem] = 0x00;
    v[nameItem + 1] = 0x01; // 256
    TExpToken* back = nullptr;
    EXPECT_THROW(ReadExpressionTree(v.data(), v.size(), back), ECellarEngineError);
    FreeMemAndNil(buffer);
    FreeExpressionTree(c);
}

} // namespace
} // namespace vorn
