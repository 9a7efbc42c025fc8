// Line items of a text line and the smart-tag fragments over them.

#include "htmledit/nodes/psLineObjects.h"

#include <algorithm>
#include <limits>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/nodes/psWindowManager.h"

namespace vorn {

// Nothing is allocated before the first item: an empty line (every empty cell's, and the one Up
// makes above a table) costs no block of items.
TpsLineObjects::TpsLineObjects(bool ownsNodes) : OwnsNodes(ownsNodes) {}

TpsLineObjects::~TpsLineObjects() {
    Clear();
}

// Makes room for needed more items. The vector's size is the capacity and ItemCount the number in
// use, so slots from ItemCount on hold no item. The first item brings 32 slots and each later
// shortage 8: the 33rd item takes the capacity from 32 to 40. A resize may move the items, so a
// reference from Item or LastChar must not be kept across an Add call.
void TpsLineObjects::Grow(int needed) {
    if (ItemCount + needed <= Capacity()) return;
    Items.resize(static_cast<size_t>(Capacity() + std::max(needed, Items.empty() ? 32 : 8)));
}

void TpsLineObjects::AddChar(int x, int y, TpsElement* element, int descent, bool wordStart, int height,
                             int width) {
    Grow(1);
    TpsLineItem& item = Items[static_cast<size_t>(ItemCount++)];
    // A slot may still hold the values of an item that Delete moved down, so it is reset before
    // the fields of this kind are set.
    item = TpsLineItem{};
    item.Kind = likChar;
    item.X = x;
    item.Y = y;
    item.Element = element;
    item.Descent = descent;
    item.WordStart = wordStart;
    item.Height = height;
    item.Width = width;
    // Chars plus Nodes equals ItemCount after each add and delete; CharItem and NodeItem check
    // their index against these counters before searching.
    ++Chars;
}

void TpsLineObjects::AddNode(int x, int y, TpsWindow* node, int height, int width) {
    Grow(1);
    TpsLineItem& item = Items[static_cast<size_t>(ItemCount++)];
    item = TpsLineItem{};
    item.Kind = likNode;
    item.X = x;
    item.Y = y;
    item.Node = node;
    item.Height = height;
    item.Width = width;
    ++Nodes;
}

TpsLineItem& TpsLineObjects::Item(int i) {
    PsAssert(i >= 0 && i < ItemCount, "TpsLineObjects: item index out of range");
    return Items[static_cast<size_t>(i)];
}

const TpsLineItem& TpsLineObjects::Item(int i) const {
    PsAssert(i >= 0 && i < ItemCount, "TpsLineObjects: item index out of range");
    return Items[static_cast<size_t>(i)];
}

TpsLineItem& TpsLineObjects::CharItem(int n) {
    PsAssert(n >= 0 && n < Chars, "TpsLineObjects: character index out of range");
    return Item(RawIndexOf(likChar, n));
}

TpsLineItem& TpsLineObjects::NodeItem(int n) {
    PsAssert(n >= 0 && n < Nodes, "TpsLineObjects: node index out of range");
    return Item(RawIndexOf(likNode, n));
}

// The counter n goes down only on items of the wanted kind, because the kind is tested first. With
// char, node, char, asking for character 1 skips the node and gives raw index 2. The scan starts
// at the front on each call, so CharItem costs more the further along the line it looks.
int TpsLineObjects::RawIndexOf(uint8_t kind, int n) const {
    for (int i = 0; i < ItemCount; ++i)
        if (Items[static_cast<size_t>(i)].Kind == kind && n-- == 0) return i;
    return -1;
}

int TpsLineObjects::FirstOfKindFrom(uint8_t kind, int from) const {
    for (int i = std::max(0, from); i < ItemCount; ++i)
        if (Items[static_cast<size_t>(i)].Kind == kind) return i;
    return -1;
}

TpsLineItem& TpsLineObjects::LastChar() {
    for (int i = ItemCount - 1; i >= 0; --i)
        if (Items[static_cast<size_t>(i)].Kind == likChar) return Items[static_cast<size_t>(i)];
    PsFail("TpsLineObjects.LastChar: the line has no character");
}

// Leaves character items, lists that only borrow their nodes and items without a node alone. A
// node with a parent has to go through RemoveChild, since the parent owns it; only a parentless
// one is deleted directly. Clearing the pointer makes a second call harmless.
void TpsLineObjects::FreeNode(TpsLineItem& item) {
    if (item.Kind != likNode || !OwnsNodes || !item.Node) return;
    if (TpsWindow* parent = item.Node->Parent())
        parent->RemoveChild(item.Node); // the unique_ptr handed back frees it
    else
        delete item.Node;
    item.Node = nullptr;
}

void TpsLineObjects::Delete(int i) {
    TpsLineItem& item = Item(i);
    if (item.Kind == likChar)
        --Chars;
    else
        --Nodes;
    // The node must go before the move below, which overwrites this slot; afterwards item refers
    // to the following item.
    FreeNode(item);
    // Deleting index 1 of 4 moves slots 2 and 3 to 1 and 2. Slot 3 keeps a stale copy, which the
    // lowered ItemCount puts out of use.
    std::move(Items.begin() + i + 1, Items.begin() + ItemCount, Items.begin() + i);
    --ItemCount;
}

void TpsLineObjects::DeleteLastChar() {
    for (int i = ItemCount - 1; i >= 0; --i)
        if (Items[static_cast<size_t>(i)].Kind == likChar) {
            Delete(i);
            return;
        }
    PsFail("TpsLineObjects.DeleteLastChar: the line has no character");
}

// Walking from the end keeps the lower indices valid, as Delete only shifts what lies behind i.
// Nodes are skipped and stay: from a(start), b, c(start), node, d it deletes d and c and leaves a,
// b, node. If no character starts a word, all characters go.
void TpsLineObjects::RemoveLastWord() {
    for (int i = ItemCount - 1; i >= 0; --i) {
        if (Items[static_cast<size_t>(i)].Kind != likChar) continue;
        const bool start = Items[static_cast<size_t>(i)].WordStart;
        Delete(i);
        if (start) return;
    }
}

// Nodes are freed while ItemCount still tells which slots are live. The list can be filled again
// afterwards and then starts with 32 slots.
void TpsLineObjects::Clear() {
    for (int i = 0; i < ItemCount; ++i)
        FreeNode(Items[static_cast<size_t>(i)]);
    Items.clear();
    Items.shrink_to_fit();
    ItemCount = Chars = Nodes = 0;
}

// Drops the spare slots, so the next item added has to grow the vector again.
void TpsLineObjects::Trim() {
    Items.resize(static_cast<size_t>(ItemCount));
    Items.shrink_to_fit();
}

int TpsLineObjects::MaxHeight() const {
    int value = 0;
    for (int i = 0; i < ItemCount; ++i)
        if (Items[static_cast<size_t>(i)].Kind == likChar)
            value = std::max(value, Items[static_cast<size_t>(i)].Height);
    return value;
}

int TpsLineObjects::MaxDescent() const {
    int value = 0;
    for (int i = 0; i < ItemCount; ++i)
        if (Items[static_cast<size_t>(i)].Kind == likChar)
            value = std::max(value, Items[static_cast<size_t>(i)].Descent);
    return value;
}

int TpsLineObjects::MinTop() const {
    // The extreme start value marks a line without characters; starting from 0 would hide tops
    // that are all positive.
    int value = std::numeric_limits<int>::max();
    for (int i = 0; i < ItemCount; ++i)
        if (Items[static_cast<size_t>(i)].Kind == likChar)
            value = std::min(value, Items[static_cast<size_t>(i)].Y);
    return value == std::numeric_limits<int>::max() ? 0 : value;
}

int TpsLineObjects::MaxBottom() const {
    // Starts at the lowest int, since starting from 0 would hide bottoms that are all negative.
    int value = std::numeric_limits<int>::min();
    for (int i = 0; i < ItemCount; ++i) {
        const TpsLineItem& item = Items[static_cast<size_t>(i)];
        if (item.Kind == likChar) value = std::max(value, item.Y + item.Height - 1);
    }
    return value == std::numeric_limits<int>::min() ? 0 : value;
}

// Stops before a node, before the next word start or at the end of the line. The item at i itself
// is not examined, so starting on a word's first character does not end the search at once.
int TpsLineObjects::WordEnd(int i) const {
    while (i + 1 < ItemCount && Items[static_cast<size_t>(i + 1)].Kind == likChar &&
           !Items[static_cast<size_t>(i + 1)].WordStart)
        ++i;
    return i;
}

// Takes raw indices, and makes sense only once X holds positions. With x(i) = 10, x(j) = 40 and
// width(j) = 8 the result is 38.
int TpsLineObjects::WidthOf(int i, int j) const {
    return Item(j).X + Item(j).Width - Item(i).X;
}

// Character n + 1 must exist, so the last character fails the assertion. An image standing between
// the two counts as part of the gap. X 10, width 7 and a next X of 20 give 3.
int TpsLineObjects::GapAfter(int n) {
    const TpsLineItem& item = CharItem(n);
    return CharItem(n + 1).X - item.X - item.Width;
}

void TpsLineObjects::CharRange(int n, int& left, int& right) {
    const TpsLineItem& item = CharItem(n);
    left = item.X;
    right = item.X + item.Width - 1;
}

// Only the left edge of a and the right edge of b are used, so a must not come after b in the
// line.
void TpsLineObjects::CharsRange(int a, int b, int& left, int& right) {
    int dummy = 0;
    CharRange(a, left, dummy);
    CharRange(b, dummy, right);
}

TpsRect TpsLineObjects::CharRect(int n) {
    const TpsLineItem& item = CharItem(n);
    return {item.X, item.Y, item.X + item.Width - 1, item.Y + item.Height - 1};
}

// Half of the part above the descent, plus one row: y 100, height 20 and descent 4 give 100 + 8 +
// 1 = 109.
int TpsLineObjects::MiddleRow(int n) {
    const TpsLineItem& item = CharItem(n);
    return item.Y + (item.Height - item.Descent) / 2 + 1;
}

// The last row above the descent: y 100, height 20 and descent 4 give 115.
int TpsLineObjects::BaselineRow(int n) {
    const TpsLineItem& item = CharItem(n);
    return item.Y + item.Height - item.Descent - 1;
}

// The bounds are raw indices, not character indices, and j is inclusive. Nothing happens when i is
// greater than j.
void TpsLineObjects::ShiftChars(int i, int j, int dx) {
    for (int k = i; k <= j; ++k)
        if (Item(k).Kind == likChar) Item(k).X += dx;
}

// ---- smart-tag fragments

TpsSmartTagFragments::TpsSmartTagFragments(TpsLineObjects* lines) {
    PsAssert(lines != nullptr, "TpsSmartTagFragments.Create: iLineObjects is unassigned");
    bool open = false;
    TpsSmartTagFragment current{};
    // An inverted rectangle, so that the first character's edges replace all four values through
    // min and max.
    auto reset = [&] {
        current.Left = current.Top = std::numeric_limits<int>::max();
        current.Right = current.Bottom = -1;
    };
    // Does nothing but reset when no fragment is open, so it can be called for each unmarked
    // character.
    auto close = [&] {
        if (open) Fragments.push_back(current);
        open = false;
        reset();
    };
    reset();
    // Only characters are visited, so an image between two characters of the same tag does not
    // split the fragment; the rectangle spans it.
    for (int n = 0; n < lines->CharCount(); ++n) {
        const TpsLineItem& item = lines->CharItem(n);
        const TpsElement* e = item.Element;
        const bool marked = e && e->SmartTagFlag && e->SmartTagId > 0;
        if (!marked) {
            close();
            continue;
        }
        // Only a change of id splits a run; flag and reference come from its first character. Ids
        // 3, 3, unmarked, 3 give two fragments with id 3.
        if (open && e->SmartTagId != current.Id) close();
        if (!open) {
            open = true;
            current.Flag = e->SmartTagFlag;
            current.Id = e->SmartTagId;
            current.Reference = e->SmartTag;
        }
        current.Left = std::min(current.Left, item.X);
        current.Top = std::min(current.Top, item.Y);
        current.Right = std::max(current.Right, item.X + item.Width - 1);
        current.Bottom = std::max(current.Bottom, item.Y + item.Height - 1);
    }
    // A run reaching the end of the line has no following character to close it.
    close();
}

const TpsSmartTagFragment* TpsSmartTagFragments::Fragment(int n) const {
    return n >= 0 && n < Count() ? &Fragments[static_cast<size_t>(n)] : nullptr;
}

} // namespace vorn
