#pragma once
// TpsSkinNode: the small container the line layout moves for an image: its only child is the
// TpsImageNode. An inline image's skin sits in its text node's line; a floating image's skin is a
// child of the root, owned by the text node, and placed beside the other floats. The two lists
// are how a text node keeps track of the floating images it placed.

#include <memory>
#include <vector>

#include "htmledit/nodes/psDocumentNode.h"
#include "htmledit/nodes/psImageNode.h"

namespace vorn {

class TpsSkinNode : public TpsDocumentNode {
public:
    using TpsDocumentNode::TpsDocumentNode;

    // The single child (EpsAssertionFailure unless the skin has exactly one image child).
    TpsImageNode& ImageNode();
    // Posts and processes 250 to the image: the text selection covers it (or no longer).
    void SetImageSelected(bool selected);
    // The image laid out from the chain; the skin takes its size.
    void LayoutChunk(TpsDataChunk& chain) override;
    std::unique_ptr<TpsDataChunk> GetChunk(bool copy) override;
    void BuildSnapshotPiece(TpsChainPiece& piece) override { CopyChainInto(piece); }

private:
    TpsImageNode* Image = nullptr;
};

// A new skin holding a new image node for the img element (asserted), owned by the text node.
// An image floating left or right gets a floating skin whose parent is the root; any other's
// parent is the text node. The caller adds the skin to that parent.
std::unique_ptr<TpsSkinNode> CreateImageSkin(TpsElement* element, TpsDocumentNode& textNode);
// The float side of the image when the window is a skin holding an image node, else ifsNone.
uint8_t SkinFloatSide(TpsWindow* window);
// True with the image when the window is a skin holding an image node.
bool IsImageSkin(TpsWindow* window, TpsImageNode*& image);

// The floating images one text node placed (borrowed: the root owns their skins).
class TpsDockedAdultNodeList {
public:
    void Add(IpsDockedAdultNode* node) { Items.push_back(node); }
    IpsDockedAdultNode* Get(int index) const { return Items.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(Items.size()); }
    void Clear() { Items.clear(); }
    void Delete(int index) { Items.erase(Items.begin() + index); }

private:
    std::vector<IpsDockedAdultNode*> Items;
};

// Skins and their img elements finished during one layout of a text node.
class TpsFinalizedDockedAdultNodes {
public:
    void Add(TpsWindow* skin, const TpsElement* element) {
        Skins.push_back(skin);
        Elements.push_back(element);
    }
    bool ContainsElement(const TpsElement* element) const;
    bool ContainsSkin(const TpsWindow* skin) const;
    int Count() const { return static_cast<int>(Skins.size()); }

private:
    std::vector<TpsWindow*> Skins;
    std::vector<const TpsElement*> Elements;
};

} // namespace vorn
