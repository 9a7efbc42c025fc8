// Reading style sheet text into an editor through its SetStyleAttribute.

#include "htmledit/css/psCssParserHtmlEdit.h"

namespace vorn {

void CssEditorCallback(const std::string& selector, const std::string& property, const std::string& value,
                       const TpsCssParseContext& context) {
    static_cast<TpsCssStyleTarget*>(context.CallerObject)->SetStyleAttribute(selector, property, value);
}

void ParseCssIntoEditor(std::string_view text, TpsCssStyleTarget& editor, int strictness) {
    ParseCss(text, CssEditorCallback, &editor, strictness);
}

} // namespace vorn
