// The composer's button rules.

#include "mailer/GuiState.h"

namespace vorn::composer {

// Derives the captions, enabled states and header lock from two flags. Both setters end in Apply,
// which recomputes every control from both flags, so the order of the setter calls does not
// matter.
void TGuiState::Init(TStateControl* newBtn, TStateControl* openBtn, THeaderLock* headFrame,
                     TStateControl* sendBtn, TStateControl* saveBtn) {
    FNewBtn = newBtn;
    FOpenBtn = openBtn;
    FHeadFrame = headFrame;
    FSendBtn = sendBtn;
    FSaveBtn = saveBtn;
    FSending = FResumable = false;
}

void TGuiState::SetSending(bool on) {
    FSending = on;
    Apply();
}

void TGuiState::SetResumable(bool on) {
    FResumable = on;
    Apply();
}

void TGuiState::Apply() {
    if (FSendBtn) {
        // Sending outranks resumable: with both on, this reads "Cancel" while Save still reads
        // "(saved)".
        FSendBtn->SetCaption(FSending ? "Cancel" : FResumable ? "Resume" : "Send");
        FSendBtn->SetEnabled(true);
    }
    for (TStateControl* c : {FNewBtn, FOpenBtn})
        if (c) c->SetEnabled(!FSending);
    if (FSaveBtn) {
        FSaveBtn->SetCaption(FResumable ? "(saved)" : "Save");
        FSaveBtn->SetEnabled(!FSending && !FResumable);
    }
    if (FHeadFrame) FHeadFrame->SetLocked(FResumable);
}

} // namespace vorn::composer
