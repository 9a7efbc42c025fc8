// A text line: line breaking over the block's chain, positioning and justification, painting of
// text, selection, decorations, list markers and smart-tag underlines, the caret, and the keys
// and mouse messages of the focused line.

#include "htmledit/nodes/psTextNode.h"

#include <QChar>
#include <algorithm>
#include <functional>
#include <limits>

#include "htmledit/base/psGlobals.h"
#include "htmledit/base/psStrings.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/chain/psTableDataAccess.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psBlockNode.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psCaret.h"
#include "htmledit/nodes/psEditorHost.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psListNode.h"
#include "htmledit/nodes/psSkinNode.h"
#include "htmledit/nodes/psSmartTagBlock.h"
#include "htmledit/nodes/psTableNode.h"
#include "htmledit/nodes/psTextSelection.h"

namespace vorn {

namespace {

constexpr int TransformUpper = 1, TransformLower = 2;
constexpr int DecorationLineThrough = 1, DecorationUnderline = 2;

bool IsSpaceOrTabElement(const TpsElement* e) {
    return TpsDataChunk::IsSpaceOrTab(e);
}

bool IsVisibleChar(const TpsElement* e) {
    return TpsDataChunk::IsChar(e) && !TpsDataChunk::IsSpaceOrTab(e);
}

int LengthOr(const TpsCSSAttributeList& list, int id, int fallback) {
    return list.HasAttribute(id) ? GetLengthValue(list, id) : fallback;
}

int ValueOr(const TpsCSSAttributeList& list, int id, int fallback) {
    return list.HasAttribute(id) ? static_cast<int>(GetAttributeValue(list, id)) : fallback;
}

// The messages by which a line takes the cursor (and the caret) from a walk or a query.
bool TakesCaret(int code) {
    switch (code) {
    case pscSelectAtLineStart:
    case pscSelectToLineStart:
    case pscSelectToLineEnd:
    case pscCursorToLineStart:
    case pscCursorToLineEnd:
    case pscCursorAtX:
    case pscCursorToWordLeft:
    case pscCanTakeCursorAtX:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<TpsMessage> ToRoot(int code) {
    return TpsMessage::CreateForRoot(mkInternal, code);
}

// Replaces every embedded node element of the chain by its node's chain, which takes the element's
// selection mark (the selection marks the line's element, not the image's own).
void ExpandNodes(TpsDataChunk& chain, bool copy) {
    for (TpsElement* e = chain.Head(); e;) {
        TpsElement* next = e->Next;
        if (TpsDataChunk::IsEmbeddedNode(e) && e->Node) {
            std::unique_ptr<TpsDataChunk> part = e->Node->GetChunk(copy);
            if (part) {
                for (TpsElement* x = part->Head(); x; x = x->Next)
                    x->Selected = e->Selected;
                chain.InsertChunk(*part, e, false);
            }
            chain.Unlink(e, true);
        }
        e = next;
    }
}

} // namespace

TpsTextNode::TpsTextNode(TpsWindow* parent) : TpsDocumentNode(parent) {
    MouseCursor = crIBeam;
}

TpsTextNode::~TpsTextNode() {
    ReleaseSnapshotPiece();
}

TpsDocumentNode* TpsTextNode::CreateFor(TpsDataChunk*, TpsBlockNode* parent) {
    return AddNodeTo<TpsTextNode>(parent);
}

TpsBlockNode* TpsTextNode::ParentBlock() const {
    return dynamic_cast<TpsBlockNode*>(Parent());
}

// ---- layout

void TpsTextNode::ApplyStyle() {
    TpsAbstractCanvas& canvas = Editor().Canvas();
    StyleStack().BindCanvas(&canvas.StyleFont());
    StyleStack().ApplyToCanvas();
}

int TpsTextNode::TransformChar(char32_t c, int transform) const {
    if (transform == TransformUpper) return static_cast<int>(QChar::toUpper(c));
    if (transform == TransformLower) return static_cast<int>(QChar::toLower(c));
    return static_cast<int>(c);
}

void TpsTextNode::MeasureChar(char32_t c, int& width, int& height) {
    TpsAbstractCanvas& canvas = Editor().Canvas();
    const int transform = ValueOr(StyleStack().ComputedAttributes(), ciTextTransform, 0);
    const TpsPoint extent = canvas.CharExtent(static_cast<char32_t>(TransformChar(c, transform)));
    width = extent.X;
    height = extent.Y;
}

bool TpsTextNode::NarrowBand(int& left, int& width) {
    int bandLeft = left, bandRight = left + width - 1;
    const int parentLeft = Left() - left; // the entries are relative to the node's left
    (void)parentLeft;
    for (const TpsOverlappingWindows::TEntry& f : OverlappingFloats.Items()) {
        // Entries are relative to the node's box; the band is in the parent's coordinates.
        const int fl = Left() + f.Left, fr = fl + f.Width - 1;
        if (fr < bandLeft || fl > bandRight) continue;
        if (fl <= bandLeft && fr >= bandRight) {
            bandRight = bandLeft - 1;
            break;
        }
        if (fl <= bandLeft) {
            bandLeft = fr + 1;
        } else if (fr >= bandRight) {
            bandRight = fl - 1;
        } else if (fl - bandLeft >= bandRight - fr) {
            bandRight = fl - 1;
        } else {
            bandLeft = fr + 1;
        }
    }
    left = bandLeft;
    width = bandRight - bandLeft + 1;
    return width > 0;
}

void TpsTextNode::LayoutChunk(TpsDataChunk& chain) {
    TpsDocumentNode::LayoutChunk(chain);
    TpsBlockNode* parent = ParentBlock();
    PsAssert(parent != nullptr, "TpsTextNode.LayoutChunk: a line needs its block");
    InitStyleStack();
    ApplyStyle();
    TpsAbstractCanvas& canvas = Editor().Canvas();
    canvas.SetLetterSpacing(0);
    const TpsCSSAttributeList& attributes = StyleStack().ComputedAttributes();
    Align = GetTextAlign(attributes);
    Space = LengthOr(attributes, ciWordSpacing, 0) + canvas.CharExtent(' ').X +
            2 * LengthOr(attributes, ciLetterSpacing, 0);

    int top = 0, left = 0, right = 0;
    parent->GetLineMetrics(top, left, right);
    const int bandLeft = left, bandWidth = right - left + 1;
    SetBounds(left, top, bandWidth, 1);

    // Below every float the whole band is free: a line that still cannot take its first item
    // takes it there anyway, so that the search for room ends.
    int belowFloats = std::numeric_limits<int>::min();
    for (TpsWindow* f : Root()->FloatingWindows())
        belowFloats = std::max(belowFloats, f->AbsoluteBottom() - parent->AbsoluteTop());

    int tryHeight = 1;
    bool force = false;
    for (;;) {
        StyleStack().RestoreState(1);
        ApplyStyle();
        int l = bandLeft, w = bandWidth;
        SetBounds(l, Top(), w, tryHeight);
        OverlappingFloats.Refresh(*this, false);
        // A band that is empty below every float stays empty (the block itself has no room, as
        // in cells narrowed to nothing by nesting): moving down would never end, so the line is
        // laid out there as it is and takes its first item.
        const bool noRoom = !NarrowBand(l, w);
        if (noRoom && Top() <= belowFloats) {
            SetBounds(bandLeft, Top() + 1, bandWidth, 1);
            tryHeight = 1;
            continue;
        }
        if (noRoom) {
            l = bandLeft;
            w = bandWidth;
            force = true;
        }
        SetBounds(l, Top(), w, 1);
        const TLineResult result = LayoutLine(chain, force);
        if (noRoom && result != lrFailed) break;
        if (result == lrFailed) {
            UndoAttempt(chain);
            // Below every float more room never comes: the next attempt takes its first item.
            if (Top() > belowFloats) {
                force = true;
                continue;
            }
            SetBounds(bandLeft, Top() + 1, bandWidth, 1);
            tryHeight = 1;
            continue;
        }
        if (result == lrTakeAsIs) break;
        const int height = Height();
        SetBounds(bandLeft, Top(), bandWidth, height);
        OverlappingFloats.Refresh(*this, true);
        int l2 = bandLeft, w2 = bandWidth;
        const bool usable = NarrowBand(l2, w2);
        if (usable && l2 == l && w2 == w) {
            SetBounds(l, Top(), w, height);
            break;
        }
        UndoAttempt(chain);
        if (usable && height > tryHeight) {
            tryHeight = height;
        } else {
            SetBounds(bandLeft, Top() + 1, bandWidth, 1);
            tryHeight = 1;
        }
    }
    if (!Line) Line = std::make_unique<TpsDataChunk>();
    FinishFloats();
    LineItems.Trim();
    AddLinkHints();
    StyleStack().SaveState(2);
    NoteListMarker();
    Flags.SetFlag(wfBeingLaidOut, false);
}

void TpsTextNode::AddLinkHints() {
    for (TpsElement* e = Line->Head(); e; e = e->Next) {
        if (TpsDataChunk::CodeOf(e) != tcA || e->Tag->Kind() != tkStart) continue;
        // The characters of the link on this line.
        TpsRect box{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), -1, -1};
        for (TpsElement* x = e->Next; x; x = x->Next) {
            if (TpsDataChunk::CodeOf(x) == tcA && x->Tag->Kind() == tkEnd) break;
            if (!TpsDataChunk::IsChar(x)) continue;
            const int i = ItemOfElement(x);
            if (i < 0) continue;
            const TpsLineItem& item = LineItems.Item(i);
            box.Left = std::min(box.Left, item.X);
            box.Top = std::min(box.Top, item.Y);
            box.Right = std::max(box.Right, item.X + item.Width - 1);
            box.Bottom = std::max(box.Bottom, item.Y + item.Height - 1);
        }
        if (box.Right < box.Left) continue;
        bool canShow = true;
        auto settings = std::make_unique<TpsHintSettings>();
        std::string text = e->Tag->GetAttribute("href");
        Editor().OnQueryLinkHint(*e->Tag, canShow, *settings, text);
        if (canShow)
            AddHintArea(
                std::make_unique<TpsRectangularHintTriggerArea>(this, text, std::move(settings), box));
    }
}

bool TpsTextNode::LinkCharAt(int x) {
    if (!Line) return false;
    for (int i = 0; i < LineItems.CharCount(); ++i) {
        const TpsLineItem& item = LineItems.CharItem(i);
        if (x >= item.X && x < item.X + item.Width) return Line->EnclosingLink(item.Element) != nullptr;
    }
    return false;
}

// Takes elements off the head of the block's remaining chain while they fit on the line, a word
// at a time: a word is counted once it ends and fits (after a space when it is not the first),
// else it goes back to the next line; one wider than the band or the longest word allowed breaks
// inside instead. Inline tags push and pop their styles, a br ends the line after it, a block's
// start tag (a list's or item's end tag) before it, an img is placed inline or as a float. The node's
// counters (words, their width, the floats' and inline images' widths) and its line items fill as it goes.
class TpsTextNode::TLineBreaker {
public:
    TLineBreaker(TpsTextNode& node, TpsDataChunk& chain, bool force)
        : Node(node), Chain(chain), Canvas(node.Editor().Canvas()), Force(force), Remaining(node.Width()),
          MaxWord(node.Editor().MaxWordWidth()) {
        Canvas.SetLetterSpacing(0);
        Node.LineItems.Clear();
        Node.Words = Node.WordsWidth = Node.LeftFloat = Node.RightFloat = Node.ImagesWidth = 0;
        int bandTop = 0, bandLeft = 0, bandRight = 0;
        Node.ParentBlock()->GetLineMetrics(bandTop, bandLeft, bandRight);
        FullBand = bandRight - bandLeft + 1;
        Descent = Canvas.TextDescent();
    }

    // Walks the chain until the line is full or the chain ends.
    void Run() {
        for (TpsElement* e = Chain.Head(); e && State != TState::Full; e = e->Next)
            Take(e);
        if (State == TState::InWord) EndWord(false);
        // The chain ran out before the line did: the line takes all of it.
        if (State != TState::Full) LastTaken = Chain.Tail();
    }

    // The last element the line keeps; nullptr when it keeps none.
    TpsElement* Last() const { return LastTaken; }
    // The tallest word or inline image (1 at least).
    int LineHeight() const { return Height; }
    // A first character wider than the whole band closed the line: it is laid out as it is.
    bool TooWide() const { return FirstTooWide; }

private:
    // Between words, inside an open word (its items placed, the word not yet counted), or full.
    enum class TState { BetweenWords, InWord, Full };

    void Take(TpsElement* e) {
        if (TpsDataChunk::IsTag(e)) {
            TakeTag(e);
        } else if (!TpsDataChunk::IsChar(e)) {
            LastTaken = e;
        } else if (IsSpaceOrTabElement(e)) {
            // A blank ends the open word; when that word does not fit, the line is full.
            if (State == TState::InWord && !EndWord(false)) return;
            LastTaken = e;
        } else {
            TakeLetter(e);
        }
    }

    void TakeTag(TpsElement* e) {
        const int code = TpsDataChunk::CodeOf(e);
        const uint8_t kind = e->Tag->Kind();
        if (IsInlineCode(code) && (kind == tkStart || kind == tkEnd)) {
            if (kind == tkStart)
                EnterInline(*e->Tag);
            else
                LeaveInline();
            LastTaken = e;
        } else if ((kind == tkStart && IsBlockCode(code)) ||
                   (kind == tkEnd && code >= tcUl && code <= tcLi)) {
            // A block begins (a list or item ends): the line ends before the tag. A line never
            // takes a block's start tag: after a comment (a line of its own) the block, a cell
            // among them, is still a node of its own.
            if (State == TState::InWord) EndWord(false);
            State = TState::Full;
        } else if (code == tcBr) {
            if (State == TState::InWord) EndWord(false);
            if (State != TState::Full) LastTaken = e;
            State = TState::Full;
        } else if (code == tcImg) {
            PlaceImage(e);
        } else {
            LastTaken = e;
        }
    }

    // The tag's own, class and inline styles, an empty style for each it lacks (popped as three).
    void EnterInline(TpsHtmlTag& tag) {
        TpsStyleStack& stack = Node.StyleStack();
        const int empty = Node.Editor().StyleSheet().InternalEmptyId();
        stack.PushStyle(tag.TagStyleId() == -1 ? empty : tag.TagStyleId());
        stack.PushStyle(tag.ClassStyleId() == -1 ? empty : tag.ClassStyleId());
        stack.PushStyle(tag.InlineStyleId() == -1 ? empty : tag.InlineStyleId());
        Node.ApplyStyle();
        Descent = Canvas.TextDescent();
    }

    void LeaveInline() {
        for (int i = 0; i < 3; ++i)
            Node.StyleStack().Pop();
        Node.ApplyStyle();
        Descent = Canvas.TextDescent();
    }

    void TakeLetter(TpsElement* e) {
        const int letterSpacing = LengthOr(Node.StyleStack().ComputedAttributes(), ciLetterSpacing, 0);
        int w = 0, h = 0;
        Node.MeasureChar(e->Char, w, h);
        if (State == TState::InWord)
            ExtendWord(e, letterSpacing, w, h);
        else
            StartWord(e, letterSpacing, w, h);
    }

    void StartWord(TpsElement* e, int letterSpacing, int w, int h) {
        State = TState::InWord;
        WordFirst = e;
        WordWidth = w;
        WordHeight = h;
        // Where the styles go back to when the word moves to the next line.
        Node.StyleStack().SaveState(3);
        Node.LineItems.AddChar(letterSpacing, -1, e, Descent, true, h, w);
        LastTaken = e;
        if (Node.Words == 0 && FullBand < w) {
            // The first character of a line is placed even when the block is narrower.
            EndWord(true);
            State = TState::Full;
            FirstTooWide = true;
        }
    }

    void ExtendWord(TpsElement* e, int letterSpacing, int w, int h) {
        WordWidth += letterSpacing + w;
        const bool fits = Remaining >= WordWidth + GapBeforeWord();
        if (!fits && (WordWidth > FullBand || WordWidth > MaxWord)) {
            // Broken inside: this character begins the next line.
            WordWidth -= letterSpacing + w;
            LastTaken = e->Prev;
            EndWord(false);
            State = TState::Full;
            return;
        }
        WordHeight = std::max(WordHeight, h);
        Node.LineItems.AddChar(letterSpacing, -1, e, Descent, false, h, w);
        LastTaken = e;
    }

    // Counts the open word when it fits (or when forced, or as the forced line's first word);
    // else the word and the styles it opened go back to the next line and the line is full.
    bool EndWord(bool forced) {
        State = TState::BetweenWords;
        const int need = WordWidth + GapBeforeWord();
        if (need <= Remaining || forced || (Force && Node.Words == 0)) {
            ++Node.Words;
            Remaining -= need;
            Node.WordsWidth += WordWidth;
            Height = std::max(Height, WordHeight);
            return true;
        }
        Node.StyleStack().RestoreState(3);
        Node.LineItems.RemoveLastWord();
        LastTaken = WordFirst == Chain.Head() ? nullptr : WordFirst->Prev;
        State = TState::Full;
        return false;
    }

    int GapBeforeWord() const { return Node.Words > 0 ? Node.Space : 0; }

    // An img: inline in the line, or a float beside it (deferred below the line when it cannot
    // go here). The element becomes the skin's placeholder.
    void PlaceImage(TpsElement* image) {
        std::unique_ptr<TpsSkinNode> owned = CreateImageSkin(image, Node);
        TpsSkinNode* skin = owned.get();
        const bool floating = skin->Flags.GetFlag(wfFloating);
        if (State == TState::InWord && !floating && !EndWord(false)) return;
        if (floating)
            Node.Root()->AddChild(std::move(owned));
        else
            Node.AddChild(std::move(owned));
        skin->LayoutChunk(Chain);
        TpsImageNode& imageNode = skin->ImageNode();
        const int content = Node.ParentBlock()->ContentWidth();
        // Downsized to the block's content width, frame counted.
        if (skin->Width() > content && Node.Editor().DownsizingEnabled())
            imageNode.Downsize(std::max(1, content - imageNode.FrameWidth()));
        const int w = skin->Width(), h = skin->Height();
        if (floating) {
            PlaceFloat(*skin, imageNode, w);
        } else {
            const bool emptyLine =
                Node.LineItems.Count() == 0 && Node.Words == 0 && Node.LeftFloat == 0 && Node.RightFloat == 0;
            // The first item of an empty line is placed even when wider than the band.
            if (Remaining < w && !(emptyLine || Force)) {
                Node.RemoveChild(skin);
                State = TState::Full;
                return;
            }
            Node.LineItems.AddNode(Node.Width() - Remaining, 0, skin, h, w);
            Remaining -= w;
            Node.ImagesWidth += w;
            Height = std::max(Height, h);
        }
        imageNode.Embed(Chain);
        Node.Embedded.push_back(image);
        Node.EmbedsNodes = true;
        LastTaken = image;
    }

    // A floating image at the line's left (right) edge beside the floats placed before; one that
    // does not fit, or would come after characters, waits for the end of the layout.
    void PlaceFloat(TpsSkinNode& skin, TpsImageNode& image, int w) {
        Node.Docked.push_back(&skin);
        const bool left = image.ImageFloatSide() == ifsLeft;
        const bool charsBefore = Node.LineItems.CharCount() > 0;
        TpsWindow* root = Node.Root();
        const int lineLeft = Node.AbsoluteLeft() - root->AbsoluteLeft();
        const int x = left ? lineLeft + Node.LeftFloat : lineLeft + Node.Width() - Node.RightFloat - w;
        skin.SetPos(x, Node.AbsoluteTop() - root->AbsoluteTop());
        const bool deferred =
            left ? (charsBefore || w > Remaining) : (w > Remaining || (Node.Words == 0 && charsBefore));
        if (deferred) {
            skin.Flags.SetFlag(wfFloatToPlace, true);
            return;
        }
        (left ? Node.LeftFloat : Node.RightFloat) += w;
        Remaining -= w;
        if (Node.Words == 0) {
            // Placed before any word: later attempts of this layout keep it.
            Node.Finalized.push_back(&skin);
            Node.Docked.pop_back();
        }
    }

    TpsTextNode& Node;
    TpsDataChunk& Chain;
    TpsAbstractCanvas& Canvas;
    const bool Force; // the line must take its first item wherever it is
    int Remaining;    // the band's width not yet taken
    const int MaxWord;
    int FullBand = 0; // the block's whole line band, floats ignored
    int Descent = 0;  // of the current font, for the characters' items
    TState State = TState::BetweenWords;
    bool FirstTooWide = false;
    int Height = 1;
    TpsElement* WordFirst = nullptr;
    int WordWidth = 0, WordHeight = 0;
    TpsElement* LastTaken = nullptr;
};

namespace {

// Whether visible text comes before the chain's next block tag.
bool TextBeforeNextBlock(const TpsDataChunk& chain) {
    for (TpsElement* x = chain.Head(); x; x = x->Next) {
        if (TpsDataChunk::IsBlockTag(x)) return false;
        if (IsVisibleChar(x)) return true;
    }
    return false;
}

// Whether the line holds comments and nothing else that shows: blanks, the cursor and markers
// beside them.
bool HoldsOnlyComments(const TpsDataChunk& line) {
    bool comment = false;
    for (const TpsElement* x = line.Head(); x; x = x->Next) {
        if (TpsDataChunk::CodeOf(x) == tcComment)
            comment = true;
        else if (!IsSpaceOrTabElement(x) && !TpsDataChunk::IsCursor(x) && !TpsDataChunk::IsMarker(x))
            return false;
    }
    return comment;
}

} // namespace

TpsTextNode::TLineResult TpsTextNode::LayoutLine(TpsDataChunk& chain, bool force) {
    TLineBreaker breaker(*this, chain, force);
    breaker.Run();
    TpsElement* last = breaker.Last();
    // Text that cannot start here needs another band (or the forced attempt).
    if (!last && TextBeforeNextBlock(chain)) return lrFailed;
    Line = last ? chain.CutUpTo(last) : std::make_unique<TpsDataChunk>();
    const bool noRoom = FinishLine(breaker.LineHeight(), chain.IsEmpty());
    return breaker.TooWide() || noRoom ? lrTakeAsIs : lrDone;
}

bool TpsTextNode::BlanksAfterLastBlock() const {
    if (!ParentBlock()->IsRoot() || Line->IsEmpty()) return false;
    for (const TpsElement* x = Line->Head(); x; x = x->Next)
        if (!IsSpaceOrTabElement(x)) return false;
    for (int i = Parent()->IndexOfChild(this) - 1; i >= 0; --i)
        if (TpsWindow* w = Parent()->Child(i); !w->Flags.GetFlag(wfFloating))
            return dynamic_cast<TpsBlockNode*>(w) != nullptr;
    return false;
}

bool TpsTextNode::FinishLine(int lineHeight, bool lastLine) {
    TpsAbstractCanvas& canvas = Editor().Canvas();
    TextFound = false;
    for (TpsElement* x = Line->Head(); x && !TextFound; x = x->Next)
        TextFound = IsVisibleChar(x);
    BlankWidth = canvas.CharExtent(' ').X;
    const int blankHeight = canvas.CharExtent(' ').Y;
    // A line of comments is never seen and takes no room: the page draws as it would without them.
    // Nor are the line ends and blanks after the body's last block (a saved body ends with them).
    Hidden = !TextFound && (HoldsOnlyComments(*Line) || (lastLine && BlanksAfterLastBlock()));
    if (!TextFound) lineHeight = Hidden ? 0 : std::max(lineHeight, blankHeight);
    SetSize(-1, lineHeight);
    // A justified block's last line stays at the left.
    PositionItems(Align == TpsTextAlign::Justify && lastLine ? TpsTextAlign::Left : Align);
    if (TextFound) return false;
    const int x = EmptyCaret.Left;
    const int y = (Height() - blankHeight) / 2;
    EmptyCaret = {x, y, x, y + blankHeight - 1};
    return Width() < 1;
}

void TpsTextNode::PositionItems(TpsTextAlign align) {
    const int lineHeight = Height();
    const int h = LineItems.MaxHeight();
    const int c = LineItems.MaxDescent();
    const int free = lineHeight - h;
    const int topPart = free / 2;
    const int b = free - topPart;
    PsAssert(b >= topPart, "TpsTextNode.PositionItems: the line's parts are uneven");
    const int rest =
        Width() - LeftFloat - RightFloat - std::max(0, Words - 1) * Space - ImagesWidth - WordsWidth;
    int x = LeftFloat;
    if (align == TpsTextAlign::Center) x += rest / 2;
    if (align == TpsTextAlign::Right) x += rest;
    WordGap = Space;
    if (align == TpsTextAlign::Justify)
        WordGap = Words < 2 ? 0 : (Width() - ImagesWidth - LeftFloat - RightFloat - WordsWidth) / (Words - 1);
    EmptyCaret.Left = EmptyCaret.Right = x;
    const int count = LineItems.Count();
    for (int i = 0; i < count; ++i) {
        TpsLineItem& item = LineItems.Item(i);
        if (item.Kind == likNode) {
            item.X = x;
            if (item.Node) item.Node->SetPos(x, item.Y);
            x += item.Width;
            continue;
        }
        item.X = x;
        item.Y = lineHeight - b - c + item.Descent - item.Height;
        x += item.Width;
        if (i + 1 < count && LineItems.Item(i + 1).Kind == likChar) {
            const TpsLineItem& next = LineItems.Item(i + 1);
            x += next.WordStart ? WordGap : next.X; // next.X still holds its letter-spacing
        }
    }
    if (align == TpsTextAlign::Justify && count > 0) {
        TpsLineItem& last = LineItems.Item(count - 1);
        if (last.Kind == likNode) {
            last.X = Width() - last.Width;
            if (last.Node) last.Node->SetPos(last.X, last.Y);
        } else if (Words >= 2) {
            int start = count - 1;
            while (start > 0 && !LineItems.Item(start).WordStart)
                --start;
            LineItems.ShiftChars(start, count - 1, Width() - RightFloat - (last.X + last.Width));
        }
    }
}

void TpsTextNode::UndoAttempt(TpsDataChunk& chain) {
    if (Line) {
        ReleaseSnapshotPiece();
        chain.InsertChunkAtHead(*Line);
        Line.reset();
    }
    // The images of this attempt give their img elements back; finalized floats stay.
    for (TpsElement* e : Embedded) {
        if (!TpsDataChunk::IsEmbeddedNode(e) || !e->Node) continue;
        if (std::find(Finalized.begin(), Finalized.end(), e->Node) != Finalized.end()) continue;
        std::unique_ptr<TpsDataChunk> part = e->Node->GetChunk(false);
        chain.InsertChunk(*part, e, false);
        chain.Unlink(e, true);
    }
    Embedded.clear();
    for (TpsWindow* f : Docked)
        Root()->RemoveChild(f);
    Docked.clear();
    while (ChildCount() > 0)
        RemoveChild(Child(ChildCount() - 1));
    LineItems.Clear();
}

void TpsTextNode::FinishFloats() {
    int top = 0, left = 0, right = 0;
    ParentBlock()->GetLineMetrics(top, left, right);
    TpsWindow* root = Root();
    const int blockLeft = ParentBlock()->AbsoluteLeft() - root->AbsoluteLeft();
    for (TpsWindow* f : Docked)
        if (f->Flags.GetFlag(wfFloatToPlace))
            PlaceFloat(*root, *f, AbsoluteTop() - root->AbsoluteTop() + Height(), blockLeft + left,
                       blockLeft + right, SkinFloatSide(f) == ifsLeft);
    Docked.clear();
    Finalized.clear();
    Embedded.clear();
}

// ---- the chain and the selection

std::unique_ptr<TpsDataChunk> TpsTextNode::GetChunk(bool copy) {
    if (!Line) return std::make_unique<TpsDataChunk>();
    if (!copy) ReleaseSnapshotPiece();
    std::unique_ptr<TpsDataChunk> chain = copy ? Line->Clone(false) : std::move(Line);
    ExpandNodes(*chain, copy);
    if (!copy) LineItems.Clear();
    return chain;
}

void TpsTextNode::BuildSnapshotPiece(TpsChainPiece& piece) {
    if (EmbedsNodes || !Line)
        CopyChainInto(piece);
    else
        piece.Source = this;
}

std::unique_ptr<TpsDataChunk> TpsTextNode::GetSelectedChunk() {
    if (!Line) return std::make_unique<TpsDataChunk>();
    return Line->Clone(false);
}

int TpsTextNode::PositionOfOffset(int a, int b) {
    PsAssert(Line != nullptr, "TpsTextNode.PositionOfOffset: the line has no chain");
    (void)b;
    int n = 0;
    for (TpsElement* e = Line->Head(); e; e = e->Next, ++n)
        if (static_cast<int>(e->Id) == a) return n;
    return -1;
}

void TpsTextNode::MarkSelection(TpsSelectionWalk& walk, TpsWindow*, TpsWindow*) {
    if (!Line) return;
    ForgetSnapshotPiece();
    bool changed = false;
    for (TpsElement* e = Line->Head(); e && !walk.Done(); e = e->Next) {
        bool selected = e->Selected != 0;
        if (walk.Visit(static_cast<int>(e->Id), selected)) {
            e->Selected = selected ? 1 : 0;
            changed = true;
        }
        // A floating image's place in the line: its image takes the mark.
        TpsImageNode* image = nullptr;
        if (TpsDataChunk::IsEmbeddedNode(e) && e->Node && IsImageSkin(e->Node, image) &&
            image->MarkElement(e->Selected != 0) && walk.Invalidate)
            Editor().Manager().InvalidateWindow(image, true);
    }
    if (changed) {
        ContentBox = {-1, -1, -1, -1};
        if (walk.Invalidate) Editor().Manager().InvalidateWindow(this, true);
    }
}

int TpsTextNode::CompareElements(int a, int b) const {
    if (a == b || !Line) return 0;
    for (TpsElement* e = Line->Head(); e; e = e->Next) {
        if (static_cast<int>(e->Id) == a) return -1;
        if (static_cast<int>(e->Id) == b) return 1;
    }
    return 0;
}

bool TpsTextNode::ElementBeforeChild(int elementId, const TpsWindow* child) const {
    if (!Line) return false;
    for (TpsElement* e = Line->Head(); e; e = e->Next) {
        if (TpsDataChunk::IsEmbeddedNode(e) && e->Node == child) return false;
        if (static_cast<int>(e->Id) == elementId) return true;
    }
    return false;
}

int TpsTextNode::ItemOfElement(const TpsElement* e) const {
    if (TpsDataChunk::IsEmbeddedNode(e)) {
        for (int i = 0; i < LineItems.Count(); ++i)
            if (LineItems.Item(i).Kind == likNode && LineItems.Item(i).Node == e->Node) return i;
        return -1;
    }
    for (int i = 0; i < LineItems.Count(); ++i)
        if (LineItems.Item(i).Kind == likChar && LineItems.Item(i).Element == e) return i;
    return -1;
}

TpsRect TpsTextNode::SelectionRect() {
    TpsRect r{-1, -1, -1, -1};
    if (!Line || LineItems.CharCount() == 0) return r;
    const int top = LineItems.MinTop(), bottom = LineItems.MaxBottom();
    auto add = [&](int left, int right) {
        if (right < left) return;
        if (r.Left == -1) {
            r = {left, top, right, bottom};
        } else {
            r.Left = std::min(r.Left, left);
            r.Right = std::max(r.Right, right);
        }
    };
    const TpsLineItem* previous = nullptr;
    bool blankAfterPrevious = false;
    for (TpsElement* e = Line->Head(); e; e = e->Next) {
        if (IsVisibleChar(e)) {
            const int i = ItemOfElement(e);
            if (i < 0) continue;
            const TpsLineItem& item = LineItems.Item(i);
            if (e->Selected) add(item.X, item.X + item.Width - 1);
            if (blankAfterPrevious && previous) add(previous->X + previous->Width, item.X - 1);
            previous = &item;
            blankAfterPrevious = false;
        } else if (IsSpaceOrTabElement(e) && e->Selected && previous) {
            blankAfterPrevious = true;
        }
    }
    if (blankAfterPrevious && previous)
        add(previous->X + previous->Width,
            std::min(previous->X + previous->Width + BlankWidth - 1, Width() - 1));
    return r;
}

TpsRect TpsTextNode::GetContentBox() {
    if (ContentBox.Left == -1) ContentBox = SelectionRect();
    return ContentBox;
}

// ---- caret and cursor

int TpsTextNode::CharAtX(int x, bool& after) {
    int best = -1, bestDistance = std::numeric_limits<int>::max();
    for (int n = 0; n < LineItems.CharCount(); ++n) {
        const TpsLineItem& item = LineItems.CharItem(n);
        const int centre = item.X + item.Width / 2;
        if (std::abs(centre - x) < bestDistance) {
            bestDistance = std::abs(centre - x);
            best = n;
            after = x >= centre;
        }
    }
    return best;
}

bool TpsTextNode::PlaceCursorAtX(int x) {
    if (!Line) return false;
    TpsDataChunk& c = *Line;
    if (TpsElement* old = c.SearchCursor(false)) c.Unlink(old, true);
    bool after = false;
    const int n = CharAtX(x, after);
    if (n < 0) {
        // A line without characters: at its start, before a closing br.
        TpsElement* br = c.FindTagOfCode(tcBr, true, nullptr);
        if (br)
            c.InsertCursorAt(br, false);
        else if (c.Tail())
            c.InsertCursorAt(c.Tail(), true);
        else
            c.AppendCursor();
        return true;
    }
    c.InsertCursorAt(LineItems.CharItem(n).Element, after);
    return true;
}

TpsElement* TpsTextNode::ElementOfItem(int index) const {
    const TpsLineItem& item = LineItems.Item(index);
    if (item.Kind == likChar) return item.Element;
    for (TpsElement* e = Line->Head(); e; e = e->Next)
        if (TpsDataChunk::IsEmbeddedNode(e) && e->Node == item.Node) return e;
    PsAssert(false, "TpsTextNode.ElementOfItem: the image is not on the line");
    return nullptr;
}

bool TpsTextNode::CaretRect(TpsRect& rect) {
    if (!Line) return false;
    TpsElement* cursor = Line->SearchCursor(false);
    if (!cursor) return false;
    if (!TextFound || LineItems.CharCount() == 0) {
        rect = EmptyCaret;
        rect.Right = rect.Left + 1;
        return true;
    }
    // The caret stops: visible characters and inline images (floating ones have no item).
    auto stop = [&](const TpsElement* e) {
        const int i = IsVisibleChar(e) || TpsDataChunk::IsEmbeddedNode(e) ? ItemOfElement(e) : -1;
        return i >= 0 ? &LineItems.Item(i) : nullptr;
    };
    int blanks = 0;
    const TpsLineItem* before = nullptr;
    for (TpsElement* e = cursor->Prev; e && !before; e = e->Prev) {
        if (IsSpaceOrTabElement(e))
            ++blanks;
        else
            before = stop(e);
    }
    const TpsLineItem* after = nullptr;
    for (TpsElement* e = cursor->Next; e && !after; e = e->Next)
        after = stop(e);
    const TpsLineItem* item = nullptr;
    int x = 0;
    if (blanks > 0 && before) {
        if (after) {
            item = after;
            x = after->X;
        } else {
            item = before;
            x = before->X + before->Width + Space;
        }
    } else if (before) {
        item = before;
        x = before->X + before->Width;
    } else {
        item = &LineItems.Item(0);
        x = item->X;
    }
    rect = {x, item->Y, x + 1, item->Y + item->Height - 1};
    return true;
}

void TpsTextNode::PlaceCaret(bool show, bool scrollIntoView) {
    if (scrollIntoView) Editor().ScrollInView(GetAbsoluteRect());
    TpsRect r;
    if (!CaretRect(r)) return;
    if (TpsCaret* caret = Editor().Caret()) {
        caret->SetSize(2, r.Bottom - r.Top + 1);
        const TpsPoint p = {AbsoluteLeft() - Root()->Left() + r.Left, AbsoluteTop() - Root()->Top() + r.Top};
        caret->SetPosition(p.X, p.Y);
        if (show) caret->UpdateVisibility(true);
    }
    Editor().RequestCursorMoved();
}

void TpsTextNode::TakeCursorAt(bool lineStart) {
    if (!Line) return;
    TpsDataChunk& c = *Line;
    if (TpsElement* old = c.SearchCursor(false)) c.Unlink(old, true);
    if (!TextFound) {
        if (TpsElement* br = c.FindTagOfCode(tcBr, true, nullptr))
            c.InsertCursorAt(br, false);
        else if (c.Tail())
            c.InsertCursorAt(c.Tail(), true);
        else
            c.AppendCursor();
    } else if (lineStart) {
        // Before an image that starts the line, and before the link object around it.
        TpsElement* first = ElementOfItem(0);
        if (TpsDataChunk::IsEmbeddedNode(first))
            while (TpsDataChunk::IsCustomStartTag(first->Prev))
                first = first->Prev;
        c.InsertCursorAt(first, false);
    } else {
        TpsElement* anchor = ElementOfItem(LineItems.Count() - 1);
        if (TpsDataChunk::IsEmbeddedNode(anchor))
            while (TpsDataChunk::IsCustomEndTag(anchor->Next))
                anchor = anchor->Next;
        // Past the blanks that end the line, but before a closing br.
        while (anchor->Next && !TpsDataChunk::IsTag(anchor->Next) && IsSpaceOrTabElement(anchor->Next))
            anchor = anchor->Next;
        c.InsertCursorAt(anchor, true);
    }
    TakeFocus(true);
    PlaceCaret(true, false);
}

bool TpsTextNode::LeaveLinkAtItsEnd() {
    if (!Line) return false;
    TpsDataChunk& c = *Line;
    TpsElement* cursor = c.SearchCursor(false);
    if (!cursor) return false;
    for (TpsElement* e = cursor->Next; e; e = e->Next) {
        if (TpsDataChunk::IsTagOf(e, tcA, tkEnd)) {
            c.MoveCursor(e, true);
            PlaceCaret(true, false);
            return true;
        }
        if (!TpsDataChunk::IsInlineEndTag(e) && !TpsDataChunk::IsMarker(e)) return false;
    }
    return false;
}

// The first visible element from e on (back from e): a character, a tag or an image.
static TpsElement* VisibleElementFrom(TpsElement* e, bool forward) {
    for (; e; e = forward ? e->Next : e->Prev)
        if (TpsDataChunk::IsChar(e) || TpsDataChunk::IsTag(e) || TpsDataChunk::IsEmbeddedNode(e)) return e;
    return nullptr;
}

TpsSelectionRange TpsTextNode::CursorRange() {
    TpsSelectionRange r;
    TpsElement* cursor = Line ? Line->SearchCursor(false) : nullptr;
    if (!cursor) return r;
    // At a line's edge the point lies in the neighbour line: a range from a point within the line
    // would take in one element too many, and a line with nothing but the cursor has no point.
    auto point = [&](bool forward) -> TpsSelectionPoint {
        if (TpsElement* e = VisibleElementFrom(forward ? cursor->Next : cursor->Prev, forward))
            return {this, static_cast<int>(e->Id)};
        const TpsMessage m = Walk({.Code = forward ? pscFirstVisibleElement : pscLastVisibleElement,
                                   .Forward = forward,
                                   .Process = false});
        if (!m.WasHandled()) return {};
        return {m.ResultNode, m.ElementId};
    };
    r.Start = point(false);
    r.End = point(true);
    return r;
}

void TpsTextNode::ExtendSelection(uint8_t shift, bool before) {
    TpsTextSelection* selection = Editor().TextSelection();
    if (!selection || !Line) return;
    if (!(shift & ssShift)) {
        // An anchor set without a range goes too: the next Shift key sets its own.
        if (!before) selection->Clear(true);
        return;
    }
    if (before) {
        if (!selection->Selecting()) selection->BeginSelecting(CursorRange());
        return;
    }
    selection->Extend(CursorRange());
}

// ---- messages

void TpsTextNode::HandleMessage(TpsMessage& m) {
    if (m.Kind == mkInternal && m.Code == pscIsTextNode && !m.WasHandled()) {
        // Asked of every node of the page by a press or a drag beside the text: answered at once.
        m.BoolArg = true;
        m.ResultNode = this;
        return;
    }
    // Any message may move the cursor or change the line's elements, but not those that read it.
    const bool reads = IsNodeRead(m) && !(m.Code == pscSmartTagPrepare && Line && Line->HasSmartTagMarks());
    if (!reads) ForgetSnapshotPiece();
    TpsWindowManager& manager = Editor().Manager();
    const int id = WindowId();
    const bool hadCursor = Line && Line->HasCursor();
    HandleLineMessage(m);
    // The message may have freed the line (a relayout of its block).
    if (!manager.IsWindowAlive(id) || !Line) return;
    const bool hasCursor = Line->HasCursor();
    // An inline pair the cursor left empty goes (a named anchor stays). Not on the smart-tag
    // walk's reads: the walk runs in the background, and a save must not depend on how far it got.
    if (!hasCursor && !IsNodeRead(m) && Line->RemoveEmptyInlinePairs(TpsDataChunk::KeepNamedAnchors, this)) {
        ForgetSnapshotPiece();
        manager.Post(ToRoot(pscRequestWork0));
    }
    if (hadCursor && !hasCursor) Editor().RequestSmartTagCheck();
}

void TpsTextNode::LeaveLine(TpsDataChunk& c) {
    if (TpsElement* cursor = c.SearchCursor(false)) c.Unlink(cursor, true);
    // An empty line made for the cursor to stand on (beside a nested table) goes with it.
    if (c.RemoveFillers()) Editor().RequestRelayoutAround(*this);
}

void TpsTextNode::HandleLineMessage(TpsMessage& m) {
    TpsDocumentNode::HandleMessage(m);
    if (m.WasHandled()) return;
    if (m.Kind == mkKey) {
        HandleKey(m);
        return;
    }
    if (m.Kind == mkMouse) {
        HandleMouse(m);
        return;
    }
    TpsDataChunk* c = Line.get();
    // A hidden line takes no caret: the walk goes on to the next line that is seen.
    if (Hidden && TakesCaret(m.Code)) return;
    switch (m.Code) {
    case pscSelectAtLineStart:
    case pscSelectToLineStart:
        TakeCursorAt(true);
        if (m.Code == pscSelectToLineStart && (m.Shift & ssShift)) ExtendSelection(ssShift, false);
        break;
    case pscSelectToLineEnd:
        TakeCursorAt(false);
        if (m.Shift & ssShift)
            ExtendSelection(ssShift, false);
        else
            LeaveLinkAtItsEnd(); // Ctrl+End: the document's end, after a link that ends it
        break;
    case pscRetakeCursor:
        if (c && c->HasCursor()) {
            TakeFocus(false);
            PlaceCaret(true, false);
        }
        return; // every line hears it
    case pscCursorToLineStart:
    case pscCursorToLineEnd:
        ExtendSelection(m.Shift, true);
        TakeCursorAt(m.Code == pscCursorToLineStart);
        ExtendSelection(m.Shift, false);
        if (m.Sender && m.Sender != this)
            PostCommand(TpsMessage::Create(mkInternal, pscDeleteLineCursor, m.Sender), false);
        break;
    case pscCursorAtX: {
        const int local = m.X - (AbsoluteLeft() - Root()->Left());
        ExtendSelection(m.Shift, true);
        PlaceCursorAtX(local);
        CaretX = m.X;
        TakeFocus(true);
        PlaceCaret(true, false);
        ExtendSelection(m.Shift, false);
        if (m.Sender && m.Sender != this)
            PostCommand(TpsMessage::Create(mkInternal, pscDeleteLineCursor, m.Sender), false);
        break;
    }
    case pscCursorToWordLeft:
        ExtendSelection(m.Shift, true);
        TakeCursorAt(false);
        Line->WordLeft();
        PlaceCaret(true, false);
        ExtendSelection(m.Shift, false);
        if (m.Sender && m.Sender != this)
            PostCommand(TpsMessage::Create(mkInternal, pscDeleteLineCursor, m.Sender), false);
        break;
    case pscCanTakeCursorAtX:
        if (!c) return;
        break;
    case pscDeleteLineCursor:
        if (c) LeaveLine(*c);
        break;
    case pscLostFocus:
        if (c && !Editor().Manager().IsFocused(this)) LeaveLine(*c);
        break;
    case pscFirstCaretStop:
    case pscLastCaretStop:
        if (LineItems.Count() == 0) return;
        m.ResultNode = this;
        break;
    case pscFirstVisibleElement:
    case pscLastVisibleElement: {
        const bool first = m.Code == pscFirstVisibleElement;
        TpsElement* e = c ? VisibleElementFrom(first ? c->Head() : c->Tail(), first) : nullptr;
        if (!e) return;
        m.ResultNode = this;
        m.ElementId = static_cast<int>(e->Id);
        break;
    }
    case pscFirstSelected:
    case pscLastSelected: {
        if (!c) return;
        TpsElement* e = m.Code == pscFirstSelected ? c->FirstSelected(false) : c->LastSelected(false);
        if (!e) return;
        m.ResultNode = this;
        m.ElementId = static_cast<int>(e->Id);
        break;
    }
    case pscFirstPosition:
    case pscLastPosition: {
        auto* data = dynamic_cast<TpsSelectionPointData*>(m.Data);
        if (!c || c->IsEmpty() || !data) return;
        TpsElement* e = m.Code == pscFirstPosition ? c->Head() : c->Tail();
        data->Point = {this, static_cast<int>(e->Id)};
        break;
    }
    case pscLineWithElement: {
        auto* data = dynamic_cast<TpsSelectionPointData*>(m.Data);
        if (!c || !data || !c->FindById(static_cast<uint32_t>(m.ElementId), false)) return;
        data->Point = {this, m.ElementId};
        break;
    }
    case pscSelectedText:
        // Every text node of the tree adds its part: the message must go on.
        if (c) m.Text += c->GetSelectedText();
        return;
    case pscParentBlock:
        m.ResultNode = ParentBlock();
        break;
    case pscLineTextAlign:
        m.IntArg = static_cast<int>(Align);
        break;
    case pscCursorInLink:
        m.BoolArg = c && c->HasCursor() && c->CursorInsideInlineTag(tcA);
        break;
    case pscLineInList: {
        TpsDocumentNode* item = ParentNode();
        bool ordered = false;
        auto* list = item && item->IsListItem() ? dynamic_cast<TpsDocumentNode*>(item->Parent()) : nullptr;
        m.BoolArg = list && list->IsList(ordered);
        m.TagCode = m.BoolArg ? (ordered ? tcOl : tcUl) : tcUnknown;
        break;
    }
    case pscLineInTopList: {
        // The line's item belongs to a list that no other list encloses.
        TpsDocumentNode* item = EnclosingListItem();
        bool nested = false;
        for (TpsWindow* w = item ? item->Parent() : nullptr; w && !nested; w = w->Parent())
            nested = w != item->Parent() && Ask(w, pscIsList);
        m.BoolArg = item && !nested;
        break;
    }
    case pscLineTable: {
        TpsDocumentNode* table = EnclosingTable();
        m.BoolArg = table != nullptr;
        m.ResultNode = table;
        break;
    }
    case pscBlockHoldsList: {
        auto chain = ParentNode()->GetChunk(true);
        m.BoolArg = chain->FindTagOfCode(tcUl, true, nullptr) || chain->FindTagOfCode(tcOl, true, nullptr);
        break;
    }
    case pscSetCustomTagTexts:
    case pscReplaceElementTag: {
        TpsElement* e = c ? c->FindById(static_cast<uint32_t>(m.ElementId), false) : nullptr;
        if (!e) return;
        if (m.Code == pscReplaceElementTag) {
            PsAssert(TpsDataChunk::IsTag(e), "TpsTextNode: the element to replace is no tag");
            auto tag = std::make_unique<TpsHtmlTag>(Editor().StyleCallbacks(), m.Text);
            delete e->Tag;
            e->Tag = tag.release();
        } else {
            while (e && !TpsDataChunk::IsCustomTag(e))
                e = e->Next;
            PsAssert(e != nullptr, "TpsTextNode: no custom tag at the element");
            e->Tag->CustomTagText = m.Text2;
            e->Tag->CustomTagContent = m.Text;
        }
        break;
    }
    case pscSmartTagCollect:
    case pscSmartTagMark:
    case pscSmartTagPrepare:
    case pscSmartTagText:
    case pscSmartTagRange:
        HandleSmartTagMessage(m);
        break;
    case 477:
        for (int n = 0; n < LineItems.CharCount(); ++n)
            m.IntArg = std::max(m.IntArg, LineItems.CharItem(n).Width);
        break;
    default:
        return;
    }
    m.MarkHandled(this);
}

void TpsTextNode::HandleSmartTagMessage(TpsMessage& m) {
    TpsDataChunk& c = *Line;
    switch (m.Code) {
    case pscSmartTagCollect: {
        auto* block = dynamic_cast<TpsSmartTagAnalysisBlock*>(m.Data);
        if (!block) return;
        std::string text;
        c.GetPlainText(text);
        if (TpsDataChunk::CodeOf(c.Tail()) == tcBr) text += ' ';
        text.erase(0, std::min(text.size(), text.find_first_not_of(" \t")));
        block->Text += text;
        block->Lines.emplace_back(text, this);
        block->AnalysisId += c.CharacterFingerprint(); // wraps at 32 bits
        break;
    }
    case pscSmartTagMark: {
        // Character positions, 1-based; both ends must exist and none may carry a mark yet.
        const int from = m.GetParam(1), to = m.GetParam(2);
        if (from < 1 || to < from) return;
        TpsElement *first = nullptr, *last = nullptr;
        int n = 0;
        for (TpsElement* e = c.Head(); e && !last; e = e->Next) {
            if (e->Kind != ekChar) continue;
            ++n;
            if (n == from) first = e;
            if (n == to) last = e;
        }
        if (!first || !last || c.HasSmartTagMarkBetween(first, last)) return;
        c.SetSmartTagMarks(first, last, m.SmartTag.get(), m.IntArg, m.BoolArg4);
        Editor().Manager().InvalidateWindow(this, true);
        break;
    }
    case pscSmartTagPrepare:
        if (c.HasSmartTagMarks()) {
            c.ClearOtherSmartTagMarks(m.IntArg);
            Editor().Manager().InvalidateWindow(this, true);
        }
        break;
    case pscSmartTagText:
        m.Text += c.GetSmartTagText(m.IntArg);
        break;
    case pscSmartTagRange: {
        auto* range = dynamic_cast<TpsSmartTagRangeData*>(m.Data);
        if (!range || range->Ended) return;
        TpsElement *first = nullptr, *last = nullptr;
        if (!c.FindSmartTagRun(m.IntArg, first, last)) {
            if (range->First) range->Ended = true;
            return;
        }
        if (!range->First) range->First = first;
        range->Last = last;
        break;
    }
    default:
        break;
    }
}

bool TpsTextNode::ShowSmartTagMenu(const TpsMessage& m) {
    if (!Editor().SmartTags().Enabled || LineItems.CharCount() == 0) return false;
    TpsSmartTagFragments fragments(&LineItems);
    for (int i = 0; i < fragments.Count(); ++i) {
        const TpsSmartTagFragment& f = *fragments.Fragment(i);
        if (m.X < f.Left || m.X > f.Right) continue;
        // The fragment's text over every line of the block (a mark may wrap).
        TpsMessage collect(mkInternal, pscSmartTagText, nullptr);
        collect.FreeAfterDispatch = false;
        collect.IntArg = f.Id;
        Parent()->BroadcastToChildren(collect);
        const TpsRect view = Editor().Canvas().ViewRect();
        const int left = AbsoluteLeft() - view.Left, top = AbsoluteTop() - view.Top;
        return Editor().ShowSmartTagMenu(f, collect.Text,
                                         {left + f.Left, top + f.Top, left + f.Right, top + f.Bottom},
                                         {left + m.X, top + m.Y});
    }
    return false;
}

TpsTextNode* TpsTextNode::LineForPointer(const TpsPoint& at) {
    // As a press there is routed: the line under the point, else the line nearest its height in
    // the block under it (of cells side by side, in the one nearest across), else in the whole
    // page. Beside the page's blocks (in its margin) the block at the pointer's height counts as
    // under it: every move of a drag there would otherwise look through the whole page.
    TpsWindow* root = Editor().Manager().Root();
    if (!root) return nullptr;
    TpsWindow* hit = root->HitTest(at.X, at.Y, true);
    if (hit == root && root == RootNode()) {
        const int left = root->Left() + RootNode()->FrameLeft,
                  right = root->Left() + root->Width() - 1 - RootNode()->FrameRight;
        if (left <= right) hit = root->HitTest(std::clamp(at.X, left, right), at.Y, true);
    }
    TpsDocumentNode* found = nullptr;
    for (TpsWindow* w = hit; w && !found; w = w->Parent()) {
        if (auto* line = dynamic_cast<TpsTextNode*>(w)) return line;
        if (auto* block = dynamic_cast<TpsBlockNode*>(w)) {
            found = block->NearestTextNodeTo(at.X, at.Y);
            if (!found) break;
        }
    }
    if (!found) found = RootNode()->NearestTextNodeTo(at.X, at.Y);
    return dynamic_cast<TpsTextNode*>(found);
}

void TpsTextNode::HandleMouse(TpsMessage& m) {
    TpsTextSelection* selection = Editor().TextSelection();
    if (m.Code == pscMouseDown && m.Buttons && m.Buttons->Left) {
        if (!Line) return;
        // The line that kept the cursor while an image was selected takes it back first, so that
        // it hears that this line takes it: the document never holds two cursors.
        Editor().EndImageSelection();
        PlaceCursorAtX(m.X);
        CaretX = -1;
        TakeFocus(true);
        PlaceCaret(true, false);
        const int64_t now = Editor().NowMs();
        if (m.Shift & ssDouble) {
            bool handled = true;
            Editor().OnTextDoubleClicked(handled);
            if (!handled) {
                TpsElement *first = nullptr, *last = nullptr;
                if (Line->WordAtCursor(first, last) && selection)
                    selection->Apply(
                        {{this, static_cast<int>(first->Id)}, {this, static_cast<int>(last->Id)}});
            }
            LastDoubleClick = now;
            LastDoubleX = m.X;
            LastDoubleY = m.Y;
        } else if (LastDoubleClick >= 0 && now - LastDoubleClick <= Editor().DoubleClickTime() &&
                   m.X == LastDoubleX && m.Y == LastDoubleY) {
            // The third click selects the block.
            SelectBlock(selection);
        } else if (selection) {
            selection->BeginSelecting(CursorRange());
            Selecting = true;
        }
        CaptureMouse();
        m.MarkHandled(this);
        return;
    }
    if (m.Code == pscMouseDown && m.Buttons && m.Buttons->Right) {
        // The cursor follows a right click; on a link the menu comes with the button's release.
        Editor().EndImageSelection();
        if (PlaceCursorAtX(m.X)) {
            CaretX = -1;
            TakeFocus(true);
            PlaceCaret(true, false);
        }
        if (!ShowSmartTagMenu(m) && LinkCharAt(m.X)) m.MarkHandled(this);
        return;
    }
    if (m.Code == pscMouseMove) {
        if (m.Buttons && m.Buttons->Left && Selecting && selection) {
            // This line holds the mouse for the drag; the cursor goes where a click at the
            // pointer would put it, in whichever line that is.
            const TpsPoint at = {AbsoluteLeft() + m.X, AbsoluteTop() + m.Y};
            TpsTextNode* line = LineForPointer(at);
            if (!line) line = this;
            line->PlaceCursorAtX(at.X - line->AbsoluteLeft());
            line->CaretX = -1;
            line->TakeFocus(true);
            line->PlaceCaret(true, false);
            selection->Extend(line->CursorRange());
            // Last: a scroll sends a move of its own at the pointer.
            if (!Editor().AutoScrolling()) Editor().ScrollInView(line->GetAbsoluteRect());
        }
        Editor().SetPointerShape(crIBeam);
        m.MarkHandled(this);
        return;
    }
    if (m.Code == pscMouseUp) {
        Selecting = false;
        ReleaseMouse();
        const bool right = m.Buttons && m.Buttons->Right;
        if (right && LinkCharAt(m.X)) {
            Editor().ShowLinkPopupMenu(ToScreenPoint({AbsoluteLeft() + m.X, AbsoluteTop() + m.Y}));
        } else if (selection && !selection->Selected()) {
            selection->EndSelecting();
            Editor().OnTextClicked();
        } else if (!selection) {
            Editor().OnTextClicked();
        }
        m.MarkHandled(this);
    }
}

// ---- keys

bool TpsTextNode::CursorAtBlockStart() const {
    if (!Line) return false;
    TpsElement* cursor = Line->SearchCursor(false);
    if (!cursor) return false;
    for (TpsElement* e = cursor->Prev; e; e = e->Prev)
        if (IsVisibleChar(e) || TpsDataChunk::IsImage(e) || TpsDataChunk::CodeOf(e) == tcBr) return false;
    TpsWindow* previous = PreviousSibling();
    return !previous || !Ask(previous, pscIsTextNode);
}

bool TpsTextNode::CursorAtBlockEnd() const {
    if (!Line) return false;
    TpsElement* cursor = Line->SearchCursor(false);
    if (!cursor) return false;
    for (TpsElement* e = cursor->Next; e; e = e->Next)
        if (IsVisibleChar(e) || TpsDataChunk::IsImage(e) || TpsDataChunk::CodeOf(e) == tcBr) return false;
    TpsWindow* next = NextSibling();
    return !next || !Ask(next, pscIsTextNode);
}

void TpsTextNode::PostEdit(int code, bool boolArg) {
    // An anchor that Shift set where the cursor could not move names elements this edit may take
    // or lay out anew: the next Shift key sets its own, as after typing.
    if (TpsTextSelection* selection = Editor().TextSelection()) selection->EndSelecting();
    TpsWindow* block = Parent();
    auto to = [&](int c) { return TpsMessage::Create(mkInternal, c, block); };
    PostCommand(to(pscNoOperation1), false);
    PostCommand(to(pscUnpack), false);
    auto edit = to(code);
    edit->BoolArg = boolArg;
    edit->Flags.SetFlag(1, true);
    PostCommand(std::move(edit), false);
    PostCommand(to(pscRelayout), false);
    PostCommand(to(pscRequestWork0), false);
    PostCommand(to(pscNoOperation2), true);
}

void TpsTextNode::InsertText(const std::string& text, bool selected) {
    TpsTextSelection* selection = Editor().TextSelection();
    const bool hasSelection = selection && selection->Selected();
    TpsWindow* target = hasSelection && !selection->ContainsWindow(Parent()) ? Root() : Parent();
    if (hasSelection) {
        auto [a, b] = selection->OuterBlocks();
        if (a == b && Parent()->IsSelfOrAncestorOf(a)) target = Parent();
    }
    auto to = [&](int c) { return TpsMessage::Create(mkInternal, c, target); };
    PostCommand(to(pscNoOperation1), false);
    PostCommand(to(pscUnpack), false);
    if (hasSelection)
        PostCommand(to(pscDeleteSelection), false);
    else if (selection)
        selection->EndSelecting();
    if (!text.empty()) {
        const char first = text.front();
        if (first == ' ' || first == '\t' || CharClass(first) == 0 || CharClass(first) == 1)
            Editor().RequestSmartTagCheck();
        auto insert = to(pscInsertText);
        insert->Text = text;
        insert->BoolArg = selected;
        insert->Flags.SetFlag(1, true);
        PostCommand(std::move(insert), false);
    }
    PostCommand(to(pscRelayout), false);
    PostCommand(to(pscRequestWork0), false);
    PostCommand(to(pscNoOperation2), true);
}

void TpsTextNode::SplitBlockAtCursor() {
    if (Editor().ReadOnly()) return;
    Editor().SaveUndoSnapshot();
    TpsBlockNode* block = ParentBlock();
    const int code = block->BlockTagCode();
    if (code == tcTd || code == tcTh) {
        PostEdit(pscInsertBr, false);
        return;
    }
    if (code == tcLi && block->IsBlockOfCode(tcLi)) {
        PostCommand(TpsMessage::Create(mkKey, pscKeyEnter, block), true);
        return;
    }
    const bool empty = block->IsBlockOfCode(tcUnknown);
    if (!(Editor().EditingOptions().AllowMultipleEmptyBlocks || !empty)) return;
    if (Line && Line->EnclosingLink(Line->SearchCursor(true))) return;
    // The block the split divides: the node's own, or one whose start tag stands in the line
    // itself (after a comment a block's tags are laid out inside its container's line).
    std::string klass;
    if (TpsElement* inner = Line ? Line->FindBlockStart(Line->SearchCursor(false), false) : nullptr)
        inner->Tag->GetAttribute("class", klass);
    else
        klass = block->BlockClass();
    const TpsCursorPosition position = CursorAtBlockStart() ? TpsCursorPosition::BlockBegin
                                       : CursorAtBlockEnd() ? TpsCursorPosition::BlockEnd
                                                            : TpsCursorPosition::BlockMiddle;
    std::string first = klass, second = klass;
    bool allow = true;
    Editor().OnSplitBlock(klass, static_cast<int>(position), first, second, allow);
    if (!allow) return;
    TpsTextSelection* selection = Editor().TextSelection();
    const bool selected = selection && selection->Selected();
    // Without a selection the split changes the block and reads its neighbours only: the block
    // around it lays out just those (the whole document otherwise).
    auto* holder = dynamic_cast<TpsBlockNode*>(block->Parent());
    TpsEditTarget target;
    const int at = holder ? holder->IndexOfChild(block) : -1;
    if (!selected && holder && holder->EditRange(at, at, target.First, target.Last)) target.Holder = holder;
    target.PostStart(*this);
    auto to = [&](int code) { return target.Message(code); };
    if (selected)
        PostCommand(to(pscDeleteSelection), false);
    else if (selection)
        selection->EndSelecting();
    auto mark = to(pscMarkerBeforeCursor);
    mark->SetParam(1, 1);
    PostCommand(std::move(mark), false);
    auto split = to(pscSplitBlockAtMarker1);
    split->SetParam(1, 1);
    split->BoolArg = true;
    split->ClassBefore = first;
    split->ClassAfter = second;
    split->Flags.SetFlag(1, true);
    PostCommand(std::move(split), false);
    PostCommand(to(pscRelayout), false);
    PostCommand(to(pscRequestWork0), false);
    PostCommand(to(pscNoOperation2), true);
}

void TpsTextNode::DeleteBackward(bool ctrl) {
    if (Editor().ReadOnly()) return;
    Editor().SaveUndoSnapshot();
    TpsTextSelection* selection = Editor().TextSelection();
    if (selection && selection->Selected()) {
        InsertText("", false);
        return;
    }
    TpsElement* cursor = Line ? Line->SearchCursor(false) : nullptr;
    if (!cursor) return;
    bool brBefore = false;
    for (TpsElement* e = cursor->Prev; e; e = e->Prev) {
        if (TpsDataChunk::CodeOf(e) == tcBr) brBefore = true;
        if (!TpsDataChunk::IsBlankChar(e) && !TpsDataChunk::IsMarker(e)) break;
    }
    if (!CursorAtBlockStart() || brBefore) {
        TpsElement* before = Line->CharBesideCursor(true, false);
        if (IsSpaceOrTabElement(before) || (before && HasSmartTagMark(*before)))
            Editor().RequestSmartTagCheck();
        PostEdit(ctrl ? pscDeleteBesideCursor : pscBackspace, ctrl);
        return;
    }
    TpsBlockNode* block = ParentBlock();
    if (auto* item = dynamic_cast<TpsListItemNode*>(block)) {
        item->BackspaceAtStart();
        return;
    }
    if (EnclosingListItem()) {
        // A block inside a list item: its content leaves the block around it.
        PostCommand(ToRoot(pscNoOperation1), false);
        PostCommand(ToRoot(pscUnpack), false);
        auto mark = ToRoot(pscMarkerForCursor);
        mark->SetParam(1, 3);
        PostCommand(std::move(mark), false);
        auto bounds = ToRoot(pscMarkBlockContent);
        bounds->SetParam(1, 1);
        bounds->SetParam(2, 2);
        bounds->SetParam(3, 3);
        bounds->Flags.SetFlag(1, true);
        PostCommand(std::move(bounds), false);
        auto split = ToRoot(pscSplitBlockAroundMarkers);
        split->SetParam(1, 1);
        split->SetParam(2, 2);
        split->BoolArg = false;
        split->Flags.SetFlag(1, true);
        PostCommand(std::move(split), false);
        auto back = ToRoot(pscCursorAtMarker);
        back->SetParam(1, 3);
        PostCommand(std::move(back), false);
        PostCommand(ToRoot(pscRelayout), false);
        PostCommand(ToRoot(pscRequestWork0), false);
        PostCommand(ToRoot(pscNoOperation2), true);
        return;
    }
    const int code = block->BlockTagCode();
    if (code == tcTd || code == tcTh) return;
    PostCommand(TpsMessage::Create(mkInternal, pscRequestWork0, block), false);
    PostCommand(TpsMessage::Create(mkInternal, pscMergeWithPrevious, block), true);
}

bool TpsTextNode::MarkEnd(int markerId) {
    if (!Line) return false;
    // The undo snapshot reads the line as it stands until it changes.
    ForgetSnapshotPiece();
    Line->AppendMarker(markerId);
    return true;
}

bool TpsTextNode::MarkStart(int markerId) {
    if (!Line) return false;
    // The undo snapshot taken before the edit keeps the line as it stood.
    ForgetSnapshotPiece();
    Line->PrependMarker(markerId);
    return true;
}

TpsDocumentNode* TpsTextNode::EnclosingListItem() const {
    for (TpsWindow* w = Parent(); w; w = w->Parent())
        if (Ask(w, pscIsListItem)) return dynamic_cast<TpsDocumentNode*>(w);
    return nullptr;
}

TpsDocumentNode* TpsTextNode::EnclosingTable() const {
    for (TpsWindow* w = Parent(); w; w = w->Parent())
        if (Ask(w, pscIsTable)) return dynamic_cast<TpsDocumentNode*>(w);
    return nullptr;
}

// The first (last) text line of the subtree in document order that is seen: a hidden line (comments
// alone, blanks after the body's last block) is passed over.
static TpsTextNode* EdgeLineIn(TpsWindow& w, bool first) {
    if (auto* line = dynamic_cast<TpsTextNode*>(&w)) return line->IsHiddenLine() ? nullptr : line;
    const int count = w.ChildCount();
    for (int k = 0; k < count; ++k)
        if (TpsWindow* child = w.Child(first ? k : count - 1 - k); !child->Flags.GetFlag(wfFloating))
            if (TpsTextNode* line = EdgeLineIn(*child, first)) return line;
    return nullptr;
}

static TpsTextNode* FirstLineIn(TpsWindow& w) {
    return EdgeLineIn(w, true);
}

// Whether the subtree shows no line but holds lines: hidden lines alone.
static bool OnlyHiddenLinesIn(TpsWindow& w) {
    if (auto* line = dynamic_cast<TpsTextNode*>(&w)) return line->IsHiddenLine();
    bool any = false;
    for (int k = 0; k < w.ChildCount(); ++k)
        if (TpsWindow* child = w.Child(k); !child->Flags.GetFlag(wfFloating)) {
            if (!OnlyHiddenLinesIn(*child)) return false;
            any = true;
        }
    return any;
}

TpsTextNode* TpsTextNode::LineBeside(TpsWindow& node, bool forward) {
    for (TpsWindow* w = &node; TpsWindow* parent = w->Parent(); w = parent) {
        const int step = forward ? 1 : -1;
        for (int i = parent->IndexOfChild(w) + step; i >= 0 && i < parent->ChildCount(); i += step)
            if (TpsWindow* sibling = parent->Child(i); !sibling->Flags.GetFlag(wfFloating)) {
                if (TpsTextNode* line = EdgeLineIn(*sibling, forward)) return line;
                // A neighbour that shows nothing (comments alone) is passed over.
                if (!OnlyHiddenLinesIn(*sibling)) return nullptr;
            }
        if (dynamic_cast<TpsTableCellNode*>(parent)) return nullptr;
    }
    return nullptr;
}

bool TpsTextNode::LooseLineAfter(TpsWindow& block, TpsWindow& parent) {
    TpsTextNode* after = LineBeside(block, true);
    return after && after->Parent() == &parent && after->LineItems.Count() > 0;
}

bool TpsTextNode::TableAtCursor(int& row, int& column, std::vector<int>& cellCounts) {
    TpsDocumentNode* table = EnclosingTable();
    if (!table || !Line || !Line->HasCursor()) return false;
    // The table's chain as it stands, cursor included, read on a copy.
    std::unique_ptr<TpsDataChunk> chain = table->GetChunk(true);
    TpsElement* start = chain->FindTagOfCode(tcTable, true, nullptr);
    TpsElement* end = chain->Tail();
    while (end && !(TpsDataChunk::CodeOf(end) == tcTable && end->Tag->Kind() == tkEnd))
        end = end->Prev;
    if (!start || !end) return false;
    TpsTableDataAccess access(chain.release(), start, end, &Editor().StyleSheet(), true);
    row = access.CursorRow();
    column = access.CursorColumn();
    if (row < 0 || column < 0) return false;
    cellCounts.clear();
    for (int r = 0; r < access.RowCount(); ++r)
        cellCounts.push_back(access.GetRow(r).CellCount());
    return true;
}

bool TpsTextNode::TabInTable(bool backward) {
    int row = 0, column = 0;
    std::vector<int> cells;
    if (!TableAtCursor(row, column, cells)) return false;
    // Kept: the relayout the queue ends with frees this line.
    TpsEditorHost& host = Editor();
    if (TpsTextSelection* selection = host.TextSelection()) selection->Clear(true);
    PostCommand(ToRoot(pscNoOperation1), false);
    PostCommand(ToRoot(pscUnpack), false);
    // Rows may have different cell counts, and a row may have none (a stray "<tr>" of a
    // template): those are passed over.
    const int rows = static_cast<int>(cells.size());
    auto rowWithCells = [&](int from, int step) {
        for (int r = from; r >= 0 && r < rows; r += step)
            if (cells[static_cast<size_t>(r)] > 0) return r;
        return -1;
    };
    int targetRow = row, targetColumn = column;
    bool move = true, rowAdded = false;
    if (!backward) {
        const int next = rowWithCells(row + 1, 1);
        if (column + 1 < cells[static_cast<size_t>(row)]) {
            targetColumn = column + 1;
        } else if (next >= 0) {
            targetRow = next;
            targetColumn = 0;
        } else {
            // The last cell: a new row below this one. Like typed text it is undone with the
            // change before it, or as a step of its own when it comes first.
            host.SaveTypingUndoSnapshot();
            auto insert = ToRoot(pscInsertRowBelow);
            insert->Flags.SetFlag(1, true);
            PostCommand(std::move(insert), false);
            rowAdded = true;
            targetRow = row + 1;
            targetColumn = 0;
        }
    } else if (column > 0) {
        targetColumn = column - 1;
    } else if (const int previous = rowWithCells(row - 1, -1); previous >= 0) {
        targetRow = previous;
        targetColumn = cells[static_cast<size_t>(previous)] - 1;
    } else {
        move = false;
    }
    if (move) {
        auto to = ToRoot(pscCursorToCell);
        to->X = targetColumn;
        to->Y = targetRow;
        to->Flags.SetFlag(1, true);
        PostCommand(std::move(to), false);
    }
    auto relayout = ToRoot(pscRelayout);
    relayout->BoolArg6 = !rowAdded; // a move between cells: what the load kept stays
    PostCommand(std::move(relayout), false);
    PostCommand(ToRoot(pscRequestWork0), false);
    PostCommand(ToRoot(pscNoOperation2), true);
    host.ProcessDeferredWork();
    return true;
}

bool TpsTextNode::LeaveNestedTable(bool up, TpsTextNode* across) {
    TpsBlockNode* block = ParentBlock();
    if (!block || !block->IsTableCell()) return false;
    auto* table = dynamic_cast<TpsDivNode*>(EnclosingTable());
    if (!table || table->Parent() == Root() || !table->StartTag() || !table->EndTag()) return false;
    TpsWindow* taker = across;
    if (!taker) {
        const TpsMessage probe =
            Walk({.Code = pscCanTakeCursorAtX, .Forward = !up, .AtCaretColumn = true, .Process = false});
        if (probe.WasHandled()) taker = probe.HandledBy;
    }
    TpsWindow* outer = table->Parent();
    if (taker && outer->IsSelfOrAncestorOf(taker)) return false;
    // No line takes the cursor beside the table within its block: a new paragraph line is made
    // there, a cursor and a filler NBSP before the table's start (after its end).
    // Reset while the range's nodes live: the relayout frees them.
    if (TpsTextSelection* selection = Editor().TextSelection()) selection->Clear(true);
    auto* holder = dynamic_cast<TpsBlockNode*>(outer);
    const int at = holder ? holder->IndexOfChild(table) : -1;
    TpsEditTarget target{holder};
    if (holder && holder->InlineRange(up ? at : at + 1, up ? at - 1 : at, target.First, target.Last)) {
        // The table stays as it is laid out, however deep it is: only the lines beside it are laid
        // out again, and what follows moves. The cursor leaves this line as for any move (a filler
        // here goes, and its block lays out again around it when the key's work ends).
        LeaveLine(*Line);
        target.PostStart(*this);
        AddLineBesideTable(target, up, 0);
        return true;
    }
    // Else the whole document is laid out again.
    Line->RemoveFillers();
    const TpsEditTarget whole;
    whole.PostStart(*this);
    auto remove = whole.Message(pscDeleteCursor);
    remove->Flags.SetFlag(1, true);
    PostCommand(std::move(remove), false);
    AddLineBesideTable(whole, up, static_cast<int>((up ? table->StartTag() : table->EndTag())->Id));
    return true;
}

void TpsTextNode::AddLineBesideTable(const TpsEditTarget& target, bool before, int anchor) {
    TpsElement* filler = NewCharElement(0xA0);
    filler->Filler = 1;
    // Both go in at the same place: before the table the cursor first, after it the NBSP first,
    // so that the cursor stands next to the table.
    // The records live until the queue is processed below; an element never inserted goes with them.
    std::vector<std::unique_ptr<TpsElementData>> records;
    for (TpsElement* e : before ? std::vector<TpsElement*>{NewCursorElement(), filler}
                                : std::vector<TpsElement*>{filler, NewCursorElement()}) {
        auto insert = target.Message(pscInsertElement);
        records.push_back(std::make_unique<TpsElementData>());
        records.back()->Element = e;
        insert->Data = records.back().get();
        // Beside the anchor (set: before it); without one at the chain's end (set: its start).
        insert->ElementId = anchor;
        insert->BoolArg = anchor != 0 ? before : !before;
        insert->Flags.SetFlag(1, true);
        PostCommand(std::move(insert), false);
    }
    // A move: what the load kept stays, nothing is cleaned up.
    auto relayout = target.Message(pscRelayout);
    relayout->BoolArg6 = true;
    PostCommand(std::move(relayout), false);
    PostCommand(target.Message(pscRequestWork1), false);
    PostCommand(target.Message(pscNoOperation2), true);
}

TpsTextNode* TpsTextNode::LineAcross(bool down) {
    const int x = Root()->AbsoluteLeft() + CaretX;
    const int left = AbsoluteLeft(), right = AbsoluteRight(), top = AbsoluteTop(),
              bottom = top + Height() - 1;
    TpsTextNode* best = nullptr;
    int bestTop = 0, bestBottom = 0, bestDistance = 0;
    auto consider = [&](TpsTextNode& line, int lineLeft, int lineTop) {
        if (line.Hidden || !line.Line || line.Height() < 1) return;
        const int lineRight = lineLeft + line.Width() - 1, lineBottom = lineTop + line.Height() - 1;
        if (lineRight < left || lineLeft > right) return;
        if (down ? lineTop <= bottom : lineBottom >= top) return;
        const int d = x < lineLeft ? lineLeft - x : x > lineRight ? x - lineRight : 0;
        if (best) {
            // Wholly beyond the best row: farther. In that row: the nearer to x, else the nearer
            // row edge; a tie keeps the first in the walk's order.
            const bool nearer = down ? lineBottom < bestTop : lineTop > bestBottom;
            const bool beyond = down ? lineTop > bestBottom : lineBottom < bestTop;
            if (beyond) return;
            if (!nearer && (d > bestDistance ||
                            (d == bestDistance && (down ? lineTop >= bestTop : lineBottom <= bestBottom))))
                return;
        }
        best = &line;
        bestTop = lineTop;
        bestBottom = lineBottom;
        bestDistance = d;
    };
    // Whether x lies in another cell of the cell's row (the row's cells stand at originX).
    auto besideColumn = [x](TpsWindow& cell, int originX) {
        const int cellLeft = originX + cell.Left();
        if (x >= cellLeft && x < cellLeft + cell.Width()) return false;
        TpsWindow* row = cell.Parent();
        for (int i = 0; i < row->ChildCount(); ++i)
            if (TpsWindow* other = row->Child(i); other != &cell && x >= originX + other->Left() &&
                                                  x < originX + other->Left() + other->Width())
                return true;
        return false;
    };
    // The subtree of w, whose parent stands at originX, originY, in the walk's order.
    std::function<void(TpsWindow&, int, int)> visit = [&](TpsWindow& w, int originX, int originY) {
        if (w.Flags.GetFlag(wfFloating)) return;
        const int wLeft = originX + w.Left(), wTop = originY + w.Top();
        // A subtree wholly beyond the best row holds no nearer line.
        if (best && (down ? wTop > bestBottom : wTop + w.Height() - 1 < bestTop)) return;
        if (auto* line = dynamic_cast<TpsTextNode*>(&w)) {
            consider(*line, wLeft, wTop);
            return;
        }
        // A cell beside the one under x is another column.
        if (auto* node = dynamic_cast<TpsDocumentNode*>(&w);
            node && node->IsTableCell() && besideColumn(w, originX))
            return;
        const int count = w.ChildCount();
        for (int k = 0; k < count; ++k)
            visit(*w.Child(down ? k : count - 1 - k), wLeft, wTop);
    };
    for (TpsWindow* w = this; TpsWindow* parent = w->Parent(); w = parent) {
        const int originX = parent->AbsoluteLeft(), originY = parent->AbsoluteTop();
        const int step = down ? 1 : -1;
        for (int i = parent->IndexOfChild(w) + step; i >= 0 && i < parent->ChildCount(); i += step)
            visit(*parent->Child(i), originX, originY);
    }
    return best;
}

void TpsTextNode::PageMove(bool down, uint8_t shift) {
    TpsRect r;
    const bool hasCaret = CaretRect(r);
    if (CaretX == -1 && hasCaret) CaretX = AbsoluteLeft() - Root()->AbsoluteLeft() + r.Left;
    const int scrolled = Editor().ScrollPage(down);
    if (scrolled == 0) {
        TpsMessage key(mkKey, down ? pscKeyDocumentEnd : pscKeyDocumentStart, this);
        key.FreeAfterDispatch = false;
        key.Shift = shift;
        HandleKey(key);
        return;
    }
    // The line at the caret's height once the view moved by the page.
    const int y = AbsoluteTop() + (hasCaret ? r.Top : 0) + (down ? scrolled : -scrolled);
    TpsTextNode* target = nullptr;
    std::function<void(TpsWindow&)> find = [&](TpsWindow& w) {
        for (int i = 0; i < w.ChildCount() && !target; ++i) {
            TpsWindow& child = *w.Child(i);
            if (child.Flags.GetFlag(wfFloating)) continue;
            if (auto* line = dynamic_cast<TpsTextNode*>(&child)) {
                if (y >= line->AbsoluteTop() && y < line->AbsoluteTop() + line->Height()) target = line;
            } else {
                find(child);
            }
        }
    };
    find(*Root());
    ExtendSelection(shift, true);
    // Past the document's edge, or still this line: the neighbour line takes the cursor.
    Walk({.Code = pscCursorAtX,
          .Forward = down,
          .Shift = shift,
          .AtCaretColumn = true,
          .Only = target != this ? target : nullptr});
}

void TpsTextNode::DeleteForward(bool ctrl) {
    if (Editor().ReadOnly()) return;
    Editor().SaveUndoSnapshot();
    TpsTextSelection* selection = Editor().TextSelection();
    if (selection && selection->Selected()) {
        InsertText("", false);
        return;
    }
    TpsElement* cursor = Line ? Line->SearchCursor(false) : nullptr;
    if (!cursor) return;
    bool endsWithBr = false;
    for (TpsElement* e = Line->Tail(); e; e = e->Prev) {
        if (TpsDataChunk::CodeOf(e) == tcBr) endsWithBr = true;
        if (!TpsDataChunk::IsBlankChar(e) && !TpsDataChunk::IsMarker(e) && !TpsDataChunk::IsCursor(e)) break;
    }
    if (TpsBlockNode* block = ParentBlock(); block->BlockTagCode() == tcP && block->IsBlockOfCode(tcP)) {
        // An empty paragraph before a list goes; the cursor stays at the list's first line.
        TpsBlockNode* next = block->FindBlock(true);
        TpsTextNode* nextLine = next ? FirstLineIn(*next) : nullptr;
        if (nextLine && nextLine->Line && nextLine->EnclosingListItem()) {
            // The undo snapshot just taken reads both lines as they stand until they change.
            ForgetSnapshotPiece();
            nextLine->ForgetSnapshotPiece();
            nextLine->Line->PrependMarker(2);
            Line->InsertMarker(1, cursor, true);
            PostCommand(ToRoot(pscNoOperation1), false);
            PostCommand(ToRoot(pscUnpack), false);
            auto remove = ToRoot(pscDeleteEmptyBlock);
            remove->SetParam(1, 1);
            remove->SetParam(2, 2);
            remove->Flags.SetFlag(1, true);
            PostCommand(std::move(remove), false);
            PostCommand(ToRoot(pscRelayout), false);
            PostCommand(ToRoot(pscRequestWork0), false);
            PostCommand(ToRoot(pscNoOperation2), true);
            return;
        }
    }
    if (!CursorAtBlockEnd() || endsWithBr) {
        if (IsSpaceOrTabElement(Line->CharBesideCursor(false, false))) Editor().RequestSmartTagCheck();
        PostEdit(ctrl ? pscDeleteBesideCursor : pscDelete, false);
        return;
    }
    // At the block's end: the next block's content joins this one.
    TpsBlockNode* block = ParentBlock();
    const int code = block->BlockTagCode();
    if (code == tcTd || code == tcTh) return;
    // The text right after the block on the page: marker 1 at its start, marker 2 at the cursor.
    TpsTextNode* nextLine = LineBeside(*this, true);
    if (!nextLine || !nextLine->Line) return;
    TpsBlockNode* next = nextLine->ParentBlock();
    if (!next || next->IsRoot() || next->IsInsideTable()) return;
    std::string merged = block->BlockClass();
    Editor().OnMergeBlocks(block->BlockClass(), next->BlockClass(), block->IsBlockOfCode(tcUnknown),
                           next->IsBlockOfCode(tcUnknown), merged);
    ForgetSnapshotPiece();
    nextLine->ForgetSnapshotPiece();
    // The whole text of a block of lines joins this loose line: a loose line after that block
    // stays a line of its own.
    if (TpsTextNode* last = EdgeLineIn(*next, false);
        last && last->Line && !next->HoldsBlocks() && LooseLineAfter(*next, *Parent())) {
        last->ForgetSnapshotPiece();
        last->Line->EndLineBefore(nullptr, Editor().StyleCallbacks());
    }
    nextLine->Line->PrependMarker(1);
    Line->InsertMarker(2, cursor, true);
    PostCommand(ToRoot(pscNoOperation1), false);
    PostCommand(ToRoot(pscUnpack), false);
    if (merged != block->BlockClass()) {
        auto klass = ToRoot(pscSetBlockClass);
        klass->SetParam(1, 2);
        klass->Text = merged;
        klass->Flags.SetFlag(1, true);
        PostCommand(std::move(klass), false);
    }
    auto merge = ToRoot(pscMergeBlock);
    merge->SetParam(1, 1);
    merge->SetParam(2, 2);
    merge->Flags.SetFlag(1, true);
    PostCommand(std::move(merge), false);
    PostCommand(ToRoot(pscRelayout), false);
    PostCommand(ToRoot(pscRequestWork0), false);
    PostCommand(ToRoot(pscNoOperation2), true);
}

TpsMessage TpsTextNode::Walk(const TWalk& walk) {
    TpsMessage m(mkInternal, walk.Code, walk.Within ? walk.Within : this);
    m.FreeAfterDispatch = false;
    m.Sender = this;
    m.Shift = walk.Shift;
    if (walk.AtCaretColumn) m.X = CaretX;
    if (walk.Only) {
        m.Target = walk.Only;
        walk.Only->HandleMessage(m);
    } else if (walk.AtCaretColumn) {
        const int x = Root()->AbsoluteLeft() + CaretX;
        if (walk.Forward)
            SendForwardInRange(m, AbsoluteLeft(), AbsoluteRight(), x, true);
        else
            SendBackwardInRange(m, AbsoluteLeft(), AbsoluteRight(), x, true);
    } else if (walk.Within) {
        if (walk.Forward)
            walk.Within->WalkForward(m, false);
        else
            walk.Within->WalkBackward(m, false);
    } else if (walk.Forward) {
        WalkForward(m, true);
    } else {
        WalkBackward(m, true);
    }
    if (walk.Process) Editor().Manager().ProcessMessages();
    return m;
}

void TpsTextNode::SelectBlock(TpsTextSelection* selection) {
    TpsBlockRangeData range;
    TpsMessage query(mkInternal, pscGetBlockRange, Parent());
    query.FreeAfterDispatch = false;
    query.Data = &range;
    Parent()->HandleMessage(query);
    if (selection && range.StartId != 0)
        selection->Apply({{range.StartNode, range.StartId}, {range.EndNode, range.EndId}});
}

void TpsTextNode::HandleKey(TpsMessage& m) {
    if (!Line) return;
    TpsDataChunk& c = *Line;
    const bool shift = (m.Shift & ssShift) != 0;
    switch (m.Code) {
    case pscKeyLeft:
    case pscKeyRight: {
        const bool left = m.Code == pscKeyLeft;
        ExtendSelection(m.Shift, true);
        CaretX = -1;
        if (!c.HasCursor()) return;
        const bool moved = left ? c.StepCursorLeft() : c.StepCursorRight();
        // Nothing to pass over on the line but a link's end: Right leaves the link first.
        if (!moved && !left && !shift && LeaveLinkAtItsEnd()) {
            ExtendSelection(m.Shift, false);
            break;
        }
        if (!moved) {
            // At the line's edge the neighbour line takes the cursor.
            Walk({.Code = left ? pscCursorToLineEnd : pscCursorToLineStart,
                  .Forward = !left,
                  .Shift = m.Shift});
        } else {
            PlaceCaret(true, true);
            ExtendSelection(m.Shift, false);
        }
        break;
    }
    case pscKeyUp:
    case pscKeyDown: {
        TpsRect r;
        if (CaretX == -1 && CaretRect(r)) CaretX = AbsoluteLeft() - Root()->AbsoluteLeft() + r.Left;
        const bool down = m.Code == pscKeyDown;
        TpsTextNode* across = LineAcross(down);
        if (LeaveNestedTable(!down, across)) break;
        ExtendSelection(m.Shift, true);
        const TpsMessage walk = Walk({.Code = pscCursorAtX,
                                      .Forward = down,
                                      .Shift = m.Shift,
                                      .AtCaretColumn = true,
                                      .Only = across,
                                      .Process = false});
        if (!walk.WasHandled()) {
            // No line above (below): the view goes to the document's edge instead.
            if (m.Code == pscKeyUp)
                Editor().ScrollToTop();
            else
                Editor().ScrollToBottom();
        } else if (c.RemoveFillers()) {
            Editor().RequestRelayoutAround(*this);
        }
        Editor().Manager().ProcessMessages();
        break;
    }
    case pscKeyWordLeft:
    case pscKeyWordRight: {
        ExtendSelection(m.Shift, true);
        CaretX = -1;
        bool moved = false;
        if (m.Code == pscKeyWordLeft)
            moved = c.WordLeft();
        else
            c.WordRight(moved);
        if (moved) {
            PlaceCaret(true, true);
            ExtendSelection(m.Shift, false);
        } else {
            const bool left = m.Code == pscKeyWordLeft;
            Walk({.Code = left ? pscCursorToWordLeft : pscCursorToLineStart,
                  .Forward = !left,
                  .Shift = m.Shift});
        }
        break;
    }
    case pscKeyDocumentStart:
    case pscKeyDocumentEnd: {
        const bool start = m.Code == pscKeyDocumentStart;
        if (start) Editor().ScrollToTop();
        ExtendSelection(m.Shift, true);
        if (TpsElement* cursor = c.SearchCursor(false)) c.Unlink(cursor, true);
        Walk({.Code = start ? pscSelectToLineStart : pscSelectToLineEnd,
              .Forward = start,
              .Shift = m.Shift,
              .Within = Root()});
        if (!start) Editor().ScrollToBottom();
        break;
    }
    case pscKeySelectToBlockStart:
    case pscKeySelectToBlockEnd: {
        TpsTextSelection* selection = Editor().TextSelection();
        if (selection && !selection->Selecting()) selection->BeginSelecting(CursorRange());
        if (TpsElement* cursor = c.SearchCursor(false)) c.Unlink(cursor, true);
        const bool start = m.Code == pscKeySelectToBlockStart;
        // The block's first (last) line hears it first.
        Walk({.Code = start ? pscSelectToLineStart : pscSelectToLineEnd,
              .Forward = start,
              .Shift = ssShift,
              .Within = Parent()});
        break;
    }
    case pscKeySelectBlock: {
        TpsTextSelection* selection = Editor().TextSelection();
        if (!selection) break;
        if (selection->Selected())
            selection->Clear(true);
        else
            SelectBlock(selection);
        break;
    }
    case pscKeySelectAll:
        if (TpsTextSelection* selection = Editor().TextSelection()) selection->SelectAll();
        break;
    case pscKeySelectLine:
        if (TpsTextSelection* selection = Editor().TextSelection()) {
            if (selection->Selected())
                selection->Clear(true);
            else if (!c.IsEmpty())
                selection->Apply(
                    {{this, static_cast<int>(c.Head()->Id)}, {this, static_cast<int>(c.Tail()->Id)}});
        }
        break;
    case pscKeyHome:
    case pscKeyEnd:
        ExtendSelection(m.Shift, true);
        CaretX = -1;
        TakeCursorAt(m.Code == pscKeyHome);
        // End: the line's end after a link that ends the line, as Right there does.
        if (m.Code == pscKeyEnd && !shift) LeaveLinkAtItsEnd();
        ExtendSelection(m.Shift, false);
        break;
    case pscKeyBackspace:
        DeleteBackward((m.Shift & ssCtrl) != 0);
        break;
    case pscKeyTab:
    case pscKeyShiftTab: {
        if (Editor().ReadOnly()) return;
        const bool backward = m.Code == pscKeyShiftTab;
        if (TabInTable(backward)) break;
        if (!CursorAtBlockStart()) return;
        if (backward)
            Editor().DecreaseListIndent();
        else
            Editor().IncreaseListIndent(2);
        break;
    }
    case pscKeyPageUp:
    case pscKeyPageDown:
        PageMove(m.Code == pscKeyPageDown, m.Shift);
        break;
    case pscKeyRepaintBlock:
        Editor().Manager().InvalidateWindow(Parent(), false);
        Editor().Manager().RepaintInvalid();
        break;
    case pscKeyDelete:
        DeleteForward((m.Shift & ssCtrl) != 0);
        break;
    case pscKeyChar:
        if (Editor().ReadOnly()) return;
        InsertText(m.Text, false);
        break;
    case pscKeyEnter:
        SplitBlockAtCursor();
        break;
    case pscKeyShiftEnter:
        if (Editor().ReadOnly()) return;
        Editor().SaveUndoSnapshot();
        PostEdit(pscInsertBr, false);
        break;
    default:
        (void)shift;
        return;
    }
    m.MarkHandled(this);
}

// ---- painting

void TpsTextNode::Paint(TpsAbstractCanvas& canvas, bool paintChildren) {
    if (TpsWindow* parent = Parent())
        parent->PaintBackground(canvas, Left(), Top(), Left() + Width() - 1, Top() + Height() - 1);
    if (!Line) return;
    StyleStack().BindCanvas(&canvas.StyleFont());
    StyleStack().RestoreState(1);
    StyleStack().ApplyToCanvas();
    PaintListMarker(canvas);
    StyleStack().ApplyToCanvas();

    TpsCompatibleCanvas& platform = canvas.PlatformCanvas();
    const bool opaque = platform.OpaqueText;
    platform.OpaqueText = false;
    canvas.SetLetterSpacing(0);
    const int x0 = AbsoluteLeft(), y0 = AbsoluteTop();
    // Glyphs may reach past their cells (a "y" to the left): the line draws its text within its
    // box alone, which its repaint covers, so a line painted alone draws what a whole paint does.
    canvas.PushClipRect(x0, y0, x0 + Width() - 1, y0 + Height() - 1);
    const int textTop = y0 + LineItems.MinTop(), textBottom = y0 + LineItems.MaxBottom();
    const TpsColor highlight = Editor().HighlightColor();
    const TpsLineItem* previous = nullptr;
    bool previousSelected = false;
    int decoration = 0;
    for (TpsElement* e = Line->Head(); e; e = e->Next) {
        if (TpsDataChunk::IsTag(e)) {
            const int code = TpsDataChunk::CodeOf(e);
            if (IsInlineCode(code) && e->Tag->Kind() == tkStart) {
                TpsHtmlTag& tag = *e->Tag;
                const int empty = Editor().StyleSheet().InternalEmptyId();
                for (int id : {tag.TagStyleId(), tag.ClassStyleId(), tag.InlineStyleId()})
                    StyleStack().PushStyle(id == -1 ? empty : id);
                StyleStack().ApplyToCanvas();
            } else if (IsInlineCode(code) && e->Tag->Kind() == tkEnd) {
                for (int i = 0; i < 3; ++i)
                    StyleStack().Pop();
                StyleStack().ApplyToCanvas();
            }
            continue;
        }
        const TpsCSSAttributeList& style = StyleStack().ComputedAttributes();
        const TpsColor background = static_cast<TpsColor>(ValueOr(style, ciBackgroundColor, pscTransparent));
        const uint32_t fontColor = canvas.Font().Color;
        if (IsSpaceOrTabElement(e)) {
            if (!previous) continue;
            const TpsElement* next = e->Next;
            while (next && !IsVisibleChar(next) && !TpsDataChunk::IsTag(next))
                next = next->Next;
            const int nextIndex = IsVisibleChar(next) ? ItemOfElement(next) : -1;
            const int left = x0 + previous->X + previous->Width;
            const int right = nextIndex >= 0 ? x0 + LineItems.Item(nextIndex).X - 1
                                             : std::min(left + BlankWidth - 1, x0 + Width() - 1);
            if (right < left) continue;
            if (e->Selected) {
                canvas.Brush().Color = ResolveSystemColor(highlight);
                canvas.FillRect(left, textTop, right, textBottom);
            } else if (nextIndex >= 0 && background != pscTransparent) {
                canvas.Brush().Color = ResolveSystemColor(background);
                canvas.FillRect(left, textTop, right, textBottom);
            }
            if (decoration && nextIndex >= 0) {
                const int n = LineItems.Item(nextIndex).Element == next ? nextIndex : nextIndex;
                (void)n;
                const int row = decoration == DecorationUnderline
                                    ? y0 + previous->Y + previous->Height - previous->Descent + 1
                                    : y0 + previous->Y + (previous->Height - previous->Descent) / 2 + 1;
                canvas.Brush().Color = e->Selected ? 0xFFFFFF : fontColor;
                canvas.FillRect(left, row, right, row);
            }
            continue;
        }
        if (!IsVisibleChar(e)) continue;
        const int i = ItemOfElement(e);
        if (i < 0) continue;
        const TpsLineItem& item = LineItems.Item(i);
        const bool selected = e->Selected != 0;
        const int left = x0 + item.X, right = left + item.Width - 1;
        if (selected) {
            canvas.Brush().Color = ResolveSystemColor(highlight);
            canvas.FillRect(left, textTop, right, textBottom);
        } else if (background != pscTransparent) {
            canvas.Brush().Color = ResolveSystemColor(background);
            canvas.FillRect(left, textTop, right, textBottom);
        }
        // The gap to the previous character of the same word takes its background too.
        if (previous && !item.WordStart && previous->X + previous->Width < item.X &&
            (selected || previousSelected)) {
            canvas.Brush().Color = ResolveSystemColor(selected && previousSelected ? highlight : background);
            if (selected && previousSelected)
                canvas.FillRect(x0 + previous->X + previous->Width, textTop, left - 1, textBottom);
        }
        const int transform = ValueOr(style, ciTextTransform, 0);
        const char32_t shown = static_cast<char32_t>(TransformChar(e->Char, transform));
        if (selected) canvas.Font().Color = 0xFFFFFF;
        canvas.TextOut(left, y0 + item.Y, CharToUtf8(shown));
        canvas.Font().Color = fontColor;
        decoration = ValueOr(style, ciTextDecoration, 0);
        if (decoration == DecorationUnderline || decoration == DecorationLineThrough) {
            const int row = decoration == DecorationUnderline
                                ? y0 + item.Y + item.Height - item.Descent - 1 + 2
                                : y0 + item.Y + (item.Height - item.Descent) / 2 + 1;
            canvas.Brush().Color = selected ? 0xFFFFFF : fontColor;
            canvas.FillRect(left, row, right, row);
        } else {
            decoration = 0;
        }
        previous = &item;
        previousSelected = selected;
    }
    platform.OpaqueText = opaque;
    canvas.PopClipRect();
    PaintSmartTagUnderline(canvas);
    if (paintChildren) TpsWindow::Paint(canvas, true);
    StyleStack().BindCanvas(nullptr);
}

TpsDocumentNode* TpsTextNode::MarkedListItem() {
    TpsDocumentNode* item = ParentNode();
    return item && item->IsListItem() && FirstTextLine(*item) == this ? item : nullptr;
}

TpsRect TpsTextNode::ListMarker(TpsDocumentNode& item, TpsAbstractCanvas& canvas, std::string& text) {
    const TpsListMarker marker = ListMarkerOf(item);
    text = marker.Text();
    // A bullet in the line's font two pixels smaller.
    if (!marker.Numbered) canvas.Font().PixelHeight = std::max(1, canvas.Font().PixelHeight - 2);
    const TpsPoint extent = canvas.TextExtent(text);
    const int firstX = LineItems.CharCount() > 0 ? LineItems.CharItem(0).X : EmptyCaret.Left;
    const TpsPoint at = ListMarkerPosition(item, marker, firstX, 0, Height(), extent.X, extent.Y);
    return {at.X, at.Y, at.X + extent.X - 1, at.Y + extent.Y - 1};
}

void TpsTextNode::NoteListMarker() {
    MarkerBox = {0, 0, -1, -1};
    TpsDocumentNode* item = MarkedListItem();
    if (!item) return;
    // In the line's own font, as the paint draws it.
    TpsAbstractCanvas& canvas = Editor().Canvas();
    StyleStack().RestoreState(1);
    ApplyStyle();
    const TFontSpec saved = canvas.Font();
    std::string text;
    MarkerBox = ListMarker(*item, canvas, text);
    canvas.Font() = saved;
    StyleStack().RestoreState(2);
    ApplyStyle();
}

TpsRect TpsTextNode::PaintedRect() const {
    const TpsRect box{0, 0, Width() - 1, Height() - 1};
    if (MarkerBox.Right < MarkerBox.Left) return box;
    return {std::min(box.Left, MarkerBox.Left), std::min(box.Top, MarkerBox.Top),
            std::max(box.Right, MarkerBox.Right), std::max(box.Bottom, MarkerBox.Bottom)};
}

void TpsTextNode::PaintListMarker(TpsAbstractCanvas& canvas) {
    TpsDocumentNode* item = MarkedListItem();
    if (!item) return;
    const TFontSpec saved = canvas.Font();
    std::string text;
    const TpsRect marker = ListMarker(*item, canvas, text);
    const int x = AbsoluteLeft(), y = AbsoluteTop();
    const TpsRect box{x + marker.Left, y + marker.Top, x + marker.Right, y + marker.Bottom};
    if (box.Left >= Root()->AbsoluteLeft()) {
        // A line painted alone paints its marker again, as a whole paint does: over the background
        // painted anew (its soft edges would darken with every paint), and under the borders of
        // the blocks around it that it reaches into, which a block draws after its children. The
        // background is that of the innermost block whose inside holds the marker.
        std::vector<TpsBlockNode*> around;
        TpsWindow* under = item->Parent();
        while (auto* block = dynamic_cast<TpsBlockNode*>(under)) {
            const int left = block->AbsoluteLeft() + block->MarginLeft + block->BorderLeft;
            const int top = block->AbsoluteTop() + block->MarginTop + block->BorderTop;
            const int right =
                block->AbsoluteLeft() + block->Width() - 1 - block->MarginRight - block->BorderRight;
            const int bottom =
                block->AbsoluteTop() + block->Height() - 1 - block->MarginBottom - block->BorderBottom;
            if (left <= box.Left && top <= box.Top && box.Right <= right && box.Bottom <= bottom) break;
            around.push_back(block);
            under = block->Parent();
        }
        if (!under) around.clear(); // beyond the page: drawn over what is there
        auto paintBackground = [&](TpsWindow& w) {
            const int wx = w.AbsoluteLeft(), wy = w.AbsoluteTop();
            w.PaintBackground(canvas, box.Left - wx, box.Top - wy, box.Right - wx, box.Bottom - wy);
        };
        canvas.PushClipRect(box.Left, box.Top, box.Right, box.Bottom);
        if (under) paintBackground(*under);
        for (auto it = around.rbegin(); it != around.rend(); ++it)
            paintBackground(**it);
        TpsCompatibleCanvas& platform = canvas.PlatformCanvas();
        const bool opaque = platform.OpaqueText;
        platform.OpaqueText = false;
        canvas.TextOut(box.Left, box.Top, text);
        platform.OpaqueText = opaque;
        for (TpsBlockNode* block : around)
            block->PaintBorders(canvas);
        canvas.PopClipRect();
    }
    canvas.Font() = saved;
}

void TpsTextNode::PaintSmartTagUnderline(TpsAbstractCanvas& canvas) {
    if (!Editor().SmartTags().Enabled || LineItems.CharCount() == 0) return;
    const TpsLineItem& first = LineItems.CharItem(0);
    int y = AbsoluteTop() + first.Y + first.Height - first.Descent;
    if (y + 2 >= AbsoluteTop() + Height()) y = AbsoluteTop() + Height() - 3;
    const int x0 = AbsoluteLeft();
    int n = 0;
    while (n < LineItems.CharCount()) {
        const TpsElement* e = LineItems.CharItem(n).Element;
        if (!e->SmartTagFlag || e->SmartTagId <= 0) {
            ++n;
            continue;
        }
        int last = n;
        while (last + 1 < LineItems.CharCount() && LineItems.CharItem(last + 1).Element->SmartTagFlag &&
               LineItems.CharItem(last + 1).Element->SmartTagId == e->SmartTagId)
            ++last;
        TpsColor color = 0;
        if (Editor().SmartTagUnderlineColor(e->SmartTagFlag, color)) {
            const int left = x0 + LineItems.CharItem(n).X;
            const int right = x0 + LineItems.CharItem(last).X + LineItems.CharItem(last).Width - 1;
            canvas.Pen().Color = ResolveSystemColor(color);
            canvas.MoveTo(left, y);
            int x = left, yy = y;
            bool down = true;
            while (x < right) {
                x += 2;
                yy += down ? 2 : -2;
                down = !down;
                canvas.LineTo(x, yy);
            }
        }
        n = last + 1;
    }
}

} // namespace vorn
