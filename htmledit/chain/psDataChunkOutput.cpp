// The element chain as text: HTML element by element (UTF-8), the NBSP passes around saving and
// loading empty blocks, plain text with line breaks, and the characters with or without tags.

#include <algorithm>
#include <vector>

#include "htmledit/base/psStrings.h"
#include "htmledit/chain/psDataChunk.h"

namespace vorn {

namespace {
constexpr char32_t NbspChar = 0xA0;

// A custom tag's source: its name and kind, read as the parser read it when it looked for the tag's
// end ("<f a=/>" is a start tag).
struct TCustomSource {
    std::string Name;
    uint8_t Kind;
    // The name when the source is a tag of that kind; empty otherwise.
    std::string NameIf(uint8_t kind) const { return Kind == kind ? Name : std::string(); }
};

TCustomSource CustomSource(const TpsHtmlTag& tag) {
    TpsMarkupTagParser source(false, true, true);
    source.Parse(tag.CustomTagText);
    return {source.Name(), source.Kind()};
}

// The end tag written for a custom tag's end wrapper: its source's end tag when the source is a
// start tag that was closed; nothing otherwise.
std::string CustomEndText(const TpsHtmlTag& tag) {
    const std::string name = tag.CustomTagClosed ? CustomSource(tag).NameIf(tkStart) : std::string();
    return name.empty() ? name : "</" + name + ">";
}

// The text written for a custom tag's start wrapper: its source as it was read, but an end tag (one
// that closed nothing) from its name alone, like the end tag written for a closed custom tag. Read
// back, the first end tag of a name closes the custom tag before it (nesting is not counted), so a
// stray end tag and a custom tag's own end tag may change places and must read the same.
std::string CustomStartText(const TpsHtmlTag& tag) {
    const std::string name = CustomSource(tag).NameIf(tkEnd);
    return name.empty() ? tag.CustomTagText : "</" + name + ">";
}

// Whether e is a stray end tag (one that closed nothing) of a custom tag open around it. Written,
// it would close that tag when read back; left out, a reader sees no difference. open: the names
// of the custom tags open at e (empty for those written without an end tag), kept up to date.
bool IsStrayInsideItsCustomTag(const TpsElement* e, std::vector<std::string>& open) {
    if (!TpsDataChunk::IsCustomTag(e)) return false;
    if (e->Tag->Kind() == tkEnd) {
        if (!open.empty()) open.pop_back();
        return false;
    }
    const TCustomSource source = CustomSource(*e->Tag);
    const std::string stray = source.NameIf(tkEnd);
    const bool inside = !stray.empty() && std::find(open.begin(), open.end(), stray) != open.end();
    open.push_back(e->Tag->CustomTagClosed ? source.NameIf(tkStart) : std::string());
    return inside;
}

// Style and script content is raw text in HTML: written as it is.
bool OpensRawText(TpsElement* e, bool& open) {
    if (!TpsDataChunk::IsTag(e)) return false;
    const int code = e->Tag->TagCode();
    if (code == tcStyle || (code == tcUnknown && e->Tag->Name() == "script")) {
        open = e->Tag->Kind() == tkStart;
        return true;
    }
    return false;
}
} // namespace

void TpsDataChunk::ElementToHtml(const TpsElement* element, TpsStyleSheet*, std::string& out,
                                 bool numericRefs, std::string_view cursorText, bool rawText) {
    switch (element->Kind) {
    case ekTag: {
        TpsHtmlTag& tag = *element->Tag;
        const int code = tag.TagCode();
        if (code == tcCust)
            out += tag.Kind() == tkEnd ? CustomEndText(tag) : CustomStartText(tag);
        else if (code == tcComment)
            out += tag.CommentText;
        else if (code == tcUnknown && !tag.CustomTagText.empty())
            out += tag.CustomTagText; // an unknown tag of the head, as it was read
        else
            out += tag.GetText();
        break;
    }
    case ekChar: {
        std::string entity;
        if (!rawText && HtmlCodeTable().CharToEntity(element->Char, entity)) {
            if (numericRefs)
                out.append("&#").append(std::to_string(static_cast<uint32_t>(element->Char))).append(";");
            else
                out += entity;
        } else {
            out += CharToUtf8(element->Char);
        }
        break;
    }
    case ekCursor:
        out += cursorText;
        break;
    case ekNode:
    case ekMarker:
        break;
    }
}

void TpsDataChunk::ToHtml(TpsElement* first, TpsElement* last, std::string& out, bool numericRefs,
                          std::string_view cursorText, TpsStyleSheet* sheet) const {
    out.clear();
    bool raw = false;
    std::vector<std::string> openCustom;
    for (TpsElement* e = first ? first : Head_; e; e = e->Next) {
        bool open = false;
        if (OpensRawText(e, open)) raw = open;
        if (!IsStrayInsideItsCustomTag(e, openCustom))
            ElementToHtml(e, sheet, out, numericRefs, cursorText, raw && IsChar(e));
        if (e == last) break;
    }
}

namespace {

// Calls visit(end, lastNbsp) for each block of text that holds only blanks and the cursor: end
// is the block's end tag, lastNbsp the block's last NBSP or null. visit may add or take out an NBSP.
template <class TVisit> void ForEachBlankBlock(TpsElement* head, TVisit visit) {
    for (TpsElement* e = head; e;) {
        if (!TpsDataChunk::IsBlockStartTag(e)) {
            e = e->Next;
            continue;
        }
        TpsElement* reached = e->Next;
        TpsElement* lastNbsp = nullptr;
        while (TpsDataChunk::IsBlankChar(reached) || TpsDataChunk::IsCursor(reached)) {
            if (TpsDataChunk::IsChar(reached) && reached->Char == NbspChar) lastNbsp = reached;
            reached = reached->Next;
        }
        // A table, row or list holds blocks, never text: an NBSP there would be read back as
        // a new cell or item, so none is put there, and one found there is content.
        if (TpsDataChunk::IsBlockEndTag(reached) && BlockHoldsText(TpsDataChunk::CodeOf(e)))
            visit(reached, lastNbsp);
        e = reached;
    }
}

} // namespace

void TpsDataChunk::PutNbspIntoEmptyBlocks() {
    ForEachBlankBlock(Head_, [this](TpsElement* end, TpsElement* lastNbsp) {
        // Next to an NBSP the block already holds, so that the white space a beautified document
        // brings around it does not move it when the document is read back.
        if (lastNbsp)
            InsertCharAt(NbspChar, lastNbsp, true);
        else
            InsertCharAt(NbspChar, end, false);
    });
}

void TpsDataChunk::RemoveNbspOfEmptyBlocks() {
    // The mirror of PutNbspIntoEmptyBlocks: the last NBSP of a block of blanks is the one a save
    // put there, so taking it out gives back the blanks as they were and the next save the same
    // document.
    ForEachBlankBlock(Head_, [this](TpsElement*, TpsElement* lastNbsp) {
        if (lastNbsp) Unlink(lastNbsp, true);
    });
}

void TpsDataChunk::KeepNamedAnchors(void*, TpsDataChunk&, TpsElement* start, bool& allow, TpsElement*) {
    if (CodeOf(start) == tcA && start->Tag->HasAttribute("name")) allow = false;
}

void TpsDataChunk::PrepareLoadedBody() {
    RemoveWhatALoadDrops();
    RemoveNbspOfEmptyBlocks();
}

void TpsDataChunk::RemoveWhatALoadDrops() {
    RemoveEmptyInlinePairs(KeepNamedAnchors, nullptr);
    // A br or a comment (not an image: the editor keeps the blanks on both sides of one as typed).
    // A block's edge counts as a blank: a saved document puts a line end there, which reads back
    // as one. The editing position between the blank and the tag is passed over: saved without
    // it, the blank stands right before the tag when read back.
    for (TpsElement* e = Head_; e; e = e->Next) {
        if (TagKindOf(e) != tkEmpty || IsImageTag(e)) continue;
        TpsElement* before = e->Prev;
        while (IsCursor(before))
            before = before->Prev;
        if (IsSpaceOrTab(before) && (!e->Next || IsBlankChar(e->Next) || IsBlockTag(e->Next)))
            Unlink(before, true);
    }
    for (TpsElement* e = Head_; e; e = e->Next) {
        if (!IsTagOf(e, tcTable, tkStart) || !IsSpaceOrTab(e->Prev)) continue;
        TpsElement* end = FindMatchingTag(e, nullptr);
        if (end && IsBlankChar(end->Next)) Unlink(e->Prev, true);
    }
}

void TpsDataChunk::GetPlainText(std::string& out) const {
    out.clear();
    int depth = 0;
    bool charSinceBlock = false, blockSeen = false, freshBreak = false;
    auto requestBreak = [&] {
        if (!freshBreak) out += "\r\n";
        freshBreak = true;
    };
    for (TpsElement* e = Head_; e; e = e->Next) {
        if (IsChar(e)) {
            // A line is indented when its first character is written: two spaces per enclosing
            // block beyond the first, so every line of a list item stands at the same place.
            if (out.empty() || out.ends_with("\r\n"))
                out.append(static_cast<size_t>(2 * std::max(depth - 1, 0)), ' ');
            out += CharToUtf8(e->Char);
            charSinceBlock = true;
            freshBreak = false;
        } else if (IsBlockStartTag(e)) {
            if (blockSeen) requestBreak();
            blockSeen = true;
            ++depth;
            charSinceBlock = false;
        } else if (IsBlockEndTag(e)) {
            if (depth > 0) --depth;
            if (!charSinceBlock) freshBreak = false;
            requestBreak();
        } else if (CodeOf(e) == tcBr) {
            requestBreak();
            freshBreak = false;
        }
    }
    if (out.size() > 1 && out[out.size() - 2] == '\r') out.resize(out.size() - 2);
}

void TpsDataChunk::GetText(std::string& out) const {
    out.clear();
    for (TpsElement* e = Head_; e; e = e->Next)
        if (IsChar(e)) out += e->Char == NbspChar ? std::string(" ") : CharToUtf8(e->Char);
}

void TpsDataChunk::GetTextWithTags(std::string& out) const {
    out.clear();
    for (TpsElement* e = Head_; e; e = e->Next) {
        if (IsChar(e))
            out += e->Char == NbspChar ? std::string(" ") : CharToUtf8(e->Char);
        else if (IsTag(e))
            out += e->Tag->GetText();
    }
}

} // namespace vorn
