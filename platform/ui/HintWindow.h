#pragma once
// A hint (tool-tip) window: a frameless Qt::ToolTip widget showing a text in a colour, wrapped
// at a maximum width, at a screen point. Owned by whoever shows it; GUI thread only.

#include <QLabel>
#include <cstdint>
#include <string>

namespace vorn {

class THintWindow : public QLabel {
public:
    // parent: the control the hint belongs to (it goes with it); nullptr is allowed.
    explicit THintWindow(QWidget* parent);
    // Shows the text with its top-left corner at the screen point, the background in the colour
    // (0x00BBGGRR; a value with the high bit set stands for the system's tool-tip colour), lines
    // wrapped so that the window is at most maxWidth pixels wide (0: no limit).
    void ShowAt(const QPoint& screen, const std::string& text, uint32_t color, int maxWidth);
};

} // namespace vorn
