// Frames and items of the remote protocol: the layout of a request and the bounded reply reader.

#include "dbengine/remote/RemoteFrame.h"
#include "dbengine/base/EngineUtils.h"

#include "tests/dbengine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace vorn::test {
namespace {

// Builds one protocol item: a 4-byte little-endian length, then the bytes themselves. The length
// does not count its own four bytes, so Item({7}) gives 01 00 00 00 07.
std::vector<uint8_t> Item(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out(4);
    PutLE32(out.data(), static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Puts the 10-byte header before a payload: total length at offset 0, code at 4, payload length at
// 6. The total counts the header, so Frame(0, Item({7})) has total 15 and payload length 5. Both
// lengths describe the bytes on the wire, so a compressed payload is passed in already compressed.
std::vector<uint8_t> Frame(int16_t code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(10);
    PutLE32(out.data(), static_cast<uint32_t>(10 + payload.size()));
    PutLE16(&out[4], static_cast<uint16_t>(code));
    PutLE32(&out[6], static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(RemoteFrameTest, RequestHeaderAndItemsAreLittleEndian) {
    TRequestFrame r;
    r.SetCode(46);
    r.Reset();
    r.WriteU32(0x01020304);
    r.WriteText("ab");
    r.WriteBool(true);
    r.WriteU16(0xBEEF);
    r.WriteI64(33000);
    r.Finish(false);
    // The items take 8 + 6 + 5 + 6 + 12 = 37 bytes (0x25) and the header adds 10, giving a total
    // of 47 (0x2f). The number 33000 is 0x80e8, sent low byte first as e8 80.
    const std::vector<uint8_t> got(r.Data(), r.Data() + r.TotalLength());
    EXPECT_EQ(got, Hex("2f000000 2e00 25000000"
                       "04000000 04030201"
                       "02000000 6162"
                       "01000000 01"
                       "02000000 efbe"
                       "08000000 e880000000000000"));
    EXPECT_EQ(r.Header(), Hex("2f000000 2e00 25000000"));
}

TEST(RemoteFrameTest, CompressedRequestInflatesToItsItemsAndAnEmptyOneIsNotEmpty) {
    TRequestFrame r;
    r.SetCode(9);
    r.Reset();
    r.Finish(true);
    ASSERT_GT(r.TotalLength(), 10u); // a zlib stream of nothing still has header and checksum
    EXPECT_TRUE(UncompressBuffer(r.Data() + 10, r.TotalLength() - 10).empty());

    // The same frame object is used again. The payload must match the new item alone, so Reset has
    // to drop whatever the previous request left.
    r.Reset();
    r.WriteText(std::string(1000, 'x'));
    r.Finish(true);
    EXPECT_LT(r.TotalLength(), 100u);
    // After compression the header holds the compressed size, not the 1004 bytes the item takes
    // before it.
    EXPECT_EQ(GetLE32(r.Data() + 6), r.TotalLength() - 10);
    EXPECT_EQ(UncompressBuffer(r.Data() + 10, r.TotalLength() - 10), Item(std::vector<uint8_t>(1000, 'x')));
}

TEST(RemoteFrameTest, ReplyReadsEachWidthAndInflates) {
    std::vector<uint8_t> payload;
    for (auto& part :
         {Item({7}), Item({1, 2}), Item({1, 0, 0, 0x80}), Item(Hex("e880000000000000")), Item({'h', 'i'})})
        payload.insert(payload.end(), part.begin(), part.end());
    // The same five items are read as plain bytes and as a zlib stream, and every expectation
    // below must hold for both.
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        std::vector<uint8_t> wire = payload;
        if (compressed) wire = CompressBuffer(payload.data(), payload.size());
        TReplyFrame reply;
        const auto frame = Frame(0, wire);
        reply.Assign(frame.data(), frame.size(), compressed);
        // The reply's total is 10 plus the inflated size, 47 here, even when the wire carried a
        // compressed payload of another length.
        EXPECT_EQ(reply.TotalLength(), 10 + payload.size());
        EXPECT_EQ(reply.ReadU8(), 7);
        EXPECT_EQ(reply.ReadU16(), 0x0201);
        // The bytes 01 00 00 80 are 0x80000001, which has the sign bit set and so must come back
        // as a negative number.
        EXPECT_EQ(reply.ReadI32(), int32_t(0x80000001u));
        EXPECT_EQ(reply.ReadI64(), 33000);
        EXPECT_EQ(reply.ReadText(), "hi");
        EXPECT_EQ(reply.BytesLeft(), 0u);
        // Reading on after the last item reports the same error as a damaged frame instead of
        // returning a default value.
        EXPECT_EQ(CodeOf([&] { reply.ReadU8(); }), CELLAR_UNCOMPRESS);
    }
}

// Every hostile length gives 15002 and nothing else.
TEST(RemoteFrameTest, HostileLengthsGive15002) {
    // One frame and the read to try on it. The error may come from Assign or from the read,
    // whichever meets the bad length first.
    struct TCase {
        const char* name;
        std::vector<uint8_t> frame;
        std::function<void(TReplyFrame&)> read;
        bool compressed = false;
    };
    std::vector<uint8_t> negativeItem = Frame(0, Hex("ffffffff"));
    std::vector<uint8_t> shortFrame = Frame(0, {});
    // Claims a total of 9, one less than the header alone needs, while the buffer still holds all
    // 10 bytes.
    PutLE32(shortFrame.data(), 9);
    std::vector<uint8_t> hugeFrame = Frame(0, {});
    PutLE32(hugeFrame.data(), 0x7fffffff);
    std::vector<uint8_t> payloadMismatch = Frame(0, Item({1}));
    // The payload really has 5 bytes, so a claimed 2 disagrees with the total of 15 in the same
    // header.
    PutLE32(&payloadMismatch[6], 2);
    const auto read8 = [](TReplyFrame& r) { r.ReadU8(); };
    const TCase cases[] = {
        {"item length past the end", Frame(0, Hex("05000000 0102")), read8},
        {"negative item length", negativeItem, read8},
        {"fewer than 4 bytes for a length", Frame(0, Hex("0100")), read8},
        {"a byte number sent as 4 bytes", Frame(0, Item({1, 0, 0, 0})), read8},
        {"a 32-bit number sent as 8 bytes", Frame(0, Item(std::vector<uint8_t>(8))),
         [](TReplyFrame& r) { r.ReadI32(); }},
        {"a text of 256 bytes", Frame(0, Item(std::vector<uint8_t>(256, 'a'))),
         [](TReplyFrame& r) { r.ReadText(); }},
        {"total below the header", shortFrame, read8},
        {"total beyond the frame cap", hugeFrame, read8},
        {"payload length not matching", payloadMismatch, read8},
        {"payload that does not inflate", Frame(0, Hex("78 9c 01 02 03")), read8, true},
        {"an exact item of the wrong size", Frame(0, Item(std::vector<uint8_t>(126))),
         [](TReplyFrame& r) { r.ReadExact(127); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TReplyFrame reply;
        // Set before Assign because errors raised while the frame is taken in must already name
        // the server.
        reply.Server = "db.example";
        try {
            reply.Assign(c.frame.data(), c.frame.size(), c.compressed);
            c.read(reply);
            // ADD_FAILURE records the failure without leaving the loop, so the remaining cases
            // still run.
            ADD_FAILURE() << "no error";
        } catch (const ECellarEngineError& e) {
            EXPECT_EQ(e.ErrorCode, CELLAR_UNCOMPRESS);
            EXPECT_EQ(e.ContextServer, "db.example");
        }
    }
}

TEST(RemoteFrameTest, InflateBeyondThePayloadCapGives15002) {
    // A small compressed payload that would grow past the cap.
    const std::vector<uint8_t> zeros(MaxRemotePayload + 1);
    const std::vector<uint8_t> bomb = CompressBuffer(zeros.data(), zeros.size());
    // Makes sure the compressed bytes stay below the frame cap. Otherwise the frame could be
    // refused for its own length and the limit on inflated data would go untested.
    ASSERT_LT(bomb.size(), MaxRemoteFrame);
    const auto frame = Frame(0, bomb);
    TReplyFrame reply;
    EXPECT_EQ(CodeOf([&] { reply.Assign(frame.data(), frame.size(), true); }), CELLAR_UNCOMPRESS);
}

TEST(RemoteFrameTest, SavedCopyReadsFromTheFirstItem) {
    const auto frame = Frame(0, Item({5}));
    TReplyFrame reply, saved;
    reply.Assign(frame.data(), frame.size(), false);
    // Moves the read position to the end first, so the copy shows that it starts at the first item
    // again: 5 bytes left, a 4-byte length and one data byte.
    EXPECT_EQ(reply.ReadU8(), 5);
    saved.CopyFrom(reply);
    EXPECT_EQ(saved.BytesLeft(), 5u);
    EXPECT_EQ(saved.ReadU8(), 5);
    TReplyFrame empty;
    // Copying a frame that was never assigned replaces the old content, leaving nothing to read.
    saved.CopyFrom(empty);
    EXPECT_EQ(saved.BytesLeft(), 0u);
}

} // namespace
} // namespace vorn::test
