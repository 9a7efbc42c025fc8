#pragma once
// The handle the editor hands its host for an image of the document (TpsImage), and the recycler
// that keeps one spare handle. A handle names the image node and owns copies of the custom tag
// standing in front of the image and of the link tag around it; a host that changes either copy
// has the change written into the document at once.

#include <functional>
#include <memory>

#include "htmledit/markup/psTagParser.h"

namespace vorn {

class TpsHTMLEditBase;
class TpsHtmlTag;
class TpsImageNode;

class TpsImage {
public:
    // link and custom may be nullptr; the handle keeps its own copies of them.
    TpsImage(TpsHTMLEditBase& editor, TpsImageNode& node, int linkElementId, const TpsHtmlTag* link,
             const TpsHtmlTag* custom);
    // Frees both tags, then raises OnDestroy.
    ~TpsImage();
    TpsImage(const TpsImage&) = delete;
    TpsImage& operator=(const TpsImage&) = delete;

    // Sets the handle up for another image (the recycler's reuse); the events stay as they were.
    void Setup(TpsImageNode& node, int linkElementId, const TpsHtmlTag* link, const TpsHtmlTag* custom);

    TpsHTMLEditBase& Editor() const { return Edit; }
    TpsImageNode& Node() const { return *ImageNode; }
    // The id of the image node's img element.
    int ImageElementId() const;
    // The img element's tag.
    TpsHtmlTag* ImageTag() const;
    // The custom tag in front of the image (its stored text) and the link tag around it; nullptr
    // when there is none. A change (SetText, SetAttribute) is applied to the document.
    TpsMarkupTag* CustomTag() const { return Custom.get(); }
    TpsMarkupTag* LinkTag() const { return Link.get(); }
    int LinkElementId() const { return LinkId; }

    // True keeps the image events from being raised for this image.
    bool EventsOff = false;
    // The destroy notification (the control forgets its selected image).
    std::function<void(TpsImage&)> OnDestroy;

private:
    void TagChanged(TpsMarkupTagParser& tag);

    TpsHTMLEditBase& Edit;
    TpsImageNode* ImageNode;
    std::unique_ptr<TpsMarkupTag> Custom;
    std::unique_ptr<TpsMarkupTag> Link;
    int LinkId = 0;
};

// Keeps at most one spare handle while on.
class TpsImageRecycler {
public:
    explicit TpsImageRecycler(TpsHTMLEditBase& editor) : Edit(editor) {}
    void Enable() { On = true; }
    // Frees the spare and switches off.
    void Disable();
    bool Enabled() const { return On; }
    // The spare set up with the arguments when on and there is one; else a new handle.
    std::unique_ptr<TpsImage> Take(TpsImageNode& node, int linkElementId, const TpsHtmlTag* link,
                                   const TpsHtmlTag* custom);
    // On: kept as the spare; off, or with a spare held already: freed. Never throws: image
    // nodes give their handles back while they are destroyed.
    void Give(std::unique_ptr<TpsImage> image) noexcept;
    bool HasSpare() const { return Spare != nullptr; }

private:
    TpsHTMLEditBase& Edit;
    bool On = false;
    std::unique_ptr<TpsImage> Spare;
};

} // namespace vorn
