#pragma once
// The placement rules of the body node, the root of the layout tree: where the document lies in
// the editor's client area (a centred page, or the whole client area in memo style), the least
// height of the document, and where a floating window goes so that it overlaps no other float.
// TpsBodyNode is that root: it lays out the whole document from its chain, paints the document's
// background (colour and tiled image of the "body" style) and handles the codes that concern the
// whole document or the block at the cursor.

#include <QImage>
#include <string>

#include "htmledit/nodes/psBlockNode.h"

namespace vorn {

class TpsWindow;

class TpsBodyNode : public TpsBlockNode {
public:
    // Placed in the client area by the host's MemoStyle; hand it to the manager's SetRootWindow
    // before laying it out.
    TpsBodyNode(TpsEditorHost& host, int documentWidth, int clientWidth, int clientHeight);
    ~TpsBodyNode() override;

    // Centres the page again (page mode only: EpsAssertionFailure in memo style).
    void Recenter(int clientWidth);
    // Lays out the whole document; EpsHtmlEditException "TpsBodyNode.LayoutChunk: document could not
    // be layouted!" when the chain is not used up.
    void LayoutChunk(TpsDataChunk& chain) override;
    void Paint(TpsAbstractCanvas& canvas, bool paintChildren) override;
    // left..bottom relative to the body: the colour, or the background image tiled from the body's
    // corner.
    void PaintBackground(TpsAbstractCanvas& canvas, int left, int top, int right, int bottom) override;
    void MarkSelection(TpsSelectionWalk& walk, TpsWindow* fromChild, TpsWindow* toChild) override;
    void HandleMessage(TpsMessage& message) override;
    // Also at least the least document height, and the host's scroll range follows.
    void RealignAfterChildChange() override;

    int BodyStyleId = -1;
    std::string BackgroundSource;
    const QImage* BackgroundGraphic = nullptr;

private:
    void DeleteImage(int elementId);
};

// Memo style fills the client area; a page is documentWidth wide and nine tenths of the client
// height high, centred (a client narrower than the page gives a negative left).
void PlaceBody(TpsWindow& body, bool memoStyle, int documentWidth, int clientWidth, int clientHeight);
// A page centred again in a resized client area (page mode only: EpsAssertionFailure in memo style).
void RecenterBody(TpsWindow& body, bool memoStyle, int clientWidth);
// The client height in memo style, else nine tenths of it rounded half to even.
int MinimumDocumentHeight(bool memoStyle, int clientHeight);

// Puts a floating window of the root (coordinates of the root's children) at the first position,
// lowest y first, then leftmost x for a left float or rightmost for a right one, where its top is
// at least minY, it lies within minX..maxRight and it overlaps no float already placed. The
// candidates are minY and minX (or maxRight) and the pixels at and around the placed floats'
// edges. A window that fits nowhere keeps the last position tried. The window counts as placed
// afterwards in either case.
void PlaceFloat(TpsWindow& root, TpsWindow& window, int minY, int minX, int maxRight, bool leftFloat);

} // namespace vorn
