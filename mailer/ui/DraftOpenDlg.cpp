// The out-box browser dialog.

#include "mailer/ui/DraftOpenDlg.h"

#include "mailer/ui/MailReportFra.h"

#include <QDate>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

namespace vorn {

namespace {

// Shows the out-box folders as a tree of drafts with a session report below it. AddFolder fills
// the tree, one top node per folder, and the tabs only expand one node and collapse the others.
// The first column of each draft row carries its path and session id, and opening, deleting and
// reporting all read them there; a folder node has no path, which is how it is told apart.
constexpr int kSubject = 0, kTo = 1, kMerge = 2, kDate = 3, kNo = 4;

QStandardItem* NewItem(const QString& text, const QVariant& sortKey) {
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    // The sort key is held apart from the text, so that dates and numbers sort by value and not by
    // their localised spelling.
    item->setData(sortKey, TDraftOpenDialog::SortRole);
    return item;
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

TDraftOpenDialog::TDraftOpenDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Open Draft or Sent Email");
    ElPageControl1 = new QTabBar(this);
    ElPageControl1->setObjectName("ElPageControl1");
    for (const char* tab : {"Drafts", "Interrupted", "In Progress", "Sent"})
        ElPageControl1->addTab(tab);

    Model = new QStandardItemModel(0, 5, this);
    Model->setHorizontalHeaderLabels({"Subject", "To", "Merge", "Date", "No"});
    Model->setSortRole(SortRole);
    ElTree1 = new QTreeView(this);
    ElTree1->setObjectName("ElTree1");
    ElTree1->setModel(Model);
    ElTree1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ElTree1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ElTree1->setSortingEnabled(true);
    // Sets the starting order; AddFolder reads it back from the header when it sorts a new
    // folder's drafts.
    ElTree1->sortByColumn(kDate, Qt::DescendingOrder);
    const QFontMetrics metrics(ElTree1->font());
    ElTree1->setColumnWidth(kSubject, metrics.horizontalAdvance("This should be longer than an address") +
                                          ElTree1->indentation());
    ElTree1->setColumnWidth(kTo,
                            metrics.horizontalAdvance("\"Firstname Lastname\" <first.last@example.org>"));
    ElTree1->setColumnWidth(kMerge, metrics.horizontalAdvance("  Merge  "));
    ElTree1->setColumnWidth(kDate, metrics.horizontalAdvance("12 OCT 2012"));
    ElTree1->setColumnWidth(kNo, metrics.horizontalAdvance("  No  "));

    MailReportFrame1 = new TMailReportFrame(this);
    MailReportFrame1->setObjectName("MailReportFrame1");
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(ElTree1);
    splitter->addWidget(MailReportFrame1);
    splitter->setStretchFactor(0, 1);
    splitter->setSizes({400, 73});

    OpenBtn = new QPushButton("Open", this);
    OpenBtn->setObjectName("OpenBtn");
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    DeleteBtn = new QPushButton("Delete", this);
    DeleteBtn->setObjectName("DeleteBtn");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(DeleteBtn);
    bottom->addStretch();
    bottom->addWidget(OpenBtn);
    bottom->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ElPageControl1);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);
    resize(711, 498);

    connect(OpenBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(DeleteBtn, &QPushButton::clicked, this, [this] { DeleteBtnClick(); });
    ElTree1->installEventFilter(this);
    // Connected after the tabs were added, so the tab bar's first choice of a current tab does not
    // reach the handler. SelectTab makes up for this.
    connect(ElPageControl1, &QTabBar::currentChanged, this, [this](int tab) { TabChanged(tab); });
    // The selection model belongs to the model set above; setting another model on the tree would
    // replace it and leave this connection behind.
    connect(ElTree1->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ItemFocused(); });
    // A double click on empty space or with nothing selected does not close the dialog.
    connect(ElTree1, &QTreeView::doubleClicked, this, [this] {
        if (SelectedItem()) accept();
    });
}

bool TDraftOpenDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ElTree1 && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        DeleteBtnClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TDraftOpenDialog::Scale(double factor) {
    resize(static_cast<int>(std::lround(width() * factor)), static_cast<int>(std::lround(height() * factor)));
}

void TDraftOpenDialog::AddFolder(const TDraftFolderNode& folderNode) {
    const int kind = static_cast<int>(folderNode.Kind);
    if (folderNode.EmptyFirst) {
        Model->removeRows(0, Model->rowCount());
        // Removing the rows deletes the folder items, so the pointers must be cleared before
        // TabChanged could use them.
        for (QStandardItem*& node : FFolderNodes)
            node = nullptr;
    }
    // Folder nodes keep their order under the default sort (date, descending).
    QList<QStandardItem*> nodeRow;
    for (int column = 0; column < 5; ++column)
        nodeRow << NewItem(column == kSubject ? Q(folderNode.Title) : QString(), QVariant(qlonglong(-kind)));
    QStandardItem* node = nodeRow.front();
    for (const TDraftItem& draft :
         ListFolderDrafts(folderNode.Folder, folderNode.WithLookup ? FCallbacks.LookupSession : nullptr)) {
        QString dateText, counterText;
        // Undated drafts get a key below that of the dated ones and so come last in descending
        // order.
        qlonglong dateKey = -1;
        if (draft.Dated) {
            int year, month, day;
            DecodeDate(draft.Date, year, month, day);
            dateText = QLocale().toString(QDate(year, month, day), QLocale::ShortFormat);
            counterText = QString::number(draft.Counter);
            // Day first, then the counter within the day: day 45000 with counter 7 gives
            // 45000000007. This holds as long as a counter stays below 1000000.
            dateKey = static_cast<qlonglong>(std::floor(draft.Date)) * 1000000 + draft.Counter;
        }
        QList<QStandardItem*> row;
        row << NewItem(Q(draft.Subject), Q(draft.Subject)) << NewItem(Q(draft.To), Q(draft.To))
            << NewItem(Q(draft.Merge), Q(draft.Merge)) << NewItem(dateText, dateKey)
            << NewItem(counterText, qlonglong(draft.Dated ? draft.Counter : -1));
        // Stored on the first column only, so readers must go to column 0 of the row.
        row.front()->setData(Q(draft.Path), PathRole);
        row.front()->setData(draft.SessionId, SessionRole);
        node->appendRow(row);
    }
    // Must come before the sorting below: an item outside a model compares by its display text and
    // not by the model's sort role.
    Model->appendRow(nodeRow);
    const QHeaderView* header = ElTree1->header();
    // Appended rows are not sorted by themselves, so the new children are put into the order the
    // header shows now.
    node->sortChildren(header->sortIndicatorSection(), header->sortIndicatorOrder());
    // Kinds 1 to 4 belong to tabs 0 to 3. A folder of another kind is listed, but no tab expands
    // it.
    if (kind >= 1 && kind <= 4) FFolderNodes[kind - 1] = node;
}

void TDraftOpenDialog::SelectTab(int tab) {
    // The tab bar sends no change signal when the index stays the same, so the handler is then
    // called directly.
    if (ElPageControl1->currentIndex() != tab)
        ElPageControl1->setCurrentIndex(tab); // runs the change handler
    else
        TabChanged(tab);
}

void TDraftOpenDialog::TabChanged(int tab) {
    for (int i = 0; i < 4; ++i)
        if (FFolderNodes[i]) ElTree1->setExpanded(FFolderNodes[i]->index(), i == tab);
}

bool TDraftOpenDialog::Execute() {
    if (exec() != QDialog::Accepted) return false;
    const std::string file = SelectedFile();
    // Accepting with a folder node selected gives an empty path and so false, as does a draft file
    // that has vanished since it was listed.
    return !file.empty() && QFileInfo(Q(file)).isFile();
}

QStandardItem* TDraftOpenDialog::SelectedItem() {
    const QModelIndexList rows = ElTree1->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return nullptr;
    return Model->itemFromIndex(rows.front());
}

std::string TDraftOpenDialog::SelectedFile() {
    QStandardItem* item = SelectedItem();
    return item ? item->data(PathRole).toString().toStdString() : std::string();
}

int32_t TDraftOpenDialog::SelectedSession() {
    QStandardItem* item = SelectedItem();
    // 0 stands for no selection and for a folder node.
    return item && item->data(PathRole).isValid() ? item->data(SessionRole).toInt() : 0;
}

void TDraftOpenDialog::ItemFocused() {
    if (!FCallbacks.ReportFor) return;
    const QModelIndex current = ElTree1->currentIndex();
    if (!current.isValid()) return;
    // The current cell may lie in any column, while the path and session are on the first.
    const QModelIndex first = current.siblingAtColumn(0);
    // Leaves the report of the draft looked at before in place.
    if (!first.data(PathRole).isValid()) return; // a folder node
    const int32_t session = first.data(SessionRole).toInt();
    if (session < 1)
        MailReportFrame1->SetText("(no mail session logged)");
    else
        MailReportFrame1->SetText(FCallbacks.ReportFor(session));
}

void TDraftOpenDialog::DeleteBtnClick() {
    QStandardItem* item = SelectedItem();
    if (!item || !item->data(PathRole).isValid()) return;
    // Path and session are copied out first, because the item is destroyed with its row at the
    // end.
    const std::string path = item->data(PathRole).toString().toStdString();
    const int32_t session = item->data(SessionRole).toInt();
    // When the deletion did not go through, the row and its report stay as they are.
    if (!DeleteDraftWithSession(path, session, FCallbacks)) return;
    // Cleared before the row goes: its removal can make another draft current, and ItemFocused
    // then shows that draft's report, which a later clearing would wipe out.
    MailReportFrame1->Clear();
    QStandardItem* parent = item->parent();
    if (parent) parent->removeRow(item->row());
}

bool RunBrowseOut(TBrowseOut& browse, QWidget* parent) {
    TDraftOpenDialog dialog(parent);
    // Centres the dialog on its parent; without a parent its position is left to the toolkit.
    if (parent) dialog.move(parent->geometry().center() - dialog.rect().center());
    return browse.Run(dialog);
}

} // namespace vorn
