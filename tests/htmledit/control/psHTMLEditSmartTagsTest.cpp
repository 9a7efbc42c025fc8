// The editor with its smart-tag walker: a registered handler's marks after loading, saves before,
// during and after a walk alike, the walker not started with smart tags off, a key pressed during
// an analysis, and destruction while a handler runs.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "htmledit/base/psStrings.h"
#include "htmledit/control/psHTMLEditBase.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/smarttags/AcmeHandler.h"

namespace vorn {
namespace {

using test::TAcmeHandler;

std::string MarkedText(TpsHTMLEditBase& edit) {
    std::string out;
    std::function<void(TpsWindow&)> walk = [&](TpsWindow& w) {
        if (auto* line = dynamic_cast<TpsTextNode*>(&w))
            for (TpsElement* e = line->LineChain()->Head(); e; e = e->Next)
                if (e->Kind == ekChar && HasSmartTagMark(*e)) out += CharToUtf8(e->Char);
        for (int i = 0; i < w.ChildCount(); ++i)
            walk(*w.Child(i));
    };
    walk(*edit.Root());
    return out;
}

TEST(HTMLEditSmartTagsTest, AHandlersMarksComeAfterALoad) {
    test::TEditor e;
    auto handler = std::make_shared<TAcmeHandler>();
    handler->UnderlineColor = 0x00AA00;
    ASSERT_TRUE(e->AddSmartTagHandler(handler));
    ASSERT_TRUE(e->SmartTagWorker()->Running());
    const int walks = e->SmartTagWorker()->CompletedWalks();
    e.Load("<p>ACME and ACME.</p><p>none</p>");
    ASSERT_TRUE(e->SmartTagWorker()->WaitForWalks(walks + 1, 20000));
    TpsDocumentLock lock(e->Lock());
    EXPECT_EQ(MarkedText(*e), "ACMEACME");
    TpsColor color = 0;
    EXPECT_TRUE(e->SmartTagUnderlineColor(handler->Key, color));
    EXPECT_EQ(color, 0x00AA00u);
    e->SmartTagTimer(); // repaints under the lock once
}

// The walk only reads the document: saves that take the document from it halfway (each one makes
// it yield) and a save after it write what the save right after the load wrote. The walk dropped
// the empty inline elements of each line it reached, so saves differed with its progress.
TEST(HTMLEditSmartTagsTest, SavesBeforeDuringAndAfterAWalkAreTheSame) {
    test::TEditor e;
    ASSERT_TRUE(e->AddSmartTagHandler(std::make_shared<TAcmeHandler>()));
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        e.Load(test::SpacerTemplate());
        const std::string atOnce = e.Html();
        const int walks = e->SmartTagWorker()->CompletedWalks();
        e->RestartSmartTags();
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(e.Html(), atOnce) << "save " << i << " during the walk";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(e->SmartTagWorker()->WaitForWalks(walks + 1, 20000));
        ASSERT_EQ(e.Html(), atOnce);
    }
}

TEST(HTMLEditSmartTagsTest, SmartTagsOffStartsNoWalker) {
    test::EnsureQtGui();
    TpsHTMLEditBase edit;
    edit.SmartTagsOptions().Enabled = false;
    edit.Loaded();
    ASSERT_NE(edit.SmartTagWorker(), nullptr);
    EXPECT_FALSE(edit.SmartTagWorker()->Running());
    TpsColor color = 0;
    EXPECT_FALSE(edit.SmartTagUnderlineColor(1, color)) << "nothing is underlined";
}

// A key during an analysis takes the document from the walker well before the lock's time-out;
// destroying the editor while a handler runs joins both threads once it returns.
TEST(HTMLEditSmartTagsTest, KeysDuringAWalkAndDestruction) {
    auto handler = std::make_shared<TAcmeHandler>();
    handler->Hold = true;
    auto e = std::make_unique<test::TEditor>();
    (*e)->Lock().TimeoutMs = 60000;
    (*e)->AddSmartTagHandler(handler);
    e->Load("<p>ACME x</p>");
    handler->WaitEntered();
    e->Type("y");
    EXPECT_NE(e->Flat().find('y'), std::string::npos);
    std::thread destroyer([&] { e.reset(); });
    handler->Release();
    destroyer.join();
    EXPECT_EQ(e, nullptr);
}

} // namespace
} // namespace vorn
