// The mailbox page's button rules, over recording controls.

#include "screening/GuiState.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Drives a TGuiState with five recording controls and compares their final captions and enabled
// flags with a table of flag combinations. A recorder starts enabled with the caption "(design)",
// so a caption that still reads "(design)" was not replaced. Each case builds new recorders and a
// new state, calls Init first and then the three setters, so no case inherits another's settings.
struct TRecorder : TStateControl {
    std::string Caption = "(design)";
    bool Enabled = true;
    void SetCaption(const std::string& c) override { Caption = c; }
    void SetEnabled(bool e) override { Enabled = e; }
};

TEST(GuiStateTest, CaptionsAndEnabledStatesOfEachState) {
    struct TCase {
        bool retrieving, sendingDeletes, screening;
        const char* refresh;
        bool refreshOn;
        const char* request;
        bool requestOn, othersOn;
    } cases[] = {
        {false, false, false, "Refresh", true, "Send Deletes", true, true},
        {true, false, false, "Cancel", true, "Send Deletes", false, false},
        {false, true, false, "Refresh", false, "Stop", true, false},
        {true, true, false, "Cancel", false, "Stop", false, false},
        // A screening run of the selected account holds every job that rewrites its rows.
        {false, false, true, "Refresh", false, "Send Deletes", false, false},
    };
    for (const TCase& c : cases) {
        TRecorder refresh, analyze, combo, clear, request;
        TGuiState state;
        state.Init(&refresh, &analyze, &combo, &clear, &request);
        EXPECT_EQ(refresh.Caption, "(design)"); // nothing applied by Init
        // The retrieving column goes in through SetSending and sendingDeletes through
        // SetResumable.
        state.SetSending(c.retrieving);
        state.SetResumable(c.sendingDeletes);
        state.SetScreening(c.screening);
        SCOPED_TRACE(testing::Message() << c.retrieving << c.sendingDeletes << c.screening);
        EXPECT_EQ(refresh.Caption, c.refresh);
        EXPECT_EQ(refresh.Enabled, c.refreshOn);
        EXPECT_EQ(request.Caption, c.request);
        EXPECT_EQ(request.Enabled, c.requestOn);
        // The analyze caption stays untouched in all five states.
        EXPECT_EQ(analyze.Caption, "(design)");
        EXPECT_EQ(analyze.Enabled, c.othersOn);
        EXPECT_EQ(clear.Enabled, c.othersOn);
        EXPECT_EQ(combo.Enabled, c.othersOn);
        // With just sendingDeletes set, Busy is true although the request button stays enabled as
        // "Stop".
        EXPECT_EQ(state.Busy(), !c.othersOn);
    }
}

} // namespace
} // namespace vorn
