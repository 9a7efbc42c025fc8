#pragma once
// Lists: TpsListNode shows a ul or ol, TpsListItemNode an li. Both are laid out, painted and
// edited as divs; what makes them lists are the queries the text lines and list commands ask,
// the number or bullet of an item's first line, and Enter in an empty item, which ends the list
// there.

#include <string>

#include "htmledit/nodes/psBlockNode.h"

namespace vorn {

// The key message a text line passes to an empty list item, and the key query of its text.
inline constexpr int pscKeyEnter = 1030;

class TpsListNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    // A node for a chain whose first block is ul or ol.
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);
    // Answers 1010 (a list) and 1020 (ordered: the start tag is ol).
    void HandleMessage(TpsMessage& message) override;
    bool IsOrdered() const;
};

class TpsListItemNode : public TpsDivNode {
public:
    using TpsDivNode::TpsDivNode;
    static TpsDocumentNode* CreateFor(TpsDataChunk* chunk, TpsBlockNode* parent);
    // Answers 1000; Enter (1030) passed by an empty first line ends the list at this item.
    void HandleMessage(TpsMessage& message) override;
    // Backspace at the start of the item's text: an item of a nested list is outdented by the
    // editor; any other becomes a paragraph (its own nested list outdented first).
    void BackspaceAtStart();
    // Posts the message sequence that cuts the list in two at this item with the cursor in a new
    // paragraph between the parts (none inside a table cell at the first or last item).
    void EndListHere();
};

// How the first line of a list item shows its marker.
struct TpsListMarker {
    bool Numbered = false; // "n." of an ordered list, else a bullet
    int Number = 0;
    bool Square = false; // list-style-type square
    // "1." and the like, or the bullet character U+25CF (U+25A0 for square) as UTF-8.
    std::string Text() const;
};

// The children of the node that are list items (answer 1000), how many, the n-th (from 0,
// nullptr when absent), the item's number among its siblings counted from 1 (0 when it is no
// child), and the first child that is a list.
int ListItemCount(TpsWindow& node);
TpsDocumentNode* ListItemAt(TpsWindow& node, int index);
int ListItemNumber(TpsDocumentNode& item);
TpsDocumentNode* ChildList(TpsWindow& node);
// The first child of the node that is a text line (answers 990), nullptr when none.
TpsDocumentNode* FirstTextLine(TpsWindow& node);
// The marker of the item (the list it belongs to decides numbers or bullets).
TpsListMarker ListMarkerOf(TpsDocumentNode& item);

// Where the first line of an item draws its marker (absolute): text width and height are the
// marker's in its font (two pixels smaller than the line's); firstCharX is the absolute x of the
// line's first character (or of the caret in an empty line). The marker ends 9 pixels before
// that x less the item's left padding and border, centred on the line; a bullet sits 2 pixels
// lower, a number 3 pixels further left.
TpsPoint ListMarkerPosition(const TpsDocumentNode& item, const TpsListMarker& marker, int firstCharX,
                            int lineTop, int lineHeight, int textWidth, int textHeight);

} // namespace vorn
