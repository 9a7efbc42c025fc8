#pragma once
// TpsTextNode: one line of the inline content of a block. Laid out from the head of the block's
// remaining chain, it takes as many elements as fit on one line (breaking at blanks, flowing
// around floating images, placing inline images), aligns and justifies them, and keeps one line
// item per character and image. It paints text, selection, decorations, list markers and
// smart-tag underlines, places the caret and carries out the cursor and editing keys as the
// focused node.
//
// Ownership: the node owns its line's chain; the line objects borrow its elements.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psDocumentNode.h"
#include "htmledit/nodes/psLineObjects.h"
#include "htmledit/nodes/psListNode.h" // the Enter key code

namespace vorn {

class TpsBlockNode;
struct TpsEditTarget;
class TpsTextSelection;

// Key messages (kind 0) of the focused line.
inline constexpr int pscKeyLeft = 1070;
inline constexpr int pscKeyRight = 1080;
inline constexpr int pscKeyUp = 1090;
inline constexpr int pscKeyDown = 1100;
inline constexpr int pscKeyHome = 1110;
inline constexpr int pscKeyEnd = 1120;
inline constexpr int pscKeyBackspace = 1130;
inline constexpr int pscKeyDelete = 1140;
inline constexpr int pscKeyChar = 1150;
inline constexpr int pscKeyShiftEnter = 4000;
inline constexpr int pscKeyWordLeft = 1160;
inline constexpr int pscKeyWordRight = 1170;
inline constexpr int pscKeyDocumentStart = 1180;
inline constexpr int pscKeyDocumentEnd = 1190;
inline constexpr int pscKeySelectAll = 180;
inline constexpr int pscKeySelectLine = 200;
inline constexpr int pscKeySelectBlock = 190;
inline constexpr int pscKeySelectToBlockStart = 215;
inline constexpr int pscKeySelectToBlockEnd = 216;
inline constexpr int pscKeyRepaintBlock = 10;
inline constexpr int pscKeyTab = 1050;
inline constexpr int pscKeyShiftTab = 1060;
inline constexpr int pscKeyPageUp = 1200;
inline constexpr int pscKeyPageDown = 1210;

// Internal messages of a line.
inline constexpr int pscCursorToLineStart = 40;
inline constexpr int pscCursorToLineEnd = 50;
inline constexpr int pscCursorToWordLeft = 60;
inline constexpr int pscCursorAtX = 70;
inline constexpr int pscCanTakeCursorAtX = 75;
inline constexpr int pscSelectToLineStart = 80;
inline constexpr int pscSelectToLineEnd = 90;
inline constexpr int pscDeleteLineCursor = 100;
inline constexpr int pscFirstCaretStop = 120;
inline constexpr int pscLastCaretStop = 130;
// Query: a line that holds a visible element (a character, a tag or an image) answers itself as
// ResultNode and the id of its first (last) one as ElementId.
inline constexpr int pscFirstVisibleElement = 125;
inline constexpr int pscLastVisibleElement = 135;
inline constexpr int pscLineWithElement = 175;
inline constexpr int pscSelectedText = 220;
inline constexpr int pscParentBlock = 440;
inline constexpr int pscLineTextAlign = 450;
inline constexpr int pscCursorInLink = 460;
inline constexpr int pscLineInList = 470;
inline constexpr int pscLineInTopList = 472;
inline constexpr int pscBlockHoldsList = 473;
inline constexpr int pscLineTable = 475;
inline constexpr int pscSetCustomTagTexts = 950;
inline constexpr int pscReplaceElementTag = 953;

// The answer of 175: the line holding the element.
using TpsLinePointData = TpsSelectionPointData;

class TpsTextNode : public TpsDocumentNode {
public:
    explicit TpsTextNode(TpsWindow* parent);
    ~TpsTextNode() override;

    // The factory's last choice: always a new line of the parent.
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);

    void LayoutChunk(TpsDataChunk& chain) override;
    std::unique_ptr<TpsDataChunk> GetChunk(bool copy) override;
    // Without a copy while the line holds no image (whose node's chain the copy would read).
    void BuildSnapshotPiece(TpsChainPiece& piece) override;
    TpsRect GetContentBox() override;
    std::unique_ptr<TpsDataChunk> GetSelectedChunk() override;
    int PositionOfOffset(int a, int b) override;
    void MarkSelection(TpsSelectionWalk& walk, TpsWindow* fromChild, TpsWindow* toChild) override;
    int CompareElements(int a, int b) const override;
    bool ElementBeforeChild(int elementId, const TpsWindow* child) const override;
    void HandleMessage(TpsMessage& message) override;
    void Paint(TpsAbstractCanvas& canvas, bool paintChildren) override;
    TpsRect PaintedRect() const override;

    // The selected part of the line (relative to the node), -1 four times when nothing is.
    TpsRect SelectionRect();
    // The character item whose centre is nearest to x (relative to the node) and whether the
    // caret goes after it; -1 without characters.
    int CharAtX(int x, bool& after);
    // Moves the cursor element into this line at x (relative to the node).
    bool PlaceCursorAtX(int x);
    // The line that a press at the point (document coordinates) would give the cursor to.
    TpsTextNode* LineForPointer(const TpsPoint& at);
    // Shows the caret at the cursor (when the line holds it).
    void PlaceCaret(bool show, bool scrollIntoView);
    // The caret rectangle (relative to the node) the line gives its cursor; false without one.
    bool CaretRect(TpsRect& rect);

    bool HasText() const { return TextFound; }
    TpsDataChunk* LineChain() const { return Line.get(); }
    TpsLineObjects& Items() { return LineItems; }
    int WordCount() const { return Words; }
    int SpaceWidth() const { return Space; }
    TpsTextAlign TextAlignment() const { return Align; }
    const TpsRect& EmptyLineCaret() const { return EmptyCaret; }
    // The floating windows this line placed.
    const std::vector<TpsWindow*>& Floats() const { return Docked; }

    // The text line right before (after) the node on the page, inside the cell holding it: none at
    // the cell's or the page's edge, nor when the nearest node on the way holds no line (a table
    // without cells, a list without items). A block around the node is never its neighbour; lines
    // of comments alone, which the page never shows, are passed over.
    static TpsTextNode* LineBeside(TpsWindow& node, bool forward);
    // Whether the line right after the block on the page is a loose line of `parent` that shows
    // something: text joined where the block stood, to a loose line of that parent, runs into it.
    static bool LooseLineAfter(TpsWindow& block, TpsWindow& parent);
    // A line never seen, which takes no room and no caret: comments alone (a style element of the
    // body among them), or blanks after the body's last block.
    bool IsHiddenLine() const { return Hidden; }
    // Puts the marker at the end of the line's chain, for an edit that joins text to it; false
    // when the line has no chain to mark.
    bool MarkEnd(int markerId);
    bool MarkStart(int markerId) override;

private:
    // Takes one line's elements off the block's chain (psTextNode.cpp).
    class TLineBreaker;
    enum TLineResult { lrFailed, lrDone, lrTakeAsIs };
    TLineResult LayoutLine(TpsDataChunk& chain, bool force);
    // After the break: the line's height, its items' places and the empty line's caret; true when
    // the line has no width even for the caret.
    bool FinishLine(int lineHeight, bool lastLine);
    void PositionItems(TpsTextAlign align);
    // Whether the line holds blanks alone and stands right after a block of the body.
    bool BlanksAfterLastBlock() const;
    void UndoAttempt(TpsDataChunk& chain);
    // The free part of [left, left + width - 1] beside the overlapping floats; false when empty.
    bool NarrowBand(int& left, int& width);
    void ApplyStyle();
    void MeasureChar(char32_t c, int& width, int& height);
    int TransformChar(char32_t c, int transform) const;
    void FinishFloats();
    // One hint area per link of the line, over its characters, as the host allows.
    void AddLinkHints();
    // Whether the character at x (relative to the node) lies inside a link.
    bool LinkCharAt(int x);
    bool ParentIsRemainingEmpty(const TpsDataChunk& chain) const;
    void PaintListMarker(TpsAbstractCanvas& canvas);
    // The list item whose marker this line shows (its first line), else none.
    TpsDocumentNode* MarkedListItem();
    // That item's marker: its text and its box (relative to the line) in the canvas's font, which
    // it leaves set for the marker.
    TpsRect ListMarker(TpsDocumentNode& item, TpsAbstractCanvas& canvas, std::string& text);
    // Notes the marker's box after the layout (MarkerBox): it may reach out of the line's box.
    void NoteListMarker();
    void PaintSmartTagUnderline(TpsAbstractCanvas& canvas);
    // The analysis messages 480-520 of the smart-tag threads.
    void HandleSmartTagMessage(TpsMessage& m);
    // A right click on a smart-tag fragment: its handler's menu (false: no fragment or no thread).
    bool ShowSmartTagMenu(const TpsMessage& m);
    // The line item of a character or of an inline image (its embedded node); -1 for a floating
    // image and every other element.
    int ItemOfElement(const TpsElement* e) const;
    // The element of a line item: a character, or the embedded node of an inline image.
    TpsElement* ElementOfItem(int index) const;
    void TakeCursorAt(bool lineStart);
    // At a link's end (only end tags of inline pairs and markers between the cursor and the
    // link's end tag on this line) the cursor moves past that end tag, so that what is typed
    // next, and Enter, go outside the link. False, nothing moved, elsewhere.
    bool LeaveLinkAtItsEnd();
    void ExtendSelection(uint8_t shift, bool before);
    // The selection points beside the cursor: the visible element before it and the one after
    // it, looked for in the lines before (after) this one when the line has none on that side.
    TpsSelectionRange CursorRange();
    void PostEdit(int code, bool boolArg);
    void InsertText(const std::string& text, bool selected);
    void SplitBlockAtCursor();
    void DeleteBackward(bool ctrl);
    void DeleteForward(bool ctrl);
    // One message of the focused line walked through the windows in document order. The line
    // sends it (Sender) with the key's shift state and keeps it: the caller reads who took it.
    struct TWalk {
        int Code = 0;
        bool Forward = true;
        uint8_t Shift = 0;
        // The window whose subtree the walk starts with; nullptr: the windows after (before)
        // this line, its own subtree passed over.
        TpsWindow* Within = nullptr;
        // At the caret's column (X = CaretX): the lines beside this line's span first.
        bool AtCaretColumn = false;
        // Handed to this window alone instead.
        TpsWindow* Only = nullptr;
        // Runs the work the handler posted before returning.
        bool Process = true;
    };
    TpsMessage Walk(const TWalk& walk);
    // Selects the line's whole block (nothing without a selection or when the block has no range).
    void SelectBlock(TpsTextSelection* selection);
    void HandleKey(TpsMessage& m);
    // The line's own handling; HandleMessage adds the checks after it.
    void HandleLineMessage(TpsMessage& m);
    // The cursor left the line: its cursor element goes, and its filler characters with it (the
    // document is laid out again when there were some).
    void LeaveLine(TpsDataChunk& c);
    void HandleMouse(TpsMessage& m);
    TpsBlockNode* ParentBlock() const;
    bool CursorAtBlockStart() const;
    bool CursorAtBlockEnd() const;
    // The list item and the table around the line (nullptr when none).
    TpsDocumentNode* EnclosingListItem() const;
    TpsDocumentNode* EnclosingTable() const;
    // The cursor's cell in the innermost table around the line and the cell count of each of the
    // table's rows; false outside a table.
    bool TableAtCursor(int& row, int& column, std::vector<int>& cellCounts);
    // Tab (Shift+Tab backward) to the next cell; false outside a table.
    bool TabInTable(bool backward);
    void PageMove(bool down, uint8_t shift);
    // The line Down (Up) goes to: the nearest line below (above) this one that the caret can stand
    // on, of those after (before) it that share some of its width, however far they are indented;
    // of a row of such lines, the one nearest the caret's x. A cell beside the one under the caret's
    // x is another column and is passed over. nullptr when there is none.
    TpsTextNode* LineAcross(bool down);
    // Up (Down) in a nested table with no line to take the cursor beside it in the table's
    // block: a new line before (after) the table takes it; false when this does not apply. across
    // is the line LineAcross found for the key (nullptr: none).
    bool LeaveNestedTable(bool up, TpsTextNode* across);
    // The new line of LeaveNestedTable: the cursor and a filler NBSP before (after) the table in the
    // chain the target unpacked and lays out again; beside the anchor (the table's start or end tag)
    // in a whole layout, at the end (start) of the lines' chain when the anchor is 0.
    void AddLineBesideTable(const TpsEditTarget& target, bool before, int anchor);

    bool TextFound = false;
    // Comments alone (blanks, cursor and markers beside them), or blanks alone after the body's
    // last block: never seen, the line takes no room and no caret.
    bool Hidden = false;
    std::unique_ptr<TpsDataChunk> Line;
    TpsLineObjects LineItems;
    int Words = 0;
    int WordsWidth = 0;
    TpsTextAlign Align = TpsTextAlign::None;
    int Space = 0;
    int WordGap = 0;
    int LeftFloat = 0, RightFloat = 0, ImagesWidth = 0;
    std::vector<TpsWindow*> Docked;    // floats placed by the running attempt
    std::vector<TpsWindow*> Finalized; // floats kept by later attempts of this layout
    std::vector<TpsElement*> Embedded; // img elements the attempts turned into placeholders
    bool EmbedsNodes = false;          // an attempt turned an img element into a placeholder
    int CaretX = -1;
    TpsRect EmptyCaret{-1, -1, -1, -1};
    // The list marker's box relative to the line, right below left when the line shows none.
    TpsRect MarkerBox{0, 0, -1, -1};
    int BlankWidth = 0;
    int64_t LastDoubleClick = -1;
    int LastDoubleX = 0, LastDoubleY = 0;
    bool Selecting = false;
};

} // namespace vorn
