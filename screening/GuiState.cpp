// The mailbox page's button rules.

#include "screening/GuiState.h"

namespace vorn {

// Turns three job flags into the captions and enabled states of five controls. Init stores the
// pointers and clears the flags; each setter changes one flag and runs Apply, which recomputes
// every control from all three flags, so the order of the setter calls does not affect the final
// state.
void TGuiState::Init(TStateControl* refreshBtn, TStateControl* analyzeBtn, TStateControl* titleCombo,
                     TStateControl* clearBtn, TStateControl* requestBtn) {
    FRefreshBtn = refreshBtn;
    FAnalyzeBtn = analyzeBtn;
    FTitleCombo = titleCombo;
    FClearBtn = clearBtn;
    FRequestBtn = requestBtn;
    FSending = FResumable = FScreening = false;
}

void TGuiState::SetSending(bool on) {
    FSending = on;
    Apply();
}

void TGuiState::SetResumable(bool on) {
    FResumable = on;
    Apply();
}

void TGuiState::SetScreening(bool on) {
    FScreening = on;
    Apply();
}

void TGuiState::Apply() {
    if (FRefreshBtn) {
        FRefreshBtn->SetCaption(FSending ? "Cancel" : "Refresh");
        // FSending does not disable this button: it then reads "Cancel" and has to stay clickable.
        FRefreshBtn->SetEnabled(!FResumable && !FScreening);
    }
    if (FRequestBtn) {
        FRequestBtn->SetCaption(FResumable ? "Stop" : "Send Deletes");
        FRequestBtn->SetEnabled(!FSending && !FScreening);
    }
    for (TStateControl* c : {FAnalyzeBtn, FClearBtn, FTitleCombo})
        if (c) c->SetEnabled(!Busy());
}

} // namespace vorn
