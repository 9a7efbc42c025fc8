#pragma once
// The element chain: the editor's in-memory document. A TpsDataChunk is a doubly linked chain of
// TpsElement records (tags, characters, the cursor, embedded-node placeholders, markers) in
// document order, with a one-level focus that narrows it to a stretch, the editing operations,
// the searches and the HTML and text output. A character element holds one character (a Unicode
// scalar value); output is UTF-8.
//
// Ownership: a chain owns its elements, a tag element its TpsHtmlTag. Elements unlinked without
// being freed belong to whoever unlinked them. Programming errors (a missing element, marker or
// cursor where one is required) raise EpsAssertionFailure; lookups that fail because the document
// is malformed raise EpsHtmlEditException.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/markup/psHtmlTag.h"

namespace vorn {

class TpsDocumentNode; // a laid-out node of the document (nodes/)
class TpsSmartTag;     // a smart-tag handler's data on its marks (smarttags/)
class TpsStyleSheet;
class TpsHtmlEditBase; // the editor, handed through to the style-to-id callback

enum TpsElementKind : uint8_t { ekTag = 0, ekChar = 1, ekCursor = 2, ekNode = 3, ekMarker = 4 };

// One element. Allocated from a process-wide pool, one by one, and never moved.
struct TpsElement {
    uint32_t Id;
    TpsElement* Prev;
    TpsElement* Next;
    uint8_t Selected;
    TpsElementKind Kind;
    union {
        TpsHtmlTag* Tag;       // ekTag: owned by the element
        char32_t Char;         // ekChar
        TpsDocumentNode* Node; // ekNode: not owned
        int32_t MarkerId;      // ekMarker: above 0
    };
    uint8_t SmartTagFlag; // the key of the handler that marked the character
    int32_t SmartTagId;
    TpsSmartTag* SmartTag; // neither owned nor counted
    uint8_t Filler;        // an NBSP the editor put into an empty line itself
};

// The next element id of the process (ids start at 1; 4294967295 is never handed out). Two
// editors may share the process, so the counter is atomic.
uint32_t NextElementId();
// Sets the id (0: a fresh one) and clears everything else (kind character, payload 0).
void InitElement(TpsElement& element, uint32_t id);
void ClearSmartTagMark(TpsElement& element);
TpsElement* NewElement(uint32_t id);
TpsElement* NewCharElement(char32_t ch);
TpsElement* NewTagElement(std::unique_ptr<TpsHtmlTag> tag);
TpsElement* NewCursorElement();
TpsElement* NewMarkerElement(int markerId);
// Kind, selected flag and payload (a tag deeply, a character with its smart-tag mark and filler
// flag); the id kept unless fresh.
TpsElement* CopyElement(const TpsElement* element, bool fresh);
// Frees one element and, for a tag element, its tag; nullptr does nothing.
void FreeElement(TpsElement* element);
bool HasSmartTagMark(const TpsElement& element);
// Elements taken from the pool and not yet freed (for leak checks in tests).
int64_t LiveElementCount();

// Code ranges.
inline bool IsInlineCode(int code) {
    return code >= 0 && code <= 9;
}
inline bool IsBlockCode(int code) {
    return code >= tcH1 && code <= tcTh;
}
// Whether a block of the code may hold text: tables, rows and lists hold only blocks.
inline bool BlockHoldsText(int code) {
    return IsBlockCode(code) && code != tcUl && code != tcOl && code != tcTable && code != tcTr;
}

class TpsDataChunk {
public:
    // (node, chain, placeholder) when the selection flag of an embedded node changed.
    using TSelectNotify = std::function<void(void* node, TpsDataChunk& chain, TpsElement* element)>;
    // (node, chain, start, allow, end): clearing allow keeps an empty inline pair.
    using TPairVeto =
        std::function<void(void* node, TpsDataChunk& chain, TpsElement* start, bool& allow, TpsElement* end)>;
    using TPairTest = std::function<bool(TpsElement* start, TpsElement* end)>;
    // (tag, running index from 0 for the innermost) for each enclosing inline start tag.
    using TWalkCallback = std::function<void(TpsElement* tag, int index)>;
    // Inline style text to a style id (the editor's callback).
    using TStyleToId = std::function<int(TpsHtmlEditBase* editor, const std::string& declarations)>;

    TpsDataChunk() = default;
    // Adopts an unlinked stretch; first's prev and last's next become nil.
    TpsDataChunk(TpsElement* first, TpsElement* last);
    ~TpsDataChunk();
    TpsDataChunk(const TpsDataChunk&) = delete;
    TpsDataChunk& operator=(const TpsDataChunk&) = delete;
    // Takes over every element of the other chain, which is left empty.
    static std::unique_ptr<TpsDataChunk> CreateCopy(TpsDataChunk& other);

    TpsElement* Head() const { return Head_; }
    TpsElement* Tail() const { return Tail_; }
    bool IsEmpty() const { return Head_ == nullptr; }
    static bool IsNilOrEmpty(const TpsDataChunk* chain) { return !chain || chain->IsEmpty(); }
    // Every element with CopyElement(element, false); with clearSelection the copies are unselected.
    std::unique_ptr<TpsDataChunk> Clone(bool clearSelection) const;
    // CRC-32 of the ids of the character elements, each as 4 bytes little-endian, in order.
    uint32_t CharacterFingerprint() const;
    int Count() const;
    // Raises EpsAssertionFailure when the links, head and tail do not agree, an element is of no
    // kind, a tag element has no tag, a marker id is not above 0, a second cursor exists or
    // (unless allowFocus) a focus is left active.
    void CheckConsistency(bool allowFocus = false) const;
    bool IsFocused() const { return SavedHead || SavedTail; }

    // ---- Focus (one level) ----
    bool Focus(TpsElement* first, TpsElement* last);
    void Unfocus();
    void FocusBlock(TpsElement* element);
    bool FocusEnclosingBlock(TpsElement* element);
    bool FocusMarkedBlock(int markerId);
    void FocusMarkedBlockOrChunk(int markerId);
    void FocusCursorBlock();
    bool FocusCursorTable();
    void FocusSmallestBlockContainingAllSelectedElements();

    // ---- Selection flag ----
    bool SetSelected(bool value, uint32_t firstId, uint32_t lastId, bool clearOutside,
                     const TSelectNotify& notify, void* node);
    TpsElement* FirstSelected(bool required) const;
    TpsElement* LastSelected(bool required) const;
    TpsElement* FirstOrLastSelected(bool forward, bool skipBlockTags) const;
    bool HasSelection() const;
    TpsElement* FirstSelectedFrom(TpsElement* element) const;
    TpsElement* FirstSelectedChar(bool required) const;
    TpsElement* LastSelectedChar(bool required) const;
    std::string GetSelectedText() const;
    // The HTML texts of the inline tags that enclose every selected visible character and image
    // (innermost first, as around the first one); empty without either.
    std::vector<std::string> CommonInlineTags(TpsStyleSheet* sheet) const;
    TpsElement* MarkSelectionInBlocks(TpsElement* element, int& markerCounter);

    // ---- Smart-tag marks and fillers ----
    void SetSmartTagMarks(TpsElement* first, TpsElement* last, TpsSmartTag* tag, int id, uint8_t flag);
    void ClearOtherSmartTagMarks(int id);
    bool HasSmartTagMarkBetween(TpsElement* first, TpsElement* last) const;
    bool HasSmartTagMarks() const { return HasSmartTagMarkBetween(nullptr, nullptr); }
    bool SmartTagMarkBeforeCursor() const;
    std::string GetSmartTagText(int id) const;
    bool FindSmartTagRun(int id, TpsElement*& first, TpsElement*& last) const;
    bool RemoveFillers();

    // ---- Linking ----
    void Append(TpsElement* element);
    void InsertAt(TpsElement* element, TpsElement* anchor, bool after);
    void InsertBesideCursor(TpsElement* element, bool before);
    void PrependTag(std::unique_ptr<TpsHtmlTag> tag);
    void Unlink(TpsElement* element, bool free);
    void UnlinkOnly(TpsElement* element) { Unlink(element, false); }
    TpsElement* DeleteAndNext(TpsElement* element, bool free);
    void DetachRange(TpsElement* first, TpsElement* last);
    static void FreeElements(TpsElement* first);
    void DeleteRange(TpsElement* first, TpsElement* last);
    void InsertRangeAt(TpsElement* first, TpsElement* last, bool after, TpsElement* anchor);
    void MoveRange(TpsElement* first, TpsElement* last, bool after, TpsElement* anchor);
    void MoveAfter(TpsElement* element, TpsElement* anchor);
    void MoveBefore(TpsElement* element, TpsElement* anchor);
    void InsertChunk(TpsDataChunk& other, TpsElement* anchor, bool after);
    void InsertChunkAtHead(TpsDataChunk& other);
    std::unique_ptr<TpsDataChunk> CutRange(TpsElement* first, TpsElement* last);
    std::unique_ptr<TpsDataChunk> CutUpTo(TpsElement* element);
    std::unique_ptr<TpsDataChunk> CutBlock(TpsElement* startTag);
    void CutBlockContent(TpsElement* startTag, std::unique_ptr<TpsDataChunk>& block,
                         std::unique_ptr<TpsDataChunk>& content);

    // ---- Characters, text and tags ----
    // UTF-8 text; CR dropped, tab and LF become a space, a space after an appended space dropped.
    void AppendText(std::string_view text);
    // UTF-8 text kept as it is but for CR (style and script content).
    void AppendRawText(std::string_view text);
    void AppendCursor();
    TpsElement* AppendTag(std::unique_ptr<TpsHtmlTag> tag);
    TpsElement* InsertCharAt(char32_t ch, TpsElement* anchor, bool after);
    TpsElement* InsertTagAt(std::unique_ptr<TpsHtmlTag> tag, TpsElement* anchor, bool after);
    TpsElement* InsertCursorAt(TpsElement* anchor, bool after);
    void InsertTextAt(std::string_view text, TpsElement* anchor, bool after);
    // A CR (swallowing an LF after it) becomes "<br />"; every other character an element. Text
    // from the host, keys or the clipboard goes through NormalizeLineEnds (psClipboard.h) first, so
    // that a lone LF is a line break too.
    void InsertTextAtCursor(const TpsHtmlTagStyleCallbacks& callbacks, std::string_view text, bool selected);
    void InsertTagPair(const TpsHtmlTagStyleCallbacks& callbacks, int code, bool after, TpsElement* anchor,
                       std::string_view text);
    void InsertTagPairWithText(std::unique_ptr<TpsHtmlTag> start, std::unique_ptr<TpsHtmlTag> end, bool after,
                               TpsElement* anchor, std::string_view text);
    bool GetTagContentText(int code, std::string& text) const;
    bool SetTagContentText(int code, std::string_view text);
    bool DeleteFirstTagPair(int code);
    bool HasTagPair(int code) const;
    void DeleteTagsOf(int code, uint8_t tagKind);
    void RemoveCustomTags();
    void StripInlineTags(bool withLinks);
    void DeleteFirstOfKind(TpsElementKind kind);
    static std::unique_ptr<TpsHtmlTag> CopyTagOf(const TpsElement* element);
    void ResetTagStyleCache();

    // ---- Markers and the cursor ----
    TpsElement* InsertMarker(int markerId, TpsElement* anchor, bool after);
    void InsertMarkerPair(TpsElement* first, TpsElement* last, int idBefore, int idAfter);
    void MarkElement(TpsElement* element, int idBefore, int idAfter) {
        InsertMarkerPair(element, element, idBefore, idAfter);
    }
    void MarkCursor(int markerId, bool after);
    void PrependMarker(int markerId);
    void AppendMarker(int markerId);
    bool MarkSelection(int idBefore, int idAfter);
    void MarkImage(TpsElement* imageTag, int idBefore, int idAfter);
    void RemoveMarker(int markerId, bool required);
    void RemoveMarkerRange(int lowId, int highId);
    void InsertAtMarker(int markerId, TpsElement* element, bool removeMarker, bool after);
    void InsertCopyAtMarker(int markerId, const TpsElement* element, bool after, bool removeMarker);
    TpsElement* InsertTagAtMarker(std::unique_ptr<TpsHtmlTag> tag, int markerId, bool after,
                                  bool removeMarker);
    void MoveCursor(TpsElement* anchor, bool after);
    void SetCursorAt(TpsElement* anchor, bool after) { MoveCursor(anchor, after); }
    void MoveCursorToMarker(int markerId, bool removeMarker, bool after);

    // ---- Deleting ----
    void DeleteBesideCursor(bool forward);
    void DeleteTopLevelChars();
    void DeleteCharBeforeCursor();
    void DeleteCharAfterCursor();
    void DeleteBrBesideCursor(bool forward);
    void DeleteBetweenMarkers(int firstId, int lastId, bool withMarkers);
    void DeleteMarkedBlock(int markerId);
    void DeleteSelection(const TpsHtmlTagStyleCallbacks& callbacks);
    void EnsureCursorInTextBlock(const TpsHtmlTagStyleCallbacks& callbacks);
    // Puts a br before the element (at the chain's end when null) unless a br ends the line there
    // already (blanks, markers, the cursor and comments after it aside).
    void EndLineBefore(TpsElement* at, const TpsHtmlTagStyleCallbacks& callbacks);
    void RemoveEmptyBlockPairs(TpsElement* start, TpsElement* end);
    void TrimLeadingBlanks(bool withNbsp);
    void TrimTrailingBlanks(bool withNbsp);
    void TrimBlanks(bool withNbsp) {
        TrimLeadingBlanks(withNbsp);
        TrimTrailingBlanks(withNbsp);
    }
    void DeleteUnselectedChars();
    void DeleteUnselectedEmptyTags();
    void DeleteUnselectedBlockTags();
    void DeleteUnselectedInlinePairs();

    // ---- Moving stretches by markers ----
    void MoveBetweenMarkers(int firstId, int lastId, bool removePair, bool removeTarget, bool after,
                            int targetId);
    void MergeBlockAtMarkers(int sourceId, int targetId);
    void SplitBlockAroundMarkers(int firstId, int lastId, bool trimInside);

    // ---- Inline formatting ----
    int WalkFrom(TpsElement* element, const TWalkCallback& callback) const;
    int WalkFromCursor(const TWalkCallback& callback) const;
    int WalkFromMarker(int markerId, const TWalkCallback& callback) const;
    void SplitInlineTagsAt(TpsElement* element);
    void SplitInlineTagsAtMarker(int markerId) { SplitInlineTagsAt(FindMarker(markerId, true)); }
    void SplitCrossingInlineTags(TpsElement* first, TpsElement* last);
    void SplitInlineTagsAtMarkers(int firstId, int lastId);
    void WrapMarkedRange(const TpsHtmlTagStyleCallbacks& callbacks, int firstId, std::string_view tagText,
                         int lastId);
    void WrapMarkedRangeInCustomTag(int firstId, int lastId, const TpsHtmlTagStyleCallbacks& callbacks,
                                    std::string_view sourceText);
    void ApplyInlineStyle(const TpsHtmlTagStyleCallbacks& callbacks, int firstId, const TStyleToId& styleToId,
                          TpsHtmlEditBase* editor, TpsStyleSheet* sheet, std::string_view tagText,
                          int lastId);
    void RemoveInlineTag(int firstId, int lastId, TpsStyleSheet* sheet, std::string_view tagHtml);

    // ---- Clean-up passes (each tells whether it changed anything) ----
    bool TrimLeadingSpaces();
    bool CollapseBlanks();
    bool RemoveEmptyInlinePairs(const TPairVeto& veto, void* node);
    bool RemoveBlankInlinePairs(const TPairVeto& veto, void* node);
    bool UnwrapImageOnlyInlinePairs();
    TpsElement* FindAdjacentBlockEndBefore(TpsElement* element, int code) const;
    TpsElement* FindAdjacentBlockStartAfter(TpsElement* element, int code) const;

    // ---- Element tests (false for nil) ----
    static bool IsTag(const TpsElement* e) { return e && e->Kind == ekTag; }
    static bool IsChar(const TpsElement* e) { return e && e->Kind == ekChar; }
    static bool IsCursor(const TpsElement* e) { return e && e->Kind == ekCursor; }
    static bool IsMarker(const TpsElement* e) { return e && e->Kind == ekMarker; }
    static bool IsEmbeddedNode(const TpsElement* e) { return e && e->Kind == ekNode; }
    static bool IsBlankChar(const TpsElement* e);
    static bool IsSpaceOrTab(const TpsElement* e);
    static bool IsNonBlankChar(const TpsElement* e) { return IsChar(e) && !IsSpaceOrTab(e); }
    static bool IsWordChar(const TpsElement* e);
    static int CodeOf(const TpsElement* e) { return IsTag(e) ? e->Tag->TagCode() : -1; }
    static int TagKindOf(const TpsElement* e) { return IsTag(e) ? e->Tag->Kind() : -1; }
    static bool IsTagOf(const TpsElement* e, int code, uint8_t tagKind) {
        return IsTag(e) && CodeOf(e) == code && e->Tag->Kind() == tagKind;
    }
    static bool IsInlineStartTag(const TpsElement* e) {
        return IsInlineCode(CodeOf(e)) && TagKindOf(e) == tkStart;
    }
    static bool IsInlineEndTag(const TpsElement* e) {
        return IsInlineCode(CodeOf(e)) && TagKindOf(e) == tkEnd;
    }
    static bool IsInlineTag(const TpsElement* e) { return IsInlineStartTag(e) || IsInlineEndTag(e); }
    static bool IsBlockStartTag(const TpsElement* e) {
        return IsBlockCode(CodeOf(e)) && TagKindOf(e) == tkStart;
    }
    static bool IsBlockEndTag(const TpsElement* e) { return IsBlockCode(CodeOf(e)) && TagKindOf(e) == tkEnd; }
    static bool IsBlockTag(const TpsElement* e) { return IsBlockStartTag(e) || IsBlockEndTag(e); }
    static bool IsListStartTag(const TpsElement* e) {
        return IsTagOf(e, tcUl, tkStart) || IsTagOf(e, tcOl, tkStart);
    }
    static bool IsListEndTag(const TpsElement* e) {
        return IsTagOf(e, tcUl, tkEnd) || IsTagOf(e, tcOl, tkEnd);
    }
    static bool IsImageTag(const TpsElement* e) { return CodeOf(e) == tcImg; }
    // An img tag, or the embedded node that stands for it in a laid-out line.
    static bool IsImage(const TpsElement* e) { return IsImageTag(e) || IsEmbeddedNode(e); }
    // A block tag, a line break or an image: the blanks on its two sides are never one run, so
    // a blank typed beside one is kept.
    static bool EndsBlankRun(const TpsElement* e) { return IsBlockTag(e) || CodeOf(e) == tcBr || IsImage(e); }
    static bool IsCustomTag(const TpsElement* e) { return CodeOf(e) == tcCust; }
    static bool IsCustomStartTag(const TpsElement* e) { return IsTagOf(e, tcCust, tkStart); }
    static bool IsCustomEndTag(const TpsElement* e) { return IsTagOf(e, tcCust, tkEnd); }
    static bool IsTextBlockCode(int code);
    bool IsEmptyParagraphTag(TpsElement* e) const;
    static bool IsFirstChar(const TpsElement* e);
    static bool IsLastChar(const TpsElement* e);
    bool IsAdjacentOrBlanksBetween(TpsElement* first, TpsElement* second) const;
    bool IsRemovableInlinePair(TpsElement* start, TpsElement* end) const;
    bool HoldsNoSelection(TpsElement* start, TpsElement* end) const;
    static bool IsEmptyBlockPair(const TpsElement* start, const TpsElement* end);

    // ---- Searches (a nil start: the head forward, the tail backward; the start included) ----
    TpsElement* FindKind(TpsElementKind kind, bool forward, TpsElement* from) const;
    TpsElement* FindKindIn(unsigned kindSet, bool forward, TpsElement* from) const;
    TpsElement* FindTag(int code, uint8_t tagKind, bool forward, TpsElement* from) const;
    TpsElement* FindTagOfCode(int code, bool forward, TpsElement* from) const;
    TpsElement* FindById(uint32_t id, bool required) const;
    TpsElement* FindMarker(int markerId, bool required) const;
    uint32_t FirstOfIds(uint32_t id1, uint32_t id2) const;
    TpsElement* FindTagWithId(std::string_view text) const;
    TpsElement* FindAnchorByName(std::string_view text) const;
    TpsElement* SearchCursor(bool required) const;
    bool HasCursor() const { return SearchCursor(false) != nullptr; }
    bool Contains(const TpsElement* element) const;
    TpsElement* FindMatchingTag(TpsElement* tag, TpsElement* limit) const;
    TpsElement* FindMatchingTagNotingCursor(TpsElement* tag, TpsElement* limit, bool& cursorBetween) const;
    TpsElement* FindTagAtDepth(int code, uint8_t tagKind, bool forward, TpsElement* from) const;
    TpsElement* FindBlockTag(TpsElement* from, bool forward) const;
    TpsElement* FindBlockStartTag(TpsElement* from, bool forward) const;
    TpsElement* FindTextBlockTag(TpsElement* from, bool forward) const;
    TpsElement* FindBlockStart(TpsElement* element, bool required) const;
    TpsElement* FindBlockEnd(TpsElement* element, bool required) const;
    TpsElement* FindParentBlockStart(TpsElement* element) const;
    TpsElement* FindEnclosingBlockStartOfCode(TpsElement* element, int code, bool required) const;
    TpsElement* FindEnclosingBlockStartWithin(TpsElement* element, int code, int levels) const;
    TpsElement* PreviousBlockStart(TpsElement* element) const;
    TpsElement* NextBlockStart(TpsElement* element, bool& sibling) const;
    bool IsInTextBlock(TpsElement* element) const;
    TpsElement* EnclosingListAtCursor() const;
    TpsElement* EnclosingLink(TpsElement* element) const;
    bool IsInLink(uint32_t id) const;
    TpsElement* EnclosingInlineTagAtCursor(int index) const;
    int EnclosingInlineTagIndex(int code) const;
    bool CursorInsideInlineTag(int code) const { return EnclosingInlineTagIndex(code) >= 0; }
    bool CursorInEmptyInlinePair() const;
    TpsElement* FindInlinePair(const TPairTest& test) const;
    TpsElement* FindCrossingInlineTag(TpsElement* first, TpsElement* last, bool& atEnd) const;
    TpsElement* CustomTagBeforeCursor() const;
    bool NodeBeforeCursor() const;
    TpsElement* ImageBesideCursor(bool after) const;
    bool CursorNextToBr(bool forward, bool allowBlanks) const;
    TpsElement* EmptyParagraphAfter(TpsElement* element) const;
    TpsElement* EmptyParagraphBefore(TpsElement* element) const;

    // ---- Contents ----
    bool HasVisibleChar() const { return HasVisibleCharBetween(nullptr, nullptr); }
    bool HasVisibleCharBetween(TpsElement* first, TpsElement* last) const;
    bool HasSeparatorChar() const;
    bool OnlySkippableBetween(TpsElement* first, TpsElement* last, bool exclusive, bool blanks, bool markers,
                              bool cursor) const;
    bool OnlyImagesOrCustomTagsBetween(TpsElement* first, TpsElement* last) const;
    bool HasBlockTagOfCodeBetween(TpsElement* first, TpsElement* last, int code) const;
    bool BlockHasContent(TpsElement* element);
    int CountTagPairs(int code) const;
    int CharsBeforeCursor() const;
    int CharsAfterCursor(bool countBlanks) const;
    TpsElement* CharAtIndex(int index, bool skipLeadingBlanks) const;
    TpsElement* NonBlankCharAtIndex(int index) const;
    TpsElement* FirstNonBlankChar() const { return FirstNonBlankCharFrom(nullptr, nullptr); }
    TpsElement* FirstNonBlankCharFrom(TpsElement* element, TpsElement* limit) const;
    TpsElement* FirstBlankChar() const { return FirstBlankCharBetween(nullptr, nullptr); }
    TpsElement* FirstBlankCharBetween(TpsElement* first, TpsElement* last) const;
    TpsElement* FirstNonBlankCharOutsideTables() const;
    bool EndsWithWordChar() const;
    bool BlankBeforeCursor() const;
    bool BlankAfterCursor() const;
    bool BlanksAroundCursor(bool& before, bool& after) const;
    std::string ReadWord(TpsElement* element, TpsElement*& last) const;

    // ---- Characters beside a position, words, cursor moves ----
    TpsElement* CharBeside(TpsElement* element, bool backward, bool skipBlanks) const;
    TpsElement* CharBesideCursor(bool backward, bool skipBlanks) const;
    TpsElement* CharBesideMarker(int markerId, bool backward, bool skipBlanks) const;
    // The nearest character or image (a step of the cursor) in that direction.
    TpsElement* NextCharOrNodeFromCursor(bool forward) const;
    bool WordAtCursor(TpsElement*& first, TpsElement*& last) const;
    TpsElement* FirstWordChar() const;
    TpsElement* LastWordStart() const;
    TpsElement* SearchWordEnd(TpsElement* wordChar) const;
    void NormalizeCursor();
    bool PlaceCursorAtTextEnd();
    void PlaceCursorAtEnd();
    void CursorBeforeFirstNode();
    bool StepCursorRight();
    bool StepCursorLeft();
    bool WordLeft();
    bool WordRight(bool& moved);
    void CursorLeftOutOfLink();
    void CursorRightOutOfLink();

    // ---- Output ----
    // The HTML of one element. rawText: characters unencoded (the content of style and script).
    static void ElementToHtml(const TpsElement* element, TpsStyleSheet* sheet, std::string& out,
                              bool numericRefs, std::string_view cursorText, bool rawText = false);
    // Every element from first through last (head and tail when nil), appended to a cleared out.
    // Characters inside style and script elements are written as they are (raw text in HTML).
    void ToHtml(TpsElement* first, TpsElement* last, std::string& out, bool numericRefs,
                std::string_view cursorText, TpsStyleSheet* sheet) const;
    void PutNbspIntoEmptyBlocks();
    void RemoveNbspOfEmptyBlocks();
    // The passes a load runs over the body's chain before its layout, so that the document a
    // save writes right after the load is the one every later save writes: a blank before an
    // empty-element tag or a table that has blanks on both sides goes (a space or tab, never an
    // NBSP, which is shown), every empty inline pair goes as a text line would drop it (a named
    // anchor stays), and the NBSP a save put into an empty block comes out.
    void PrepareLoadedBody();
    // The part of PrepareLoadedBody that a save runs too, so that what it writes loads back as
    // itself: the blanks and the empty inline pairs a load would drop go.
    void RemoveWhatALoadDrops();
    // The text lines' veto of RemoveEmptyInlinePairs: a named anchor ("a" with "name") stays.
    static void KeepNamedAnchors(void* node, TpsDataChunk& chain, TpsElement* start, bool& allow,
                                 TpsElement* end);
    void GetPlainText(std::string& out) const;
    void GetText(std::string& out) const;
    void GetTextWithTags(std::string& out) const;

private:
    TpsElement* Start(TpsElement* from, bool forward) const {
        return from ? from : (forward ? Head_ : Tail_);
    }
    static TpsElement* Step(TpsElement* e, bool forward) { return forward ? e->Next : e->Prev; }
    void LinkBetween(TpsElement* element, TpsElement* prev, TpsElement* next);
    TpsElement* InnermostBlockStart(TpsElement* element) const;
    bool FocusBlockAt(TpsElement* element, bool wholeWhenNone);
    bool RemoveInlinePairs(const TPairVeto& veto, void* node, bool blanksAllowed);
    void SplitTagAt(TpsElement* tag, TpsElement* boundary);

    TpsElement* Head_ = nullptr;
    TpsElement* Tail_ = nullptr;
    TpsElement* SavedHead = nullptr;
    TpsElement* SavedTail = nullptr;
    TpsElement* OuterPrev = nullptr;
    TpsElement* OuterNext = nullptr;
};

// Unfocuses the chain when it goes out of scope (operations that focus always unfocus, also when
// they fail).
class TpsFocusGuard {
public:
    explicit TpsFocusGuard(TpsDataChunk& chain) : Chain(chain) {}
    ~TpsFocusGuard() {
        if (Chain.IsFocused()) Chain.Unfocus();
    }
    TpsFocusGuard(const TpsFocusGuard&) = delete;
    TpsFocusGuard& operator=(const TpsFocusGuard&) = delete;

private:
    TpsDataChunk& Chain;
};

// A start tag parsed from a start-tag text and its end tag (a copy of kind end without attributes).
void CreateTagPair(const TpsHtmlTagStyleCallbacks& callbacks, std::string_view tagText,
                   std::unique_ptr<TpsHtmlTag>& start, std::unique_ptr<TpsHtmlTag>& end);
// A start and an end tag of code 28, both holding the custom tag's source text.
void CreateCustomTagPair(const TpsHtmlTagStyleCallbacks& callbacks, std::string_view sourceText,
                         std::unique_ptr<TpsHtmlTag>& start, std::unique_ptr<TpsHtmlTag>& end);

// Image tags: 0 left, 1 right (float), 2 middle, 3 top, 4 bottom; 5 none.
bool IsFloatSide(int value);
int GetImageFloat(TpsHtmlTag* tag, TpsStyleSheet* sheet);
void SetImageAlignment(TpsHtmlTag* tag, int value, TpsStyleSheet* sheet,
                       const TpsDataChunk::TStyleToId& styleToId, TpsHtmlEditBase* editor);
void SetImageFloatStyle(TpsHtmlTag* tag, int value, TpsStyleSheet* sheet,
                        const TpsDataChunk::TStyleToId& styleToId, TpsHtmlEditBase* editor);

// The HTML written for the cursor when the code generator saves the editing position.
inline constexpr std::string_view DefaultEditingPositionComment = "<!-- EDITING POSITION -->";

} // namespace vorn
