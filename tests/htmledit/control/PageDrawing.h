#pragma once
// A page as the editor draws it, for tests that compare it with another form of the same page:
// every node with its box (a line with the characters it shows) and the picture of the whole page.

#include <QImage>
#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>

#include "htmledit/base/psStrings.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/nodes/Goldens.h"

namespace vorn::test {

// Every node with its class and absolute box, a line with its characters; lines that draw nothing
// and take no room are left out.
inline void DumpDrawn(TpsWindow& w, std::ostream& out, int depth = 0) {
    auto* line = dynamic_cast<TpsTextNode*>(&w);
    if (!(line && line->Items().Count() == 0 && w.Height() == 0)) {
        out << std::string(static_cast<size_t>(depth) * 2, ' ') << ClassName(w) << ' ' << w.AbsoluteLeft()
            << ',' << w.AbsoluteTop() << ' ' << w.Width() << 'x' << w.Height();
        if (line) {
            out << " \"";
            for (int i = 0; i < line->Items().CharCount(); ++i)
                out << CharToUtf8(line->Items().CharItem(i).Element->Char);
            out << '"';
        }
        out << '\n';
    }
    for (int i = 0; i < w.ChildCount(); ++i)
        DumpDrawn(*w.Child(i), out, depth + 1);
}

struct TDrawn {
    std::string Layout;
    QImage Picture;
    std::string Saved;
};

// The page loaded as the composer loads it (or, without the clean-up, as it stands), laid out and
// painted 600 pixels wide.
inline TDrawn Draw(const std::string& html, bool cleanUp = true) {
    TEditor e;
    e->LoadFromString(html, true, cleanUp);
    TDrawn d;
    std::ostringstream out;
    if (e->Root()) DumpDrawn(*e->Root(), out);
    d.Layout = out.str();
    e->Resize(600, std::max(1, std::min(e->DocumentHeight(), 20000)));
    e->RepaintAll();
    d.Picture = e->BackingImage().copy();
    d.Saved = e.Html();
    return d;
}

} // namespace vorn::test
