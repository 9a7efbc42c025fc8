#pragma once
// Style sheet text read straight into an editor: every declaration, once per selector, becomes
// the editor's SetStyleAttribute call. The editor implements TpsCssStyleTarget.

#include "htmledit/css/psCssParser.h"

#include <string>
#include <string_view>

namespace vorn {

// What the CSS import needs of the editor; the editor control implements it.
class TpsCssStyleTarget {
public:
    virtual ~TpsCssStyleTarget() = default;
    // Sets one property of the style the selector names; raises the parser's unknown-attribute
    // or invalid-value exception when it cannot.
    virtual void SetStyleAttribute(const std::string& selector, const std::string& property,
                                   const std::string& value) = 0;
};

// The callback that hands a declaration to the editor given as the context's caller object.
void CssEditorCallback(const std::string& selector, const std::string& property, const std::string& value,
                       const TpsCssParseContext& context);

// ParseCss with the editor as caller object and CssEditorCallback as callback; the editor's CSS
// import passes strictness 0.
void ParseCssIntoEditor(std::string_view text, TpsCssStyleTarget& editor, int strictness);

} // namespace vorn
