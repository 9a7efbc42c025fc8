#pragma once
// TpsHtmlTag: the tag the document's element chain stores. It knows its tag code, resolves the
// style ids of its name, "class" and "style" through its owner's callbacks, and reads and writes
// lengths and alignment.

#include <functional>
#include <string>

#include "htmledit/markup/psLookupLists.h"
#include "htmledit/markup/psTagParser.h"

namespace vorn {

// Filled by the owner (the editor for its document); every tag copies it.
struct TpsHtmlTagStyleCallbacks {
    std::function<int(const std::string& inlineStyle)> InlineStyleToId;
    std::function<int(const std::string& styleName)> StyleNameToId; // -1 for an unknown name
    std::function<std::string(int id)> StyleIdToDeclarations;
    std::function<std::string(int id)> StyleIdToName;
};

enum TpsAlign { alLeft = 0, alRight = 1, alMiddle = 2, alTop = 3, alBottom = 4, alRemove = 5 };

class TpsHtmlTag : public TpsMarkupTag {
public:
    // "<name>", "</name>" or "<name />" by kind (another kind: an empty tag).
    TpsHtmlTag(const TpsHtmlTagStyleCallbacks& callbacks, uint8_t kind, int code);
    TpsHtmlTag(const TpsHtmlTagStyleCallbacks& callbacks, std::string_view tagText);
    TpsHtmlTag(const TpsHtmlTag& other) = default;

    // Every callback must be assigned (EpsAssertionFailure otherwise); resets texts and caches.
    void Init(const TpsHtmlTagStyleCallbacks& callbacks);
    int TagCode();
    void SetTagCode(int code);
    int TagStyleId();
    int ClassStyleId();
    void SetClassStyleId(int id);
    void RemoveClass();
    int InlineStyleId();
    void SetInlineStyleId(int id);
    void ResetStyleIds();

    // table/td/th: integer or "n%" (read as -n); img: plain integer; otherwise false and 0.
    bool GetIntLength(std::string_view attribute, int& value);
    void SetIntLength(std::string_view attribute, int value);
    int GetWidth();
    int GetHeight();
    bool HasWidth();
    bool HasHeight();
    void SetWidth(int value) { SetIntLength("width", value); }
    void SetHeight(int value) { SetIntLength("height", value); }
    int CellSpacing();
    int CellPadding();
    int GetAlign();
    void SetAlign(int value);

    std::string CommentText;
    std::string CustomTagText;
    std::string CustomTagContent;
    bool CustomTagClosed = true;

protected:
    // The style attribute holds its declarations as CSS reads them: entities decoded when read
    // (font-family:&quot;Source Sans Pro&quot;), "&" and '"' written as entities again.
    std::string ValueOfText(const std::string& name, std::string_view text) const override;
    std::string TextOfValue(const std::string& name, const std::string& value) const override;
    void NameChanged(const std::string& name) override;
    void AttributeChanged(const std::string& name, const std::string& value) override;

private:
    TpsHtmlTagStyleCallbacks Callbacks;
    int CachedCode = tcUnknown;
    int CachedTagStyleId = -2;
    int CachedClassStyleId = -2;
    int CachedInlineStyleId = -2;
};

} // namespace vorn
