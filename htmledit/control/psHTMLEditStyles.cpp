// The editor's style sheet: built from the compiled-in default rules, CSS imported into it,
// internal styles for inline style texts, and the style questions of tags and parsers.

#include "htmledit/chain/psDocument.h"
#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psDocumentNode.h"

namespace vorn {

void TpsHTMLEditBase::CreateStyleSheet() {
    auto sheet = std::make_unique<TpsStyleSheet>();
    for (const char* name : {"body", "i", "b", "u", "a", "span", "h1", "h2", "h3", "h4", "h5", "h6", "p",
                             "div", "ul", "ol", "li", "img"})
        sheet->AddStyle(name, false, true, "");
    Sheet = std::move(sheet);
    // The default rules (with CR LF line ends) are read like any imported CSS.
    const bool importing = ImportingStyles;
    ImportingStyles = true;
    ParseCssIntoEditor(DefaultStyleSheetCss(), *this, 0);
    ImportingStyles = importing;
}

void TpsHTMLEditBase::MakeStyleCallbacks() {
    Callbacks.InlineStyleToId = [this](const std::string& text) { return InternalStyleId(text); };
    Callbacks.StyleNameToId = [this](const std::string& name) { return Sheet->IndexOfName(name); };
    Callbacks.StyleIdToDeclarations = [this](int id) {
        TpsStyle* style = id < 0 ? nullptr : Sheet->GetStyle(id);
        return style ? style->GetInlineDeclarations() : std::string();
    };
    Callbacks.StyleIdToName = [this](int id) {
        TpsStyle* style = id < 0 ? nullptr : Sheet->GetStyle(id);
        return style ? style->Name : std::string();
    };
}

void TpsHTMLEditBase::ImportCss(const std::string& css, bool reset) {
    TpsDocumentLock lock(*Access);
    const bool importing = ImportingStyles;
    ImportingStyles = true;
    struct TRestore {
        bool& Flag;
        bool Value;
        ~TRestore() { Flag = Value; }
    } restore{ImportingStyles, importing};
    if (reset) {
        CreateStyleSheet();
        if (Doc) Doc->StyleTree().SetStyleSheet(Sheet.get());
    }
    ParseCssIntoEditor(css, *this, 0);
    ImportingStyles = importing;
    RelayoutAll();
}

void TpsHTMLEditBase::SetStyleAttribute(const std::string& selector, const std::string& property,
                                        const std::string& value) {
    TpsDocumentLock lock(*Access);
    PsAssert(Sheet != nullptr, "TpsHTMLEditBase.SetStyleAttribute: no style sheet");
    const bool isClass = !selector.empty() && selector[0] == '.';
    const std::string name = isClass ? selector.substr(1) : selector;
    if (name.empty()) throw EpsHtmlEditException("TpsHTMLEditBase.SetStyleAttribute: empty style name!");
    const TpsStyleSheet::TUnknownHandler ask = [this](void*, TpsStyleSheet&, const std::string& styleName,
                                                      bool& handled, const std::string& attribute) {
        bool remove = false;
        if (OnUnknownStyleAttribute) OnUnknownStyleAttribute(*this, styleName, attribute, remove);
        handled = remove;
    };
    Sheet->SetStyleAttribute(name, property, ask, this, isClass, value);
}

int TpsHTMLEditBase::InternalStyleId(std::string_view declarations) {
    PsAssert(Sheet != nullptr, "TpsHTMLEditBase.InternalStyleId: no style sheet");
    if (declarations.empty()) return -1;
    // Two texts are one style only when they write the same declarations: a style that merely
    // computes alike ("lime" and "#00ff00") would be written back in the other's words. So the
    // key comes from the text as written, and only a text not seen before is parsed.
    const std::string key = WrittenDeclarations(declarations);
    if (const int found = Sheet->FindInlineStyle(key); found >= 0) return found;
    auto style = std::make_unique<TpsStyle>(-1, declarations);
    style->Name = "internal-" + std::to_string(Sheet->Count());
    style->Writable = false;
    const int id = Sheet->AddStyleObject(std::move(style));
    Sheet->IndexInlineStyle(key, id);
    if (Doc) Doc->ClearStyleCache();
    return id;
}

void TpsHTMLEditBase::RelayoutAll() {
    if (ImportingStyles || !Doc || !Root()) return;
    TpsDocumentLock lock(*Access);
    Doc->ClearStyleCache();
    TpsWindow* root = Root();
    Post(root, pscNoOperation1);
    Post(root, pscUnpack);
    Post(root, pscResetStyleIds);
    Post(root, pscRelayout);
    Post(root, pscNoOperation2);
    Mgr->ProcessMessages();
    if (Selection && Selection->Selected()) Selection->Reread(true);
    ProcessDeferredWork();
}

std::unique_ptr<TpsHtmlTag> TpsHTMLEditBase::CreateTag(int tagCode, uint8_t kind,
                                                       const std::string* inlineStyle,
                                                       const std::string& className) {
    auto tag = std::make_unique<TpsHtmlTag>(Callbacks, kind, tagCode);
    if (!className.empty()) tag->SetAttribute("class", className);
    if (inlineStyle && !inlineStyle->empty()) tag->SetAttribute("style", *inlineStyle);
    return tag;
}

} // namespace vorn
