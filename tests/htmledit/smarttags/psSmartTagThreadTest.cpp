// The smart-tag threads on a laid-out document with the real document lock: marks from a test
// handler, re-analysis of an edited block only, the walk yielding to the GUI thread, failures
// that leave painting on and the lock free, and destruction during an analysis.

#include "htmledit/smarttags/psSmartTagThread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "htmledit/base/psStrings.h"
#include "htmledit/control/psDocumentAccess.h"
#include "htmledit/nodes/psLineObjects.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/nodes/BlockLayoutSupport.h"
#include "tests/htmledit/smarttags/AcmeHandler.h"

namespace vorn {
namespace {

// The editor's side as the control gives it, over a laid-out test document.
class TTestSmartTagEditor : public TpsSmartTagEditor {
public:
    explicit TTestSmartTagEditor(test::TLaidOutDocument& doc) : Doc(doc) {}
    TpsEditorHost& SmartTagHost() override { return Doc.Host; }
    TpsWindow* SmartTagRoot() override {
        if (FailWalk) throw std::runtime_error("walk fails");
        return Doc.Body;
    }
    TpsWindowManager* SmartTagManager() override { return &Doc.Host.Mgr; }
    TpsWindow* SmartTagCursorBlock() override { return CursorBlock; }
    void SmartTagRepaintWanted() override { ++Repaints; }
    void SmartTagWorkerStarts(std::function<void()> onYield) override {
        Access.OwnerThread = std::this_thread::get_id();
        Access.OnYieldRequested = std::move(onYield);
    }
    void SmartTagWorkerEnds() override {}
    bool SmartTagAcquire() override { return Access.WorkerAcquire(); }
    void SmartTagRelease() override { Access.WorkerRelease(); }
    bool SmartTagShouldYield() const override { return Access.ShouldYield(); }
    void SmartTagRequestStop() override { Access.RequestStop(); }

    test::TLaidOutDocument& Doc;
    TpsDocumentAccess Access;
    TpsWindow* CursorBlock = nullptr;
    std::atomic<bool> FailWalk{false};
    std::atomic<int> Repaints{0};
};

using test::TAcmeHandler;

class SmartTagThreadTest : public ::testing::Test {
protected:
    SmartTagThreadTest() : doc(300, 400) {
        doc.Host.Sheet.FindStyle("body")->SetDeclarations("font-family:DejaVu Sans;font-size:16px");
        doc.Host.Sheet.AddStyle("p", false, true, "margin:0px");
        doc.Load("<p>ACME is not acme</p><p>we love ACME.</p>");
        handler->Key = 4;
        handler->UnderlineColor = 0x00FF00;
    }
    TpsTextNode& Line(int block) { return dynamic_cast<TpsTextNode&>(*doc.Body->Child(block)->Child(0)); }
    std::string Marked(int block) {
        std::string out;
        for (TpsElement* e = Line(block).LineChain()->Head(); e; e = e->Next)
            if (e->Kind == ekChar && HasSmartTagMark(*e)) out += CharToUtf8(e->Char);
        return out;
    }
    // Waits (the walker signals each finished walk) until n walks ran to their end.
    void WaitForWalks(TpsSmartTagThread& thread, int n) { ASSERT_TRUE(thread.WaitForWalks(n, 20000)); }

    test::TLaidOutDocument doc;
    TTestSmartTagEditor editor{doc};
    std::shared_ptr<TAcmeHandler> handler = std::make_shared<TAcmeHandler>();
};

TEST(SmartTagWords, CutAtSeparatorsCountingCharacters) {
    struct TCase {
        const char* Text;
        std::vector<std::array<int, 2>> Words;
    };
    for (const TCase& c :
         {TCase{"", {}}, TCase{"ACME", {{1, 4}}}, TCase{"  a-b_c (x).", {{3, 3}, {5, 5}, {7, 7}, {10, 10}}},
          TCase{"été, 😀x?y", {{1, 3}, {6, 7}, {9, 9}}},
          TCase{"<a>\"b\";{c}[d]#e!f:g", {{2, 2}, {5, 5}, {9, 9}, {12, 12}, {15, 15}, {17, 17}, {19, 19}}}}) {
        TpsWordList words;
        CutSmartTagWords(c.Text, 3, words);
        ASSERT_EQ(words.Count(), static_cast<int>(c.Words.size())) << c.Text;
        for (int i = 0; i < words.Count(); ++i) {
            EXPECT_EQ(words.Get(i).A, 3);
            EXPECT_EQ(words.Get(i).B, c.Words[static_cast<size_t>(i)][0]) << c.Text << " word " << i;
            EXPECT_EQ(words.Get(i).C, c.Words[static_cast<size_t>(i)][1]) << c.Text << " word " << i;
        }
    }
}

// The handler's words get marks under its key; its colour is the underline's; only an edited
// block is analysed again; a right click's menu reaches the handler with the mark's data.
TEST_F(SmartTagThreadTest, MarksWordsAndAnalysesOnlyChangedBlocks) {
    TpsSmartTagThread thread(editor);
    ASSERT_TRUE(thread.AddHandler(handler));
    auto twin = std::make_shared<TAcmeHandler>();
    twin->Key = 4;
    EXPECT_FALSE(thread.AddHandler(twin)) << "keys are unique";
    thread.Start();
    WaitForWalks(thread, 1);
    {
        TpsDocumentLock lock(editor.Access);
        EXPECT_EQ(Marked(0), "ACME");
        EXPECT_EQ(Marked(1), "ACME");
        EXPECT_EQ(handler->Seen(), (std::vector<std::string>{"ACME is not acme", "we love ACME."}));
        EXPECT_TRUE(handler->PaintingOff) << "painting is off while the walker holds the document";
        EXPECT_TRUE(doc.Host.Mgr.IsPaintingEnabled());
        EXPECT_GE(editor.Repaints.load(), 1);
        TpsColor color = 0;
        ASSERT_TRUE(thread.UnderlineColor(4, color));
        EXPECT_EQ(color, 0x00FF00u);
        EXPECT_FALSE(thread.UnderlineColor(1, color));

        TpsSmartTagFragments fragments(&Line(1).Items());
        ASSERT_EQ(fragments.Count(), 1);
        EXPECT_TRUE(thread.ShowMenu(*fragments.Fragment(0), "ACME", {1, 2, 3, 4}, {5, 6}));
        EXPECT_EQ(handler->MenuText, "ACME");
        EXPECT_EQ(handler->MenuData, handler->Tag.get());

        // A new character in the second block: its id changes.
        TpsDataChunk& chain = *Line(1).LineChain();
        chain.Append(NewCharElement(U'!'));
    }
    thread.Wake();
    WaitForWalks(thread, 2);
    auto seen = handler->Seen();
    ASSERT_EQ(seen.size(), 3u) << "only the edited block again";
    EXPECT_EQ(seen[2], "we love ACME.!");
    {
        // The cursor's block is forgotten: analysed again though unchanged.
        TpsDocumentLock lock(editor.Access);
        editor.CursorBlock = doc.Body->Child(0);
        thread.ReanalyseCursorBlock();
    }
    WaitForWalks(thread, 3);
    seen = handler->Seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3], "ACME is not acme");
}

// Without handlers the walk still records every block's id and marks nothing.
TEST_F(SmartTagThreadTest, WithoutHandlersIdsAreRecorded) {
    TpsSmartTagThread thread(editor);
    thread.Start();
    WaitForWalks(thread, 1);
    TpsDocumentLock lock(editor.Access);
    EXPECT_EQ(thread.AnalysedBlocks(), 2);
    EXPECT_TRUE(thread.IsAnalysed(Line(0).LineChain()->CharacterFingerprint()));
    EXPECT_EQ(Marked(0) + Marked(1), "");
}

// A GUI thread asking for the document while an analysis runs gets it well before the lock's
// time-out; the rest is analysed on the next round.
TEST_F(SmartTagThreadTest, TheWalkYieldsToTheGuiThread) {
    handler->Hold = true;
    TpsSmartTagThread thread(editor);
    thread.AddHandler(handler);
    thread.Start();
    handler->WaitEntered();
    editor.Access.TimeoutMs = 60000;
    editor.Access.Acquire(); // would fail after its time-out if the walk kept the document
    EXPECT_EQ(thread.AnalysedBlocks(), 0);
    EXPECT_TRUE(doc.Host.Mgr.IsPaintingEnabled());
    handler->Release();
    editor.Access.Release();
    WaitForWalks(thread, 1);
    TpsDocumentLock lock(editor.Access);
    EXPECT_EQ(thread.AnalysedBlocks(), 2);
    EXPECT_EQ(Marked(0), "ACME");
}

// A handler's exception costs only its results; an exception in the walk ends the thread with
// painting on and the document free.
TEST_F(SmartTagThreadTest, FailuresLeaveTheEditorUsable) {
    handler->Throw = true;
    {
        TpsSmartTagThread thread(editor);
        thread.AddHandler(handler);
        thread.Start();
        WaitForWalks(thread, 1);
        TpsDocumentLock lock(editor.Access);
        EXPECT_EQ(thread.AnalysedBlocks(), 2) << "each round still ended";
        EXPECT_EQ(Marked(0), "");
    }
    TTestSmartTagEditor failing(doc);
    failing.FailWalk = true;
    TpsSmartTagThread thread(failing);
    thread.Start();
    ASSERT_TRUE(thread.WaitForEnd(20000));
    EXPECT_TRUE(doc.Host.Mgr.IsPaintingEnabled());
    EXPECT_FALSE(failing.Access.HeldByWorker());
    failing.Access.TimeoutMs = 100;
    TpsDocumentLock lock(failing.Access); // does not time out
}

// Destroying the threads while a handler runs joins both once the handler returns.
TEST_F(SmartTagThreadTest, DestructionDuringAnAnalysisJoins) {
    handler->Hold = true;
    auto thread = std::make_unique<TpsSmartTagThread>(editor);
    thread->AddHandler(handler);
    thread->Start();
    handler->WaitEntered();
    std::thread destroyer([&] { thread.reset(); });
    while (!editor.Access.StopRequested())
        std::this_thread::yield();
    handler->Release();
    destroyer.join();
    EXPECT_EQ(thread, nullptr);
    EXPECT_FALSE(editor.Access.HeldByWorker());
}

} // namespace
} // namespace vorn
