#pragma once
// Clean-up of foreign HTML into the subset the editor models (html, head and body in place,
// blocks closed, inline tags inside blocks, font tags as styled spans, scripts and event handlers
// removed, unknown tags dropped unless the host keeps them), and plain text into paragraphs.
// Both work on text and never fail.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "htmledit/markup/psTagParser.h"

namespace vorn {

// Names of the open blocks; decides whether inline content needs a paragraph.
class TpsHtmlContext {
public:
    void Push(const std::string& name);
    // Deletes the last occurrence (nothing when absent).
    void Pop(const std::string& name);
    bool Contains(std::string_view name) const;
    void Clear() { Names.clear(); }

private:
    std::vector<std::string> Names;
};

class TpsHtmlImporter {
public:
    // Asked about a tag outside the known names; keep retains it.
    using TUnknownTagEvent = std::function<void(TpsMarkupTag& tag, bool& keep)>;

    // The cleaned HTML. addEmptyParagraph: a document without content gets "<p></p>".
    std::string Import(std::string_view html, bool addEmptyParagraph);

    TUnknownTagEvent OnUnknownTag;
    bool ContentSeen = false;
    bool BodySynthesised = false;

private:
    enum class TToken { None, Text, Tag, RawText };
    TToken NextToken(std::string_view& token);
    void ProcessText(std::string_view text);
    void ProcessTag(std::string_view tagText);
    void OpenStructure(TpsMarkupTag& tag);
    void CloseStructure(TpsMarkupTag& tag);
    void OpenBlock(TpsMarkupTag& tag);
    void CloseBlock(TpsMarkupTag& tag);
    void OpenInline(TpsMarkupTag& tag);
    void CloseInline(TpsMarkupTag& tag);
    void EnsureParagraph();
    void EnsureCell();
    void FontToSpan(TpsMarkupTag& tag);
    // Closes the open inline tags. With suspend (a block starts), the carried ones wait to be
    // reopened around the content that follows, and one that holds nothing yet is taken back.
    void CloseAllInline(bool suspend = false);
    // Opens again the carried inline tags that a block start closed, before content.
    void ReopenInlines();
    // A paragraph of the importer's own for inline content: ends where a block starts.
    void OpenOwnParagraph();
    void CloseAllBlocks();
    void CloseBlocksTo(size_t depth);
    // Closes an open list item, cell or row that a new one of its kind ends.
    void CloseImpliedBlock(const std::string& name);
    void Emit(std::string_view text) { Out.append(text); }
    bool StructureOpen(std::string_view name) const;
    bool BlockOpen(std::string_view name) const;

    bool AddEmptyParagraph = true;
    bool DroppingTitle = false;
    std::string_view Input;
    std::string InputLower;
    size_t Position = 0;
    TpsTagEndFinder TagEnds{{}}; // where the input's tags end
    size_t NextCommentEnd = 0;   // cached position of the next "-->"
    std::string Out;
    std::vector<std::string> Structure, Blocks;
    // An inline tag in force. A carried one (all but an anchor without an address) goes on over
    // the blocks that start inside it, reopened in each: a link around a table links the table's
    // text and images. It ends with its end tag or with the block it was opened in (Owner, the
    // number of blocks open then).
    struct TInline {
        std::string Name, Text, Copy; // Copy: the start tag without id and name
        size_t Owner = 0;
        bool Carried = false, Open = false;
        bool IdsPlaced = false, IdsInOpenTag = false;
        size_t StartAt = 0, EndAt = 0; // the open start tag's place in the output
    };
    std::vector<TInline> Inlines;
    // The paragraph the importer opened itself for inline content (its place in Blocks plus 1,
    // 0 for none) and where its start tag stands in the output.
    size_t OwnParagraphDepth = 0, OwnParagraphAt = 0, OwnParagraphEnd = 0;
    TpsHtmlContext Context;
};

// Font size 1..7 (a sign allowed, clamped) as CSS; any other text unchanged.
std::string FontSizeToCss(std::string_view size);

class TpsPlaintextImporter {
public:
    // Every non-empty line a paragraph.
    static std::string LineParagraphs(std::string_view text);
    // Paragraphs separated by empty lines; the lines inside stay lines.
    static std::string BlankLineParagraphs(std::string_view text);
};

std::string PlainTextToHtml(std::string_view text, bool linePerParagraph);

} // namespace vorn
