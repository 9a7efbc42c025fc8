// The smart-tag walker and analysis threads on one monitor.

#include "htmledit/smarttags/psSmartTagThread.h"

#include <algorithm>
#include <chrono>

#include "htmledit/base/psStrings.h"
#include "htmledit/nodes/psDocumentNode.h"
#include "htmledit/nodes/psLineObjects.h"
#include "htmledit/nodes/psWindowManager.h"
#include "platform/os/ScopeGuards.h"

namespace vorn {

namespace {

// Only this fixed list splits: "foo_bar" gives two words, while "don't" stays one because the
// apostrophe is not in it.
bool IsWordSeparator(char32_t c) {
    switch (c) {
    case U'<':
    case U'>':
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case U'"':
    case U',':
    case U';':
    case U'.':
    case U':':
    case U'-':
    case U'_':
    case U'!':
    case U'?':
    case U'#':
    case U' ':
    case U'\t':
        return true;
    default:
        return false;
    }
}

} // namespace

// A first of 0 means that no word is open, which works because positions start at 1. The loop runs
// one step past the last character so that a word ending the line is closed too. For "ab cd" the
// space at i = 2 adds 1 to 2, and the step at i = 5 adds 4 to 5.
void CutSmartTagWords(const std::string& text, int lineIndex, TpsWordList& words) {
    const std::u32string chars = DecodeUtf8ToChars(text);
    int first = 0;
    for (int i = 0; i <= static_cast<int>(chars.size()); ++i) {
        const bool separator =
            i == static_cast<int>(chars.size()) || IsWordSeparator(chars[static_cast<size_t>(i)]);
        if (!separator) {
            if (first == 0) first = i + 1;
            continue;
        }
        if (first) words.Add(lineIndex, first, i);
        first = 0;
    }
}

// ---- the analysis thread

TpsSmartTagBlockAnalysisThread::TpsSmartTagBlockAnalysisThread(TpsSmartTagThread& owner) : Owner(owner) {
    Thread = std::thread([this] { Execute(); });
}

// The flags change under the mutex, so the thread cannot miss them between testing its predicate
// and falling asleep. The block is freed after the join, because a handler may be reading it until
// then.
TpsSmartTagBlockAnalysisThread::~TpsSmartTagBlockAnalysisThread() {
    {
        std::lock_guard lock(Owner.M);
        Owner.Terminate = true;
        Owner.Abort = true;
    }
    Owner.Changed.notify_all();
    if (Thread.joinable()) Thread.join();
    std::lock_guard lock(Owner.M);
    Owner.InWork.reset();
}

// M is held except while a handler runs or the thread waits. Ready turns true only at the top of
// the loop, after an aborted block was freed or a finished one marked Done; the walker relies on
// that order.
void TpsSmartTagBlockAnalysisThread::Execute() {
    TpsSmartTagThread& o = Owner;
    std::unique_lock lock(o.M);
    while (!o.Terminate) {
        o.Abort = false;
        o.Ready = true;
        o.Changed.notify_all();
        o.Changed.wait(lock, [&] { return o.StartFlag || o.Abort || o.Terminate; });
        if (o.Terminate) break;
        if (!o.StartFlag) {
            // Aborted before the round began: a block handed over goes. A finished block the
            // walker has not collected yet is the walker's (a stop right after Done freed it
            // under the walker's hands).
            if (!o.Done) o.InWork.reset();
            continue;
        }
        o.StartFlag = false;
        // Ownership stays in InWork. The raw pointer holds while M is released, because an
        // interrupting walker only sets flags and leaves the freeing to this thread.
        TpsSmartTagAnalysisBlock* block = o.InWork.get();
        // The copy lets AddHandler change the list while M is released. A handler added meanwhile
        // joins in with the next block.
        const auto handlers = o.HandlerList;
        for (const auto& handler : handlers) {
            if (o.Abort || !block) break;
            if (!handler->Enabled) continue;
            lock.unlock();
            try {
                handler->Analyse(*block);
            } catch (...) {
                // A handler's failure costs only its own results; the round still ends.
            }
            lock.lock();
        }
        if (o.Abort) {
            o.InWork.reset();
        } else {
            o.Done = true;
            o.Changed.notify_all();
        }
    }
}

// ---- the walker

TpsSmartTagThread::TpsSmartTagThread(TpsSmartTagEditor& editor) : Editor(editor) {}

// The walker must be gone before Analysis is destroyed, since until then it may still hand over a
// block or wait for Ready.
TpsSmartTagThread::~TpsSmartTagThread() {
    Stop();
    if (Thread.joinable()) Thread.join();
    Analysis.reset();
}

void TpsSmartTagThread::Start() {
    // A thread that has ended stays joinable until the destructor joins it, so this also keeps a
    // stopped walker from being started again.
    if (Thread.joinable()) return;
    {
        // Running from the start on, so that no wake of the editor is skipped meanwhile.
        std::lock_guard lock(M);
        RunningFlag = true;
    }
    Analysis = std::make_unique<TpsSmartTagBlockAnalysisThread>(*this);
    Thread = std::thread([this] { Execute(); });
}

bool TpsSmartTagThread::Running() const {
    std::lock_guard lock(M);
    return RunningFlag;
}

// StopFlag is set before the stop request, so that a walker whose SmartTagAcquire returns false
// finds the flag and leaves its loop. The request is made with M released, because it may run the
// callback registered in Execute, which locks M.
void TpsSmartTagThread::Stop() {
    {
        std::lock_guard lock(M);
        StopFlag = true;
        Abort = true;
        StartFlag = false;
    }
    Editor.SmartTagRequestStop();
    Changed.notify_all();
}

void TpsSmartTagThread::Restart() {
    {
        std::lock_guard lock(M);
        AnalysedIds.Clear(false);
        // A wake during a walk is not lost: the flag stays set until the walker reaches its wait,
        // and several wakes together cause one more walk.
        WakeFlag = true;
    }
    Changed.notify_all();
}

void TpsSmartTagThread::Wake() {
    {
        std::lock_guard lock(M);
        WakeFlag = true;
    }
    Changed.notify_all();
}

void TpsSmartTagThread::ReanalyseCursorBlock() {
    if (TpsWindow* block = Editor.SmartTagCursorBlock()) {
        std::lock_guard lock(M);
        Reanalyse.insert(block->WindowId());
    }
    Wake();
}

// Adding a handler neither wakes the walker nor clears AnalysedIds, so it sees blocks analysed
// earlier only once they are analysed again, for instance after Restart.
bool TpsSmartTagThread::AddHandler(std::shared_ptr<TpsSmartTagHandler> handler) {
    if (!handler) return false;
    std::lock_guard lock(M);
    for (const auto& h : HandlerList)
        if (h->Key == handler->Key) return false;
    HandlerList.push_back(std::move(handler));
    return true;
}

std::vector<std::shared_ptr<TpsSmartTagHandler>> TpsSmartTagThread::Handlers() const {
    std::lock_guard lock(M);
    return HandlerList;
}

bool TpsSmartTagThread::UnderlineColor(uint8_t flag, TpsColor& color) const {
    std::lock_guard lock(M);
    for (const auto& h : HandlerList)
        if (h->Key == flag) {
            color = h->UnderlineColor;
            return true;
        }
    return false;
}

bool TpsSmartTagThread::ShowMenu(const TpsSmartTagFragment& fragment, const std::string& text,
                                 const TpsRect& rect, const TpsPoint& click) {
    std::shared_ptr<TpsSmartTagHandler> handler;
    // Handlers returns a copy, so M is free while the menu runs and the handler may call Wake or
    // Restart without a deadlock.
    for (const auto& h : Handlers())
        if (h->Key == fragment.Flag) handler = h;
    if (!handler) return false;
    // The click comes from the GUI thread: the handler's menu is called right here.
    handler->ShowMenu({text, fragment.Reference}, click, rect);
    return true;
}

int TpsSmartTagThread::CompletedWalks() const {
    std::lock_guard lock(M);
    return Walks;
}

int TpsSmartTagThread::AnalysedBlocks() const {
    std::lock_guard lock(M);
    return Blocks;
}

bool TpsSmartTagThread::IsAnalysed(uint32_t id) const {
    std::lock_guard lock(M);
    return AnalysedIds.Contains(id);
}

bool TpsSmartTagThread::WaitForWalks(int n, int timeoutMs) {
    std::unique_lock lock(M);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Walks >= n; });
}

bool TpsSmartTagThread::WaitForEnd(int timeoutMs) {
    std::unique_lock lock(M);
    return Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return Ended; });
}

bool TpsSmartTagThread::ShouldYield() const {
    return Editor.SmartTagShouldYield();
}

void TpsSmartTagThread::Execute() {
    Editor.SmartTagWorkerStarts([this] {
        // The GUI thread waits for the document: wake whichever wait the walker is in.
        { std::lock_guard lock(M); }
        // The yield request is not guarded by M. Locking M once before the notify ensures that a
        // walker which has just found ShouldYield false is already asleep and gets the wake.
        Changed.notify_all();
    });
    try {
        for (;;) {
            {
                std::lock_guard lock(M);
                if (StopFlag) break;
            }
            if (!Editor.SmartTagAcquire()) continue; // a stop request: the loop ends above
            {
                std::lock_guard lock(M);
                // Requests made from here on stay in Reanalyse for a later walk and survive the
                // clearing of Asked below. Ids that an interrupted walk did not meet are still in
                // Asked; merge leaves an id that is in both sets in Reanalyse as well.
                Asked.merge(Reanalyse);
            }
            bool interrupted = false, anyAnalysed = false;
            {
                TpsWindowManager* manager = Editor.SmartTagManager();
                if (manager) manager->SetPaintingEnabled(false);
                // Painting comes back and the document is given back whatever the walk throws.
                TScopeExit restore([&] {
                    if (manager) manager->SetPaintingEnabled(true);
                    Editor.SmartTagRelease();
                });
                interrupted = AnalyseDocument(anyAnalysed);
            }
            if (anyAnalysed && !interrupted) Editor.SmartTagRepaintWanted();
            // The next round starts at the root again, but blocks whose ids reached AnalysedIds
            // are skipped, so a walk that is interrupted repeatedly still advances.
            if (interrupted) continue; // wait for the document again at once
            std::unique_lock lock(M);
            Asked.clear(); // the blocks the whole walk did not meet are gone
            ++Walks;
            Changed.notify_all();
            Changed.wait(lock, [&] { return WakeFlag || StopFlag; });
            WakeFlag = false; // auto-reset
        }
    } catch (...) {
        // A failing walk ends the thread quietly; painting and the lock were restored above.
    }
    Editor.SmartTagWorkerEnds();
    std::lock_guard lock(M);
    RunningFlag = false;
    Ended = true;
    Changed.notify_all();
}

bool TpsSmartTagThread::AnalyseDocument(bool& anyAnalysed) {
    TpsWindow* root = Editor.SmartTagRoot();
    if (!root) return false;
    return Walk(*root, true, anyAnalysed);
}

// A block is analysed before its children. True means interrupted and passes straight up through
// the recursion; a node that is no block returns false, so its siblings are still visited.
bool TpsSmartTagThread::Walk(TpsWindow& node, bool isRoot, bool& anyAnalysed) {
    // Only blocks (and their subtrees) are walked.
    TpsMessage query(mkInternal, pscIsBlock, &node);
    query.FreeAfterDispatch = false;
    node.HandleMessage(query);
    if (!query.BoolArg && !query.WasHandled()) return false;
    bool interrupted = false;
    if (!isRoot && AnalyseBlock(node, interrupted)) anyAnalysed = true;
    if (interrupted || ShouldYield()) return true;
    for (int i = 0; i < node.ChildCount(); ++i) {
        if (ShouldYield()) return true;
        if (Walk(*node.Child(i), false, anyAnalysed)) return true;
    }
    return false;
}

bool TpsSmartTagThread::AnalyseBlock(TpsWindow& node, bool& interrupted) {
    auto block = std::make_unique<TpsSmartTagAnalysisBlock>();
    block->Editor = &Editor.SmartTagHost();
    block->Block = &node;
    {
        TpsMessage collect(mkInternal, pscSmartTagCollect, nullptr);
        collect.FreeAfterDispatch = false;
        collect.Data = block.get();
        node.BroadcastToChildren(collect);
    }
    const uint32_t id = block->AnalysisId;
    {
        std::unique_lock lock(M);
        // The request is used up here, yet an interruption further down does not lose it: the id
        // is then missing from AnalysedIds, so the next walk takes the block again.
        if (Asked.erase(node.WindowId()) != 0) AnalysedIds.RemoveValue(id);
        if (AnalysedIds.Contains(id)) return false;
        // After an interrupted walk the analysis thread may still be inside a handler with the
        // previous block, and Ready stays false until that round is over.
        Changed.wait(lock, [&] { return Ready || StopFlag || ShouldYield(); });
        if (!Ready) {
            interrupted = true;
            return false;
        }
    }
    // Prepare: the block's old marks go, the lines are cut into words.
    {
        // This comes after the AnalysedIds test, so that blocks which are skipped keep their
        // marks.
        TpsMessage prepare(mkInternal, pscSmartTagPrepare, nullptr);
        prepare.FreeAfterDispatch = false;
        prepare.IntArg = 0;
        node.BroadcastToChildren(prepare);
    }
    for (size_t i = 0; i < block->Lines.size(); ++i)
        CutSmartTagWords(block->Lines[i].first, static_cast<int>(i), block->Words);

    std::unique_lock lock(M);
    // M was released after the wait above, but Ready still holds because only the walker clears
    // it. InWork is empty because the last block was either collected below or freed by the
    // analysis thread before it set Ready.
    PsAssert(Ready, "TpsSmartTagBlockAnalysisThread.StartAnalysis: Not ready for analysis");
    PsAssert(!InWork, "TpsSmartTagBlockAnalysisThread.StartAnalysis: a block is in work");
    Done = false;
    Abort = false;
    InWork = std::move(block);
    Ready = false;
    StartFlag = true;
    Changed.notify_all();
    Changed.wait(lock, [&] { return Done || StopFlag || ShouldYield(); });
    // Testing Done, not the reason for the wake, keeps the results of a round that finished just
    // as the GUI thread asked for the document.
    if (!Done) {
        // Interrupted: the analysis thread frees the block.
        Abort = true;
        // This keeps a round that has not begun from starting; one already running sees Abort
        // after its current handler. The walker does not wait for that, so a handler can still be
        // running after the document was given back.
        StartFlag = false;
        Changed.notify_all();
        interrupted = true;
        return false;
    }
    Done = false;
    std::unique_ptr<TpsSmartTagAnalysisBlock> back = std::move(InWork);
    AnalysedIds.Add(id);
    ++Blocks;
    lock.unlock();
    // The handlers' results, in queue order, to their lines.
    std::unique_ptr<TpsMessage> owned;
    // The document lock has been held since the lines were collected, so the GUI thread had no
    // turn to change them before the results arrive.
    while (!back->Results.Empty()) {
        TpsMessage* m = back->Results.Pop(owned);
        if (m && m->Target) m->Target->HandleMessage(*m);
        owned.reset();
    }
    return true;
}

} // namespace vorn
