// The control's painting into its backing image, scrolling, and the mouse, wheel and focus
// events the view hands in.

#include <QPainter>
#include <cmath>

#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/nodes/psBodyNode.h"

namespace vorn {

void TpsHTMLEditBase::RepaintInvalid() {
    if (!Mgr || Backing.isNull()) return;
    Mgr->RepaintInvalid();
    if (ViewPtr) ViewPtr->UpdateRect({0, 0, ClientW - 1, ClientH - 1});
}

void TpsHTMLEditBase::RepaintAll() {
    if (Backing.isNull()) return;
    if (PaintFailed) {
        PaintException();
    } else {
        PaintDocument();
    }
    if (ViewPtr) ViewPtr->UpdateRect({0, 0, ClientW - 1, ClientH - 1});
}

void TpsHTMLEditBase::PaintDocument() {
    if (!Mgr) return;
    if (!Memo) PaintWorkspace();
    Mgr->PaintAll();
}

void TpsHTMLEditBase::PaintWorkspace() {}

void TpsHTMLEditBase::PaintException() {
    QPainter painter(&Backing);
    painter.fillRect(Backing.rect(), QColor(128, 128, 128));
}

void TpsHTMLEditBase::Resize(int width, int height) {
    ClientW = width < 1 ? 1 : width;
    ClientH = height < 1 ? 1 : height;
    Backing = QImage(ClientW, ClientH, QImage::Format_RGB32);
    Backing.fill(Qt::white);
    if (ScrollCanvas) ScrollCanvas->SetViewSize(ClientW, ClientH);
    if (Loading || UpdatingScrollRange || !Root()) return;
    Relayout(true, false);
    RepaintAll();
}

int TpsHTMLEditBase::DocumentHeight() {
    TpsBodyNode* root = Root();
    if (!root) return 0;
    return Memo ? root->Height() : root->Height() + 2 * root->Top();
}

TpsScrollBarControl& TpsHTMLEditBase::ScrollBar() {
    TpsScrollBarControl* bar = ViewPtr ? ViewPtr->VerticalScrollBar() : nullptr;
    return bar ? *bar : OwnScrollBar;
}

int TpsHTMLEditBase::ScrollPosition() const {
    return const_cast<TpsHTMLEditBase*>(this)->ScrollBar().Position();
}

void TpsHTMLEditBase::ScrollTo(int position) {
    ScrollBar().SetPosition(position);
    ScrollPositionChanged();
}

bool TpsHTMLEditBase::PageUp() {
    if (ScrollPosition() < 1) return false;
    ScrollTo(ScrollPosition() - static_cast<int>(std::nearbyint(ClientH * 0.9)));
    return true;
}

bool TpsHTMLEditBase::PageDown() {
    if (ScrollPosition() >= ScrollBar().Range() - ClientH) return false;
    ScrollTo(ScrollPosition() + static_cast<int>(std::nearbyint(ClientH * 0.9)));
    return true;
}

void TpsHTMLEditBase::ScrollNodeIntoView(TpsWindow& node) {
    ScrollInView(node.GetAbsoluteRect());
}

void TpsHTMLEditBase::MouseScrolled(int delta) {
    ScrollTo(ScrollPosition() + delta);
}

void TpsHTMLEditBase::ScrollPositionChanged() {
    if (ScrollCanvas) ScrollCanvas->SetViewOrigin(0, ScrollPosition());
    if (CaretObject) CaretObject->RefreshPosition();
}

void TpsHTMLEditBase::UpdateMouseCursor(const TpsPoint&) {}

void TpsHTMLEditBase::SetScrollRange(int height) {
    UpdatingScrollRange = true;
    const int before = ScrollPosition();
    ScrollBar().SetRange(height > ClientH ? height : ClientH + 1);
    UpdatingScrollRange = false;
    if (ScrollPosition() != before) ScrollPositionChanged();
}

void TpsHTMLEditBase::UpdateScrollRange() {
    SetScrollRange(DocumentHeight());
}

void TpsHTMLEditBase::ScrollInView(const TpsRect& absolute) {
    const int top = ScrollPosition();
    const int bottom = top + ClientH - 1;
    if (absolute.Bottom > bottom)
        ScrollTo(top + absolute.Bottom - bottom);
    else if (absolute.Top < top)
        ScrollTo(absolute.Top);
}

int TpsHTMLEditBase::ScrollPage(bool down) {
    const int before = ScrollPosition();
    if (down ? !PageDown() : !PageUp()) return 0;
    return ScrollPosition() - before;
}

void TpsHTMLEditBase::ScrollToTop() {
    ScrollTo(0);
}

void TpsHTMLEditBase::ScrollToBottom() {
    ScrollTo(ScrollBar().Range());
}

void TpsHTMLEditBase::SetAutoScrollAllowed(bool allowed) {
    AutoScrollAllowed = allowed;
}

bool TpsHTMLEditBase::WheelEvent(int delta) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed) return false;
    ScrollTo(ScrollPosition() - delta);
    ProcessDeferredWork();
    return true;
}

void TpsHTMLEditBase::MouseDown(int button, uint8_t shift, const TpsPoint& client, bool) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed || !Mgr->Root()) return;
    auto message = TpsMessage::Create(mkMouse, pscMouseDown);
    message->Buttons = std::make_unique<TpsMouseButtons>();
    message->Buttons->SetFromPlatform(button);
    message->Shift = shift;
    message->SetPosition(client.X, client.Y + ScrollPosition());
    Mgr->PostAndProcess(std::move(message));
    ProcessDeferredWork();
}

void TpsHTMLEditBase::MouseUp(int button, uint8_t shift, const TpsPoint& client) {
    TpsDocumentLock lock(*Access);
    if (PaintFailed || !Mgr->Root()) return;
    auto message = TpsMessage::Create(mkMouse, pscMouseUp);
    message->Buttons = std::make_unique<TpsMouseButtons>();
    message->Buttons->SetFromPlatform(button);
    message->Shift = shift;
    message->SetPosition(client.X, client.Y + ScrollPosition());
    Mgr->PostAndProcess(std::move(message));
    ProcessDeferredWork();
}

void TpsHTMLEditBase::MouseMove(uint8_t shift, const TpsPoint& client) {
    TpsDocumentLock lock(*Access);
    LastMousePos = client;
    LastMouseShift = shift;
}

void TpsHTMLEditBase::FocusIn() {
    TpsDocumentLock lock(*Access);
    if (!LoadedFlag) Loaded();
    if (CaretObject && !IsImageSelected()) CaretObject->UpdateVisibility(true);
}

void TpsHTMLEditBase::FocusOut() {
    if (Destroying) return;
    TpsDocumentLock lock(*Access);
    if (CaretObject) CaretObject->UpdateVisibility(false);
}

void TpsHTMLEditBase::DocumentAcquired() {
    if (Mgr) Mgr->RepaintInvalid();
}

} // namespace vorn
