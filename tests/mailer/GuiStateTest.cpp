// The composer's button rules over recording controls.

#include "mailer/GuiState.h"

#include <gtest/gtest.h>

namespace vorn::composer {
namespace {

// Starts with a caption that none of the expected states uses, so a control nobody touched can be
// told from one that was set.
struct TRecorder : TStateControl {
    std::string Caption = "(design)";
    bool Enabled = false;
    void SetCaption(const std::string& c) override { Caption = c; }
    void SetEnabled(bool e) override { Enabled = e; }
};

// Counts the calls too, because Locked alone could not tell an untouched lock from one set to the
// value it already had.
struct TLockRecorder : THeaderLock {
    int Calls = 0;
    bool Locked = false;
    void SetLocked(bool locked) override {
        ++Calls;
        Locked = locked;
    }
};

// Covers all four combinations of the two flags. Sending decides the Cancel caption and disables
// New and Open; resumable decides the header lock and the caption "(saved)"; Save is enabled only
// when neither flag is on.
TEST(ComposerGuiStateTest, CaptionsEnabledStatesAndHeaderLockOfEachState) {
    struct TCase {
        bool sending, resumable;
        const char* send;
        bool newOpenOn;
        const char* save;
        bool saveOn, locked;
    } cases[] = {
        {false, false, "Send", true, "Save", true, false},
        {false, true, "Resume", true, "(saved)", false, true},
        {true, false, "Cancel", false, "Save", false, false},
        {true, true, "Cancel", false, "(saved)", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "sending " << c.sending << " resumable " << c.resumable);
        TRecorder newBtn, openBtn, sendBtn, saveBtn;
        TLockRecorder head;
        // Start from the opposite state, so that every control must really be set.
        newBtn.Enabled = openBtn.Enabled = saveBtn.Enabled = !c.newOpenOn;
        head.Locked = !c.locked;
        TGuiState state;
        state.Init(&newBtn, &openBtn, &head, &sendBtn, &saveBtn);
        EXPECT_FALSE(state.Sending());
        EXPECT_FALSE(state.Resumable());
        EXPECT_EQ(sendBtn.Caption, "(design)"); // nothing applied by Init
        EXPECT_EQ(head.Calls, 0);
        state.SetSending(c.sending);
        // In the last case the state passes through sending alone, where the header is unlocked
        // and Save has its plain caption, so this second setter must apply the rules again by
        // itself.
        state.SetResumable(c.resumable);
        EXPECT_EQ(state.Sending(), c.sending);
        EXPECT_EQ(state.Resumable(), c.resumable);
        EXPECT_EQ(sendBtn.Caption, c.send);
        EXPECT_TRUE(sendBtn.Enabled); // Send is the Cancel button too: never disabled
        EXPECT_EQ(newBtn.Enabled, c.newOpenOn);
        EXPECT_EQ(openBtn.Enabled, c.newOpenOn);
        EXPECT_EQ(newBtn.Caption, "(design)");
        EXPECT_EQ(openBtn.Caption, "(design)");
        EXPECT_EQ(saveBtn.Caption, c.save);
        EXPECT_EQ(saveBtn.Enabled, c.saveOn);
        EXPECT_EQ(head.Locked, c.locked);
    }
}

TEST(ComposerGuiStateTest, InitClearsBothFlagsAndMissingControlsAreSkipped) {
    TRecorder sendBtn;
    TGuiState state;
    state.Init(nullptr, nullptr, nullptr, &sendBtn, nullptr);
    state.SetSending(true);
    state.SetResumable(true);
    EXPECT_EQ(sendBtn.Caption, "Cancel");
    // A second Init resets the flags without applying them; the caption goes from Cancel back to
    // Send with the explicit Apply below.
    state.Init(nullptr, nullptr, nullptr, &sendBtn, nullptr);
    EXPECT_FALSE(state.Sending());
    EXPECT_FALSE(state.Resumable());
    state.Apply();
    EXPECT_EQ(sendBtn.Caption, "Send");
}

} // namespace
} // namespace vorn::composer
