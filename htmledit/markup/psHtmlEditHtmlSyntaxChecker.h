#pragma once
// The nesting check of the HTML parser: inline tags, img and br only inside a text container,
// li only inside a list, every end tag closing the innermost open start tag.

#include <cstdint>
#include <utility>
#include <vector>

namespace vorn {

class TpsHtmlSyntaxCheckerStack {
public:
    TpsHtmlSyntaxCheckerStack() { Items.reserve(50); }
    void PushTag(uint8_t kind, int code) { Items.emplace_back(kind, code); }
    // Raises EpsHtmlEditException "TpsHtmlSyntaxCheckerStack.PopTag: stack is empty!" when empty.
    std::pair<uint8_t, int> PopTag();
    bool IsEmpty() const { return Items.empty(); }
    // Some start tag on the stack, at any depth, has one of the codes.
    bool HoldsStartTagOf(std::initializer_list<int> codes) const;

private:
    std::vector<std::pair<uint8_t, int>> Items;
};

class TpsHtmlSyntaxChecker {
public:
    // Whether a tag of that kind (0 start, 1 end, 2 empty) and code may stand here; a start tag
    // is pushed, an end tag pops.
    bool Check(uint8_t kind, int code);
    // Every start tag was closed (checked at the end of the input: a document left open would not
    // read back once its skeleton closes it).
    bool AllClosed() const { return Stack.IsEmpty(); }

private:
    bool InsideTextContainer() const;
    bool InsideList() const;
    TpsHtmlSyntaxCheckerStack Stack;
};

} // namespace vorn
