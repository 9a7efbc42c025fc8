// The composer's main window and its send road.

#include "mailer/ui/VornApp.h"

#include "common/CellarUtils.h"
#include "common/IniUtils.h"
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "common/StateControl.h"
#include "common/WebStuff.h"
#include "common/ui/WidgetPlacement.h"
#include "mailengine/HtmlBody.h"
#include "mailengine/MailingThreads.h"
#include "mailer/DraftOpenCenter.h"
#include "mailer/GuiState.h"
#include "mailer/ProfileCenter.h"
#include "mailer/ScreeningMediator.h"
#include "mailer/ThreadReport.h"
#include "mailer/VornCommandLine.h"
#include "mailer/ui/DraftOpenDlg.h"
#include "mailer/ui/HeadEditFra.h"
#include "mailer/ui/ProSmtpDlg.h"
#include "mailer/ui/TextEditFra.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/QtSyncDispatcher.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace vorn {

namespace {

constexpr const char* kWindowName = "Vorn";
constexpr int kDesignWidth = 768, kDesignHeight = 675;

// A button under the button state's rules.
class TButtonControl : public TStateControl {
public:
    explicit TButtonControl(QAbstractButton* button) : FButton(button) {}
    void SetCaption(const std::string& caption) override {
        FButton->setText(QString::fromStdString(caption));
    }
    void SetEnabled(bool enabled) override { FButton->setEnabled(enabled); }

private:
    QAbstractButton* FButton;
};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

std::string ReplaceLineBreaks(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\r\n") == 0) {
            out += " | ";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The folder against which the HTML body's relative images are found: the style file's folder.
std::string StyleBaseFolder(const std::string& stylePath) {
    if (stylePath.empty() || IsWebAddress(stylePath)) return {};
    std::string folder;
    if (BodyTransform().FindStyleFile(stylePath, folder)) return folder;
    const std::string parent = std::filesystem::path(stylePath).parent_path().string();
    return parent.empty() ? std::string() : parent + "/";
}

} // namespace

// The header editor's lock as the button state sees it.
class THeaderLockOfFrame : public composer::THeaderLock {
public:
    explicit THeaderLockOfFrame(THeadEditFrame& frame) : FFrame(frame) {}
    void SetLocked(bool locked) override { FFrame.SetLocked(locked); }

private:
    THeadEditFrame& FFrame;
};

// What the end of a thread leaves to show once the thread has gone.
struct TVornApp::TPendingReport {
    bool Success = false;
    bool Failure = false;
    bool TestDone = false;
};

TVornApp::TVornApp(const std::vector<std::string>& args, QWidget* parent)
    : QMainWindow(parent), FDispatcher(std::make_unique<TQtSyncDispatcher>()),
      FGuiState(std::make_unique<composer::TGuiState>()), FThreadReport(std::make_unique<TThreadReport>()),
      FStamp(DataRoot) {
    setObjectName("VornApp");
    setWindowTitle("Vorn");
    resize(kDesignWidth, kDesignHeight);

    auto* client = new QWidget(this);
    client->setObjectName("ClientPanel");
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    HeadEditFrame1 = new THeadEditFrame(client);
    HeadEditFrame1->setObjectName("HeadEditFrame1");
    // The header keeps the height it asks for; the text editor takes the rest.
    HeadEditFrame1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    MainPanel = new QWidget(client);
    MainPanel->setObjectName("MainPanel");
    auto* mainLayout = new QVBoxLayout(MainPanel);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    TextEditFrame1 = new TTextEditFrame(MainPanel);
    TextEditFrame1->setObjectName("TextEditFrame1");
    mainLayout->addWidget(TextEditFrame1);
    BottomPanel = new QWidget(client);
    BottomPanel->setObjectName("BottomPanel");
    BottomPanel->setFixedHeight(35);
    auto* buttons = new QHBoxLayout(BottomPanel);
    buttons->setContentsMargins(6, 3, 6, 3);
    NewBtn = MakeButton(BottomPanel, "NewBtn", "&New");
    OpenBtn = MakeButton(BottomPanel, "OpenBtn", "&Open");
    SaveBtn = MakeButton(BottomPanel, "SaveBtn", "&Save");
    SendBtn = MakeButton(BottomPanel, "SendBtn", "&Send");
    buttons->addWidget(NewBtn);
    buttons->addWidget(OpenBtn);
    buttons->addWidget(SaveBtn);
    buttons->addStretch(1);
    buttons->addWidget(SendBtn);
    layout->addWidget(HeadEditFrame1);
    layout->addWidget(MainPanel, 1);
    layout->addWidget(BottomPanel);
    setCentralWidget(client);

    connect(NewBtn, &QPushButton::clicked, this, [this] { Guarded([this] { NewBtnClick(); }); });
    connect(OpenBtn, &QPushButton::clicked, this, [this] { Guarded([this] { OpenBtnClick(); }); });
    connect(SaveBtn, &QPushButton::clicked, this, [this] { Guarded([this] { SaveBtnClick(); }); });
    connect(SendBtn, &QPushButton::clicked, this, [this] { Guarded([this] { SendBtnClick(); }); });

    RunBrowse = [this](TBrowseOut& browse) { return RunBrowseOut(browse, this); };
    RunProfiles = [this](TProfileManager& manager, TInOutTitle& account, TInOutTitle& profile,
                         bool profilePage) {
        RunProfilesDialog(manager, this, account, profile, profilePage);
    };

    // Start-up, in the design's order (the configuration was loaded by the program block).
    FitToHeader();
    LoadPlacement();

    FNameTimer = new QTimer(this);
    FNameTimer->setInterval(NameCheckPollMs);
    connect(FNameTimer, &QTimer::timeout, this, [this] { Guarded([this] { NameCheckPass(); }); });

    for (QPushButton* b : {NewBtn, OpenBtn, SendBtn, SaveBtn})
        FStateControls.push_back(std::make_unique<TButtonControl>(b));
    FHeaderLock = std::make_unique<THeaderLockOfFrame>(*HeadEditFrame1);
    FGuiState->Init(FStateControls[0].get(), FStateControls[1].get(), FHeaderLock.get(),
                    FStateControls[2].get(), FStateControls[3].get());

    TextEditFrame1->OnPreviewRequested = [this] { RequestPreview(); };
    TextEditFrame1->OnHelpRequested = [this] { ShowHelp(); };
    TextEditFrame1->SetText("");
    TextEditFrame1->SetHtml("");

    FDraftIO.BindFrames(*HeadEditFrame1, *TextEditFrame1);
    FDraftIO.OnDraftChanged = [this](TDraftIO&) { BroadcastDraftChanged(); };

    HeadEditFrame1->QuellModule = &FAddressTables;
    HeadEditFrame1->Init();
    HeadEditFrame1->OnContentTypeChanged = [this] { ContentTypeChanged(); };

    const TVornCommandLine line = ParseCommandLine(args);
    FillProfileCombos(line.HasArguments ? line.ProfileTitle : std::string());
    if (line.HasArguments && line.HasStyleText && !line.StyleText.empty())
        HeadEditFrame1->StyleCombo->setEditText(QString::fromStdString(line.StyleText));

    HeadEditFrame1->OnAccountAltClick = [this] { Guarded([this] { EditProfiles(0); }); };
    HeadEditFrame1->OnProfileAltClick = [this] { Guarded([this] { EditProfiles(1); }); };
    // Changing the profile box does not apply that profile's defaults.
    HeadEditFrame1->OnProfileChanged = [] {};

    if (line.TestMode()) {
        FTestMode = true;
        PrepareTestEmail(LoadTestAddress());
        SetStatus(TestEmailStatusText);
    } else if (line.HasArguments && !line.FileName.empty()) {
        std::error_code ec;
        const std::string file = std::filesystem::absolute(line.FileName, ec).lexically_normal().string();
        const std::string problem = DraftArgumentProblem(file);
        if (problem.empty()) {
            int32_t session = 0;
            Guarded([&] {
                TSessionModule module;
                module.OpenTables(TablesFolder);
                if (!module.FindSessionByDraft(file, session)) session = 0;
                module.CloseTables();
            });
            bool loaded = false;
            Guarded([&] { loaded = LoadDraftFile(file, session); });
            if (loaded) SetStatus("Loaded " + file);
        } else {
            SetStatus(problem);
            ShowMessageLater(problem + ".\r\n\r\n" + DraftArgumentHint);
        }
    } else {
        SetStatus(ReadyText);
    }
    if (FStatus.empty()) SetStatus(ReadyText);
    if (line.HasArguments && line.HasStyleText && !line.StyleText.empty() && TextEditFrame1->ElPageControl1)
        TextEditFrame1->ElPageControl1->setCurrentWidget(TextEditFrame1->PreviewSheet);
}

TVornApp::~TVornApp() {
    FNameTimer->stop();
    // A running thread's end report is dropped; the thread is stopped and waited for before the
    // frames and the modules it was given go.
    FDispatcher->Shutdown();
    if (FThread) {
        FThread->Terminate();
        FThread.reset();
    }
    FSendLock.reset();
    FNameCheck.reset();
}

void TVornApp::Guarded(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(UserErrorText(e));
    }
}

// ---- Start-up -------------------------------------------------------------------------------

void TVornApp::FitToHeader() {
    // The header decides the width the window needs; the height grows in the same ratio.
    const int width = HeadEditFrame1->PreferredWidth();
    if (width <= 0) return;
    FSizeRatio = static_cast<double>(width) / kDesignWidth;
    resize(width, static_cast<int>(std::lround(kDesignHeight * FSizeRatio)));
}

void TVornApp::LoadPlacement() {
    try {
        TWidgetPlacement placement(*this);
        LoadWindowPlacement(placement, StateIniFile, kWindowName);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Vorn: %s\n", e.what());
    }
}

void TVornApp::SavePlacement() {
    try {
        ForceDirectories(DataRoot);
        TWidgetPlacement placement(*this);
        SaveWindowPlacement(placement, StateIniFile, kWindowName);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Vorn: %s\n", e.what());
    }
}

void TVornApp::FillBoxes() {
    TProfileManager manager;
    QComboBox* accounts = HeadEditFrame1->AccountCombo;
    QComboBox* profiles = HeadEditFrame1->ProfileCombo;
    const QSignalBlocker blockAccounts(accounts);
    const QSignalBlocker blockProfiles(profiles);
    accounts->clear();
    int defaultAccount = -1;
    manager.FillAccounts([&](const TSmtpProfile& p) {
        if (p.IsDefault) defaultAccount = accounts->count();
        accounts->addItem(QString::fromStdString(p.Title), p.IsDefault ? QVariant(1) : QVariant());
    });
    accounts->setCurrentIndex(defaultAccount);
    if (defaultAccount < 0 && accounts->isEditable()) accounts->setEditText(QString());
    profiles->clear();
    HeadEditFrame1->ProfileDefaults().clear();
    manager.FillProfiles([&](const TNewsletterProfile& p) {
        profiles->addItem(QString::fromStdString(p.Title), p.IsDefault ? QVariant(1) : QVariant());
        HeadEditFrame1->ProfileDefaults().emplace_back(p);
    });
}

void TVornApp::FillProfileCombos(const std::string& title) {
    FillBoxes();
    if (title.empty() || !HeadEditFrame1->SelectProfile(title)) HeadEditFrame1->SelectDefaultProfile();
    HeadEditFrame1->ApplyProfileDefaults();
}

void TVornApp::EditProfiles(int tab) {
    TProfileManager manager;
    TInOutTitle account, profile;
    HeadEditFrame1->GetAccountTitle(account.In);
    HeadEditFrame1->GetProfileTitle(profile.In);
    RunProfiles(manager, account, profile, tab == 1);
    FillBoxes();
    if (!HeadEditFrame1->SelectAccount(account.Out)) SetStatus("Could not find account");
    if (!HeadEditFrame1->SelectProfile(profile.Out)) SetStatus("Could not find style profile");
}

// ---- Status, drafts ---------------------------------------------------------------------------

void TVornApp::SetStatus(const std::string& text) {
    FStatus = ReplaceLineBreaks(text);
    // The task bar shows the window's title, so it carries the status too.
    setWindowTitle(QString::fromStdString("Vorn - " + FStatus));
}

bool TVornApp::Sending() const {
    return FGuiState->Sending();
}

bool TVornApp::Resumable() const {
    return FGuiState->Resumable();
}

void TVornApp::BroadcastDraftChanged() {
    std::string error;
    if (!FStamp.Broadcast(error)) std::fprintf(stderr, "Vorn: %s\n", error.c_str());
}

bool TVornApp::SaveIfNeeded() {
    if (!DraftNeedsSave(FDraftIO, *HeadEditFrame1, *TextEditFrame1)) return true;
    try {
        FDraftIO.Save();
        return true;
    } catch (const std::exception& e) {
        Dialogs().ShowMessage(e.what());
        return false;
    }
}

bool TVornApp::LoadDraftFile(const std::string& file, int32_t sessionId) {
    switch (GetDraftFolderKind(file)) {
    case TDraftFolderKind::Drafts:
        FDraftIO.Load(file, 0);
        FGuiState->SetResumable(false);
        return true;
    case TDraftFolderKind::Interrupted:
    case TDraftFolderKind::Sending:
        FDraftIO.Load(file, sessionId);
        FGuiState->SetResumable(true);
        return true;
    case TDraftFolderKind::Sent:
        FDraftIO.OpenForeign(file);
        FGuiState->SetResumable(false);
        return true;
    default:
        SetStatus(UnexpectedFolderText);
        FDraftIO.Clear();
        FGuiState->SetResumable(false);
        return false;
    }
}

void TVornApp::NewBtnClick() {
    // A draft that could not be saved stays open rather than being dropped.
    if (!SaveIfNeeded()) return;
    FDraftIO.Clear();
    FGuiState->SetResumable(false);
    HeadEditFrame1->ApplyProfileDefaults();
    // The last send's outcome belongs to the draft that went.
    SetStatus(ReadyText);
}

void TVornApp::OpenBtnClick() {
    if (!SaveIfNeeded()) return;
    TBrowseOut browse;
    browse.SetScale(FSizeRatio);
    browse.OnDraftDeleted = [this](const std::string& path, int32_t) { FDraftIO.ForgetFile(path); };
    browse.StartTab = TDraftFolderKind::Drafts;
    if (RunBrowse(browse) && LoadDraftFile(browse.ChosenFile, browse.ChosenSession))
        SetStatus("Loaded " + FDraftIO.FileName());
    if (browse.DeletedCount > 0) BroadcastDraftChanged();
}

void TVornApp::SaveBtnClick() {
    FDraftIO.Save();
}

void TVornApp::closeEvent(QCloseEvent* event) {
    // A thread whose end has been handled only has to go.
    if (FThread && !FGuiState->Sending() && !FCloseWhenDone) ReapThread();
    if (FThread && !FCloseWhenDone) {
        // A running mailing is stopped only when the user says so; the window then closes once
        // the thread has ended and its draft has been moved (the event loop keeps running). A
        // mailing that ends while the question is open withdraws it: its report follows.
        if (FAskingClose) {
            event->ignore();
            return;
        }
        FAskingClose = true;
        const bool stop = Dialogs().Confirm(MailingRunningQuestion);
        FAskingClose = false;
        if (!stop) {
            event->ignore();
            return;
        }
        // Yes at the moment the mailing ended: nothing is left to stop.
        if (FThread && !FGuiState->Sending()) ReapThread();
        if (FThread) {
            FCloseWhenDone = true;
            if (!FThread->Terminated()) FThread->Terminate();
        }
    }
    if (FThread) {
        event->ignore();
        return;
    }
    if (FNameCheck && FNameCheck->Running()) FNameTimer->stop();
    if (!SaveIfNeeded()) {
        // Closing would lose the draft.
        event->ignore();
        return;
    }
    SavePlacement();
    event->accept();
}

// ---- Test mode --------------------------------------------------------------------------------

std::string TVornApp::LoadTestAddress() {
    TSessionModule module;
    module.OpenProfiles(TablesFolder);
    std::string address;
    const bool found = module.GetFirstFromAddress(address);
    module.CloseTables();
    if (!found || TrimText(address).empty()) return TestPlaceholderAddress;
    return TrimText(address);
}

void TVornApp::PrepareTestEmail(const std::string& address) {
    HeadEditFrame1->SetKinds(mkContact, HeadEditFrame1->GetKinds().BookKind);
    HeadEditFrame1->SetRecipients("To:", {address});
    HeadEditFrame1->SetSubject(TestSubjectText);
    TextEditFrame1->SetHtml(HtmlPageHead() + HtmlParagraph("Hello World") + HtmlPageTail());
}

void TVornApp::StartDnsCheck() {
    FNameCheck = std::make_unique<TNameCheck>(NameResolver);
    FNameCheck->Start(FSmtpProfile.Server);
    FNameTimer->start();
}

void TVornApp::NameCheckPass() {
    if (!FNameCheck) return;
    switch (FNameCheck->Poll()) {
    case TNameCheck::TPoll::Running:
        return;
    case TNameCheck::TPoll::ShowHint:
        // No pass runs while the hint is up.
        FNameTimer->stop();
        Dialogs().ShowMessage(FirewallHintText);
        if (FNameCheck) FNameTimer->start();
        return;
    case TNameCheck::TPoll::Done:
        FNameTimer->stop();
        SetStatus(FNameCheck->StatusText());
        if (FNameCheck->Confirmed()) ContinueSend();
        return;
    }
}

// ---- The send road ----------------------------------------------------------------------------

bool TVornApp::CheckSendInputs() {
    std::string title;
    if (!HeadEditFrame1->GetAccountTitle(title) || !LoadSmtpProfile(title, FSmtpProfile) ||
        !IsValidSmtpProfile(FSmtpProfile)) {
        Dialogs().ShowMessage(NoValidAccountText);
        return false;
    }
    if (!HeadEditFrame1->GetProfileTitle(title) || !LoadMessageProfile(title, FMessageProfile)) {
        Dialogs().ShowMessage(NoMessageProfileText);
        return false;
    }
    const THeadKinds kinds = HeadEditFrame1->GetKinds();
    FHeaderType = kinds.HeaderType;
    FBookKind = kinds.BookKind;
    if (!HasRecipients(*HeadEditFrame1, FHeaderType)) {
        Dialogs().ShowMessage(NoRecipientsText);
        return false;
    }
    // A draft whose text lies only in a body its content type does not want would go out empty.
    // The test mode's prepared e-mail is no draft of the user's and goes as it always has.
    const TContentParts wanted = HeadEditFrame1->ContentParts();
    if (!FTestMode && WantedBodiesEmpty(wanted, TextEditFrame1->GetText(), TextEditFrame1->GetHtml())) {
        Dialogs().ShowMessage(EmptyBodyText(wanted));
        return false;
    }
    return true;
}

void TVornApp::SendBtnClick() {
    if (FGuiState->Sending()) {
        CancelSending();
        return;
    }
    if (FNameCheck && FNameCheck->Running()) return; // the test mode's check is under way
    ReapThread();
    if (!CheckSendInputs()) return;
    if (FTestMode) {
        StartDnsCheck();
        return;
    }
    ContinueSend();
}

void TVornApp::ContinueSend() {
    // The records first: a style page that cannot be downloaded ends the send before the draft
    // has moved, rather than sending the unstyled (maybe empty) body to everyone.
    TEmailOutRec msg;
    TEmailOutHelperRec helper;
    FStylePath = HeadEditFrame1->GetStylePath();
    PutAddressLines(*HeadEditFrame1, msg);
    PutSubject(*HeadEditFrame1, msg);
    PutBodies(*HeadEditFrame1, *TextEditFrame1, FStylePath, helper, msg);
    const bool styled = BodyTransform().ApplyStyle(helper, msg);
    if (helper.HtmlPart && IsWebAddress(helper.StyleName) && !styled) {
        Dialogs().ShowMessage(StyleDownloadFailedText(TrimText(helper.StyleName)));
        return;
    }
    PutListLines(*HeadEditFrame1, msg);

    const TSendStart start = SendStartFor(FDraftIO.FolderKind(), FDraftIO.SessionId());
    auto lock = std::make_unique<TSendLock>();
    if (!LockAndMoveDraft(start, *lock)) {
        Dialogs().ShowMessage(SessionBusyText);
        return;
    }
    FOutRec = std::move(msg);

    const TThreadKind kind = ThreadKindFor(FHeaderType, FBookKind);
    if (kind == TThreadKind::UnknownBook) {
        Dialogs().ShowMessage(UnknownAddressBookText);
        return;
    }
    FSendLock = std::move(lock);
    FGuiState->SetSending(true);
    // A thread that cannot start leaves nothing sending behind.
    const TScopeFail undo([this] {
        FThread.reset();
        FSendLock.reset();
        FGuiState->SetSending(false);
    });
    if (kind == TThreadKind::Single)
        StartSingleThread();
    else
        StartMailing(kind, start.SessionId);
}

bool TVornApp::LockAndMoveDraft(const TSendStart& start, TSendLock& lock) {
    // The session first (two composers resuming one interrupted mailing), then the draft in
    // "Out/Sending" (a composer resuming a mailing whose new session it cannot know yet).
    if (start.SessionId > 0 && !lock.LockSession(start.SessionId)) return false;
    if (start.Move == TDraftMove::Stay && !FDraftIO.FileName().empty() &&
        !lock.LockDraft(FDraftIO.FileName())) {
        lock.Release();
        return false;
    }
    switch (start.Move) {
    case TDraftMove::ToSending:
        FDraftIO.MoveToSending();
        break;
    case TDraftMove::InterruptedToSending:
        FDraftIO.MoveInterruptedToSending();
        break;
    case TDraftMove::Stay:
        break;
    }
    if (start.Move != TDraftMove::Stay && !lock.LockDraft(FDraftIO.FileName())) {
        lock.Release();
        return false;
    }
    return true;
}

void TVornApp::StartSingleThread() {
    StartThread(std::make_unique<TSendThread>(*FDispatcher), "Sending email", false);
}

void TVornApp::SetupMailingThread(TAbstractMailingThread& thread, int32_t sessionId) {
    // The mediator's screen module works on the thread's own engine session.
    thread.SetMediator(std::make_unique<TScreeningMediator>(&thread.EngineSession(), TablesFolder));
    thread.SessionModule().OpenTables(TablesFolder);
    thread.SessionId = sessionId;
    thread.Resend = false;
    thread.OnPause = [this](TMsgThread& t) { ShowPause(static_cast<TAbstractMailingThread&>(t)); };
}

void TVornApp::StartMailing(TThreadKind kind, int32_t sessionId) {
    std::unique_ptr<TAbstractMailingThread> thread;
    std::string text;
    switch (kind) {
    case TThreadKind::Sorvo:
        thread = std::make_unique<TSorvoMailingThread>(*FDispatcher, FAddressTables, TablesFolder);
        text = "Sending database mailing";
        break;
    case TThreadKind::Dsv:
        thread = std::make_unique<TImportMailingThread>(*FDispatcher);
        ListNamesToPaths(FOutRec.List, DelimitedAddressFolder);
        text = "Sending Delimiter Separated Values mailing";
        break;
    case TThreadKind::Wab:
        thread = std::make_unique<TWabMailingThread>(*FDispatcher);
        text = "Sending WAB mailing";
        break;
    case TThreadKind::Outlook:
        thread = std::make_unique<TOutlookMailingThread>(*FDispatcher);
        text = "Sending MS Office Outlook mailing";
        break;
    default:
        return;
    }
    SetupMailingThread(*thread, sessionId);
    if (sessionId > 0) {
        // Sending again on a session that ran before is a retry, however many batches it has.
        thread->SessionModule().CountRetry(sessionId);
        // The draft lies in "Out/Sending" now: the session names it there, in progress, so a
        // window that dies during the resume still finds its report and resumes it again.
        thread->SessionModule().SetSessionDraft(sessionId, FDraftIO.FileName());
    }
    StartThread(std::move(thread), text, true);
}

void TVornApp::StartThread(std::unique_ptr<TMsgThread> thread, const std::string& startText, bool mailing) {
    TSmtpModule& module = thread->SmtpModule();
    module.SetBaseFolder(StyleBaseFolder(FStylePath));
    module.SetSmtpProfile(FSmtpProfile);
    module.SetMessageProfile(FMessageProfile);
    module.SetDraftName(FDraftIO.FileName());
    module.OutRec = FOutRec;
    thread->Priority = TThreadPriority::Lower;
    thread->OnProgress = [this](TMsgThread& t) { ShowProgress(t); };
    thread->OnError = [this](TMsgThread& t) { ShowError(t); };
    thread->OnTerminate = [this, mailing](TWorkerThread& t) { ThreadEnded(t, mailing); };
    if (OnThreadSetup) OnThreadSetup(module);
    FThread = std::move(thread);
    FCloseWhenDone = false;
    SetStatus(startText);
    FThread->Start();
}

void TVornApp::ShowProgress(TMsgThread& thread) {
    const TSmtpModule& m = thread.SmtpModule();
    char head[64];
    std::snprintf(head, sizeof head, "(%d/%d) ", m.NextIndex, m.RowCount);
    SetStatus("Sending: " + std::string(head) + m.OutRec.To);
}

void TVornApp::ShowError(TMsgThread& thread) {
    std::string text;
    TThreadReport::FormatLastError(thread.SmtpModule().Errors, text);
    SetStatus(text);
}

void TVornApp::ShowPause(TAbstractMailingThread& thread) {
    if (thread.PauseMilliseconds.load() > 0) {
        char text[96];
        std::snprintf(text, sizeof text, "Pausing until next batch (%d/%d)", thread.SmtpModule().NextIndex,
                      thread.SmtpModule().RowCount);
        SetStatus(text);
    } else {
        SetStatus("Sending next batch");
    }
}

void TVornApp::CancelSending() {
    if (!FThread) return;
    if (!FThread->Terminated()) {
        FThread->Terminate();
        return;
    }
    const TScopeFail notSending([this] { FGuiState->SetSending(false); });
    FThread->SmtpModule().Cancel();
}

void TVornApp::ThreadEnded(TWorkerThread& thread, bool mailing) {
    if (FAskingClose) Dialogs().WithdrawQuestion();
    FPending = std::make_unique<TPendingReport>();
    try {
        if (mailing)
            MailingThreadDone(static_cast<TAbstractMailingThread&>(thread));
        else
            SingleThreadDone(static_cast<TMsgThread&>(thread));
    } catch (const std::exception& e) {
        // A draft that could not be moved: the send is over all the same.
        FGuiState->SetSending(false);
        SetStatus(UserErrorText(e));
        ShowMessageLater(UserErrorText(e));
    }
    // The thread goes, and its lock with it, once this end handler has returned.
    QTimer::singleShot(0, this, [this] { AfterThread(); });
}

void TVornApp::SingleThreadDone(TMsgThread& thread) {
    if (FThreadReport->SingleSucceeded(thread)) {
        FinishSending(thread, 0);
        SetStatus(FThreadReport->SuccessText);
        FPending->Success = true;
        FPending->TestDone = FTestMode;
    } else {
        AbortSending(thread, 0, false);
        SetStatus(FThreadReport->FailReport.Details);
        FPending->Failure = true;
    }
}

void TVornApp::MailingThreadDone(TAbstractMailingThread& thread) {
    if (!FThreadReport->MailingRan(thread)) {
        // Lists were missing: no session was made and the draft stays in "Out/Sending".
        SetStatus(FThreadReport->FailReport.Details);
        FPending->Failure = true;
        FGuiState->SetSending(false);
    } else if (FThreadReport->MailingFinished(thread)) {
        FinishSending(thread, thread.SessionId);
        SetStatus(FThreadReport->SuccessText);
        FPending->Success = true;
        FPending->TestDone = FTestMode;
    } else {
        AbortSending(thread, thread.SessionId, true);
        SetStatus(FThreadReport->FailReport.Details);
        FPending->Failure = true;
    }
}

void TVornApp::FinishSending(TMsgThread& thread, int32_t sessionId) {
    FDraftIO.MoveToSent();
    if (sessionId > 0) thread.SessionModule().SetSessionDraft(sessionId, FDraftIO.FileName());
    FDraftIO.Clear();
    FGuiState->SetResumable(false);
    FGuiState->SetSending(false);
}

void TVornApp::AbortSending(TMsgThread& thread, int32_t sessionId, bool mailing) {
    FDraftIO.MoveToInterrupted();
    if (sessionId > 0) thread.SessionModule().SetSessionDraft(sessionId, FDraftIO.FileName());
    if (sessionId > 0) FDraftIO.SetSessionId(sessionId);
    FGuiState->SetResumable(mailing);
    FGuiState->SetSending(false);
}

void TVornApp::ReapThread() {
    if (!FThread) return;
    FThread->WaitFor();
    FThread.reset();
    FSendLock.reset();
}

void TVornApp::AfterThread() {
    // The end handler has returned, so the thread finishes at once.
    ReapThread();
    std::unique_ptr<TPendingReport> pending = std::move(FPending);
    if (FCloseWhenDone) {
        FCloseWhenDone = false;
        close();
        return;
    }
    if (!pending) return;
    if (pending->Success) {
        FThreadReport->ShowSuccess(Dialogs());
        // The sent draft has gone; the window holds a new one, which the outcome is not about.
        if (!FThread && !FGuiState->Sending()) SetStatus(ReadyText);
    }
    if (pending->Failure) FThreadReport->ShowFailure(Dialogs());
    // After a successful test send the test mode is done (its draft is in "Out/Sent").
    if (pending->TestDone)
        QTimer::singleShot(0, this, [this] {
            if (FTestMode) close();
        });
}

// ---- Preview and help -----------------------------------------------------------------------------

void TVornApp::RequestPreview() {
    QTimer::singleShot(0, this, [this] { Guarded([this] { PreviewMessage(); }); });
}

void TVornApp::PreviewMessage() {
    TEmailOutRec msg;
    TEmailOutHelperRec helper;
    const std::string style = HeadEditFrame1->GetStylePath();
    PutBodies(*HeadEditFrame1, *TextEditFrame1, style, helper, msg);
    BodyTransform().ApplyStyleForPreview(helper, msg);
    std::string folder = StyleBaseFolder(style);
    if (folder.empty()) folder = DataRoot;
    TextEditFrame1->ShowPreview(msg.HtmlBody, folder);
}

void TVornApp::ShowHelp() {
    const std::string path = HelpFolder + "/index.html";
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec))
        TextEditFrame1->ShowHelp(path);
    else
        Dialogs().ShowMessage("File does not exist: " + path);
}

void TVornApp::ContentTypeChanged() {
    TextEditFrame1->ShowTabsFor(HeadEditFrame1->ContentParts());
}

} // namespace vorn
