// The screening program's window.

#include "screening/ui/RemoteMain.h"

#include "common/ScreenMod.h"
#include "common/SorvoFolder.h"
#include "common/ui/WidgetPlacement.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/QtSyncDispatcher.h"
#include "screening/ElTreeUtil.h"
#include "screening/PopMod.h"
#include "screening/ui/BigTree.h"
#include "screening/ui/BounceFra.h"
#include "screening/ui/PopConfigDlg.h"
#include "screening/ui/RemoteFra.h"
#include "screening/ui/SubscribeFra.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace vorn {

namespace {

// These names are the sections of the state file, used for both reading and writing. After a
// renaming, the layout saved under the old name is no longer found.
constexpr const char* kWindowName = "Screening";
constexpr const char* kRemoteSection = "Screening Remote";
constexpr const char* kBouncedSection = "Screening Bounced";
constexpr const char* kSubscribedSection = "Screening Subscribed";

// Adding the frame to the layout makes it a child of the sheet, so deleting the tab widget later
// deletes sheet and frame together.
QWidget* MakeSheet(QWidget* frame) {
    auto* sheet = new QWidget;
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    return sheet;
}

} // namespace

// The modules are bound to the session before the frames are built on them, because Init, Reload
// and FillAccounts below already read data. The frames hold references only; the window owns the
// modules and the dispatcher.
TWebmailApp::TWebmailApp(TCellarSession* session, QWidget* parent)
    : QWidget(parent), FDispatcher(std::make_unique<TQtSyncDispatcher>()),
      FMailbox(std::make_unique<TPopModule>()), FReports(std::make_unique<TScreenModule>()) {
    setWindowTitle("Vorn Webmail");
    resize(820, 560);
    FMailbox->BindTables(session, TablesFolder);
    FReports->BindTables(session, TablesFolder);

    ElPageControl1 = new QTabWidget(this);
    ElPageControl1->setObjectName("ElPageControl1");
    RemoteFrame1 = new TRemoteFrame(*FDispatcher, *FMailbox);
    BounceFrame1 = new TBounceFrame(*FReports);
    SubscribeFrame1 = new TSubscribeFrame(*FReports);
    RemoteSheet = MakeSheet(RemoteFrame1);
    BounceSheet = MakeSheet(BounceFrame1);
    SubscribeSheet = MakeSheet(SubscribeFrame1);
    ElPageControl1->addTab(RemoteSheet, "Mailbox Preview");
    ElPageControl1->addTab(BounceSheet, "Disabled Addresses");
    ElPageControl1->addTab(SubscribeSheet, "Subscribe Requests");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ElPageControl1);

    RestoreLayout();
    BounceFrame1->Init(true);
    SubscribeFrame1->Reload();
    RemoteFrame1->PreparePage();
    RemoteFrame1->FillAccounts();
    RemoteFrame1->OnEditAccounts = [this] { EditPopAccounts(); };
    // Connected last: adding the first tab already emits currentChanged, and PageChanged should
    // not run while the window is being built.
    connect(ElPageControl1, &QTabWidget::currentChanged, this, [this](int index) { PageChanged(index); });
}

// The order matters. Join blocks this thread, so the dispatcher is shut down first; a worker still
// waiting on it would wait for the very thread that waits for the worker. The tabs are deleted by
// hand because the base class would delete them only after the modules and the dispatcher.
TWebmailApp::~TWebmailApp() {
    FDispatcher->Shutdown();
    RemoteFrame1->Abandon();
    RemoteFrame1->Join();
    // The pages use the modules and the dispatcher: they go first.
    delete ElPageControl1;
}

// The first exception ends the reading, so the sections after it are not restored. The error is
// only printed and the window still opens.
void TWebmailApp::RestoreLayout() {
    try {
        TIniFile ini(StateIniFile);
        TWidgetPlacement placement(*this);
        ReadWindowPlacement(placement, ini, kWindowName);
        RestoreTreeLayout(ini, kRemoteSection, RemoteFrame1->BigTree->Header());
        RestoreTreeLayout(ini, kBouncedSection, BounceFrame1->BigTree->Header());
        RestoreTreeLayout(ini, kSubscribedSection, SubscribeFrame1->BigTree->Header());
    } catch (const std::exception& e) {
        // An unreadable state file: the design layout stays.
        std::fprintf(stderr, "Screening: %s\n", e.what());
    }
}

// Lets exceptions out; closeEvent catches them.
void TWebmailApp::SaveLayout() {
    TIniFile ini(StateIniFile);
    TWidgetPlacement placement(*this);
    WriteWindowPlacement(placement, ini, kWindowName);
    SaveTreeLayout(ini, kRemoteSection, RemoteFrame1->BigTree->Header());
    SaveTreeLayout(ini, kBouncedSection, BounceFrame1->BigTree->Header());
    SaveTreeLayout(ini, kSubscribedSection, SubscribeFrame1->BigTree->Header());
}

// Reloads a page only when it is opened and a screening has found something for it. Each page has
// its own flag, so a run that found both kinds leaves the second one pending until its tab is
// opened.
void TWebmailApp::PageChanged(int index) {
    QWidget* page = ElPageControl1->widget(index);
    if (page == BounceSheet && RemoteFrame1->BouncesFound) {
        if (FReports->BouncedTable.Active()) FReports->BouncedTable.Refresh();
        BounceFrame1->Reload();
        RemoteFrame1->BouncesFound = false;
    } else if (page == SubscribeSheet && RemoteFrame1->SubscriptionsFound) {
        if (FReports->SubscribeTable.Active()) FReports->SubscribeTable.Refresh();
        SubscribeFrame1->Reload();
        RemoteFrame1->SubscriptionsFound = false;
    }
}

// Refilling the box clears the selection, so the title returned by the dialog is selected again.
// The list is loaded by hand, since selecting from code does not trigger the box's own handler.
void TWebmailApp::EditPopAccounts() {
    TPopManager manager;
    const std::string title =
        RunPopAccountsDialog(manager, this, RemoteFrame1->TitleCombo->currentText().toStdString());
    RemoteFrame1->FillAccounts();
    if (RemoteFrame1->SelectAccountTitle(title)) RemoteFrame1->LoadMessageList();
}

void TWebmailApp::Join() {
    RemoteFrame1->Join();
}

// A layout that cannot be saved is only reported, so it never keeps the window open. The jobs are
// told to stop here; waiting for them is left to Join or the destructor, which repeats both calls
// below.
void TWebmailApp::closeEvent(QCloseEvent* event) {
    try {
        SaveLayout();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Screening: %s\n", e.what());
    }
    // The window goes at once; no report of a running job is waited for.
    RemoteFrame1->Abandon();
    FDispatcher->Shutdown();
    event->accept();
}

} // namespace vorn
