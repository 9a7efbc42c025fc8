// The editor's side of the smart tags: the walker's view of the document and lock, handler
// registration, the repaint tick, underline colours and the right-click menu.

#include <thread>

#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psLineObjects.h"

namespace vorn {

// What the walker sees of the editor. The lock calls are the document lock's worker side.
class TpsHTMLEditBase::TSmartTagSide : public TpsSmartTagEditor {
public:
    explicit TSmartTagSide(TpsHTMLEditBase& editor) : Editor(editor) {}
    TpsEditorHost& SmartTagHost() override { return Editor; }
    TpsWindow* SmartTagRoot() override { return Editor.Root(); }
    TpsWindowManager* SmartTagManager() override { return Editor.Mgr.get(); }
    // The focused node is taken as the cursor's line and its parent as the block. The result is
    // nullptr without a window manager or a focused node, so callers must cope with having no
    // cursor block.
    TpsWindow* SmartTagCursorBlock() override {
        TpsWindow* line = Editor.Mgr ? Editor.Mgr->FocusedNode() : nullptr;
        return line ? line->Parent() : nullptr;
    }
    // Only sets a flag, which SmartTagTimer picks up at its next tick, so several requests between
    // two ticks lead to one repaint.
    void SmartTagRepaintWanted() override { Editor.SmartTagRepaint = true; }
    // Records the calling thread as the lock's owner, so it has to run on the worker thread
    // itself. StopSmartTagWorker undoes both assignments.
    void SmartTagWorkerStarts(std::function<void()> onYieldRequested) override {
        Editor.Access->OnYieldRequested = std::move(onYieldRequested);
        Editor.Access->OwnerThread = std::this_thread::get_id();
    }
    void SmartTagWorkerEnds() override {}
    bool SmartTagAcquire() override { return Editor.Access->WorkerAcquire(); }
    void SmartTagRelease() override { Editor.Access->WorkerRelease(); }
    bool SmartTagShouldYield() const override { return Editor.Access->ShouldYield(); }
    void SmartTagRequestStop() override { Editor.Access->RequestStop(); }

private:
    TpsHTMLEditBase& Editor;
};

// Defined here because TSmartTagSide is a complete type only in this file; deleting it through an
// incomplete type elsewhere would not run its destructor properly.
void TpsHTMLEditBase::TSmartTagSideDeleter::operator()(TSmartTagSide* side) const {
    delete side;
}

void TpsHTMLEditBase::CreateSmartTagWorker() {
    SmartTagSide.reset(new TSmartTagSide(*this));
    SmartTagThread = std::make_unique<TpsSmartTagThread>(*SmartTagSide);
}

void TpsHTMLEditBase::StartSmartTagWorker() {
    if (!SmartTagOptions.Enabled || !SmartTagThread) return;
    // The tick is made once and kept over repeated starts. Without a view or a timer factory the
    // worker still starts, but repaint requests then stay flagged until a later start finds a
    // factory.
    if (!SmartTagTick && ViewPtr) {
        if (TTimerFactory factory = ViewPtr->TimerFactory()) {
            SmartTagTick = factory();
            SmartTagTick->SetInterval(100);
            SmartTagTick->SetOnTimer([this] { SmartTagTimer(); });
            SmartTagTick->SetEnabled(true);
        }
    }
    SmartTagThread->Start();
}

void TpsHTMLEditBase::StopSmartTagWorker() {
    SmartTagTick.reset();
    if (!SmartTagThread) return;
    // The thread has to be gone before the lock's fields are reset below, because
    // SmartTagWorkerStarts writes the same fields. Handlers can be added again only after
    // CreateSmartTagWorker has made a new thread object.
    SmartTagThread.reset(); // stops and joins both threads
    Access->OnYieldRequested = nullptr;
    // The walker made itself the lock's owner: the GUI thread takes the lock normally again.
    Access->OwnerThread = std::thread::id();
    Access->ClearStop();
}

bool TpsHTMLEditBase::AddSmartTagHandler(std::shared_ptr<TpsSmartTagHandler> handler) {
    return SmartTagThread && SmartTagThread->AddHandler(std::move(handler));
}

void TpsHTMLEditBase::RestartSmartTags() {
    if (SmartTagThread) SmartTagThread->Restart();
}

void TpsHTMLEditBase::SmartTagTimer() {
    // Reading and clearing are one step: a request that arrives during the repaint sets the flag
    // again and is served by the next tick. The lock is taken only after this test, so an idle
    // tick never waits for the walker.
    if (!SmartTagRepaint.exchange(false)) return;
    TpsDocumentLock lock(*Access);
    if (Mgr) Mgr->RepaintInvalid();
}

// False when there is no worker or it is not running; color is then left as the caller set it.
bool TpsHTMLEditBase::SmartTagUnderlineColor(uint8_t flag, TpsColor& color) {
    return SmartTagThread && SmartTagThread->Running() && SmartTagThread->UnderlineColor(flag, color);
}

bool TpsHTMLEditBase::ShowSmartTagMenu(const TpsSmartTagFragment& fragment, const std::string& text,
                                       const TpsRect& rect, const TpsPoint& click) {
    return SmartTagThread && SmartTagThread->Running() &&
           SmartTagThread->ShowMenu(fragment, text, rect, click);
}

} // namespace vorn
