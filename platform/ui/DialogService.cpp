// Message and input boxes on Qt Widgets, replaceable by tests.

#include "platform/ui/DialogService.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <mutex>

namespace vorn {

namespace {

// Shows modal Qt boxes over the active window, behind a service pointer that can be swapped.
// Callers fetch the service through Dialogs() for each use, and a deferred message does the same
// when its timer fires. The Qt service also tracks the open question, so that code run by the
// question's own event loop can close it.
QWidget* ActiveWindow() {
    return QApplication::activeWindow();
}

// Message texts break their lines with CR LF; the box gets plain line feeds.
QString BoxText(const std::string& text) {
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

class TQtDialogService : public TDialogService {
public:
    void ShowMessage(const std::string& text) override {
        QMessageBox::information(ActiveWindow(), QApplication::applicationDisplayName(), BoxText(text));
    }
    void ShowInformation(const std::string& text) override {
        QMessageBox::information(ActiveWindow(), QApplication::applicationDisplayName(), BoxText(text));
    }
    void ShowWarning(const std::string& text) override {
        QMessageBox::warning(ActiveWindow(), QApplication::applicationDisplayName(), BoxText(text));
    }
    bool Confirm(const std::string& text) override {
        QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), BoxText(text),
                        QMessageBox::Yes | QMessageBox::No, ActiveWindow());
        box.setDefaultButton(QMessageBox::Yes);
        // The box's event loop may run code that asks again. Each call keeps the previous question
        // here and puts it back afterwards, so FQuestion names the innermost one.
        QPointer<QMessageBox> outer = FQuestion;
        FQuestion = &box;
        const int answer = box.exec();
        FQuestion = outer;
        return answer == QMessageBox::Yes;
    }
    void WithdrawQuestion() override {
        // Ends that box's exec() with No, so the waiting Confirm returns false.
        if (FQuestion) FQuestion->done(QMessageBox::No);
    }
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
        bool ok = false;
        QString text = QInputDialog::getText(ActiveWindow(), QString::fromStdString(caption),
                                             QString::fromStdString(prompt), QLineEdit::Normal,
                                             QString::fromStdString(value), &ok);
        // On cancel the caller's string must stay as it was, so it is written only after OK.
        if (ok) value = text.toStdString();
        return ok;
    }

private:
    QPointer<QMessageBox> FQuestion; // the question open now
};

std::mutex ServiceMutex;
TDialogService* Replacement = nullptr; // guarded by ServiceMutex

} // namespace

TDialogService& Dialogs() {
    static TQtDialogService qtDialogs;
    // The lock covers reading the pointer only. The reference is used after its release, so a
    // replacement must outlive that use.
    std::lock_guard<std::mutex> lock(ServiceMutex);
    return Replacement ? *Replacement : qtDialogs;
}

void SetDialogs(TDialogService* service) {
    std::lock_guard<std::mutex> lock(ServiceMutex);
    Replacement = service;
}

void ShowMessageLater(const std::string& text) {
    // The text is captured by copy because the caller's string may be gone by the time the timer
    // fires.
    QTimer::singleShot(0, QCoreApplication::instance(), [text] {
        try {
            Dialogs().ShowMessage(text);
        } catch (...) {
            // Nothing more can be shown; an exception must not leave Qt's event loop.
        }
    });
}

} // namespace vorn
