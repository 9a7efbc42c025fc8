#pragma once
// TVornApp: the composer's main window "Vorn": the header and recipient editor on top, the text
// editing frame in the middle, New, Open, Save and Send at the bottom. It starts the program
// (window size and placement, command line, profile boxes, test mode), keeps the open draft
// through the draft controller, and runs the send road: input checks, the draft moved to
// "Out/Sending" under an exclusive lock of its mailing session, the outgoing records, one
// sending thread with an engine session of its own, progress in the window title, the outcome in
// a message box and the draft moved to "Out/Sent" or "Out/Interrupted" at the end.
//
// Everything the user is asked or told goes through Dialogs(); files are picked through
// FileChooser(); the out-box browser and the profiles dialog can be replaced (RunBrowse,
// RunProfiles), so tests and drivers work the real window without modal dialogs of their own.
// Widgets carry their component names as object names.

#include "common/QuellMod.h"
#include "mailer/DraftIO.h"
#include "mailer/NameCheck.h"
#include "mailer/SendRoad.h"
#include "mailer/WantsYouStamp.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTimer;

namespace vorn {

namespace composer {
class TGuiState;
}
class TAbstractMailingThread;
class TBrowseOut;
class THeadEditFrame;
class TMsgThread;
class TProfileManager;
class TQtSyncDispatcher;
class TSmtpModule;
class TStateControl;
class TTextEditFrame;
class TThreadReport;
class TWorkerThread;
struct TInOutTitle;

inline constexpr const char* ReadyText = "Ready to serve";
inline constexpr const char* UnexpectedFolderText = "Sorry, unable to load a file from an unexpected folder";
inline constexpr const char* TestEmailStatusText = "Send a Test Email!";
inline constexpr const char* TestSubjectText = "Testing Vorn Readiness";
inline constexpr const char* MailingRunningQuestion = "A mailing is running. Stop it and close?";

class TVornApp : public QMainWindow {
public:
    // args: the program's arguments without its name. Start-up as the program does it; the
    // engine is started and the path globals are set by the caller.
    explicit TVornApp(const std::vector<std::string>& args, QWidget* parent = nullptr);
    // A thread still running is told to stop and waited for; its end report is dropped and
    // its draft stays in "Out/Sending", from where it can be resumed.
    ~TVornApp() override;

    // ---- Handlers (the buttons call them; a raised error is shown in a message box).
    void NewBtnClick();
    void OpenBtnClick();
    void SaveBtnClick();
    void SendBtnClick();

    // "Vorn - " + text in the window title, line breaks as " | ".
    void SetStatus(const std::string& text);
    const std::string& Status() const { return FStatus; }

    // Saves when DraftNeedsSave; false (the error shown) when that save failed.
    bool SaveIfNeeded();
    // Opens by the folder kind of the path; false with the status "Sorry, unable to load a file
    // from an unexpected folder" (and the editors emptied) for a path outside the Out folders.
    bool LoadDraftFile(const std::string& file, int32_t sessionId);
    // Refills the account and profile boxes, selects title (else the default profile) and
    // applies that profile's defaults.
    void FillProfileCombos(const std::string& title);
    // The profiles dialog on its "Email Server (SMTP)" page (tab 0) or "Identity Profile" (1).
    void EditProfiles(int tab);
    void PrepareTestEmail(const std::string& address);
    // The from address of the first message profile, else "vorn@localhost".
    std::string LoadTestAddress();
    // First call: the thread stops at its next recipient or pause; again: its connection closed.
    void CancelSending();
    void RequestPreview();
    void ShowHelp();
    void BroadcastDraftChanged();

    bool TestMode() const { return FTestMode; }
    bool Sending() const;
    bool Resumable() const;
    double SizeRatio() const { return FSizeRatio; }
    TDraftIO& DraftIO() { return FDraftIO; }
    composer::TGuiState& GuiState() { return *FGuiState; }
    TThreadReport& ThreadReport() { return *FThreadReport; }
    TWantsYouStamp& WantsYouStamp() { return FStamp; }
    // The sending thread until its end has been handled and it is gone.
    TMsgThread* CurrentThread() const { return FThread.get(); }
    TQuellModule& AddressTables() { return FAddressTables; }

    // ---- Replaceable by tests and drivers (set before the first use).
    // Runs the out-box browser; default: its dialog centred on the window.
    std::function<bool(TBrowseOut& browse)> RunBrowse;
    // Runs the profiles dialog; default: the dialog centred on the window.
    std::function<void(TProfileManager& manager, TInOutTitle& account, TInOutTitle& profile,
                       bool profilePage)>
        RunProfiles;
    // Called with every sending thread's SMTP module just before the thread starts.
    std::function<void(TSmtpModule& module)> OnThreadSetup;
    // Name lookups of the test mode (borrowed; nullptr: the system's).
    INameResolver* NameResolver = nullptr;

    // ---- Components.
    THeadEditFrame* HeadEditFrame1;
    QWidget* MainPanel;
    TTextEditFrame* TextEditFrame1;
    QWidget* BottomPanel;
    QPushButton* NewBtn;
    QPushButton* OpenBtn;
    QPushButton* SaveBtn;
    QPushButton* SendBtn;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct TPendingReport;

    void FitToHeader();
    void LoadPlacement();
    void SavePlacement();
    void FillBoxes();
    bool CheckSendInputs();
    void StartDnsCheck();
    void NameCheckPass();
    void ContinueSend();
    bool LockAndMoveDraft(const TSendStart& start, TSendLock& lock);
    void StartSingleThread();
    void SetupMailingThread(TAbstractMailingThread& thread, int32_t sessionId);
    void StartMailing(TThreadKind kind, int32_t sessionId);
    void StartThread(std::unique_ptr<TMsgThread> thread, const std::string& startText, bool mailing);
    void ShowProgress(TMsgThread& thread);
    void ShowError(TMsgThread& thread);
    void ShowPause(TAbstractMailingThread& thread);
    void ThreadEnded(TWorkerThread& thread, bool mailing);
    void SingleThreadDone(TMsgThread& thread);
    void MailingThreadDone(TAbstractMailingThread& thread);
    void FinishSending(TMsgThread& thread, int32_t sessionId);
    void AbortSending(TMsgThread& thread, int32_t sessionId, bool mailing);
    void AfterThread();
    void ReapThread();
    void PreviewMessage();
    void ContentTypeChanged();
    void Guarded(const std::function<void()>& action);

    std::unique_ptr<TQtSyncDispatcher> FDispatcher;
    TDraftIO FDraftIO;
    std::unique_ptr<composer::TGuiState> FGuiState;
    std::vector<std::unique_ptr<TStateControl>> FStateControls;
    std::unique_ptr<class THeaderLockOfFrame> FHeaderLock;
    std::unique_ptr<TThreadReport> FThreadReport;
    TQuellModule FAddressTables;
    TWantsYouStamp FStamp;
    double FSizeRatio = 1.0;
    std::string FStatus;

    // The send under way: its inputs, the sending thread (owned until its end was handled),
    // and the lock of its session, released once the thread has gone.
    TSmtpProfile FSmtpProfile;
    TNewsletterProfile FMessageProfile;
    TMergeKind FHeaderType = mkNone;
    TBookKind FBookKind = bkNone;
    TEmailOutRec FOutRec;
    std::string FStylePath;
    std::unique_ptr<TMsgThread> FThread;
    std::unique_ptr<TSendLock> FSendLock;
    std::unique_ptr<TPendingReport> FPending;
    bool FCloseWhenDone = false;
    bool FAskingClose = false; // the close question is open

    bool FTestMode = false;
    std::unique_ptr<TNameCheck> FNameCheck;
    QTimer* FNameTimer = nullptr;
};

} // namespace vorn
