#pragma once
// TThreadReport: turns a finished sending thread (the single e-mail or a list mailing) into a
// report: a success title and text, or a failure report (title, advice, details) picked by what
// went wrong, shown in an information or a warning box. The one report of the main window is
// reused for every thread; each report overwrites the texts of the previous one. GUI thread only
// (the thread's end event runs there).
//
// The rules read a few facts of the thread (TThreadFacts): taken from a real thread after its
// end, or filled by hand.

#include "mailengine/MailingThreads.h"
#include "mailengine/SmtpMod.h"
#include "platform/ui/DialogService.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace vorn {

struct TFailReport {
    std::string Title;
    std::string Advice;
    std::string Details;
};

// What a report reads of a finished thread.
struct TThreadFacts {
    bool Mailing = false;         // a list mailing; else the single e-mail
    bool ListFileMailing = false; // a mailing of list files (its missing files lose their folder)
    TThreadState State = TThreadState::None;
    bool Terminated = false;  // the thread was told to stop: the user cancelled
    std::exception_ptr Fatal; // the exception that ended the thread; none
    // The SMTP module's.
    TSendStage SendStage = TSendStage::None;
    std::string CurrentRecipient; // the To line of the e-mail being sent
    // The account the thread sent through: its title, server and the port it connects to (the
    // client's default when the account names none).
    std::string AccountTitle;
    std::string Server;
    int32_t Port = 0;
    bool Halted = false;   // two reply errors in a row ended the mailing
    bool Done = false;     // the last trail row was reached; the single e-mail was sent
    TMailingErrors Errors; // the errors of the last batch (of the single e-mail)
    // The failed trail rows of the mailing's session, over all its batches and runs.
    int32_t SessionErrors = 0;
    // The session row's stage after the run: a mailing whose last batch was halted reached its
    // last row and still reads interrupted. 0: not read (no session).
    int SessionStage = 0;
    // The mailing's lists not found, the first MissingFirstKind of them of the first kind.
    std::vector<std::string> MissingLists;
    int32_t MissingFirstKind = 0;

    // The facts of a finished thread (after its Execute; on the main thread); SessionErrors and
    // SessionStage are left at 0.
    static TThreadFacts Of(TMsgThread& thread);
    static TThreadFacts Of(TAbstractMailingThread& thread);
};

class TThreadReport {
public:
    // Finished: "Email Sent", "One email has been sent.", true. Else ComposeFailure, false.
    bool SingleSucceeded(TMsgThread& thread);
    bool SingleSucceeded(const TThreadFacts& facts);
    // No missing list: true. Else the "Missing Recipients" report with MissingListsText, false.
    bool MailingRan(TAbstractMailingThread& thread);
    bool MailingRan(const TThreadFacts& facts);
    // Finished and done, its session not interrupted: "Mailing Finished" with a text by the
    // session's failed rows, true. Else ComposeFailure, false. The thread's overload reads the
    // session's failed rows and stage in the thread's session module, whose tables must still be
    // open.
    bool MailingFinished(TAbstractMailingThread& thread);
    bool MailingFinished(const TThreadFacts& facts);

    // "Error <count>: <number> <text>" of the last recorded error, true; with none
    // "(Error indicated but message was lost)", false.
    static bool FormatLastError(const TMailingErrors& errors, std::string& text);
    // The non-empty parts of title, advice and details, joined by blank lines ("\r\n\r\n").
    static std::string ComposeText(const TFailReport& report);

    // The success in an information box, the failure in a warning box (each with OK).
    void ShowSuccess(TDialogService& dialogs) const;
    void ShowFailure(TDialogService& dialogs) const;

    // FailReport by the first rule that applies: told to terminate (cancelled), a fatal
    // exception, a halted mailing, a single e-mail refused with a reply error, else unexpected.
    void ComposeFailure(const TThreadFacts& facts);

    // The reports of the rules.
    // What was stopped and what the user can do about it.
    static TFailReport CancelReport(const TThreadFacts& facts);
    static TFailReport ExceptionReport(const TThreadFacts& facts);
    static TFailReport HaltReport(const TThreadFacts& facts);
    static TFailReport RefusalReport(const TMailingError& error);
    static TFailReport UnexpectedReport(const TThreadFacts& facts);

    // A socket error that kept the thread from reaching the server: a refused, unreachable or
    // unknown host, or any socket error while connecting.
    static bool IsConnectFailure(int code, TSendStage sendStage);
    // The advice for such a failure: the account's server and port, and what to check.
    static std::string ConnectAdvice(const TThreadFacts& facts);

    static std::string ThreadStateText(TThreadState state, TSendStage sendStage);
    static std::string SendStageText(TSendStage sendStage);
    // The missing lists (the first firstGroupCount names) and files or folders (the others), each
    // group under its heading. In a list-file mailing a file under the data root's delimited
    // address folder is named without that folder.
    static std::string MissingListsText(const std::vector<std::string>& missing, int32_t firstGroupCount,
                                        bool listFileMailing);

    std::string SuccessTitle;
    std::string SuccessText;
    TFailReport FailReport;
};

} // namespace vorn
