#pragma once
// Smart tags: handlers that mark words of the document, and the two threads that run them in the
// background. The walker (TpsSmartTagThread) holds the document lock for a whole walk, collects
// the text of every block whose content changed since its last analysis and hands it to the
// analysis thread (TpsSmartTagBlockAnalysisThread), which runs the handlers without the lock; the
// handlers' results come back as messages the walker delivers to the text lines. The walk gives
// the lock back as soon as the GUI thread asks for it.
//
// Both threads wait on one monitor (a mutex and a condition variable holding the stop, wake,
// ready, start, abort and done states) whose predicates also read the document lock's yield
// request; the lock tells the monitor when the GUI thread starts waiting. The walker takes the
// document only once the GUI thread has let it be for a moment (the lock's quiet time); no other
// wait has a time-out and nothing polls. Neither thread touches a widget, a timer or any Qt object.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "htmledit/base/psCommonData.h"
#include "htmledit/base/psGeometry.h"
#include "htmledit/nodes/psSmartTagBlock.h"
#include "platform/os/ThreadAnnotations.h"

namespace vorn {

class TpsEditorHost;
class TpsWindow;
class TpsWindowManager;
struct TpsSmartTagFragment;

// A handler's data on its marks (what its menu gets back). Marks keep a plain pointer: the
// handler keeps the object alive as long as its marks may show.
class TpsSmartTag {
public:
    virtual ~TpsSmartTag() = default;
};

struct TpsSmartTagInfo {
    std::string Text;
    TpsSmartTag* Data = nullptr;
};

// A recogniser. Analyse runs on the analysis thread: it reads the block's text, lines and words
// and only queues result messages (490 to a line of the block); it must not touch the document.
// ShowMenu runs on the GUI thread.
class TpsSmartTagHandler {
public:
    virtual ~TpsSmartTagHandler() = default;
    virtual void Analyse(TpsSmartTagAnalysisBlock& block) = 0;
    virtual void ShowMenu(const TpsSmartTagInfo& info, const TpsPoint& click, const TpsRect& fragment) = 0;
    uint8_t Key = 1; // unique in the list; the flag of the handler's marks
    uint8_t Enabled = 1;
    TpsColor UnderlineColor = 0x0000FF;
};

// What the walker needs of the editor. The lock calls are the worker side of the document lock.
class TpsSmartTagEditor {
public:
    virtual ~TpsSmartTagEditor() = default;
    virtual TpsEditorHost& SmartTagHost() = 0;
    // The node tree's root; nullptr while there is none.
    virtual TpsWindow* SmartTagRoot() = 0;
    virtual TpsWindowManager* SmartTagManager() = 0;
    // The block holding the cursor (GUI thread, under the lock); nullptr without one.
    virtual TpsWindow* SmartTagCursorBlock() = 0;
    // A walk analysed blocks: the editor's timer repaints under the lock.
    virtual void SmartTagRepaintWanted() = 0;
    // The document lock, worker side. Starting makes the calling thread the lock's owner and
    // registers the callback run when the GUI thread starts waiting (and on a stop request).
    virtual void SmartTagWorkerStarts(std::function<void()> onYieldRequested) = 0;
    virtual void SmartTagWorkerEnds() = 0;
    virtual bool SmartTagAcquire() = 0; // false on a stop request, holding nothing
    virtual void SmartTagRelease() = 0;
    virtual bool SmartTagShouldYield() const = 0;
    virtual void SmartTagRequestStop() = 0;
};

// Cuts a line's text into words: maximal runs of characters that are none of the separators.
// Positions count characters (not bytes), 1-based.
void CutSmartTagWords(const std::string& text, int lineIndex, TpsWordList& words);

class TpsSmartTagThread;

// Runs every enabled handler over one block at a time.
class TpsSmartTagBlockAnalysisThread {
public:
    explicit TpsSmartTagBlockAnalysisThread(TpsSmartTagThread& owner);
    ~TpsSmartTagBlockAnalysisThread(); // stops and joins; a block in work is freed
    TpsSmartTagBlockAnalysisThread(const TpsSmartTagBlockAnalysisThread&) = delete;
    TpsSmartTagBlockAnalysisThread& operator=(const TpsSmartTagBlockAnalysisThread&) = delete;

private:
    friend class TpsSmartTagThread;
    void Execute();
    TpsSmartTagThread& Owner;
    std::thread Thread;
};

class TpsSmartTagThread {
public:
    // Created without running; Start runs it (the editor does so when loaded with smart tags on).
    explicit TpsSmartTagThread(TpsSmartTagEditor& editor);
    // Stops both threads and joins them.
    ~TpsSmartTagThread();
    TpsSmartTagThread(const TpsSmartTagThread&) = delete;
    TpsSmartTagThread& operator=(const TpsSmartTagThread&) = delete;

    void Start();
    bool Running() const;
    // Terminate: the walk ends before its next block, a waiting analysis is aborted.
    void Stop();
    // Forget every analysed block and wake the walker.
    void Restart();
    // The cursor's block is analysed again at the next wake (GUI thread, under the lock). The walk
    // reads the block's text then: the cursor's block may hold the whole page (a line above a
    // table), too much to read on the GUI thread for a key.
    void ReanalyseCursorBlock();
    void Wake();

    // Handlers: added with a key no other handler has (false otherwise).
    bool AddHandler(std::shared_ptr<TpsSmartTagHandler> handler);
    bool UnderlineColor(uint8_t flag, TpsColor& color) const;
    // The right click on a fragment (GUI thread): the menu of the handler whose key is the
    // fragment's flag; false without such a handler.
    bool ShowMenu(const TpsSmartTagFragment& fragment, const std::string& text, const TpsRect& rect,
                  const TpsPoint& click);

    // For tests: walks that ran to their end, blocks handed to the analysis.
    int CompletedWalks() const;
    int AnalysedBlocks() const;
    bool IsAnalysed(uint32_t id) const;
    // Wait for the n-th finished walk, or for the thread's end; false after the time-out.
    bool WaitForWalks(int n, int timeoutMs);
    bool WaitForEnd(int timeoutMs);

private:
    friend class TpsSmartTagBlockAnalysisThread;
    void Execute();
    // Whether the walk was interrupted.
    bool AnalyseDocument(bool& anyAnalysed);
    bool Walk(TpsWindow& node, bool isRoot, bool& anyAnalysed);
    // Whether the block was analysed.
    bool AnalyseBlock(TpsWindow& node, bool& interrupted);
    bool ShouldYield() const;
    std::vector<std::shared_ptr<TpsSmartTagHandler>> Handlers() const;

    TpsSmartTagEditor& Editor;
    mutable std::mutex M;
    std::condition_variable Changed;
    // Walker states.
    bool StopFlag GUARDED_BY(M) = false;
    bool WakeFlag GUARDED_BY(M) = false;
    bool RunningFlag GUARDED_BY(M) = false;
    bool Ended GUARDED_BY(M) = false;
    TpsSortedLongWordList AnalysedIds GUARDED_BY(M){true, 64, 64, true};
    // Window ids of blocks to analyse though unchanged: asked for since the last walk began, and
    // asked for before it and not met yet.
    std::set<int> Reanalyse GUARDED_BY(M);
    std::set<int> Asked GUARDED_BY(M);
    std::vector<std::shared_ptr<TpsSmartTagHandler>> HandlerList GUARDED_BY(M);
    int Walks GUARDED_BY(M) = 0;
    int Blocks GUARDED_BY(M) = 0;
    // Analysis states.
    bool Terminate GUARDED_BY(M) = false;
    bool Ready GUARDED_BY(M) = false;
    bool StartFlag GUARDED_BY(M) = false;
    bool Abort GUARDED_BY(M) = false;
    bool Done GUARDED_BY(M) = false;
    std::unique_ptr<TpsSmartTagAnalysisBlock> InWork GUARDED_BY(M);

    std::thread Thread;
    std::unique_ptr<TpsSmartTagBlockAnalysisThread> Analysis;
};

} // namespace vorn
