#include "dbengine/cursor/EngineGlobals.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/files/FileLayer.h"
#include "dbengine/table/EngineSession.h"
#include "tests/dbengine/EngineTestSupport.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

using test::CodeOf;

// Each test starts from the engine as a fresh process has it: other tests of the same program
// may have left it initialised (their fixtures initialise and keep it up), so it is shut down
// and started up again first.
class EngineGlobalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineShutdown();
        EngineStartup();
    }
    void TearDown() override { EngineShutdown(); }
};

TEST_F(EngineGlobalsTest, NothingExistsBeforeInitializeEngine) {
    EXPECT_FALSE(IsEngineInitialized());
    EXPECT_EQ(CodeOf([] { GetEngineSession(); }), CELLAR_NOTINITIALIZED);
    EXPECT_EQ(CodeOf([] { GetFileList(); }), CELLAR_NOTINITIALIZED);
    ShutdownEngine(); // nothing to do
    EXPECT_FALSE(IsEngineInitialized());
}

TEST_F(EngineGlobalsTest, InitializeOnceAndRestartWithFreshState) {
    InitializeEngine();
    TDataSession* first = GetEngineSession();
    ASSERT_NE(first, nullptr);
    const uint64_t firstSerial = first->SerialNumber();
    TFileList* firstList = &GetFileList();
    InitializeEngine(); // already initialised: nothing changes
    EXPECT_EQ(GetEngineSession(), first);
    EXPECT_EQ(&GetFileList(), firstList);

    TFileHandler memory;
    memory.FileName = "kept.dat";
    memory.InMemory = true;
    memory.CreateFile();
    memory.CloseFile();

    ShutdownEngine();
    EXPECT_EQ(CodeOf([] { GetEngineSession(); }), CELLAR_NOTINITIALIZED);
    InitializeEngine();
    EXPECT_NE(GetEngineSession()->SerialNumber(), firstSerial);
    EXPECT_EQ(GetFileList().Count(), 0u); // in-memory tables of the earlier run are gone
    EXPECT_FALSE(memory.FileExists());
}

TEST_F(EngineGlobalsTest, SwitchingAndFreeingSessions) {
    InitializeEngine();
    TDataSession* engineSession = GetEngineSession();
    TDataSession* second = nullptr;
    CreateDataSession(second);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->SerialNumber(), engineSession->SerialNumber());
    SetCurrentSession(second);
    EXPECT_EQ(GetEngineSession(), second);
    // Stopping the second component: its session current, freed, the default current again.
    FreeDataSession(second);
    EXPECT_EQ(second, nullptr);
    SetCurrentSession(engineSession);
    EXPECT_EQ(GetEngineSession(), engineSession);
    FreeDataSession(second); // nothing for null

    // The engine's own session is freed by ShutdownEngine only.
    TDataSession* own = engineSession;
    FreeDataSession(own);
    EXPECT_EQ(own, nullptr);
    EXPECT_EQ(GetEngineSession(), engineSession);
    ShutdownEngine();
    EXPECT_FALSE(IsEngineInitialized());
}

} // namespace
} // namespace vorn
