#pragma once
// An editor control without a widget for the control's tests: loaded, fed with key chords and
// typed text, and read back through SaveToString.

#include <memory>
#include <string>

#include "htmledit/control/psHTMLEditBase.h"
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
    void Load(const std::string& html) { Edit->LoadFromString(html, true, true); }
    std::string Html() { return Edit->SaveToString(false, true); }
    // The body's HTML on one line (the beautifier's line ends and indentation dropped).
    std::string Flat() {
        std::string out;
        bool lineStart = false;
        for (char c : Html()) {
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
        for (char c : text)
            Edit->HandleKeyEvent(Chord(c >= 'a' && c <= 'z' ? c - 32 : c), std::string(1, c));
    }
    void Times(int n, int key, bool shift = false, bool ctrl = false) {
        for (int i = 0; i < n; ++i)
            Key(key, shift, ctrl);
    }
    TpsHTMLEditBase& operator*() { return *Edit; }
    TpsHTMLEditBase* operator->() { return Edit.get(); }

    std::unique_ptr<TpsHTMLEditBase> Edit;
};

} // namespace vorn::test
