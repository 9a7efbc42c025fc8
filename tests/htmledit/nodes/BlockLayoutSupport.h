#pragma once
// Laying out small documents for the block and text node tests: tags resolve their styles in the
// test host's sheet, the body is the manager's root, and the geometry dump lists line items.

#include <memory>
#include <sstream>
#include <string>

#include "htmledit/chain/psDataChunk.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psNodeFactory.h"
#include "tests/htmledit/HtmlDocumentSupport.h"
#include "tests/htmledit/nodes/Goldens.h"
#include "tests/htmledit/nodes/TestEditorHost.h"
#include "tests/support/QtGui.h"

namespace vorn::test {

// Style callbacks that find tag and class styles in the sheet and register inline styles in it.
inline TpsHtmlTagStyleCallbacks SheetCallbacks(TpsStyleSheet& sheet) {
    TpsHtmlTagStyleCallbacks c;
    c.InlineStyleToId = [&sheet](const std::string& text) {
        return sheet.AddStyle("inline" + std::to_string(sheet.Count()), true, false, text);
    };
    c.StyleNameToId = [&sheet](const std::string& name) { return sheet.IndexOfName(name); };
    c.StyleIdToDeclarations = [&sheet](int id) {
        TpsStyle* s = sheet.GetStyle(id);
        return s ? s->GetDeclarations() : std::string();
    };
    c.StyleIdToName = [&sheet](int id) {
        TpsStyle* s = sheet.GetStyle(id);
        return s ? s->Name : std::string();
    };
    return c;
}

// A chain in the test notation whose tags look their styles up in the sheet.
inline std::unique_ptr<TpsDataChunk> StyledChain(TpsStyleSheet& sheet, const std::string& html) {
    auto parser = MakeParser();
    parser->StyleCallbacks = SheetCallbacks(sheet);
    auto chain = ParseHtml(*parser, html, false);
    for (TpsElement* e = chain->Head(); e;) {
        TpsElement* next = e->Next;
        if (TpsDataChunk::CodeOf(e) == tcComment) {
            const std::string& text = e->Tag->CommentText;
            TpsElement* replacement = nullptr;
            if (text == "<!--c-->")
                replacement = NewCursorElement();
            else if (text.starts_with("<!--m"))
                replacement = NewMarkerElement(std::stoi(text.substr(5)));
            if (replacement) chain->InsertAt(replacement, e, true);
            chain->Unlink(e, true);
        }
        e = next;
    }
    return chain;
}

// A host with a body as its root, laid out from HTML.
class TLaidOutDocument {
public:
    explicit TLaidOutDocument(int width = 600, int height = 400) : Host(width, height) {
        EnsureQtGui();
        Host.Callbacks = SheetCallbacks(Host.Sheet);
    }
    TpsBodyNode& Load(const std::string& html, int documentWidth = 500) {
        auto body =
            std::make_unique<TpsBodyNode>(Host, documentWidth, Host.Surface.width(), Host.Surface.height());
        Body = body.get();
        Host.Mgr.SetRootWindow(std::move(body));
        auto chain = StyledChain(Host.Sheet, html);
        Body->LayoutChunk(*chain);
        return *Body;
    }
    // The whole document's chain in the test notation (the tree keeps its elements).
    std::string Html() {
        auto chain = Body->GetChunk(true);
        return Describe(*chain);
    }
    std::string Dump() const {
        std::ostringstream out;
        DumpGeometry(*Body, out);
        return out.str();
    }

    TTestEditorHost Host;
    TpsBodyNode* Body = nullptr;
};

inline std::unique_ptr<TpsMessage> Internal(int code, TpsWindow* target = nullptr) {
    return target ? TpsMessage::Create(mkInternal, code, target)
                  : TpsMessage::CreateForRoot(mkInternal, code);
}

} // namespace vorn::test
