// The skin of an image: created by the line layout for every img, laid out with its image, and
// the lists of floating images a text node placed.

#include "htmledit/nodes/psSkinNode.h"

#include <algorithm>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psEditorHost.h"

namespace vorn {

// Wraps one image node in a container that the line layout can place, either in a line or among
// the floats. CreateImageSkin decides the side and builds the pair; afterwards layout, selection
// and chunk requests go through the skin to its image. ImageNode looks the child up once and keeps
// the pointer, so the child must not be exchanged later.
TpsImageNode& TpsSkinNode::ImageNode() {
    if (!Image) {
        PsAssert(ChildCount() == 1, "TpsSkinNode.ImageNode: a skin holds exactly one image");
        Image = dynamic_cast<TpsImageNode*>(Child(0));
        PsAssert(Image != nullptr, "TpsSkinNode.ImageNode: the child is no image");
    }
    return *Image;
}

void TpsSkinNode::SetImageSelected(bool selected) {
    auto m = TpsMessage::Create(mkInternal, pscSetImageSelected, &ImageNode());
    m->BoolArg = selected;
    Editor().Manager().PostAndProcess(std::move(m));
}

// The skin's size is copied from the image, so it can be set only after the image's own layout;
// the layout flag is cleared last.
void TpsSkinNode::LayoutChunk(TpsDataChunk& chain) {
    TpsDocumentNode::LayoutChunk(chain);
    // The image's styles start from the skin's context: its owner's for a float, else the line's.
    InitStyleStack();
    StyleStack().SaveState(2);
    TpsImageNode& image = ImageNode();
    image.LayoutChunk(chain);
    SetSize(image.Width(), image.Height());
    Flags.SetFlag(wfBeingLaidOut, false);
}

std::unique_ptr<TpsDataChunk> TpsSkinNode::GetChunk(bool copy) {
    return ImageNode().GetChunk(copy);
}

std::unique_ptr<TpsSkinNode> CreateImageSkin(TpsElement* element, TpsDocumentNode& textNode) {
    PsAssert(TpsDataChunk::IsImageTag(element), "CreateImageSkin: no img element");
    TpsStyleSheet& sheet = textNode.Editor().StyleSheet();
    TpsHtmlTag& tag = *element->Tag;
    int side = 2;
    // The inline style is asked before the class style, and the first that gives left or right
    // ends the search; an id of -1 means there is no such style.
    for (int id : {tag.InlineStyleId(), tag.ClassStyleId()}) {
        if (id == -1) continue;
        side = sheet.GetFloat(id);
        if (side == ifsLeft || side == ifsRight) break;
    }
    const bool floating = side == ifsLeft || side == ifsRight;
    auto skin = std::make_unique<TpsSkinNode>(floating ? textNode.Root() : &textNode);
    skin->Flags.SetFlag(wfFloating, floating);
    // A floating skin has the root as parent, so Owner is its link back to the text node.
    skin->Owner = &textNode;
    auto image = std::make_unique<TpsImageNode>(skin.get());
    image->SetElement(element);
    skin->AddChild(std::move(image));
    return skin;
}

uint8_t SkinFloatSide(TpsWindow* window) {
    TpsImageNode* image = nullptr;
    return IsImageSkin(window, image) ? image->ImageFloatSide() : ifsNone;
}

// Unlike ImageNode this never asserts: a null window, another class or a skin without its single
// image gives false and a null image.
bool IsImageSkin(TpsWindow* window, TpsImageNode*& image) {
    image = nullptr;
    auto* skin = dynamic_cast<TpsSkinNode*>(window);
    if (!skin || skin->ChildCount() != 1) return false;
    image = dynamic_cast<TpsImageNode*>(skin->Child(0));
    return image != nullptr;
}

// Compares pointers, so a copy of the same img element is not found.
bool TpsFinalizedDockedAdultNodes::ContainsElement(const TpsElement* element) const {
    return std::find(Elements.begin(), Elements.end(), element) != Elements.end();
}

bool TpsFinalizedDockedAdultNodes::ContainsSkin(const TpsWindow* skin) const {
    return std::find(Skins.begin(), Skins.end(), skin) != Skins.end();
}

} // namespace vorn
