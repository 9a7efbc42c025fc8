// The element chain's core: the element pool and ids, the chain object with its focus, the
// selection flag, smart-tag marks, linking, the consistency check, and the read-only searches.

#include "htmledit/chain/psDataChunk.h"

#include <algorithm>
#include <unordered_set>

#include "htmledit/base/psCrc32.h"
#include "htmledit/base/psStrings.h"
#include "platform/os/OsSync.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a compiler without __has_feature could not parse the call in a joint
// condition. Clang announces AddressSanitizer this way, GCC through the macro tested below.
#define PS_POOL_POISON 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PS_POOL_POISON 1
#endif
#ifdef PS_POOL_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace vorn {

namespace {

constexpr char32_t NbspChar = 0xA0;
bool IsSpaceCode(char32_t c) {
    return c == ' ' || c == '\t';
}
// The no-break space is the one difference between the two sets: IsBlankChar accepts it,
// IsSpaceOrTab does not.
bool IsBlankCode(char32_t c) {
    return IsSpaceCode(c) || c == NbspChar;
}

// Elements of one fixed size, handed out from blocks and recycled through a free list. The pool
// lives for the process; freed elements are poisoned under AddressSanitizer so that a use after
// free is still caught.
class TElementPool {
public:
    // Pops the head of the free list and adds a block first when the list is empty. The element
    // still holds whatever was in its memory, so InitElement must run before it is used.
    TpsElement* Take() {
        TMutexGuard lock(Mutex);
        if (!Free) Grow();
        TpsElement* e = Free;
#ifdef PS_POOL_POISON
        // Must come before Next is read, since the poison covers the whole element, its free-list
        // link included.
        ASAN_UNPOISON_MEMORY_REGION(e, sizeof(TpsElement));
#endif
        Free = e->Next;
        ++Live;
        return e;
    }
    // Pushes the element on the free list, so the one given back last is handed out first. What
    // the element owns must have been released before, as FreeElement does.
    void Give(TpsElement* e) {
        TMutexGuard lock(Mutex);
        e->Next = Free;
        Free = e;
        --Live;
#ifdef PS_POOL_POISON
        // Comes last because the link in Next has to be written while the element is still
        // accessible.
        ASAN_POISON_MEMORY_REGION(e, sizeof(TpsElement));
#endif
    }
    int64_t LiveCount() {
        TMutexGuard lock(Mutex);
        return Live;
    }

private:
    void Grow() REQUIRES(Mutex) {
        constexpr size_t blockSize = 4096;
        Blocks.push_back(std::unique_ptr<TpsElement[]>(
            new TpsElement[blockSize])); // not zeroed: InitElement sets every field
        TpsElement* block = Blocks.back().get();
        // Counting down puts block[0] at the head of the free list, so a new block is handed out
        // in ascending address order.
        for (size_t i = blockSize; i-- > 0;) {
            block[i].Next = Free;
            Free = &block[i];
#ifdef PS_POOL_POISON
            ASAN_POISON_MEMORY_REGION(&block[i], sizeof(TpsElement));
#endif
        }
    }
    TMutex Mutex;
    // Owns the memory. No block is ever removed while the pool exists, and growing the vector
    // moves only the pointers, so element addresses stay valid.
    std::vector<std::unique_ptr<TpsElement[]>> Blocks GUARDED_BY(Mutex);
    // Head of the list of free elements, linked through their Next fields; null makes the next
    // Take add a block.
    TpsElement* Free GUARDED_BY(Mutex) = nullptr;
    // Elements handed out and not yet given back.
    int64_t Live GUARDED_BY(Mutex) = 0;
};

// The static is built on first use, under the language's thread-safe initialization, so no order
// of static constructors matters.
TElementPool& Pool() {
    static TElementPool pool;
    return pool;
}

// Starts at 1 because 0 is taken as "no id given" by InitElement, NewElement and SetSelected.
std::atomic<uint32_t> IdCounter{1};

} // namespace

uint32_t NextElementId() {
    // Relaxed order is enough: each caller needs a distinct number, and no other data is published
    // through the counter.
    const uint32_t id = IdCounter.fetch_add(1, std::memory_order_relaxed);
    // The topmost value fails here before the counter can wrap to 0 and then repeat ids.
    PsAssert(id != 0xFFFFFFFFu && id != 0, "NextElementId: the element ids are used up");
    return id;
}

// Only the reference to the smart tag is dropped; the smart tag object itself is not freed.
void ClearSmartTagMark(TpsElement& element) {
    element.SmartTagFlag = 0;
    element.SmartTagId = 0;
    element.SmartTag = nullptr;
}

// Sets every field, since memory from the pool is either uninitialized or left over from an
// earlier element. A Tag still held is overwritten without being deleted, so this is for fresh
// elements only.
void InitElement(TpsElement& element, uint32_t id) {
    element.Id = id ? id : NextElementId();
    element.Prev = element.Next = nullptr;
    element.Selected = 0;
    element.Kind = ekChar;
    element.Tag = nullptr;
    element.Char = 0;
    ClearSmartTagMark(element);
    element.Filler = 0;
}

TpsElement* NewElement(uint32_t id) {
    const uint32_t elementId = id ? id : NextElementId(); // may fail: before anything is taken
    TpsElement* e = Pool().Take();
    // The id passed is not 0 here, so InitElement draws no second one.
    InitElement(*e, elementId);
    return e;
}

TpsElement* NewCharElement(char32_t ch) {
    TpsElement* e = NewElement(0);
    e->Char = ch;
    return e;
}

TpsElement* NewTagElement(std::unique_ptr<TpsHtmlTag> tag) {
    PsAssert(tag != nullptr, "NewTagElement: no tag");
    TpsElement* e = NewElement(0);
    e->Kind = ekTag;
    // Ownership moves to the element only after NewElement has succeeded; until then the
    // unique_ptr would still free the tag.
    e->Tag = tag.release();
    return e;
}

TpsElement* NewCursorElement() {
    TpsElement* e = NewElement(0);
    e->Kind = ekCursor;
    e->Tag = nullptr;
    return e;
}

TpsElement* NewMarkerElement(int markerId) {
    // CheckConsistency and FindMarker require ids above 0 as well.
    PsAssert(markerId > 0, "NewMarkerElement: marker id must be above 0");
    TpsElement* e = NewElement(0);
    e->Kind = ekMarker;
    e->Tag = nullptr;
    e->MarkerId = markerId;
    return e;
}

// Copies the contents but not the links: the copy belongs to no chain yet. With fresh false it
// keeps the id, so original and copy can only be told apart by their chain.
TpsElement* CopyElement(const TpsElement* element, bool fresh) {
    PsAssert(element != nullptr, "CopyElement: no element");
    std::unique_ptr<TpsHtmlTag> tag;
    // The tag is duplicated before an element is taken from the pool, so a failing copy leaves no
    // element behind. It is the one part copied in depth; SmartTag and Node are assigned as they
    // stand.
    if (element->Kind == ekTag) tag = std::make_unique<TpsHtmlTag>(*element->Tag);
    TpsElement* e = NewElement(fresh ? 0 : element->Id);
    e->Kind = element->Kind;
    e->Selected = element->Selected;
    switch (element->Kind) {
    case ekTag:
        e->Tag = tag.release();
        break;
    case ekChar:
        e->Char = element->Char;
        e->SmartTagFlag = element->SmartTagFlag;
        e->SmartTagId = element->SmartTagId;
        e->SmartTag = element->SmartTag;
        e->Filler = element->Filler;
        break;
    case ekNode:
        e->Node = element->Node;
        break;
    case ekMarker:
        e->MarkerId = element->MarkerId;
        break;
    case ekCursor:
        e->Tag = nullptr;
        break;
    }
    return e;
}

// Deletes the tag of a tag element and nothing else the element refers to. The neighbours' links
// are not repaired, so the element must be out of its chain or the whole chain must be going away.
void FreeElement(TpsElement* element) {
    if (!element) return;
    if (element->Kind == ekTag) delete element->Tag;
    Pool().Give(element);
}

// Stricter than the flag alone: a flagged character with id 0 counts for HasSmartTagMarkBetween
// but not here.
bool HasSmartTagMark(const TpsElement& element) {
    return element.SmartTagFlag && element.SmartTagId > 0;
}

int64_t LiveElementCount() {
    return Pool().LiveCount();
}

// ---- The chain object ----

TpsDataChunk::TpsDataChunk(TpsElement* first, TpsElement* last) {
    // Takes over the elements from first through last and cuts the links that lead outward. The
    // former neighbours are not changed, so the range must be detached before, as CutRange does.
    PsAssert(first && last, "TpsDataChunk.CreateFromRange: no range");
    first->Prev = nullptr;
    last->Next = nullptr;
    Head_ = first;
    Tail_ = last;
}

TpsDataChunk::~TpsDataChunk() {
    // During a focus Head_ is only the start of the focused stretch; without ending the focus, the
    // elements outside it would never be freed.
    if (IsFocused()) Unfocus();
    FreeElements(Head_);
}

// Moves the elements instead of duplicating them, and leaves other empty; Clone is the method that
// duplicates.
std::unique_ptr<TpsDataChunk> TpsDataChunk::CreateCopy(TpsDataChunk& other) {
    auto chain = std::make_unique<TpsDataChunk>();
    chain->Head_ = other.Head_;
    chain->Tail_ = other.Tail_;
    other.Head_ = other.Tail_ = nullptr;
    return chain;
}

std::unique_ptr<TpsDataChunk> TpsDataChunk::Clone(bool clearSelection) const {
    auto chain = std::make_unique<TpsDataChunk>();
    for (TpsElement* e = Head_; e; e = e->Next) {
        // The copies keep their ids, so an id taken from this chain also finds its counterpart in
        // the clone.
        TpsElement* copy = CopyElement(e, false);
        if (clearSelection) copy->Selected = 0;
        chain->Append(copy);
    }
    return chain;
}

// The checksum runs over the ids of the character elements in chain order, not over their codes.
// Inserting, removing or reordering characters changes the input; giving an element another Char
// does not.
uint32_t TpsDataChunk::CharacterFingerprint() const {
    std::string bytes;
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e->Kind == ekChar)
            for (int shift = 0; shift < 32; shift += 8)
                bytes += static_cast<char>(e->Id >> shift & 0xFF);
    return Crc32(bytes);
}

// Walks the chain on each call, and during a focus counts the focused stretch only.
int TpsDataChunk::Count() const {
    int n = 0;
    for (TpsElement* e = Head_; e; e = e->Next)
        ++n;
    return n;
}

// Walks the chain once and asserts its rules: both ends closed, links that agree in both
// directions, ids other than 0, valid contents for the kind, and at most one cursor. During a
// focus it covers just the focused stretch, whose ends are closed as well.
void TpsDataChunk::CheckConsistency(bool allowFocus) const {
    PsAssert(allowFocus || !IsFocused(), "TpsDataChunk.CheckConsistency: a focus is left active");
    PsAssert((Head_ == nullptr) == (Tail_ == nullptr),
             "TpsDataChunk.CheckConsistency: head and tail disagree");
    if (!Head_) return;
    PsAssert(Head_->Prev == nullptr && Tail_->Next == nullptr, "TpsDataChunk.CheckConsistency: open ends");
    // Remembers the elements passed, so a chain that runs into itself fails the assertion and
    // cannot keep the loop going.
    std::unordered_set<const TpsElement*> seen;
    int cursors = 0;
    const TpsElement* last = nullptr;
    for (const TpsElement* e = Head_; e; e = e->Next) {
        PsAssert(seen.insert(e).second, "TpsDataChunk.CheckConsistency: the chain runs in a circle");
        PsAssert(e->Prev == last, "TpsDataChunk.CheckConsistency: a prev link is wrong");
        // Relies on ekMarker having the highest value of the kinds; a kind added above it would
        // fail here.
        PsAssert(e->Kind <= ekMarker, "TpsDataChunk.CheckConsistency: an element of no kind");
        PsAssert(e->Kind != ekTag || e->Tag, "TpsDataChunk.CheckConsistency: a tag element without a tag");
        PsAssert(e->Kind != ekMarker || e->MarkerId > 0,
                 "TpsDataChunk.CheckConsistency: a marker id below 1");
        PsAssert(e->Id != 0, "TpsDataChunk.CheckConsistency: an element with id 0");
        if (e->Kind == ekCursor) ++cursors;
        last = e;
    }
    PsAssert(last == Tail_, "TpsDataChunk.CheckConsistency: the tail is not the last element");
    PsAssert(cursors <= 1, "TpsDataChunk.CheckConsistency: more than one cursor");
}

// ---- Focus ----

bool TpsDataChunk::Focus(TpsElement* first, TpsElement* last) {
    // Narrows the chain to the stretch from first through last, so that walks from Head_ or along
    // the links see nothing else. The caller must pass first at or before last, and end the focus
    // with Unfocus.
    if (!first || !last) return false;
    // There is room for one saved state only, so a second focus needs Unfocus first.
    PsAssert(!SavedHead && !SavedTail, "TpsDataChunk.Focus: focus already exists.");
    SavedHead = Head_;
    SavedTail = Tail_;
    // The outer neighbours are noted before the stretch's end links are cut. Their own links keep
    // pointing at the old ends until Unfocus repairs them.
    OuterPrev = first->Prev;
    OuterNext = last->Next;
    Head_ = first;
    Tail_ = last;
    first->Prev = nullptr;
    last->Next = nullptr;
    return true;
}

// Joins the stretch to its old neighbours again. Its ends may have changed or all its elements may
// be gone, so it works from the present Head_ and Tail_.
void TpsDataChunk::Unfocus() {
    if (!IsFocused()) return;
    if (Head_) {
        // Without an outer neighbour the stretch began at the start of the chain, so its present
        // head is the head of the whole chain and SavedHead may be outdated. The tail follows the
        // same rule.
        if (OuterPrev) {
            OuterPrev->Next = Head_;
            Head_->Prev = OuterPrev;
            Head_ = SavedHead;
        }
        if (OuterNext) {
            Tail_->Next = OuterNext;
            OuterNext->Prev = Tail_;
            Tail_ = SavedTail;
        }
    } else {
        // The stretch was emptied, so its neighbours are joined directly. From A, B, C with B
        // focused and deleted, A and C are linked and the saved ends return; had A been focused
        // and deleted, B becomes the head.
        if (OuterPrev) OuterPrev->Next = OuterNext;
        if (OuterNext) OuterNext->Prev = OuterPrev;
        Head_ = OuterPrev ? SavedHead : OuterNext;
        Tail_ = OuterNext ? SavedTail : OuterPrev;
    }
    // Focus asserts that SavedHead and SavedTail are null, so this permits the next focus.
    SavedHead = SavedTail = OuterPrev = OuterNext = nullptr;
}

// Walks back and lowers depth at each block end, so that the start of a closed block only brings
// it back to 0. A block start tag passed in is its own result; a block end tag leads to the block
// around the one it closes.
TpsElement* TpsDataChunk::InnermostBlockStart(TpsElement* element) const {
    int depth = 0;
    for (TpsElement* e = element; e; e = e->Prev) {
        if (IsBlockEndTag(e)) {
            --depth;
        } else if (IsBlockStartTag(e)) {
            if (depth == 0) return e;
            ++depth;
        }
    }
    return nullptr;
}

bool TpsDataChunk::FocusBlockAt(TpsElement* element, bool wholeWhenNone) {
    TpsElement* start = InnermostBlockStart(element);
    // On an empty chain Focus gets null ends and returns false.
    if (!start) return wholeWhenNone && Focus(Head_, Tail_);
    TpsElement* end = FindMatchingTag(start, nullptr);
    // The check comes before Focus, so the exception leaves the chain unfocused.
    if (!end) throw EpsHtmlEditException("TpsDataChunk.FocusBlock: could not find block end tag!");
    return Focus(start, end);
}

void TpsDataChunk::FocusBlock(TpsElement* element) {
    FocusBlockAt(element, true);
}

bool TpsDataChunk::FocusEnclosingBlock(TpsElement* element) {
    return FocusBlockAt(element, false);
}

// Returns false without focusing when the marker lies in no block; FocusMarkedBlockOrChunk takes
// the whole chain in that case.
bool TpsDataChunk::FocusMarkedBlock(int markerId) {
    TpsElement* marker = FindMarker(markerId, false);
    if (!marker) throw EpsHtmlEditException("TpsDataChunk.FocusMarkedBlock: could not find marker!");
    return FocusEnclosingBlock(marker);
}

void TpsDataChunk::FocusMarkedBlockOrChunk(int markerId) {
    TpsElement* marker = FindMarker(markerId, false);
    if (!marker) throw EpsHtmlEditException("TpsDataChunk.FocusMarkedBlock: could not find marker!");
    FocusBlock(marker);
}

void TpsDataChunk::FocusCursorBlock() {
    FocusBlock(SearchCursor(true));
}

bool TpsDataChunk::FocusCursorTable() {
    TpsElement* cursor = SearchCursor(true);
    TpsElement* start = FindTag(tcTable, tkStart, false, cursor);
    TpsElement* end = FindTag(tcTable, tkEnd, true, cursor);
    if (!start || !end) return false;
    return Focus(start, end);
}

// The focus runs exactly from the first through the last selected element, whatever their kinds;
// it is not widened to block tags. It stays active until the caller ends it.
void TpsDataChunk::FocusSmallestBlockContainingAllSelectedElements() {
    TpsElement* first = FirstSelected(false);
    if (!first)
        throw EpsHtmlEditException(
            "TpsDataChunk.FocusSmallestBlockContainingAllSelectedElements: no selected elements found!");
    Focus(first, LastSelected(true));
}

// ---- Selection ----

bool TpsDataChunk::SetSelected(bool value, uint32_t firstId, uint32_t lastId, bool clearOutside,
                               const TSelectNotify& notify, void* node) {
    if (!Head_) return false;
    // Id 0 stands for the end of the chain on its side, so 0 and 0 cover everything.
    if (firstId == 0) firstId = Head_->Id;
    if (lastId == 0) lastId = Tail_->Id;
    bool changed = false, inside = false, done = false;
    auto set = [&](TpsElement* e, uint8_t v) {
        // Skips cursors, which are never selected here, and elements that already have the value,
        // so changed and notify report real changes only.
        if (e->Kind == ekCursor || e->Selected == v) return;
        e->Selected = v;
        changed = true;
        if (e->Kind == ekNode && notify) notify(node, *this, e);
    };
    for (TpsElement* e = Head_; e; e = e->Next) {
        // The range opens once at most: after its last element, done keeps it closed. If firstId
        // is not found, nothing is set, but clearOutside still clears the whole chain.
        if (!done && e->Id == firstId) inside = true;
        if (inside) {
            set(e, value ? 1 : 0);
            // Looked for only inside the range, so a lastId that stands before firstId lets the
            // range run to the tail. With ids 1 to 4, range 2 through 3 and clearOutside, 2 and 3
            // are set and 1 and 4 cleared.
            if (e->Id == lastId) {
                inside = false;
                done = true;
                if (!clearOutside) break;
            }
        } else if (clearOutside) {
            set(e, 0);
        }
    }
    return changed;
}

// The direction decides which end is found. With skipBlockTags, selected block tags are passed
// over and the search goes on behind them.
TpsElement* TpsDataChunk::FirstOrLastSelected(bool forward, bool skipBlockTags) const {
    for (TpsElement* e = Start(nullptr, forward); e; e = Step(e, forward))
        if (e->Selected && !(skipBlockTags && IsBlockTag(e))) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FirstSelected(bool required) const {
    TpsElement* e = FirstOrLastSelected(true, false);
    PsAssert(e || !required, "TpsDataChunk.FirstSelected: nothing selected");
    return e;
}

TpsElement* TpsDataChunk::LastSelected(bool required) const {
    TpsElement* e = FirstOrLastSelected(false, false);
    PsAssert(e || !required, "TpsDataChunk.LastSelected: nothing selected");
    return e;
}

bool TpsDataChunk::HasSelection() const {
    return FirstSelected(false) != nullptr;
}

// The element itself is tested first; a null element gives null.
TpsElement* TpsDataChunk::FirstSelectedFrom(TpsElement* element) const {
    for (TpsElement* e = element; e; e = e->Next)
        if (e->Selected) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FirstSelectedChar(bool required) const {
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e->Selected && e->Kind == ekChar) return e;
    PsAssert(!required, "TpsDataChunk.FirstSelectedChar: no selected character");
    return nullptr;
}

TpsElement* TpsDataChunk::LastSelectedChar(bool required) const {
    for (TpsElement* e = Tail_; e; e = e->Prev)
        if (e->Selected && e->Kind == ekChar) return e;
    PsAssert(!required, "TpsDataChunk.LastSelectedChar: no selected character");
    return nullptr;
}

// Only characters contribute. Tags add nothing, not even a line break, so the text of two selected
// paragraphs runs together.
std::string TpsDataChunk::GetSelectedText() const {
    std::string text;
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e->Selected && e->Kind == ekChar) text += CharToUtf8(e->Char);
    return text;
}

// Intersects the inline tags around each selected visible character or image, compared by their
// HTML text. The result keeps the order of the first such element, innermost tag first, and is
// empty when no such element is selected.
std::vector<std::string> TpsDataChunk::CommonInlineTags(TpsStyleSheet* sheet) const {
    std::vector<std::string> common;
    bool first = true;
    for (TpsElement* e = Head_; e; e = e->Next) {
        // An image is seen as a character is: a selection of blanks and an image has the tag
        // that encloses the image.
        if (!e->Selected || !((IsChar(e) && !IsBlankChar(e)) || IsImage(e))) continue;
        std::vector<std::string> around;
        WalkFrom(e, [&](TpsElement* tag, int) {
            std::string html;
            ElementToHtml(tag, sheet, html, false, {});
            around.push_back(html);
        });
        if (first) {
            common = around;
            first = false;
        } else {
            // If the first character lies in i within b and the next in b alone, the list i, b
            // shrinks to b.
            std::erase_if(common, [&](const std::string& s) {
                return std::find(around.begin(), around.end(), s) == around.end();
            });
        }
        // An empty intersection cannot grow again, so the rest of the chain need not be read.
        if (common.empty()) break;
    }
    return common;
}

TpsElement* TpsDataChunk::MarkSelectionInBlocks(TpsElement* element, int& markerCounter) {
    TpsElement* first = FirstSelectedFrom(element);
    if (!first) return nullptr;
    TpsElement *from, *to;
    if (!IsBlockTag(first)) {
        from = FindBlockTag(first->Prev, false);
        to = FindBlockTag(first->Next, true);
    } else if (first->Next) {
        // When the selection starts at a block tag, that tag opens the stretch, and the search for
        // its end begins two elements further on.
        from = first;
        to = FindBlockTag(first->Next->Next, true);
    } else {
        return nullptr;
    }
    if (!from || !to) return nullptr;
    TpsFocusGuard guard(*this);
    Focus(from, to);
    // The selection gets the next two marker ids, and the counter moves past them only if
    // MarkSelection returns true: from 5 it uses 5 and 6 and continues with 7.
    if (MarkSelection(markerCounter, markerCounter + 1)) markerCounter += 2;
    // The block tag that closed the stretch, from which a caller can go on to the next block.
    return to;
}

// ---- Smart-tag marks and fillers ----

void TpsDataChunk::SetSmartTagMarks(TpsElement* first, TpsElement* last, TpsSmartTag* tag, int id,
                                    uint8_t flag) {
    if (!first) first = Head_;
    if (!last) last = Tail_;
    // Only characters take the mark; other elements in between stay as they are. A last that does
    // not follow first lets the loop run to the tail.
    for (TpsElement* e = first; e; e = e->Next) {
        if (e->Kind == ekChar) {
            e->SmartTagFlag = flag;
            e->SmartTagId = id;
            e->SmartTag = tag;
        }
        if (e == last) break;
    }
}

void TpsDataChunk::ClearOtherSmartTagMarks(int id) {
    // Tests the flag alone, so flagged characters with an id of 0 or less are cleared as well,
    // unless that is the id given.
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e->Kind == ekChar && e->SmartTagFlag && e->SmartTagId != id) ClearSmartTagMark(*e);
}

// Both ends are included; a null first starts at the head and a null last runs to the tail.
bool TpsDataChunk::HasSmartTagMarkBetween(TpsElement* first, TpsElement* last) const {
    for (TpsElement* e = first ? first : Head_; e; e = e->Next) {
        if (e->Kind == ekChar && e->SmartTagFlag) return true;
        if (e == last) break;
    }
    return false;
}

bool TpsDataChunk::SmartTagMarkBeforeCursor() const {
    // Takes the nearest character before the cursor, with tags, markers and nodes passed over.
    TpsElement* c = CharBeside(SearchCursor(true), true, false);
    return c && c->SmartTagFlag;
}

std::string TpsDataChunk::GetSmartTagText(int id) const {
    std::string text;
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e->Kind == ekChar && HasSmartTagMark(*e) && e->SmartTagId == id) text += CharToUtf8(e->Char);
    return text;
}

// Finds the first run of the id; first and last are both null when there is none.
bool TpsDataChunk::FindSmartTagRun(int id, TpsElement*& first, TpsElement*& last) const {
    first = last = nullptr;
    for (TpsElement* e = Head_; e; e = e->Next) {
        // Unmarked elements do not end the run, so the range may enclose tags and plain
        // characters. Only a mark with another id does: for marks 4, none, 4, 7, 4 the run of 4
        // ends at the third element.
        if (e->Kind != ekChar || !HasSmartTagMark(*e)) continue;
        if (e->SmartTagId == id) {
            if (!first) first = e;
            last = e;
        } else if (first) {
            break;
        }
    }
    return first != nullptr;
}

bool TpsDataChunk::RemoveFillers() {
    bool removed = false;
    for (TpsElement* e = Head_; e;) {
        if (e->Kind == ekChar && e->Filler) {
            // Deleting frees the element, so the loop goes on from the successor returned, not
            // from e.
            e = DeleteAndNext(e, true);
            removed = true;
        } else {
            e = e->Next;
        }
    }
    return removed;
}

// ---- Linking ----

void TpsDataChunk::LinkBetween(TpsElement* element, TpsElement* prev, TpsElement* next) {
    element->Prev = prev;
    element->Next = next;
    // A null neighbour means the element becomes that end of the chain. prev and next must be
    // adjacent, since nothing between them would be kept.
    if (prev)
        prev->Next = element;
    else
        Head_ = element;
    if (next)
        next->Prev = element;
    else
        Tail_ = element;
}

// The chain takes over the element, which must not be linked in another chain.
void TpsDataChunk::Append(TpsElement* element) {
    PsAssert(element != nullptr, "TpsDataChunk.Append: no element");
    LinkBetween(element, Tail_, nullptr);
}

// Writes the links of the element and of its new neighbours only. An element still linked
// elsewhere has to be unlinked first, as MoveAfter and MoveBefore do.
void TpsDataChunk::InsertAt(TpsElement* element, TpsElement* anchor, bool after) {
    PsAssert(element && anchor, "TpsDataChunk.InsertAt: no element or anchor");
    if (after)
        LinkBetween(element, anchor, anchor->Next);
    else
        LinkBetween(element, anchor->Prev, anchor);
}

void TpsDataChunk::InsertBesideCursor(TpsElement* element, bool before) {
    // The cursor must exist: SearchCursor asserts it.
    InsertAt(element, SearchCursor(true), !before);
}

void TpsDataChunk::PrependTag(std::unique_ptr<TpsHtmlTag> tag) {
    LinkBetween(NewTagElement(std::move(tag)), nullptr, Head_);
}

// With free false the element passes to the caller, who must link it again or free it.
void TpsDataChunk::Unlink(TpsElement* element, bool free) {
    PsAssert(element != nullptr, "TpsDataChunk.Unlink: no element");
    if (element->Prev)
        element->Prev->Next = element->Next;
    else
        Head_ = element->Next;
    if (element->Next)
        element->Next->Prev = element->Prev;
    else
        Tail_ = element->Prev;
    // Cleared so that an element taken out no longer leads back into the chain.
    element->Prev = element->Next = nullptr;
    if (free) FreeElement(element);
}

TpsElement* TpsDataChunk::DeleteAndNext(TpsElement* element, bool free) {
    PsAssert(element != nullptr, "TpsDataChunk.DeleteAndNext: no element");
    // Read before Unlink, which clears the links and may give the element back to the pool.
    TpsElement* next = element->Next;
    Unlink(element, free);
    return next;
}

// Takes the range out and keeps the links inside it, so it can be inserted, wrapped or freed as a
// whole. last must be first itself or follow it in this chain.
void TpsDataChunk::DetachRange(TpsElement* first, TpsElement* last) {
    PsAssert(first && last, "TpsDataChunk.DetachRange: no range");
    TpsElement* before = first->Prev;
    TpsElement* after = last->Next;
    if (before)
        before->Next = after;
    else
        Head_ = after;
    if (after)
        after->Prev = before;
    else
        Tail_ = before;
    first->Prev = nullptr;
    last->Next = nullptr;
}

void TpsDataChunk::FreeElements(TpsElement* first) {
    while (first) {
        // Read before the element is freed, because the pool reuses Next for its free list.
        TpsElement* next = first->Next;
        FreeElement(first);
        first = next;
    }
}

// Both ends are deleted too. The range is detached first, which gives FreeElements a null link to
// stop at.
void TpsDataChunk::DeleteRange(TpsElement* first, TpsElement* last) {
    PsAssert(first && last, "TpsDataChunk.DeleteRange: no range");
    DetachRange(first, last);
    FreeElements(first);
}

void TpsDataChunk::InsertRangeAt(TpsElement* first, TpsElement* last, bool after, TpsElement* anchor) {
    PsAssert(first && last, "TpsDataChunk.InsertRangeAt: no range");
    // An empty chain simply becomes the range, so the anchor is not needed and may be null.
    if (!Head_) {
        first->Prev = nullptr;
        last->Next = nullptr;
        Head_ = first;
        Tail_ = last;
        return;
    }
    PsAssert(anchor != nullptr, "TpsDataChunk.InsertRangeAt: no anchor");
    TpsElement* prev = after ? anchor : anchor->Prev;
    TpsElement* next = after ? anchor->Next : anchor;
    first->Prev = prev;
    last->Next = next;
    if (prev)
        prev->Next = first;
    else
        Head_ = first;
    if (next)
        next->Prev = last;
    else
        Tail_ = last;
}

// The anchor must lie outside the range, since it is used after the range has been taken out.
void TpsDataChunk::MoveRange(TpsElement* first, TpsElement* last, bool after, TpsElement* anchor) {
    DetachRange(first, last);
    InsertRangeAt(first, last, after, anchor);
}

void TpsDataChunk::MoveAfter(TpsElement* element, TpsElement* anchor) {
    // Unlinking would clear the anchor's own links, and the element would then be linked to
    // itself.
    if (element == anchor) return;
    Unlink(element, false);
    InsertAt(element, anchor, true);
}

void TpsDataChunk::MoveBefore(TpsElement* element, TpsElement* anchor) {
    if (element == anchor) return;
    Unlink(element, false);
    InsertAt(element, anchor, false);
}

void TpsDataChunk::InsertChunk(TpsDataChunk& other, TpsElement* anchor, bool after) {
    if (other.IsEmpty()) return;
    TpsElement* first = other.Head_;
    TpsElement* last = other.Tail_;
    // other gives up its elements before they are linked here, so its destructor cannot free them.
    other.Head_ = other.Tail_ = nullptr;
    // No anchor means append. If this chain is empty the anchor stays null, which InsertRangeAt
    // accepts for an empty chain.
    if (!anchor) {
        anchor = Tail_;
        after = true;
    }
    InsertRangeAt(first, last, after, anchor);
}

void TpsDataChunk::InsertChunkAtHead(TpsDataChunk& other) {
    InsertChunk(other, Head_, false);
}

// The new chain owns the elements from first through last, and this chain closes over the gap.
std::unique_ptr<TpsDataChunk> TpsDataChunk::CutRange(TpsElement* first, TpsElement* last) {
    DetachRange(first, last);
    return std::make_unique<TpsDataChunk>(first, last);
}

// Cuts from the head through the element, which is itself included.
std::unique_ptr<TpsDataChunk> TpsDataChunk::CutUpTo(TpsElement* element) {
    return CutRange(Head_, element);
}

// Needs a start tag: from an end tag the partner lies before it, and the range would run
// backwards.
std::unique_ptr<TpsDataChunk> TpsDataChunk::CutBlock(TpsElement* startTag) {
    TpsElement* end = FindMatchingTag(startTag, nullptr);
    PsAssert(end != nullptr, "TpsDataChunk.CutBlock: no matching end tag");
    return CutRange(startTag, end);
}

void TpsDataChunk::CutBlockContent(TpsElement* startTag, std::unique_ptr<TpsDataChunk>& block,
                                   std::unique_ptr<TpsDataChunk>& content) {
    // Afterwards block holds just the two tags and content what stood between them.
    block = CutBlock(startTag);
    content = std::make_unique<TpsDataChunk>();
    // With adjacent tags there is no range to cut, so content stays an empty chain and is never
    // null.
    if (block->Head_->Next != block->Tail_) content = block->CutRange(block->Head_->Next, block->Tail_->Prev);
}

// ---- Element tests ----

bool TpsDataChunk::IsBlankChar(const TpsElement* e) {
    return IsChar(e) && IsBlankCode(e->Char);
}

bool TpsDataChunk::IsSpaceOrTab(const TpsElement* e) {
    return IsChar(e) && IsSpaceCode(e->Char);
}

bool TpsDataChunk::IsWordChar(const TpsElement* e) {
    if (!IsChar(e) || IsSpaceCode(e->Char)) return false;
    // Codes from 0x80 up count as word characters without a look at CharClass, so the cast to char
    // only sees ASCII.
    return e->Char >= 0x80 || CharClass(static_cast<char>(e->Char)) == 2;
}

bool TpsDataChunk::IsTextBlockCode(int code) {
    // The range test relies on the order of the tag codes from tcH1 to tcBlockquote; a code added
    // between them becomes a text block.
    return (code >= tcH1 && code <= tcBlockquote) || code == tcLi || code == tcTd || code == tcTh;
}

bool TpsDataChunk::IsEmptyParagraphTag(TpsElement* e) const {
    // Next is tested first because FindMatchingTag may return null, which would equal a null Next
    // at the end of the chain.
    if (IsTagOf(e, tcP, tkStart)) return e->Next && FindMatchingTag(e, nullptr) == e->Next;
    if (IsTagOf(e, tcP, tkEnd)) return e->Prev && FindMatchingTag(e, nullptr) == e->Prev;
    return false;
}

// Looks only at what stands before e, so it may be asked about an element that is not a character.
bool TpsDataChunk::IsFirstChar(const TpsElement* e) {
    if (!e) return false;
    for (const TpsElement* p = e->Prev; p; p = p->Prev)
        if (p->Kind == ekChar) return false;
    return true;
}

bool TpsDataChunk::IsLastChar(const TpsElement* e) {
    if (!e) return false;
    for (const TpsElement* n = e->Next; n; n = n->Next)
        if (n->Kind == ekChar) return false;
    return true;
}

// The order matters: if second does not come after first, the walk reaches the end or a visible
// element and returns false.
bool TpsDataChunk::IsAdjacentOrBlanksBetween(TpsElement* first, TpsElement* second) const {
    for (TpsElement* e = first ? first->Next : nullptr; e; e = e->Next) {
        if (e == second) return true;
        if (!IsBlankChar(e)) return false;
    }
    return false;
}

bool TpsDataChunk::IsRemovableInlinePair(TpsElement* start, TpsElement* end) const {
    // An a pair is never removable, even with nothing inside.
    if (CodeOf(start) == tcA) return false;
    for (TpsElement* e = start ? start->Next : nullptr; e; e = e->Next) {
        if (e == end) return true;
        // Blanks and images may lie inside; a cursor, a marker or another tag makes the pair count
        // as used.
        if (!IsBlankChar(e) && !IsImageTag(e)) return false;
    }
    return false;
}

bool TpsDataChunk::HoldsNoSelection(TpsElement* start, TpsElement* end) const {
    // One selected tag of the two does not count as a selection; both do, as does any selected
    // element between them.
    if (start->Selected && end->Selected) return false;
    for (TpsElement* e = start->Next; e && e != end; e = e->Next)
        if (e->Selected) return false;
    return true;
}

bool TpsDataChunk::IsEmptyBlockPair(const TpsElement* start, const TpsElement* end) {
    return IsBlockStartTag(start) && IsBlockEndTag(end) && start->Next == end;
}

// ---- Searches ----

TpsElement* TpsDataChunk::FindKind(TpsElementKind kind, bool forward, TpsElement* from) const {
    for (TpsElement* e = Start(from, forward); e; e = Step(e, forward))
        if (e->Kind == kind) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FindKindIn(unsigned kindSet, bool forward, TpsElement* from) const {
    // kindSet has one bit for each kind, so 1 shifted by ekChar joined with 1 shifted by ekNode
    // finds whichever of the two comes first.
    for (TpsElement* e = Start(from, forward); e; e = Step(e, forward))
        if (kindSet & (1u << e->Kind)) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FindTag(int code, uint8_t tagKind, bool forward, TpsElement* from) const {
    for (TpsElement* e = Start(from, forward); e; e = Step(e, forward))
        if (IsTagOf(e, code, tagKind)) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FindTagOfCode(int code, bool forward, TpsElement* from) const {
    for (TpsElement* e = Start(from, forward); e; e = Step(e, forward))
        if (CodeOf(e) == code) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FindById(uint32_t id, bool required) const {
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e->Id == id) return e;
    PsAssert(!required, "TpsDataChunk.FindById: Could not find element");
    return nullptr;
}

TpsElement* TpsDataChunk::FindMarker(int markerId, bool required) const {
    PsAssert(markerId > 0, "TpsDataChunk.FindMarker: marker id must be above 0");
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e->Kind == ekMarker && e->MarkerId == markerId) return e;
    PsAssert(!required, "TpsDataChunk.FindMarker: Could not find marker");
    return nullptr;
}

// Tells which of two elements stands first in the chain. The 0 for neither cannot be mistaken for
// an element, as no element has id 0.
uint32_t TpsDataChunk::FirstOfIds(uint32_t id1, uint32_t id2) const {
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e->Id == id1 || e->Id == id2) return e->Id;
    return 0;
}

TpsElement* TpsDataChunk::FindTagWithId(std::string_view text) const {
    for (TpsElement* e = Head_; e; e = e->Next) {
        std::string value;
        if (IsTag(e) && e->Tag->GetAttribute("id", value) && value == text) return e;
    }
    return nullptr;
}

TpsElement* TpsDataChunk::FindAnchorByName(std::string_view text) const {
    for (TpsElement* e = Head_; e; e = e->Next) {
        std::string value;
        if (IsTagOf(e, tcA, tkStart) && e->Tag->GetAttribute("name", value) && value == text) return e;
    }
    return nullptr;
}

TpsElement* TpsDataChunk::SearchCursor(bool required) const {
    TpsElement* e = FindKind(ekCursor, true, nullptr);
    PsAssert(e || !required, "TpsDataChunk.SearchCursor: Could not find cursor");
    return e;
}

bool TpsDataChunk::Contains(const TpsElement* element) const {
    for (TpsElement* e = Head_; e; e = e->Next)
        if (e == element) return true;
    return false;
}

// Searches forward from a start tag and backward from an end tag, counting nested tags of the same
// code and ignoring other codes. cursorBetween covers the elements passed so far, even when the
// result is null.
TpsElement* TpsDataChunk::FindMatchingTagNotingCursor(TpsElement* tag, TpsElement* limit,
                                                      bool& cursorBetween) const {
    PsAssert(IsTag(tag), "TpsDataChunk.FindMatchingTag: no tag");
    cursorBetween = false;
    const uint8_t kind = tag->Tag->Kind();
    // An empty tag has no partner.
    if (kind == tkEmpty) return nullptr;
    const bool forward = kind == tkStart;
    const int code = tag->Tag->TagCode();
    int depth = 0;
    for (TpsElement* e = Step(tag, forward); e; e = Step(e, forward)) {
        if (e->Kind == ekCursor) cursorBetween = true;
        if (IsTag(e) && e->Tag->TagCode() == code) {
            const uint8_t k = e->Tag->Kind();
            const bool same = forward ? k == tkStart : k != tkStart;
            // For div, div, end div, end div from the first tag, the second raises depth to 1, the
            // first end lowers it to 0 and the second end is the match.
            if (same) {
                ++depth;
            } else if (depth == 0) {
                return e;
            } else {
                --depth;
            }
        }
        // Tested after the match, so the limit itself can still be the partner.
        if (e == limit) return nullptr;
    }
    return nullptr;
}

TpsElement* TpsDataChunk::FindMatchingTag(TpsElement* tag, TpsElement* limit) const {
    bool cursor;
    return FindMatchingTagNotingCursor(tag, limit, cursor);
}

// Starts behind from, without testing it, and looks only at tags of the code. Searching forward
// for the end of a td, a nested td raises depth and its end lowers it, so the end of the cell
// around from is returned.
TpsElement* TpsDataChunk::FindTagAtDepth(int code, uint8_t tagKind, bool forward, TpsElement* from) const {
    int depth = 0;
    for (TpsElement* e = from ? Step(from, forward) : Start(nullptr, forward); e; e = Step(e, forward)) {
        if (CodeOf(e) != code) continue;
        const uint8_t k = e->Tag->Kind();
        if (k == tkStart) {
            if (depth == 0 && tagKind == tkStart) return e;
            ++depth;
        } else if (k == tkEnd) {
            if (depth == 0 && tagKind == tkEnd) return e;
            --depth;
        }
    }
    return nullptr;
}

TpsElement* TpsDataChunk::FindBlockTag(TpsElement* from, bool forward) const {
    for (TpsElement* e = Start(from, forward); e; e = Step(e, forward))
        if (IsBlockTag(e)) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FindBlockStartTag(TpsElement* from, bool forward) const {
    for (TpsElement* e = Start(from, forward); e; e = Step(e, forward))
        if (IsBlockStartTag(e)) return e;
    return nullptr;
}

// Other block tags are passed over, and start and end tags both qualify.
TpsElement* TpsDataChunk::FindTextBlockTag(TpsElement* from, bool forward) const {
    for (TpsElement* e = Start(from, forward); e; e = Step(e, forward))
        if (IsBlockTag(e) && IsTextBlockCode(CodeOf(e))) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FindBlockStart(TpsElement* element, bool required) const {
    TpsElement* start = InnermostBlockStart(element);
    PsAssert(start || !required, "TpsDataChunk.FindBlockStart: no block");
    return start;
}

// Takes the same innermost block as FindBlockStart and then its partner. With required false, both
// a position outside blocks and an unclosed block give null.
TpsElement* TpsDataChunk::FindBlockEnd(TpsElement* element, bool required) const {
    TpsElement* start = FindBlockStart(element, required);
    TpsElement* end = start ? FindMatchingTag(start, nullptr) : nullptr;
    PsAssert(end || !required, "TpsDataChunk.FindBlockEnd: no block end");
    return end;
}

// Starting at Prev keeps a block start tag from being found as its own parent.
TpsElement* TpsDataChunk::FindParentBlockStart(TpsElement* element) const {
    return element ? InnermostBlockStart(element->Prev) : nullptr;
}

TpsElement* TpsDataChunk::FindEnclosingBlockStartOfCode(TpsElement* element, int code, bool required) const {
    int depth = 0;
    for (TpsElement* e = element; e; e = e->Prev) {
        // Only tags of the code move depth, so blocks of other codes around the element are passed
        // over.
        if (CodeOf(e) != code) continue;
        if (e->Tag->Kind() == tkEnd) {
            --depth;
        } else if (e->Tag->Kind() == tkStart) {
            if (depth == 0) return e;
            ++depth;
        }
    }
    PsAssert(!required, "TpsDataChunk.FindEnclosingBlockStartOfCode: no enclosing block");
    return nullptr;
}

TpsElement* TpsDataChunk::FindEnclosingBlockStartWithin(TpsElement* element, int code, int levels) const {
    int level = 1;
    for (TpsElement* e = element ? element->Prev : nullptr; e; e = e->Prev) {
        if (IsBlockEndTag(e)) {
            --level;
        } else if (IsBlockStartTag(e)) {
            if (CodeOf(e) == code && level > 0) return e;
            // levels limits how many enclosing blocks are looked at. From text in a p in a td in a
            // tr in a table, the table is the fourth: 4 finds it, while 3 stops at the tr with
            // null.
            if (level == levels) return nullptr;
            ++level;
        }
    }
    return nullptr;
}

// The nearest block end before the innermost block is taken back to its start tag. Start tags on
// the way are passed over, so the result may lie outside the parent block.
TpsElement* TpsDataChunk::PreviousBlockStart(TpsElement* element) const {
    TpsElement* start = InnermostBlockStart(element);
    if (!start) return nullptr;
    for (TpsElement* e = start->Prev; e; e = e->Prev)
        if (IsBlockEndTag(e)) return FindMatchingTag(e, nullptr);
    return nullptr;
}

TpsElement* TpsDataChunk::NextBlockStart(TpsElement* element, bool& sibling) const {
    sibling = true;
    TpsElement* end = FindBlockEnd(element, false);
    if (!end) return nullptr;
    for (TpsElement* e = end->Next; e; e = e->Next) {
        // Crossing the end of an enclosing block means the next block no longer has the same
        // parent. sibling also stays true when there is no next block, so the result must be
        // checked first.
        if (IsBlockEndTag(e)) sibling = false;
        if (IsBlockStartTag(e)) return e;
    }
    return nullptr;
}

// Only the innermost block counts, not the blocks around it.
bool TpsDataChunk::IsInTextBlock(TpsElement* element) const {
    PsAssert(element != nullptr, "TpsDataChunk.IsInTextBlock: no element");
    TpsElement* start = InnermostBlockStart(element);
    return start && IsTextBlockCode(CodeOf(start));
}

// Only list tags move depth, so the lists closed before the cursor are passed over and the
// innermost open one is returned.
TpsElement* TpsDataChunk::EnclosingListAtCursor() const {
    int depth = 0;
    for (TpsElement* e = SearchCursor(true); e; e = e->Prev) {
        if (IsListEndTag(e)) {
            --depth;
        } else if (IsListStartTag(e)) {
            if (depth == 0) return e;
            ++depth;
        }
    }
    return nullptr;
}

TpsElement* TpsDataChunk::EnclosingLink(TpsElement* element) const {
    if (!element || CodeOf(element) == tcA) return nullptr;
    // Links do not nest in HTML, so the nearest a tag decides: a start tag means the element is
    // inside the link, an end tag that the link is already closed.
    TpsElement* link = FindTagOfCode(tcA, false, element->Prev);
    return IsTagOf(link, tcA, tkStart) ? link : nullptr;
}

bool TpsDataChunk::IsInLink(uint32_t id) const {
    return EnclosingLink(FindById(id, false)) != nullptr;
}

// Reports the inline tags open at the element, innermost first with index 0, and returns their
// number. The walk ends at the nearest block tag, and an empty callback just counts.
int TpsDataChunk::WalkFrom(TpsElement* element, const TWalkCallback& callback) const {
    int balance = 0, index = 0;
    for (TpsElement* e = element; e; e = e->Prev) {
        if (IsBlockTag(e)) break;
        if (IsInlineEndTag(e)) {
            --balance;
        } else if (IsInlineStartTag(e)) {
            // A start tag met while balance is below 0 belongs to an end tag already passed. For
            // b, i, end i, cursor, the end sets balance to -1, i brings it back to 0, and only b
            // is reported.
            if (balance < 0) {
                ++balance;
            } else {
                if (callback) callback(e, index);
                ++index;
            }
        }
    }
    return index;
}

int TpsDataChunk::WalkFromCursor(const TWalkCallback& callback) const {
    return WalkFrom(SearchCursor(true), callback);
}

int TpsDataChunk::WalkFromMarker(int markerId, const TWalkCallback& callback) const {
    return WalkFrom(FindMarker(markerId, true), callback);
}

// The index counts outward from the cursor, 0 being the innermost tag; null means that fewer tags
// are open.
TpsElement* TpsDataChunk::EnclosingInlineTagAtCursor(int index) const {
    TpsElement* found = nullptr;
    WalkFromCursor([&](TpsElement* tag, int i) {
        if (i == index) found = tag;
    });
    return found;
}

int TpsDataChunk::EnclosingInlineTagIndex(int code) const {
    int found = -1;
    WalkFromCursor([&](TpsElement* tag, int i) {
        // A later hit overwrites an earlier one, so of several open tags with the code the
        // outermost gives the index.
        if (CodeOf(tag) == code) found = i;
    });
    return found;
}

bool TpsDataChunk::CursorInEmptyInlinePair() const {
    TpsElement* cursor = SearchCursor(true);
    return IsInlineStartTag(cursor->Prev) && IsInlineEndTag(cursor->Next);
}

TpsElement* TpsDataChunk::FindInlinePair(const TPairTest& test) const {
    for (TpsElement* e = Head_; e; e = e->Next) {
        if (!IsInlineStartTag(e)) continue;
        // Start tags without a partner are passed over and never reach the test.
        TpsElement* end = FindMatchingTag(e, nullptr);
        if (end && test(e, end)) return e;
    }
    return nullptr;
}

TpsElement* TpsDataChunk::FindCrossingInlineTag(TpsElement* first, TpsElement* last, bool& atEnd) const {
    // A matching tag lies outside the stretch when the search, limited to the stretch, fails.
    for (TpsElement* e = first; e; e = e->Next) {
        if (IsInlineStartTag(e) && !FindMatchingTag(e, last)) {
            // True means the partner lies beyond the last element, false that it lies before the
            // first. atEnd is left unchanged when nothing is found.
            atEnd = true;
            return e;
        }
        if (IsInlineEndTag(e) && !FindMatchingTag(e, first)) {
            atEnd = false;
            return e;
        }
        if (e == last) break;
    }
    return nullptr;
}

TpsElement* TpsDataChunk::CustomTagBeforeCursor() const {
    return FindTag(tcCust, tkStart, false, SearchCursor(true));
}

bool TpsDataChunk::NodeBeforeCursor() const {
    return FindKind(ekNode, false, SearchCursor(true)) != nullptr;
}

TpsElement* TpsDataChunk::ImageBesideCursor(bool after) const {
    TpsElement* cursor = SearchCursor(true);
    TpsElement* e = after ? cursor->Next : cursor->Prev;
    return IsImageTag(e) ? e : nullptr;
}

bool TpsDataChunk::CursorNextToBr(bool forward, bool allowBlanks) const {
    for (TpsElement* e = Step(SearchCursor(true), forward); e; e = Step(e, forward)) {
        if (CodeOf(e) == tcBr) return true;
        // A character ends the search, except a blank when blanks are allowed. Tags, markers and
        // nodes are passed over.
        if (IsChar(e) && !(allowBlanks && IsBlankChar(e))) return false;
    }
    return false;
}

TpsElement* TpsDataChunk::EmptyParagraphAfter(TpsElement* element) const {
    PsAssert(element != nullptr, "TpsDataChunk.EmptyParagraphAfter: no element");
    TpsElement* e = element->Next;
    // Returns the start tag of the pair; its end tag is the next element.
    return IsTagOf(e, tcP, tkStart) && IsEmptyParagraphTag(e) ? e : nullptr;
}

TpsElement* TpsDataChunk::EmptyParagraphBefore(TpsElement* element) const {
    PsAssert(element != nullptr, "TpsDataChunk.EmptyParagraphBefore: no element");
    TpsElement* e = element->Prev;
    // Returns the end tag of the pair, not the start tag as EmptyParagraphAfter does.
    return IsTagOf(e, tcP, tkEnd) && IsEmptyParagraphTag(e) ? e : nullptr;
}

// ---- Contents ----

bool TpsDataChunk::HasVisibleCharBetween(TpsElement* first, TpsElement* last) const {
    for (TpsElement* e = first ? first : Head_; e; e = e->Next) {
        // The no-break space counts as a blank here, so a stretch holding nothing else has no
        // visible character.
        if (IsChar(e) && !IsBlankChar(e)) return true;
        if (e == last) break;
    }
    return false;
}

bool TpsDataChunk::HasSeparatorChar() const {
    // Every character that is not part of a word separates: blanks and punctuation alike.
    for (TpsElement* e = Head_; e; e = e->Next)
        if (IsChar(e) && !IsWordChar(e)) return true;
    return false;
}

// With exclusive set, first and last themselves are not tested; otherwise both must be of a
// permitted kind. Running off the end of the chain before last is met also gives true.
bool TpsDataChunk::OnlySkippableBetween(TpsElement* first, TpsElement* last, bool exclusive, bool blanks,
                                        bool markers, bool cursor) const {
    TpsElement* from = exclusive ? (first ? first->Next : nullptr) : first;
    // Covers adjacent elements, which have nothing between them.
    if (exclusive && from == last) return true;
    for (TpsElement* e = from; e; e = e->Next) {
        if (exclusive && e == last) return true;
        const bool ok = (blanks && IsBlankChar(e)) || (markers && IsMarker(e)) || (cursor && IsCursor(e));
        if (!ok) return false;
        if (e == last) return true;
    }
    return true;
}

bool TpsDataChunk::OnlyImagesOrCustomTagsBetween(TpsElement* first, TpsElement* last) const {
    for (TpsElement* e = first; e; e = e->Next) {
        if (IsChar(e)) return false;
        // Only characters and other tags are refused; cursors, markers and nodes do not matter.
        if (IsTag(e) && !IsImageTag(e) && !IsCustomTag(e)) return false;
        if (e == last) break;
    }
    return true;
}

bool TpsDataChunk::HasBlockTagOfCodeBetween(TpsElement* first, TpsElement* last, int code) const {
    for (TpsElement* e = first; e; e = e->Next) {
        if (IsBlockTag(e) && CodeOf(e) == code) return true;
        if (e == last) break;
    }
    return false;
}

// Cannot be const because it narrows the chain to the block for the search. Outside any block, the
// whole chain is searched.
bool TpsDataChunk::BlockHasContent(TpsElement* element) {
    TpsFocusGuard guard(*this);
    FocusBlock(element);
    for (TpsElement* e = Head_; e; e = e->Next)
        if ((IsChar(e) && !IsBlankChar(e)) || IsTagOf(e, tcImg, tkEmpty)) return true;
    return false;
}

int TpsDataChunk::CountTagPairs(int code) const {
    int count = 0;
    for (TpsElement* e = Head_; e; e = e->Next)
        if (IsTagOf(e, code, tkStart)) {
            ++count;
            // Jumping to the end tag leaves nested pairs out: a table inside a table counts as
            // one.
            e = FindMatchingTag(e, nullptr);
            PsAssert(e != nullptr, "TpsDataChunk.CountTagPairs: no matching end tag");
        }
    return count;
}

int TpsDataChunk::CharsBeforeCursor() const {
    TpsElement* cursor = SearchCursor(false);
    // -1 tells a chain without a cursor from a cursor with no characters before it.
    if (!cursor) return -1;
    int n = 0;
    for (TpsElement* e = cursor->Prev; e; e = e->Prev)
        if (IsChar(e)) ++n;
    return n;
}

int TpsDataChunk::CharsAfterCursor(bool countBlanks) const {
    TpsElement* cursor = SearchCursor(false);
    if (!cursor) return -1;
    int n = 0;
    // Without countBlanks, spaces and tabs are left out but a no-break space still counts.
    for (TpsElement* e = cursor->Next; e; e = e->Next)
        if (IsChar(e) && (countBlanks || !IsSpaceOrTab(e))) ++n;
    return n;
}

TpsElement* TpsDataChunk::CharAtIndex(int index, bool skipLeadingBlanks) const {
    PsAssert(index >= 0, "TpsDataChunk.CharAtIndex: index below 0");
    bool leading = skipLeadingBlanks;
    for (TpsElement* e = Head_; e; e = e->Next) {
        if (!IsChar(e)) continue;
        if (leading && IsSpaceOrTab(e)) continue;
        // Only blanks before the first counted character are skipped. For two spaces followed by
        // "ab c", index 2 is the space between b and c.
        leading = false;
        if (index-- == 0) return e;
    }
    return nullptr;
}

TpsElement* TpsDataChunk::NonBlankCharAtIndex(int index) const {
    for (TpsElement* e = Head_; e; e = e->Next)
        if (IsNonBlankChar(e) && index-- == 0) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::FirstNonBlankCharFrom(TpsElement* element, TpsElement* limit) const {
    for (TpsElement* e = element ? element : Head_; e; e = e->Next) {
        // Tested before the limit, so the limit itself can be the result.
        if (IsNonBlankChar(e)) return e;
        if (e == limit) break;
    }
    return nullptr;
}

TpsElement* TpsDataChunk::FirstBlankCharBetween(TpsElement* first, TpsElement* last) const {
    for (TpsElement* e = first ? first : Head_; e; e = e->Next) {
        if (IsSpaceOrTab(e)) return e;
        if (e == last) break;
    }
    return nullptr;
}

TpsElement* TpsDataChunk::FirstNonBlankCharOutsideTables() const {
    for (TpsElement* e = Head_; e; e = e->Next) {
        if (IsTagOf(e, tcTable, tkStart)) {
            TpsElement* end = FindMatchingTag(e, nullptr);
            // A table without an end tag leaves nothing that is known to be outside it.
            if (!end) return nullptr;
            // The loop goes on behind the end tag, so nested tables are jumped over with the outer
            // one.
            e = end;
        } else if (IsNonBlankChar(e)) {
            return e;
        }
    }
    return nullptr;
}

bool TpsDataChunk::EndsWithWordChar() const {
    // Looks at the last character, whatever tags or markers follow it.
    return IsWordChar(FindKind(ekChar, false, nullptr));
}

bool TpsDataChunk::BlankBeforeCursor() const {
    return IsSpaceOrTab(CharBesideCursor(true, false));
}

bool TpsDataChunk::BlankAfterCursor() const {
    return IsSpaceOrTab(CharBesideCursor(false, false));
}

bool TpsDataChunk::BlanksAroundCursor(bool& before, bool& after) const {
    // Each side goes to its own variable, so both are set even when the first is false.
    before = BlankBeforeCursor();
    after = BlankAfterCursor();
    return before && after;
}

std::string TpsDataChunk::ReadWord(TpsElement* element, TpsElement*& last) const {
    PsAssert(IsChar(element) && !IsSpaceOrTab(element), "TpsDataChunk.ReadWord: no word character");
    std::string text;
    last = nullptr;
    // A word is read only as far as its selection state stays the same, so one that is half
    // selected is returned in part.
    const uint8_t selected = element->Selected;
    for (TpsElement* e = element; e; e = e->Next) {
        // The cursor may stand inside a word without ending it; tags, markers and nodes end it.
        if (IsCursor(e)) continue;
        if (!IsNonBlankChar(e) || e->Selected != selected) break;
        text += CharToUtf8(e->Char);
        last = e;
    }
    return text;
}

TpsElement* TpsDataChunk::CharBeside(TpsElement* element, bool backward, bool skipBlanks) const {
    // The element itself is not tested, and everything that is not a character is passed over,
    // block tags included.
    for (TpsElement* e = element ? Step(element, !backward) : nullptr; e; e = Step(e, !backward))
        if (IsChar(e) && !(skipBlanks && IsSpaceOrTab(e))) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::CharBesideCursor(bool backward, bool skipBlanks) const {
    return CharBeside(SearchCursor(true), backward, skipBlanks);
}

TpsElement* TpsDataChunk::CharBesideMarker(int markerId, bool backward, bool skipBlanks) const {
    return CharBeside(FindMarker(markerId, true), backward, skipBlanks);
}

TpsElement* TpsDataChunk::NextCharOrNodeFromCursor(bool forward) const {
    for (TpsElement* e = Step(SearchCursor(true), forward); e; e = Step(e, forward))
        if (IsChar(e) || IsImage(e)) return e;
    return nullptr;
}

bool TpsDataChunk::WordAtCursor(TpsElement*& first, TpsElement*& last) const {
    TpsElement* cursor = SearchCursor(true);
    first = last = nullptr;
    // Going left, last stays at the character next to the cursor while first moves outward. With
    // the cursor between "ab" and "cd", this gives first a and last b; the loop to the right then
    // moves last to d.
    for (TpsElement* c = CharBeside(cursor, true, false); IsWordChar(c); c = CharBeside(c, true, false)) {
        first = c;
        if (!last) last = c;
    }
    for (TpsElement* c = CharBeside(cursor, false, false); IsWordChar(c); c = CharBeside(c, false, false)) {
        // Reached without first only when no word character stood directly before the cursor.
        if (!first) first = c;
        last = c;
    }
    return first != nullptr;
}

TpsElement* TpsDataChunk::FirstWordChar() const {
    for (TpsElement* e = Head_; e; e = e->Next)
        if (IsWordChar(e)) return e;
    return nullptr;
}

TpsElement* TpsDataChunk::LastWordStart() const {
    TpsElement* start = nullptr;
    for (TpsElement* c = FindKind(ekChar, false, nullptr); c; c = CharBeside(c, true, false)) {
        if (!IsWordChar(c)) {
            // Non-word characters are skipped until a word has been met, and then end it. In "one
            // two." the point is skipped and the space ends the search, so the t is returned.
            if (start) break;
            continue;
        }
        start = c;
    }
    return start;
}

TpsElement* TpsDataChunk::SearchWordEnd(TpsElement* wordChar) const {
    PsAssert(IsWordChar(wordChar), "TpsDataChunk.SearchWordEnd: The character does not belong to a word!");
    TpsElement* last = wordChar;
    // Goes from character to character, so tags inside the word do not end it.
    for (TpsElement* c = CharBeside(wordChar, false, false); IsWordChar(c); c = CharBeside(c, false, false))
        last = c;
    return last;
}

} // namespace vorn
