// The image cache: registration and recycling, exact sources, reference counts, resized variants
// from the host, and the host's graphic tokens.

#include "htmledit/nodes/psImageCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// Hands ownership to the caller. The pixels are left uninitialised, so tests compare pointers or
// sizes and not image content.
std::unique_ptr<QImage> Graphic(int w, int h) {
    return std::make_unique<QImage>(w, h, QImage::Format_RGB32);
}

std::string Src(int n) {
    return "img" + std::to_string(n) + ".png";
}

TEST(ImageCacheTest, RegistrationRecyclingAndExactSources) {
    struct Case {
        const char* what;
        // Two references are taken and both given back, so the entry ends at zero after having
        // been shown. A plain zero is not enough, as the second case demonstrates.
        int shownAndReleased; // entry shown once and released again (-1 none)
        int stillShown;       // entry shown and still referenced (-1 none)
        int expectedCount, expectedCapacity;
        bool recycledGone;
    } cases[] = {
        {"a released entry is recycled", 7, -1, 40, 40, true},
        {"never shown entries are never recycled", -1, -1, 41, 41, false},
        {"entries still shown are kept", -1, 3, 41, 41, false},
    };
    // Each case fills a fresh cache with 40 entries, ids 0 to 39, and the 41st registration then
    // decides between reusing an entry and growing.
    for (const Case& c : cases) {
        TpsImageCache cache;
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(cache.AddImage(Src(i), nullptr, nullptr), i);
        if (c.shownAndReleased >= 0) {
            cache.AddRef(Src(c.shownAndReleased));
            cache.AddRef(Src(c.shownAndReleased));
            cache.Release(Src(c.shownAndReleased));
            cache.Release(Src(c.shownAndReleased));
        }
        if (c.stillShown >= 0) cache.AddRef(Src(c.stillShown));
        // The id is 40 even when entry 7 is recycled: the count stays at 40, but the freed id 7 is
        // not handed out again. An id is therefore not an index bounded by the count.
        EXPECT_EQ(cache.AddImage("new.png", nullptr, nullptr), 40) << c.what << ": ids keep rising";
        EXPECT_EQ(cache.Count(), c.expectedCount) << c.what;
        EXPECT_EQ(cache.Capacity(), c.expectedCapacity) << c.what;
        if (c.shownAndReleased >= 0) {
            EXPECT_EQ(cache.IdOfSource(Src(c.shownAndReleased)), -1) << c.what;
        }
        EXPECT_EQ(cache.IdOfSource("new.png"), 40);
        EXPECT_EQ(cache.AddImage("newer.png", nullptr, nullptr), 41);
    }

    TpsImageCache cache;
    // The raw pointer is kept only to compare identity below; the cache becomes the owner on the
    // next line.
    auto* first = Graphic(2, 2).release();
    EXPECT_EQ(cache.AddImage("a.png", std::unique_ptr<QImage>(first), nullptr), 0);
    // A duplicate source yields -1 and uses up no id, which is why the next new source gets 1.
    EXPECT_EQ(cache.AddImage("a.png", Graphic(3, 3), nullptr), -1);
    EXPECT_EQ(cache.GraphicOfSource("a.png"), first) << "the first entry is kept";
    // Sources are matched character by character, so neither case nor the trailing space in the
    // next source is normalised.
    EXPECT_EQ(cache.AddImage("A.png", nullptr, nullptr), 1) << "case matters";
    EXPECT_EQ(cache.AddImage("a.png ", nullptr, nullptr), 2);
    EXPECT_EQ(cache.IdsWithoutGraphic(), (std::vector<int>{1, 2}));
    EXPECT_EQ(cache.GraphicOfId(1), nullptr);
    EXPECT_EQ(cache.GraphicOfSource("b.png"), nullptr);
}

TEST(ImageCacheTest, GraphicsTagsAndReferenceChecks) {
    TpsImageCache cache;
    // A made-up address is enough because the test only checks that the pointer comes back
    // unchanged.
    auto* tag = reinterpret_cast<TpsMarkupTag*>(0x1000); // never dereferenced
    const int id = cache.AddImage("x.gif", nullptr, tag);
    TpsImageCacheElement e;
    ASSERT_TRUE(cache.GetById(id, e));
    EXPECT_EQ(e.Tag, tag);
    cache.SetGraphic(id, Graphic(4, 3));
    cache.SetGraphic(99, Graphic(1, 1)); // unknown id: nothing
    ASSERT_TRUE(cache.GetBySource("x.gif", e));
    EXPECT_EQ(e.Tag, nullptr) << "the graphic arrived";
    EXPECT_EQ(e.Graphic->size(), QSize(4, 3));
    EXPECT_FALSE(cache.GetById(99, e));

    cache.AddRef("x.gif");
    cache.AddRef("x.gif");
    cache.Release("x.gif");
    ASSERT_TRUE(cache.GetBySource("x.gif", e));
    EXPECT_EQ(e.References, 1);
    EXPECT_EQ(e.MaxReferences, 2);
    // Releasing an unknown source is tolerated, unlike AddRef below, which throws for one.
    // Releasing a known source whose count is already zero throws as well.
    cache.Release("unknown.gif");
    cache.Release("x.gif");
    EXPECT_THROW(cache.Release("x.gif"), EpsAssertionFailure);
    // The message is checked too, so a plain EXPECT_THROW would not do. FAIL leaves the test at
    // once if nothing is thrown.
    try {
        cache.AddRef("unknown.gif");
        FAIL();
    } catch (const EpsAssertionFailure& error) {
        EXPECT_NE(std::string(error.what())
                      .find("TpsImageCache.GetCacheElementIndexBySource: image does not exist"),
                  std::string::npos);
    }
    EXPECT_THROW(cache.SetTag("unknown.gif", nullptr), EpsAssertionFailure);
    EXPECT_THROW(cache.SetGraphicOwner(99, nullptr), EpsAssertionFailure);
}

// Counts its own destruction through a counter that must outlive the token.
struct TToken : TpsGraphicOwner {
    explicit TToken(int* freed) : Freed(freed) {}
    ~TToken() override { ++*Freed; }
    int* Freed;
};

TEST(ImageCacheTest, HostTokensAreFreedWithTheirGraphic) {
    // Declared outside the block so that it is still alive when the cache's destructor frees the
    // last token.
    int freed = 0;
    {
        TpsImageCache cache;
        const int id = cache.AddImage("a.png", Graphic(1, 1), nullptr);
        cache.SetGraphicOwner(id, std::make_unique<TToken>(&freed));
        // Replacing releases the old graphic as freeing the entry would, token included.
        EXPECT_TRUE(cache.ReplaceGraphic("a.png", Graphic(5, 5)));
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(cache.GraphicOfId(id)->size(), QSize(5, 5));
        EXPECT_FALSE(cache.ReplaceGraphic("b.png", Graphic(1, 1)));
        // The first token went with the old graphic, so the new graphic needs its own. Leaving the
        // block frees it, taking the counter from 1 to 2.
        cache.SetGraphicOwner(id, std::make_unique<TToken>(&freed));
    }
    EXPECT_EQ(freed, 2);
}

TEST(ImageCacheTest, ResizedVariantsPerSizeAndTheirRecycling) {
    TpsImageCache cache;
    std::vector<std::string> asked;
    bool provide = true;
    // Captures by reference, so the test can read the requests and later switch the host to
    // returning null through provide.
    cache.SetResizedGraphicCallback([&](TpsImageCache&, const std::string& source, int w, int h) {
        asked.push_back(source + " " + std::to_string(w) + "x" + std::to_string(h));
        return provide ? Graphic(w, h) : nullptr;
    });
    EXPECT_EQ(cache.GetResized("a.png", 10, 10), nullptr) << "unknown source";
    cache.AddImage("a.png", Graphic(100, 50), nullptr);
    cache.AddRef("a.png");
    cache.AddRef("a.png"); // two image nodes

    const QImage* small = cache.GetResized("a.png", 10, 5);
    const QImage* large = cache.GetResized("a.png", 40, 20);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(large->size(), QSize(40, 20));
    EXPECT_EQ(cache.GetResized("a.png", 10, 5), small) << "an existing size asks the host nothing";
    // Exactly two requests prove that neither the unknown source nor the repeated 10x5 reached the
    // host.
    EXPECT_EQ(asked, (std::vector<std::string>{"a.png 10x5", "a.png 40x20"}));
    // Every successful GetResized counts as a reference, the one that creates the variant
    // included: 10x5 was fetched twice.
    EXPECT_EQ(cache.VariantReferences("a.png", 10, 5), 2);

    // As many variants as references, all in use: nothing is dropped, a third is added.
    cache.GetResized("a.png", 20, 10);
    TpsImageCacheElement e;
    cache.GetBySource("a.png", e);
    EXPECT_EQ(e.VariantCount, 3);
    // Released variants make room: with three variants and three references the first unused goes.
    cache.ReleaseResized("a.png", 40, 20);
    cache.AddRef("a.png");
    cache.GetResized("a.png", 30, 15);
    cache.GetBySource("a.png", e);
    EXPECT_EQ(e.VariantCount, 3);
    EXPECT_EQ(cache.VariantReferences("a.png", 40, 20), -1);
    EXPECT_EQ(cache.VariantReferences("a.png", 30, 15), 1);

    provide = false;
    // A null answer from the host leaves no variant behind, so there is nothing to release for 1x1
    // and the next call throws.
    EXPECT_EQ(cache.GetResized("a.png", 1, 1), nullptr);
    EXPECT_THROW(cache.ReleaseResized("a.png", 1, 1), EpsAssertionFailure);
    // A new graphic starts an empty variant list.
    cache.ReplaceGraphic("a.png", Graphic(8, 8));
    cache.GetBySource("a.png", e);
    EXPECT_EQ(e.VariantCount, 0);
}

} // namespace
} // namespace vorn
