#pragma once
// TRemoteFrame: the page "Mailbox Preview". The user picks a POP account, brings its mirror up to
// date ("Update", then "Refresh"/"Cancel"), screens the cached messages ("Analyze"), sends the
// delete marks to the server ("Send Deletes"/"Stop") and throws the account's cache away
// ("Reset"). The list shows the account's mirror rows; a check box flips a row's delete mark;
// Enter opens the cached message with the desktop's program, Space previews a summary of it.
// The worker threads reach the page only through the dispatcher (screening/PopView.h).

#include "screening/GuiState.h"
#include "screening/PopView.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;

namespace vorn {

class TBigTree;
class THtmlPreview;
class TPopModule;
class TSyncDispatcher;
class TScreenRun;

class TRemoteFrame : public QWidget {
public:
    // mailbox: the program's mailbox module (main session), not owned.
    TRemoteFrame(TSyncDispatcher& dispatcher, TPopModule& mailbox, QWidget* parent = nullptr);
    ~TRemoteFrame() override;

    // Columns of the list.
    enum { colNo, colRetrieve, colDelete, colCatch, colSubject, colFrom, colDate };

    QComboBox* TitleCombo;
    QToolButton* TitleComboAltButton; // "..."
    QPushButton* RefreshBtn;
    QPushButton* AnalyzeBtn;
    QPushButton* RequestBtn;
    QPushButton* ClearBtn;
    TBigTree* BigTree;
    QSplitter* Splitter;
    THtmlPreview* HTMLViewer1;
    QLabel* BottomPanel;
    QMenu* PopupMenu;

    TGuiState GuiState;
    TRetrieveDisplay RetrieveDisplay;
    TRequestsDisplay RequestsDisplay;
    // Set by a screening run that found bounces / subscriptions; read and cleared by the window.
    bool BouncesFound = false;
    bool SubscriptionsFound = false;
    // The "..." handler.
    std::function<void()> OnEditAccounts;
    // Tests: run on each worker's POP3 client before its job (time-outs).
    std::function<void(TPop3Client&)> PrepareClient;

    void PreparePage();
    // The "pop" accounts into the box (server, then user order), nothing selected.
    void FillAccounts();
    // Selects the account of that title; false (nothing selected) when none has it.
    bool SelectAccountTitle(const std::string& title);
    // The selected account read from its row; false when none is selected or the row is gone.
    bool SelectedAccount(TPopDataRec& account);
    void LoadMessageList();
    void ShowStatus(const std::string& text);
    std::string StatusText() const;

    // The buttons' handlers (also reached by the tests).
    void RefreshBtnClick();
    void RequestBtnClick();
    void ClearBtnClick();
    void AnalyzeBtnClick();
    void Analyze1Click();
    // Reset: false when nothing was done; result: the status text.
    bool ClearCache(std::string& result);
    // Enter: the focused row's cached file to the opener; Space: its summary in the preview.
    void OpenFocused();
    void PreviewFocused();

    // Closing: running jobs are told to stop and their network calls cancelled; Join waits for
    // them (after the dispatcher's shutdown).
    void Abandon();
    void Join();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NewMessagesArrived();
    void RequestsDone();
    void ScreenDone(int bounces, int subscriptions, int rows);
    // Lists the account's rows anew; the focused row keeps the focus.
    void ReloadKeepingFocus();
    void AddMessageRow(const TRemoteEmail& e);
    void ItemChecked(int row, bool checked);
    void SelectionChanged();
    bool FocusedCachedFile(std::string& file);

    TSyncDispatcher& FDispatcher;
    TPopModule& FMailbox;
    int FLastListed = 0;
    std::unique_ptr<TScreenRun> FScreenRun;
    std::unique_ptr<TStateControl> FControls[5];
};

} // namespace vorn
