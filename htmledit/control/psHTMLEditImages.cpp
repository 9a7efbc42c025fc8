// The control's images: requests to the host with the picture-file fallback, the image handles it
// hands out, and the notifications of the image node (clicked, selected, unselected).

#include <QUrl>
#include <algorithm>

#include "htmledit/chain/psDataChunk.h"
#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/control/psImage.h"
#include "htmledit/markup/psLookupLists.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "platform/ui/PictureFile.h"

namespace vorn {

namespace {

// The file a source names: a "file:" address as its local path, anything else as it stands.
std::string PictureFilePath(const std::string& source) {
    if (source.rfind("file:", 0) == 0)
        return QUrl(QString::fromStdString(source)).toLocalFile().toStdString();
    return source;
}

// The id of the link element ("a" start tag) around the image element, 0 when none is found.
int LinkElementIdOf(TpsImageNode& node) {
    TpsTextNode* line = nullptr;
    for (TpsWindow* w = node.Parent(); w && !line; w = w->Parent())
        line = dynamic_cast<TpsTextNode*>(w);
    if (!line || !line->LineChain()) return 0;
    const TpsElement* e = line->LineChain()->FindById(static_cast<uint32_t>(node.ImageElementId()), false);
    for (e = e ? e->Prev : nullptr; e; e = e->Prev)
        if (TpsDataChunk::CodeOf(e) == tcA && TpsDataChunk::TagKindOf(e) == tkStart)
            return static_cast<int>(e->Id);
    return 0;
}

} // namespace

void TpsHTMLEditBase::TImageRecyclerDeleter::operator()(TpsImageRecycler* recycler) const {
    delete recycler;
}

TpsImageCache* TpsHTMLEditBase::ImageCache() {
    return Graphics ? &Graphics->ImageCache() : nullptr;
}

void TpsHTMLEditBase::ParserImageTag(TpsHtmlTag& tag) {
    const std::string source = tag.GetAttribute("src");
    TpsImageCache* cache = ImageCache();
    if (source.empty() || !cache) return;
    // A source met before gets this document's tag: the earlier one may be freed already.
    if (cache->AddImage(source, nullptr, &tag) < 0) cache->SetTag(source, &tag);
    FreshImageSources.insert(source);
}

bool TpsHTMLEditBase::RequestAllImages() {
    TpsImageCache* cache = ImageCache();
    if (!cache) return true;
    const std::vector<int> ids = cache->IdsWithoutGraphic();
    std::set<std::string> fresh;
    fresh.swap(FreshImageSources);
    for (int id : ids) {
        const std::string source = GetImageSource(id);
        if (!fresh.count(source)) cache->SetTag(source, nullptr);
    }
    if (ids.empty()) return true;
    if (OnInitiateImageRequesting) OnInitiateImageRequesting(*this, ids);
    for (int id : ids)
        RequestImage(id);
    if (OnDoneRequestingImages) OnDoneRequestingImages(*this);
    return true;
}

void TpsHTMLEditBase::ForgetImagesOfFailedLoad(const std::vector<int>& idsBefore) {
    // The failed document goes first: its image nodes give their references back.
    ReleaseDocument();
    FreshImageSources.clear();
    TpsImageCache* cache = ImageCache();
    if (!cache) return;
    // Tags the failed parse registered are freed with its chain, and the documents before it are
    // gone as well; the images only the failed document named are not asked for.
    cache->ClearTags();
    for (int id : cache->Ids()) {
        TpsImageCacheElement element;
        if (std::find(idsBefore.begin(), idsBefore.end(), id) == idsBefore.end() &&
            cache->GetById(id, element) && element.References == 0)
            cache->Remove(id);
    }
}

void TpsHTMLEditBase::RequestImage(int cacheId) {
    TpsImageCache* cache = ImageCache();
    TpsImageCacheElement element;
    if (!cache || !cache->GetById(cacheId, element)) return;
    int width = 0, height = 0;
    if (element.Tag) {
        if (!element.Tag->GetIntAttribute("width", width)) width = 0;
        if (!element.Tag->GetIntAttribute("height", height)) height = 0;
    }
    std::unique_ptr<QImage> graphic;
    std::unique_ptr<TpsGraphicOwner> container;
    if (OnRequestImage) OnRequestImage(*this, cacheId, width, height, graphic, container);
    if (!graphic) {
        // The picture file the source names; a missing or unreadable file, or anything that is
        // not a regular file (a FIFO would block), leaves the image without graphic.
        QImage picture;
        if (ReadPictureFile(PictureFilePath(GetImageSource(cacheId)), picture) == TPictureResult::Ok)
            graphic = std::make_unique<QImage>(std::move(picture));
    }
    if (graphic) cache->SetGraphic(cacheId, std::move(graphic));
    cache->SetGraphicOwner(cacheId, std::move(container));
}

std::string TpsHTMLEditBase::GetImageSource(int cacheId) {
    TpsImageCacheElement element;
    if (!ImageCache() || !ImageCache()->GetById(cacheId, element)) return {};
    return element.Source;
}

void TpsHTMLEditBase::ForgetImage(TpsImage* image) {
    if (SelectedImage != image) return;
    SelectedImage = nullptr;
    SelectedImageElementId = 0;
}

const QImage* TpsHTMLEditBase::AcquireBackgroundGraphic(const std::string& source) {
    TpsImageCache* cache = ImageCache();
    if (!cache || source.empty()) return nullptr;
    const int id = cache->AddImage(source, nullptr, nullptr);
    if (id >= 0) RequestImage(id);
    if (!cache->GraphicOfSource(source)) return nullptr;
    cache->AddRef(source);
    return cache->GraphicOfSource(source);
}

void TpsHTMLEditBase::ReleaseBackgroundGraphic(const std::string& source) {
    if (TpsImageCache* cache = ImageCache()) cache->Release(source);
}

void TpsHTMLEditBase::EndImageSelection() {
    if (!SelectedImage) return;
    ImageUnselected(SelectedImage);
    FocusCursor();
    if (CaretObject) CaretObject->UpdateVisibility(true);
}

TpsImage* TpsHTMLEditBase::AcquireImageObject(TpsDocumentNode& node, const TpsHtmlTag* link,
                                              const TpsHtmlTag* custom) {
    auto* imageNode = dynamic_cast<TpsImageNode*>(&node);
    if (!imageNode) return nullptr;
    if (!Recycler) {
        Recycler.reset(new TpsImageRecycler(*this));
        Recycler->Enable();
    }
    std::unique_ptr<TpsImage> image =
        Recycler->Take(*imageNode, link ? LinkElementIdOf(*imageNode) : 0, link, custom);
    image->OnDestroy = [this](TpsImage& gone) { ForgetImage(&gone); };
    return image.release(); // the node gives it back with ReleaseImageObject
}

void TpsHTMLEditBase::ReleaseImageObject(TpsImage* image) {
    if (!image) return;
    ForgetImage(image);
    std::unique_ptr<TpsImage> owned(image);
    if (Recycler) Recycler->Give(std::move(owned));
}

void TpsHTMLEditBase::ImageClicked(TpsImage* image, const TpsMouseButtons& buttons, const TpsPoint& point,
                                   bool& allowSelection) {
    if (image && !image->EventsOff && OnImageClicked)
        OnImageClicked(*this, *image, buttons.FirstPressed(), point, allowSelection);
}

void TpsHTMLEditBase::ImageSelected(TpsImage* image, bool& resizable, bool& draggable) {
    // The image-selected state: no text selection, no caret. A range left standing would name
    // lines that a drop or a resize of the image frees.
    if (Selection) Selection->Clear(true);
    if (CaretObject) CaretObject->UpdateVisibility(false);
    // One image is selected at a time: a click on another lets the first go (its handle back),
    // or it stayed drawn selected and holding a handle until its node went.
    if (SelectedImage && SelectedImage != image) ImageUnselected(SelectedImage);
    if (!image || image->EventsOff) return;
    SelectedImage = image;
    SelectedImageElementId = image->ImageElementId();
    if (OnImageSelected) OnImageSelected(*this, *image, resizable, draggable);
}

void TpsHTMLEditBase::ImageUnselected(TpsImage* image) {
    if (!image) return;
    if (!image->EventsOff) {
        ForgetImage(image);
        if (OnImageUnselected) OnImageUnselected(*this);
    }
    if (KeptImageMessage) {
        std::unique_ptr<TpsMessage> kept = std::move(KeptImageMessage);
        Mgr->PostAndProcess(std::move(kept));
    }
}

void TpsHTMLEditBase::ImageDoubleClicked(TpsImage* image, const TpsPoint& point) {
    if (image && !image->EventsOff && OnImageDoubleClicked) OnImageDoubleClicked(*this, *image, point);
}

void TpsHTMLEditBase::ImageMouseEnter(TpsImage* image, int16_t& cursor) {
    if (image && !image->EventsOff && OnImageMouseEnter) OnImageMouseEnter(*this, *image, cursor);
}

void TpsHTMLEditBase::ImageMouseLeave(TpsImage* image) {
    if ((!image || !image->EventsOff) && OnImageMouseLeave) OnImageMouseLeave(*this);
}

void TpsHTMLEditBase::ImageStartDragging(TpsImage* image, TpsAllowedDragAlignments& allowed) {
    if (image && !image->EventsOff && OnImageStartDragging) OnImageStartDragging(*this, *image, allowed);
}

void TpsHTMLEditBase::ImageResizingSizeChanged(TpsImage* image, int width, int height) {
    if (image && !image->EventsOff && OnImageResizingSizeChanged)
        OnImageResizingSizeChanged(*this, *image, width, height);
}

void TpsHTMLEditBase::ImageConfirmResize(TpsImage* image, int width, int height, bool& accept) {
    if (image && !image->EventsOff && OnImageConfirmResize)
        OnImageConfirmResize(*this, *image, width, height, accept);
}

void TpsHTMLEditBase::StoreUnselectMessage(const TpsMessage& message) {
    KeptImageMessage = message.Clone();
}

void TpsHTMLEditBase::DropUnselectMessage() {
    KeptImageMessage.reset();
}

} // namespace vorn
