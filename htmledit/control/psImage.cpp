// Image handles: copies of the tags around an image whose changes go back into the document.

#include "htmledit/control/psImage.h"

#include "htmledit/base/psGlobals.h"
#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psTextNode.h"

namespace vorn {

namespace {

// The text node (line) that holds the image's skin node.
TpsTextNode* OwningLine(TpsImageNode& node) {
    // The search starts at the parent and climbs, so the nearest enclosing line wins.
    for (TpsWindow* w = node.Parent(); w; w = w->Parent())
        if (auto* line = dynamic_cast<TpsTextNode*>(w)) return line;
    return nullptr;
}

} // namespace

TpsImage::TpsImage(TpsHTMLEditBase& editor, TpsImageNode& node, int linkElementId, const TpsHtmlTag* link,
                   const TpsHtmlTag* custom)
    : Edit(editor), ImageNode(&node) {
    Setup(node, linkElementId, link, custom);
}

// The tags go first, so a listener called by OnDestroy already gets nullptr from CustomTag and
// LinkTag, while Node still returns the last node set.
TpsImage::~TpsImage() {
    Custom.reset();
    Link.reset();
    if (OnDestroy) OnDestroy(*this);
}

// Serves both the constructor and the recycler. Both old copies are dropped even when no new ones
// come, or a reused handle would show the previous image's tags. EventsOff is cleared, but
// OnDestroy is kept.
void TpsImage::Setup(TpsImageNode& node, int linkElementId, const TpsHtmlTag* link,
                     const TpsHtmlTag* custom) {
    ImageNode = &node;
    EventsOff = false;
    LinkId = linkElementId;
    Custom.reset();
    Link.reset();
    // The callback holds this, so a handle must stay at its address; the recycler moves only the
    // pointer to it. It is attached after a copy is filled, so the filling itself never reaches
    // TagChanged.
    auto watch = [this](TpsMarkupTagParser& tag) { TagChanged(tag); };
    if (custom) {
        // Made from the custom tag's stored source text, as the document wrote it.
        Custom = std::make_unique<TpsMarkupTag>(custom->CustomTagText, false, true, false);
        Custom->SetContent(custom->CustomTagContent);
        Custom->OnChange = watch;
    }
    if (link) {
        Link = std::make_unique<TpsMarkupTag>(const_cast<TpsHtmlTag*>(link)->GetText(), false, true, false);
        Link->OnChange = watch;
    }
}

int TpsImage::ImageElementId() const {
    PsAssert(ImageNode != nullptr, "TpsImage.ImageElementId: no image node");
    return ImageNode->ImageElementId();
}

TpsHtmlTag* TpsImage::ImageTag() const {
    if (!ImageNode) return nullptr;
    // The host may change the tag: an undo snapshot must copy it afresh.
    ImageNode->ForgetSnapshotPiece();
    return ImageNode->ImageTag();
}

// Writes a changed copy back by message. The custom tag's text and content go to the line,
// addressed by the img element's id; the link's text goes to the line's parent, addressed by the
// link's own element id.
void TpsImage::TagChanged(TpsMarkupTagParser& tag) {
    PsAssert(&tag == Custom.get() || &tag == Link.get(), "TpsImage: change notification from a foreign tag");
    TpsTextNode* line = OwningLine(*ImageNode);
    if (line) {
        if (&tag == Custom.get()) {
            TpsMessage m(mkInternal, pscSetCustomTagTexts);
            m.Text2 = Custom->GetText();
            m.Text = Custom->Content();
            m.ElementId = ImageElementId();
            line->SendToTree(m, false);
        } else if (TpsWindow* block = line->Parent()) {
            TpsMessage m(mkInternal, pscReplaceElementTag);
            m.ElementId = LinkId;
            m.Text = Link->GetText();
            block->SendToTree(m, true);
        }
    }
    Edit.RequestDocumentChanged();
    Edit.ProcessDeferredWork();
}

void TpsImageRecycler::Disable() {
    if (!On) return;
    // A spare is a live handle, so freeing it raises any OnDestroy still set on it.
    Spare.reset();
    On = false;
}

std::unique_ptr<TpsImage> TpsImageRecycler::Take(TpsImageNode& node, int linkElementId,
                                                 const TpsHtmlTag* link, const TpsHtmlTag* custom) {
    if (On && Spare) {
        Spare->Setup(node, linkElementId, link, custom);
        // Moving out leaves Spare empty, so the next Take makes a new handle until one is given
        // back.
        return std::move(Spare);
    }
    return std::make_unique<TpsImage>(Edit, node, linkElementId, link, custom);
}

// With two handles given in a row, the first becomes the spare and the second is destroyed when
// the parameter goes out of scope. Only the second raises OnDestroy. The spare keeps its old node
// pointer until Setup replaces it, so it must not be asked about its image before then.
void TpsImageRecycler::Give(std::unique_ptr<TpsImage> image) noexcept {
    if (!image || !On || Spare) return; // freed here
    Spare = std::move(image);
}

} // namespace vorn
