#pragma once
// What the editor needs of a clipboard: plain text and text/html, both UTF-8. The widget gives
// the system clipboard; TpsMemoryClipboard stands in without one (and in tests).

#include <string>

namespace vorn {

class TpsEditorClipboard {
public:
    virtual ~TpsEditorClipboard() = default;
    virtual bool HasText() const = 0;
    virtual bool HasHtml() const = 0;
    virtual std::string Text() const = 0;
    // text/html as the clipboard holds it (BuildClipboardHtml writes it, GetPastedHtml reads it).
    virtual std::string Html() const = 0;
    // Replaces the clipboard's contents by both formats.
    virtual void SetTextAndHtml(const std::string& text, const std::string& html) = 0;
};

class TpsMemoryClipboard : public TpsEditorClipboard {
public:
    bool HasText() const override { return HoldsText; }
    bool HasHtml() const override { return HoldsHtml; }
    std::string Text() const override { return PlainText; }
    std::string Html() const override { return HtmlText; }
    void SetTextAndHtml(const std::string& text, const std::string& html) override {
        PlainText = text;
        HtmlText = html;
        HoldsText = HoldsHtml = true;
    }
    void SetText(const std::string& text) {
        PlainText = text;
        HoldsText = true;
        HtmlText.clear();
        HoldsHtml = false;
    }
    void SetHtml(const std::string& html) {
        HtmlText = html;
        HoldsHtml = true;
    }
    void Clear() {
        PlainText.clear();
        HtmlText.clear();
        HoldsText = HoldsHtml = false;
    }

private:
    std::string PlainText, HtmlText;
    bool HoldsText = false, HoldsHtml = false;
};

} // namespace vorn
