// The reports of finished sending threads: success texts, the failure rules and their texts.

#include "mailer/ThreadReport.h"

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "platform/net/MailAddress.h"
#include "platform/net/NetConnection.h"
#include "platform/net/SmtpClient.h"
#include "platform/text/Charset.h"

namespace vorn {

namespace {

// Turns what a sending thread left behind into message box texts. The overloads that take a thread
// first copy what the rules need into a TThreadFacts, and the overloads that take facts decide
// from that copy alone. A success fills SuccessTitle and SuccessText and returns true; otherwise a
// rule fills FailReport and the result is false. The side not filled keeps the texts of an earlier
// report, so the caller must pick ShowSuccess or ShowFailure by the result.
const char* const kBreak = "\r\n";

// "<number> <text>". The SMTP client's reply errors begin their message with the reply code
// already; it is said once.
std::string NumberedText(int32_t number, const std::string& message) {
    std::string text = TrimText(message);
    const std::string code = std::to_string(number);
    // The blank after the code is part of the match, so number 55 does not cut into "550 No such
    // user". With number 550 that message loses its code here and gets it back below, giving "550
    // No such user" and not "550 550 No such user". A zero number is not looked for in the
    // message.
    if (number != 0 && text.size() > code.size() && text.compare(0, code.size(), code) == 0 &&
        text[code.size()] == ' ')
        text = TrimText(std::string_view(text).substr(code.size()));
    return code + " " + text;
}

std::string ForText(const std::string& recipient) {
    // Begins with its own line break, so callers append it straight to the details line.
    return std::string(kBreak) + "(for " + recipient + ")";
}

// "The mailing <how> with <count> recipients unavailable." ("one recipient" for one).
std::string UnavailableText(const char* how, int32_t count) {
    return std::string("The mailing ") + how + " with " +
           (count == 1 ? std::string("one recipient") : std::to_string(count) + " recipients") +
           " unavailable.";
}

// Shared by the network and the mail library branches of ExceptionReport, which pass a message
// without a number.
TFailReport GeneralReport(const std::string& message, const TThreadFacts& facts) {
    return {
        "There was a general problem during sending",
        "If this problem remains after retrying and even after restarting Vorn, you may want to contact the "
        "software vendor.",
        "Details: " + TrimText(message) + ForText(facts.CurrentRecipient)};
}

} // namespace

// ---- Facts ---------------------------------------------------------------------------------

TThreadFacts TThreadFacts::Of(TMsgThread& thread) {
    // Reads the thread's own fields and those of its SMTP module with no locking, so the thread
    // must have ended before this runs.
    TThreadFacts f;
    f.State = thread.State();
    f.Terminated = thread.Terminated();
    f.Fatal = thread.FatalException();
    const TSmtpModule& smtp = thread.SmtpModule();
    f.SendStage = smtp.Stage;
    f.CurrentRecipient = smtp.OutRec.To;
    f.AccountTitle = smtp.SmtpProfile.Title;
    f.Server = smtp.SmtpProfile.Server;
    f.Port = smtp.IdSMTP1().EffectivePort(); // the port the client connects to
    f.Halted = smtp.Halted;
    f.Done = smtp.AllDone;
    f.Errors = smtp.Errors;
    return f;
}

TThreadFacts TThreadFacts::Of(TAbstractMailingThread& thread) {
    // The cast picks the overload for the base class; without it the call would resolve to this
    // same function and recurse without end.
    TThreadFacts f = Of(static_cast<TMsgThread&>(thread));
    f.Mailing = true;
    // Told by the thread's dynamic type. The flag only changes the wording of MissingListsText and
    // the shortening of names there.
    f.ListFileMailing = dynamic_cast<TImportMailingThread*>(&thread) != nullptr;
    f.MissingLists = thread.MissingLists;
    f.MissingFirstKind = thread.MissingFirstKind;
    return f;
}

// ---- Outcomes ------------------------------------------------------------------------------

bool TThreadReport::SingleSucceeded(TMsgThread& thread) {
    return SingleSucceeded(TThreadFacts::Of(thread));
}

bool TThreadReport::SingleSucceeded(const TThreadFacts& facts) {
    // The thread's state alone decides here; Done is not consulted, unlike in MailingFinished.
    if (facts.State == TThreadState::Finished) {
        SuccessTitle = "Email Sent";
        SuccessText = "One email has been sent.";
        return true;
    }
    ComposeFailure(facts);
    return false;
}

bool TThreadReport::MailingRan(TAbstractMailingThread& thread) {
    return MailingRan(TThreadFacts::Of(thread));
}

bool TThreadReport::MailingRan(const TThreadFacts& facts) {
    // True only means that no list was missing. No success text is set, so how the sending went
    // has to be asked of MailingFinished.
    if (facts.MissingLists.empty()) return true;
    FailReport = {"Missing Recipients", "Please check your recipient fields.",
                  MissingListsText(facts.MissingLists, facts.MissingFirstKind, facts.ListFileMailing)};
    return false;
}

bool TThreadReport::MailingFinished(TAbstractMailingThread& thread) {
    TThreadFacts facts = TThreadFacts::Of(thread);
    // Without a session nothing is looked up, and both session facts keep their 0.
    if (thread.SessionId != 0) {
        // The module's errors are those of the last batch only; the trail keeps them all.
        facts.SessionErrors = thread.SessionModule().TrailErrorCount(thread.SessionId);
        // Has no starting value, so it may be read only after SessionStage has returned true;
        // otherwise the fact stays 0.
        TSessionStage stage;
        if (thread.SessionModule().SessionStage(thread.SessionId, stage))
            facts.SessionStage = static_cast<int>(stage);
    }
    return MailingFinished(facts);
}

bool TThreadReport::MailingFinished(const TThreadFacts& facts) {
    // A session that reads interrupted is no finished mailing, however far it got: its draft
    // goes where interrupted sessions are found.
    if (facts.State == TThreadState::Finished && facts.Done &&
        facts.SessionStage != static_cast<int>(TSessionStage::Interrupted)) {
        SuccessTitle = "Mailing Finished";
        // Failed recipients do not make the mailing a failure: with 3 failed rows the user still
        // gets the success box, reading "The mailing finished with 3 recipients unavailable."
        SuccessText = facts.SessionErrors > 0 ? UnavailableText("finished", facts.SessionErrors)
                                              : "Copies sent to all recipients.";
        return true;
    }
    ComposeFailure(facts);
    return false;
}

// ---- Texts ---------------------------------------------------------------------------------

bool TThreadReport::FormatLastError(const TMailingErrors& errors, std::string& text) {
    // Null when nothing was recorded. The text is filled in that case too, so a caller may show it
    // whatever the result.
    const TMailingError* last = errors.Last();
    if (!last) {
        text = "(Error indicated but message was lost)";
        return false;
    }
    // The first number is how many errors there are, the second the code of the last one: two
    // errors ending in 550 "No such user" give "Error 2: 550 No such user".
    text = "Error " + std::to_string(errors.Count()) + ": " + NumberedText(last->ErrorNo, last->Message);
    return true;
}

std::string TThreadReport::ComposeText(const TFailReport& report) {
    std::string text;
    for (const std::string* part : {&report.Title, &report.Advice, &report.Details}) {
        // Skipping an empty part before the separator is added keeps the gaps single: a cancel
        // report, which has no advice, reads title, one blank line, details.
        if (part->empty()) continue;
        if (!text.empty()) text += "\r\n\r\n";
        text += *part;
    }
    return text;
}

void TThreadReport::ShowSuccess(TDialogService& dialogs) const {
    // Goes through ComposeText with empty advice, so success and failure boxes have the same
    // layout.
    dialogs.ShowInformation(ComposeText({SuccessTitle, "", SuccessText}));
}

void TThreadReport::ShowFailure(TDialogService& dialogs) const {
    dialogs.ShowWarning(ComposeText(FailReport));
}

// ---- Failure rules -------------------------------------------------------------------------

void TThreadReport::ComposeFailure(const TThreadFacts& facts) {
    // A cancelled thread often ends with the socket error of its cut connection: that is no
    // network problem.
    if (facts.Terminated) {
        FailReport = CancelReport(facts);
        return;
    }
    // Comes before the halt and refusal rules, so an exception outranks errors recorded earlier.
    // The test also protects ExceptionReport, which may not be given a null exception.
    if (facts.Fatal) {
        FailReport = ExceptionReport(facts);
        return;
    }
    // The halt rule is for mailings only; a halted single e-mail passes both this rule and the
    // next and ends as unexpected.
    if (facts.Mailing && facts.Halted) {
        FailReport = HaltReport(facts);
        return;
    }
    if (!facts.Mailing && !facts.Halted) {
        // Takes the first reply error in recorded order and passes over errors of other classes,
        // which alone lead to the unexpected report.
        for (int i = 0; i < facts.Errors.Count(); ++i)
            if (facts.Errors.Items(i).StatusClass == scReplyError) {
                FailReport = RefusalReport(facts.Errors.Items(i));
                return;
            }
    }
    // Also reached by a mailing that ended without a halt or an exception but did not count as
    // finished, for instance one whose session still reads interrupted.
    FailReport = UnexpectedReport(facts);
}

TFailReport TThreadReport::CancelReport(const TThreadFacts& facts) {
    // Where the thread stood when it stopped says nothing the user can act on.
    if (facts.Mailing)
        return {"Sending cancelled", "",
                "The mailing was stopped before every recipient had it. Resume sends it to the others; "
                "nobody gets it twice. The draft waits under \"Interrupted (Try Again)\" in Open."};
    return {"Sending cancelled", "",
            "The email was not sent. Its draft waits under \"Interrupted (Try Again)\" in Open."};
}

// The listed codes count at any stage, so 10061 is a connect failure even while sending. A code
// not listed, say 10054, counts only while the stage is Connecting.
bool TThreadReport::IsConnectFailure(int code, TSendStage sendStage) {
    switch (code) {
    case 10051: // network unreachable
    case 10061: // connection refused
    case 10065: // host unreachable
    case 11001: // host not found
    case 11002:
    case 11003:
    case 11004:
        return true;
    default:
        // A cancelled socket is left out even while connecting, because it says nothing about
        // whether the server can be reached.
        return sendStage == TSendStage::Connecting && code != kSocketCancelled;
    }
}

std::string TThreadReport::ConnectAdvice(const TThreadFacts& facts) {
    std::string advice = "Vorn could not connect to the mail server " + facts.Server + " on port " +
                         std::to_string(facts.Port);
    // The account is named only when it has a title, so no empty quotes appear in the text.
    if (!facts.AccountTitle.empty()) advice += " (account \"" + facts.AccountTitle + "\")";
    return advice +
           ". Please check the server name and the port of the account (the \"...\" beside \"Server:\"), "
           "that the server is running and accepts connections on that port, and that no firewall "
           "blocks Vorn.";
}

// Rethrows the stored exception to sort it by type. The handlers are tried from top to bottom, so
// a general one moved up would take the errors meant for those below it. Fatal must not be null:
// rethrowing a null pointer is undefined.
TFailReport TThreadReport::ExceptionReport(const TThreadFacts& facts) {
    try {
        std::rethrow_exception(facts.Fatal);
    } catch (const ESmtpReplyError& e) {
        // Without a recorded error the recipient being sent to is named.
        const TMailingError* last = facts.Errors.Last();
        return {"The mail server gave a fatal error",
                "Most likely this is a problem with your Internet Service Provider.",
                "Details: " + NumberedText(e.Code(), e.what()) +
                    ForText(last ? last->Recipients : facts.CurrentRecipient)};
    } catch (const ESocketError& e) {
        // Without a server name the connect advice would have nothing to point at, so the general
        // network question is used instead.
        const bool connect = !facts.Server.empty() && IsConnectFailure(e.Code(), facts.SendStage);
        return {"The network has a problem",
                connect ? ConnectAdvice(facts)
                        : "Is your internet connection working? Is your firewall blocking Vorn?",
                "Details: " + NumberedText(e.Code(), e.what()) + ForText(facts.CurrentRecipient)};
    } catch (const ENetError& e) {
        return GeneralReport(e.what(), facts);
    } catch (const EMimeError& e) {
        // The message could not be written (an address, a file part): a failure of the mail
        // library itself, reported as its network errors are.
        return GeneralReport(e.what(), facts);
    } catch (const std::exception& e) {
        // A damaged table is no fault of the program: say which one and what happens to it.
        if (IsTableDamage(e))
            return {ThreadStateText(facts.State, facts.SendStage) + " - A table is damaged", UserErrorText(e),
                    ""};
        // The title starts with where the thread stood, for example "Checking session - General
        // application problem".
        return {ThreadStateText(facts.State, facts.SendStage) + " - General application problem",
                "Restart Vorn.", std::string("Details: ") + e.what()};
    } catch (...) {
        // Something thrown that is no std::exception carries no text to show, so the details stay
        // empty.
        return {ThreadStateText(facts.State, facts.SendStage) + " - General application problem",
                "Restart Vorn.", "Details: "};
    }
}

TFailReport TThreadReport::HaltReport(const TThreadFacts& facts) {
    // May be null although the mailing was halted; the details then say that the message was lost
    // and name the current recipient.
    const TMailingError* last = facts.Errors.Last();
    // Built in two steps. With 4 failed rows and a last error 550 it reads "The mailing stopped
    // with 4 recipients unavailable.", then "Details: 550 ..." on the next line and "(for ...)" on
    // a third. With no failed rows the first line is left out.
    std::string details;
    // How many the mailing lost, over every batch: the last error says only why.
    if (facts.SessionErrors > 0) details = UnavailableText("stopped", facts.SessionErrors) + kBreak;
    if (last)
        details += "Details: " + NumberedText(last->ErrorNo, last->Message) + ForText(last->Recipients);
    else
        details += "Details: (Error indicated but message was lost)" + ForText(facts.CurrentRecipient);
    return {"Mail server reports many subsequent errors",
            "Perhaps your mailing lists has too many bad addresses. Otherwise, just try again.", details};
}

TFailReport TThreadReport::RefusalReport(const TMailingError& error) {
    // The server's message is shown as recorded, without the number handling of the other reports.
    return {"The mail server refused this email", "", "Message from the server: " + error.Message};
}

TFailReport TThreadReport::UnexpectedReport(const TThreadFacts& facts) {
    return {"Some kind of unexpected problem", "", ThreadStateText(facts.State, facts.SendStage)};
}

std::string TThreadReport::ThreadStateText(TThreadState state, TSendStage sendStage) {
    switch (state) {
    case TThreadState::PreliminaryChecks:
        return "Preliminary checks";
    case TThreadState::CheckingRecipients:
        return "Checking recipient(s)";
    case TThreadState::CheckingSession:
        return "Checking session";
    case TThreadState::PreparingTrail:
        return "Preparing list";
    case TThreadState::Sending:
        // The send stage counts only in this state; in the others, such as Pausing, whatever stage
        // the module was left in is ignored.
        return SendStageText(sendStage);
    case TThreadState::Pausing:
        return "Sleeping";
    case TThreadState::Finished:
        return "Finished";
    // Covers None as well, the state a TThreadFacts starts with.
    default:
        return "Unknown stage";
    }
}

std::string TThreadReport::SendStageText(TSendStage sendStage) {
    switch (sendStage) {
    case TSendStage::RowBegun:
        return "Checking next email";
    case TSendStage::Composing:
        return "Merging next email";
    case TSendStage::Connecting:
        return "Connecting to the server";
    case TSendStage::Sending:
        return "Sending";
    case TSendStage::Sent:
        return "Sent";
    default:
        return "Sending, but unknown stage";
    }
}

std::string TThreadReport::MissingListsText(const std::vector<std::string>& missing, int32_t firstGroupCount,
                                            bool listFileMailing) {
    const std::string delimited = DelimitedAddressFolder + "/";
    std::string lists, others;
    for (size_t i = 0; i < missing.size(); ++i) {
        std::string name = missing[i];
        // Compared as signed 64-bit values, so a negative count would put every name into the
        // second group instead of turning into a huge unsigned number.
        if (static_cast<int64_t>(i) < firstGroupCount) {
            lists += name + kBreak;
            continue;
        }
        // The slash at the end of the prefix keeps a folder whose name merely starts alike from
        // matching. With the folder "A/B", "A/B/c.csv" becomes "c.csv" and "A/Bx/c.csv" stays. An
        // empty folder setting would make the prefix a bare "/" and cut the start of absolute
        // paths, hence the test for it.
        if (listFileMailing && !DelimitedAddressFolder.empty() && name.size() > delimited.size() &&
            name.compare(0, delimited.size(), delimited) == 0)
            name.erase(0, delimited.size());
        others += name + kBreak;
    }
    // Drops the break after the last name, so that the joining below controls the line ends.
    lists = TrimText(lists);
    others = TrimText(others);
    std::string text;
    // The closing break puts the second heading on the next line; when there is no second group,
    // the final trim removes it.
    if (!lists.empty()) text = "Lists that could not be found:" + std::string(kBreak) + lists + kBreak;
    if (!others.empty())
        text += std::string(listFileMailing ? "Files that could not be found:"
                                            : "Folders that could not be found:") +
                kBreak + others;
    return TrimText(text);
}

} // namespace vorn
