#pragma once
// THeadEditFrame: the composer's upper part: message profile, kind of message, address book,
// the growing block of recipient lines (a field box such as "To:" or "List:" beside a value box
// with suggestions), subject, attachments, content type, style template and SMTP account.
// TRecipientBlock keeps the recipient lines; a line's "..." starts the address-book program and
// takes the list picked there. The frame holds no draft logic: the draft controller and the
// main window read and set it through the operations below.

#include "common/Records.h"
#include "common/SorvoSmoothScroll.h"
#include "mailer/EditFrames.h"
#include "mailer/HeadEditLogic.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vorn {

class TQuellModule;
class TRecipientBlock;
class TRecipientLine;

// The desktop toolkit's nearest setting to smooth list scrolling: the animated opening of a
// drop-down list. Init installs the frame's own over SorvoSmoothScroll; the frame removes it.
class TComboAnimationSetting : public TSmoothScrollSetting {
public:
    bool IsOn() const override;
    void SetOn(bool on) override;
};

class THeadEditFrame : public QWidget, public IHeadEditFrame {
public:
    explicit THeadEditFrame(QWidget* parent = nullptr);
    ~THeadEditFrame() override;

    // Book box, style box, the first two recipient lines; installs the combo animation setting.
    void Init();
    void Clear() override;
    // Profile, filter and book boxes and every line's field and value boxes disabled while on.
    void SetLocked(bool locked);

    THeadKinds GetKinds() override;
    void SetKinds(TMergeKind headerType, TBookKind bookKind) override;
    bool GetAccountTitle(std::string& title) override;
    bool GetProfileTitle(std::string& title) override;
    bool SelectAccount(const std::string& title) override;
    bool SelectProfile(const std::string& title) override;
    // The profile item marked with marker 1 (item data), else the first.
    void SelectDefaultProfile();
    // Kinds and content of the selected profile's defaults (nothing without a selection).
    void ApplyProfileDefaults();
    // The defaults of the profile box's items, in their order (filled by the main window).
    std::vector<TDefaultNewsletter>& ProfileDefaults() { return FProfileDefaults; }

    THeadContent GetContent() override;
    TContentParts ContentParts();
    void SetContent(const THeadContent& content) override;
    // The style sheet or page template path for the selected style item; the box's text when
    // no item is selected (a path or a web address).
    std::string GetStylePath();

    bool GetRecipients(const std::string& field, std::vector<std::string>& values) override;
    void SetRecipients(const std::string& field, const std::vector<std::string>& values) override;
    // The values of GetRecipients joined with ", " (mode 1) or line breaks (any other mode).
    bool JoinRecipients(const std::string& field, int mode, std::string& text);
    bool HasToCcBcc();
    bool HasListLine();
    bool HasFileLine();
    bool HasFolderLine();
    std::string GetSubject() override;
    void SetSubject(const std::string& subject) override;
    bool GetAttachments(std::vector<std::string>& paths) override;
    void SetAttachments(const std::vector<std::string>& paths) override;

    // The bottom panel's width: the main window sizes itself by it.
    int PreferredWidth();

    TRecipientBlock& Block() { return *FBlock; }

    // Handlers (public so that tests can drive them as the widgets do).
    // Unless suppressed (SetKinds runs), the block takes the kinds of the two boxes.
    void KindsChanged();
    // Refills a line's value suggestions for its book and line kind, and shows or hides its "...".
    void LineChanged(TRecipientLine& line);
    // A line's "..." (the pick callback of the block): a "File:" line of book 2 asks for a list
    // file; any other line starts the address book program and resolves its choice into state.
    // False when the program could not be started (a message was shown; state stays clear).
    bool PickFromAddressBook(TRecipientLine& line, TVornbookState& state);
    // Runs the address book program for the line and waits for it, the window disabled but
    // responsive. False, after a message, when it could not be started.
    bool LaunchAddressBook(TRecipientLine& line);
    // The queued end of a pick that chose another book: the book switched, the list in line 1.
    void BookChosen();
    void AttachmentBtnClick();
    void StyleComboAltButtonClick();
    void PickListFile(TRecipientLine& line);

    // The program's one address-table module (owned by the main window) for the database
    // book's suggestions; without one that book offers none.
    TQuellModule* QuellModule = nullptr;

    // Folders last used by the file dialogs.
    std::string ListFileFolder;
    std::string TemplateFolder;
    std::string AttachmentFolder;

    // Set by the main window.
    std::function<void()> OnAccountAltClick;
    std::function<void()> OnProfileAltClick;
    std::function<void()> OnProfileChanged;
    std::function<void()> OnContentTypeChanged;

    // The address-book program; default: "Vornbook" in the running program's folder.
    std::string VornbookProgram;

    // Components (object names as the member names). Account and profile items carry their
    // default marker (1) as item data.
    QComboBox* ProfileCombo = nullptr;
    QPushButton* ProfileAltBtn = nullptr;
    QComboBox* FilterCombo = nullptr;
    QComboBox* BookCombo = nullptr;
    QScrollArea* ElScrollBox1 = nullptr;
    QLineEdit* SubjectEdit = nullptr;
    QPushButton* AttachmentBtn = nullptr;
    QListWidget* AttListBox = nullptr;
    QComboBox* ContentTypeCombo = nullptr;
    QComboBox* StyleCombo = nullptr;
    QPushButton* StyleAltBtn = nullptr;
    QComboBox* AccountCombo = nullptr;
    QPushButton* AccountAltBtn = nullptr;
    QWidget* BottomPanel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TRecipientBlock;
    // The suggestions of a list files' "List:" or "File:" line read again as its box takes the
    // focus.
    void RefreshListSuggestions(QComboBox* valueBox);
    void FillBookCombo();
    void FillStyleCombo();
    void WatchBigCombo(QComboBox* box);
    void AddAttachment(const std::string& path);

    bool FSuppressKinds = false;
    TComboAnimationSetting FComboAnimation;
    std::unique_ptr<TRecipientBlock> FBlock;
    std::vector<TDefaultNewsletter> FProfileDefaults;
    QWidget* FFirstPanel = nullptr;
    QComboBox* FFirstField = nullptr;
    QComboBox* FFirstValue = nullptr;
    QToolButton* FFirstAlt = nullptr;
};

// One recipient line: a field box ("To:", "List:"...) and a value box with suggestions and a
// "..." button, on a panel of their own (the panel owns the three; the block frees the panel).
class TRecipientLine {
public:
    TRecipientLine(TRecipientBlock& block, int index, QWidget* panel, QComboBox* field, QComboBox* value,
                   QToolButton* altBtn);

    std::string FieldText() const;
    std::string ValueText() const;
    void SetValueText(const std::string& text);
    // With a field selected: book kind from the item, line kind from its text; the change event
    // fires when either differs from the kinds the suggestions were last filled for.
    void FieldSelected();
    // Selects the field when it is an item; false (field kept) otherwise.
    bool SelectField(const std::string& field);
    // Selects the name among the suggestions; when it is not there, switches once to the field
    // box's first other "List:" or "Folder:" item and looks again.
    void SelectListName(const std::string& name);
    void AltButtonClick();

    TRecipientBlock* Block;
    int Index;
    TLineKind LineKind = lkNone;
    TBookKind BookKind = bkNone;
    TBookKind FilledBookKind = bkNone;
    TLineKind FilledLineKind = lkNone;
    std::function<void(TRecipientLine& line)> OnChange;
    QWidget* Panel;
    QComboBox* FieldCombo;
    QComboBox* ValueCombo;
    QToolButton* AltBtn;
};

// The growing block of recipient lines inside the scroll box; it always holds at least two
// lines once the frame is set up (Init).
class TRecipientBlock {
public:
    TRecipientBlock(THeadEditFrame& frame, QScrollArea* scrollBox);
    ~TRecipientBlock();

    void FillFieldItems(QComboBox* field);
    int DefaultField(QComboBox* field, int lineIndex);
    void SetupFieldCombo(QComboBox* field);
    void SetupValueCombo(QComboBox* value);
    // Registers a line's controls; suggestionsOf: the line whose suggestions the value box
    // already holds (they are not read again when the kinds agree).
    TRecipientLine& AddLine(QWidget* panel, QComboBox* field, QComboBox* value, QToolButton* altBtn,
                            const TRecipientLine* suggestionsOf = nullptr);
    // A line below the last with the last line's field items, selection and suggestions.
    TRecipientLine& AddNewLine();
    // Enter in a line's value box: a new line after the last; the next line takes the focus.
    void EnterPressed(int index);
    // Lines from the third on freed; the first two lines' values emptied.
    void ResetLines();
    void RefillFieldItems();
    // Nothing when both are unchanged; else stored, lines reset and refilled.
    void SetKinds(TMergeKind headerType, TBookKind bookKind);
    void EnableLines(bool enabled);
    bool HasToCcBcc();
    bool HasLineOfKind(TLineKind kind);
    TRecipientLine& FindFreeLine();
    // Values of a field the lines do not offer (for this header type and book) are not placed.
    void SetRecipients(const std::string& field, const std::vector<std::string>& values);
    bool GetRecipients(const std::string& field, std::vector<std::string>& values);
    bool JoinRecipients(const std::string& field, int mode, std::string& text);
    void PickForLine(TRecipientLine& line);

    int LineCount() const { return static_cast<int>(FLines.size()); }
    TRecipientLine& Line(int index) { return *FLines.at(static_cast<size_t>(index)); }
    TMergeKind HeaderType() const { return FHeaderType; }
    TBookKind BookKind() const { return FBookKind; }

    std::function<bool(TRecipientLine& line, TVornbookState& state)> OnPick;
    TVornbookState VornbookState;

private:
    THeadEditFrame* FFrame;
    QScrollArea* FScrollBox;
    QWidget* FHost;
    QVBoxLayout* FLayout;
    std::vector<std::unique_ptr<TRecipientLine>> FLines;
    TMergeKind FHeaderType = mkNone;
    TBookKind FBookKind = bkNone;
    bool FEnabled = true;
};

} // namespace vorn
