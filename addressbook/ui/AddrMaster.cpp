// The address book's window: start-up from the command line and state file, and the hand-back.

#include "addressbook/ui/AddrMaster.h"

#include "addressbook/ui/AddrVornFra.h"
#include "addressbook/ui/OutlookSpreadFra.h"
#include "addressbook/ui/WabSpreadFra.h"
#include "common/SorvoFolder.h"
#include "common/ui/WidgetPlacement.h"
#include "platform/addr/Outlook.h"
#include "platform/ini/IniFile.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdio>

namespace vorn {

namespace {

// Runs the address book window: three frames on tab pages, a start choice applied to them, and the
// user's final choice written back at close. The constructor builds and initialises the frames,
// then RestoreBookState shows a tab and selects a list in it. List lookups and selections go to
// the frame of the active tab, so the tab has to be set first. On closing, unsaved list changes
// are settled before SaveBookState stores the window placement, the book kind and the list name.
QWidget* MakeSheet(QWidget* frame) {
    auto* sheet = new QWidget;
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    return sheet;
}

} // namespace

// The sheets are made without a parent; adding them to the tab widget makes Qt own them, so the
// window's destruction frees them with their frames.
TAddressMasterDlg::TAddressMasterDlg(const std::vector<std::string>& tokens, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle("Address Book");
    resize(760, 520);
    PageControl1 = new QTabWidget(this);
    AddrVornFrame1 = new TAddrVornFrame;
    OutlookSpreadFrame1 = new TOutlookSpreadFrame;
    WabSpreadFrame1 = new TWabSpreadFrame;
    VornSheet = MakeSheet(AddrVornFrame1);
    OutlookSheet = MakeSheet(OutlookSpreadFrame1);
    WabSheet = MakeSheet(WabSpreadFrame1);
    PageControl1->addTab(VornSheet, "Vorn Addresses");
    PageControl1->addTab(OutlookSheet, "Outlook Addresses");
    PageControl1->addTab(WabSheet, "Outlook Express Adresses");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);

    AddrVornFrame1->InitLists(false);
    // The frame and its page exist even when the book is not available; the tab is hidden and
    // InitOutlook is not called. ShowBookKind relies on the page still having an index.
    if (OutlookAvailable)
        OutlookSpreadFrame1->InitOutlook();
    else
        PageControl1->setTabVisible(PageControl1->indexOf(OutlookSheet), false);
    WabSpreadFrame1->InitWab();

    TIniFile state(StateIniFile);
    TBookState start = StartBookState(tokens, state);
    // Follows the init calls so that the selection works on frames already set up.
    RestoreBookState(start.Kind, start.ListName);
    // Picking a list is what the window is opened for: the keyboard starts at the list box.
    if (ActiveTab() == TBookTab::Vorn) AddrVornFrame1->ListsCombo->setFocus();
}

// Compares page pointers, not tab indexes, so neither the order of the tabs nor a hidden one
// matters.
TBookTab TAddressMasterDlg::ActiveTab() const {
    QWidget* page = PageControl1->currentWidget();
    if (page == WabSheet) return TBookTab::Wab;
    if (page == OutlookSheet) return TBookTab::Outlook;
    return TBookTab::Vorn;
}

TBookKind TAddressMasterDlg::ActiveBookKind() const {
    return BookKindOfTab(ActiveTab());
}

void TAddressMasterDlg::ShowBookKind(TBookKind kind) {
    TBookTab tab = TabOfBookKind(kind);
    QWidget* page = tab == TBookTab::Wab ? WabSheet : tab == TBookTab::Outlook ? OutlookSheet : VornSheet;
    // A hidden tab (the fourth book where it is not available) shows the lists instead.
    if (!PageControl1->isTabVisible(PageControl1->indexOf(page))) page = VornSheet;
    PageControl1->setCurrentWidget(page);
}

bool TAddressMasterDlg::CurrentListName(std::string& name) const {
    switch (ActiveTab()) {
    case TBookTab::Wab:
        return WabSpreadFrame1->CurrentListName(name);
    case TBookTab::Outlook:
        return OutlookSpreadFrame1->CurrentListName(name);
    case TBookTab::Vorn:
        break;
    }
    return AddrVornFrame1->CurrentListText(name);
}

void TAddressMasterDlg::SelectListByName(const std::string& name) {
    switch (ActiveTab()) {
    case TBookTab::Wab:
        WabSpreadFrame1->SelectListByName(name);
        return;
    case TBookTab::Outlook:
        OutlookSpreadFrame1->SelectListByName(name);
        return;
    case TBookTab::Vorn:
        break;
    }
    AddrVornFrame1->SelectListByName(name);
}

void TAddressMasterDlg::RestoreBookState(TBookKind kind, const std::string& listName) {
    TWidgetPlacement placement(*this);
    try {
        LoadWindowPlacement(placement, StateIniFile, AddressBookSection);
    } catch (const std::exception&) {
        // an unreadable state file: the window keeps its size
    }
    // Must precede SelectListByName, which passes the name to the frame of the tab active at that
    // moment.
    ShowBookKind(kind);
    SelectListByName(listName);
}

void TAddressMasterDlg::SaveBookState() {
    TIniFile state(StateIniFile);
    TWidgetPlacement placement(*this);
    WriteWindowPlacement(placement, state, AddressBookSection);
    std::string name;
    // Without a current list an empty name is stored, which replaces the name of an earlier
    // session.
    if (!CurrentListName(name)) name.clear();
    WriteBookState(state, ActiveBookKind(), name);
}

void TAddressMasterDlg::closeEvent(QCloseEvent* event) {
    // Asked before anything is written, so a cancelled close leaves the state file as it was.
    if (!AddrVornFrame1->QuerySaveChanges()) {
        event->ignore(); // Cancel keeps the window open; nothing is handed back yet
        return;
    }
    AddrVornFrame1->Closing = true;
    try {
        SaveBookState();
    } catch (const std::exception& e) {
        // A failed hand-back is reported on stderr and the window still closes; letting the
        // exception out of a Qt event handler is not supported.
        std::fprintf(stderr, "Vornbook: %s\n", e.what());
    }
    event->accept();
}

} // namespace vorn
