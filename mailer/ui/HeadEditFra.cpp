// The composer's header and recipient editor: profile, kind of message, address book, the
// recipient lines with their suggestions and the address-book pick, subject, attachments,
// content type, style and account.

#include "mailer/ui/HeadEditFra.h"

#include "common/CellarUtils.h"
#include "common/QuellMod.h"
#include "common/SorvoFolder.h"
#include "common/SorvoSmoothScroll.h"
#include "common/StyleView.h"
#include "common/SuggestView.h"
#include "mailengine/NetFile.h"
#include "platform/addr/Outlook.h"
#include "platform/addr/WabUtils.h"
#include "platform/os/OsFiles.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/FileChooser.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace vorn {

namespace {

// Builds the form above a message and keeps its recipient lines, combo boxes and suggestion lists
// in step. A change of message kind or address book goes through KindsChanged or SetKinds to the
// block, which resets its lines and refills their fields. A field whose kinds differ from those
// last filled then calls back through OnChange to LineChanged, which reads the matching book. Book
// buttons run the other way, from line to block to frame, and the answer comes back in the block's
// VornbookState. Init has to run after construction, since it registers the first line and fills
// the book and style boxes.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

QComboBox* NewCombo(QWidget* parent, const char* name, bool editable) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(editable);
    // Without NoInsert, pressing Enter in an editable box would add the typed text to its list as
    // a new item.
    if (editable) box->setInsertPolicy(QComboBox::NoInsert);
    return box;
}

QPushButton* NewAltButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton("...", parent);
    button->setObjectName(name);
    button->setFixedWidth(button->fontMetrics().horizontalAdvance("...") + 16);
    return button;
}

// The names of a suggestion view, with the database lists' folder ids as item data.
void FillFromView(QComboBox* box, const TSuggestionsView& view, const std::vector<int32_t>* ids = nullptr) {
    for (size_t i = 0; i < view.Items.size(); ++i) {
        // The ids run parallel to the items. If there are fewer ids than items, the remaining rows
        // get no data instead of reading past the end of the vector.
        if (ids && i < ids->size())
            box->addItem(Q(view.Items[i]), QVariant(static_cast<int>((*ids)[i])));
        else
            box->addItem(Q(view.Items[i]));
    }
}

} // namespace

// Reads Qt's application-wide effect flag, so a change made through SetOn concerns the combo boxes
// of the whole program and not just this frame's.
bool TComboAnimationSetting::IsOn() const {
    return QApplication::isEffectEnabled(Qt::UI_AnimateCombo);
}

void TComboAnimationSetting::SetOn(bool on) {
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, on);
}

// ---- TRecipientLine ----------------------------------------------------------------------------

TRecipientLine::TRecipientLine(TRecipientBlock& block, int index, QWidget* panel, QComboBox* field,
                               QComboBox* value, QToolButton* altBtn)
    : Block(&block), Index(index), Panel(panel), FieldCombo(field), ValueCombo(value), AltBtn(altBtn) {}

// A box with no selected field gives an empty string, which matches none of the field names the
// block compares with.
std::string TRecipientLine::FieldText() const {
    return FieldCombo->currentIndex() < 0 ? std::string() : S(FieldCombo->currentText());
}

std::string TRecipientLine::ValueText() const {
    return S(ValueCombo->currentText());
}

// A text that equals a list item selects that item, so the row's data comes with it. Other texts
// are put in the edit part. The empty text takes the second path even when the list holds an empty
// item.
void TRecipientLine::SetValueText(const std::string& text) {
    int index = ValueCombo->findText(Q(text), Qt::MatchExactly);
    if (index >= 0 && !text.empty())
        ValueCombo->setCurrentIndex(index);
    else
        ValueCombo->setEditText(Q(text));
}

// Takes the book kind from the item's data and the line kind from its text, then reports a change
// if the pair differs from the one the value box was last filled for. Moving between two fields
// that give the same pair therefore reads no address book.
void TRecipientLine::FieldSelected() {
    int index = FieldCombo->currentIndex();
    if (index < 0) return;
    BookKind = static_cast<TBookKind>(FieldCombo->itemData(index).toInt());
    LineKind = LineKindOfField(FieldText());
    if ((BookKind != FilledBookKind || LineKind != FilledLineKind) && OnChange) OnChange(*this);
}

// When the index really changes, the box's signal runs FieldSelected before this returns, so the
// line's kinds and suggestions are already those of the new field.
bool TRecipientLine::SelectField(const std::string& field) {
    int index = FieldCombo->findText(Q(field), Qt::MatchExactly);
    if (index < 0) return false;
    FieldCombo->setCurrentIndex(index);
    return true;
}

// Looks for the name among the current suggestions first. Failing that, it moves to the first
// other "List:" or "Folder:" field and tries once more there. A name missing from that list too
// leaves the value as it was, with the new field selected.
void TRecipientLine::SelectListName(const std::string& name) {
    auto select = [this, &name] {
        int index = ValueCombo->findText(Q(name), Qt::MatchExactly);
        if (index < 0) return false;
        ValueCombo->setCurrentIndex(index);
        return true;
    };
    if (select()) return;
    for (int i = 0; i < FieldCombo->count(); ++i) {
        if (i == FieldCombo->currentIndex()) continue;
        const QString item = FieldCombo->itemText(i);
        if (item == "List:" || item == "Folder:") {
            // Selecting the field runs FieldSelected synchronously, and through it the refill of
            // the value box. The second search below depends on that new list being in place.
            FieldCombo->setCurrentIndex(i);
            select();
            return;
        }
    }
}

// Without a selected field the line has no valid kinds to choose a book by, so the click does
// nothing.
void TRecipientLine::AltButtonClick() {
    if (FieldCombo->currentIndex() >= 0) Block->PickForLine(*this);
}

// ---- TRecipientBlock ---------------------------------------------------------------------------

TRecipientBlock::TRecipientBlock(THeadEditFrame& frame, QScrollArea* scrollBox)
    : FFrame(&frame), FScrollBox(scrollBox) {
    FHost = new QWidget(scrollBox);
    FHost->setObjectName("RecipientLines");
    FHost->setAutoFillBackground(true);
    FHost->setBackgroundRole(QPalette::Base);
    FLayout = new QVBoxLayout(FHost);
    FLayout->setContentsMargins(2, 2, 2, 2);
    FLayout->setSpacing(2);
    // The stretch stays last in the layout and pushes the lines to the top. AddNewLine inserts its
    // panel just before it.
    FLayout->addStretch(1);
    scrollBox->setWidget(FHost);
    scrollBox->setWidgetResizable(true);
}

TRecipientBlock::~TRecipientBlock() = default;

// Appends without clearing, so the caller empties the box first when refilling. The book kind
// stored with the item is what FieldSelected reads back later.
void TRecipientBlock::FillFieldItems(QComboBox* field) {
    for (const std::string& item : FieldItems(FHeaderType, FBookKind))
        field->addItem(Q(item), QVariant(static_cast<int>(FBookKind)));
}

// The line's position goes into the choice, so two lines of one block can start with different
// fields. The item count is passed along, which means the box must be filled before this is
// called.
int TRecipientBlock::DefaultField(QComboBox* field, int lineIndex) {
    return DefaultFieldIndex(FHeaderType, lineIndex, field->count());
}

void TRecipientBlock::SetupFieldCombo(QComboBox* field) {
    field->setEditable(false);
}

// Has to run before AddLine: a combo box has no line edit until it is editable, and AddLine
// connects to that line edit's returnPressed.
void TRecipientBlock::SetupValueCombo(QComboBox* value) {
    value->setEditable(true);
    value->setInsertPolicy(QComboBox::NoInsert);
    value->setDuplicatesEnabled(true);
}

TRecipientLine& TRecipientBlock::AddLine(QWidget* panel, QComboBox* field, QComboBox* value,
                                         QToolButton* altBtn, const TRecipientLine* suggestionsOf) {
    // Taken before the line is stored, so it equals the line's position in FLines. It stays right
    // for the Enter handler because ResetLines removes lines from the end.
    const int index = LineCount();
    auto owned = std::make_unique<TRecipientLine>(*this, index, panel, field, value, altBtn);
    // The line lives on the heap behind its unique_ptr, so this reference, which the handlers
    // below capture, still points to it after FLines grows and moves its pointers.
    TRecipientLine& line = *owned;
    value->setProperty("tag", index);
    if (field->count() == 0) FillFieldItems(field);
    // Filling and selecting happen before the signal is connected. FieldSelected thus does not run
    // halfway through the setup, when OnChange is still unset; the explicit call at the end does
    // the work once.
    if (field->currentIndex() < 0) field->setCurrentIndex(DefaultField(field, index));
    QObject::connect(field, &QComboBox::currentIndexChanged, field, [&line] { line.FieldSelected(); });
    QObject::connect(altBtn, &QToolButton::clicked, altBtn, [&line] { line.AltButtonClick(); });
    QObject::connect(value->lineEdit(), &QLineEdit::returnPressed, value,
                     [this, index] { EnterPressed(index); });
    FFrame->WatchBigCombo(value);
    line.OnChange = [this](TRecipientLine& changed) { FFrame->LineChanged(changed); };
    // A line added while the block is locked starts out disabled like the others; EnableLines
    // keeps the state in FEnabled for this.
    field->setEnabled(FEnabled);
    value->setEnabled(FEnabled);
    FLines.push_back(std::move(owned));
    if (suggestionsOf) {
        // The value box already holds that line's suggestions: no second read of the source.
        line.FilledBookKind = suggestionsOf->FilledBookKind;
        // Both kinds must be copied before FieldSelected runs. If they match the new line's own
        // kinds, it sees nothing to refill; if they differ, the suggestions are read as usual.
        line.FilledLineKind = suggestionsOf->FilledLineKind;
    }
    // For a line without a model to copy from, this is the call that fills the suggestions and
    // sets the visibility of the book button.
    line.FieldSelected();
    return line;
}

// Makes the new line a copy of the last one: same field items and selection, same suggestions,
// empty value. Copying the rows spares a read of the address book. The first line has no
// predecessor here, and AddLine then fills the fields itself.
TRecipientLine& TRecipientBlock::AddNewLine() {
    auto* panel = new QWidget(FHost);
    panel->setObjectName("LinePanel");
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* field = new QComboBox(panel);
    field->setObjectName("FieldCombo");
    auto* value = new QComboBox(panel);
    value->setObjectName("ValueCombo");
    auto* altBtn = new QToolButton(panel);
    altBtn->setObjectName("AltBtn");
    altBtn->setText("...");
    SetupFieldCombo(field);
    SetupValueCombo(value);
    row->addWidget(field);
    row->addWidget(value, 1);
    row->addWidget(altBtn);
    const TRecipientLine* last = FLines.empty() ? nullptr : FLines.back().get();
    if (last) {
        field->setMinimumWidth(last->FieldCombo->minimumWidth());
        for (int i = 0; i < last->FieldCombo->count(); ++i)
            field->addItem(last->FieldCombo->itemText(i), last->FieldCombo->itemData(i));
        // The new line continues with the field of the line above, so a user entering several
        // "Cc:" addresses need not choose the field again. AddLine leaves this selection alone, as
        // its default applies to an index below zero.
        field->setCurrentIndex(last->FieldCombo->currentIndex());
        for (int i = 0; i < last->ValueCombo->count(); ++i)
            value->addItem(last->ValueCombo->itemText(i), last->ValueCombo->itemData(i));
        // Adding items to an empty combo box selects the first one, so the selection and the text
        // are cleared after the copy.
        value->setCurrentIndex(-1);
        value->setEditText(QString());
        // The button's visibility is otherwise set in LineChanged, which does not run when the
        // kinds match the copied ones. isHidden is used because isVisible would also be false
        // while the window itself is not shown.
        altBtn->setVisible(!last->AltBtn->isHidden());
    } else {
        field->setMinimumWidth(90);
    }
    // The last layout entry is the stretch. With two lines in place the count is 3, so the new
    // panel goes in at index 2, below both lines and above the stretch.
    FLayout->insertWidget(FLayout->count() - 1, panel);
    TRecipientLine& line = AddLine(panel, field, value, altBtn, last);
    // The layout has not placed the new panel yet, so scrolling waits for the event loop. By then
    // the scroll box or the panel may be gone, which the two guarded pointers detect.
    QPointer<QScrollArea> scroll(FScrollBox);
    QPointer<QWidget> shown(panel);
    QMetaObject::invokeMethod(
        FScrollBox,
        [scroll, shown] {
            if (scroll && shown) scroll->ensureWidgetVisible(shown);
        },
        Qt::QueuedConnection);
    return line;
}

void TRecipientBlock::EnterPressed(int index) {
    if (index == LineCount() - 1) AddNewLine();
    if (index + 1 < LineCount()) Line(index + 1).ValueCombo->setFocus();
}

// Goes back to at most two lines with empty values. The fields of the lines that stay keep their
// selection and suggestions; SetKinds calls RefillFieldItems afterwards to change those.
void TRecipientBlock::ResetLines() {
    while (FLines.size() > 2) {
        QWidget* panel = FLines.back()->Panel;
        // Frees the line object at once, while its widgets live on until deleteLater takes effect.
        // A caller must not use a reference to a line beyond the second after a reset.
        FLines.pop_back();
        FLayout->removeWidget(panel);
        panel->hide();
        // Later: the reset may run inside a signal of one of the panel's boxes.
        panel->deleteLater();
    }
    for (auto& line : FLines) {
        line->ValueCombo->setCurrentIndex(-1);
        line->ValueCombo->setEditText(QString());
    }
}

// Puts the default field back on the lines and leaves their values in place. PickForLine uses it
// for that reason without losing what was typed.
void TRecipientBlock::RefillFieldItems() {
    for (int i = LineCount() - 1; i >= 0; --i) {
        TRecipientLine& line = Line(i);
        {
            // Clearing, filling and selecting would each raise an index change and could start a
            // refill for a passing state. With the signals held back, the single FieldSelected
            // call below sees the final field.
            QSignalBlocker block(line.FieldCombo);
            line.FieldCombo->clear();
            FillFieldItems(line.FieldCombo);
            line.FieldCombo->setCurrentIndex(DefaultField(line.FieldCombo, i));
        }
        line.FieldSelected();
    }
}

// Equal kinds return early, which keeps the typed recipients when a caller sets what is already
// set. A real change empties the values and cuts the block to two lines.
void TRecipientBlock::SetKinds(TMergeKind headerType, TBookKind bookKind) {
    if (headerType == FHeaderType && bookKind == FBookKind) return;
    // Both kinds are stored before the refill because FillFieldItems and DefaultField read them.
    // Resetting the lines first means that suggestions are not read for lines about to be removed.
    FHeaderType = headerType;
    FBookKind = bookKind;
    ResetLines();
    RefillFieldItems();
}

void TRecipientBlock::EnableLines(bool enabled) {
    FEnabled = enabled;
    for (auto& line : FLines) {
        line->FieldCombo->setEnabled(enabled);
        line->ValueCombo->setEnabled(enabled);
    }
}

// A value of blanks alone does not count, in line with GetRecipients, which leaves such values
// out.
bool TRecipientBlock::HasToCcBcc() {
    for (auto& line : FLines) {
        const std::string field = line->FieldText();
        if ((field == "To:" || field == "Cc:" || field == "Bcc:") && !TrimText(line->ValueText()).empty())
            return true;
    }
    return false;
}

// Compares the shown field name and not the line's stored kind. Kinds other than list, file and
// folder have no name here and give false, whatever the lines contain.
bool TRecipientBlock::HasLineOfKind(TLineKind kind) {
    const char* field = kind == lkList     ? "List:"
                        : kind == lkFile   ? "File:"
                        : kind == lkFolder ? "Folder:"
                                           : nullptr;
    if (!field) return false;
    for (auto& line : FLines)
        if (line->FieldText() == field && !TrimText(line->ValueText()).empty()) return true;
    return false;
}

// Takes the first line whose value is empty, untrimmed, so a line holding a blank is not free. If
// there is none it adds a line, which means the result is a valid line even in a full block.
TRecipientLine& TRecipientBlock::FindFreeLine() {
    for (auto& line : FLines)
        if (line->ValueText().empty()) return *line;
    return AddNewLine();
}

void TRecipientBlock::SetRecipients(const std::string& field, const std::vector<std::string>& values) {
    const std::vector<std::string> items = FieldItems(FHeaderType, FBookKind);
    // A field these lines cannot show would put its values under another field's name.
    if (std::find(items.begin(), items.end(), field) == items.end()) return;
    for (const std::string& value : values) {
        TRecipientLine& line = FindFreeLine();
        // The field comes before the value: selecting it may refill the suggestions, and
        // SetValueText searches that list for a matching item.
        line.SelectField(field);
        line.SetValueText(value);
    }
}

// Collects the trimmed values in line order and leaves out empty ones. The vector is cleared
// first, so on false it is empty and holds nothing from an earlier call.
bool TRecipientBlock::GetRecipients(const std::string& field, std::vector<std::string>& values) {
    values.clear();
    for (auto& line : FLines) {
        if (line->FieldText() != field) continue;
        std::string value = TrimText(line->ValueText());
        if (!value.empty()) values.push_back(std::move(value));
    }
    return !values.empty();
}

// The text is assigned even when there are no recipients; the result tells the caller whether any
// value went into it.
bool TRecipientBlock::JoinRecipients(const std::string& field, int mode, std::string& text) {
    std::vector<std::string> values;
    bool any = GetRecipients(field, values);
    text = JoinValues(values, mode);
    return any;
}

void TRecipientBlock::PickForLine(TRecipientLine& line) {
    // Cleared before the pick so that the flags tested below come from this pick and not from an
    // earlier one.
    VornbookState.Clear();
    if (!OnPick || !OnPick(line, VornbookState)) return;
    if (VornbookState.BookChanged) {
        // The book switch frees lines, perhaps this one: it runs once the pick has returned.
        QPointer<THeadEditFrame> frame(FFrame);
        // BookChosen reads VornbookState when the event loop gets to it. The state therefore lives
        // in the block and not in a local of this method.
        QMetaObject::invokeMethod(
            FFrame,
            [frame] {
                if (frame) frame->BookChosen();
            },
            Qt::QueuedConnection);
    }
    if (VornbookState.ListChanged) {
        // The refill sets the lines back to their default fields, and the list name is looked up
        // after that. In the other order the selected field would be lost again.
        RefillFieldItems();
        // The program may have made the list just now: the suggestions are read again.
        FFrame->LineChanged(line);
        line.SelectListName(VornbookState.ListName);
    }
}

// ---- THeadEditFrame ----------------------------------------------------------------------------

THeadEditFrame::THeadEditFrame(QWidget* parent) : QWidget(parent) {
    setObjectName("HeadEditFrame");
    // The address book program is expected in the same folder as this application.
    VornbookProgram = S(QCoreApplication::applicationDirPath()) + "/Vornbook";
    ListFileFolder = DelimitedAddressFolder;
    TemplateFolder = PageTemplatesFolder;

    auto* topPanel = new QWidget(this);
    topPanel->setObjectName("TopPanel");
    ProfileCombo = NewCombo(topPanel, "ProfileCombo", false);
    ProfileAltBtn = NewAltButton(topPanel, "ProfileAltBtn");
    FilterCombo = NewCombo(topPanel, "FilterCombo", false);
    FilterCombo->addItems({"Newsletter Mailing", "Regular Email"});
    // No kind of message is chosen at the start. The signals are connected further down, so these
    // first selections do not reach KindsChanged.
    FilterCombo->setCurrentIndex(-1);
    BookCombo = NewCombo(topPanel, "BookCombo", false);
    auto* top = new QHBoxLayout(topPanel);
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(new QLabel("Profile:", topPanel));
    top->addWidget(ProfileCombo, 2);
    top->addWidget(ProfileAltBtn);
    top->addSpacing(8);
    top->addWidget(new QLabel("Send:", topPanel));
    top->addWidget(FilterCombo, 1);
    top->addSpacing(8);
    top->addWidget(new QLabel("Address Book:", topPanel));
    top->addWidget(BookCombo, 2);

    auto* mainPanel = new QWidget(this);
    mainPanel->setObjectName("MainPanel");
    ElScrollBox1 = new QScrollArea(mainPanel);
    ElScrollBox1->setObjectName("ElScrollBox1");
    ElScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ElScrollBox1->setBackgroundRole(QPalette::Base);
    SubjectEdit = new QLineEdit(mainPanel);
    SubjectEdit->setObjectName("SubjectEdit");
    auto* subjectRow = new QHBoxLayout;
    subjectRow->addWidget(new QLabel("Subject:", mainPanel));
    subjectRow->addWidget(SubjectEdit, 1);
    auto* mainLayout = new QVBoxLayout(mainPanel);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addWidget(ElScrollBox1, 1);
    mainLayout->addLayout(subjectRow);

    auto* attachmentPanel = new QWidget(this);
    attachmentPanel->setObjectName("AttachmentPanel");
    AttachmentBtn = new QPushButton("Attach File", attachmentPanel);
    AttachmentBtn->setObjectName("AttachmentBtn");
    AttListBox = new QListWidget(attachmentPanel);
    AttListBox->setObjectName("AttListBox");
    auto* attachments = new QVBoxLayout(attachmentPanel);
    attachments->setContentsMargins(0, 0, 0, 0);
    attachments->addWidget(AttachmentBtn);
    attachments->addWidget(AttListBox, 1);
    attachmentPanel->setFixedWidth(170);
    // The list follows the recipient block's height rather than setting it.
    AttListBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);

    auto* middle = new QHBoxLayout;
    middle->addWidget(mainPanel, 1);
    middle->addWidget(attachmentPanel);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    ContentTypeCombo = NewCombo(BottomPanel, "ContentTypeCombo", false);
    for (const char* item : ContentTypeItems)
        ContentTypeCombo->addItem(item);
    ContentTypeCombo->setCurrentIndex(-1);
    StyleCombo = NewCombo(BottomPanel, "StyleCombo", true);
    StyleAltBtn = NewAltButton(BottomPanel, "StyleAltBtn");
    AccountCombo = NewCombo(BottomPanel, "AccountCombo", false);
    AccountCombo->setMinimumWidth(150);
    AccountAltBtn = NewAltButton(BottomPanel, "AccountAltBtn");
    auto* bottom = new QHBoxLayout(BottomPanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(ContentTypeCombo);
    bottom->addSpacing(8);
    bottom->addWidget(new QLabel("Template or webpage:", BottomPanel));
    bottom->addWidget(StyleCombo, 1);
    bottom->addWidget(StyleAltBtn);
    bottom->addSpacing(8);
    bottom->addWidget(new QLabel("Server:", BottomPanel));
    bottom->addWidget(AccountCombo);
    bottom->addWidget(AccountAltBtn);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(topPanel);
    layout->addLayout(middle, 1);
    layout->addWidget(BottomPanel);

    // The design-time first line; Init registers it.
    FFirstPanel = new QWidget;
    // The panel has no parent until Init places it in the scroll box; until then the destructor is
    // responsible for it.
    FFirstPanel->setObjectName("LinePanel");
    FFirstField = new QComboBox(FFirstPanel);
    FFirstField->setObjectName("FieldCombo");
    FFirstField->setMinimumWidth(90);
    FFirstValue = new QComboBox(FFirstPanel);
    FFirstValue->setObjectName("ValueCombo");
    FFirstAlt = new QToolButton(FFirstPanel);
    FFirstAlt->setObjectName("AltBtn");
    FFirstAlt->setText("...");
    auto* row = new QHBoxLayout(FFirstPanel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(FFirstField);
    row->addWidget(FFirstValue, 1);
    row->addWidget(FFirstAlt);

    // Needs the scroll box to exist, since the block's constructor installs its own host widget
    // there. Init later finds that host through ElScrollBox1->widget().
    FBlock = std::make_unique<TRecipientBlock>(*this, ElScrollBox1);
    FBlock->OnPick = [this](TRecipientLine& line, TVornbookState& state) {
        return PickFromAddressBook(line, state);
    };

    // These two signals also fire when code changes the selection. SetKinds holds them off with
    // FSuppressKinds while it sets both boxes.
    connect(FilterCombo, &QComboBox::currentIndexChanged, this, [this] { KindsChanged(); });
    connect(BookCombo, &QComboBox::currentIndexChanged, this, [this] { KindsChanged(); });
    // Only the user's choice: a draft selecting its profile must not apply that profile's defaults.
    connect(ProfileCombo, &QComboBox::activated, this, [this] {
        if (OnProfileChanged) OnProfileChanged();
    });
    connect(ProfileAltBtn, &QPushButton::clicked, this, [this] {
        if (OnProfileAltClick) OnProfileAltClick();
    });
    connect(AccountAltBtn, &QPushButton::clicked, this, [this] {
        if (OnAccountAltClick) OnAccountAltClick();
    });
    connect(ContentTypeCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (OnContentTypeChanged) OnContentTypeChanged();
    });
    // Selecting a template while the content type has no html part switches the content type to
    // entry 1. SetContent blocks this box's signals, so loading a message without html keeps its
    // own content type.
    connect(StyleCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (!ContentParts().Html) ContentTypeCombo->setCurrentIndex(1);
    });
    connect(StyleAltBtn, &QPushButton::clicked, this, [this] { StyleComboAltButtonClick(); });
    connect(AttachmentBtn, &QPushButton::clicked, this, [this] { AttachmentBtnClick(); });
    AttListBox->installEventFilter(this);
    // The profile box gets the same scrolling treatment as the value boxes. It belongs to no
    // recipient line, so RefreshListSuggestions finds no match for it and does nothing.
    WatchBigCombo(ProfileCombo);
}

THeadEditFrame::~THeadEditFrame() {
    // The lines' widgets go while the block they call into still lives; no handler of this
    // frame runs once its members are gone.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    // Restore first, then unregister: the registered setting is a member of this frame and must
    // not be reachable after the frame is gone.
    SmoothScrollRestore();
    SetSmoothScrollSetting(nullptr);
    if (FFirstPanel && !FFirstPanel->parent()) delete FFirstPanel; // Init never ran
    // Left to the base class, the scroll box would be deleted after this class's members, the
    // block among them. Deleting it here keeps the order the comment above asks for.
    delete ElScrollBox1;
    ElScrollBox1 = nullptr;
}

void THeadEditFrame::WatchBigCombo(QComboBox* box) {
    box->installEventFilter(this);
}

bool THeadEditFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == AttListBox && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            // Deleting an item takes it out of its list widget, and with no current item the
            // delete of a null pointer has no effect. The key counts as handled in both cases.
            delete AttListBox->currentItem();
            return true;
        }
    } else if (qobject_cast<QComboBox*>(watched)) {
        // Smooth scrolling makes a long drop-down list crawl.
        if (event->type() == QEvent::FocusIn) {
            SmoothScrollOff();
            // Back from its own drop-down list the box keeps what it offered.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                RefreshListSuggestions(static_cast<QComboBox*>(watched));
        } else if (event->type() == QEvent::FocusOut) {
            SmoothScrollRestore();
        }
    }
    // Focus changes are just observed here; the box still gets the event and handles it as usual.
    return QWidget::eventFilter(watched, event);
}

// Can be called again: the book and style boxes are rebuilt, while the first two lines are added
// just once, as the line count is checked.
void THeadEditFrame::Init() {
    SetSmoothScrollSetting(&FComboAnimation);
    FillBookCombo();
    FillStyleCombo();
    if (FFirstPanel && FBlock->LineCount() == 0) {
        FFirstPanel->setParent(ElScrollBox1->widget());
        static_cast<QVBoxLayout*>(ElScrollBox1->widget()->layout())->insertWidget(0, FFirstPanel);
        // Both setup calls precede AddLine, which needs the value box to be editable. The first
        // line then reads its suggestions, and AddNewLine copies them to the second.
        FBlock->SetupFieldCombo(FFirstField);
        FBlock->SetupValueCombo(FFirstValue);
        FBlock->AddLine(FFirstPanel, FFirstField, FFirstValue, FFirstAlt);
        FBlock->AddNewLine();
        const int lineHeight = FFirstPanel->sizeHint().height();
        // Two lines and a half: a third line shows that the block scrolls.
        ElScrollBox1->setMinimumHeight(2 * lineHeight + lineHeight / 2 + 8 + 2 * ElScrollBox1->frameWidth());
    }
}

// The kind travels as item data because positions shift: without the "Sorvo" entry the text files
// stand at index 0 and not 1. Signals are blocked so that rebuilding the list does not reset the
// recipient lines through KindsChanged.
void THeadEditFrame::FillBookCombo() {
    QSignalBlocker block(BookCombo);
    BookCombo->clear();
    if (PersonalConfigUsed) BookCombo->addItem("Sorvo", QVariant(static_cast<int>(bkSorvo)));
    BookCombo->addItem("Vorn / Text Files (CSV/TSV)", QVariant(static_cast<int>(bkDsv)));
    BookCombo->addItem("Outlook Express (WAB)", QVariant(static_cast<int>(bkWab)));
    if (OutlookAvailable) BookCombo->addItem("MS Office Outlook", QVariant(static_cast<int>(bkOutlook)));
    BookCombo->setCurrentIndex(-1);
}

void THeadEditFrame::FillStyleCombo() {
    QSignalBlocker block(StyleCombo);
    StyleCombo->clear();
    try {
        TSuggestStyleTemplateView view;
        FillFromView(StyleCombo, view);
    } catch (const std::exception& e) {
        // A failure to read the templates is reported and does not stop the frame from opening.
        // The selection below copes with an empty box.
        ShowMessageLater(e.what());
    }
    StyleCombo->setCurrentIndex(StyleCombo->count() > 0 ? 0 : -1);
}

// Empties recipients, subject and attachments. Profile, kind of message, book, content type, style
// and account keep their selection, as do the fields of the remaining lines.
void THeadEditFrame::Clear() {
    FBlock->ResetLines();
    SubjectEdit->clear();
    AttListBox->clear();
}

// Covers the choices that decide who receives the message and under which profile. Subject,
// attachments, content type, style and account are left as they are.
void THeadEditFrame::SetLocked(bool locked) {
    ProfileCombo->setEnabled(!locked);
    FilterCombo->setEnabled(!locked);
    BookCombo->setEnabled(!locked);
    FBlock->EnableLines(!locked);
}

// With no book selected, or with item data outside the known range, BookKind keeps the default of
// THeadKinds. An unselected filter box passes -1 on to HeaderTypeOfFilterIndex.
THeadKinds THeadEditFrame::GetKinds() {
    THeadKinds kinds{.HeaderType = HeaderTypeOfFilterIndex(FilterCombo->currentIndex())};
    int index = BookCombo->currentIndex();
    if (index >= 0) {
        int kind = BookCombo->itemData(index).toInt();
        if (kind >= bkSorvo && kind <= bkOutlook) kinds.BookKind = static_cast<TBookKind>(kind);
    }
    return kinds;
}

// Changing the boxes one after the other would call KindsChanged between them with the new kind of
// message and the old book, and the lines would be reset for a pair nobody asked for. The block
// gets the final pair directly, and the flag silences both boxes.
void THeadEditFrame::SetKinds(TMergeKind headerType, TBookKind bookKind) {
    FSuppressKinds = true;
    FBlock->SetKinds(headerType, bookKind);
    int filter = FilterIndexOfHeaderType(headerType);
    // An index the filter box does not offer is shown as no selection, while the block still works
    // with the requested kind.
    FilterCombo->setCurrentIndex(filter < FilterCombo->count() ? filter : -1);
    // Stays -1 for a kind out of range, and findData also gives -1 for a book that FillBookCombo
    // left out, such as Outlook where it is not available.
    int book = -1;
    if (bookKind >= bkSorvo && bookKind <= bkOutlook)
        book = BookCombo->findData(QVariant(static_cast<int>(bookKind)));
    BookCombo->setCurrentIndex(book);
    FSuppressKinds = false;
}

void THeadEditFrame::KindsChanged() {
    if (FSuppressKinds) return;
    const THeadKinds kinds = GetKinds();
    FBlock->SetKinds(kinds.HeaderType, kinds.BookKind);
}

namespace {

// The title is written even when the result is false, and is then empty. An editable box gets the
// trimmed text back, so it shows what the caller works with.
bool TrimmedTitle(QComboBox* box, std::string& title) {
    title = TrimText(S(box->currentText()));
    if (box->isEditable()) box->setEditText(Q(title));
    return !title.empty();
}

// The match is exact and case-sensitive. An unknown title returns false and leaves the current
// selection alone, so the caller can decide on a fallback.
bool SelectTitle(QComboBox* box, const std::string& title) {
    int index = box->findText(Q(title), Qt::MatchExactly);
    if (index < 0) return false;
    box->setCurrentIndex(index);
    return true;
}

} // namespace

bool THeadEditFrame::GetAccountTitle(std::string& title) {
    return TrimmedTitle(AccountCombo, title);
}

bool THeadEditFrame::GetProfileTitle(std::string& title) {
    return TrimmedTitle(ProfileCombo, title);
}

bool THeadEditFrame::SelectAccount(const std::string& title) {
    return SelectTitle(AccountCombo, title);
}

bool THeadEditFrame::SelectProfile(const std::string& title) {
    return SelectTitle(ProfileCombo, title);
}

// Prefers the entry whose item data is 1 and falls back to the first. OnProfileChanged does not
// run, since it is tied to activated, which Qt raises for the user's choice alone.
void THeadEditFrame::SelectDefaultProfile() {
    if (ProfileCombo->count() == 0) return;
    int index = ProfileCombo->findData(QVariant(1));
    ProfileCombo->setCurrentIndex(index >= 0 ? index : 0);
}

// FProfileDefaults is read by the position in the profile box, so the two must be filled in the
// same order. A position beyond its end is ignored. If the profile brings other kinds, SetKinds
// empties the recipient lines.
void THeadEditFrame::ApplyProfileDefaults() {
    int index = ProfileCombo->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= FProfileDefaults.size()) return;
    const TDefaultNewsletter& defaults = FProfileDefaults[static_cast<size_t>(index)];
    SetKinds(defaults.MergeKind, defaults.BookKind);
    SetContent({.Parts = {.Text = defaults.TextPart, .Html = defaults.HtmlPart},
                .StylingFile = defaults.DefaultTemplate});
}

// The styling file is reported just for content with an html part; otherwise it is empty, even
// though the box may still show a template.
THeadContent THeadEditFrame::GetContent() {
    const TContentParts parts = ContentParts();
    return {.Parts = parts, .StylingFile = parts.Html ? S(StyleCombo->currentText()) : std::string()};
}

TContentParts THeadEditFrame::ContentParts() {
    return ContentPartsOfIndex(ContentTypeCombo->currentIndex());
}

void THeadEditFrame::SetContent(const THeadContent& content) {
    ContentTypeCombo->setCurrentIndex(ContentIndexOfParts(content.Parts));
    const std::string& stylingFile = content.StylingFile;
    // Blocked so that selecting a template below does not run the handler that would change the
    // content type set just above.
    QSignalBlocker block(StyleCombo);
    int index = StyleCombo->findText(Q(stylingFile), Qt::MatchExactly);
    // The order of the cases matters: a known template wins, then a file on disk or a web address
    // is kept as typed text. Another name, for example a template file deleted since the draft was
    // saved, falls back to the first template, or to an empty box when there are none.
    if (index >= 0) {
        StyleCombo->setCurrentIndex(index);
    } else if (FileExistsOnDisk(stylingFile) || IsWebAddress(stylingFile)) {
        StyleCombo->setCurrentIndex(-1);
        StyleCombo->setEditText(Q(stylingFile));
    } else if (StyleCombo->count() > 0) {
        StyleCombo->setCurrentIndex(0);
    } else {
        StyleCombo->setEditText(QString());
    }
}

std::string THeadEditFrame::GetStylePath() {
    int index = StyleCombo->currentIndex();
    // A text typed over the box is no selected item, whatever the box's index still says.
    if (index < 0 || StyleCombo->itemText(index) != StyleCombo->currentText())
        return S(StyleCombo->currentText());
    // Reached when the shown text is still that of the selected item, so the item's name can be
    // turned into a path. Typed paths and web addresses were returned unchanged above.
    return StylePathOfItem(S(StyleCombo->itemText(index)));
}

bool THeadEditFrame::GetRecipients(const std::string& field, std::vector<std::string>& values) {
    return FBlock->GetRecipients(field, values);
}

void THeadEditFrame::SetRecipients(const std::string& field, const std::vector<std::string>& values) {
    FBlock->SetRecipients(field, values);
}

bool THeadEditFrame::JoinRecipients(const std::string& field, int mode, std::string& text) {
    return FBlock->JoinRecipients(field, mode, text);
}

bool THeadEditFrame::HasToCcBcc() {
    return FBlock->HasToCcBcc();
}

bool THeadEditFrame::HasListLine() {
    return FBlock->HasLineOfKind(lkList);
}

bool THeadEditFrame::HasFileLine() {
    return FBlock->HasLineOfKind(lkFile);
}

bool THeadEditFrame::HasFolderLine() {
    return FBlock->HasLineOfKind(lkFolder);
}

std::string THeadEditFrame::GetSubject() {
    return S(SubjectEdit->text());
}

void THeadEditFrame::SetSubject(const std::string& subject) {
    SubjectEdit->setText(Q(subject));
}

// Returns the full paths kept in the item data; the visible text is just the file name and would
// not locate the file. False means there are no attachments.
bool THeadEditFrame::GetAttachments(std::vector<std::string>& paths) {
    paths.clear();
    for (int i = 0; i < AttListBox->count(); ++i)
        paths.push_back(S(AttListBox->item(i)->data(Qt::UserRole).toString()));
    return !paths.empty();
}

void THeadEditFrame::SetAttachments(const std::vector<std::string>& paths) {
    AttListBox->clear();
    for (const std::string& path : paths)
        AddAttachment(path);
}

void THeadEditFrame::AddAttachment(const std::string& path) {
    // Shown by file name; the item keeps the whole path.
    auto* item = new QListWidgetItem(Q(FileNameOfPath(path)), AttListBox);
    // The constructor above has already put the item in the list. Paths are not compared with
    // earlier ones, so adding a file twice gives two rows.
    item->setData(Qt::UserRole, Q(path));
    item->setToolTip(Q(path));
}

// The 8 pixels are the left and right margins of 4 set in the constructor. A bottom row wanting
// 800 gives 808; one wanting 700 gives 708, and the minimum of 760 applies.
int THeadEditFrame::PreferredWidth() {
    return std::max(760, BottomPanel->sizeHint().width() + 8);
}

// ---- Suggestions and the address-book pick ----------------------------------------------------

void THeadEditFrame::LineChanged(TRecipientLine& line) {
    QComboBox* box = line.ValueCombo;
    // Saved first because clearing an editable combo box also empties its edit text.
    const QString text = box->currentText();
    {
        // Without the blocker, clearing and refilling would send index and text changes for every
        // passing state of the box.
        QSignalBlocker block(box);
        box->clear();
        try {
            switch (SuggestSourceFor(line.BookKind, line.LineKind)) {
            case TSuggestSource::None:
                break;
            case TSuggestSource::SorvoList:
                if (QuellModule) {
                    // Opened for the fill and closed after, unless someone has it open already.
                    const bool wasOpen = QuellModule->FolderTable.Active();
                    if (!wasOpen) QuellModule->OpenAddressTables(TablesFolder);
                    // The guard closes the tables on an exception too. The view is declared after
                    // it and so is destroyed before the tables close.
                    const TScopeExit close([module = QuellModule, wasOpen] {
                        if (!wasOpen) module->CloseTables();
                    });
                    TSuggestSorvoListView view(*QuellModule);
                    FillFromView(box, view, &view.FolderIds);
                }
                break;
            case TSuggestSource::VornAuthor:
                FillFromView(box, TSuggestVornAuthorView());
                break;
            case TSuggestSource::VornList:
                FillFromView(box, TSuggestVornListView());
                break;
            case TSuggestSource::VornFile:
                FillFromView(box, TSuggestVornFileView());
                break;
            case TSuggestSource::WabAuthor:
            case TSuggestSource::WabList:
            case TSuggestSource::WabFolder: {
                std::string folder;
                // Having no such book is no error: the list stays empty and no message appears.
                if (!WabBookExists(StateIniFile, folder)) break;
                TWAB book(folder);
                auto source = SuggestSourceFor(line.BookKind, line.LineKind);
                if (source == TSuggestSource::WabAuthor)
                    FillFromView(box, TSuggestWabAuthorView(&book));
                else if (source == TSuggestSource::WabList)
                    FillFromView(box, TSuggestWabListView(&book));
                else
                    FillFromView(box, TSuggestWabFolderView(&book));
                break;
            }
            case TSuggestSource::OutlookAuthor:
                FillFromView(box, TSuggestOutlookAuthorView());
                break;
            case TSuggestSource::OutlookList:
                FillFromView(box, TSuggestOutlookListView());
                break;
            case TSuggestSource::OutlookFolder:
                FillFromView(box, TSuggestOutlookFolderView());
                break;
            }
        } catch (const std::exception& e) {
            // A book that cannot be read offers nothing; the user learns why.
            ShowMessageLater("Could not read the address book: " + UserErrorText(e));
        }
        // The refill keeps what the user typed.
        box->setCurrentIndex(-1);
        box->setEditText(text);
    }
    // Needed on each change of kind, since the button depends on both the book and the field.
    // AddNewLine copies the visibility for lines that skip this method.
    line.AltBtn->setVisible(ShowsBookButton(line.BookKind, line.LineKind));
    // Recorded after a failed read as well. FieldSelected then sees matching kinds and does not
    // repeat the read and its message until the field or book changes.
    line.FilledBookKind = line.BookKind;
    line.FilledLineKind = line.LineKind;
}

void THeadEditFrame::RefreshListSuggestions(QComboBox* valueBox) {
    // List files come and go while the window is open (the address book program, the file
    // manager); reading their folder again is cheap, the other books are read once.
    for (int i = 0; i < FBlock->LineCount(); ++i) {
        TRecipientLine& line = FBlock->Line(i);
        if (line.ValueCombo != valueBox) continue;
        // Calls LineChanged directly, because FieldSelected would find the kinds unchanged and
        // skip the read.
        if (line.BookKind == bkDsv && (line.LineKind == lkList || line.LineKind == lkFile)) LineChanged(line);
        return;
    }
}

// True means the pick ran its course and false that the program gave no answer. A file line of the
// text-file book uses a file dialog; its state stays cleared, so PickForLine has nothing more to
// do, also after a cancelled dialog.
bool THeadEditFrame::PickFromAddressBook(TRecipientLine& line, TVornbookState& state) {
    if (line.LineKind == lkFile && line.BookKind == bkDsv) {
        PickListFile(line);
        return true;
    }
    if (!LaunchAddressBook(line)) return false;
    // The program's choice arrives through the state file, so it is read after the launch has
    // returned, when the program has ended.
    ResolvePick(state, line.BookKind, line.ValueText(), ReadAddressBookChoice(StateIniFile));
    return true;
}

bool THeadEditFrame::LaunchAddressBook(TRecipientLine& line) {
    QProcess process;
    process.setProgram(Q(VornbookProgram));
    QStringList arguments;
    for (const std::string& argument : AddressBookArguments(line.BookKind, line.ValueText()))
        arguments << Q(argument);
    process.setArguments(arguments);
    // Output of the address book program goes to this program's own output channels.
    process.setProcessChannelMode(QProcess::ForwardedChannels);

    QEventLoop loop;
    bool failed = false;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A process that fails to start does not send finished, so this handler has to end the loop
    // itself. A crash does send finished and needs no case here.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failed = true;
            loop.quit();
        }
    });
    // The window stays painted and responsive but takes no input while the program runs.
    QPointer<QWidget> top(window());
    // Remembered so that a window already disabled by someone else is not enabled afterwards.
    const bool wasEnabled = top->isEnabled();
    top->setEnabled(false);
    QPointer<THeadEditFrame> self(this);
    process.start();
    // A failed start can be reported from within start(). Quitting a loop that is not yet running
    // has no effect, so entering it after that would wait without end.
    if (!failed && process.state() != QProcess::NotRunning) loop.exec();
    // The nested loop handles other events, and the window may have been deleted meanwhile; the
    // guarded pointer is then null.
    if (top) top->setEnabled(wasEnabled);
    if (process.state() != QProcess::NotRunning) {
        // The loop ended before the program did (the application is quitting): no choice to
        // take; the program is asked to close and given a moment to keep its work.
        process.terminate();
        process.waitForFinished(5000);
        return false;
    }
    // The frame may have been destroyed during the loop. This check comes before the members used
    // below.
    if (!self) return false;
    if (failed) {
        // The message waits until the window is enabled again, so it does not open over a disabled
        // parent.
        Dialogs().ShowMessage("Could not start the address book program " + VornbookProgram + ": " +
                              S(process.errorString()));
        return false;
    }
    return true;
}

void THeadEditFrame::BookChosen() {
    const TVornbookState& state = FBlock->VornbookState;
    if (!state.BookChanged) return;
    SetKinds(GetKinds().HeaderType, state.BookKind);
    if (FBlock->LineCount() > 0) FBlock->Line(0).SelectListName(state.ListName);
}

// ---- File dialogs ------------------------------------------------------------------------------

void THeadEditFrame::AttachmentBtnClick() {
    std::string path;
    if (!FileChooser().ChooseOpenFile(TFileChoice{"Attach File", AttachmentFolder, "All Files|*.*"}, path))
        return;
    // Stored after an accepted choice, so the next dialog opens in the same folder; a cancelled
    // one leaves the folder and the list unchanged.
    AttachmentFolder = FolderOfPath(path);
    AddAttachment(path);
}

void THeadEditFrame::StyleComboAltButtonClick() {
    std::string path;
    if (!FileChooser().ChooseOpenFile(TFileChoice{"Template or webpage", TemplateFolder,
                                                  "Html Templates|*.html|Style Sheets|*.css|All Files|*.*"},
                                      path))
        return;
    TemplateFolder = FolderOfPath(path);
    // Dropping the selection also clears the edit text, so it has to come before the path is set.
    // GetStylePath then returns the path as it stands.
    StyleCombo->setCurrentIndex(-1);
    StyleCombo->setEditText(Q(path));
}

void THeadEditFrame::PickListFile(TRecipientLine& line) {
    std::string path;
    if (!FileChooser().ChooseOpenFile(
            TFileChoice{"List File", ListFileFolder,
                        "Text Files (Tab or Comma Delimited)|*.txt;*.csv;*.tsv|All Files|*.*"},
            path))
        return;
    ListFileFolder = FolderOfPath(path);
    // A path already among the suggestions is selected as an item; others are entered as typed
    // text.
    line.SetValueText(path);
}

} // namespace vorn
