#pragma once
// TpsImageNode: an "img" of the document inside its skin node. It sizes itself from the tag and
// the graphic, paints the graphic (a resized variant from the image cache, a placeholder while
// the graphic is missing, an overlay when the line layout had to shrink it), and lets the user
// select it, resize it with its handle and drag it to a float side or between blocks. The line
// layout places floating images through IpsDockedAdultNode.
//
// Ownership: the node holds references on its cache entry and resized variant (released when it
// goes), owns its copy of the element once embedded, the tinted bitmaps and the drag overlays.
// The element given with SetElement is borrowed from the chain being laid out.

#include <QImage>
#include <memory>
#include <string>

#include "htmledit/nodes/psBlockNode.h"
#include "htmledit/nodes/psEditorHost.h"

namespace vorn {

class TpsImageNode;
class TpsMovableBitmap;
class TpsImageResizingObject;

// Float sides of an image as the layout keeps them.
inline constexpr uint8_t ifsLeft = 0, ifsRight = 1, ifsNone = 5;

// Drop zones of a dragged image: the float sides above, ifsNone for inline, dzNone for no zone.
inline constexpr int dzNone = -1;

// Codes of the image node (the drop bar's are the block's, 4500 to 4503; 230 selects the image
// of the element id after a relayout).
inline constexpr int pscSetImageSelected = 250;
inline constexpr int pscUnselectImage = 260;
inline constexpr int pscEscape = 1040;
inline constexpr int pscDropImageInline = 4505;

// What the line layout of a text node needs of a floating image.
class IpsDockedAdultNode {
public:
    virtual ~IpsDockedAdultNode() = default;
    // Keeps a copy of the element and turns the element in the chain into the skin's placeholder.
    virtual void Embed(TpsDataChunk& chain) = 0;
    virtual void SetElement(TpsElement* element) = 0;
    // Moves the skin to x, y (coordinates of its parent) and marks the image placed.
    virtual void Place(int x, int y) = 0;
    virtual bool IsPlaced() const = 0;
    // 0 left, 1 right, 5 none.
    virtual uint8_t ImageFloatSide() const = 0;
    virtual void GetSize(int& width, int& height) const = 0;
    virtual TpsImageNode* Node() = 0;
};

// The zone of a line left..right (absolute) holding x, as a dragged image's centre picks it under
// the allowed alignments: thirds, halves or the whole line; a centre outside every zone takes the
// nearest allowed one on its side; dzNone when nothing is allowed.
int ImageDropZone(const TpsAllowedDragAlignments& allowed, int left, int right, int x);

inline TpsAllowedDragAlignments AllDragAlignments() {
    return {TpsAllowedDragAlignment::adaLeft, TpsAllowedDragAlignment::adaCenter,
            TpsAllowedDragAlignment::adaRight};
}

// Round(numerator / denominator) on the exact quotient, halves to even (denominator > 0).
int RoundQuotient(long long numerator, long long denominator);

// The editor's own downsize overlay: a small badge of two arrows pointing inwards on the
// transparent colour 0xFF00FF.
const QImage& DefaultDownsizeOverlay();

class TpsImageNode : public TpsDocumentNode, public IpsDockedAdultNode {
public:
    explicit TpsImageNode(TpsWindow* parent);
    ~TpsImageNode() override;

    bool IsHitTarget() const override { return !Dragging && !Resizing; }
    void HandleMessage(TpsMessage& message) override;
    void Paint(TpsAbstractCanvas& canvas, bool paintChildren) override;
    // A chain holding the own element: a copy, or the element itself, which the node forgets.
    std::unique_ptr<TpsDataChunk> GetChunk(bool copy) override;
    void BuildSnapshotPiece(TpsChainPiece& piece) override { CopyChainInto(piece); }
    void LayoutChunk(TpsDataChunk& chain) override;

    void Embed(TpsDataChunk& chain) override;
    void SetElement(TpsElement* element) override { Element = element; }
    // The text selection's mark of the line element standing for the image; true when it changed.
    bool MarkElement(bool selected);
    void Place(int x, int y) override;
    bool IsPlaced() const override { return Placed; }
    uint8_t ImageFloatSide() const override { return Side; }
    void GetSize(int& width, int& height) const override {
        width = Width();
        height = Height();
    }
    TpsImageNode* Node() override { return this; }

    // The size the tag asks for: the attributes, the graphic's natural size (50 x 50 without a
    // graphic), scaled by the editor's scale factor.
    void GetImageSize(int& width, int& height);
    // The line layout shows the image in a narrower content width: the height follows the ratio
    // of the size rule.
    void Downsize(int width);
    bool IsDownsized() const { return Downsized; }

    const std::string& Source() const { return Src; }
    const QImage* Graphic() const { return Image; }
    bool IsSelected() const { return Selected; }
    bool IsResizable() const { return Resizable; }
    bool IsDraggable() const { return Draggable; }
    bool IsDragging() const { return Dragging; }
    bool IsResizing() const { return Resizing; }
    bool IsHovering() const { return Hovering; }
    TpsImage* ImageObject() const { return Object; }
    // The content box in absolute coordinates.
    TpsRect AbsoluteContentBox() const;
    // The resize handle (absolute): 6 x 6 in the bottom-right corner, bottom-left for a right float.
    TpsRect HandleRect() const;
    // The tag of the image (the own copy once embedded).
    TpsHtmlTag* ImageTag() const;
    int ImageElementId() const;

    // Resizing, as the mouse drives it (absolute points). The point is kept inside the rectangle
    // the handle may reach under the constraints (the pointer clip of the platform). A release
    // within a pixel of the press changes nothing: a click on the handle is no resize.
    void StartResize(const TpsPoint& absolute);
    TpsRect ResizeRectAt(const TpsPoint& absolute) const;
    TpsRect ReachableRect() const;
    void FinishResize();
    int MaxResizeWidth() const;
    int MaxResizeHeight() const;

    // Dragging: the zone and content position a drop at the pointer (absolute) would take.
    int DropZoneAt(const TpsPoint& absolute, TpsPoint& position);
    TpsAllowedDragAlignments AllowedAlignments() const { return Allowed; }

private:
    void Select(bool notify);
    void Unselect();
    void Leave();
    void MakeImageObject();
    void DropImageObject();
    TpsDocumentNode* OwnerBlock() const;
    TpsWindow* Skin() const { return Parent(); }
    void ReleaseResized();
    void PaintGraphic(TpsAbstractCanvas& canvas, const TpsRect& content);
    void PaintPlaceholder(TpsAbstractCanvas& canvas, const TpsRect& content);
    void PaintOverlay(TpsAbstractCanvas& canvas, const TpsRect& content);
    void StartDrag();
    void UpdateDrag();
    void FinishDrag(bool cancelled);
    bool DropWithinThreshold(int zone, const TpsPoint& position) const;
    void ShowDragBitmap(bool shown);
    void DropMovable();
    void HideDropBar();
    void ExecuteDrop(int zone, TpsDocumentNode* text);

    std::string Src;
    const QImage* Image = nullptr;
    bool Registered = false;
    const QImage* Resized = nullptr;
    int ResizedWidth = 0, ResizedHeight = 0;
    QImage SelectionBitmap, DragBitmap;
    uint8_t Side = ifsNone;
    bool Placed = false;
    TpsElement* Element = nullptr;
    TpsElement* OwnElement = nullptr;
    bool Downsized = false;
    bool Selected = false, Resizable = false, Draggable = false;
    TpsAllowedDragAlignments Allowed = AllDragAlignments();
    TpsImage* Object = nullptr;
    int16_t HoverCursor;
    bool DoubleClickPending = false, Pressed = false;
    bool Dragging = false;
    TpsPoint DragPoint, GrabOffset, PressPoint;
    int DropBarBlockId = 0;
    std::unique_ptr<TpsMovableBitmap> Movable;
    bool PaintingSuspended = false, ShownBeforeSuspension = false;
    bool Hovering = false, HandleHover = false, Resizing = false;
    TpsPoint ResizePoint, ResizeStart;
    std::unique_ptr<TpsImageResizingObject> ResizePreview;
};

} // namespace vorn
