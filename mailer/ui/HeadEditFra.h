#pragma once
// THeadEditFrame: the composer's upper part: message profile, kind of message, address book,
// the growing block of recipient lines (a field box such as "To:" or "List:" beside a value box
// with suggestions), subject, attachments, content type, style template and SMTP account.
// TRecipientBlock keeps the recipient lines; a line's "..." starts the address-book program and
// takes the list picked there. The frame holds no draft logic: the draft controller and the
// main window read and set it through the operations below.

#include "common/Records.h"
#include "mailer/EditFrames.h"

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

namespace vorn {

class TRecipientBlock;

class THeadEditFrame : public QWidget, public IHeadEditFrame {
public:
    explicit THeadEditFrame(QWidget* parent = nullptr);
    ~THeadEditFrame() override;

    // Book box, style box, the first two recipient lines.
    void Init();
    void Clear() override;
    // Profile, filter and book boxes and every line's field and value boxes disabled while on.
    void SetLocked(bool locked);

    void GetKinds(TMergeKind& headerType, TBookKind& bookKind) override;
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

    void GetContent(bool& text, bool& html, std::string& stylingFile) override;
    void GetContentFlags(bool& text, bool& html);
    void SetContent(bool text, bool html, const std::string& stylingFile) override;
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

private:
    std::unique_ptr<TRecipientBlock> FBlock;
    std::vector<TDefaultNewsletter> FProfileDefaults;
};

} // namespace vorn
