#pragma once
// TDraftOpenDialog: the out-box browser "Open Draft or Sent Email". A tab bar ("Drafts",
// "Interrupted", "In Progress", "Sent") steers a tree with one node per Out folder and one row
// per draft (Subject, To, Merge, Date, No); the report of the focused draft's mailing session
// shows below. Open, Cancel and Delete (also the Delete key). The draft's path and session id
// are item data, never read back from a column; dates sort by value (date, then counter).

#include "mailer/DraftOpenCenter.h"

#include <QDialog>

class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTabBar;
class QTreeView;

namespace vorn {

class TMailReportFrame;

class TDraftOpenDialog : public QDialog, public IDraftOpenDialog {
public:
    // Item data roles of the first column.
    static constexpr int PathRole = Qt::UserRole + 1;
    static constexpr int SessionRole = Qt::UserRole + 2;
    static constexpr int SortRole = Qt::UserRole + 3;

    explicit TDraftOpenDialog(QWidget* parent = nullptr);

    void Scale(double factor) override;
    void SetCallbacks(const TDraftOpenCallbacks& callbacks) override { FCallbacks = callbacks; }
    void AddFolder(const TDraftFolderNode& folderNode) override;
    void SelectTab(int tab) override;
    bool Execute() override;
    std::string SelectedFile() override;
    int32_t SelectedSession() override;

    void DeleteBtnClick();

    QTabBar* ElPageControl1;
    QTreeView* ElTree1;
    QStandardItemModel* Model;
    TMailReportFrame* MailReportFrame1;
    QPushButton* OpenBtn;
    QPushButton* CancelBtn;
    QPushButton* DeleteBtn;

protected:
    // The Delete key released on the tree deletes like the button.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStandardItem* SelectedItem(); // the first column of the selected row, or null
    void ItemFocused();
    void TabChanged(int tab);

    TDraftOpenCallbacks FCallbacks;
    QStandardItem* FFolderNodes[4] = {};
};

// Runs the browser's dialog centred on parent (TBrowseOut::Run); true when a draft was chosen.
bool RunBrowseOut(TBrowseOut& browse, QWidget* parent);

} // namespace vorn
