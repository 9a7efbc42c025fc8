// The image cache: registration, graphics from the host, reference counts and resized variants.

#include "htmledit/nodes/psImageCache.h"

namespace vorn {

// Keeps one entry per image source in a vector, in order of registration, and finds entries by
// scanning it for a source or an id. An entry may be registered without a graphic and receive it
// later by id, while AddRef and Release count its use and GetResized and ReleaseResized count each
// resized variant separately. Those counts decide what may go: AddImage recycles only entries
// whose count fell back to zero, and Remove asserts that it is zero. An index holds only until the
// next erase, whereas ids are handed out in rising order and not reused.
TpsImageCache::TElement::~TElement() {
    // The host's token goes first: it stands for the host's hold on the graphic.
    Owner.reset();
    // Reset here, the graphic goes before the variants, which as a member are destroyed only after
    // this body has run.
    Graphic.reset();
}

TpsImageCache::TpsImageCache() = default;
TpsImageCache::~TpsImageCache() = default;

// The result is a snapshot: later count changes do not reach it, and its Graphic pointer is
// borrowed from the entry, valid only until that graphic is replaced or the entry is erased.
TpsImageCacheElement TpsImageCache::Describe(const TElement& e) {
    TpsImageCacheElement out;
    out.Id = e.Id;
    out.Source = e.Source;
    out.Graphic = e.Graphic.get();
    out.HasOwner = e.Owner != nullptr;
    out.Tag = e.Tag;
    out.References = e.References;
    out.MaxReferences = e.MaxReferences;
    out.VariantCount = e.Variants.Count();
    return out;
}

// SetTag and AddRef use the result as an index unchecked, so with raise set PsFail must not
// return.
int TpsImageCache::GetCacheElementIndexBySource(const std::string& source, bool raise) const {
    for (size_t i = 0; i < Elements.size(); ++i)
        if (Elements[i]->Source == source) return static_cast<int>(i);
    if (raise) PsFail("TpsImageCache.GetCacheElementIndexBySource: image does not exist");
    return -1;
}

int TpsImageCache::IndexOfId(int id) const {
    for (size_t i = 0; i < Elements.size(); ++i)
        if (Elements[i]->Id == id) return static_cast<int>(i);
    return -1;
}

int TpsImageCache::AddImage(const std::string& source, std::unique_ptr<QImage> graphic, TpsMarkupTag* tag) {
    if (GetCacheElementIndexBySource(source, false) >= 0) return -1;
    const int id = NextId++;
    // With 40 entries in 40 slots, a new source either takes the place of a recyclable entry or
    // raises Slots to 41; Slots never shrinks again.
    if (Count() == Slots) {
        // Recycle an image that was shown and is shown no more; never one not yet shown.
        int recyclable = -1;
        // New entries are appended, so the scan from the front picks the earliest registered
        // candidate.
        for (size_t i = 0; i < Elements.size() && recyclable < 0; ++i)
            if (Elements[i]->References == 0 && Elements[i]->MaxReferences > 0)
                recyclable = static_cast<int>(i);
        if (recyclable >= 0)
            Elements.erase(Elements.begin() + recyclable);
        else
            ++Slots;
    }
    auto e = std::make_unique<TElement>();
    e->Id = id;
    e->Source = source;
    e->Graphic = std::move(graphic);
    e->Tag = tag;
    Elements.push_back(std::move(e));
    return id;
}

bool TpsImageCache::GetBySource(const std::string& source, TpsImageCacheElement& element) const {
    const int i = GetCacheElementIndexBySource(source, false);
    if (i < 0) return false;
    element = Describe(*Elements[static_cast<size_t>(i)]);
    return true;
}

bool TpsImageCache::GetById(int id, TpsImageCacheElement& element) const {
    const int i = IndexOfId(id);
    if (i < 0) return false;
    element = Describe(*Elements[static_cast<size_t>(i)]);
    return true;
}

// A null result means either an unknown source or an entry still waiting for its graphic.
const QImage* TpsImageCache::GraphicOfSource(const std::string& source) const {
    const int i = GetCacheElementIndexBySource(source, false);
    return i < 0 ? nullptr : Elements[static_cast<size_t>(i)]->Graphic.get();
}

const QImage* TpsImageCache::GraphicOfId(int id) const {
    const int i = IndexOfId(id);
    return i < 0 ? nullptr : Elements[static_cast<size_t>(i)]->Graphic.get();
}

int TpsImageCache::IdOfSource(const std::string& source) const {
    const int i = GetCacheElementIndexBySource(source, false);
    return i < 0 ? -1 : Elements[static_cast<size_t>(i)]->Id;
}

std::vector<int> TpsImageCache::IdsWithoutGraphic() const {
    std::vector<int> ids;
    for (const auto& e : Elements)
        if (!e->Graphic) ids.push_back(e->Id);
    return ids;
}

std::vector<int> TpsImageCache::Ids() const {
    std::vector<int> ids;
    for (const auto& e : Elements)
        ids.push_back(e->Id);
    return ids;
}

void TpsImageCache::Remove(int id) {
    const int i = IndexOfId(id);
    if (i < 0) return;
    PsAssert(Elements[static_cast<size_t>(i)]->References == 0, "TpsImageCache.Remove: the image is shown");
    Elements.erase(Elements.begin() + i);
}

void TpsImageCache::ClearTags() {
    for (const auto& e : Elements)
        e->Tag = nullptr;
}

// A graphic delivered after its entry was recycled finds no id and is simply freed; it cannot land
// on another entry.
void TpsImageCache::SetGraphic(int id, std::unique_ptr<QImage> graphic) {
    const int i = IndexOfId(id);
    if (i < 0) return;
    TElement& e = *Elements[static_cast<size_t>(i)];
    e.Graphic = std::move(graphic);
    e.Tag = nullptr;
}

void TpsImageCache::SetGraphicOwner(int id, std::unique_ptr<TpsGraphicOwner> owner) {
    const int i = IndexOfId(id);
    PsAssert(i >= 0, "TpsImageCache.SetGraphicOwner: image does not exist");
    Elements[static_cast<size_t>(i)]->Owner = std::move(owner);
}

// The entry keeps its id, tag and reference count, but graphic and variant pointers handed out
// earlier are no longer valid.
bool TpsImageCache::ReplaceGraphic(const std::string& source, std::unique_ptr<QImage> graphic) {
    const int i = GetCacheElementIndexBySource(source, false);
    if (i < 0) return false;
    TElement& e = *Elements[static_cast<size_t>(i)];
    e.Owner.reset();
    e.Graphic = std::move(graphic);
    e.Variants = TpsGraphicList<QImage>();
    return true;
}

void TpsImageCache::SetTag(const std::string& source, TpsMarkupTag* tag) {
    Elements[static_cast<size_t>(GetCacheElementIndexBySource(source, true))]->Tag = tag;
}

void TpsImageCache::AddRef(const std::string& source) {
    TElement& e = *Elements[static_cast<size_t>(GetCacheElementIndexBySource(source, true))];
    ++e.References;
    // The peak never falls: after two AddRef and two Release calls the counts are 0 and 2, which
    // marks the entry as recyclable.
    if (e.References > e.MaxReferences) e.MaxReferences = e.References;
}

// At zero the entry keeps its graphic, so showing the image again needs no new delivery unless it
// was recycled.
void TpsImageCache::Release(const std::string& source) {
    const int i = GetCacheElementIndexBySource(source, false);
    if (i < 0) return;
    TElement& e = *Elements[static_cast<size_t>(i)];
    PsAssert(e.References >= 1, "TpsImageCache.Release: reference count is 0");
    --e.References;
}

const QImage* TpsImageCache::GetResized(const std::string& source, int width, int height) {
    const int i = GetCacheElementIndexBySource(source, false);
    if (i < 0) return nullptr;
    TElement& e = *Elements[static_cast<size_t>(i)];
    if (auto* variant = e.Variants.Find(width, height)) {
        variant->AddRef();
        return variant->Graphic.get();
    }
    // Once there are as many variants as references, an unused one makes room: with 2 references
    // and 2 variants, a third size first drops a variant nobody holds.
    if (e.Variants.Count() == e.References) e.Variants.RemoveFirstUnused();
    if (!ResizedCallback) return nullptr;
    // The entry is used again after the callback, which therefore must not remove it.
    std::unique_ptr<QImage> graphic = ResizedCallback(*this, source, width, height);
    if (!graphic) return nullptr;
    return e.Variants.Add(std::move(graphic), width, true, height).Graphic.get();
}

void TpsImageCache::ReleaseResized(const std::string& source, int width, int height) {
    const int i = GetCacheElementIndexBySource(source, true);
    auto* variant = Elements[static_cast<size_t>(i)]->Variants.Find(width, height);
    PsAssert(variant != nullptr, "TpsImageCache.ReleaseResized: no such variant");
    variant->Release();
}

// Gives -1 for an unknown source as well as for a missing size.
int TpsImageCache::VariantReferences(const std::string& source, int width, int height) const {
    const int i = GetCacheElementIndexBySource(source, false);
    if (i < 0) return -1;
    auto* variant = Elements[static_cast<size_t>(i)]->Variants.Find(width, height);
    return variant ? variant->RefCount : -1;
}

} // namespace vorn
