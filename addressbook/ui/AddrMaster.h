#pragma once
// The address book's window "Address Book": three tabs, the list files ("Vorn Addresses"), the
// fourth book ("Outlook Addresses", hidden where that book is not available) and the vCard book
// ("Outlook Express Adresses"). It opens the book and list the command line or the state file
// names, and at close writes the active tab's book and list to the state file, which is how the
// mailer learns the choice once this program has ended.

#include "addressbook/AddrBookState.h"

#include <QWidget>
#include <string>
#include <vector>

class QTabWidget;

namespace vorn {

class TAddrVornFrame;
class TOutlookSpreadFrame;
class TWabSpreadFrame;

class TAddressMasterDlg : public QWidget {
public:
    // tokens: the command line, the program's name first.
    explicit TAddressMasterDlg(const std::vector<std::string>& tokens, QWidget* parent = nullptr);

    QTabWidget* PageControl1;
    QWidget* VornSheet;
    QWidget* OutlookSheet;
    QWidget* WabSheet;
    TAddrVornFrame* AddrVornFrame1;
    TOutlookSpreadFrame* OutlookSpreadFrame1;
    TWabSpreadFrame* WabSpreadFrame1;

    TBookKind ActiveBookKind() const;
    void ShowBookKind(TBookKind kind);
    bool CurrentListName(std::string& name) const;
    void SelectListByName(const std::string& name);
    void RestoreBookState(TBookKind kind, const std::string& listName);
    void SaveBookState();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TBookTab ActiveTab() const;
};

} // namespace vorn
