#pragma once
// The "Outlook Addresses" tab: the fourth book's contacts, lists and sub-folders. The book has no
// automation interface on this platform (OutlookAvailable is false), so the window hides this
// tab; the frame still works over the reader, which then offers "Just everyone" and no rows.

#include "platform/addr/Outlook.h"

#include <QWidget>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QTableWidget;

namespace vorn {

class TOutlookSpreadFrame : public QWidget {
public:
    explicit TOutlookSpreadFrame(QWidget* parent = nullptr);
    ~TOutlookSpreadFrame() override;

    QComboBox* ListsCombo;
    QLabel* Label1; // hidden status
    QTableWidget* ElTree1;
    std::unique_ptr<TOutlook> Outlook;
    int ShownIndex = -1;

    void InitOutlook();
    bool OpenOutlook();
    void FillOutlookCombo();
    bool CurrentListName(std::string& name) const;
    void SelectListByName(const std::string& name);

private:
    void ListsComboSelectionChange(int index);
    void LoadOutlookList(int object, const std::string& name);
    void AddOutlookRow(TOutlook& sender);
};

} // namespace vorn
