#pragma once
// Stand-ins for the programs' dialogs, file chooser and opener: they record what was asked and
// answer from a script, so window tests run without a person.

#include "platform/ui/DialogService.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/Opener.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <deque>
#include <string>
#include <vector>

namespace vorn::test {

// Messages as shown ("information: " and "warning: " before the text of those boxes); questions
// answered from Answers (Yes when it runs out); input boxes cancelled.
class TScriptedDialogs : public TDialogService {
public:
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    void ShowInformation(const std::string& text) override { Messages.push_back("information: " + text); }
    void ShowWarning(const std::string& text) override { Messages.push_back("warning: " + text); }
    bool Confirm(const std::string& text) override {
        Questions.push_back(text);
        if (ModalMs > 0) {
            // Open like a real box: events run until the question is withdrawn or the time ends.
            FWithdrawn = false;
            QDeadlineTimer deadline(ModalMs);
            while (!FWithdrawn && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (FWithdrawn) {
                Withdrawn.push_back(text);
                return false;
            }
        }
        if (Answers.empty()) return true;
        const bool yes = Answers.front();
        Answers.pop_front();
        return yes;
    }
    void WithdrawQuestion() override {
        FWithdrawn = true;
        WithdrawnAfterMessages = Messages.size();
    }
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }

    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    std::deque<bool> Answers;
    // Above 0: a question stays open up to this long, running events, before it is answered.
    int ModalMs = 0;
    std::vector<std::string> Withdrawn; // the questions closed by WithdrawQuestion
    size_t WithdrawnAfterMessages = 0;  // how many messages had been shown when that happened

private:
    bool FWithdrawn = false;
};

// Answers every open-file dialog with Answer (empty: cancelled).
class TScriptedChooser : public TFileChooser {
public:
    bool ChooseOpenFile(const TFileChoice& choice, std::string& path) override {
        Asked.push_back(choice);
        if (Answer.empty()) return false;
        path = Answer;
        return true;
    }
    std::vector<TFileChoice> Asked;
    std::string Answer;
};

class TRecordingOpener : public TOpener {
public:
    bool Open(const std::string& target) override {
        Opened.push_back(target);
        return true;
    }
    std::vector<std::string> Opened;
};

} // namespace vorn::test
