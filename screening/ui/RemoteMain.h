#pragma once
// TWebmailApp: the screening program's window "Vorn Webmail" with the pages "Mailbox Preview",
// "Disabled Addresses" and "Subscribe Requests". It owns the mailbox and report modules on the
// program's main session, restores and saves its placement and the three list layouts in the
// state file, reloads a report page when a screening run found something for it, and runs the
// POP account dialog for the mailbox page.
//
// Closing saves the layout and lets the window go at once: running jobs are told to stop, their
// network calls cancelled and pending reports dropped; the program block then waits for them
// (Join) before the engine shuts down.

#include <QWidget>

#include <memory>

class QTabWidget;

namespace vorn {

class TBounceFrame;
class TCellarSession;
class TPopModule;
class TQtSyncDispatcher;
class TRemoteFrame;
class TScreenModule;
class TSubscribeFrame;

class TWebmailApp : public QWidget {
public:
    // session: the program's main session (not owned); the window is made on the GUI thread.
    explicit TWebmailApp(TCellarSession* session, QWidget* parent = nullptr);
    ~TWebmailApp() override;

    QTabWidget* ElPageControl1;
    QWidget* RemoteSheet;
    QWidget* BounceSheet;
    QWidget* SubscribeSheet;
    TRemoteFrame* RemoteFrame1;
    TBounceFrame* BounceFrame1;
    TSubscribeFrame* SubscribeFrame1;

    TPopModule& Mailbox() { return *FMailbox; }
    TScreenModule& Reports() { return *FReports; }

    void RestoreLayout();
    void SaveLayout();
    void EditPopAccounts();
    // Waits for the jobs that were running at close.
    void Join();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void PageChanged(int index);

    std::unique_ptr<TQtSyncDispatcher> FDispatcher;
    std::unique_ptr<TPopModule> FMailbox;
    std::unique_ptr<TScreenModule> FReports;
};

} // namespace vorn
