// The element chain's editing operations: text and tags, markers and the cursor, deleting,
// moving stretches, splitting and wrapping inline and block tags, the clean-up passes, cursor
// moves, and the image alignment helpers.

#include "htmledit/base/psStrings.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/css/psStyleSheets.h"

namespace vorn {

namespace {
constexpr char32_t NbspChar = 0xA0;

std::unique_ptr<TpsHtmlTag> NewTag(const TpsHtmlTagStyleCallbacks& callbacks, uint8_t kind, int code) {
    return std::make_unique<TpsHtmlTag>(callbacks, kind, code);
}
} // namespace

// The end tag starts as a copy of the parsed start tag, so both carry the same tag code. It then
// loses its attributes and style ids, which belong to the start tag alone.
void CreateTagPair(const TpsHtmlTagStyleCallbacks& callbacks, std::string_view tagText,
                   std::unique_ptr<TpsHtmlTag>& start, std::unique_ptr<TpsHtmlTag>& end) {
    start = std::make_unique<TpsHtmlTag>(callbacks, tagText);
    end = std::make_unique<TpsHtmlTag>(*start);
    end->SetKind(tkEnd);
    end->ClearAttributes();
    end->ResetStyleIds();
}

// Unlike CreateTagPair, the source text is not parsed. It is stored unchanged in both tags, so
// start and end can each give back the text they stand for.
void CreateCustomTagPair(const TpsHtmlTagStyleCallbacks& callbacks, std::string_view sourceText,
                         std::unique_ptr<TpsHtmlTag>& start, std::unique_ptr<TpsHtmlTag>& end) {
    start = NewTag(callbacks, tkStart, tcCust);
    end = NewTag(callbacks, tkEnd, tcCust);
    start->CustomTagText = end->CustomTagText = std::string(sourceText);
}

// ---- Characters, text and tags ----

void TpsDataChunk::AppendText(std::string_view text) {
    // A space before the cursor folds the next one too: saved without the editing position, the
    // cursor writes nothing, and the two would be read back as one.
    const TpsElement* last = Tail_;
    while (IsCursor(last))
        last = last->Prev;
    bool lastSpace = IsChar(last) && last->Char == ' ';
    for (char32_t c : DecodeUtf8ToChars(text)) {
        // Dropping the carriage return before the blank test makes a CR LF pair count as one line
        // feed, and so as one space. The text "a", space, CR, LF, tab, "b" ends up as "a", one
        // space, "b".
        if (c == '\r') continue;
        if (c == '\t' || c == '\n') c = ' ';
        if (c == ' ' && lastSpace) continue;
        lastSpace = c == ' ';
        Append(NewCharElement(c));
    }
}

// Keeps tabs, line feeds and runs of spaces as separate elements, for text whose blanks matter.
// Folding is AppendText's job; here just the carriage return goes, so CR LF leaves one line feed.
void TpsDataChunk::AppendRawText(std::string_view text) {
    for (char32_t c : DecodeUtf8ToChars(text))
        if (c != '\r') Append(NewCharElement(c));
}

void TpsDataChunk::AppendCursor() {
    Append(NewCursorElement());
}

// The chain takes over the tag. The returned element belongs to the chain too and may be used as
// an anchor until it is unlinked.
TpsElement* TpsDataChunk::AppendTag(std::unique_ptr<TpsHtmlTag> tag) {
    TpsElement* e = NewTagElement(std::move(tag));
    Append(e);
    return e;
}

TpsElement* TpsDataChunk::InsertCharAt(char32_t ch, TpsElement* anchor, bool after) {
    PsAssert(anchor != nullptr, "TpsDataChunk.InsertCharAt: no anchor");
    TpsElement* e = NewCharElement(ch);
    InsertAt(e, anchor, after);
    return e;
}

TpsElement* TpsDataChunk::InsertTagAt(std::unique_ptr<TpsHtmlTag> tag, TpsElement* anchor, bool after) {
    PsAssert(anchor != nullptr, "TpsDataChunk.InsertTagAt: no anchor");
    TpsElement* e = NewTagElement(std::move(tag));
    InsertAt(e, anchor, after);
    return e;
}

TpsElement* TpsDataChunk::InsertCursorAt(TpsElement* anchor, bool after) {
    PsAssert(anchor != nullptr, "TpsDataChunk.InsertCursorAt: no anchor");
    TpsElement* e = NewCursorElement();
    InsertAt(e, anchor, after);
    return e;
}

// With after false the anchor stays put, and inserting before it again and again gives text order
// by itself. Nothing is folded or dropped here: blanks, carriage returns and line feeds become
// elements as they come.
void TpsDataChunk::InsertTextAt(std::string_view text, TpsElement* anchor, bool after) {
    PsAssert(anchor != nullptr, "TpsDataChunk.InsertTextAt: no anchor");
    for (char32_t c : DecodeUtf8ToChars(text)) {
        TpsElement* e = NewCharElement(c);
        InsertAt(e, anchor, after);
        if (after) anchor = e; // in text order
    }
}

// Each element goes right before the cursor, so the text comes out in order and the cursor ends up
// behind it, ready for more typing. A cursor must exist.
void TpsDataChunk::InsertTextAtCursor(const TpsHtmlTagStyleCallbacks& callbacks, std::string_view text,
                                      bool selected) {
    TpsElement* cursor = SearchCursor(true);
    const std::u32string chars = DecodeUtf8ToChars(text);
    for (size_t i = 0; i < chars.size(); ++i) {
        TpsElement* e;
        // A carriage return, alone or with a line feed after it, becomes one br tag; a line feed
        // on its own is inserted as a character. "a", CR, LF, "b" gives a, br, b.
        if (chars[i] == '\r') {
            e = NewTagElement(NewTag(callbacks, tkEmpty, tcBr));
            if (i + 1 < chars.size() && chars[i + 1] == '\n') ++i;
        } else {
            e = NewCharElement(chars[i]);
        }
        e->Selected = selected ? 1 : 0;
        InsertAt(e, cursor, false);
    }
}

void TpsDataChunk::InsertTagPair(const TpsHtmlTagStyleCallbacks& callbacks, int code, bool after,
                                 TpsElement* anchor, std::string_view text) {
    InsertTagPairWithText(NewTag(callbacks, tkStart, code), NewTag(callbacks, tkEnd, code), after, anchor,
                          text);
}

// The end tag is placed right after the start tag, and the text is then inserted after the start
// tag, which pushes the end tag along. The whole pair therefore stands on the requested side of
// the anchor, with the text inside.
void TpsDataChunk::InsertTagPairWithText(std::unique_ptr<TpsHtmlTag> start, std::unique_ptr<TpsHtmlTag> end,
                                         bool after, TpsElement* anchor, std::string_view text) {
    PsAssert(anchor && start && end, "TpsDataChunk.InsertTagPairWithText: no anchor or tag");
    TpsElement* s = InsertTagAt(std::move(start), anchor, after);
    TpsElement* e = InsertTagAt(std::move(end), s, true);
    InsertTextAt(text, s, true);
    (void)e;
}

namespace {
// The first start tag of the code and the next end tag of that code after it.
bool FindPair(const TpsDataChunk& chain, int code, TpsElement*& start, TpsElement*& end) {
    start = chain.FindTag(code, tkStart, true, nullptr);
    // Nesting is not counted: for an outer and an inner pair of the same code, the outer start is
    // paired with the inner end. Use FindMatchingTag where nesting matters.
    end = start ? chain.FindTag(code, tkEnd, true, start) : nullptr;
    return start && end;
}
} // namespace

// Returns false with empty text when the pair is missing or holds something other than characters,
// even a marker. An empty pair returns true with empty text, so the result tells the two apart.
bool TpsDataChunk::GetTagContentText(int code, std::string& text) const {
    text.clear();
    TpsElement *start, *end;
    if (!FindPair(*this, code, start, end)) return false;
    for (TpsElement* e = start->Next; e != end; e = e->Next) {
        if (!IsChar(e)) {
            text.clear();
            return false;
        }
        text += CharToUtf8(e->Char);
    }
    return true;
}

bool TpsDataChunk::SetTagContentText(int code, std::string_view text) {
    TpsElement *start, *end;
    if (!FindPair(*this, code, start, end)) return false;
    // In an empty pair start->Next is the end tag and end->Prev the start tag, so without this
    // test the range would run backwards over the pair itself.
    if (start->Next != end) DeleteRange(start->Next, end->Prev);
    TpsElement* anchor = start;
    for (char32_t c : DecodeUtf8ToChars(text))
        if (c != '\r') anchor = InsertCharAt(c, anchor, true);
    return true;
}

// The content between the two tags goes with them, unlike DeleteTagsOf, which takes away the tags
// and leaves what they enclose.
bool TpsDataChunk::DeleteFirstTagPair(int code) {
    TpsElement *start, *end;
    if (!FindPair(*this, code, start, end)) return false;
    DeleteRange(start, end);
    return true;
}

bool TpsDataChunk::HasTagPair(int code) const {
    TpsElement *start, *end;
    return FindPair(*this, code, start, end);
}

// Tags are judged one at a time, without looking for partners. The successor comes from
// DeleteAndNext, because e is freed and its Next may no longer be read.
void TpsDataChunk::DeleteTagsOf(int code, uint8_t tagKind) {
    for (TpsElement* e = Head_; e;)
        e = IsTagOf(e, code, tagKind) ? DeleteAndNext(e, true) : e->Next;
}

void TpsDataChunk::RemoveCustomTags() {
    for (TpsElement* e = Head_; e;)
        e = IsCustomTag(e) ? DeleteAndNext(e, true) : e->Next;
}

void TpsDataChunk::StripInlineTags(bool withLinks) {
    // With withLinks false, link tags stay while the other inline tags go; the enclosed text is
    // kept in both cases.
    for (TpsElement* e = Head_; e;)
        e = IsInlineTag(e) && (withLinks || CodeOf(e) != tcA) ? DeleteAndNext(e, true) : e->Next;
}

void TpsDataChunk::DeleteFirstOfKind(TpsElementKind kind) {
    if (TpsElement* e = FindKind(kind, true, nullptr)) Unlink(e, true);
}

// The copy belongs to the caller and is independent of the chain, so it stays usable after the
// element is deleted.
std::unique_ptr<TpsHtmlTag> TpsDataChunk::CopyTagOf(const TpsElement* element) {
    PsAssert(IsTag(element) && element->Tag, "TpsDataChunk.CopyTagOf: no tag element");
    return std::make_unique<TpsHtmlTag>(*element->Tag);
}

void TpsDataChunk::ResetTagStyleCache() {
    for (TpsElement* e = Head_; e; e = e->Next)
        if (IsTag(e)) e->Tag->ResetStyleIds();
}

// ---- Markers and the cursor ----

TpsElement* TpsDataChunk::InsertMarker(int markerId, TpsElement* anchor, bool after) {
    PsAssert(markerId > 0 && anchor, "TpsDataChunk.InsertMarker: marker id below 1 or no anchor");
    TpsElement* m = NewMarkerElement(markerId);
    InsertAt(m, anchor, after);
    return m;
}

// A negative id leaves that side unmarked. Zero does not: it reaches InsertMarker, which accepts
// ids from 1 up. First and last may be the same element, which then stands between the two
// markers.
void TpsDataChunk::InsertMarkerPair(TpsElement* first, TpsElement* last, int idBefore, int idAfter) {
    if (idBefore >= 0) InsertMarker(idBefore, first, false);
    if (idAfter >= 0) InsertMarker(idAfter, last, true);
}

void TpsDataChunk::MarkCursor(int markerId, bool after) {
    InsertMarker(markerId, SearchCursor(true), after);
}

void TpsDataChunk::PrependMarker(int markerId) {
    LinkBetween(NewMarkerElement(markerId), nullptr, Head_);
}

void TpsDataChunk::AppendMarker(int markerId) {
    Append(NewMarkerElement(markerId));
}

// Both ends of the selection are found before a marker is inserted. With nothing selected the
// chain is left unchanged and the result is false.
bool TpsDataChunk::MarkSelection(int idBefore, int idAfter) {
    TpsElement* first = FirstOrLastSelected(true, true);
    TpsElement* last = FirstOrLastSelected(false, true);
    if (!first || !last) return false;
    InsertMarkerPair(first, last, idBefore, idAfter);
    return true;
}

// Widens the stretch from the image to what belongs to it: first the custom tags directly around
// it, then the link. For link start, custom start, image, custom end, link end, the markers land
// outside the two link tags.
void TpsDataChunk::MarkImage(TpsElement* imageTag, int idBefore, int idAfter) {
    PsAssert(IsImageTag(imageTag), "TpsDataChunk.MarkImage: no image tag");
    TpsElement *first = imageTag, *last = imageTag;
    // Both neighbours must be custom tags; with one alone, the stretch stays at the image, so half
    // a pair is not marked.
    if (IsCustomStartTag(first->Prev) && IsCustomEndTag(last->Next)) {
        first = first->Prev;
        last = last->Next;
    }
    // The nearest link tag behind the image decides. A start tag means the image stands in that
    // link; an end tag means the link was closed before the image and is no concern here.
    TpsElement* link = FindTagOfCode(tcA, false, first->Prev);
    if (IsTagOf(link, tcA, tkStart)) {
        TpsElement* linkEnd = FindTag(tcA, tkEnd, true, imageTag);
        PsAssert(linkEnd != nullptr, "TpsDataChunk.MarkImage: link without end tag");
        first = link;
        last = linkEnd;
    }
    InsertMarkerPair(first, last, idBefore, idAfter);
}

// With required false a missing marker is accepted silently, which suits clean-up code that cannot
// know whether the marker was set.
void TpsDataChunk::RemoveMarker(int markerId, bool required) {
    TpsElement* m = FindMarker(markerId, false);
    PsAssert(m || !required, "TpsDataChunk.RemoveMarker: Could not find marker.");
    if (m) Unlink(m, true);
}

// Both bounds are included, and several markers with the same id all go: 10 and 12 remove the
// markers 10, 11 and 12.
void TpsDataChunk::RemoveMarkerRange(int lowId, int highId) {
    for (TpsElement* e = Head_; e;)
        e = IsMarker(e) && e->MarkerId >= lowId && e->MarkerId <= highId ? DeleteAndNext(e, true) : e->Next;
}

void TpsDataChunk::InsertAtMarker(int markerId, TpsElement* element, bool removeMarker, bool after) {
    TpsElement* m = FindMarker(markerId, true);
    // The element goes in before the marker is removed, since the marker is what holds the
    // position.
    InsertAt(element, m, after);
    if (removeMarker) Unlink(m, true);
}

void TpsDataChunk::InsertCopyAtMarker(int markerId, const TpsElement* element, bool after,
                                      bool removeMarker) {
    // InsertAtMarker takes removeMarker before after, the reverse of this method's own order. Both
    // are bool, so the compiler would not notice a swap.
    InsertAtMarker(markerId, CopyElement(element, true), removeMarker, after);
}

TpsElement* TpsDataChunk::InsertTagAtMarker(std::unique_ptr<TpsHtmlTag> tag, int markerId, bool after,
                                            bool removeMarker) {
    TpsElement* e = NewTagElement(std::move(tag));
    // As in InsertCopyAtMarker, the two flags change places in this call.
    InsertAtMarker(markerId, e, removeMarker, after);
    return e;
}

// Keeps the chain at one cursor: an existing cursor element is moved, and a new one is made just
// when there is none.
void TpsDataChunk::MoveCursor(TpsElement* anchor, bool after) {
    PsAssert(anchor != nullptr, "TpsDataChunk.MoveCursor: no anchor");
    TpsElement* cursor = SearchCursor(false);
    // A cursor that is its own anchor already stands where it should. Unlinking it would take away
    // the position it is to be inserted at.
    if (cursor == anchor) return;
    if (cursor)
        Unlink(cursor, false);
    else
        cursor = NewCursorElement();
    InsertAt(cursor, anchor, after);
}

void TpsDataChunk::MoveCursorToMarker(int markerId, bool removeMarker, bool after) {
    TpsElement* m = FindMarker(markerId, true);
    MoveCursor(m, after);
    if (removeMarker) Unlink(m, true);
}

// ---- Deleting ----

void TpsDataChunk::DeleteBesideCursor(bool forward) {
    TpsElement* cursor = SearchCursor(true);
    // Removes the direct neighbour whatever it is, a character as well as a tag or marker, and
    // does nothing at the end of the chain. The two methods for characters below look for a
    // character and insist on finding one.
    if (TpsElement* e = forward ? cursor->Next : cursor->Prev) Unlink(e, true);
}

void TpsDataChunk::DeleteTopLevelChars() {
    for (TpsElement* e = Head_; e;) {
        if (IsChar(e)) {
            e = DeleteAndNext(e, true);
        } else if (IsTag(e) && e->Tag->Kind() == tkStart) {
            // A matched pair is jumped over as a whole, so text inside it stays: x, b, y, end b, z
            // becomes b, y, end b. After an unmatched start tag the walk goes on with the next
            // element, and characters there count as top level.
            TpsElement* end = FindMatchingTag(e, nullptr);
            e = end ? end->Next : e->Next;
        } else {
            e = e->Next;
        }
    }
}

void TpsDataChunk::DeleteCharBeforeCursor() {
    TpsElement* c = CharBesideCursor(true, false);
    PsAssert(c != nullptr, "TpsDataChunk.DeleteCharBeforeCursor: no character");
    Unlink(c, true);
}

void TpsDataChunk::DeleteCharAfterCursor() {
    TpsElement* c = CharBesideCursor(false, false);
    PsAssert(c != nullptr, "TpsDataChunk.DeleteCharAfterCursor: no character");
    Unlink(c, true);
}

// The search goes on past text and other tags to the first br in the given direction, so the br
// need not be next to the cursor. Without one, nothing changes.
void TpsDataChunk::DeleteBrBesideCursor(bool forward) {
    for (TpsElement* e = Step(SearchCursor(true), forward); e; e = Step(e, forward))
        if (IsTagOf(e, tcBr, tkEmpty)) {
            Unlink(e, true);
            return;
        }
}

void TpsDataChunk::DeleteBetweenMarkers(int firstId, int lastId, bool withMarkers) {
    TpsElement* first = FindMarker(firstId, true);
    TpsElement* last = FindMarker(lastId, true);
    // Markers that are neighbours have nothing between them, and the range would run backwards.
    // The first marker has to stand before the last one.
    if (first->Next != last) DeleteRange(first->Next, last->Prev);
    if (withMarkers) {
        Unlink(first, true);
        Unlink(last, true);
    }
}

void TpsDataChunk::DeleteMarkedBlock(int markerId) {
    TpsElement* m = FindMarker(markerId, false);
    // A missing marker means there is nothing to do. Otherwise the enclosing block goes with its
    // content, so no separate removal of the marker follows.
    if (!m) return;
    TpsElement* start = FindBlockStart(m, true);
    DeleteRange(start, FindBlockEnd(m, true));
}

// Deletes the selected content but keeps tags whose partner is not selected, so that the chain
// stays balanced. Selecting "b" through "c" in the paragraphs "ab" and "cd" leaves two paragraphs,
// "a" and "d": the end tag and the start tag between them both stay.
void TpsDataChunk::DeleteSelection(const TpsHtmlTagStyleCallbacks& callbacks) {
    TpsElement* first = FirstSelected(true);
    // The walk ends at the element after the last selected one, noted before anything is deleted,
    // because the last selected element may itself be freed. It is null when the selection reaches
    // the end of the chain.
    TpsElement* stop = LastSelected(true)->Next;
    for (TpsElement* e = first; e && e != stop;) {
        e->Selected = 0;
        if (IsChar(e)) {
            e = DeleteAndNext(e, true);
            continue;
        }
        if (!IsTag(e)) {
            e = e->Next;
            continue;
        }
        switch (e->Tag->Kind()) {
        case tkEnd:
            // An end tag met here was not removed together with its start tag, so it has to stay
            // to close what remains.
            e = e->Next;
            break;
        case tkEmpty:
            e = DeleteAndNext(e, true);
            break;
        case tkStart: {
            TpsElement* end = FindMatchingTag(e, nullptr);
            // Without a selected end tag the start tag is kept, and the walk goes on into its
            // content, where selected characters are still deleted.
            if (!end || !end->Selected) {
                e = e->Next;
                break;
            }
            // The pair goes with its content; markers, the cursor and placeholders stay in place.
            const bool endIsStop = end->Next == stop;
            TpsElement* next = end->Next;
            for (TpsElement* x = e; x != next;) {
                TpsElement* following = x->Next;
                // The selection mark is cleared on what survives as well, so markers and the
                // cursor inside the pair do not stay selected after the deletion.
                x->Selected = 0;
                if (IsChar(x) || IsTag(x)) Unlink(x, true);
                x = following;
            }
            e = next;
            if (endIsStop) stop = next;
            break;
        }
        default:
            throw EpsHtmlEditException("TpsDataChunk.DeleteSelection: unhandled case!");
        }
    }
    // The cursor survives the deletion, but the block around it may be gone.
    EnsureCursorInTextBlock(callbacks);
}

// Tries the text block ahead first and puts the cursor just inside its beginning, then the one
// behind and its end. If there is neither, a new paragraph is made around the cursor. A chain
// without a cursor is left alone.
void TpsDataChunk::EnsureCursorInTextBlock(const TpsHtmlTagStyleCallbacks& callbacks) {
    TpsElement* cursor = SearchCursor(false);
    if (!cursor) return;
    if (IsInTextBlock(cursor)) return;
    if (TpsElement* next = FindTextBlockTag(cursor->Next, true)) {
        MoveCursor(next, true);
        return;
    }
    if (TpsElement* prev = FindTextBlockTag(cursor->Prev, false)) {
        MoveCursor(prev, false);
        return;
    }
    InsertTagAt(NewTag(callbacks, tkStart, tcP), cursor, false);
    InsertTagAt(NewTag(callbacks, tkEnd, tcP), cursor, true);
}

// Works outwards: once an empty pair is gone, the tags around it may have become neighbours and go
// too. An empty paragraph alone in a div takes the div with it. Tag codes are not compared, so the
// first two tags must be a matching pair, as MergeBlockAtMarkers checks.
void TpsDataChunk::RemoveEmptyBlockPairs(TpsElement* start, TpsElement* end) {
    while (IsBlockStartTag(start) && IsBlockEndTag(end) && start->Next == end) {
        TpsElement* before = start->Prev;
        TpsElement* after = end->Next;
        Unlink(start, true);
        Unlink(end, true);
        start = before;
        end = after;
    }
}

// Null for at means the end of the chain. The br goes directly before at, behind any blanks that
// stand there. If the walk meets nothing but blanks, markers, the cursor and comments up to the
// chain's start, a br is still added.
void TpsDataChunk::EndLineBefore(TpsElement* at, const TpsHtmlTagStyleCallbacks& callbacks) {
    for (TpsElement* e = at ? at->Prev : Tail_; e; e = e->Prev) {
        if (CodeOf(e) == tcBr) return;
        // These elements show nothing that could start a new line, so a br behind them still ends
        // the current one. Anything else means the line is open.
        if (!IsBlankChar(e) && !IsMarker(e) && !IsCursor(e) && CodeOf(e) != tcComment) break;
    }
    TpsElement* br = NewTagElement(NewTag(callbacks, tkEmpty, tcBr));
    if (at)
        InsertAt(br, at, false);
    else
        Append(br);
}

// Stops at the first element that is not a blank, even a tag or marker, so blanks inside a leading
// tag stay. TrimLeadingSpaces is the one that looks past tags.
void TpsDataChunk::TrimLeadingBlanks(bool withNbsp) {
    while (Head_ && (withNbsp ? IsBlankChar(Head_) : IsSpaceOrTab(Head_)))
        Unlink(Head_, true);
}

void TpsDataChunk::TrimTrailingBlanks(bool withNbsp) {
    while (Tail_ && (withNbsp ? IsBlankChar(Tail_) : IsSpaceOrTab(Tail_)))
        Unlink(Tail_, true);
}

void TpsDataChunk::DeleteUnselectedChars() {
    for (TpsElement* e = Head_; e;)
        e = IsChar(e) && !e->Selected ? DeleteAndNext(e, true) : e->Next;
}

void TpsDataChunk::DeleteUnselectedEmptyTags() {
    for (TpsElement* e = Head_; e;)
        e = IsTag(e) && e->Tag->Kind() == tkEmpty && !e->Selected ? DeleteAndNext(e, true) : e->Next;
}

// Start and end tags are judged separately by their own selection mark, without matching them, and
// the content stays.
void TpsDataChunk::DeleteUnselectedBlockTags() {
    for (TpsElement* e = Head_; e;)
        e = IsBlockTag(e) && !e->Selected ? DeleteAndNext(e, true) : e->Next;
}

void TpsDataChunk::DeleteUnselectedInlinePairs() {
    for (bool changed = true; changed;) {
        changed = false;
        for (TpsElement* e = Head_; e; e = e->Next) {
            if (!IsInlineStartTag(e)) continue;
            TpsElement* end = FindMatchingTag(e, nullptr);
            // A pair stays when both its tags are selected or when it holds selected content.
            // Otherwise its two tags go and the content remains for the other passes to deal with.
            if (!end || (e->Selected && end->Selected) || !HoldsNoSelection(e, end)) continue;
            Unlink(end, true);
            Unlink(e, true);
            changed = true;
            // The inner loop cannot go on from e, which has just been freed, so the outer loop
            // starts again at the head until a full walk removes nothing.
            break;
        }
    }
}

// ---- Moving stretches by markers ----

void TpsDataChunk::MoveBetweenMarkers(int firstId, int lastId, bool removePair, bool removeTarget, bool after,
                                      int targetId) {
    PsAssert(firstId > 0 && lastId > 0 && targetId > 0, "TpsDataChunk.MoveBetweenMarkers: marker id below 1");
    TpsElement* first = FindMarker(firstId, true);
    TpsElement* last = FindMarker(lastId, true);
    TpsElement* target = FindMarker(targetId, true);
    // The markers themselves are not moved; they stay at the old place unless removePair is set.
    // The target must stand outside the stretch, since it is the fixed point the stretch is
    // attached to.
    if (first->Next != last) MoveRange(first->Next, last->Prev, after, target);
    if (removePair) {
        Unlink(first, true);
        Unlink(last, true);
    }
    if (removeTarget) Unlink(target, true);
}

// Moves the content of the source's block behind the target marker and drops the emptied block.
// With the target after "ab" in one paragraph and the source before "cd" in the next, one
// paragraph "abcd" remains.
void TpsDataChunk::MergeBlockAtMarkers(int sourceId, int targetId) {
    TpsElement* source = FindMarker(sourceId, true);
    TpsElement* target = FindMarker(targetId, true);
    TpsElement* start = FindBlockTag(source, false);
    TpsElement* end = FindBlockTag(source, true);
    PsAssert(start && end, "TpsDataChunk.MergeBlockAtMarkers: no block around the source");
    // Removed before the content is looked at: otherwise the source marker would make an empty
    // block look filled, and would be moved along with the content.
    Unlink(source, true);
    if (start->Next != end) MoveRange(start->Next, end->Prev, true, target);
    Unlink(target, true);
    // The nearest block tags on both sides of the source need not belong together, for example
    // when another block starts right after the text. Just a real pair may be handed on for
    // removal.
    if (FindMatchingTag(start, nullptr) == end) RemoveEmptyBlockPairs(start, end);
}

// Takes the stretch between the markers out of its block. A paragraph "ab", first marker, X, last
// marker, "cd" becomes a paragraph "ab", then X on its own, then a paragraph "cd". Both markers
// are used up.
void TpsDataChunk::SplitBlockAroundMarkers(int firstId, int lastId, bool trimInside) {
    TpsElement* first = FindMarker(firstId, true);
    TpsElement* last = FindMarker(lastId, true);
    if (trimInside) {
        if (first->Next && first->Next != last) Unlink(first->Next, true);
        // If the first step removed the one element between the markers, last->Prev is now the
        // first marker, and this test keeps it from being deleted.
        if (last->Prev && last->Prev != first) Unlink(last->Prev, true);
    }
    TpsElement* start = FindBlockStart(first, true);
    TpsElement* end = FindMatchingTag(start, nullptr);
    PsAssert(end != nullptr, "TpsDataChunk.SplitBlockAroundMarkers: no block end tag");
    // Both copies are made before anything is deleted. The first branch below may free the start
    // tag, and the second may still need its copy.
    TpsElement* endCopy = NewTagElement(std::make_unique<TpsHtmlTag>(*end->Tag));
    TpsElement* startCopy = NewTagElement(std::make_unique<TpsHtmlTag>(*start->Tag));
    // With nothing worth keeping before the first marker, closing the block there would leave an
    // empty block. Its start is deleted up to and including the marker instead.
    if (OnlySkippableBetween(start->Next, first, false, true, true, true)) {
        DeleteRange(start, first);
        // This copy was never linked into the chain, so it has to be freed here.
        FreeElement(endCopy);
    } else {
        InsertAt(endCopy, first, false);
        Unlink(first, true);
    }
    // The same choice at the other side: the rest of the block is deleted through its end tag if
    // it holds nothing worth keeping, otherwise it is reopened with the start tag copy.
    if (last->Next == end || OnlySkippableBetween(last, end->Prev, false, true, true, true)) {
        DeleteRange(last, end);
        FreeElement(startCopy);
    } else {
        InsertAt(startCopy, last, true);
        Unlink(last, true);
    }
}

// ---- Inline formatting ----

void TpsDataChunk::SplitInlineTagsAt(TpsElement* element) {
    // Closes the inline tags open at the element and reopens them behind it, so that it stands
    // outside them. From b, i, x, E, y, end i, end b comes b, i, x, end i, end b, E, b, i, y, end
    // i, end b.
    PsAssert(element != nullptr, "TpsDataChunk.SplitInlineTagsAt: no position");
    std::vector<TpsElement*> enclosing;
    WalkFrom(element->Prev, [&](TpsElement* tag, int) { enclosing.push_back(tag); });
    // Innermost first: its end copy goes right before the position, its start copy right after.
    TpsElement* before = element;
    for (TpsElement* start : enclosing) {
        TpsElement* end = FindMatchingTag(start, nullptr);
        // A start tag that is never closed has no end tag to copy, so one is made from the start
        // tag, without its attributes.
        TpsElement* endCopy = end ? CopyElement(end, true) : NewTagElement([&] {
            auto t = std::make_unique<TpsHtmlTag>(*start->Tag);
            t->SetKind(tkEnd);
            t->ClearAttributes();
            return t;
        }());
        InsertAt(endCopy, before, false);
        InsertAt(CopyElement(start, true), element, true);
    }
}

void TpsDataChunk::SplitTagAt(TpsElement* tag, TpsElement* boundary) {
    // An end-tag copy goes right before the boundary and a start-tag copy right after it.
    TpsElement* start = IsInlineStartTag(tag) ? tag : FindMatchingTag(tag, nullptr);
    TpsElement* end = IsInlineEndTag(tag) ? tag : FindMatchingTag(tag, nullptr);
    PsAssert(start && end, "TpsDataChunk.SplitCrossingInlineTags: unmatched tag");
    InsertAt(CopyElement(end, true), boundary, false);
    InsertAt(CopyElement(start, true), boundary, true);
}

// Makes each matched inline pair lie wholly inside or wholly outside the stretch. If b opens
// inside and closes behind last, it is closed before last and reopened after it: first, b, x,
// last, y, end b becomes first, b, x, end b, last, b, y, end b. The search starts anew after each
// split, as the split adds tags.
void TpsDataChunk::SplitCrossingInlineTags(TpsElement* first, TpsElement* last) {
    PsAssert(first && last, "TpsDataChunk.SplitCrossingInlineTags: no stretch");
    for (;;) {
        bool atEnd = false;
        TpsElement* tag = FindCrossingInlineTag(first, last, atEnd);
        if (!tag) return;
        // Unmatched tags cannot be split; they are left as they are.
        if (!FindMatchingTag(tag, nullptr)) return;
        SplitTagAt(tag, atEnd ? last : first);
    }
}

void TpsDataChunk::SplitInlineTagsAtMarkers(int firstId, int lastId) {
    SplitCrossingInlineTags(FindMarker(firstId, true), FindMarker(lastId, true));
}

void TpsDataChunk::WrapMarkedRange(const TpsHtmlTagStyleCallbacks& callbacks, int firstId,
                                   std::string_view tagText, int lastId) {
    // Splitting comes first, so that the new pair does not overlap inline pairs that cross a
    // marker.
    SplitInlineTagsAtMarkers(firstId, lastId);
    std::unique_ptr<TpsHtmlTag> start, end;
    CreateTagPair(callbacks, tagText, start, end);
    // The tags go outside the two markers, which therefore end up inside the new pair and can
    // still be found for further steps.
    InsertAt(NewTagElement(std::move(start)), FindMarker(firstId, true), false);
    InsertAt(NewTagElement(std::move(end)), FindMarker(lastId, true), true);
}

void TpsDataChunk::WrapMarkedRangeInCustomTag(int firstId, int lastId,
                                              const TpsHtmlTagStyleCallbacks& callbacks,
                                              std::string_view sourceText) {
    // Works like WrapMarkedRange, but the tag text is kept as it is given, and the arguments come
    // in another order.
    SplitInlineTagsAtMarkers(firstId, lastId);
    std::unique_ptr<TpsHtmlTag> start, end;
    CreateCustomTagPair(callbacks, sourceText, start, end);
    InsertAt(NewTagElement(std::move(start)), FindMarker(firstId, true), false);
    InsertAt(NewTagElement(std::move(end)), FindMarker(lastId, true), true);
}

// Puts a new pair around the marked stretch and takes from the inline tags there what the new
// style already settles. This is needed because a declaration on an inner tag wins over one
// inherited from the new outer tag.
void TpsDataChunk::ApplyInlineStyle(const TpsHtmlTagStyleCallbacks& callbacks, int firstId,
                                    const TStyleToId& styleToId, TpsHtmlEditBase* editor,
                                    TpsStyleSheet* sheet, std::string_view tagText, int lastId) {
    (void)sheet;
    SplitInlineTagsAtMarkers(firstId, lastId);
    TpsElement* first = FindMarker(firstId, true);
    TpsElement* last = FindMarker(lastId, true);
    // An inline pair that closely surrounds the markers, with nothing but blanks or the cursor
    // between, is included in the rewriting, so that applying styles repeatedly does not pile up
    // nested pairs.
    TpsElement* b = first->Prev;
    while (IsBlankChar(b) || IsCursor(b))
        b = b->Prev;
    if (IsInlineStartTag(b)) {
        TpsElement* f = last->Next;
        while (IsBlankChar(f) || IsCursor(f))
            f = f->Next;
        // The test of f matters: for an unmatched b FindMatchingTag gives null, which would equal
        // a null f at the end of the chain.
        if (f && FindMatchingTag(b, nullptr) == f) {
            first = b;
            last = f;
        }
    }
    std::unique_ptr<TpsHtmlTag> newStart, newEnd;
    CreateTagPair(callbacks, tagText, newStart, newEnd);
    const std::string newStyle = newStart->GetAttribute("style");
    const int newCode = newStart->TagCode();
    {
        // The narrowed view lasts for this block. Inside it the walk from Head_ covers just the
        // stretch; after it the chain is whole again for the markers and insertions below.
        TpsFocusGuard guard(*this);
        Focus(first, last);
        for (TpsElement* e = Head_; e;) {
            TpsElement* next = e->Next;
            if (!IsInlineStartTag(e) || !e->Tag->HasAttribute("style")) {
                e = next;
                continue;
            }
            TpsElement* end = FindMatchingTag(e, nullptr);
            // The end tag may be deleted together with e, so next must not point at it.
            if (next == end && end) next = end->Next;
            // What is left of the tag's own style decides its fate: a rest is kept, and without
            // one the pair goes if it has the new tag's code. A tag of another code, such as a
            // link, has a purpose beyond the style and loses just the style.
            const std::string remainder = DeclarationsDifference(newStyle, e->Tag->GetAttribute("style"));
            if (!TrimSpaces(remainder).empty()) {
                // With a callback the rest is stored as a style id, without one as plain attribute
                // text.
                if (styleToId)
                    e->Tag->SetInlineStyleId(styleToId(editor, remainder));
                else
                    e->Tag->SetAttribute("style", remainder);
            } else if (e->Tag->TagCode() == newCode && end) {
                if (next == end) next = end->Next;
                Unlink(end, true);
                Unlink(e, true);
            } else {
                e->Tag->DeleteAttribute("style");
                e->Tag->ResetStyleIds();
            }
            e = next;
        }
    }
    // The markers are looked up again because first and last may by now be the surrounding pair's
    // tags, and those may have been deleted.
    InsertAt(NewTagElement(std::move(newStart)), FindMarker(firstId, true), false);
    InsertAt(NewTagElement(std::move(newEnd)), FindMarker(lastId, true), true);
}

// Works in two steps: first the tag is split at both markers, so that an occurrence reaching
// across one of them gets its own pair inside the stretch, then the pairs inside are removed. Text
// outside the markers keeps its formatting.
void TpsDataChunk::RemoveInlineTag(int firstId, int lastId, TpsStyleSheet* sheet, std::string_view tagHtml) {
    auto isTag = [&](const TpsElement* e) {
        std::string html;
        ElementToHtml(e, sheet, html, false, {});
        // Tags are recognised by their written form, so a tag with other attributes, or the same
        // ones written differently, is not a match.
        return html == tagHtml;
    };
    for (int id : {firstId, lastId}) {
        TpsElement* marker = FindMarker(id, true);
        std::vector<TpsElement*> enclosing;
        WalkFrom(marker->Prev, [&](TpsElement* tag, int) { enclosing.push_back(tag); });
        // Every occurrence around the marker is closed there, one nested in another too: the
        // tags are split from the innermost out through the outermost occurrence.
        size_t through = 0;
        for (size_t i = 0; i < enclosing.size(); ++i)
            if (isTag(enclosing[i])) through = i + 1;
        for (size_t i = 0; i < through; ++i) {
            TpsElement* start = enclosing[i];
            TpsElement* end = FindMatchingTag(start, nullptr);
            if (!end) break;
            InsertAt(CopyElement(end, true), marker, false);
            InsertAt(CopyElement(start, true), marker, true);
        }
    }
    for (bool found = true; found;) {
        found = false;
        TpsElement* last = FindMarker(lastId, true);
        // The walk starts again after each removal, as e is freed. It ends when no matching pair
        // is left between the markers.
        for (TpsElement* e = FindMarker(firstId, true); e && e != last; e = e->Next) {
            if (!IsInlineStartTag(e) || !isTag(e)) continue;
            // The search for the end tag is limited by the last marker, so a pair that closes
            // outside the stretch is left alone.
            TpsElement* end = FindMatchingTag(e, last);
            if (!end || end == last) continue;
            Unlink(end, true);
            Unlink(e, true);
            found = true;
            break;
        }
    }
}

// ---- Clean-up passes ----

bool TpsDataChunk::TrimLeadingSpaces() {
    bool changed = false;
    for (TpsElement* e = Head_; e;) {
        // A blank after an image is not leading: it stands between the image and the text.
        if (IsImage(e)) break;
        if (IsChar(e)) {
            // Tags, markers and the cursor are stepped over, so blanks behind opening tags go as
            // well. The first character that is neither space nor tab ends the pass.
            if (!IsSpaceOrTab(e)) break;
            e = DeleteAndNext(e, true);
            changed = true;
        } else {
            e = e->Next;
        }
    }
    return changed;
}

bool TpsDataChunk::CollapseBlanks() {
    // The blank the cursor follows is the one just typed, or the one a typed blank was folded
    // into: its run keeps it rather than its last blank, which may stand in an inline pair that
    // the next pass takes away, blanks and all.
    TpsElement* typed = nullptr;
    // The typed blank is the nearest character before the cursor, provided it is a blank and no
    // run end stands between them. Tags and markers on the way are passed.
    if (TpsElement* cursor = SearchCursor(false))
        for (TpsElement* e = cursor->Prev; e && !EndsBlankRun(e); e = e->Prev)
            if (IsChar(e)) {
                if (IsSpaceOrTab(e)) typed = e;
                break;
            }
    bool changed = false;
    TpsElement* previous = nullptr;
    for (TpsElement* e = Head_; e;) {
        TpsElement* next = e->Next;
        // A run ends at an image (a blank on each side of one is shown) and at a line end: a blank
        // typed at a line's end is not the same run as a blank after the break or block start.
        if (EndsBlankRun(e)) previous = nullptr;
        if (IsChar(e)) {
            if (IsSpaceOrTab(previous) && IsSpaceOrTab(e)) {
                changed = true;
                // The later blank usually replaces the earlier one; here the earlier one is kept
                // and the later goes. With three blanks and the cursor after the second, the
                // second replaces the first, and then the third is removed.
                if (previous == typed) {
                    Unlink(e, true);
                    e = next;
                    continue;
                }
                Unlink(previous, true);
            }
            // Set for characters alone, so tags and markers between two blanks do not interrupt a
            // run.
            previous = e;
        }
        e = next;
    }
    return changed;
}

bool TpsDataChunk::RemoveInlinePairs(const TPairVeto& veto, void* node, bool blanksAllowed) {
    bool changed = false;
    for (TpsElement* e = Head_; e;) {
        if (!IsInlineStartTag(e)) {
            e = e->Next;
            continue;
        }
        // The pair's end is the first element after its start (blanks passed over when allowed)
        // when that is an end tag of its code: no search to the end of a long chain.
        TpsElement* end = e->Next;
        // Just blanks are passed over. A pair that holds the cursor or a marker is not a
        // candidate, so an empty pair the user is about to type in survives.
        while (blanksAllowed && IsBlankChar(end))
            end = end->Next;
        const bool candidate = IsTagOf(end, CodeOf(e), tkEnd);
        bool allow = candidate;
        // The veto is asked for candidates alone and can clear allow. A refused pair is stepped
        // over once and not asked about again at this point, so the loop moves on.
        if (candidate && veto) veto(node, *this, e, allow, end);
        if (!allow) {
            e = e->Next;
            continue;
        }
        // The neighbours are noted before the deletion, which frees both tags and the blanks
        // between them.
        TpsElement* before = e->Prev;
        TpsElement* next = end->Next;
        DeleteRange(e, end);
        changed = true;
        // The blanks that stood on both sides of the pair are now one run, read back as one.
        if (IsSpaceOrTab(before) && IsSpaceOrTab(next)) next = DeleteAndNext(next, true);
        // The pair around this one may be empty now: it is looked at again, so that one pass
        // leaves no empty pair.
        e = IsInlineStartTag(before) ? before : next;
    }
    return changed;
}

bool TpsDataChunk::RemoveEmptyInlinePairs(const TPairVeto& veto, void* node) {
    return RemoveInlinePairs(veto, node, false);
}

bool TpsDataChunk::RemoveBlankInlinePairs(const TPairVeto& veto, void* node) {
    return RemoveInlinePairs(veto, node, true);
}

// Removes the two tags of a pair that IsRemovableInlinePair accepts and leaves the content. The
// walk goes on inside the former pair, so nested pairs are examined as well.
bool TpsDataChunk::UnwrapImageOnlyInlinePairs() {
    bool changed = false;
    for (TpsElement* e = Head_; e;) {
        TpsElement* end = IsInlineStartTag(e) ? FindMatchingTag(e, nullptr) : nullptr;
        if (end && IsRemovableInlinePair(e, end)) {
            // An empty pair's end is its start's next element, and it goes too.
            TpsElement* next = e->Next == end ? end->Next : e->Next;
            Unlink(end, true);
            Unlink(e, true);
            changed = true;
            e = next;
        } else {
            e = e->Next;
        }
    }
    return changed;
}

// Looks back for the end tag of a block with this code that stands at the same depth, with no text
// between. From the second p in p, a, end p, end div, div, p, the walk counts one start (div) and
// one end (end div), so end p fits. Blanks, markers, the cursor and embedded nodes do not count as
// content.
TpsElement* TpsDataChunk::FindAdjacentBlockEndBefore(TpsElement* element, int code) const {
    int ends = 0, starts = 0;
    for (TpsElement* e = element ? element->Prev : nullptr; e; e = e->Prev) {
        if (IsBlankChar(e) || IsMarker(e) || IsCursor(e) || IsEmbeddedNode(e)) continue;
        if (!IsBlockTag(e)) return nullptr;
        if (IsBlockEndTag(e)) {
            if (CodeOf(e) == code) {
                if (ends == starts) return e;
                continue;
            }
            ++ends;
        } else {
            // Once an end tag has been passed, a start tag means the walk has reached the
            // beginning of a block that holds nothing. That block stands in between, so there is
            // no neighbour.
            if (ends > 0) return nullptr;
            ++starts;
        }
    }
    return nullptr;
}

// The mirror image of FindAdjacentBlockEndBefore. From an end p, passing end div and div counts
// one end and one start, and the p start after them is the result.
TpsElement* TpsDataChunk::FindAdjacentBlockStartAfter(TpsElement* element, int code) const {
    int starts = 0, ends = 0;
    for (TpsElement* e = element ? element->Next : nullptr; e; e = e->Next) {
        if (IsBlankChar(e) || IsMarker(e) || IsCursor(e) || IsEmbeddedNode(e)) continue;
        if (!IsBlockTag(e)) return nullptr;
        if (IsBlockStartTag(e)) {
            if (CodeOf(e) == code) {
                if (starts == ends) return e;
                continue;
            }
            ++starts;
        } else {
            if (starts > 0) return nullptr;
            ++ends;
        }
    }
    return nullptr;
}

// ---- Cursor moves ----

void TpsDataChunk::NormalizeCursor() {
    if (!Head_) {
        AppendCursor();
        return;
    }
    // A blank is just the fallback: the first character that is neither space nor tab is
    // preferred, and a chain without characters uses its head.
    TpsElement* target = FindKind(ekChar, true, nullptr);
    for (TpsElement* e = Head_; e; e = e->Next)
        if (IsChar(e) && !IsSpaceOrTab(e)) {
            target = e;
            break;
        }
    if (!target) target = Head_;
    MoveCursor(target, false);
    TpsElement* cursor = SearchCursor(true);
    // The steps from here can each move the cursor further to the front, before the first embedded
    // node, a link start and a custom tag. Their order matters, since each one searches from where
    // the last left the cursor.
    if (NodeBeforeCursor()) {
        MoveCursor(FindKind(ekNode, true, nullptr), false);
        cursor = SearchCursor(true);
    }
    if (TpsElement* link = FindTag(tcA, tkStart, false, cursor)) {
        MoveCursor(link, false);
        cursor = SearchCursor(true);
    }
    if (TpsElement* custom = FindTag(tcCust, tkStart, false, cursor)) MoveCursor(custom, false);
}

void TpsDataChunk::PlaceCursorAtEnd() {
    // The search runs from the end of the chain. The last br closes the line, so the cursor goes
    // before it; behind it, the cursor would belong to the next line.
    if (TpsElement* br = FindTagOfCode(tcBr, false, nullptr)) {
        MoveCursor(br, false);
        return;
    }
    if (!Head_) {
        AppendCursor();
        return;
    }
    if (!IsCursor(Tail_)) MoveCursor(Tail_, true);
}

bool TpsDataChunk::PlaceCursorAtTextEnd() {
    // Without a character the cursor is left where it is, and the caller learns this from the
    // result.
    if (!FindKind(ekChar, true, nullptr)) return false;
    PlaceCursorAtEnd();
    return true;
}

void TpsDataChunk::CursorBeforeFirstNode() {
    TpsElement* node = FindKind(ekNode, true, nullptr);
    PsAssert(node != nullptr, "TpsDataChunk.CursorBeforeFirstNode: no embedded node");
    MoveCursor(node, false);
}

// A character and an image are each one step: the cursor can stand between an image and the
// blank beside it. The custom tags of a link object go with the image they wrap, so that the
// cursor never lands inside them.
bool TpsDataChunk::StepCursorRight() {
    TpsElement* position = NextCharOrNodeFromCursor(true);
    if (!position) return false;
    if (IsImage(position))
        while (IsCustomEndTag(position->Next))
            position = position->Next;
    MoveCursor(position, true);
    return true;
}

bool TpsDataChunk::StepCursorLeft() {
    TpsElement* position = NextCharOrNodeFromCursor(false);
    if (!position) return false;
    // Custom start tags are passed here whatever was stepped over, so the cursor also gets in
    // front of a link object's opening tags.
    while (IsCustomStartTag(position->Prev))
        position = position->Prev;
    MoveCursor(position, false);
    return true;
}

bool TpsDataChunk::WordLeft() {
    SearchCursor(true);
    // Blanks are crossed first, then a run of characters of one kind, either word characters or
    // others. With the cursor after "foo, bar " one call stops before "bar" and the next before
    // the comma.
    while (IsSpaceOrTab(CharBesideCursor(true, false)))
        StepCursorLeft();
    TpsElement* c = CharBesideCursor(true, false);
    // The result is false when no character is left, though the cursor may already have crossed
    // some blanks.
    if (!c) return false;
    const bool word = IsWordChar(c);
    for (c = CharBesideCursor(true, false); c && !IsSpaceOrTab(c) && IsWordChar(c) == word;
         c = CharBesideCursor(true, false))
        StepCursorLeft();
    return true;
}

// Crosses the run first and the blanks after it, the reverse of WordLeft, so that the cursor lands
// at the start of the next word. The result tells whether a character follows; moved tells whether
// the cursor changed place. At the end of the text the result can be false with moved true.
bool TpsDataChunk::WordRight(bool& moved) {
    moved = false;
    TpsElement* c = CharBesideCursor(false, false);
    if (!c) return false;
    const bool word = IsWordChar(c);
    for (; c && !IsSpaceOrTab(c) && IsWordChar(c) == word; c = CharBesideCursor(false, false))
        moved = StepCursorRight() || moved;
    for (; IsSpaceOrTab(c); c = CharBesideCursor(false, false))
        moved = StepCursorRight() || moved;
    return c != nullptr;
}

void TpsDataChunk::CursorLeftOutOfLink() {
    TpsElement* cursor = SearchCursor(true);
    TpsElement* position = cursor;
    // The walk continues while the position lies in a link or has a custom tag or embedded node
    // before it, so the cursor ends up in front of the whole object. If the condition fails at
    // once, the cursor is not touched.
    while (position->Prev &&
           (IsCustomTag(position->Prev) || IsEmbeddedNode(position->Prev) || EnclosingLink(position)))
        position = position->Prev;
    if (position != cursor) MoveCursor(position, false);
}

void TpsDataChunk::CursorRightOutOfLink() {
    TpsElement* cursor = SearchCursor(true);
    TpsElement* position = cursor;
    while (position->Next &&
           (IsCustomTag(position->Next) || IsEmbeddedNode(position->Next) || EnclosingLink(position)))
        position = position->Next;
    if (position != cursor) MoveCursor(position, true);
}

// ---- Image tags ----

bool IsFloatSide(int value) {
    return value == alLeft || value == alRight;
}

namespace {
int StyleFloat(TpsStyleSheet* sheet, int id) {
    // The value 2 stands for no side, matching "none" in SetImageFloatStyle. It is also the answer
    // for a negative id and for an id the sheet does not know.
    return id >= 0 && sheet->GetStyle(id) ? sheet->GetFloat(id) : 2;
}
} // namespace

// The inline style comes before the class style, and the align attribute is used last, in line
// with how CSS ranks them. The result need not be a side, as the attribute can hold another
// alignment.
int GetImageFloat(TpsHtmlTag* tag, TpsStyleSheet* sheet) {
    PsAssert(tag && sheet, "GetImageFloat: no tag or style sheet");
    const int inlineFloat = StyleFloat(sheet, tag->InlineStyleId());
    if (IsFloatSide(inlineFloat)) return inlineFloat;
    const int classFloat = StyleFloat(sheet, tag->ClassStyleId());
    if (IsFloatSide(classFloat)) return classFloat;
    return tag->GetAlign();
}

// Values 0 to 2 set the float; a value outside that range removes it, which is what
// SetImageAlignment's 3 is for.
void SetImageFloatStyle(TpsHtmlTag* tag, int value, TpsStyleSheet* sheet,
                        const TpsDataChunk::TStyleToId& styleToId, TpsHtmlEditBase* editor) {
    PsAssert(tag && sheet && styleToId, "SetImageFloatStyle: no tag, style sheet or callback");
    // Indexed by value, so the order is fixed. SetImageAlignment passes alLeft and alRight
    // straight through.
    static const char* const floats[] = {"left", "right", "none"};
    const int id = tag->InlineStyleId();
    TpsStyle* style = id >= 0 ? sheet->GetStyle(id) : nullptr;
    // Without an inline style there is no float to remove, and setting one makes a style that
    // holds just the float.
    if (!style) {
        if (value >= 0 && value <= 2)
            tag->SetInlineStyleId(styleToId(editor, std::string("float:") + floats[value]));
        return;
    }
    // The sheet's own style is not altered. The change is made on a copy, and the tag then gets
    // the id belonging to the copy's declarations.
    std::unique_ptr<TpsStyle> copy = CopyStyle(*style);
    if (value >= 0 && value <= 2) {
        copy->SetAttributeAsString("float", floats[value]);
    } else if (copy->Attributes.HasAttribute(ciFloat)) {
        copy->Attributes.DeleteAttribute(ciFloat);
    } else {
        return;
    }
    const std::string declarations = copy->GetInlineDeclarations();
    // If removing the float leaves no declarations, the id becomes -1, which means no inline
    // style.
    tag->SetInlineStyleId(TrimSpaces(declarations).empty() ? -1 : styleToId(editor, declarations));
}

// Picks the weakest means that works. A class float beats the align attribute, so going against it
// needs an inline float: class right with value left gives float:left. With no float from either
// style, the attribute is enough.
void SetImageAlignment(TpsHtmlTag* tag, int value, TpsStyleSheet* sheet,
                       const TpsDataChunk::TStyleToId& styleToId, TpsHtmlEditBase* editor) {
    PsAssert(tag && sheet && styleToId, "SetImageAlignment: no tag, style sheet or callback");
    const int classFloat = StyleFloat(sheet, tag->ClassStyleId());
    const int inlineFloat = StyleFloat(sheet, tag->InlineStyleId());
    if (IsFloatSide(value)) {
        if (IsFloatSide(classFloat)) {
            if (classFloat != value) {
                SetImageFloatStyle(tag, value, sheet, styleToId, editor);
            } else {
                // The class already gives the wanted side, so an inline float would be superfluous
                // or contradict it, and the attribute is not needed either.
                if (IsFloatSide(inlineFloat)) SetImageFloatStyle(tag, 3, sheet, styleToId, editor);
                tag->SetAlign(alRemove);
            }
        } else if (IsFloatSide(inlineFloat)) {
            SetImageFloatStyle(tag, value, sheet, styleToId, editor);
            tag->SetAlign(alRemove);
        } else {
            tag->SetAlign(value);
        }
        return;
    }
    // An inline float to a side would override the new alignment, so it goes first; 3 lies outside
    // the settable values and means removal.
    if (IsFloatSide(inlineFloat)) SetImageFloatStyle(tag, 3, sheet, styleToId, editor);
    tag->SetAlign(value);
}

} // namespace vorn
