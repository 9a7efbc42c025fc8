#pragma once
// TpsHTMLEdit: the editor control as the widget hosts place. It is the control
// (TpsCustomHtmlEdit: every operation, property and event) on a scrolling window
// (TScrollingControl): mouse, wheel, keys, input methods, focus and resizing go in, the control's
// backing image comes out with the caret blinking over it. The system clipboard, the popup menus,
// hint windows, messages and timers are Qt's. GUI thread only.

#include <QMenu>
#include <QPointer>
#include <memory>

#include "htmledit/control/psHTMLEditBase.h"
#include "platform/ui/ScrollingControl.h"

namespace vorn {

class TpsHTMLEdit : public TScrollingControl, public TpsCustomHtmlEdit {
public:
    // 360 x 230 with a single border, at least 100 wide. The host still calls Loaded after
    // setting the properties (entering the control runs it too).
    explicit TpsHTMLEdit(QWidget* parent = nullptr);
    ~TpsHTMLEdit() override;

    // The menus of a right click: the popup menu, inside a table the table menu, over an image
    // and over a link their own. Not owned; a deleted menu is forgotten.
    void SetPopupMenu(QMenu* menu) { Menus[0] = menu; }
    void SetTablePopupMenu(QMenu* menu) { Menus[1] = menu; }
    void SetImagePopupMenu(QMenu* menu) { Menus[2] = menu; }
    void SetLinkPopupMenu(QMenu* menu) { Menus[3] = menu; }
    QMenu* PopupMenu() const { return Menus[0]; }
    QMenu* TablePopupMenu() const { return Menus[1]; }
    QMenu* ImagePopupMenu() const { return Menus[2]; }
    QMenu* LinkPopupMenu() const { return Menus[3]; }

    // The selected text as plain text (empty without a document).
    std::string GetSelectedText() { return TpsCustomHtmlEdit::GetSelectedText(); }

protected:
    void ControlPaint() override;
    const QImage& ControlPicture(const QRegion& region) const override;
    void ControlResized() override;
    void ControlMouseDown(int button, uint8_t shift, const QPoint& client) override;
    void ControlMouseUp(int button, uint8_t shift, const QPoint& client) override;
    void ControlMouseMove(uint8_t shift, const QPoint& client) override;
    bool ControlMouseWheel(int delta, uint8_t shift) override;
    bool ControlKeyPress(QKeyEvent& event) override;
    bool ControlWantsKey(const QKeyEvent& event) override;
    void ControlInputMethod(QInputMethodEvent& event) override;
    void ControlFocusIn() override;
    void ControlFocusOut() override;
    void ControlScrolled(int position) override;

private:
    class TView;
    class TBar;
    // The caret model's place and visibility, drawn by the scrolling window.
    void SyncCaret();

    std::unique_ptr<TBar> Bar;
    TpsRect Repainting{0, 0, -1, -1}; // what the window manager's running repaint changes
    std::unique_ptr<TView> ViewImpl;
    QPointer<QMenu> Menus[4];
};

} // namespace vorn
