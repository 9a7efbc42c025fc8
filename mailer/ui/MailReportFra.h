#pragma once
// TMailReportFrame: the read-only report text of a mailing session below the out-box tree.

#include <QWidget>

#include <string>

class QPlainTextEdit;

namespace vorn {

class TMailReportFrame : public QWidget {
public:
    explicit TMailReportFrame(QWidget* parent = nullptr);
    void Clear();
    void SetText(const std::string& text);
    QPlainTextEdit* Memo1;
};

} // namespace vorn
