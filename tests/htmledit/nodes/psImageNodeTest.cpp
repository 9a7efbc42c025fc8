// The image node and its skin in a small tree (root, block, a text node stand-in): size from tag
// and graphic with exact halves, cache registration (also of a source the cache let go of),
// floats, embedding, painting by samples, drop zones, resizing with the pointer kept in reach,
// selection and hover events, and a drag to a float side posting its edit to the root.

#include "htmledit/nodes/psImageNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "htmledit/chain/psDataChunk.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psImageCache.h"
#include "htmledit/nodes/psSkinNode.h"
#include "platform/ui/Surface.h"
#include "tests/htmledit/HtmlDocumentSupport.h"
#include "tests/htmledit/nodes/TestEditorHost.h"
#include "tests/support/QtGui.h"

namespace vorn {
namespace {

// A TpsColor holds red in its low byte, the reverse of a QRgb: the graphic filled with qRgb(255,
// 0, 0) reads back as 0x0000FF, and inverted as 0xFFFF00.
constexpr TpsColor Red = 0x0000FF, White = 0xFFFFFF, Black = 0;

// The host with an image cache and a log of the image events.
class TImageHost : public test::TTestEditorHost {
public:
    TImageHost() : test::TTestEditorHost(600, 400) {
        Callbacks.InlineStyleToId = [this](const std::string& s) { return InternalStyleId(s); };
    }
    TpsImageCache* ImageCache() override { return &Cache; }
    // With Deliver set the graphic reaches the cache inside the request itself, so a node that
    // asks for it during its layout can already be sized from it. With Deliver null the request is
    // logged and the source stays without a graphic.
    void RequestImage(int id) override {
        Log.push_back("request " + std::to_string(id));
        if (Deliver) Cache.SetGraphic(id, std::make_unique<QImage>(*Deliver));
    }
    double ScaleFactor() const override { return Scale; }
    // The address of Objects serves as an opaque handle that is not null. No TpsImage lives there,
    // so nothing may call a member through it or read its fields.
    TpsImage* AcquireImageObject(TpsDocumentNode&, const TpsHtmlTag* link, const TpsHtmlTag*) override {
        Log.push_back(link ? "object with link" : "object");
        return reinterpret_cast<TpsImage*>(&Objects);
    }
    void ReleaseImageObject(TpsImage*) override { Log.push_back("release object"); }
    // The host can veto a selection here but not grant one: an allow that comes in false stays
    // false whatever AllowSelection says.
    void ImageClicked(TpsImage*, const TpsMouseButtons&, const TpsPoint& p, bool& allow) override {
        Log.push_back("clicked " + std::to_string(p.X) + "," + std::to_string(p.Y));
        allow = allow && AllowSelection;
    }
    // The flags are logged as the node passes them in and are left unchanged, so "rd" or "--"
    // shows what the node itself had decided before asking.
    void ImageSelected(TpsImage*, bool& resizable, bool& draggable) override {
        Log.push_back(std::string("selected ") + (resizable ? "r" : "-") + (draggable ? "d" : "-"));
    }
    void ImageDoubleClicked(TpsImage*, const TpsPoint&) override { Log.push_back("double"); }
    void ImageMouseEnter(TpsImage*, int16_t& cursor) override {
        Log.push_back("enter");
        cursor = -21;
    }
    void ImageMouseLeave(TpsImage*) override { Log.push_back("leave"); }
    // Without RestrictDrag the set of allowed zones stays as the node filled it.
    void ImageStartDragging(TpsImage*, TpsAllowedDragAlignments& allowed) override {
        Log.push_back("start drag");
        if (RestrictDrag) allowed = *RestrictDrag;
    }
    // Sizes are kept apart from Log because they come while the pointer moves; a test reads the
    // last one to see the result of its latest move.
    void ImageResizingSizeChanged(TpsImage*, int w, int h) override {
        Sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
    }
    void ImageConfirmResize(TpsImage*, int w, int h, bool& accept) override {
        Log.push_back("confirm " + std::to_string(w) + "x" + std::to_string(h));
        accept = AcceptResize;
    }
    void StoreUnselectMessage(const TpsMessage& m) override {
        Log.push_back("store " + std::to_string(m.Code));
    }
    void SetImageDragRunning(bool running) override { Log.push_back(running ? "drag on" : "drag off"); }

    // Matches a whole entry at any position, so it proves neither the order of events nor how
    // often one happened; a test that needs the number counts the entries of Log itself.
    bool Contains(const std::string& entry) const {
        return std::find(Log.begin(), Log.end(), entry) != Log.end();
    }

    TpsImageCache Cache;
    // Not owned: the graphic must outlive the requests, each of which copies it for the cache.
    const QImage* Deliver = nullptr;
    double Scale = 1.0;
    bool AllowSelection = true, AcceptResize = true;
    std::optional<TpsAllowedDragAlignments> RestrictDrag;
    std::vector<std::string> Sizes;
    int Objects = 0;
};

// Root and blocks answer the block query; the root logs the editing codes it is sent; a text
// stand-in notes the markers put at the start of its chain.
class TNode : public TpsDocumentNode {
public:
    // SetUp hands the host to the root alone; the nodes made by Add get just their parent.
    TNode(TpsWindow* parent, int kind, TpsEditorHost* host = nullptr)
        : TpsDocumentNode(parent, host), Kind(kind) {}
    void HandleMessage(TpsMessage& m) override {
        // Kind is itself the code of a query, so a node says yes to the question about its own
        // kind and leaves other queries to the base class.
        if (m.Kind == mkInternal && m.Code == Kind) {
            m.BoolArg = true;
            return;
        }
        // The root takes codes 100 to 999 as a log and marks them handled before the base class
        // sees them. No edit is carried out, so the tests check the requests of an image node and
        // their order, not a changed document.
        if (IsRoot() && m.Kind == mkInternal && m.Code >= 100 && m.Code < 1000) {
            std::string entry = std::to_string(m.Code);
            // Parameters are written up to the first zero: 1, 2, 3 gives "620 p1 p2 p3", and 1, 4,
            // 0 gives "650 p1 p4". A zero in front of other parameters would hide them.
            for (int i = 1; i <= 3 && m.GetParam(i); ++i)
                entry += " p" + std::to_string(m.GetParam(i));
            if (m.ElementId) entry += " @" + std::to_string(m.ElementId);
            Codes.push_back(entry);
            m.MarkHandled(this);
            return;
        }
        TpsDocumentNode::HandleMessage(m);
    }
    bool MarkStart(int markerId) override {
        if (Kind != pscIsTextNode) return false;
        // A new marker goes in front of those already there, as it would at the start of a real
        // chain. Asked for 4 and then 3, the node ends with 3, 4.
        Marked.insert(Marked.begin(), markerId);
        return true;
    }
    int Kind;
    std::vector<std::string> Codes;
    std::vector<int> Marked; // the markers at the chain's start, in order
};

QImage Solid(int w, int h, QRgb color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The window tree is 600 wide and 400 high. The block fills rows 0 to 299 with the text node in
// its top 100 rows, and lower hangs directly under the root from row 300, so a drop far down is
// nearest to lower and not to the text that held the image.
class ImageNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtGui();
        auto rootNode = std::make_unique<TNode>(nullptr, pscIsBlock, &host);
        // The raw pointer is taken before the manager becomes the owner; afterwards rootNode is
        // empty.
        root = rootNode.get();
        host.Mgr.SetRootWindow(std::move(rootNode));
        root->SetBounds(0, 0, 600, 400);
        block = Add(root, pscIsBlock, 0, 0, 600, 300);
        text = Add(block, pscIsTextNode, 0, 0, 600, 100);
        lower = Add(root, pscIsTextNode, 0, 300, 600, 100);
    }
    // The canvas gives up its handle while the host and its surface still exist; the members are
    // destroyed after TearDown.
    void TearDown() override { host.Canvas().SetHandle(nullptr); }
    // The parent owns the new node; the pointer returned is valid as long as the node stays in the
    // tree.
    TNode* Add(TpsWindow* parent, int kind, int l, int t, int w, int h) {
        auto node = std::make_unique<TNode>(parent, kind);
        TNode* raw = node.get();
        raw->SetBounds(l, t, w, h);
        parent->AddChild(std::move(node));
        return raw;
    }
    // Parses the img (its inline style resolved through the host's sheet), lays it out in a new
    // skin of the text node at x, y and answers the image.
    TpsImageNode& Image(const std::string& html, int x = 10, int y = 10) {
        auto parser = test::MakeParser();
        parser->StyleCallbacks = host.Callbacks;
        // The chunk is kept in the fixture, so the elements that an image node refers to live on
        // after this call.
        chains.push_back(ParseHtml(*parser, html, false));
        TpsDataChunk& chain = *chains.back();
        TpsElement* img = chain.Head();
        // Tags in front of the image, such as a p or a link, are passed over. Without any img the
        // pointer ends null, and CreateImageSkin raises an assertion failure for that.
        while (img && !TpsDataChunk::IsImageTag(img))
            img = img->Next;
        std::unique_ptr<TpsSkinNode> owned = CreateImageSkin(img, *text);
        // CreateImageSkin has already chosen the parent, the root for a float and the text node
        // for an inline image. It has to be read before owned is moved from.
        TpsWindow* parent = owned->Parent();
        skin = static_cast<TpsSkinNode*>(&parent->AddChild(std::move(owned)));
        skin->LayoutChunk(chain);
        skin->SetPos(x, y);
        return skin->ImageNode();
    }
    // Positions are given in root coordinates and turned into the node's own when the message is
    // sent. For an image at 100, 50 the point 120, 60 is sent as 20, 10. Since the offset is read
    // on each call, a test can go on in root coordinates after the node has moved.
    void Send(TpsImageNode& node, int kind, int code, int absX, int absY, uint8_t shift = 0) {
        auto m = TpsMessage::Create(kind, code, &node);
        m->SetPosition(absX - node.AbsoluteLeft(), absY - node.AbsoluteTop());
        m->Shift = shift;
        m->IntArg = -1;
        host.Mgr.PostAndProcess(std::move(m));
    }
    // The manager paints between opening and closing its paint canvas; the surface is sampled
    // after that.
    void PaintAll() {
        host.Mgr.BeginPaintCanvas();
        host.Mgr.PaintAll();
        host.Mgr.EndPaintCanvas();
    }
    TpsColor Pixel(int x, int y) const { return SurfacePixel(host.Surface, x, y); }

    TImageHost host;
    TNode *root = nullptr, *block = nullptr, *text = nullptr, *lower = nullptr;
    // The skin made by the latest Image call, owned by its parent window. A second call points it
    // at the new skin, while references to earlier image nodes stay usable.
    TpsSkinNode* skin = nullptr;
    std::vector<std::unique_ptr<TpsDataChunk>> chains;
    // Four times as wide as high, which gives the ratio in the size tests: a width of 100 goes
    // with a height of 25.
    QImage graphic200x50 = Solid(200, 50, qRgb(255, 0, 0));
};

// With all three zones allowed the line is cut in thirds, and the centre answers ifsNone. With two
// it is cut at the half: left and right change between 149 and 150, and centre with right answers
// ifsNone at 10. A single allowed zone wins wherever the pointer is, and a pointer beyond either
// end counts for the zone at that end. An empty set answers dzNone, which is a different answer
// from the centre's ifsNone.
TEST(ImageDropZoneTest, ThirdsHalvesAndTheNearestAllowedZone) {
    using A = TpsAllowedDragAlignment;
    const TpsAllowedDragAlignments all = AllDragAlignments(), leftRight{A::adaLeft, A::adaRight},
                                   centreRight{A::adaCenter, A::adaRight},
                                   leftCentre{A::adaLeft, A::adaCenter}, centre{A::adaCenter}, none{};
    struct TCase {
        TpsAllowedDragAlignments Allowed;
        int X, Zone;
    };
    // Line 0..299: thirds cut at 100 and 199, the half at 150.
    const TCase cases[] = {
        {all, 99, ifsLeft},           {all, 100, ifsNone},        {all, 199, ifsNone},
        {all, 200, ifsRight},         {all, -40, ifsLeft},        {all, 900, ifsRight},
        {leftRight, 149, ifsLeft},    {leftRight, 150, ifsRight}, {centreRight, 10, ifsNone},
        {centreRight, 250, ifsRight}, {leftCentre, 250, ifsNone}, {leftCentre, 50, ifsLeft},
        {centre, 5, ifsNone},         {none, 150, dzNone},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ImageDropZone(c.Allowed, 0, 299, c.X), c.Zone) << "x " << c.X;
}

// 1.5 goes to 2, but 2.5 also goes to 2 and 3.5 to 4, so an exact half lands on the even
// neighbour, for negative values too. 10 / 3 is no half and is rounded to the nearest. A divisor
// of zero is refused by an assertion and not by a division error.
TEST(ImageRoundingTest, QuotientsRoundHalvesToEven) {
    EXPECT_EQ(RoundQuotient(3, 2), 2);
    EXPECT_EQ(RoundQuotient(5, 2), 2);
    EXPECT_EQ(RoundQuotient(7, 2), 4);
    EXPECT_EQ(RoundQuotient(-5, 2), -2);
    EXPECT_EQ(RoundQuotient(10, 3), 3);
    EXPECT_THROW(RoundQuotient(1, 0), EpsAssertionFailure);
}

// An unknown source gets a 50 x 50 placeholder that has no ratio: a width of 70 leaves the height
// at 50. With a graphic, a single tag size fixes the other one, 100 * 50 / 200 = 25 or 10 * 200 /
// 50 = 40, and two tag sizes are taken as they are, 33 x 44. Width 2 on the small graphics gives
// 1.5, 2.5 and 3.5, rounded to 2, 2 and 4. At scale 1.5 a width of 5 is 7.5, rounded to 8. Margin
// and padding count on both sides: 50 + 2 * (3 + 2) = 60.
TEST_F(ImageNodeTest, SizeFromTagAndGraphic) {
    const QImage g4x3 = Solid(4, 3, 0), g4x5 = Solid(4, 5, 0), g4x7 = Solid(4, 7, 0);
    host.Cache.AddImage("200x50", std::make_unique<QImage>(graphic200x50), nullptr);
    host.Cache.AddImage("4x3", std::make_unique<QImage>(g4x3), nullptr);
    host.Cache.AddImage("4x5", std::make_unique<QImage>(g4x5), nullptr);
    host.Cache.AddImage("4x7", std::make_unique<QImage>(g4x7), nullptr);
    struct TCase {
        std::string Html;
        double Scale;
        int Width, Height;
    };
    const TCase cases[] = {
        {R"(<img src="missing">)", 1, 50, 50},
        {R"(<img src="missing" width="70">)", 1, 70, 50},
        {R"(<img src="200x50">)", 1, 200, 50},
        {R"(<img src="200x50" width="100">)", 1, 100, 25},
        {R"(<img src="200x50" height="10">)", 1, 40, 10},
        {R"(<img src="200x50" width="33" height="44">)", 1, 33, 44},
        // 1.5, 2.5 and 3.5 on exact quotients.
        {R"(<img src="4x3" width="2">)", 1, 2, 2},
        {R"(<img src="4x5" width="2">)", 1, 2, 2},
        {R"(<img src="4x7" width="2">)", 1, 2, 4},
        {R"(<img src="200x50" width="5">)", 1.5, 8, 2},
        {R"(<img src="missing" style="margin:3px; padding:2px">)", 1, 60, 60},
    };
    for (const TCase& c : cases) {
        // The scale has to be set before the image is made, as Image already lays it out.
        host.Scale = c.Scale;
        TpsImageNode& node = Image(c.Html);
        EXPECT_EQ(node.Width(), c.Width) << c.Html;
        EXPECT_EQ(node.Height(), c.Height) << c.Html;
        // The skin takes exactly the size of its image node, margin and padding included.
        EXPECT_EQ(skin->Width(), node.Width());
        EXPECT_EQ(skin->Height(), node.Height());
    }
}

TEST_F(ImageNodeTest, CacheReferencesAndASourceTheCacheLetGoOf) {
    host.Cache.AddImage("a.png", std::make_unique<QImage>(graphic200x50), nullptr);
    TpsImageNode& node = Image(R"(<img src="a.png">)");
    // GetBySource fills this local object, so a count read from it does not follow the cache. It
    // is fetched again before each check of References.
    TpsImageCacheElement entry;
    ASSERT_TRUE(host.Cache.GetBySource("a.png", entry));
    EXPECT_EQ(entry.References, 1);
    EXPECT_EQ(node.Graphic(), host.Cache.GraphicOfSource("a.png"));

    // Brought back by Undo after the cache recycled it: registered and requested again.
    host.Deliver = &graphic200x50;
    TpsImageNode& back = Image(R"(<img src="gone.png" width="20">)");
    ASSERT_TRUE(host.Cache.GetBySource("gone.png", entry));
    EXPECT_EQ(entry.References, 1);
    EXPECT_EQ(entry.Tag, nullptr) << "the cache keeps no tag the chain frees";
    EXPECT_TRUE(host.Contains("request " + std::to_string(entry.Id)));
    // The graphic came during the request, so the height follows from it: 20 * 50 / 200 = 5 and
    // not the placeholder's 50.
    EXPECT_EQ(back.Height(), 5);

    // The node's references go with its skin.
    skin->Parent()->RemoveChild(skin);
    // The entry outlives the node: the source is still found, with its count back from 1 to 0.
    ASSERT_TRUE(host.Cache.GetBySource("gone.png", entry));
    EXPECT_EQ(entry.References, 0);
}

TEST_F(ImageNodeTest, FloatingSkinsBelongToTheRootAndTheirTextNode) {
    TpsImageNode& left = Image(R"(<img src="x" style="float:left">)");
    EXPECT_TRUE(skin->Flags.GetFlag(wfFloating));
    // A float is a child of the root in the window tree, while Owner still names the text node it
    // belongs to. An inline image is a child of that text node directly.
    EXPECT_EQ(skin->Parent(), root);
    EXPECT_EQ(skin->Owner, text);
    EXPECT_EQ(left.ImageFloatSide(), ifsLeft);
    EXPECT_EQ(SkinFloatSide(skin), ifsLeft);
    ASSERT_EQ(root->FloatingWindows().size(), 1u);

    // This call moves skin on to the new float, so the checks that follow no longer concern the
    // left one.
    Image(R"(<img src="x" style="float:right">)");
    EXPECT_EQ(SkinFloatSide(skin), ifsRight);
    TpsImageNode& inlineImage = Image(R"(<img src="x">)");
    EXPECT_FALSE(skin->Flags.GetFlag(wfFloating));
    EXPECT_EQ(skin->Parent(), text);
    EXPECT_EQ(inlineImage.ImageFloatSide(), ifsNone);
    TpsImageNode* found = nullptr;
    EXPECT_TRUE(IsImageSkin(skin, found));
    EXPECT_EQ(found, &inlineImage);
    EXPECT_EQ(SkinFloatSide(text), ifsNone) << "a window that is no skin";
    // For a window that is no image skin the return value is what counts; found is not looked at
    // here.
    EXPECT_FALSE(IsImageSkin(text, found));

    // A skin without an image node in it must not be asked for one, and an image skin cannot be
    // made without an element.
    auto lonely = std::make_unique<TpsSkinNode>(root);
    EXPECT_THROW(lonely->ImageNode(), EpsAssertionFailure);
    EXPECT_THROW(CreateImageSkin(nullptr, *text), EpsAssertionFailure);
}

TEST_F(ImageNodeTest, EmbeddingLeavesThePlaceholderAndTheChunkGivesTheElementBack) {
    TpsImageNode& node = Image(R"(<p>a<img src="x" width="20" height="10">b</p>)");
    TpsDataChunk& chain = *chains.back();
    // Embedding takes the img out of the chain and leaves the placeholder, written [n], at its
    // place, so the text around it stays in order.
    node.Embed(chain);
    EXPECT_EQ(test::Describe(chain), "<p>a[n]b</p>");
    EXPECT_EQ(test::Describe(*skin->GetChunk(true)), R"(<img src="x" width="20" height="10" />)");
    // This has to be asked between the copy and the handover: GetChunk(false) gives the node's own
    // element away, so a second such call finds nothing left.
    EXPECT_EQ(node.ImageTag()->GetWidth(), 20) << "a copy leaves the own element";
    EXPECT_EQ(test::Describe(*skin->GetChunk(false)), R"(<img src="x" width="20" height="10" />)");
    EXPECT_TRUE(skin->GetChunk(false)->IsEmpty()) << "the element was handed over";

    // Placing a float moves its skin.
    node.Place(40, 60);
    EXPECT_TRUE(node.IsPlaced());
    EXPECT_EQ(skin->Left(), 40);
    EXPECT_EQ(skin->Top(), 60);
}

TEST_F(ImageNodeTest, PaintingGraphicPlaceholderOverlayAndSelection) {
    host.Cache.AddImage("red", std::make_unique<QImage>(graphic200x50), nullptr);
    TpsImageNode& placeholder = Image(R"(<img src="none">)", 10, 10);
    TpsImageNode& picture = Image(R"(<img src="red" width="100">)", 100, 10);
    PaintAll();
    // Placeholder: black frame, button face inside, dark text pixels in the middle.
    EXPECT_EQ(Pixel(10, 10), Black);
    EXPECT_EQ(Pixel(59, 59), Black);
    EXPECT_EQ(Pixel(12, 12), ResolveSystemColor(0xFF00000F));
    int dark = 0;
    // The dark pixels of the word are counted and not compared one by one, since the exact shape
    // of the letters depends on the font. The area stays clear of the black frame, whose pixels
    // would count as well.
    for (int y = 25; y < 45; ++y)
        for (int x = 12; x < 58; ++x)
            dark += Pixel(x, y) == Black;
    EXPECT_GT(dark, 20) << "the word \"Image\"";
    // The graphic at its tag size (100 x 25).
    EXPECT_EQ(Pixel(100, 10), Red);
    EXPECT_EQ(Pixel(199, 34), Red);
    // The picture covers columns 100 to 199 and rows 10 to 34, so row 35 is the first one below
    // it.
    EXPECT_NE(Pixel(199, 35), Red);
    (void)placeholder;

    // Selected as an object: an inverted outline and the inverted handle.
    Send(picture, mkMouse, pscMouseDown, 150, 20, ssLeft);
    Send(picture, mkMouse, pscMouseUp, 150, 20);
    ASSERT_TRUE(picture.IsSelected());
    PaintAll();
    EXPECT_EQ(Pixel(100, 10), 0xFFFF00u) << "red inverted";
    // The selection inverts the outline and the handle and leaves the inside alone. For a picture
    // at 100, 10 the handle covers 193 to 198 and 28 to 33, so the sample at 195, 30 lies within
    // it.
    EXPECT_EQ(Pixel(150, 20), Red);
    EXPECT_EQ(Pixel(195, 30), 0xFFFF00u) << "the handle";
    // Unselected again, so that neither outline nor handle falls on the pixels sampled below.
    host.Mgr.PostAndProcess(TpsMessage::Create(mkInternal, pscUnselectImage, &picture));

    // Downsized by the line layout: the overlay sits 5 pixels from the bottom-right corner.
    picture.Downsize(60);
    EXPECT_TRUE(picture.IsDownsized());
    // The height follows the new width: 60 * 25 / 100 = 15. The last pixel is then at 159, 24.
    EXPECT_EQ(picture.Width(), 60);
    EXPECT_EQ(picture.Height(), 15);
    PaintAll();
    EXPECT_EQ(Pixel(159, 24), Red);
    // 15 high: less than 16, no overlay; a taller one shows it.
    TpsImageNode& tall = Image(R"(<img src="red" width="200" height="100">)", 300, 10);
    // The tag says 200 x 100, but downsizing goes by the ratio of the graphic: 100 * 50 / 200 =
    // 25, where the tag's own ratio would give 50. The bottom row is therefore 34.
    tall.Downsize(100);
    PaintAll();
    // 100 x 25: 5 from the right (100 >= 26), centred in the spare 9 pixels of the height.
    const int left = 399 - 16 - 5, top = 34 - 16 - 4;
    // With left 378 and top 14 the samples fall at 379, 16 on the frame, 383, 21 on an arrow, 378,
    // 14 in the corner and 377, 16 just outside the overlay, where the picture must show
    // unchanged.
    EXPECT_EQ(Pixel(left + 1, top + 2), 0x404040) << "the overlay's frame";
    EXPECT_EQ(Pixel(left + 5, top + 7), Black) << "an arrow";
    EXPECT_EQ(Pixel(left, top), Red) << "its transparent corner";
    EXPECT_EQ(Pixel(left - 1, top + 2), Red);
}

// A press on the handle's place selects the image and starts resizing at once; a release
// without a move leaves it painted selected, outline and handle, under the preview that went.
TEST_F(ImageNodeTest, AClickOnTheHandleOfAnImageNotSelectedLeavesItPaintedSelected) {
    host.Cache.AddImage("red", std::make_unique<QImage>(graphic200x50), nullptr);
    TpsImageNode& node = Image(R"(<img src="red" width="100">)", 100, 10);
    PaintAll();
    // The point 195, 30 lies within the handle's place, 193 to 198 by 28 to 33, although no handle
    // is painted yet.
    Send(node, mkMouse, pscMouseDown, 195, 30, ssLeft);
    EXPECT_TRUE(node.IsResizing());
    Send(node, mkMouse, pscMouseUp, 195, 30);
    ASSERT_TRUE(node.IsSelected());
    // No PaintAll comes after the release, so these pixels show what handling the two messages
    // painted.
    EXPECT_EQ(Pixel(100, 10), 0xFFFF00u) << "the outline";
    EXPECT_EQ(Pixel(195, 30), 0xFFFF00u) << "the handle";
    EXPECT_EQ(Pixel(150, 20), Red);
}

TEST_F(ImageNodeTest, ClickSelectsHoverAndDoubleClick) {
    host.Cache.AddImage("red", std::make_unique<QImage>(graphic200x50), nullptr);
    TpsImageNode& node = Image(R"(<img src="red" width="100">)", 100, 50);
    Send(node, mkMouse, pscMouseMove, 120, 60);
    EXPECT_TRUE(node.IsHovering());
    EXPECT_EQ(host.Pointer, -21) << "the cursor the host chose";
    // A second move over the same image must not announce the pointer again, hence the count of
    // exactly one.
    Send(node, mkMouse, pscMouseMove, 120, 60);
    EXPECT_EQ(std::count(host.Log.begin(), host.Log.end(), "enter"), 1);

    // The press ends the hovering, which the host sees as "leave", and selects the image. The
    // click is reported in root coordinates, although the message carried the node's own.
    Send(node, mkMouse, pscMouseDown, 120, 60, ssLeft);
    EXPECT_TRUE(node.IsSelected());
    EXPECT_TRUE(node.IsResizable());
    EXPECT_TRUE(host.Contains("leave"));
    EXPECT_TRUE(host.Contains("clicked 120,60"));
    EXPECT_TRUE(host.Contains("selected rd"));
    EXPECT_TRUE(host.Contains("store 260"));
    EXPECT_EQ(host.Mgr.FocusedNode(), &node);
    Send(node, mkMouse, pscMouseUp, 120, 60);

    // A double click is a press with ssDouble added to the button; a plain second press would not
    // carry it.
    Send(node, mkMouse, pscMouseDown, 120, 60, ssLeft | ssDouble);
    Send(node, mkMouse, pscMouseUp, 120, 60);
    EXPECT_TRUE(host.Contains("double"));

    // The handle: the cursor for a left float or inline image.
    const TpsRect handle = node.HandleRect();
    // The image covers 100 to 199 by 50 to 74. The handle is 6 pixels square, both edges of the
    // rectangle included, and stops one pixel short of the image's right and bottom edges.
    EXPECT_EQ(handle, (TpsRect{193, 68, 198, 73}));
    Send(node, mkMouse, pscMouseMove, 195, 70);
    EXPECT_EQ(host.Pointer, crSizeNWSE);

    auto unselect = TpsMessage::Create(mkInternal, pscUnselectImage, &node);
    host.Mgr.PostAndProcess(std::move(unselect));
    EXPECT_FALSE(node.IsSelected());
    // Unselecting also gives up the host's object, so the pointer must not be kept beyond the
    // selection.
    EXPECT_EQ(node.ImageObject(), nullptr);
}

// The node needs an object from the host before it can ask about the selection, so after a refusal
// it has to release that object again. In a read-only document the image can be selected, but both
// flags reach the host already off, and neither resizing nor dragging may start.
TEST_F(ImageNodeTest, ReadOnlyAndRefusedSelections) {
    TpsImageNode& node = Image(R"(<img src="none">)", 100, 50);
    host.AllowSelection = false;
    Send(node, mkMouse, pscMouseDown, 110, 60, ssLeft);
    EXPECT_FALSE(node.IsSelected());
    EXPECT_TRUE(host.Contains("release object"));

    host.AllowSelection = true;
    host.IsReadOnly = true;
    Send(node, mkMouse, pscMouseDown, 110, 60, ssLeft);
    EXPECT_TRUE(node.IsSelected()) << "events fire";
    EXPECT_TRUE(host.Contains("selected --"));
    EXPECT_FALSE(node.IsResizable());
    EXPECT_FALSE(node.IsDraggable());
    // The placeholder covers 100 to 149 by 50 to 99, so 146, 96 is where its handle would be;
    // read-only, the press there does not start a resize.
    Send(node, mkMouse, pscMouseDown, 146, 96, ssLeft);
    EXPECT_FALSE(node.IsResizing());
    Send(node, mkMouse, pscMouseMove, 160, 96, ssLeft);
    EXPECT_FALSE(node.IsDragging());
}

TEST_F(ImageNodeTest, ResizingKeepsProportionAndThePointerInReach) {
    host.Cache.AddImage("red", std::make_unique<QImage>(graphic200x50), nullptr);
    TpsImageNode& node = Image(R"(<img src="red" width="100">)", 100, 50);
    Send(node, mkMouse, pscMouseDown, 120, 60, ssLeft);
    // Down only: the y reading (height 40 -> width 160) beats the x reading.
    Send(node, mkMouse, pscMouseDown, 195, 70, ssLeft);
    ASSERT_TRUE(node.IsResizing());
    // While it is being resized the node does not count as a target for hits.
    EXPECT_FALSE(node.IsHitTarget());
    Send(node, mkMouse, pscMouseMove, 199, 89, ssLeft);
    // The corner at 199, 89 reads as 199 - 100 + 1 = 100 wide and 89 - 50 + 1 = 40 high. At a
    // ratio of 4 the first would give 100 x 25, the second 160 x 40, and the larger is taken.
    EXPECT_EQ(host.Sizes.back(), "160x40");
    // Far beyond the block: clamped to the block's width (600) and its ratio (150).
    Send(node, mkMouse, pscMouseMove, 5000, 5000, ssLeft);
    EXPECT_EQ(host.Sizes.back(), "600x150");
    // Far before the constraints' minimum 30 x 30.
    Send(node, mkMouse, pscMouseMove, -50, -50, ssLeft);
    // Both minimums must hold together with the ratio. A width of 30 would leave a height of 7.5,
    // so the height of 30 decides and the width becomes 120.
    EXPECT_EQ(host.Sizes.back(), "120x30");
    // Here the x reading wins: 299 - 100 + 1 = 200 wide gives 50 high, while y reads 11 high,
    // which gives a width of just 44.
    Send(node, mkMouse, pscMouseMove, 299, 60, ssLeft);
    Send(node, mkMouse, pscMouseUp, 299, 60);
    EXPECT_TRUE(host.Contains("confirm 200x50"));
    EXPECT_TRUE(host.Contains("undo snapshot"));
    // The tag had a width alone; after the resize it carries both sizes.
    EXPECT_EQ(node.ImageTag()->GetWidth(), 200);
    EXPECT_EQ(node.ImageTag()->GetHeight(), 50);
    // The order matters as much as the codes. The one entry with an id names the image's own
    // element.
    EXPECT_EQ(root->Codes,
              (std::vector<std::string>{"530", "550", "560", "540",
                                        "230 @" + std::to_string(node.ImageElementId()), "960"}));
}

TEST_F(ImageNodeTest, ResizingARightFloatMovesItsLeftEdgeAndHeightZeroHasNoRatio) {
    host.Cache.AddImage("red", std::make_unique<QImage>(graphic200x50), nullptr);
    TpsImageNode& right = Image(R"(<img src="red" width="100" style="float:right">)", 400, 50);
    // For a right float the handle sits at the lower left, one pixel in from the left edge at 400,
    // since the right edge is held in place by the float.
    EXPECT_EQ(right.HandleRect(), (TpsRect{401, 68, 406, 73}));
    // The right edge stays at 499, so x 380 reads as 499 - 380 + 1 = 120 wide and, by the ratio,
    // 30 high, rows 50 to 79. The y reading of 1 pixel is the smaller one and loses.
    const TpsRect r = right.ResizeRectAt({380, 50});
    EXPECT_EQ(r, (TpsRect{380, 50, 499, 79})) << "the right edge stays";

    // An image of height 0: no ratio to divide by, x and y are read on their own.
    TpsImageNode& flat = Image(R"(<img src="red" width="100" height="0">)", 100, 200);
    EXPECT_EQ(flat.Height(), 0);
    EXPECT_EQ(flat.MaxResizeHeight(), 1000);
    // The corner gives 50 x 40, each side from its own coordinate.
    EXPECT_EQ(flat.ResizeRectAt({149, 239}), (TpsRect{100, 200, 149, 239}));
    // With the proportion off, an image that has a ratio is read the same way: 120 wide from x and
    // 89 - 50 + 1 = 40 high from y, where keeping the ratio would have made it 160 wide.
    host.Resizing.SetImageResizeKeepProportion(false);
    EXPECT_EQ(right.ResizeRectAt({380, 89}), (TpsRect{380, 50, 499, 89}));
    host.AcceptResize = false;
    Send(right, mkMouse, pscMouseDown, 420, 60, ssLeft);
    // The first press selected the image; this one falls on its handle, 401 to 406 by 68 to 73,
    // and starts the resize.
    Send(right, mkMouse, pscMouseDown, 403, 70, ssLeft);
    ASSERT_TRUE(right.IsResizing());
    Send(right, mkMouse, pscMouseMove, 380, 89, ssLeft);
    Send(right, mkMouse, pscMouseUp, 380, 89);
    EXPECT_TRUE(host.Contains("confirm 120x40"));
    EXPECT_EQ(right.ImageTag()->GetWidth(), 100) << "refused: nothing changes";
    // After a refusal the root must not be sent a single editing code.
    EXPECT_TRUE(root->Codes.empty());
}

TEST_F(ImageNodeTest, DragWithinTheThresholdChangesNothing) {
    host.Cache.AddImage("red", std::make_unique<QImage>(graphic200x50), nullptr);
    TpsImageNode& node = Image(R"(<img src="red" width="100" style="float:left">)", 0, 50);
    Send(node, mkMouse, pscMouseDown, 20, 60, ssLeft);
    // The first press selects the image, the second one on the selected image makes it ready to be
    // dragged.
    Send(node, mkMouse, pscMouseDown, 20, 60, ssLeft);
    Send(node, mkMouse, pscMouseMove, 22, 63, ssLeft);
    // Even a small move counts as dragging; the distance is weighed at the release, which then
    // leaves the document as it was.
    ASSERT_TRUE(node.IsDragging());
    TpsPoint position;
    EXPECT_EQ(node.DropZoneAt({22, 63}, position), ifsLeft);
    // The image moved with the pointer by 2, 3, from 0, 50. Its y becomes 53, while x is drawn to
    // the left edge of the line, where a left float would stand.
    EXPECT_EQ(position, (TpsPoint{0, 53}));
    Send(node, mkMouse, pscMouseUp, 22, 63);
    EXPECT_FALSE(node.IsDragging());
    EXPECT_TRUE(host.Contains("drag off"));
    EXPECT_TRUE(root->Codes.empty());
    EXPECT_FALSE(host.Contains("undo snapshot"));
}

TEST_F(ImageNodeTest, DragToTheRightFloatsAndMovesTheImageToTheTextNearTheDrop) {
    host.Cache.AddImage("red", std::make_unique<QImage>(graphic200x50), nullptr);
    using A = TpsAllowedDragAlignment;
    // Without the centre zone the line is cut at its half, so the drop must end in a float on one
    // of the two sides.
    host.RestrictDrag = TpsAllowedDragAlignments{A::adaLeft, A::adaRight};
    TpsImageNode& node = Image(R"(<p><a href="u"><img src="red" width="100"></a></p>)", 0, 50);
    // Kept for the expected entries: id - 1 and id + 1 are the elements on either side of the
    // image, the link's tags around it.
    const int id = node.ImageElementId();
    Send(node, mkMouse, pscMouseDown, 20, 60, ssLeft);
    Send(node, mkMouse, pscMouseDown, 20, 60, ssLeft);
    EXPECT_TRUE(host.Contains("object with link"));
    Send(node, mkMouse, pscMouseMove, 480, 320, ssLeft);
    EXPECT_TRUE(host.Contains("start drag"));
    TpsPoint position;
    // Centre 460 + 50: the right half of the line.
    EXPECT_EQ(node.DropZoneAt({480, 320}, position), ifsRight);
    // The pointer holds the image at its point 20, 10, so 480, 320 puts its corner at 460, 310. On
    // the right side x becomes 600 - 100 = 500 and y is kept.
    EXPECT_EQ(position, (TpsPoint{500, 310}));
    Send(node, mkMouse, pscMouseUp, 480, 320);
    EXPECT_TRUE(host.Contains("undo snapshot"));
    EXPECT_EQ(node.ImageTag()->GetAttribute("align"), "right") << "neither style floats: the align attribute";
    const std::string img = "@" + std::to_string(id);
    // Markers 3 and 4 head the chain of the text nearest to the drop, before the root unpacks.
    EXPECT_EQ(lower->Marked, (std::vector<int>{3, 4}));
    // The text that held the image gets no marker from MarkStart; lower, which starts at row 300,
    // is nearer to the drop at 310.
    EXPECT_TRUE(text->Marked.empty());
    // The frame is the same as for a resize, 530 and 550 first and 560, 540, 230 and 960 last,
    // with the codes that move the content in between. Markers 1 and 2 go on the link's tags and
    // not on the img, so the link travels with its image.
    const std::vector<std::string> expected{"530",
                                            "550",
                                            "415 p1 @" + std::to_string(id - 1),
                                            "415 p2 @" + std::to_string(id + 1),
                                            "620 p1 p2 p3",
                                            "650 p1 p4",
                                            "780 p1",
                                            "780 p2",
                                            "560",
                                            "540",
                                            "230 " + img,
                                            "960"};
    EXPECT_EQ(root->Codes, expected);
}

} // namespace
} // namespace vorn
