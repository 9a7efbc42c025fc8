#pragma once
// TpsDocument: the whole parsed document as one element chain with a guaranteed html, head and
// body skeleton. The loader cuts the body's elements out for the body node; the rest (html, head
// with title, style, meta and link elements, the body tags and what follows) stays here and is
// written around the body's HTML when a full document is saved. Also the parse of an HTML text
// into a new chain.

#include <memory>
#include <string>
#include <string_view>

#include "htmledit/chain/psDataChunk.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/markup/psHtmlParser.h"
#include "htmledit/markup/psTagParser.h"

namespace vorn {

// Parses the text into a new chain owned by the caller; nullptr when the abort query stopped the
// parse. Parser errors pass on (the chain built so far is freed).
std::unique_ptr<TpsDataChunk> ParseHtml(TpsHtmlParser& parser, std::string_view text, bool syntaxChecking);

class TpsDocument {
public:
    // The chain and the sheet must be given (EpsAssertionFailure otherwise); takes the chain and
    // completes its skeleton.
    TpsDocument(std::unique_ptr<TpsDataChunk> chain, const TpsHtmlTagStyleCallbacks& callbacks,
                TpsStyleSheet* sheet);
    ~TpsDocument();
    TpsDocument(const TpsDocument&) = delete;
    TpsDocument& operator=(const TpsDocument&) = delete;

    TpsDataChunk* Chain() const { return Chain_.get(); }
    // The body's content, taken out of the document chain (see the unit's header).
    std::unique_ptr<TpsDataChunk> ExtractBody();
    void SetTitle(std::string_view text);
    bool GetStyleText(std::string& out) const;
    void SetStyleText(std::string_view css);
    // Every meta (link) tag of the chain, whatever its tag kind, is replaced by the list's tags,
    // which then open the head in list order.
    void SetMetaTags(const TpsMarkupTagList& list) { SetHeadTags(tcMeta, list); }
    void SetLinkTags(const TpsMarkupTagList& list) { SetHeadTags(tcLink, list); }
    // From the chain's head through the body start tag / from the body end tag to the tail.
    void GetHeadHtml(TpsStyleSheet* sheet, std::string& out) const;
    void GetTailHtml(TpsStyleSheet* sheet, std::string& out) const;
    void ClearStyleCache() { Tree->ClearCache(); }
    TpsStyleContextTree& StyleTree() const { return *Tree; }

    bool EmptyTitles = false;

private:
    void EnsureSkeleton();
    void SetHeadTags(int code, const TpsMarkupTagList& list);
    // Blanks left side by side where head elements went are one blank, as a load reads them.
    void CollapseHeadBlanks();
    std::unique_ptr<TpsHtmlTag> NewTag(uint8_t kind, int code) const;
    TpsElement* HeadStart() const;

    std::unique_ptr<TpsDataChunk> Chain_;
    std::unique_ptr<TpsStyleContextTree> Tree;
    TpsHtmlTagStyleCallbacks Callbacks;
};

} // namespace vorn
