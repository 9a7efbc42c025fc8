// The node factory: the classes asked in their fixed order for the head of a block's chain.

#include "htmledit/nodes/psNodeFactory.h"

#include <array>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/nodes/psBlockNode.h"
#include "htmledit/nodes/psListNode.h"
#include "htmledit/nodes/psTableNode.h"
#include "htmledit/nodes/psTextNode.h"

namespace vorn {

namespace {

std::array<TpsNodeCreator, nsCount>& Creators() {
    static std::array<TpsNodeCreator, nsCount> creators = [] {
        std::array<TpsNodeCreator, nsCount> c{};
        c[nsParagraph] = &TpsParagraphNode::CreateFor;
        c[nsExplicitDiv] = &TpsExplicitDivNode::CreateFor;
        c[nsBlockQuote] = &TpsBlockQuoteNode::CreateFor;
        c[nsHeading] = &TpsHeadingNode::CreateFor;
        c[nsList] = &TpsListNode::CreateFor;
        c[nsListItem] = &TpsListItemNode::CreateFor;
        c[nsTable] = &TpsTableNode::CreateFor;
        c[nsTableRow] = &TpsTableRowNode::CreateFor;
        c[nsTableData] = &TpsTableDataNode::CreateFor;
        c[nsTableHeader] = &TpsTableHeaderNode::CreateFor;
        c[nsText] = &TpsTextNode::CreateFor;
        return c;
    }();
    return creators;
}

} // namespace

void RegisterNodeCreator(TpsNodeSlot slot, TpsNodeCreator creator) {
    PsAssert(slot >= 0 && slot < nsCount, "RegisterNodeCreator: no such slot");
    Creators()[static_cast<size_t>(slot)] = creator;
}

void CreateChildNodes(TpsDataChunk& chain, TpsBlockNode& block) {
    while (!chain.IsEmpty()) {
        TpsDocumentNode* node = nullptr;
        for (TpsNodeCreator create : Creators()) {
            if (create && (node = create(&chain, &block))) break;
        }
        if (!node) return;
        const TpsElement* head = chain.Head();
        node->LayoutChunk(chain);
        // A node that takes nothing would be made again and again: the caller reports the rest.
        if (chain.Head() == head) return;
    }
}

} // namespace vorn
