#pragma once
// The node factory: builds the children of a block from an element chain, asking the node
// classes in a fixed order which one shows the chain's head.

namespace vorn {

class TpsDataChunk;
class TpsDocumentNode;
class TpsBlockNode;

// A class's creation function: a new node of the class added to the parent when the chunk's head
// is its block (the text node accepts anything), else nullptr.
using TpsNodeCreator = TpsDocumentNode* (*)(TpsDataChunk* chunk, TpsBlockNode* parent);

// The places of the classes in the factory's order.
enum TpsNodeSlot : int {
    nsParagraph = 0,
    nsExplicitDiv,
    nsBlockQuote,
    nsHeading,
    nsList,
    nsListItem,
    nsTable,
    nsTableRow,
    nsTableData,
    nsTableHeader,
    nsText,
    nsCount
};

// Sets the class asked at the slot (nullptr: the slot is passed over). Every slot holds its
// class from the start.
void RegisterNodeCreator(TpsNodeSlot slot, TpsNodeCreator creator);

// Until the chain is empty: the first class that accepts its head makes a child of the block,
// which lays itself out from the chain's front. Stops early when no class accepts (the caller
// finds the chain not used up and raises).
void CreateChildNodes(TpsDataChunk& chain, TpsBlockNode& block);

} // namespace vorn
