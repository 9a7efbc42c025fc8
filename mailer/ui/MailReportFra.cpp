// The report frame.

#include "mailer/ui/MailReportFra.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace vorn {

TMailReportFrame::TMailReportFrame(QWidget* parent) : QWidget(parent) {
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
}

void TMailReportFrame::Clear() {
    Memo1->clear();
}

void TMailReportFrame::SetText(const std::string& text) {
    // The report's lines end in CR LF; the memo wants one line break.
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    Memo1->setPlainText(shown);
}

} // namespace vorn
