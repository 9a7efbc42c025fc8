// The control's images: requests to the host and the file fallback, image handles and the
// notifications of the image node.

#include "htmledit/control/psHTMLEditBase.h"

namespace vorn {

void TpsHTMLEditBase::TImageRecyclerDeleter::operator()(TpsImageRecycler*) const {}

TpsImageCache* TpsHTMLEditBase::ImageCache() {
    return Graphics ? &Graphics->ImageCache() : nullptr;
}

void TpsHTMLEditBase::ParserImageTag(TpsHtmlTag& tag) {
    const std::string source = tag.GetAttribute("src");
    if (!source.empty() && ImageCache()) ImageCache()->AddImage(source, nullptr, &tag);
}

bool TpsHTMLEditBase::RequestAllImages() {
    if (!ImageCache()) return true;
    for (int id : ImageCache()->IdsWithoutGraphic())
        RequestImage(id);
    return true;
}

void TpsHTMLEditBase::RequestImage(int) {}

std::string TpsHTMLEditBase::GetImageSource(int cacheId) {
    TpsImageCacheElement element;
    if (!ImageCache() || !ImageCache()->GetById(cacheId, element)) return {};
    return element.Source;
}

void TpsHTMLEditBase::ForgetImage(TpsImage* image) {
    if (SelectedImage == image) SelectedImage = nullptr;
}

const QImage* TpsHTMLEditBase::AcquireBackgroundGraphic(const std::string&) {
    return nullptr;
}

void TpsHTMLEditBase::ReleaseBackgroundGraphic(const std::string&) {}

void TpsHTMLEditBase::EndImageSelection() {}

TpsImage* TpsHTMLEditBase::AcquireImageObject(TpsDocumentNode&, const TpsHtmlTag*, const TpsHtmlTag*) {
    return nullptr;
}

void TpsHTMLEditBase::ReleaseImageObject(TpsImage*) {}
void TpsHTMLEditBase::ImageClicked(TpsImage*, const TpsMouseButtons&, const TpsPoint&, bool&) {}
void TpsHTMLEditBase::ImageSelected(TpsImage*, bool&, bool&) {}
void TpsHTMLEditBase::ImageUnselected(TpsImage*) {}
void TpsHTMLEditBase::ImageDoubleClicked(TpsImage*, const TpsPoint&) {}
void TpsHTMLEditBase::ImageMouseEnter(TpsImage*, int16_t&) {}
void TpsHTMLEditBase::ImageMouseLeave(TpsImage*) {}
void TpsHTMLEditBase::ImageStartDragging(TpsImage*, TpsAllowedDragAlignments&) {}
void TpsHTMLEditBase::ImageResizingSizeChanged(TpsImage*, int, int) {}
void TpsHTMLEditBase::ImageConfirmResize(TpsImage*, int, int, bool&) {}
void TpsHTMLEditBase::StoreUnselectMessage(const TpsMessage&) {}
void TpsHTMLEditBase::DropUnselectMessage() {}

} // namespace vorn
