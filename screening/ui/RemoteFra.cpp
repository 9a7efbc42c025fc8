// The page "Mailbox Preview".

#include "screening/ui/RemoteFra.h"

#include "common/AccountMod.h"
#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/HtmlPreview.h"
#include "platform/ui/Opener.h"
#include "screening/PopCenter.h"
#include "screening/PopMod.h"
#include "screening/ScreenRun.h"
#include "screening/ui/BigTree.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

namespace vorn {

namespace {

// Shown by Update, Send Deletes and Analyze whenever SelectedAccount fails, which also happens
// when an account is picked but its row can no longer be read.
const char* const kNoMailboxText =
    "No mailbox chosen: pick one in the Mailbox box (or set one up with \"...\").";

// A button or box under the page's state rules.
class TWidgetControl : public TStateControl {
public:
    explicit TWidgetControl(QWidget* widget) : FWidget(widget) {}
    // Only buttons carry a caption; for another kind of widget the cast gives null and the caption
    // is dropped.
    void SetCaption(const std::string& caption) override {
        if (auto* button = qobject_cast<QAbstractButton*>(FWidget))
            button->setText(QString::fromStdString(caption));
    }
    void SetEnabled(bool enabled) override { FWidget->setEnabled(enabled); }

private:
    QWidget* FWidget;
};

// The account box with its "..." button.
class TBoxControl : public TStateControl {
public:
    TBoxControl(QWidget* box, QWidget* button) : FBox(box), FButton(button) {}
    void SetCaption(const std::string&) override {}
    // The box and its button change together, so the accounts cannot be edited from here while the
    // choice of account is locked.
    void SetEnabled(bool enabled) override {
        FBox->setEnabled(enabled);
        FButton->setEnabled(enabled);
    }

private:
    QWidget* FBox;
    QWidget* FButton;
};

// The "Retrieve" cell: a check box that shows the row's retrieve flag ("yes" ticked), on every
// row with at least two column texts. It only shows: the flag comes from the account.
class TRetrieveBoxDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        QStyledItemDelegate::paint(painter, plain, QModelIndex());
        // The text count is read from the row's item in the Delete column, whichever cell is being
        // painted. Rows with fewer than two texts get no box.
        const QModelIndex main = index.siblingAtColumn(TRemoteFrame::colDelete);
        if (main.data(TBigTree::TextCountRole).toInt() < 2) return;
        QStyleOptionButton box;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect indicator = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, widget);
        // Centres the indicator in the cell. With a cell at x 40 that is 60 wide and an indicator
        // 16 wide, the box starts at 40 + (60 - 16) / 2 = 62.
        box.rect = QRect(option.rect.x() + (option.rect.width() - indicator.width()) / 2,
                         option.rect.y() + (option.rect.height() - indicator.height()) / 2, indicator.width(),
                         indicator.height());
        // The flag is read back from the cell's text, so the word compared here must stay the one
        // that AddMessageRow gets from YesNoText. Another text leaves the box unticked.
        box.state = QStyle::State_ReadOnly |
                    (index.data(Qt::DisplayRole).toString() == "yes" ? QStyle::State_On : QStyle::State_Off);
        if (option.state & QStyle::State_Enabled) box.state |= QStyle::State_Enabled;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
    }
};

} // namespace

// Builds the widgets first, then hands the buttons and the account box to GuiState, and connects
// the callbacks last. The callbacks capture this page, so the jobs behind them must be abandoned
// before it goes.
TRemoteFrame::TRemoteFrame(TSyncDispatcher& dispatcher, TPopModule& mailbox, QWidget* parent)
    : QWidget(parent), RetrieveDisplay(dispatcher), RequestsDisplay(dispatcher), FDispatcher(dispatcher),
      FMailbox(mailbox), FScreenRun(std::make_unique<TScreenRun>(dispatcher)) {
    auto* top = new QWidget(this);
    top->setObjectName("TopPanel");
    TitleCombo = new QComboBox(top);
    TitleCombo->setObjectName("TitleCombo");
    TitleCombo->setEditable(false);
    TitleCombo->setMinimumContentsLength(20);
    TitleComboAltButton = new QToolButton(top);
    TitleComboAltButton->setObjectName("TitleComboAltButton");
    TitleComboAltButton->setText("...");
    RefreshBtn = new QPushButton("Update", top);
    RefreshBtn->setObjectName("RefreshBtn");
    AnalyzeBtn = new QPushButton("Analyze", top);
    AnalyzeBtn->setObjectName("AnalyzeBtn");
    RequestBtn = new QPushButton("Send Deletes", top);
    RequestBtn->setObjectName("RequestBtn");
    ClearBtn = new QPushButton("Reset", top);
    ClearBtn->setObjectName("ClearBtn");
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 4, 4, 4);
    topLayout->addWidget(new QLabel("Mailbox:", top));
    topLayout->addWidget(TitleCombo, 1);
    topLayout->addWidget(TitleComboAltButton);
    topLayout->addWidget(RefreshBtn);
    topLayout->addWidget(AnalyzeBtn);
    topLayout->addWidget(RequestBtn);
    topLayout->addWidget(ClearBtn);

    // The titles stand in the order of the column enum, and AddMessageRow sizes its sort values to
    // the same seven columns. A new column has to be added in all three places.
    BigTree = new TBigTree({"No", "Retrieve", "Delete", "Catch", "Subject", "From", "Date"}, colDelete, true);
    BigTree->setObjectName("BigTree");
    // A view does not take ownership of a column delegate, so the tree is made its parent and
    // frees it.
    BigTree->setItemDelegateForColumn(colRetrieve, new TRetrieveBoxDelegate(BigTree));
    BigTree->setContextMenuPolicy(Qt::CustomContextMenu);
    PopupMenu = new QMenu(this);
    QAction* analyze = PopupMenu->addAction("Analyze");
    connect(analyze, &QAction::triggered, this, [this] { Analyze1Click(); });
    // For a scrolling view the point arrives in viewport coordinates, so it is mapped from the
    // viewport and not from the tree itself, which would be off by the header's height.
    connect(BigTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(BigTree->viewport()->mapToGlobal(at)); });
    HTMLViewer1 = new THtmlPreview;
    HTMLViewer1->setObjectName("HTMLViewer1");
    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->addWidget(BigTree);
    Splitter->addWidget(HTMLViewer1);
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 1);
    BottomPanel = new QLabel(this);
    BottomPanel->setObjectName("BottomPanel");
    // The status can carry error texts. As plain text they are shown literally, where the label's
    // default would try to detect and render markup.
    BottomPanel->setTextFormat(Qt::PlainText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(top);
    layout->addWidget(Splitter, 1);
    layout->addWidget(BottomPanel);

    FControls[0] = std::make_unique<TWidgetControl>(RefreshBtn);
    FControls[1] = std::make_unique<TWidgetControl>(AnalyzeBtn);
    FControls[2] = std::make_unique<TBoxControl>(TitleCombo, TitleComboAltButton);
    FControls[3] = std::make_unique<TWidgetControl>(ClearBtn);
    FControls[4] = std::make_unique<TWidgetControl>(RequestBtn);
    // GuiState gets bare pointers in a fixed order: Update, Analyze, account box, Reset, Send
    // Deletes. The page keeps ownership through FControls, and swapping two entries would apply
    // one control's rules to another.
    GuiState.Init(FControls[0].get(), FControls[1].get(), FControls[2].get(), FControls[3].get(),
                  FControls[4].get());

    auto status = [this](const std::string& text) { ShowStatus(text); };
    RetrieveDisplay.OnStatus = status;
    RetrieveDisplay.OnOwner = [this] { NewMessagesArrived(); };
    RequestsDisplay.OnStatus = status;
    RequestsDisplay.OnOwner = [this] { RequestsDone(); };
    // The member is looked up when a job asks for it, so it may be set after construction. The
    // test is needed because calling an empty std::function throws.
    auto prepare = [this](TPop3Client& client) {
        if (PrepareClient) PrepareClient(client);
    };
    RetrieveDisplay.PrepareClient = prepare;
    RequestsDisplay.PrepareClient = prepare;
    RetrieveDisplay.OnFailure = [](const std::string& reason) {
        ShowMessageLater("The mailbox could not be updated.\n\n" + reason);
    };
    RequestsDisplay.OnFailure = [](const std::string& reason) {
        ShowMessageLater("The deletes could not be sent.\n\n" + reason);
    };
    FScreenRun->OnProgress = [this](int current, int total) { ShowStatus(ProcessedText(current, total)); };
    // When another screening already holds the mailbox, nothing was screened here: the found flags
    // and the list stay as they are, and only the button state is put back.
    FScreenRun->OnDone = [this](int b, int s, int t, bool alreadyRunning) {
        if (alreadyRunning) {
            ShowStatus("Another screening of this mailbox is under way.");
            GuiState.SetScreening(false);
            return;
        }
        ScreenDone(b, s, t);
    };

    // The activated signal comes from a choice by the user only. Code that sets the index, such as
    // SelectAccountTitle, has to call LoadMessageList itself.
    connect(TitleCombo, &QComboBox::activated, this, [this] { LoadMessageList(); });
    connect(TitleComboAltButton, &QToolButton::clicked, this, [this] {
        if (OnEditAccounts) OnEditAccounts();
    });
    connect(RefreshBtn, &QPushButton::clicked, this, [this] { RefreshBtnClick(); });
    connect(AnalyzeBtn, &QPushButton::clicked, this, [this] { AnalyzeBtnClick(); });
    connect(RequestBtn, &QPushButton::clicked, this, [this] { RequestBtnClick(); });
    connect(ClearBtn, &QPushButton::clicked, this, [this] {
        std::string result;
        if (ClearCache(result)) ShowStatus(result);
    });
    BigTree->OnItemChecked = [this](int row, bool checked) { ItemChecked(row, checked); };
    // The connection belongs to the selection model the tree has now. Giving the tree another
    // model later would replace the selection model and lose this connection.
    connect(BigTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { SelectionChanged(); });
    BigTree->installEventFilter(this);
}

// Tells the jobs to stop but does not wait for them; the owner calls Join before it deletes the
// page.
TRemoteFrame::~TRemoteFrame() {
    Abandon();
}

// The button text is written after Apply, because the state rules can set captions through the
// same control and would otherwise overwrite it.
void TRemoteFrame::PreparePage() {
    // The selection row of the design has no function and is not built; the state rules apply.
    GuiState.Apply();
    RefreshBtn->setText("Update"); // the design caption until the first run
}

// Each item carries the account's id as its data, and SelectedAccount reads the account by that id
// and not by its title.
void TRemoteFrame::FillAccounts() {
    TitleCombo->clear();
    TAccountModule module;
    module.OpenTable(TablesFolder, true);
    TPopAccountList list;
    module.ListPopAccounts(list);
    for (const auto& [title, id] : list)
        TitleCombo->addItem(QString::fromStdString(title), id);
    // A combo box selects the first item added to an empty list by itself; this undoes that, so no
    // account is chosen without the user.
    TitleCombo->setCurrentIndex(-1);
}

// An unknown title gives index -1, which clears the selection. If two accounts share a title, the
// first in the box is taken.
bool TRemoteFrame::SelectAccountTitle(const std::string& title) {
    const int index = TitleCombo->findText(QString::fromStdString(title), Qt::MatchExactly);
    TitleCombo->setCurrentIndex(index);
    return index >= 0;
}

// Opens the account table anew on each call, so changes made in the accounts dialog are seen
// without a reload of the box. The title comes from the box, the rest from the stored row.
bool TRemoteFrame::SelectedAccount(TPopDataRec& account) {
    const int index = TitleCombo->currentIndex();
    if (index < 0) return false;
    TAccountModule module;
    module.OpenTable(TablesFolder, true);
    TLoginAccount login;
    TPopOptions options;
    if (!module.ReadPopAccount(TitleCombo->itemData(index).toInt(), login, options)) return false;
    LoginToPopData(login, options, account);
    account.Title = TitleCombo->itemText(index).toStdString();
    account.Id = TitleCombo->itemData(index).toInt();
    return true;
}

// Lists the whole mirror of the selected account; without one it returns and leaves the list as it
// is. FMailbox is shared by the handlers of this page, so each of them sets the account before it
// uses the module.
void TRemoteFrame::LoadMessageList() {
    TPopDataRec account;
    if (!SelectedAccount(account)) return;
    FMailbox.SetAccount(account, RemoteInFolder);
    BigTree->Clear();
    FLastListed = 0;
    // The range 0 to 0 stands for no limits: all rows of the account are listed.
    FMailbox.EnumerateMessages(0, 0, [this](TPopModule&, const TRemoteEmail& e) { AddMessageRow(e); });
    BigTree->Header().Resort();
    BigTree->FocusLastWhenNone();
}

void TRemoteFrame::ShowStatus(const std::string& text) {
    BottomPanel->setText(QString::fromStdString(text));
}

std::string TRemoteFrame::StatusText() const {
    return BottomPanel->text().toStdString();
}

void TRemoteFrame::AddMessageRow(const TRemoteEmail& e) {
    TTreeRow row;
    // The order number is the row's identity: the delete mark, the cached file and the restored
    // focus are all found by it, whatever the sorting.
    row.Id = e.OrderNo;
    row.Checked = e.Delete;
    // The dark red below is set on each row, but a row is flagged to use its own colours only when
    // a bounced or subscriber address was found in it.
    row.OwnColours = !e.BouncedOrSubscriberAddress.empty();
    row.TextColour = QColor(128, 0, 0);
    const QString date = ShortDateText(e.EmailDateTime);
    // Six texts for seven columns: Delete has none, since its state is the check mark set above.
    row.Texts = {QString::number(e.OrderNo),
                 QString::fromStdString(YesNoText(e.Retrieve)),
                 QString::fromStdString(CatchText(e.Bounce, e.BouncedOrSubscriberAddress)),
                 QString::fromStdString(e.Subject),
                 QString::fromStdString(e.From),
                 date};
    // Number and date get numeric sort keys. Compared as text, message 10 would come before
    // message 9.
    row.SortValues.resize(7);
    row.SortValues[colNo] = e.OrderNo;
    row.SortValues[colDate] = static_cast<double>(e.EmailDateTime);
    BigTree->AddRow(row);
}

// Runs for each report of the retrieval and appends only what is new. With FLastListed at 10 and a
// reported position of 25, it lists messages 11 to 25 and then remembers 25. The account is the
// one the run was started with, not the box's present choice.
void TRemoteFrame::NewMessagesArrived() {
    FMailbox.SetAccount(RetrieveDisplay.Account, RemoteInFolder);
    BigTree->setUpdatesEnabled(false);
    // A run that failed (a wrong password, a server away) may never have learned the count: the
    // list shows every row the cache holds, beside the error in the status.
    const bool failed = RetrieveDisplay.Done && !RetrieveDisplay.Failure.empty();
    if (failed) {
        BigTree->Clear();
        FLastListed = 0;
    }
    const int listed = failed ? 0 : RetrieveDisplay.ListedPosition;
    FMailbox.EnumerateMessages(failed ? 0 : FLastListed + 1, listed,
                               [this](TPopModule&, const TRemoteEmail& e) { AddMessageRow(e); });
    BigTree->Header().Resort();
    BigTree->setUpdatesEnabled(true);
    if (listed > FLastListed) FLastListed = listed;
    BigTree->FocusLastWhenNone();
    if (failed) ShowStatus(RetrieveDisplay.StatusText); // the focus showed the row's text
    // Only the final report closes the table and ends the sending state. Stopping a run does not
    // do it, so the button keeps its second role until this point.
    if (RetrieveDisplay.Done) {
        FMailbox.RemoteTable.Close();
        GuiState.SetSending(false);
    }
}

// One button with two roles: during a retrieval it asks the run to stop, otherwise it starts one.
// The list and FLastListed are reset together, so the first report starts at message 1.
void TRemoteFrame::RefreshBtnClick() {
    if (GuiState.Sending()) {
        RetrieveDisplay.Stop();
        return;
    }
    TPopDataRec account;
    if (!SelectedAccount(account)) {
        ShowStatus(kNoMailboxText);
        return;
    }
    GuiState.SetSending(true);
    BigTree->Clear();
    FLastListed = 0;
    RetrieveDisplay.Start(account);
}

void TRemoteFrame::RequestBtnClick() {
    if (GuiState.Resumable()) {
        RequestsDisplay.Stop();
        GuiState.SetResumable(false);
    }
    TPopDataRec account;
    if (!TitleCombo->isEnabled()) return;
    if (!SelectedAccount(account)) {
        ShowStatus(kNoMailboxText);
        return;
    }
    // Locks the account for the time of the sending. ClearCache also refuses while the box is
    // disabled, so Reset cannot remove the rows being worked on.
    TitleCombo->setEnabled(false);
    RequestsDisplay.Start(account);
    GuiState.SetResumable(true);
}

// A report that comes when no sending is marked as running is ignored, so it cannot clear the
// cache.
void TRemoteFrame::RequestsDone() {
    if (!GuiState.Resumable()) return;
    // Has to come before ClearCache, which does nothing while the account box is still disabled.
    GuiState.SetResumable(false);
    // A run that could not reach the server changed nothing there: the mirror stays.
    if (!RequestsDisplay.Failure.empty()) return;
    std::string result;
    if (ClearCache(result))
        ShowStatus("Sent deletes. " + result +
                   (RequestsDisplay.Kept.empty() ? "" : ". " + RequestsDisplay.Kept));
}

// Removes the account's rows first and its folder second, then lists the account again. It returns
// true even when the folder could not be removed; the result text tells the cases apart.
bool TRemoteFrame::ClearCache(std::string& result) {
    TPopDataRec account;
    if (!TitleCombo->isEnabled() || !SelectedAccount(account)) return false;
    ShowStatus("Clearing cache index");
    // The work below blocks the event loop, so the label is painted at once; a normal update would
    // appear only after the work is over.
    BottomPanel->repaint();
    FMailbox.SetAccount(account, RemoteInFolder);
    FMailbox.ClearAccountRows(account.Id);
    ShowStatus("Clearing cached files");
    BottomPanel->repaint();
    const std::string folder = AccountCacheFolder(account.Id, RemoteInFolder);
    std::error_code ec;
    // With the error code the check does not throw. A folder that cannot be examined counts as not
    // found.
    if (!std::filesystem::is_directory(folder, ec))
        result = "Cache index cleared, no cache folder found";
    else if (DeleteFolderTree(folder))
        result = "Cache cleared";
    else
        result = "Cache index cleared, cache folder remained";
    LoadMessageList();
    return true;
}

void TRemoteFrame::AnalyzeBtnClick() {
    TPopDataRec account;
    // A second click during a run is dropped before it can touch the status or the state.
    if (FScreenRun->Busy()) return;
    if (!SelectedAccount(account)) {
        ShowStatus(kNoMailboxText);
        return;
    }
    ShowStatus("Reading unprocessed bounce reports");
    GuiState.SetScreening(true);
    FScreenRun->Start(account);
}

// The flags are only raised here, so a later run without findings does not hide earlier ones; the
// window lowers them once it has reloaded the page concerned.
void TRemoteFrame::ScreenDone(int bounces, int subscriptions, int rows) {
    if (bounces > 0) BouncesFound = true;
    if (subscriptions > 0) SubscriptionsFound = true;
    // The run marked rows for deletion and found catches: the list shows them at once (unless a
    // retrieval is filling it, which lists the rows as they are when it ends).
    if (!GuiState.Sending()) ReloadKeepingFocus();
    // Comes after the reload, because a change of focus writes the row's own text into the status.
    ShowStatus(ScreenDoneText(bounces, subscriptions, rows));
    GuiState.SetScreening(false);
}

// Remembers the focused row by its id, since its position can change with the sorting. If the
// message is gone, the focus chosen by LoadMessageList stays; if nothing was focused, the loop
// does not run.
void TRemoteFrame::ReloadKeepingFocus() {
    const int row = BigTree->FocusedRow();
    const QVariant focused = row >= 0 ? BigTree->RowId(row) : QVariant();
    LoadMessageList();
    for (int r = 0; focused.isValid() && r < BigTree->RowCount(); ++r)
        if (BigTree->RowId(r) == focused) {
            BigTree->FocusRow(r);
            break;
        }
}

// Analyses the focused message alone, directly in this call and not through FScreenRun. The
// finding goes to the status only; the found flags are not raised.
void TRemoteFrame::Analyze1Click() {
    TPopDataRec account;
    std::string file;
    if (!SelectedAccount(account) || !FocusedCachedFile(file)) return;
    TBounceSummary bounce;
    TSubscribeSummary subscription;
    try {
        TScreenRun::AnalyzeOne(account, file, bounce, subscription);
    } catch (const std::exception& e) {
        ShowStatus(UserErrorText(e));
        return;
    }
    ShowStatus(AnalyzeFindingText(bounce, subscription));
}

// The new check state is not used: the stored mark is flipped. List and table therefore agree only
// if this runs exactly once for each change.
void TRemoteFrame::ItemChecked(int row, bool) {
    TPopDataRec account;
    if (!SelectedAccount(account)) return;
    FMailbox.SetAccount(account, RemoteInFolder);
    FMailbox.ToggleDeleteMark(account.Id, BigTree->RowId(row).toInt());
}

void TRemoteFrame::SelectionChanged() {
    const int row = BigTree->FocusedRow();
    if (row < 0) return;
    const int count = BigTree->TextCount(row);
    // The last column text is the date's, wherever the user moved that column.
    ShowStatus(SelectionText(count, count ? BigTree->Text(row, colDate).toStdString() : ""));
}

// Succeeds only if the row has texts, the module knows a cached file for it and that file exists
// on disk. The path may be filled in even when the result is false, so callers must test the
// result.
bool TRemoteFrame::FocusedCachedFile(std::string& file) {
    TPopDataRec account;
    if (!SelectedAccount(account)) return false;
    const int row = BigTree->FocusedRow();
    if (row < 0 || BigTree->TextCount(row) == 0) return false;
    FMailbox.SetAccount(account, RemoteInFolder);
    if (!FMailbox.FindCachedFile(account.Id, BigTree->RowId(row).toInt(), file)) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec);
}

void TRemoteFrame::OpenFocused() {
    std::string file;
    if (FocusedCachedFile(file)) Opener().Open(file); // a refusal is ignored
}

// On an error the reason goes to the status and the preview keeps what it showed before.
void TRemoteFrame::PreviewFocused() {
    std::string file;
    if (!FocusedCachedFile(file)) return;
    TCachedEmailPage page(FMailbox);
    std::string html;
    try {
        page.LoadFile(file);
        page.GetPage(html);
    } catch (const std::exception& e) {
        ShowStatus(e.what());
        return;
    }
    HTMLViewer1->SetHtml(html);
}

// Sees the tree's keys before the tree does. Returning true ends their handling, so Enter and
// Space do not also trigger the tree's own actions. Return and the keypad's Enter are separate
// keys in Qt.
bool TRemoteFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == BigTree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OpenFocused();
            return true;
        }
        if (key == Qt::Key_Space) {
            PreviewFocused();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Can run up to three times for one page: from the window's closeEvent, from its destructor and
// from the page's own destructor. Whatever is added here must bear being repeated.
void TRemoteFrame::Abandon() {
    RetrieveDisplay.Abandon();
    RequestsDisplay.Abandon();
    FScreenRun->Abandon();
}

void TRemoteFrame::Join() {
    RetrieveDisplay.Join();
    RequestsDisplay.Join();
    FScreenRun->Join();
}

} // namespace vorn
