#pragma once
// TGuiState of the mailbox page: which of its jobs runs (retrieving, sending deletes, a screening
// run of the selected account) and what that means for the captions and enabled states of the
// page's buttons and its account box. The controls are reached through TStateControl, so the
// rules run without widgets.

#include "common/StateControl.h"

namespace vorn {

class TGuiState {
public:
    // Stores the references (not owned; null ones are skipped), every flag off; nothing is
    // applied yet.
    void Init(TStateControl* refreshBtn, TStateControl* analyzeBtn, TStateControl* titleCombo,
              TStateControl* clearBtn, TStateControl* requestBtn);

    // Retrieving.
    void SetSending(bool on);
    // Sending deletes.
    void SetResumable(bool on);
    // A screening run of the selected account: it renumbers nothing itself, but Update, Send
    // Deletes and Reset rewrite or delete the rows and files it reads, so all of them wait.
    void SetScreening(bool on);

    bool Sending() const { return FSending; }
    bool Resumable() const { return FResumable; }
    bool Screening() const { return FScreening; }
    bool Busy() const { return FSending || FResumable || FScreening; }

    // Refresh: "Cancel" while retrieving, else "Refresh"; enabled unless sending deletes or
    // screening. Send Deletes: "Stop" while sending deletes, else "Send Deletes"; enabled unless
    // retrieving or screening. Analyze, Reset and the account box: enabled only when idle.
    void Apply();

private:
    TStateControl* FRefreshBtn = nullptr;
    TStateControl* FAnalyzeBtn = nullptr;
    TStateControl* FTitleCombo = nullptr;
    TStateControl* FClearBtn = nullptr;
    TStateControl* FRequestBtn = nullptr;
    bool FSending = false;
    bool FResumable = false;
    bool FScreening = false;
};

} // namespace vorn
