#pragma once
// The editor widget as the editor benchmarks show it: borderless at the given size, shown and
// loaded with a page, the event loop's work after each step done.

#include <QApplication>
#include <string>

#include "htmledit/control/psHTMLEdit.h"

namespace vorn::bench {

inline void ShowLoaded(TpsHTMLEdit& editor, int width, int height, const std::string& html) {
    editor.SetBorder(false);
    editor.resize(width, height);
    editor.show();
    QApplication::processEvents();
    if (!editor.IsLoaded()) editor.Loaded();
    static_cast<TpsHTMLEditBase&>(editor).LoadFromString(html, true, true);
    QApplication::processEvents();
}

} // namespace vorn::bench
