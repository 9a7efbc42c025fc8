#pragma once
// A main window as the placement code sees it (TPlacementForm, common/IniUtils.h), so that its
// position and size are kept in the state file. Where the windowing system places windows itself
// (Wayland), only the size and the maximised state are applied; the position is still read back
// and stored as the window reports it.

#include "common/IniUtils.h"

class QWidget;

namespace vorn {

class TWidgetPlacement : public TPlacementForm {
public:
    explicit TWidgetPlacement(QWidget& window) : FWindow(&window) {}

    int Left() const override;
    int Top() const override;
    int Width() const override;
    int Height() const override;
    void SetBounds(int left, int top, int width, int height) override;
    bool IsMaximized() const override;
    void SetMaximized() override;
    int ScreenWidth() const override;
    int ScreenHeight() const override;

    // True when the windowing system does not let a program place its windows.
    static bool PositionIsManaged();

private:
    QWidget* FWindow; // not owned
};

} // namespace vorn
