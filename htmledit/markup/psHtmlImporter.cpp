// Foreign HTML clean-up and plain-text import: text in, HTML text out.

#include "htmledit/markup/psHtmlImporter.h"

#include <algorithm>

#include "htmledit/base/psStrings.h"
#include "htmledit/markup/psLookupLists.h"

namespace vorn {

namespace {

bool InSet(std::string_view name, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

bool IsStructureName(std::string_view n) {
    return InSet(n, {"html", "head", "body"});
}
bool IsBlockName(std::string_view n) {
    return InSet(n, {"p", "div", "blockquote", "ol", "ul", "li", "title", "h1", "h2", "h3", "h4", "h5", "h6",
                     "table", "tr", "td", "th", "script", "style"});
}
bool IsTrueBlockName(std::string_view n) {
    return IsBlockName(n) && !InSet(n, {"title", "script", "style"});
}
bool IsInlineName(std::string_view n) {
    return InSet(n, {"b", "i", "u", "a", "span", "s", "strike", "strong", "cite", "em"});
}
bool IsEmptyName(std::string_view n) {
    return InSet(n, {"img", "br"});
}
bool IsPassThroughName(std::string_view n) {
    return InSet(n, {"meta", "link"});
}
bool IsHeadName(std::string_view n) {
    return InSet(n, {"title", "style", "script", "meta", "link"});
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool HasContentCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return !IsWhiteSpace(c); });
}

// An address that runs script: "javascript:" or "vbscript:" after white space and control
// characters are ignored, in any case.
bool IsScriptAddress(std::string_view value) {
    std::string compact;
    for (char c : value)
        if (static_cast<unsigned char>(c) > ' ') compact += c;
    compact = AsciiLower(compact);
    return compact.starts_with("javascript:") || compact.starts_with("vbscript:");
}

// Kept tags go out to every recipient: event handlers and script addresses are removed.
void RemoveScriptAttributes(TpsMarkupTag& tag) {
    for (int i = tag.AttributeCount() - 1; i >= 0; --i) {
        const std::string name = tag.GetAttributeName(i);
        if (AsciiLower(name).starts_with("on") || IsScriptAddress(tag.GetAttributeValue(i)))
            tag.DeleteAttribute(name);
    }
}

std::string EndTag(std::string_view name) {
    return "</" + std::string(name) + ">";
}

} // namespace

void TpsHtmlContext::Push(const std::string& name) {
    Names.push_back(name);
}

void TpsHtmlContext::Pop(const std::string& name) {
    for (size_t i = Names.size(); i-- > 0;)
        if (Names[i] == name) {
            Names.erase(Names.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

bool TpsHtmlContext::Contains(std::string_view name) const {
    return std::find(Names.begin(), Names.end(), name) != Names.end();
}

bool TpsHtmlImporter::StructureOpen(std::string_view name) const {
    return std::find(Structure.begin(), Structure.end(), name) != Structure.end();
}

bool TpsHtmlImporter::BlockOpen(std::string_view name) const {
    return std::find(Blocks.begin(), Blocks.end(), name) != Blocks.end();
}

std::string TpsHtmlImporter::Import(std::string_view html, bool addEmptyParagraph) {
    Input = html;
    InputLower = AsciiLower(html);
    Position = NextCommentEnd = 0;
    TagEnds = TpsTagEndFinder(html);
    Out.clear();
    Out.reserve(html.size() + 2048);
    Structure.clear();
    Blocks.clear();
    Inlines.clear();
    OwnParagraphDepth = 0;
    Context.Clear();
    ContentSeen = BodySynthesised = DroppingTitle = false;
    AddEmptyParagraph = addEmptyParagraph;

    std::string_view token;
    for (TToken kind = NextToken(token); kind != TToken::None; kind = NextToken(token)) {
        if (kind == TToken::Tag)
            ProcessTag(token);
        else if (kind == TToken::Text)
            ProcessText(token);
        else if (Blocks.back() != "script")
            Emit(token);
    }
    // An unterminated script ends with the input, and so does an unterminated title outside the
    // head, which must not swallow the empty paragraph below.
    DroppingTitle = false;
    CloseAllInline();
    CloseAllBlocks();
    if (!ContentSeen) {
        if (StructureOpen("head")) ProcessTag("</head>");
        if (addEmptyParagraph) {
            ProcessTag("<p>");
            ProcessTag("</p>");
        }
    }
    CloseAllInline();
    CloseAllBlocks();
    Inlines.clear();
    while (!Structure.empty()) {
        Emit(EndTag(Structure.back()));
        Structure.pop_back();
    }
    return std::move(Out);
}

TpsHtmlImporter::TToken TpsHtmlImporter::NextToken(std::string_view& token) {
    if (Position >= Input.size()) return TToken::None;
    const size_t start = Position;
    // Script and style content is raw text up to its end tag, whatever it holds ("if (a<b)").
    if (!Blocks.empty() && (Blocks.back() == "script" || Blocks.back() == "style")) {
        size_t end = InputLower.find("</" + Blocks.back(), start);
        if (end == std::string::npos) end = Input.size();
        if (end > start) {
            Position = end;
            token = Input.substr(start, end - start);
            return TToken::RawText;
        }
    }
    if (Input[start] == '<' && start + 1 < Input.size()) {
        const char next = Input[start + 1];
        if (Input.substr(start + 1, 3) == "!--") {
            if (NextCommentEnd != std::string_view::npos && NextCommentEnd < start + 4)
                NextCommentEnd = Input.find("-->", start + 4);
            if (NextCommentEnd != std::string_view::npos) {
                Position = NextCommentEnd + 3;
                token = Input.substr(start, Position - start);
                return TToken::Tag;
            }
        } else if (IsAsciiLetter(next) || next == '/' || next == '!' || next == '?') {
            if (const size_t end = TagEnds.Find(start); end != std::string_view::npos) {
                Position = end + 1;
                token = Input.substr(start, Position - start);
                return TToken::Tag;
            }
        }
    }
    // Text up to the next "<"; a "<" that opens no tag (or one that is never closed) is text itself.
    size_t end = Input.find('<', start + 1);
    if (end == std::string_view::npos) end = Input.size();
    Position = end;
    token = Input.substr(start, end - start);
    return TToken::Text;
}

void TpsHtmlImporter::ProcessText(std::string_view text) {
    if (BlockOpen("script") || DroppingTitle) return;
    if (HasContentCharacter(text) && !BlockOpen("title") && !BlockOpen("style")) {
        EnsureCell();
        if (StructureOpen("body") || StructureOpen("html")) EnsureParagraph();
        ReopenInlines();
    }
    Emit(ReplaceAll(text, "<", "&lt;"));
}

void TpsHtmlImporter::ProcessTag(std::string_view tagText) {
    if (tagText.starts_with("<!")) {
        // A comment is kept only when it is whole, so that the editor's parser reads it alike.
        const bool broken = tagText.starts_with("<!--") && (tagText.size() < 7 || !tagText.ends_with("-->"));
        // A fragment (a body's content without html or body tags) keeps its comments like a body.
        const bool inBody = StructureOpen("body") || Structure.empty();
        if (!broken && !DroppingTitle && inBody && !Blocks.empty() && !BlockOpen("script")) Emit(tagText);
        return;
    }
    TpsMarkupTag tag(tagText, false, false, false);
    const std::string name = tag.Name();
    // A title outside the head shows nothing: it goes with its text ("<title/>" too, which HTML
    // reads as a start tag).
    if (DroppingTitle) {
        if (name == "title" && tag.Kind() == tkEnd) DroppingTitle = false;
        return;
    }
    if (name == "title" && tag.Kind() != tkEnd && !StructureOpen("head") &&
        !(StructureOpen("html") && !StructureOpen("body") && !ContentSeen)) {
        DroppingTitle = true;
        return;
    }
    // "</ x>", "<?xml ...>" and the like name no element: HTML reads them as comments.
    if (name.empty() || !IsAsciiLetter(name[0])) return;
    if (BlockOpen("script") && name != "script") return;
    if (IsEmptyName(name)) {
        // An empty element's end tag closes nothing. HTML reads "</br>" as a line break and drops
        // any other ("</img>"), which would otherwise become an image without a source.
        if (tag.Kind() == tkEnd && name != "br") return;
        tag.SetKind(tkEmpty);
        EnsureCell();
        EnsureParagraph();
    }
    if (name == "meta" && StructureOpen("body")) return;
    RemoveScriptAttributes(tag);

    if (IsStructureName(name)) {
        if (tag.Kind() == tkEnd)
            CloseStructure(tag);
        else
            OpenStructure(tag);
        return;
    }
    const bool headAllowed = StructureOpen("html") && !StructureOpen("head") && !StructureOpen("body") &&
                             !ContentSeen && tag.Kind() != tkEnd;
    if (IsHeadName(name) && headAllowed) {
        // Head content before any head tag: the head is opened here.
        Structure.push_back("head");
        Emit("<head>");
    }
    if (IsBlockName(name)) {
        if (IsTrueBlockName(name) && tag.Kind() != tkEnd && StructureOpen("html") && !StructureOpen("body")) {
            if (StructureOpen("head")) ProcessTag("</head>");
            Structure.push_back("body");
            Emit("<body>");
            BodySynthesised = true;
        }
        if (tag.Kind() == tkEnd)
            CloseBlock(tag);
        else
            OpenBlock(tag);
        return;
    }
    if (IsInlineName(name)) {
        if (tag.Kind() == tkEnd)
            CloseInline(tag);
        else
            OpenInline(tag);
        return;
    }
    if (IsEmptyName(name) || IsPassThroughName(name)) {
        // meta and link are empty elements: written as such, they open nothing that must close.
        if (tag.Kind() == tkEnd) return;
        tag.SetKind(tkEmpty);
        // An image inside a link around a block still links; a line break alone makes no link.
        if (name == "img") ReopenInlines();
        Emit(tag.GetText());
        return;
    }
    if (name == "font") {
        FontToSpan(tag);
        return;
    }
    bool keep = false;
    if (OnUnknownTag) OnUnknownTag(tag, keep);
    if (keep) Emit(tag.GetText());
}

void TpsHtmlImporter::OpenStructure(TpsMarkupTag& tag) {
    const std::string name = tag.Name();
    if (StructureOpen(name)) return; // a second html, head or body start tag adds nothing
    // A head after the body's content would swallow what follows into the head; an html or body
    // start tag inside an open block would leave that block unclosed inside the body.
    if (name == "head" && (StructureOpen("body") || ContentSeen)) return;
    if (!Blocks.empty()) return;
    if (name == "body" && StructureOpen("head")) ProcessTag("</head>");
    tag.SetKind(tkStart);
    Structure.push_back(name);
    Emit(tag.GetText());
}

void TpsHtmlImporter::CloseStructure(TpsMarkupTag& tag) {
    const std::string name = tag.Name();
    CloseAllInline();
    CloseAllBlocks();
    Inlines.clear();
    // An empty body gets an empty paragraph when the caller wants one (a load, not a paste), also
    // when "</html>" closes it.
    if ((name == "body" || name == "html") && !ContentSeen && AddEmptyParagraph && StructureOpen("body") &&
        StructureOpen(name)) {
        ProcessTag("<p>");
        ProcessTag("</p>");
    }
    if (!StructureOpen(name)) return;
    while (Structure.back() != name) {
        Emit(EndTag(Structure.back()));
        Structure.pop_back();
    }
    Emit(EndTag(name));
    Structure.pop_back();
}

void TpsHtmlImporter::CloseImpliedBlock(const std::string& name) {
    // A new list item ends the open one of the same list; a cell ends the open cell of its row; a
    // row ends the open row of its table.
    using TNames = std::vector<std::string_view>;
    static const TNames item = {"li"}, itemLimits = {"ul", "ol", "table", "td", "th"};
    static const TNames cell = {"td", "th"}, cellLimits = {"tr", "table"};
    static const TNames row = {"tr"}, rowLimits = {"table"};
    const TNames* ends;
    const TNames* limits;
    if (name == "li") {
        ends = &item;
        limits = &itemLimits;
    } else if (name == "td" || name == "th") {
        ends = &cell;
        limits = &cellLimits;
    } else if (name == "tr") {
        ends = &row;
        limits = &rowLimits;
    } else {
        return;
    }
    auto in = [](std::string_view n, const TNames* set) {
        return std::find(set->begin(), set->end(), n) != set->end();
    };
    for (size_t i = Blocks.size(); i-- > 0;) {
        if (in(Blocks[i], limits)) return;
        if (in(Blocks[i], ends)) {
            CloseAllInline();
            CloseBlocksTo(i);
            return;
        }
    }
}

void TpsHtmlImporter::OpenBlock(TpsMarkupTag& tag) {
    const std::string name = tag.Name();
    // A script leaves nothing behind, so it is no content.
    if ((!StructureOpen("head") || StructureOpen("body")) && name != "script") ContentSeen = true;
    // The importer's own paragraph ends where a block starts (a block never stands in it), and the
    // inline tags opened in it go on over the block; a paragraph that holds nothing goes.
    if (IsTrueBlockName(name) && OwnParagraphDepth != 0 && OwnParagraphDepth == Blocks.size()) {
        for (TInline& i : Inlines)
            if (i.Owner == Blocks.size()) --i.Owner;
        CloseAllInline(true);
        const bool empty = !HasContentCharacter(std::string_view(Out).substr(OwnParagraphEnd));
        const std::string blanks = Out.substr(OwnParagraphEnd);
        CloseBlocksTo(Blocks.size() - 1);
        if (empty) {
            Out.resize(OwnParagraphAt);
            Emit(blanks);
        }
    }
    CloseImpliedBlock(name);
    if (name == "p" && !Blocks.empty() && Blocks.back() == "p")
        ProcessTag("</p>");
    else if (name != "tr" && !Blocks.empty() && Blocks.back() == "table")
        ProcessTag("<tr>");
    // A block directly in a row gets a cell of its own (browsers would move it out of the table),
    // and a list item outside a list gets a list.
    if (!InSet(name, {"tr", "td", "th", "script"}) && !Blocks.empty() && Blocks.back() == "tr")
        ProcessTag("<td>");
    if (name == "li" && !BlockOpen("ul") && !BlockOpen("ol")) ProcessTag("<ul>");
    CloseAllInline(true);
    tag.SetKind(tkStart);
    Blocks.push_back(name);
    if (name != "script") Emit(tag.GetText());
    Context.Push(name);
}

void TpsHtmlImporter::CloseBlock(TpsMarkupTag& tag) {
    const std::string name = tag.Name();
    CloseAllInline();
    // An end tag closes its element only within the same table (and a list item within its list):
    // it never reaches through a table, a cell or a nested list to an element outside them.
    const bool tablePart = InSet(name, {"table", "tr", "td", "th"});
    for (size_t i = Blocks.size(); i-- > 0;) {
        if (Blocks[i] == name) {
            CloseBlocksTo(i);
            return;
        }
        if (Blocks[i] == "table" || (!tablePart && InSet(Blocks[i], {"td", "th"})) ||
            (name == "li" && InSet(Blocks[i], {"ul", "ol"})))
            return;
    }
}

void TpsHtmlImporter::CloseBlocksTo(size_t depth) {
    while (Blocks.size() > depth) {
        const std::string name = Blocks.back();
        if (name != "script") Emit(EndTag(name));
        Context.Pop(name);
        Blocks.pop_back();
    }
    if (OwnParagraphDepth > Blocks.size()) OwnParagraphDepth = 0;
    std::erase_if(Inlines, [&](const TInline& i) { return i.Owner > Blocks.size(); });
}

void TpsHtmlImporter::CloseAllBlocks() {
    CloseBlocksTo(0);
}

void TpsHtmlImporter::CloseAllInline(bool suspend) {
    for (size_t k = Inlines.size(); k-- > 0;) {
        TInline& i = Inlines[k];
        if (!i.Open) continue;
        i.Open = false;
        if (suspend && i.Carried && !HasContentCharacter(std::string_view(Out).substr(i.EndAt))) {
            // Nothing in it yet: it opens again where its content is, not as an empty link here.
            Out.erase(i.StartAt, i.EndAt - i.StartAt);
            if (i.IdsInOpenTag) i.IdsPlaced = false;
        } else {
            Emit(EndTag(i.Name));
        }
    }
    // The carried ones wait for content; they end with their end tag or their block.
    std::erase_if(Inlines, [](const TInline& i) { return !i.Carried; });
}

void TpsHtmlImporter::ReopenInlines() {
    if (std::none_of(Inlines.begin(), Inlines.end(), [](const TInline& i) { return !i.Open; })) return;
    // Only in a block, as a tag of the source would open.
    if (Blocks.empty()) OpenOwnParagraph();
    if (!Blocks.empty() && (Blocks.back() == "table" || Blocks.back() == "tr")) return;
    for (TInline& i : Inlines) {
        if (i.Open) continue;
        // An id or name stands once in the page: on the first copy only.
        i.IdsInOpenTag = !i.IdsPlaced;
        i.IdsPlaced = true;
        i.StartAt = Out.size();
        Emit(i.IdsInOpenTag ? i.Text : i.Copy);
        i.EndAt = Out.size();
        i.Open = true;
    }
}

void TpsHtmlImporter::OpenInline(TpsMarkupTag& tag) {
    // An inline tag opened directly in a table or row is dropped (browsers move it out of the table).
    if (!Blocks.empty() && (Blocks.back() == "table" || Blocks.back() == "tr")) return;
    if (Blocks.empty()) OpenOwnParagraph();
    // A link inside a block within a link ends the outer one there: links never nest.
    if (tag.Name() == "a") std::erase_if(Inlines, [](const TInline& i) { return i.Name == "a" && !i.Open; });
    ReopenInlines();
    tag.SetKind(tkStart);
    TInline i;
    i.Name = tag.Name();
    i.Text = tag.GetText();
    tag.DeleteAttribute("id");
    tag.DeleteAttribute("name");
    i.Copy = tag.GetText();
    i.Owner = Blocks.size();
    // An anchor without an address marks one place; it is not repeated.
    i.Carried = i.Name != "a" || tag.HasAttribute("href");
    i.Open = i.IdsPlaced = i.IdsInOpenTag = true;
    i.StartAt = Out.size();
    Emit(i.Text);
    i.EndAt = Out.size();
    Inlines.push_back(std::move(i));
}

void TpsHtmlImporter::CloseInline(TpsMarkupTag& tag) {
    const std::string name = tag.Name();
    auto it =
        std::find_if(Inlines.rbegin(), Inlines.rend(), [&](const TInline& i) { return i.Name == name; });
    if (it == Inlines.rend()) return;
    const size_t depth = static_cast<size_t>(Inlines.rend() - it - 1);
    // One that waits to be reopened just ends; the ones inside it end with it.
    while (Inlines.size() > depth) {
        if (Inlines.back().Open) Emit(EndTag(Inlines.back().Name));
        Inlines.pop_back();
    }
}

void TpsHtmlImporter::OpenOwnParagraph() {
    // The body's start tag that may come first is no part of the paragraph.
    ProcessTag("<p>");
    OwnParagraphDepth = Blocks.size();
    OwnParagraphEnd = Out.size();
    OwnParagraphAt = OwnParagraphEnd - std::string_view("<p>").size();
}

void TpsHtmlImporter::EnsureCell() {
    // Content directly in a table or row goes into a cell of a row of its own.
    if (Blocks.empty() || (Blocks.back() != "table" && Blocks.back() != "tr")) return;
    if (Blocks.back() == "tr") ProcessTag("</tr>");
    ProcessTag("<tr>");
    ProcessTag("<td>");
}

void TpsHtmlImporter::EnsureParagraph() {
    for (std::string_view b : {"p", "h1", "h2", "h3", "h4", "h5", "h6", "div"})
        if (Context.Contains(b)) return;
    for (std::string_view b : {"td", "th", "blockquote", "ul", "ol", "li"})
        if (Context.Contains(b)) return;
    OpenOwnParagraph();
}

void TpsHtmlImporter::FontToSpan(TpsMarkupTag& tag) {
    if (tag.Kind() == tkEmpty) return;
    TpsMarkupTag span(tag.Kind() == tkEnd ? "</span>" : "<span>", false, true, false);
    if (tag.Kind() == tkEnd) {
        CloseInline(span);
        return;
    }
    std::string style = tag.GetAttribute("style");
    // The tag's own style declarations win over its attributes: one declaration per property.
    const std::vector<std::string> declared = DeclarationNames(style);
    auto add = [&](const std::string& property, const std::string& value) {
        if (std::find(declared.begin(), declared.end(), property) == declared.end())
            style = AppendWithSemicolon(style, property + ":" + value);
    };
    const std::string face = tag.GetAttribute("face"), size = tag.GetAttribute("size"),
                      color = tag.GetAttribute("color");
    if (!face.empty()) add("font-family", face);
    if (!size.empty()) add("font-size", FontSizeToCss(size));
    if (IsValidCssColor(color)) add("color", color);
    if (!style.empty()) span.SetAttribute("style", style);
    OpenInline(span);
}

std::string FontSizeToCss(std::string_view size) {
    static const char* const sizes[] = {"10px", "10pt", "16px", "0.19in", "18pt", "24pt", "36pt"};
    int n;
    if (!TryStrToIntSafe(size, n)) return std::string(size);
    return sizes[std::clamp(n, 1, 7) - 1];
}

namespace {
std::vector<std::string> EscapedLines(std::string_view text) {
    const std::string escaped = ReplaceAll(text, "<", "&lt;");
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < escaped.size()) {
        const size_t end = escaped.find_first_of("\r\n", from);
        if (end == std::string::npos) {
            lines.push_back(escaped.substr(from));
            break;
        }
        lines.push_back(escaped.substr(from, end - from));
        from = end + ((escaped[end] == '\r' && end + 1 < escaped.size() && escaped[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}
} // namespace

std::string TpsPlaintextImporter::LineParagraphs(std::string_view text) {
    std::string out;
    for (const std::string& line : EscapedLines(text))
        out += (line.empty() ? line : "<p>" + line + "</p>") + "\r\n";
    return out;
}

std::string TpsPlaintextImporter::BlankLineParagraphs(std::string_view text) {
    std::vector<std::string> lines = EscapedLines(text);
    bool open = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            if (open) lines[i - 1] += "</p>";
            open = false;
        } else if (!open) {
            lines[i] = "<p>" + lines[i];
            open = true;
        }
    }
    if (open) lines.back() += "</p>";
    return StringsToText(lines);
}

std::string PlainTextToHtml(std::string_view text, bool linePerParagraph) {
    return linePerParagraph ? TpsPlaintextImporter::LineParagraphs(text)
                            : TpsPlaintextImporter::BlankLineParagraphs(text);
}

} // namespace vorn
