#pragma once
// TGuiState of the composer: whether a mailing runs (sending) and whether the open draft continues
// a mailing session (resumable), and what that means for the New, Open, Save and Send buttons and
// the lock of the header editor. The controls are reached through small interfaces, so the rules
// run without widgets. GUI thread only.

#include "common/StateControl.h"

namespace vorn::composer {

// The header editor as the state sees it: locked, its profile, filter and book boxes and every
// recipient field are disabled.
class THeaderLock {
public:
    virtual ~THeaderLock() = default;
    virtual void SetLocked(bool locked) = 0;
};

class TGuiState {
public:
    // Stores the references (not owned; null ones are skipped), both flags off; nothing is
    // applied yet.
    void Init(TStateControl* newBtn, TStateControl* openBtn, THeaderLock* headFrame, TStateControl* sendBtn,
              TStateControl* saveBtn);

    // Each stores its flag, then applies.
    void SetSending(bool on);
    void SetResumable(bool on);

    bool Sending() const { return FSending; }
    bool Resumable() const { return FResumable; }

    // Send: "Cancel" while sending, else "Resume" when resumable, else "Send"; never disabled.
    // New and Open: enabled unless sending. Save: "(saved)" when resumable, else "Save"; enabled
    // only when neither flag is on. Header lock: on exactly when resumable.
    void Apply();

private:
    TStateControl* FNewBtn = nullptr;
    TStateControl* FOpenBtn = nullptr;
    TStateControl* FSaveBtn = nullptr;
    TStateControl* FSendBtn = nullptr;
    THeaderLock* FHeadFrame = nullptr;
    bool FSending = false;
    bool FResumable = false;
};

} // namespace vorn::composer
