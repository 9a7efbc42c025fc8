// The HTML parser's nesting check.

#include "htmledit/markup/psHtmlEditHtmlSyntaxChecker.h"

#include <algorithm>

#include "htmledit/base/psGlobals.h"
#include "htmledit/markup/psLookupLists.h"
#include "htmledit/markup/psTagParser.h"

namespace vorn {

// Checks tag nesting on a stack of kind and code pairs. Check pushes start tags and pops one entry
// per end tag, and its result only reports a misplaced tag. The container tests search the whole
// stack, so an enclosing tag at any depth counts.
std::pair<uint8_t, int> TpsHtmlSyntaxCheckerStack::PopTag() {
    if (Items.empty()) throw EpsHtmlEditException("TpsHtmlSyntaxCheckerStack.PopTag: stack is empty!");
    const auto top = Items.back();
    Items.pop_back();
    return top;
}

bool TpsHtmlSyntaxCheckerStack::HoldsStartTagOf(std::initializer_list<int> codes) const {
    return std::any_of(Items.begin(), Items.end(), [&](const auto& item) {
        return item.first == tkStart && std::find(codes.begin(), codes.end(), item.second) != codes.end();
    });
}

bool TpsHtmlSyntaxChecker::InsideTextContainer() const {
    return Stack.HoldsStartTagOf(
        {tcH1, tcH2, tcH3, tcH4, tcH5, tcH6, tcP, tcDiv, tcBlockquote, tcUl, tcOl, tcLi, tcTd, tcTh});
}

bool TpsHtmlSyntaxChecker::InsideList() const {
    return Stack.HoldsStartTagOf({tcUl, tcOl});
}

bool TpsHtmlSyntaxChecker::Check(uint8_t kind, int code) {
    if (code == tcComment) return true;
    switch (kind) {
    case tkStart: {
        bool accepted = true;
        if ((code >= tcI && code <= tcEm) || code == tcImg || code == tcBr)
            accepted = InsideTextContainer();
        else if (code == tcLi)
            accepted = InsideList();
        // Pushed even when refused, so that its end tag can still match.
        Stack.PushTag(tkStart, code);
        return accepted;
    }
    case tkEnd: {
        // PopTag would throw on an empty stack.
        if (Stack.IsEmpty()) return false;
        // The top goes even on a mismatch: with b then i open, an end b removes i and fails, and a
        // following end i meets b and fails too.
        const auto top = Stack.PopTag();
        return top.first == tkStart && top.second == code;
    }
    default:
        return (code != tcImg && code != tcBr) || InsideTextContainer();
    }
}

} // namespace vorn
