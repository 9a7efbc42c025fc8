#pragma once
// An editor control without a widget for the control's tests: loaded, fed with key chords and
// typed text, and read back through SaveToString.

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/nodes/psBlockNode.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/support/QtGui.h"

namespace vorn::test {

class TEditor {
public:
    TEditor() {
        EnsureQtGui();
        Edit = std::make_unique<TpsHTMLEditBase>();
        Edit->Resize(600, 400);
        Edit->Loaded();
    }
    // An editor made and sized by the caller (the widget, driven by Qt's events).
    explicit TEditor(std::unique_ptr<TpsHTMLEditBase> edit) : Edit(std::move(edit)) {}
    void Load(const std::string& html) { Edit->LoadFromString(html, true, true); }
    std::string Html() { return Edit->SaveToString(false, true); }
    // The body's HTML on one line (the beautifier's line ends and indentation dropped).
    std::string Flat() { return FlatOf(Html()); }
    static std::string FlatOf(const std::string& html) {
        std::string out;
        bool lineStart = false;
        for (char c : html) {
            if (c == '\r' || c == '\n') {
                lineStart = true;
                continue;
            }
            if (lineStart && c == ' ') continue;
            lineStart = false;
            out += c;
        }
        return out;
    }
    void Key(int key, bool shift = false, bool ctrl = false, bool alt = false) {
        Edit->HandleKeyEvent(Chord(key, shift, ctrl, alt), {});
    }
    void Type(const std::string& text) {
        for (char c : text) {
            // The key of a letter or digit; other characters come as text only.
            int key = pkNone;
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                key = c;
            else if (c >= 'a' && c <= 'z')
                key = c - 32;
            else if (c == ' ')
                key = pkSpace;
            Edit->HandleKeyEvent(Chord(key), std::string(1, c));
        }
    }
    void Times(int n, int key, bool shift = false, bool ctrl = false) {
        for (int i = 0; i < n; ++i)
            Key(key, shift, ctrl);
    }
    TpsHTMLEditBase& operator*() { return *Edit; }
    TpsHTMLEditBase* operator->() { return Edit.get(); }

    std::unique_ptr<TpsHTMLEditBase> Edit;
};

// Where two pictures differ: the number of pixels and their bounding box ("" when alike).
inline std::string PixelsNotAlike(const QImage& first, const QImage& second) {
    if (first.size() != second.size()) return "sizes differ";
    const QImage a = first.convertToFormat(QImage::Format_RGB32),
                 b = second.convertToFormat(QImage::Format_RGB32);
    int count = 0, left = a.width(), top = a.height(), right = -1, bottom = -1;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if ((rowA[x] ^ rowB[x]) & 0x00FFFFFFu) {
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = y;
            }
    }
    if (count == 0) return "";
    return std::to_string(count) + " pixels differ in x " + std::to_string(left) + ".." +
           std::to_string(right) + ", y " + std::to_string(top) + ".." + std::to_string(bottom);
}

// A left click at the document point, through the control's mouse messages.
inline void Click(TpsHTMLEditBase& edit, int x, int y) {
    const TpsPoint client{x, y - edit.ScrollPosition()};
    edit.MouseDown(0, ssLeft, client);
    edit.MouseUp(0, 0, client);
}

inline void ForEachNode(TpsWindow& w, const std::function<void(TpsWindow&)>& f) {
    f(w);
    for (int i = 0; i < w.ChildCount(); ++i)
        ForEachNode(*w.Child(i), f);
}

inline std::string LineText(TpsTextNode& line) {
    std::string text;
    if (line.LineChain()) line.LineChain()->GetPlainText(text);
    return text;
}

// The line that holds the cursor.
inline TpsTextNode* FocusedLine(TpsHTMLEditBase& edit) {
    return dynamic_cast<TpsTextNode*>(edit.Manager().FocusedNode());
}

// The first line whose text holds the words.
inline TpsTextNode* LineWith(TpsHTMLEditBase& edit, const std::string& words) {
    TpsTextNode* found = nullptr;
    ForEachNode(*edit.Root(), [&](TpsWindow& w) {
        auto* line = dynamic_cast<TpsTextNode*>(&w);
        if (!found && line && LineText(*line).find(words) != std::string::npos) found = line;
    });
    return found;
}

// The nth block of the tag code, in document order.
inline TpsDivNode* BlockOf(TpsHTMLEditBase& edit, int tagCode, int nth = 0) {
    TpsDivNode* found = nullptr;
    ForEachNode(*edit.Root(), [&](TpsWindow& w) {
        auto* block = dynamic_cast<TpsDivNode*>(&w);
        if (!found && block && block->StartTag() && block->StartTag()->Tag->TagCode() == tagCode &&
            nth-- == 0)
            found = block;
    });
    return found;
}

} // namespace vorn::test
