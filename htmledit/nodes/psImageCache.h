#pragma once
// TpsImageCache: every image source met in a document under an integer id, with the graphic the
// host delivers for it, reference counts of the nodes that show it, and resized variants per size.
// Entries of images that were shown and are shown no more are recycled once the cache is full;
// entries never shown are kept. Sources are compared exactly (case and characters).

#include <QImage>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "htmledit/base/psCommonData.h"

namespace vorn {

class TpsMarkupTag;
class TpsImageCache;

// A token from the host that stands for its hold on a graphic; freed when the cache lets go of
// the graphic (the host's release notice).
class TpsGraphicOwner {
public:
    virtual ~TpsGraphicOwner() = default;
};

// A copy of an entry's bookkeeping.
struct TpsImageCacheElement {
    int Id = -1;
    std::string Source;
    const QImage* Graphic = nullptr;
    bool HasOwner = false;
    TpsMarkupTag* Tag = nullptr;
    int References = 0;
    int MaxReferences = 0;
    int VariantCount = 0;
};

// Asked for a resized graphic of a source; returns none when the host has none.
using TpsResizedGraphicCallback = std::function<std::unique_ptr<QImage>(
    TpsImageCache& cache, const std::string& source, int width, int height)>;

class TpsImageCache {
public:
    TpsImageCache();
    ~TpsImageCache();
    TpsImageCache(const TpsImageCache&) = delete;
    TpsImageCache& operator=(const TpsImageCache&) = delete;

    void SetResizedGraphicCallback(TpsResizedGraphicCallback callback) {
        ResizedCallback = std::move(callback);
    }

    // -1 when the source is registered already; else the next id.
    int AddImage(const std::string& source, std::unique_ptr<QImage> graphic, TpsMarkupTag* tag);
    bool GetBySource(const std::string& source, TpsImageCacheElement& element) const;
    bool GetById(int id, TpsImageCacheElement& element) const;
    const QImage* GraphicOfSource(const std::string& source) const;
    const QImage* GraphicOfId(int id) const;
    int IdOfSource(const std::string& source) const;
    std::vector<int> IdsWithoutGraphic() const;
    // The ids of every entry, in order.
    std::vector<int> Ids() const;
    // Forgets the entry, its graphic and variants; nothing for an unknown id. A shown entry
    // must not go (EpsAssertionFailure).
    void Remove(int id);
    // Every entry forgets its tag: the document that held the tags is gone.
    void ClearTags();
    // Stores the graphic when the id exists, and clears the tag.
    void SetGraphic(int id, std::unique_ptr<QImage> graphic);
    // The id must exist (EpsAssertionFailure otherwise).
    void SetGraphicOwner(int id, std::unique_ptr<TpsGraphicOwner> owner);
    // Releases the old graphic (and its owner), stores the new one, starts an empty variant list.
    bool ReplaceGraphic(const std::string& source, std::unique_ptr<QImage> graphic);
    // The source must exist (EpsAssertionFailure otherwise).
    void SetTag(const std::string& source, TpsMarkupTag* tag);
    // The source must exist: "TpsImageCache.GetCacheElementIndexBySource: image does not exist".
    void AddRef(const std::string& source);
    // Nothing for an unknown source; the count must be at least 1 (EpsAssertionFailure).
    void Release(const std::string& source);
    // The variant of that size (a reference added), else one from the host; nullptr when none.
    const QImage* GetResized(const std::string& source, int width, int height);
    // The variant must exist (EpsAssertionFailure otherwise).
    void ReleaseResized(const std::string& source, int width, int height);
    // Exact comparison over the entries in order; -1 when absent (or the assertion when raise).
    int GetCacheElementIndexBySource(const std::string& source, bool raise) const;

    int Count() const { return static_cast<int>(Elements.size()); }
    int Capacity() const { return Slots; }
    int VariantReferences(const std::string& source, int width, int height) const;

private:
    struct TElement {
        int Id = 0;
        std::string Source;
        std::unique_ptr<QImage> Graphic;
        std::unique_ptr<TpsGraphicOwner> Owner;
        TpsMarkupTag* Tag = nullptr;
        int References = 0;
        int MaxReferences = 0;
        TpsGraphicList<QImage> Variants;
        ~TElement();
    };
    static TpsImageCacheElement Describe(const TElement& e);
    int IndexOfId(int id) const;

    std::vector<std::unique_ptr<TElement>> Elements;
    int Slots = 40;
    int NextId = 0;
    TpsResizedGraphicCallback ResizedCallback;
};

// The editor's graphics next to its document: the image cache.
class TpsDocumentGraphics {
public:
    TpsImageCache& ImageCache() { return Cache; }

private:
    TpsImageCache Cache;
};

} // namespace vorn
