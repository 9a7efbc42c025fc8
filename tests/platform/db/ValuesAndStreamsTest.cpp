// The variant's conversions, the stream's whole-count reads and writes, and the exception
// handler's rule that only the GUI thread reaches the GUI's handler.

#include "platform/db/ExceptionHandler.h"
#include "platform/db/Stream.h"
#include "platform/db/Variant.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorn {
namespace {

// Pins down three small building blocks, each in a test of its own. Variants are converted,
// compared and indexed directly; a memory stream is written, moved and cut in one running sequence
// where each step depends on the position left by the one before. The exception test lets its own
// thread play the GUI thread and starts a second one to show where each failure is delivered.
TEST(Variant, ConversionsAndArrays) {
    EXPECT_TRUE(Variant::Null().IsNull());
    EXPECT_TRUE(Variant().IsEmpty());
    EXPECT_EQ(Variant(int32_t{7}).AsString(), "7");
    EXPECT_EQ(Variant("42").AsInteger(), 42);
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    // True becomes -1, not 1, when read as an integer.
    EXPECT_EQ(Variant(true).AsInteger(), -1);
    EXPECT_EQ(Variant("tRuE").AsBoolean(), true);
    EXPECT_EQ(Variant(StrToCurr("1.5")).AsString(), "1.5");
    EXPECT_EQ(Variant::FromDateTime(EncodeDateTime(2020, 2, 29, 13, 5, 0, 0)).AsString(),
              "2020-02-29 13:05:00");
    EXPECT_EQ(Variant("2020-02-29 13:05:00").AsDateTime(), EncodeDateTime(2020, 2, 29, 13, 5, 0, 0));
    EXPECT_EQ(Variant(int64_t{5000000000}).AsString(), "5000000000");
    // 5000000000 is above 2147483647, so the narrowing throws instead of wrapping.
    EXPECT_THROW(Variant(int64_t{5000000000}).AsInteger(), EConvertError);
    EXPECT_THROW(Variant("x1").AsInteger(), EConvertError);
    try {
        Variant::Null().AsInteger();
        ADD_FAILURE();
    } catch (const EVariantError& e) {
        EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Integer)");
    }
    const Variant a = Variant::Array({Variant(1), Variant("b"), Variant::Null()});
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_EQ(a[1].AsString(), "b");
    EXPECT_TRUE(a[2].IsNull());
    EXPECT_THROW(a[3], EVariantError);
    // Numbers compare by value across their types, but a number never equals its text form here.
    EXPECT_TRUE(Variant(1) == Variant(1.0));
    EXPECT_FALSE(Variant(1) == Variant("1"));
    EXPECT_EQ(Variant(StrToBcd("-12.50")).AsString(), "-12.5");
}

TEST(Stream, WholeCountsSeekAndTruncate) {
    TMemoryStream s;
    s.WriteBuffer("hello world", 11);
    EXPECT_EQ(s.Size(), 11);
    // Five back from the end of eleven bytes is position 6, where "world" starts.
    EXPECT_EQ(s.Seek(-5, soEnd), 6);
    char five[5];
    s.ReadBuffer(five, 5);
    EXPECT_EQ(std::string(five, 5), "world");
    s.SetPosition(8);
    char ten[10];
    // Only three bytes lie between position 8 and the end. Read reports the short count;
    // ReadBuffer treats the same shortage as an error.
    EXPECT_EQ(s.Read(ten, 10), 3);
    s.SetPosition(8);
    EXPECT_THROW(s.ReadBuffer(ten, 10), EReadError);
    s.SetPosition(5);
    s.Truncate();
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Seek(20, soBeginning), 20); // no bound is checked
    s.WriteBuffer("!", 1);                  // grows with zero bytes
    EXPECT_EQ(s.Size(), 21);
    // Offset 10 lies in the gap from 5 to 19 that the write at position 20 had to fill.
    EXPECT_EQ(s.Data()[10], 0);
    TMemoryStream copy;
    // A count of 0 means the whole source from its start, even though s stands at its end after
    // the last write.
    EXPECT_EQ(copy.CopyFrom(s, 0), 21);
    EXPECT_EQ(copy.Data(), s.Data());
}

TEST(ExceptionHandler, WorkerThreadsNeverReachTheGuiHandler) {
    int guiCalls = 0;
    SetApplicationExceptionHandler([&](const std::exception&) { ++guiCalls; });
    ApplicationHandleException(Exception("on the GUI thread"));
    EXPECT_EQ(guiCalls, 1);
    std::string workerSaw;
    std::thread worker([&] {
        // The worker has no handler of its own yet, and the call must still not fall back to the
        // GUI's.
        ApplicationHandleException(Exception("no handler: standard error"));
        SetThreadExceptionHandler([&](const std::exception& e) { workerSaw = e.what(); });
        try {
            throw Exception("worker failure");
        } catch (...) {
            // Has to run inside the catch block, since it works on the exception being handled.
            ApplicationHandleCurrentException();
        }
    });
    // Joining first makes it sound to read workerSaw and guiCalls without a lock.
    worker.join();
    EXPECT_EQ(guiCalls, 1);
    EXPECT_EQ(workerSaw, "worker failure");
    // The handler holds a reference to the local guiCalls, so it must be removed before the test
    // returns.
    SetApplicationExceptionHandler(nullptr);
}

} // namespace
} // namespace vorn
