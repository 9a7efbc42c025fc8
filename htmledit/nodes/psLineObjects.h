#pragma once
// The laid-out content of one text line: one item per character and one per inline image, in
// chain order, with position and size; and the smart-tag fragments of a line, runs of characters
// that carry the same smart-tag mark with their bounding rectangle.
//
// Ownership: the items borrow their elements; a node item's node is freed with the item only when
// the list owns its nodes (constructor argument).

#include <cstdint>
#include <memory>
#include <vector>

#include "htmledit/base/psGeometry.h"

namespace vorn {

struct TpsElement;
class TpsSmartTag;
class TpsWindow;

enum TpsLineItemKind : uint8_t { likChar = 0, likNode = 1 };

struct TpsLineItem {
    uint8_t Kind = likChar;
    // Left edge relative to the text node; while a line is broken a character keeps its
    // letter-spacing here until positioning.
    int32_t X = -1;
    int32_t Y = -1;
    int32_t Width = 0;
    int32_t Height = 0;
    // Characters.
    bool WordStart = false;
    int32_t Descent = 0;
    TpsElement* Element = nullptr;
    // Inline images: the image's skin node.
    TpsWindow* Node = nullptr;
};

class TpsLineObjects {
public:
    explicit TpsLineObjects(bool ownsNodes = false);
    ~TpsLineObjects();
    TpsLineObjects(const TpsLineObjects&) = delete;
    TpsLineObjects& operator=(const TpsLineObjects&) = delete;

    void AddChar(int x, int y, TpsElement* element, int descent, bool wordStart, int height, int width);
    void AddNode(int x, int y, TpsWindow* node, int height, int width);

    int Count() const { return ItemCount; }
    int CharCount() const { return Chars; }
    int NodeCount() const { return Nodes; }
    int Capacity() const { return static_cast<int>(Items.size()); }

    // Index asserted in range (EpsAssertionFailure).
    TpsLineItem& Item(int rawIndex);
    const TpsLineItem& Item(int rawIndex) const;
    TpsLineItem& CharItem(int charIndex);
    TpsLineItem& NodeItem(int nodeIndex);
    // Raw index of the n-th item of the kind, -1 when absent.
    int RawIndexOf(uint8_t kind, int n) const;
    // First raw index of the kind from the raw index on, -1 when none.
    int FirstOfKindFrom(uint8_t kind, int rawIndex) const;
    // The last character item (one must exist: EpsAssertionFailure).
    TpsLineItem& LastChar();
    bool LastCharIsWordStart() { return LastChar().WordStart; }

    // Later items move up; a node is freed when the list owns its nodes.
    void Delete(int rawIndex);
    void DeleteLastChar();
    // Deletes character items from the end up to and including the last word start.
    void RemoveLastWord();
    void Clear();
    void Trim();

    // Over the character items: the largest height and descent, the smallest top and the largest
    // bottom (bottom = y + height - 1). 0 (tops: 0) without characters.
    int MaxHeight() const;
    int MaxDescent() const;
    int MinTop() const;
    int MaxBottom() const;
    // The raw index of the last character of the word that begins at or runs through rawIndex.
    int WordEnd(int rawIndex) const;
    // x(j) + width(j) - x(i).
    int WidthOf(int i, int j) const;
    // x of the next character item - x(n) - width(n) (character positions).
    int GapAfter(int charIndex);
    // (x, x + width - 1) of character n, of characters a to b, and the rectangle of character n.
    void CharRange(int charIndex, int& left, int& right);
    void CharsRange(int a, int b, int& left, int& right);
    TpsRect CharRect(int charIndex);
    // The row line-through is drawn on, and the baseline row (the underline is 2 below it).
    int MiddleRow(int charIndex);
    int BaselineRow(int charIndex);
    // Moves the character items from raw index i through j by dx (node items stay).
    void ShiftChars(int i, int j, int dx);

private:
    void Grow(int needed);
    void FreeNode(TpsLineItem& item);

    std::vector<TpsLineItem> Items; // size() is the capacity
    int ItemCount = 0;
    int Chars = 0;
    int Nodes = 0;
    bool OwnsNodes;
};

struct TpsSmartTagFragment {
    int Left, Top, Right, Bottom; // relative to the text node, inclusive
    uint8_t Flag;
    int32_t Id;
    TpsSmartTag* Reference;
};

class TpsSmartTagFragments {
public:
    // EpsAssertionFailure "TpsSmartTagFragments.Create: iLineObjects is unassigned" without lines.
    explicit TpsSmartTagFragments(TpsLineObjects* lineObjects);
    int Count() const { return static_cast<int>(Fragments.size()); }
    // nullptr when out of range.
    const TpsSmartTagFragment* Fragment(int n) const;

private:
    std::vector<TpsSmartTagFragment> Fragments;
};

} // namespace vorn
