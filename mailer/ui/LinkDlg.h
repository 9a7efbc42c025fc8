#pragma once
// TLinkDialog: "Link Properties", asking for the text and the location of a hyperlink. The text
// group can be locked (the text comes from a selection) or hidden (an existing link, where only
// the location changes).

#include <QDialog>

#include <string>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vorn {

class TLinkDialog : public QDialog {
public:
    explicit TLinkDialog(QWidget* parent = nullptr);

    void SetValues(const std::string& text, const std::string& location);
    // The text as entered and the location trimmed.
    void GetValues(std::string& text, std::string& location) const;
    // The text box disabled.
    void LockText();
    // The "Link Text" group hidden and the dialog made lower by its height.
    void HideTextGroup();

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* TextEdit = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* LocationEdit = nullptr;
    QPushButton* OkayBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

} // namespace vorn
