// The message profile frame.

#include "mailer/ui/ProStyleFra.h"

#include "common/SorvoFolder.h"
#include "common/StyleView.h"
#include "common/SuggestView.h"
#include "mailer/HeadEditLogic.h"
#include "mailer/ui/EditLimits.h"
#include "platform/os/OsFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vorn {

namespace {

// With a maxBytes of 0, as the two subscription addresses use, LimitEditBytes is not called and
// the length is free.
QLineEdit* NewEdit(QWidget* parent, const char* name, int maxBytes) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (maxBytes > 0) LimitEditBytes(edit, maxBytes);
    return edit;
}

// Creates a combo box with nothing chosen. Qt selects the first item when items enter an empty
// box, so the index has to be set back to -1 after addItems.
QComboBox* NewCombo(QWidget* parent, const char* name, bool editable, const QStringList& items) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(editable);
    box->addItems(items);
    box->setCurrentIndex(-1);
    return box;
}

// Q and S are the UTF-8 conversions between profile strings and Qt text that ShowProfile and
// ReadProfile rely on.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

// Sets up the chooser and its start folder, builds the two tabs, then connects the style controls.
// The two free-text combo boxes start without items; FillChoices supplies them.
TStyleFrame::TStyleFrame(QWidget* parent) : QWidget(parent) {
    TemplateFolder = PageTemplatesFolder;
    // A cancelled file dialog gives a null QString, which becomes the empty string that
    // StyleComboAltButtonClick takes as "nothing chosen".
    ChooseFile = [this](const std::string& folder, const std::string& filter) {
        return QFileDialog::getOpenFileName(this, QString(), Q(folder), Q(filter)).toStdString();
    };

    DefaultCheckBox = new QCheckBox("Create new newsletters with this profile", this);
    DefaultCheckBox->setObjectName("DefaultCheckBox");
    PageControl = new QTabWidget(this);

    auto* identity = new QWidget(PageControl);
    auto* sender = new QGroupBox("Sender information", identity);
    NameEdit = NewEdit(sender, "NameEdit", kFromNameBytes);
    ReturnPathEdit = NewEdit(sender, "ReturnPathEdit", kProfileAddressBytes);
    FromAddressEdit = NewEdit(sender, "FromAddressEdit", kProfileAddressBytes);
    SenderAddressEdit = NewEdit(sender, "SenderAddressEdit", kProfileAddressBytes);
    ReplyToEdit = NewEdit(sender, "ReplyToEdit", kProfileAddressBytes);
    auto* senderForm = new QFormLayout(sender);
    senderForm->addRow("Name:", NameEdit);
    senderForm->addRow("Return-Path (for bounces):", ReturnPathEdit);
    senderForm->addRow("From Address:", FromAddressEdit);
    senderForm->addRow("Sender Address:", SenderAddressEdit);
    senderForm->addRow("Reply-To:", ReplyToEdit);

    auto* book = new QGroupBox("Address Book", identity);
    // The order of these items is part of the data mapping: FilterIndexOfMergeKind and
    // MergeKindOfFilterIndex work on the index, not on the text. Reordering them here alone would
    // change the meaning of the stored profiles.
    FilterCombo = NewCombo(book, "FilterCombo", false,
                           {"Groups Only", "Individuals Only", "Improvised Group from Individuals"});
    // As with the filter, the position counts: BookIndexOfBookKind and BookKindOfBookIndex
    // translate between this index and the profile's BookKind.
    BookCombo = NewCombo(book, "BookCombo", false,
                         {"Sorvo", "CSV Files", "Outlook Express / WAB", "MS Office Outlook"});
    auto* bookForm = new QFormLayout(book);
    bookForm->addRow("Filter:", FilterCombo);
    bookForm->addRow("Type:", BookCombo);

    auto* style = new QGroupBox("Style", identity);
    // Editable, because a template may be a file path that is not among the listed items.
    StyleCombo = NewCombo(style, "StyleCombo", true, {});
    StyleBtn = new QPushButton("...", style);
    StyleBtn->setObjectName("StyleBtn");
    // The index is what ContentIndexOfParts and ContentPartsOfIndex exchange, and StyleComboSelect
    // tests for index 1 and sets index 2, so the order must stay in step with them.
    MarkupCombo = NewCombo(style, "MarkupCombo", false,
                           {ContentTypeItems[0], ContentTypeItems[1], ContentTypeItems[2]});
    auto* styleRow = new QHBoxLayout;
    styleRow->addWidget(StyleCombo, 1);
    styleRow->addWidget(StyleBtn);
    auto* styleForm = new QFormLayout(style);
    styleForm->addRow("Default styling template for new emails:", styleRow);
    styleForm->addRow("Markup:", MarkupCombo);

    auto* identityLayout = new QVBoxLayout(identity);
    identityLayout->addWidget(sender);
    identityLayout->addWidget(book);
    identityLayout->addWidget(style);
    PageControl->addTab(identity, "Identity and Style");

    auto* subscriptions = new QWidget(PageControl);
    auto* unsub = new QGroupBox("Unsubscribring", subscriptions);
    UnsubscribeEdit = NewEdit(unsub, "UnsubscribeEdit", 0);
    auto* unsubForm = new QFormLayout(unsub);
    unsubForm->addRow("Unsubscribe Address:", UnsubscribeEdit);
    auto* sub = new QGroupBox("Subscibring", subscriptions);
    SubscribeEdit = NewEdit(sub, "SubscribeEdit", 0);
    SubscriptionsCheckBox = new QCheckBox("Automatic Maintenance of Subscriptions", sub);
    SubscriptionsCheckBox->setObjectName("SubscriptionsCheckBox");
    ListFileCombo = NewCombo(sub, "ListFileCombo", true, {});
    auto* subForm = new QFormLayout(sub);
    subForm->addRow("Subscribe Address:", SubscribeEdit);
    subForm->addRow(SubscriptionsCheckBox);
    subForm->addRow("Use this Vorn Address List to add and remove addresses:", ListFileCombo);
    auto* subscriptionsLayout = new QVBoxLayout(subscriptions);
    subscriptionsLayout->addWidget(unsub);
    subscriptionsLayout->addWidget(sub);
    subscriptionsLayout->addStretch();
    PageControl->addTab(subscriptions, "Subscriptions");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DefaultCheckBox);
    layout->addWidget(PageControl);

    connect(StyleBtn, &QPushButton::clicked, this, [this] { StyleComboAltButtonClick(); });
    // activated is emitted when the user picks an item, not when code sets the index. Filling the
    // list or showing a profile therefore does not alter the markup.
    connect(StyleCombo, &QComboBox::activated, this, [this] { StyleComboSelect(); });
    // Last, because it resets and disables the controls created above.
    DisableEmpty();
}

// Rebuilds both lists from fresh views, which discards what the two boxes showed. It has to run
// before ShowProfile, which looks the profile's template and list file up among these items.
void TStyleFrame::FillChoices() {
    TSuggestStyleTemplateView styles;
    StyleCombo->clear();
    for (const std::string& item : styles.Items)
        StyleCombo->addItem(Q(item));
    // The first template is preselected if there is one; an index of -1 means no choice.
    StyleCombo->setCurrentIndex(StyleCombo->count() > 0 ? 0 : -1);
    TSuggestVornListView lists;
    ListFileCombo->clear();
    for (const std::string& item : lists.Items)
        ListFileCombo->addItem(Q(item));
    // Adding the first item selected it, so the choice is taken back: no address list is
    // preselected.
    ListFileCombo->setCurrentIndex(-1);
}

// Writes the profile into the controls and enables them. Kinds and content parts are turned into
// combo indexes by the same family of helpers that ReadProfile uses for the way back.
void TStyleFrame::ShowProfile(const TNewsletterProfile& p) {
    NameEdit->setText(Q(p.FromName));
    FromAddressEdit->setText(Q(p.FromAddress));
    SenderAddressEdit->setText(Q(p.SenderAddress));
    ReplyToEdit->setText(Q(p.ReplyTo));
    ReturnPathEdit->setText(Q(p.ReturnPath));
    SubscribeEdit->setText(Q(p.Registrations.SubscribeAddress));
    UnsubscribeEdit->setText(Q(p.Registrations.UnsubscribeAddress));
    SubscriptionsCheckBox->setChecked(p.Registrations.Automated);
    DefaultCheckBox->setChecked(p.IsDefault);
    BookCombo->setCurrentIndex(BookIndexOfBookKind(p.BookKind));
    FilterCombo->setCurrentIndex(FilterIndexOfMergeKind(p.MergeKind));
    MarkupCombo->setCurrentIndex(ContentIndexOfParts({.Text = p.TextPart, .Html = p.HtmlPart}));
    // The template is resolved in steps: an exactly matching item, else an existing file shown by
    // its path, else the first item, else an empty box. With the items "A" and "B", a stored "B"
    // selects index 1, while a name that is neither listed nor on disk selects index 0, and
    // ReadProfile then returns "A".
    const int styleIndex = StyleCombo->findText(Q(p.DefaultTemplate), Qt::MatchExactly);
    if (styleIndex >= 0) {
        StyleCombo->setCurrentIndex(styleIndex);
    } else if (FileExistsOnDisk(p.DefaultTemplate)) {
        StyleCombo->setEditText(Q(p.DefaultTemplate));
    } else if (StyleCombo->count() > 0) {
        StyleCombo->setCurrentIndex(0);
    } else {
        StyleCombo->setEditText(QString());
    }
    const int listIndex = ListFileCombo->findText(Q(p.Registrations.ListFile), Qt::MatchExactly);
    if (listIndex >= 0) ListFileCombo->setCurrentIndex(listIndex);
    // Enables without emptying, so the values set above stay.
    SetEditable(true, false);
}

// Collects a new profile from the controls and leaves them unchanged. After EnableEmpty the choice
// boxes stand at -1 until the user picks something, so the index converters can be handed -1.
TNewsletterProfile TStyleFrame::ReadProfile() {
    TNewsletterProfile p;
    p.FromName = S(NameEdit);
    p.FromAddress = S(FromAddressEdit);
    p.SenderAddress = S(SenderAddressEdit);
    p.ReplyTo = S(ReplyToEdit);
    p.ReturnPath = S(ReturnPathEdit);
    p.MergeKind = MergeKindOfFilterIndex(FilterCombo->currentIndex());
    p.BookKind = BookKindOfBookIndex(BookCombo->currentIndex());
    const TContentParts parts = ContentPartsOfIndex(MarkupCombo->currentIndex());
    p.HtmlPart = parts.Html;
    p.TextPart = parts.Text;
    p.DefaultTemplate = StyleCombo->currentText().toStdString(); // whatever the markup
    p.Registrations.Automated = SubscriptionsCheckBox->isChecked();
    p.Registrations.SubscribeAddress = S(SubscribeEdit);
    p.Registrations.UnsubscribeAddress = S(UnsubscribeEdit);
    p.Registrations.ListFile = ListFileCombo->currentText().toStdString();
    p.IsDefault = DefaultCheckBox->isChecked();
    return p;
}

// Resets and enables independently, like two switches. With empty false the contents are not
// touched. The items of the combo boxes survive a reset, so FillChoices need not run again.
void TStyleFrame::SetEditable(bool enabled, bool empty) {
    for (QLineEdit* e : {NameEdit, ReturnPathEdit, FromAddressEdit, SenderAddressEdit, ReplyToEdit,
                         UnsubscribeEdit, SubscribeEdit}) {
        if (empty) e->clear();
        e->setEnabled(enabled);
    }
    for (QComboBox* box : {FilterCombo, BookCombo, StyleCombo, MarkupCombo, ListFileCombo}) {
        if (empty) {
            // Dropping the index covers a chosen item; an editable box may also hold typed text
            // that matches no item, so its edit text is cleared as well.
            box->setCurrentIndex(-1);
            if (box->isEditable()) box->setEditText(QString());
        }
        box->setEnabled(enabled);
    }
    StyleBtn->setEnabled(enabled);
    SubscriptionsCheckBox->setEnabled(enabled);
    if (empty) {
        DefaultCheckBox->setChecked(false);
        SubscriptionsCheckBox->setChecked(false);
    }
    DefaultCheckBox->setEnabled(enabled);
}

void TStyleFrame::StyleComboAltButtonClick() {
    // Calling an empty std::function would throw, so a missing chooser counts as a cancelled one.
    std::string path = ChooseFile ? ChooseFile(TemplateFolder,
                                               "Html Templates (*.html);;Style Sheets (*.css);;All Files (*)")
                                  : std::string();
    if (path.empty()) return;
    // This must come before StripStylingFolder, which works on path in place and may cut off the
    // very folder to be remembered.
    TemplateFolder = FolderOfPath(path);
    StripStylingFolder(path);
    StyleCombo->setEditText(Q(path));
}

// Index 1 becomes 2 because a styling template needs an HTML part to act on; indexes 0 and 2 stay
// as they are.
void TStyleFrame::StyleComboSelect() {
    if (MarkupCombo->currentIndex() == 1) MarkupCombo->setCurrentIndex(2);
}

} // namespace vorn
