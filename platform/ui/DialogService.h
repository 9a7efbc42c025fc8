#pragma once
// The programs' short dialogs: message boxes, a yes/no question and an input box. Code that asks
// the user goes through Dialogs(), so tests put a scripted service in place of the real one.
// GUI thread only.

#include <string>

namespace vorn {

class TDialogService {
public:
    virtual ~TDialogService() = default;
    // A message with an OK button; returns when the user closed it.
    virtual void ShowMessage(const std::string& text) = 0;
    // A message with an OK button under an information or a warning sign. A service that draws
    // no signs shows it as a plain message.
    virtual void ShowInformation(const std::string& text) { ShowMessage(text); }
    virtual void ShowWarning(const std::string& text) { ShowMessage(text); }
    // A question with Yes and No; true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    // Closes the question open now (the innermost) as if No had been pressed: for a question
    // that events answered meanwhile. Nothing when none is open.
    virtual void WithdrawQuestion() {}
    // An input box with a caption, a prompt and value as its starting text; true with the
    // entered text in value when the user pressed OK, false (value unchanged) when cancelled.
    virtual bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
};

// The service in use: the one given to SetDialogs, else the Qt dialogs.
TDialogService& Dialogs();
// Replaces the service (not owned; nullptr puts the Qt dialogs back).
void SetDialogs(TDialogService* service);

// Shows the message through Dialogs() once the event loop runs again: for code that must not
// open a modal loop where it stands (a paint or an event handler).
void ShowMessageLater(const std::string& text);

} // namespace vorn
