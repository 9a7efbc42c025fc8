// The image node: size from tag and graphic, painting with cached variants, the placeholder and
// the downsize overlay, selection, resizing with the handle and dragging to a new place.

#include "htmledit/nodes/psImageNode.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psImageCache.h"
#include "htmledit/nodes/psSkinNode.h"
#include "htmledit/nodes/psSmartTagBlock.h"

namespace vorn {

namespace {

// A symbolic system colour rather than an RGB value; it has to go through ResolveSystemColor
// before anything is filled with it.
constexpr TpsColor clBtnFace = 0xFF00000F;
// Stored without alpha, so a pixel must have its alpha byte masked off before it is compared with
// this key.
constexpr QRgb TransparentKey = 0xFF00FF;

// Gives nullptr both for a null window and for a window that is not a document node, so callers
// can pass the result of a lookup unchecked.
TpsDocumentNode* AsNode(TpsWindow* window) {
    return dynamic_cast<TpsDocumentNode*>(window);
}

// The picture with its key colour made transparent.
QImage KeyedTransparent(const QImage& picture) {
    // The conversion comes first because writing 0 makes a pixel transparent only in a format with
    // alpha. An opaque key pixel reads 0xFFFF00FF afterwards, hence the mask in the comparison.
    QImage keyed = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < keyed.height(); ++y)
        for (int x = 0; x < keyed.width(); ++x)
            if ((keyed.pixel(x, y) & 0xFFFFFF) == TransparentKey) keyed.setPixel(x, y, 0);
    return keyed;
}

// A start tag of the code right before the element and its end tag right after it.
bool EnclosedBy(const TpsElement* e, int code) {
    // Just the two direct neighbours are looked at: text or another tag between the tag and the
    // element makes this false.
    return TpsDataChunk::IsTagOf(e->Prev, code, tkStart) && TpsDataChunk::IsTagOf(e->Next, code, tkEnd);
}

// The window of that id in the tree, nullptr when it is gone.
TpsWindow* WindowWithId(TpsWindow* window, int id) {
    // Windows are remembered by id and looked up again, since a stored pointer could outlive its
    // window. Id 0 stands for no window, which is how DropBarBlockId says that no bar is shown.
    if (id == 0 || !window) return nullptr;
    if (window->WindowId() == id) return window;
    for (int i = 0; i < window->ChildCount(); ++i)
        if (TpsWindow* found = WindowWithId(window->Child(i), id)) return found;
    return nullptr;
}

} // namespace

// Divides and rounds to the nearest integer, with exact halves going to the even neighbour: 5 / 2
// gives 2, 7 / 2 gives 4 and -7 / 2 gives -4. The work is done on the absolute value so that both
// signs round alike.
int RoundQuotient(long long numerator, long long denominator) {
    PsAssert(denominator > 0, "RoundQuotient: the denominator must be positive");
    const bool negative = numerator < 0;
    const long long n = negative ? -numerator : numerator;
    long long q = n / denominator;
    // Comparing twice the remainder with the denominator finds the half exactly, without floating
    // point.
    const long long twice = 2 * (n % denominator);
    if (twice > denominator || (twice == denominator && q % 2 != 0)) ++q;
    q = negative ? -q : q;
    // The quotient is clamped before the cast, so an oversized product ends at the int limit
    // instead of wrapping round.
    return static_cast<int>(std::clamp<long long>(q, INT_MIN, INT_MAX));
}

// Maps an x coordinate to the alignment a drop there would give. The line from left to right is
// split into thirds or halves depending on the allowed alignments, and an x outside the resulting
// zones takes the nearest one. The result is dzNone only when nothing is allowed.
int ImageDropZone(const TpsAllowedDragAlignments& allowed, int left, int right, int x) {
    if (allowed.empty()) return dzNone;
    const bool l = allowed.contains(TpsAllowedDragAlignment::adaLeft);
    const bool c = allowed.contains(TpsAllowedDragAlignment::adaCenter);
    const bool r = allowed.contains(TpsAllowedDragAlignment::adaRight);
    const int span = right - left + 1;
    // For a line from 0 to 99 the span is 100, firstThird is 33, lastThird is 66 and half is 50.
    // With all three allowed the zones are 0 to 32, 33 to 66 and 67 to 99.
    const int firstThird = left + span / 3, lastThird = right - span / 3, half = left + span / 2;
    // Both ends are inclusive. On a very narrow line From can pass To, and such a zone then
    // contains no x.
    struct TZone {
        int Zone, From, To;
    };
    std::vector<TZone> zones;
    if (l && c && r)
        zones = {{ifsLeft, left, firstThird - 1},
                 {ifsNone, firstThird, lastThird},
                 {ifsRight, lastThird + 1, right}};
    else if (l && c)
        zones = {{ifsLeft, left, firstThird - 1}, {ifsNone, firstThird, lastThird}};
    else if (l && r)
        zones = {{ifsLeft, left, half - 1}, {ifsRight, half, right}};
    else if (c && r)
        zones = {{ifsNone, firstThird, lastThird}, {ifsRight, lastThird + 1, right}};
    else
        zones = {{l ? ifsLeft : c ? ifsNone : ifsRight, left, right}};
    // With centre and right allowed on a line from 0 to 99, the left third belongs to no zone: x =
    // 10 is 23 away from the centre zone and 57 from the right one, so centre wins. On equal
    // distances the zone listed first stays.
    int best = dzNone, bestDistance = INT_MAX;
    for (const TZone& z : zones) {
        if (x >= z.From && x <= z.To) return z.Zone;
        const int distance = x < z.From ? z.From - x : x - z.To;
        if (distance < bestDistance) {
            best = z.Zone;
            bestDistance = distance;
        }
    }
    return best;
}

// Built at the first call and kept until the program ends, so the reference stays valid and
// PaintOverlay can recognise the default by its address.
const QImage& DefaultDownsizeOverlay() {
    // 16 x 16: a framed white badge with two arrows pointing at each other.
    static const QImage overlay = [] {
        QImage image(16, 16, QImage::Format_RGB32);
        // The outer two rows at the top and bottom and the outer column at each side keep the key
        // colour, which KeyedTransparent later clears.
        image.fill(TransparentKey);
        for (int y = 2; y <= 13; ++y)
            for (int x = 1; x <= 14; ++x) {
                const bool frame = y == 2 || y == 13 || x == 1 || x == 14;
                image.setPixel(x, y, frame ? 0x404040 : 0xFFFFFF);
            }
        // Left arrow pointing right, right arrow pointing left, meeting at the middle.
        for (int x = 3; x <= 6; ++x)
            image.setPixel(x, 7, 0), image.setPixel(x, 8, 0);
        for (int x = 9; x <= 12; ++x)
            image.setPixel(x, 7, 0), image.setPixel(x, 8, 0);
        // Draws the heads as diagonals running back from the tips at x = 6 and x = 9. For d = 2
        // the left head reaches (4, 5) and (4, 10), so it opens to the left and points right.
        for (int d = 0; d <= 2; ++d) {
            image.setPixel(6 - d, 7 - d, 0), image.setPixel(6 - d, 8 + d, 0);
            image.setPixel(9 + d, 7 - d, 0), image.setPixel(9 + d, 8 + d, 0);
        }
        return image;
    }();
    return overlay;
}

TpsImageNode::TpsImageNode(TpsWindow* parent) : TpsDocumentNode(parent) {
    HoverCursor = Editor().DefaultCursor();
}

TpsImageNode::~TpsImageNode() {
    // The paint handlers are registered under this pointer and capture it, so they have to go
    // before the node does. DropMovable needs the manager as well, which is why it is inside the
    // check.
    if (TpsWindowManager* mgr = Manager()) {
        mgr->RemoveBeforePaintHandler(this);
        mgr->RemoveAfterPaintHandler(this);
        DropMovable();
    }
    ResizePreview.reset();
    // The resized variant is given back under Src and its size before the reference to the source
    // itself is released.
    ReleaseResized();
    if (Registered)
        if (TpsImageCache* cache = Editor().ImageCache()) cache->Release(Src);
    DropImageObject();
    FreeElement(OwnElement);
}

TpsHtmlTag* TpsImageNode::ImageTag() const {
    // After Embed the element in the chain has no tag any more, so the node's own copy has to be
    // asked first.
    if (OwnElement) return OwnElement->Tag;
    PsAssert(TpsDataChunk::IsImageTag(Element), "TpsImageNode: no img element");
    return Element->Tag;
}

int TpsImageNode::ImageElementId() const {
    const TpsElement* e = OwnElement ? OwnElement : Element;
    PsAssert(e != nullptr, "TpsImageNode: no element");
    return static_cast<int>(e->Id);
}

// Works out the content size without the frame. Tag attributes win, a single given side is
// completed from the graphic's ratio, and 50 stands in for a side that neither the tag nor a
// graphic supplies. A 200 x 100 graphic with only a width of 50 in its tag becomes 50 x 25.
void TpsImageNode::GetImageSize(int& width, int& height) {
    TpsHtmlTag& tag = *ImageTag();
    const bool hasW = tag.HasWidth(), hasH = tag.HasHeight();
    const int w = hasW ? tag.GetWidth() : 0, h = hasH ? tag.GetHeight() : 0;
    // A graphic without pixels has no ratio: it counts as missing.
    const bool graphic = Image && Image->width() > 0 && Image->height() > 0;
    if (!graphic) {
        width = hasW ? w : 50;
        height = hasH ? h : 50;
    } else if (hasW && hasH) {
        width = w;
        height = h;
    } else if (hasW) {
        width = w;
        height = RoundQuotient(static_cast<long long>(Image->height()) * w, Image->width());
    } else if (hasH) {
        width = RoundQuotient(static_cast<long long>(Image->width()) * h, Image->height());
        height = h;
    } else {
        width = Image->width();
        height = Image->height();
    }
    // The scale is applied last, so tag sizes, graphic sizes and the fallback of 50 grow alike: 50
    // x 25 at a factor of 2 gives 100 x 50.
    const double scale = Editor().ScaleFactor();
    if (scale != 1.0) {
        width = RoundHalfEven(width * scale);
        height = RoundHalfEven(height * scale);
    }
}

void TpsImageNode::LayoutChunk(TpsDataChunk& chain) {
    TpsDocumentNode::LayoutChunk(chain);
    PsAssert(Element != nullptr || OwnElement != nullptr, "TpsImageNode.LayoutChunk: no element");
    TpsHtmlTag& tag = *ImageTag();
    const std::string alt = tag.GetAttribute("alt");
    InitStyleStack();
    PushTagStyles(OwnElement ? *OwnElement : *Element);

    const std::string source = tag.GetAttribute("src");
    TpsImageCache* cache = Editor().ImageCache();
    // Registered keeps repeated layouts from counting the same reference twice; the destructor
    // gives back the one taken here. Src is fixed at that moment, so the release names the source
    // that was counted even if the attribute differs by then.
    if (cache && !Registered) {
        // A source the cache let go of (recycled, then brought back by Undo) is registered and
        // requested again rather than counted on.
        if (cache->GetCacheElementIndexBySource(source, false) < 0) {
            const int id = cache->AddImage(source, nullptr, &tag);
            Editor().RequestImage(id);
            // The tag was handed over for the request alone and belongs to the element, which may
            // be freed earlier than the cache entry. The index is looked up again because the
            // request may have changed what the cache holds.
            if (cache->GetCacheElementIndexBySource(source, false) >= 0) cache->SetTag(source, nullptr);
        }
        cache->AddRef(source);
        Registered = true;
        Src = source;
    } else if (!cache) {
        Src = source;
    }
    Image = cache ? cache->GraphicOfSource(Src) : nullptr;

    Side = ifsNone;
    TpsStyleSheet& sheet = Editor().StyleSheet();
    // The inline style is asked before the class style and the first usable float ends the search,
    // so an inline float overrides the class. A value other than 0 or 1 leaves the decision to the
    // next style, and in the end to ifsNone.
    for (int id : {InlineStyleId, ClassStyleId}) {
        if (id == -1) continue;
        const int f = sheet.GetFloat(id);
        if (f == 0 || f == 1) {
            Side = static_cast<uint8_t>(f);
            break;
        }
    }

    // The frame sizes must be known before the bounds and the content box are derived from them.
    ComputeBoxMetrics(true, true, true);
    int w = 0, h = 0;
    GetImageSize(w, h);
    SetBounds(0, 0, FrameWidth() + w, FrameTop + FrameBottom + h);
    // Rectangles here include their right and bottom edges: with FrameLeft 5 and w 100 the content
    // runs from 5 to 104.
    ContentBox = {FrameLeft, FrameTop, FrameLeft + w - 1, FrameTop + h - 1};
    Downsized = false;
    if (!alt.empty())
        AddHintArea(std::make_unique<TpsRectangularHintTriggerArea>(
            this, alt, std::make_unique<TpsHintSettings>(), ContentBox));
    Flags.SetFlag(wfBeingLaidOut, false);
}

// Fits the image to a given content width after layout. The height follows the graphic's own
// ratio, or the laid-out size when there is no graphic: 400 x 200 pixels brought to width 100 give
// a height of 50.
void TpsImageNode::Downsize(int width) {
    int w = 0, h = 0;
    GetImageSize(w, h);
    const int natural = Image && Image->width() > 0 ? Image->width() : w;
    const int naturalHeight = Image && Image->height() > 0 ? Image->height() : h;
    const int height =
        natural > 0 ? RoundQuotient(static_cast<long long>(naturalHeight) * width, natural) : h;
    // Measured against the laid-out width, not the graphic's: the overlay is for images shown
    // smaller than the document asks for.
    Downsized = width < w;
    SetSize(FrameWidth() + width, FrameTop + FrameBottom + height);
    ContentBox = {FrameLeft, FrameTop, FrameLeft + width - 1, FrameTop + height - 1};
    // The skin wraps the node, so it has to take over the new outer size.
    if (Skin()) Skin()->SetSize(Width(), Height());
}

// Moves the image element out of the chain into the node: OwnElement keeps a copy, and the element
// left in the chain turns into a node element that refers to the skin. From then on the tag and
// the id are read from OwnElement.
void TpsImageNode::Embed(TpsDataChunk&) {
    PsAssert(Element != nullptr && TpsDataChunk::IsImageTag(Element), "TpsImageNode.Embed: no img element");
    FreeElement(OwnElement);
    // The copy must be made before the original tag is deleted below.
    OwnElement = CopyElement(Element, false);
    delete Element->Tag;
    Element->Kind = ekNode;
    Element->Node = AsNode(Skin());
}

// Returns the embedded element as a chain of its own, or an empty chain if Embed has not run. With
// copy the node keeps its element; without it the chain takes the element over.
std::unique_ptr<TpsDataChunk> TpsImageNode::GetChunk(bool copy) {
    auto chain = std::make_unique<TpsDataChunk>();
    if (!OwnElement) return chain;
    if (copy) {
        chain->Append(CopyElement(OwnElement, false));
    } else {
        chain->Append(OwnElement);
        // Ownership has passed to the chain, so the pointer is cleared to keep the destructor from
        // freeing the element again. ImageTag and ImageElementId have nothing left to work on
        // after this.
        OwnElement = nullptr;
        Element = nullptr;
    }
    return chain;
}

// It is the skin that gets moved, as the node sits inside it.
void TpsImageNode::Place(int x, int y) {
    if (Skin()) Skin()->SetPos(x, y);
    Placed = true;
}

TpsRect TpsImageNode::AbsoluteContentBox() const {
    const int l = AbsoluteLeft(), t = AbsoluteTop();
    return {l + ContentBox.Left, t + ContentBox.Top, l + ContentBox.Right, t + ContentBox.Bottom};
}

// A square of 6 x 6 pixels, one pixel in from the corner. For a right float it is at the bottom
// left, because that image keeps its right edge in ResizeRectAt and grows to the left.
TpsRect TpsImageNode::HandleRect() const {
    const TpsRect c = AbsoluteContentBox();
    if (Side == ifsRight) return {c.Left + 1, c.Bottom - 6, c.Left + 6, c.Bottom - 1};
    return {c.Right - 6, c.Bottom - 6, c.Right - 1, c.Bottom - 1};
}

// ---- painting

void TpsImageNode::ReleaseResized() {
    if (!Resized) return;
    // The variant is identified by source and size, so this has to run while ResizedWidth and
    // ResizedHeight still hold the old values.
    if (TpsImageCache* cache = Editor().ImageCache()) cache->ReleaseResized(Src, ResizedWidth, ResizedHeight);
    Resized = nullptr;
}

// Expects a usable Image, which Paint checks first. A selected element is drawn from a tinted
// copy, other images from the graphic itself or from a cached variant in the laid-out size.
void TpsImageNode::PaintGraphic(TpsAbstractCanvas& canvas, const TpsRect& c) {
    const int cw = RectWidth(c), ch = RectHeight(c);
    const QImage* bitmap = Image;
    QImage tinted;
    if (Element && Element->Selected) {
        // The tinted copy is made at the first painting and reused until pscSetImageSelected
        // clears it.
        if (SelectionBitmap.isNull())
            SelectionBitmap = TintBitmap(GraphicToBitmap(*Image, cw, ch), Editor().HighlightColor(), 60);
        bitmap = &SelectionBitmap;
    } else {
        int w = 0, h = 0;
        // The variant is requested in the laid-out size, not in that of the content box. A 400 x
        // 200 graphic laid out as 200 x 100 and downsized to 100 x 50 uses the 200 x 100 variant
        // and is stretched at the end.
        GetImageSize(w, h);
        if (w != Image->width() || h != Image->height()) {
            if (!Resized || ResizedWidth != w || ResizedHeight != h) {
                // The old variant is returned before the size fields change, since they are its
                // key.
                ReleaseResized();
                if (TpsImageCache* cache = Editor().ImageCache()) {
                    Resized = cache->GetResized(Src, w, h);
                    ResizedWidth = w;
                    ResizedHeight = h;
                }
            }
            if (Resized) bitmap = Resized;
        }
    }
    if (bitmap->width() == cw && bitmap->height() == ch)
        canvas.Draw(c.Left, c.Top, *bitmap);
    else
        canvas.StretchDraw(c, *bitmap);
}

void TpsImageNode::PaintPlaceholder(TpsAbstractCanvas& canvas, const TpsRect& c) {
    canvas.Pen() = TPen{};
    canvas.Brush() = TBrush{ResolveSystemColor(clBtnFace), TBrushStyle::Solid};
    // Rectangle excludes its right and bottom edges while the content box includes them, hence the
    // added 1.
    canvas.Rectangle(c.Left, c.Top, c.Right + 1, c.Bottom + 1);
    TFontSpec& font = canvas.Font();
    font = TFontSpec{};
    font.Name = "DejaVu Sans";
    font.PixelHeight = 16;
    font.Color = 0;
    const TpsPoint extent = canvas.TextExtent("Image");
    // The clip keeps the caption off the border. In a box 20 wide, a caption 40 wide starts 10
    // pixels left of the box and is cut at both sides.
    canvas.PushClipRect(c.Left + 1, c.Top + 1, c.Right - 1, c.Bottom - 1);
    canvas.TextOut(c.Left + (RectWidth(c) - extent.X) / 2, c.Top + (RectHeight(c) - extent.Y) / 2, "Image");
    canvas.PopClipRect();
}

void TpsImageNode::PaintOverlay(TpsAbstractCanvas& canvas, const TpsRect& c) {
    if (!Downsized) return;
    const QImage* given = Editor().ImageDownsizeOverlay();
    const QImage& overlay = given && !given->isNull() ? *given : DefaultDownsizeOverlay();
    const int cw = RectWidth(c), ch = RectHeight(c), ow = overlay.width(), oh = overlay.height();
    // An image smaller than the overlay in either direction goes without it.
    if (cw < ow || ch < oh) return;
    // The margin is 5 where there is room for 10 spare pixels, otherwise half of what is left.
    // With a content box from 0 to 99 and an overlay 16 wide, x is 99 - 16 - 5 = 78.
    const int x = c.Right - ow - (cw >= ow + 10 ? 5 : (cw - ow) / 2);
    const int y = c.Bottom - oh - (ch >= oh + 10 ? 5 : (ch - oh) / 2);
    if (x < c.Left || y < c.Top) return;
    // The default is keyed once and reused; an overlay supplied by the host is converted at each
    // painting, so a replaced one shows up at once.
    static const QImage keyedDefault = KeyedTransparent(DefaultDownsizeOverlay());
    canvas.Draw(x, y, &overlay == &DefaultDownsizeOverlay() ? keyedDefault : KeyedTransparent(overlay));
}

void TpsImageNode::Paint(TpsAbstractCanvas& canvas, bool) {
    const TpsRect c = AbsoluteContentBox();
    // During a drag the old place shows the grayed picture while the movable bitmap follows the
    // pointer. UpdateDrag invalidates this node on each move, so it is this painting that moves
    // the bitmap along.
    if (Dragging) {
        if (DragBitmap.isNull()) DragBitmap = canvas.CopyToBitmap(c);
        canvas.Draw(c.Left, c.Top, DragBitmap);
        if (Movable) {
            TpsPoint position;
            const int zone = DropZoneAt(DragPoint, position);
            const TpsRect view = canvas.ViewRect();
            // The floating picture disappears where releasing the button would change nothing,
            // using the same test as FinishDrag.
            if (zone == dzNone || DropWithinThreshold(zone, position))
                Movable->Hide();
            else
                Movable->MoveTo(position.X - view.Left, position.Y - view.Top);
        }
        return;
    }
    if (Image && !Image->isNull()) {
        PaintGraphic(canvas, c);
        PaintOverlay(canvas, c);
    } else {
        PaintPlaceholder(canvas, c);
    }
    if (Selected) {
        // The Not pen inverts what lies under it, so frame and handle show on light and dark
        // pictures alike.
        canvas.Pen() = TPen{0, TPenStyle::Solid, TPenMode::Not};
        canvas.Brush().Style = TBrushStyle::Clear;
        canvas.Rectangle(c.Left, c.Top, c.Right + 1, c.Bottom + 1);
        if (Resizable) {
            const TpsRect h = HandleRect();
            // The handle is filled line by line because the brush is clear at this point and a
            // rectangle would give just an outline.
            for (int y = h.Top; y <= h.Bottom; ++y) {
                canvas.MoveTo(h.Left, y);
                canvas.LineTo(h.Right + 1, y);
            }
        }
        // Pen and brush are put back so that whatever paints next on this canvas does not inherit
        // the inverting pen.
        canvas.Pen() = TPen{};
        canvas.Brush() = TBrush{};
    }
}

// ---- selection and the mouse

void TpsImageNode::MakeImageObject() {
    // The object is acquired once and kept until DropImageObject, so repeated presses reuse it.
    if (Object) return;
    const TpsHtmlTag *link = nullptr, *custom = nullptr;
    // The link and the custom tag are sought around the element in the chain. An embedded image
    // passes nullptr for both, as its place in the chain now holds the node element.
    if (const TpsElement* e = Element && !OwnElement ? Element : nullptr) {
        if (EnclosedBy(e, tcA)) link = e->Prev->Tag;
        if (EnclosedBy(e, tcCust)) custom = e->Prev->Tag;
    }
    Object = Editor().AcquireImageObject(*this, link, custom);
}

void TpsImageNode::DropImageObject() {
    if (Object) Editor().ReleaseImageObject(Object);
    Object = nullptr;
}

// Expects Object to exist, so callers run MakeImageObject first. The stored message is how the
// editor later gets Unselect called on this node.
void TpsImageNode::Select(bool) {
    TpsEditorHost& host = Editor();
    Selected = true;
    Resizable = Draggable = !host.ReadOnly();
    host.ImageSelected(Object, Resizable, Draggable);
    TpsMessage unselect(mkInternal, pscUnselectImage, this);
    host.StoreUnselectMessage(unselect);
    // Asserted again after the host's call, so a read-only document ends up without handle and
    // dragging whatever the host answered.
    if (host.ReadOnly()) Resizable = Draggable = false;
    host.Manager().InvalidateWindow(Root(), false);
    TakeFocus(false);
}

void TpsImageNode::Unselect() {
    // Leave still reports Object to the host, so it must come before DropImageObject.
    Leave();
    ClearFocus();
    Selected = Resizable = false;
    DropImageObject();
    Editor().Manager().InvalidateWindow(Root(), false);
}

void TpsImageNode::Leave() {
    // The flag pairs the notices: the host hears of one leave for each enter, however often this
    // is called.
    if (!Hovering) return;
    Hovering = false;
    Editor().ImageMouseLeave(Object);
    MouseCursor = Editor().DefaultCursor();
    Editor().SetPointerShape(MouseCursor);
}

// Drives selection, resizing and dragging from the messages. A press selects and may start a
// resize or arm a drag, moves carry on whichever is active, and the release finishes it. The
// internal messages complete drops and restore the selection on the node that a relayout has
// created.
void TpsImageNode::HandleMessage(TpsMessage& m) {
    if (!IsNodeRead(m)) ForgetSnapshotPiece();
    TpsDocumentNode::HandleMessage(m);
    TpsEditorHost& host = Editor();
    // Mouse positions arrive relative to this node. abs is in document coordinates, canvasPoint is
    // relative to the visible part and is what the host receives.
    const TpsPoint abs{m.X + AbsoluteLeft(), m.Y + AbsoluteTop()};
    const TpsRect view = host.Canvas().ViewRect();
    const TpsPoint canvasPoint{abs.X - view.Left, abs.Y - view.Top};
    const bool left = m.Shift & ssLeft, right = m.Shift & ssRight;
    // Any mouse message but the release cancels the pending double click, so moving between the
    // second press and its release prevents it.
    if (m.Kind == mkMouse && m.Code != pscMouseUp) DoubleClickPending = false;

    if (m.Kind == mkMouse && m.Code == pscMouseDown) {
        if (m.Shift & ssDouble) {
            // Just noted here; the host is told at the release.
            if (Selected) DoubleClickPending = true;
            return;
        }
        Leave();
        MakeImageObject();
        bool allow = left || right;
        TpsMouseButtons buttons;
        if (m.Buttons) buttons = *m.Buttons;
        // The host may change allow. A refusal keeps an unselected image from being selected but
        // does not unselect one that already is.
        host.ImageClicked(Object, buttons, canvasPoint, allow);
        if (allow && !Selected)
            Select(true);
        else if (!allow && !Selected)
            DropImageObject();
        if (!Selected) return;
        if (left && !host.ReadOnly()) {
            // The handle lies inside the content box, so it has to be tested first or a press on
            // it would arm a drag.
            if (Resizable && PointInRect(abs, HandleRect())) {
                StartResize(abs);
            } else if (Draggable && PointInRect(abs, AbsoluteContentBox())) {
                CaptureMouse();
                // Only armed: the drag itself starts with the first move, so a plain click stays a
                // click. GrabOffset keeps the picture under the same spot of the pointer.
                Pressed = true;
                const TpsRect c = AbsoluteContentBox();
                GrabOffset = {abs.X - c.Left, abs.Y - c.Top};
                PressPoint = abs;
            }
        } else if (right) {
            HideHint();
            host.Manager().InvalidateWindow(Root(), false);
            host.ShowImagePopupMenu(ToScreenPoint(abs));
        }
    } else if (m.Kind == mkMouse && m.Code == pscMouseUp) {
        ReleaseMouse();
        ClearFocus();
        Pressed = false;
        if (DoubleClickPending) {
            DoubleClickPending = false;
            host.ImageDoubleClicked(Object, canvasPoint);
        } else if (!Dragging && !Resizing) {
            host.ScrollInView(GetAbsoluteRect());
        }
        if (Dragging) FinishDrag(false);
        if (Resizing) FinishResize();
    } else if (m.Kind == mkMouse && m.Code == pscMouseMove) {
        LastMousePos = m.GetPosition();
        if (Resizing) {
            ResizePoint = abs;
            const TpsRect r = ResizeRectAt(abs);
            if (ResizePreview) ResizePreview->Show(r);
            host.ImageResizingSizeChanged(Object, RectWidth(r), RectHeight(r));
            return;
        }
        const bool onHandle = Selected && Resizable && PointInRect(abs, HandleRect());
        if (!Dragging) {
            // The handle does not count as hovering, so moving onto it leaves the image first and
            // the resize cursor can take over.
            if (PointInRect(abs, AbsoluteContentBox()) && !m.AnyMouseButton() && !onHandle) {
                if (!Hovering) {
                    Hovering = true;
                    int16_t cursor = host.DefaultCursor();
                    host.ImageMouseEnter(Object, cursor);
                    HoverCursor = MouseCursor = cursor;
                    host.SetPointerShape(cursor);
                }
            } else {
                Leave();
            }
        }
        if (Pressed && Draggable) {
            if (!Dragging) StartDrag();
            DragPoint = abs;
            UpdateDrag();
        } else if (onHandle && !Dragging) {
            if (!HandleHover) {
                HandleHover = true;
                MouseCursor = Side == ifsRight ? crSizeNESW : crSizeNWSE;
                host.SetPointerShape(MouseCursor);
            }
        } else if (HandleHover) {
            HandleHover = false;
            // If the pointer went from the handle into the picture, the hover branch above has
            // already set the host's cursor, which must not be overwritten.
            if (!Hovering) host.SetPointerShape(host.DefaultCursor());
        }
    } else if (m.Kind == mkMouse && m.Code == pscMouseLeave) {
        Leave();
    } else if (m.Kind == mkKey && m.Code == pscEscape) {
        // FinishDrag(true) takes back the bitmap and the drop bar and leaves the document
        // unchanged.
        if (Dragging) {
            ReleaseMouse();
            ClearFocus();
            Pressed = false;
            FinishDrag(true);
            m.MarkHandled(this);
        }
    } else if (m.Kind == mkInternal) {
        switch (m.Code) {
        case pscImageDropped:
            // Sent to the whole tree after a relayout; the new node recognises itself by the
            // element id, because the node that posted the message is gone.
            if ((OwnElement || Element) && m.ElementId == ImageElementId()) {
                MakeImageObject();
                if (!Selected) Select(false);
                m.MarkHandled(this);
            }
            break;
        case pscSetImageSelected:
            if (Element) Element->Selected = m.BoolArg;
            if (OwnElement) OwnElement->Selected = m.BoolArg;
            // The tinted copy is dropped so that the next painting builds it for the current
            // state.
            SelectionBitmap = QImage();
            host.Manager().InvalidateWindow(this, true);
            m.MarkHandled(this);
            break;
        case pscUnselectImage:
            Unselect();
            m.MarkHandled(this);
            break;
        case pscDropImageInline:
            // The block is looked up again as it may have gone since the message was posted; in
            // that case nothing is inserted.
            if (TpsWindow* block = WindowWithId(Root(), DropBarBlockId)) {
                auto insert = TpsMessage::Create(mkInternal, pscDropAtBar, block);
                insert->ElementId = m.ElementId;
                host.Manager().Post(std::move(insert));
            }
            m.MarkHandled(this);
            break;
        default:
            break;
        }
    }
}

// ---- resizing

TpsDocumentNode* TpsImageNode::OwnerBlock() const {
    // An image in a skin is searched from the skin's owner rather than from the window the skin
    // sits in. The walk goes up to the nearest block and falls back to the root.
    TpsWindow* start = Skin() && Skin()->Owner ? Skin()->Owner : Parent();
    for (TpsWindow* w = start; w; w = w->Parent())
        if (TpsDocumentNode* node = AsNode(w); node && node->IsBlock()) return node;
    return AsNode(const_cast<TpsImageNode*>(this)->Root());
}

// The widest content that fits: a block 600 wide with 20 of frame, and an image with 10 of its
// own, leave 570. A MaxWidth of 0 sets no limit, and the result is at least 1.
int TpsImageNode::MaxResizeWidth() const {
    const TpsSizeConstraints& k = Editor().ImageResizing().ImageResizeConstraints();
    int available = INT_MAX;
    if (TpsDocumentNode* block = OwnerBlock())
        available = block->Width() - block->FrameWidth() - const_cast<TpsImageNode*>(this)->FrameWidth();
    return std::max(1, k.MaxWidth > 0 ? std::min(k.MaxWidth, available) : available);
}

int TpsImageNode::MaxResizeHeight() const {
    const TpsSizeConstraints& k = Editor().ImageResizing().ImageResizeConstraints();
    const int cw = RectWidth(ContentBox), ch = RectHeight(ContentBox);
    // An image without height (or width) has no ratio: only the constraint limits it.
    int byRatio = INT_MAX;
    // The height that belongs to the greatest width at the present ratio: 200 x 100 with a limit
    // of 570 gives 285.
    if (cw > 0 && ch > 0) byRatio = RoundQuotient(static_cast<long long>(MaxResizeWidth()) * ch, cw);
    const int limit = k.MaxHeight > 0 ? std::min(k.MaxHeight, byRatio) : byRatio;
    return std::max(1, limit);
}

// The rectangle the moving corner may reach, not the image itself. With the content's left edge at
// 10, a minimum of 20 and a maximum of 100, x runs from 29 to 109.
TpsRect TpsImageNode::ReachableRect() const {
    const TpsSizeConstraints& k = Editor().ImageResizing().ImageResizeConstraints();
    const TpsRect c = AbsoluteContentBox();
    const int minW = std::max(1, k.MinWidth), minH = std::max(1, k.MinHeight);
    // If the minimum exceeds the maximum, the minimum wins. This also keeps the bounds in order,
    // which std::clamp in ResizeRectAt requires.
    const int maxW = std::max(minW, MaxResizeWidth()), maxH = std::max(minH, MaxResizeHeight());
    if (Side == ifsRight) return {c.Right - maxW + 1, c.Top + minH - 1, c.Right - minW + 1, c.Top + maxH - 1};
    return {c.Left + minW - 1, c.Top + minH - 1, c.Left + maxW - 1, c.Top + maxH - 1};
}

TpsRect TpsImageNode::ResizeRectAt(const TpsPoint& point) const {
    // The platform would keep the pointer inside the reachable rectangle; here it is clamped.
    const TpsRect reach = ReachableRect();
    const int x = std::clamp(point.X, reach.Left, reach.Right),
              y = std::clamp(point.Y, reach.Top, reach.Bottom);
    const TpsRect c = AbsoluteContentBox();
    const int cw = RectWidth(c), ch = RectHeight(c);
    // The top edge stays put, together with the right edge for a right float and the left edge
    // otherwise.
    auto make = [&](int width, int height) {
        if (Side == ifsRight) return TpsRect{c.Right - width + 1, c.Top, c.Right, c.Top + height - 1};
        return TpsRect{c.Left, c.Top, c.Left + width - 1, c.Top + height - 1};
    };
    const int widthFromX = Side == ifsRight ? c.Right - x + 1 : x - c.Left + 1;
    const int heightFromY = y - c.Top + 1;
    const bool ratio = cw > 0 && ch > 0;
    if (!Editor().ImageResizing().ImageResizeKeepProportion() || !ratio) return make(widthFromX, heightFromY);
    // With proportions kept, one rectangle follows x and one follows y, and the larger is taken.
    // For 200 x 100 and a pointer asking for 300 x 120, the choice is between 300 x 150 and 240 x
    // 120, so the result is 300 x 150.
    const TpsRect fromX = make(widthFromX, RoundQuotient(static_cast<long long>(widthFromX) * ch, cw));
    const TpsRect fromY = make(RoundQuotient(static_cast<long long>(heightFromY) * cw, ch), heightFromY);
    const long long areaX = static_cast<long long>(RectWidth(fromX)) * RectHeight(fromX);
    const long long areaY = static_cast<long long>(RectWidth(fromY)) * RectHeight(fromY);
    return areaX > areaY ? fromX : fromY;
}

void TpsImageNode::StartResize(const TpsPoint& absolute) {
    TpsEditorHost& host = Editor();
    HideHint();
    CaptureMouse();
    TakeFocus(false);
    Resizing = true;
    ResizeStart = absolute;
    const TImageResizing& options = host.ImageResizing();
    QImage preview;
    if (options.ImageResizeAlphaBlended() && Image) preview = *Image;
    // The preview keeps what it covers and puts it back when it goes: the selection a press on
    // the handle has just made is painted first, or the release would put the page back as it
    // was before it.
    host.Manager().RepaintInvalid();
    // Stays open for the whole resize; FinishResize closes it.
    host.Manager().BeginPaintCanvas();
    ResizePreview =
        std::make_unique<TpsImageResizingObject>(&host.Canvas(), preview, options.ImageResizeAlpha());
    // The preview draws through the scrolled canvas: its rectangles are the document's.
    ResizePreview->OnChanged = [&host](const TpsRect& r) {
        const TpsRect view = host.Canvas().ViewRect();
        host.ShowClientRect({r.Left - view.Left, r.Top - view.Top, r.Right - view.Left, r.Bottom - view.Top});
    };
    ResizePoint = absolute;
    ResizePreview->Show(ResizeRectAt(absolute));
}

void TpsImageNode::FinishResize() {
    TpsEditorHost& host = Editor();
    const TpsRect r = ResizeRectAt(ResizePoint);
    // The pointer read as the new corner would resize an image clicked anywhere in its handle
    // but the corner pixel, and the constraints one outside them: a press and release without a
    // movement of more than a pixel (a hand's tremble) is a click, and the size stays.
    const bool moved =
        std::abs(ResizePoint.X - ResizeStart.X) > 1 || std::abs(ResizePoint.Y - ResizeStart.Y) > 1;
    // The preview puts back what it covered while it is being destroyed, so it has to go before
    // the paint canvas is closed.
    ResizePreview.reset();
    host.Manager().EndPaintCanvas();
    Resizing = false;
    ReleaseMouse();
    MouseCursor = host.DefaultCursor();
    host.SetPointerShape(MouseCursor);
    if (!moved) return;
    int width = RectWidth(r), height = RectHeight(r);
    bool accept = true;
    // The host may change the size as well as refuse it, which is why the limits are applied again
    // below.
    host.ImageConfirmResize(Object, width, height, accept);
    if (!accept) return;
    // The snapshot must precede the change to the tag, or Undo would restore the new size.
    host.SaveUndoSnapshot();
    // The stored message names this node, which the relayout is about to free.
    host.DropUnselectMessage();
    TpsHtmlTag& tag = *ImageTag();
    tag.SetWidth(std::min(width, MaxResizeWidth()));
    tag.SetHeight(std::min(height, MaxResizeHeight()));
    const int elementId = ImageElementId();
    TpsWindowManager& mgr = host.Manager();
    for (int code : {pscNoOperation1, pscUnpack, pscRelayout, pscNoOperation2})
        mgr.Post(TpsMessage::CreateForRoot(mkInternal, code));
    // Posted after the relayout, so the new node for this element finds it and selects itself.
    auto select = TpsMessage::CreateForRoot(mkInternal, pscImageDropped);
    select->ElementId = elementId;
    mgr.Post(std::move(select));
    mgr.Post(TpsMessage::CreateForRoot(mkInternal, pscRequestWork0));
    // Processed once this message is handled: the relayout frees this node.
}

// ---- dragging

int TpsImageNode::DropZoneAt(const TpsPoint& p, TpsPoint& position) {
    TpsDocumentNode* root = RootNode();
    if (!root) return dzNone;
    // The picture's top edge picks the block, since that is where it will start; the pointer
    // itself is the second try.
    TpsDocumentNode* block = root->BlockAt(p.X, p.Y - GrabOffset.Y);
    if (!block) block = root->BlockAt(p.X, p.Y);
    if (!block) return dzNone;
    int lineLeft = block->AbsoluteLeft() + block->FrameLeft;
    int lineRight = block->AbsoluteRight() - block->FrameRight;
    const TpsRect c = AbsoluteContentBox();
    const int cw = RectWidth(c), ch = RectHeight(c);
    const int top = p.Y - GrabOffset.Y, bottom = top + ch - 1;
    for (TpsWindow* w : root->FloatingWindows()) {
        // Floats beside the picture's vertical extent narrow the line. The image's own skin is
        // left out, or it would block the place it is being dragged from.
        if (w == Skin() || !RangesOverlap(top, bottom, w->AbsoluteTop(), w->AbsoluteBottom())) continue;
        const uint8_t side = SkinFloatSide(w);
        if (side == ifsLeft) lineLeft = std::max(lineLeft, w->AbsoluteRight() + 1);
        if (side == ifsRight) lineRight = std::min(lineRight, w->AbsoluteLeft() - 1);
    }
    // The middle of the picture decides the zone, not the pointer: grabbed 10 pixels in, a picture
    // 100 wide under a pointer at 60 is judged at 100.
    const int centre = p.X - GrabOffset.X + cw / 2;
    const int zone = ImageDropZone(Allowed, lineLeft, lineRight, centre);
    if (zone == ifsLeft)
        position.X = lineLeft + FrameLeft;
    else if (zone == ifsRight)
        position.X = lineRight - cw - FrameRight + 1;
    else
        position.X = (lineRight - lineLeft - Width() + 1) / 2 + lineLeft + FrameLeft;
    position.Y = top;
    return zone;
}

// True when a drop would have no effect: there is no zone, or the alignment stays the same and the
// vertical distance is below the threshold. Paint and FinishDrag share this test.
bool TpsImageNode::DropWithinThreshold(int zone, const TpsPoint& position) const {
    if (zone == dzNone) return true;
    return zone == Side &&
           std::abs(position.Y - AbsoluteContentBox().Top) < Editor().ImageDragging().ImageDragTreshold();
}

void TpsImageNode::DropMovable() {
    if (!Movable) return;
    // Hiding puts back what was underneath: the canvas needs its surface for that.
    TpsWindowManager& mgr = Editor().Manager();
    const bool shown = Movable->Shown();
    if (shown) mgr.BeginPaintCanvas();
    Movable.reset();
    if (shown) mgr.EndPaintCanvas();
}

// Called around each painting during a drag. The bitmap is taken off first so that the page is not
// painted into or over it, and it comes back only if it was visible before.
void TpsImageNode::ShowDragBitmap(bool shown) {
    if (!Movable) return;
    if (!shown) {
        PaintingSuspended = true;
        ShownBeforeSuspension = Movable->Shown();
        Movable->Hide();
    } else if (PaintingSuspended) {
        PaintingSuspended = false;
        if (ShownBeforeSuspension) Movable->Redraw();
    }
}

void TpsImageNode::StartDrag() {
    TpsEditorHost& host = Editor();
    host.SetImageDragRunning(true);
    HideHint();
    // An empty answer allows all three.
    TpsAllowedDragAlignments answer = AllDragAlignments();
    // The host sees a full set and may narrow it. An answer of none would leave ImageDropZone
    // without zones.
    host.ImageStartDragging(Object, answer);
    Allowed = answer.empty() ? AllDragAlignments() : answer;
    host.Manager().AddBeforePaintHandler(this, [this](void*) { ShowDragBitmap(false); });
    host.Manager().AddAfterPaintHandler(this, [this](void*) { ShowDragBitmap(true); });
    TakeFocus(false);
    Dragging = true;
    const TpsRect c = AbsoluteContentBox();
    // The picture is made in content size, at least 1 x 1, as a QImage without pixels could not be
    // filled.
    QImage picture = Image && !Image->isNull() ? GraphicToBitmap(*Image, RectWidth(c), RectHeight(c))
                                               : QImage(std::max(1, RectWidth(c)), std::max(1, RectHeight(c)),
                                                        QImage::Format_RGB32);
    if (!Image || Image->isNull()) picture.fill(ResolveSystemColor(clBtnFace));
    // The grayed copy stays at the old place, while the untinted picture moves with the pointer.
    DragBitmap = TintBitmap(picture, host.ImageDragging().ImageDragGrayoutColor(),
                            host.ImageDragging().ImageDragGrayoutAlpha());
    Movable = std::make_unique<TpsAlphaBlendedMovableBitmap>(&host.Canvas().PlatformCanvas(), picture);
    Movable->OnChanged = [&host](const TpsRect& r) { host.ShowClientRect(r); };
}

void TpsImageNode::HideDropBar() {
    if (TpsWindow* block = WindowWithId(Root(), DropBarBlockId)) {
        TpsMessage hide(mkInternal, pscClearDropMode, block);
        // The message lives on the stack and is handed over directly, so it must not be freed
        // after dispatch.
        hide.FreeAfterDispatch = false;
        block->HandleMessage(hide);
    }
    DropBarBlockId = 0;
}

// Side zones need no bar, as the image goes to the line's edge. For the centre zone a block is
// looked for and told to show its drop bar, first under the pointer and then at the nearest text.
// The image's own block does not count.
void TpsImageNode::UpdateDrag() {
    TpsEditorHost& host = Editor();
    TpsPoint position;
    const int zone = DropZoneAt(DragPoint, position);
    if (zone == ifsLeft || zone == ifsRight) {
        HideDropBar();
    } else if (zone == ifsNone) {
        TpsDocumentNode* own = OwnerBlock();
        TpsMessage ask(mkInternal, pscAcceptsBlockDrop);
        ask.FreeAfterDispatch = false;
        ask.SetPosition(DragPoint.X, DragPoint.Y);
        TpsWindow* block = host.Manager().DeliverAtPoint(ask, DragPoint);
        if (!block || block == own) {
            block = nullptr;
            if (TpsDocumentNode* text = RootNode()->NearestTextNode(position.Y))
                if (text->Parent() != own) block = text->Parent();
        }
        const int id = block ? block->WindowId() : 0;
        // The old bar is removed when the target changes; the show message below is posted on
        // every move, so the bar can follow the pointer.
        if (id != DropBarBlockId) {
            HideDropBar();
            DropBarBlockId = id;
        }
        if (block) {
            auto show = TpsMessage::Create(mkInternal, pscDropModeFromMouse, block);
            show->SetPosition(DragPoint.X, DragPoint.Y);
            host.Manager().Post(std::move(show));
        }
    }
    host.Manager().InvalidateWindow(this, false);
}

void TpsImageNode::FinishDrag(bool cancelled) {
    // The drag ends at once; the drop is posted and runs once this message is handled (the
    // relayout it ends with frees this node).
    TpsEditorHost& host = Editor();
    // The handlers go first, as they act on the movable bitmap that is dropped next.
    host.Manager().RemoveBeforePaintHandler(this);
    host.Manager().RemoveAfterPaintHandler(this);
    DropMovable();
    DragBitmap = QImage();
    Dragging = false;
    PaintingSuspended = false;
    host.SetImageDragRunning(false);
    host.Manager().InvalidateWindow(this, false);
    TpsPoint position;
    const int zone = DropZoneAt(DragPoint, position);
    bool valid = !cancelled && !DropWithinThreshold(zone, position);
    TpsDocumentNode* text = RootNode()->NearestTextNode(position.Y);
    // A side drop needs a text node to attach to, a centre drop a block that shows the bar.
    if (valid && zone != ifsNone && !text) valid = false;
    if (valid && zone == ifsNone && !WindowWithId(Root(), DropBarBlockId)) valid = false;
    if (!valid) {
        HideDropBar();
        return;
    }
    ExecuteDrop(zone, text);
}

// Changes the alignment in the tag and posts the messages that move the element. For a side zone
// text must not be null, which FinishDrag ensures.
void TpsImageNode::ExecuteDrop(int zone, TpsDocumentNode* text) {
    TpsEditorHost& host = Editor();
    host.SaveUndoSnapshot();
    TpsHtmlTag& tag = *ImageTag();
    auto styleToId = [&host](TpsHtmlEditBase*, const std::string& d) { return host.InternalStyleId(d); };
    SetImageAlignment(&tag, zone, &host.StyleSheet(), styleToId, nullptr);
    host.ImageUnselected(Object);
    TpsWindowManager& mgr = host.Manager();
    const int elementId = ImageElementId();
    if (zone == ifsNone) {
        // The bar is left in place here, because the handler of this message reads DropBarBlockId
        // to find the target.
        auto drop = TpsMessage::Create(mkInternal, pscDropImageInline, this);
        drop->ElementId = elementId;
        mgr.Post(std::move(drop));
        return;
    }
    const bool inCell = IsInsideTable();
    // 3 (and 4) go into the line's own chain, at its start: an empty block's line holds no
    // element to name, yet it has its place, which the root's chain keeps once it unpacks.
    const bool marked = (inCell || text->MarkStart(4)) && text->MarkStart(3);
    PsAssert(marked, "TpsImageNode: the text node near the drop has no chain");
    // 1 and 2 go by element id once the root holds the whole chain, around the image with the
    // link and custom tag enclosing it.
    int firstId = elementId, lastId = elementId;
    if (Element && !OwnElement) {
        const TpsElement *first = Element, *last = Element;
        for (int code : {static_cast<int>(tcA), static_cast<int>(tcCust)})
            if (TpsDataChunk::IsTagOf(first->Prev, code, tkStart) &&
                TpsDataChunk::IsTagOf(last->Next, code, tkEnd)) {
                // Moving both ends outward lets the next pass find a custom tag around the link.
                // For a link with id 7 around image 8 and end tag 9, the markers go to 7 and 9 and
                // the link travels along.
                first = first->Prev;
                last = last->Next;
            }
        firstId = static_cast<int>(first->Id);
        lastId = static_cast<int>(last->Id);
    }
    auto post = [&](int code, std::initializer_list<int> params, bool boolArg = false, int element = 0) {
        auto m = TpsMessage::CreateForRoot(mkInternal, code);
        int i = 1;
        for (int p : params)
            m->SetParam(i++, p);
        m->BoolArg = boolArg;
        m->ElementId = element;
        mgr.Post(std::move(m));
    };
    // The order matters: the chain is unpacked before ids are looked up, the markers are set
    // before the move and removed before the relayout, and the selection waits until the new node
    // exists.
    post(pscNoOperation1, {});
    post(pscUnpack, {});
    post(pscMarkerAtElement, {1}, false, firstId);
    post(pscMarkerAtElement, {2}, true, lastId);
    post(pscMoveBetweenMarkers, {1, 2, 3}, true);
    // Outside tables, the block the image came from may be left empty; marker 4 was set above for
    // this step alone.
    if (!inCell) post(pscDeleteEmptyBlock, {1, 4});
    post(pscRemoveMarker, {1});
    post(pscRemoveMarker, {2});
    post(pscRelayout, {});
    post(pscNoOperation2, {});
    post(pscImageDropped, {}, false, elementId);
    post(pscRequestWork0, {});
}

// Returns true only when the flag really changed, so a caller can tell whether there is anything
// to update.
bool TpsImageNode::MarkElement(bool selected) {
    if (!Element || (Element->Selected != 0) == selected) return false;
    Element->Selected = selected ? 1 : 0;
    return true;
}

} // namespace vorn
