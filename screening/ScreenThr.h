#pragma once
// The screening of a mirrored mailbox: TSubscribeLogic recognises subscribe and unsubscribe
// requests sent to the registration addresses of the newsletter profiles; TScreenThread goes
// through every cached message of one POP account on a worker thread of its own (its own engine
// session, mailbox, report and session modules), records bounces and requests and files the
// requests into list files; TScreenThreadCracker runs the same analysis for one message on the
// calling thread and records nothing.
//
// Use of TScreenThread (the mailbox page's "Analyze"): construct with the owner's dispatcher,
// SetTablesFolder, SetAccount (cache base: RemoteInFolder), set OnProgress (current, total:
// "Processed %d out of %d"), OnTerminate (read the counts there) and FreeOnTerminate, Start.
// Only one run per account works at a time, across threads and processes: a second run started
// while one is under way ends at once with AlreadyRunning set and every count 0. A message file
// that cannot be read is skipped (not recorded, its row left unmarked); an engine error or a list
// file that cannot be written ends the run at that message (FatalException), rows screened before
// keep their results. Progress goes to the owner at most every 300 ms.
//
// Use of TScreenThreadCracker (the popup "Analyze"): construct, SetTablesFolder, SetAccount, call
// Screen with the message's file on the calling thread, never Start; nothing is written.

#include "common/ScreenMod.h"
#include "screening/RemoteThread.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

class TMimeMessage;
class TMsgModule;

// True for a message that a program sent on its own (RFC 3834 and the common markers): an
// Auto-Submitted other than "no", X-Autoreply / X-Autorespond and their kin, Precedence
// auto_reply, bulk, junk or list, a multipart/report, the null return path "<>", or a subject
// that opens like a vacation reply ("Auto:", "Automatic reply", "Out of Office", ...).
bool IsAutomaticMessage(const TMimeMessage& m);
// True for a reply or forward: In-Reply-To or References, or a subject opening "Re:", "Fwd:"...
bool IsReplyMessage(const TMimeMessage& m);
// The lines a reply's sender wrote: quoted lines (">") left out, and nothing from the line that
// opens the quoted original ("... wrote:", "-----Original Message-----", a line of "_") or the
// signature ("-- ") on.
std::vector<std::string> OwnTextLines(const std::vector<std::string>& lines);

// A newsletter profile that accepts automated registrations.
struct TProfileWithSubscribeInfo {
    std::string Title;
    int32_t Id = 0;
    std::string SubscribeAddress;   // trimmed, lower case
    std::string UnsubscribeAddress; // trimmed, lower case
    std::string ListName;           // trimmed; a list name under "Address/Delimited"
};

// How many profiles a registration address matched.
enum class TMatchClass : int { NoProfile = 1, OneProfile = 2, SeveralProfiles = 3 };
// What the matched address asks for. Apart from TRequestKind (the filed request): Both stands for
// a shared subscribe and unsubscribe address, which the message's own words decide.
enum class TAddressRequestKind : int { None = 1, Subscribe = 2, Unsubscribe = 3, Both = 4 };

class TSubscribeLogic {
public:
    // The profiles, filled once per run.
    std::vector<TProfileWithSubscribeInfo> Profiles;

    // The results of the last Analyse.
    TMatchClass MatchClass = TMatchClass::NoProfile;
    TAddressRequestKind RequestKind = TAddressRequestKind::None;
    bool UnsubscribeWord = false; // the body holds "unsubscribe" (any case)
    std::string FirstName, LastName, FullName, Address;

    // Appends a profile, its addresses trimmed and lower-cased, its list name trimmed.
    void AddProfile(const std::string& title, int32_t id, const std::string& subscribeAddress,
                    const std::string& unsubscribeAddress, const std::string& listName);
    // True when the message is a request: a plain-text message (body kind 1), not automatic
    // (IsAutomaticMessage), whose first To address is the registration address of at least one
    // profile, and which is either no reply (IsReplyMessage) or names "subscribe" or
    // "unsubscribe" (any case) in its subject or its own text (OwnTextLines). Then the request
    // kind, the word flag (for a shared address: "unsubscribe" in the subject or own text) and
    // the subscriber's names and address (from "First Name:", "Last Name:", "Full Name:",
    // "Name:" and "Email:" lines of the body, trimmed, else the From entry) are set. The body is
    // the single text body or the first text/plain part.
    bool Analyse(const TMsgModule& module);
    // Places the profiles whose subscribe or unsubscribe address equals the address (trimmed,
    // without case) and sets class and kind; true for at least one match.
    bool MatchAddress(const std::string& address);
    // Reads "key: value" lines, a later line overriding an earlier one: "first name", "last
    // name", "full name" (blank, "-" or "_" between the words, any case), "email", and "name"
    // (the full name when none is set yet). Values are trimmed.
    void ReadBodyFields(const std::vector<std::string>& lines);
    // The profile when exactly one matched; else null. Valid until the next AddProfile.
    const TProfileWithSubscribeInfo* MatchedProfile() const;
    // Kind unsubscribe, or kind both with the word in the body.
    bool IsUnsubscribe() const;

    // The body lines Analyse reads (the single text body or the first text/plain part).
    static std::vector<std::string> BodyLines(const TMsgModule& module);

private:
    void Clear();
    void ReadSubscriber(const TMsgModule& module, const std::vector<std::string>& lines);

    // Positions in Profiles of the profiles matched by the last MatchAddress.
    std::vector<std::size_t> subscribeOnly_, unsubscribeOnly_, both_;
};

// What the analysis of one message found.
struct TMessageFindings {
    std::vector<TBounceData> Bounces; // one per recipient the report names as failed or delayed
    // For a plain-text message that is no bounce: whether it is a request to a profile's
    // registration address, the request, and the matched profile's list name.
    bool IsSubscription = false;
    TSubscriptionData Subscription;
    std::string ListName;

    bool IsBounce() const { return !Bounces.empty(); }
};

class TScreenThread : public TRemoteThread {
public:
    using TRemoteThread::TRemoteThread;
    ~TScreenThread() override;

    // Counts of the last run (read in OnTerminate).
    int ScreenedCount = 0;     // messages analysed (unreadable files not counted)
    int RowTotal = 0;          // the account's rows, counted at the first message; 0 for none
    int BounceCount = 0;       // bounces recorded
    int SubscriptionCount = 0; // requests recorded
    // Set when another run over the account was under way and this one did nothing.
    bool AlreadyRunning = false;

protected:
    void Execute() override;

    // With a file name: analyses that file only and returns what it found (records nothing).
    // Without one: screens and records the whole account and returns nothing found. Makes and
    // frees its own session and modules.
    TMessageFindings Screen(const std::string& fileName);
    // Loads the file and analyses it: one bounce row per failed or delayed recipient, and for a
    // plain-text non-bounce the request. Raises EMimeError when the file cannot be read.
    TMessageFindings AnalyseFile(const std::string& fileName);

private:
    void ScreenMessage(TPopModule& module, const std::string& file, const TReceiveData& receive,
                       TBounceSummary& bounceSummary, TSubscribeSummary& subscribeSummary);
    TSessionData FindLastSession(const std::string& address);

    struct TRun;
    TRun* run_ = nullptr; // the modules of the run under way
    int position_ = 0;
};

// Lets the mailbox page analyse one message on its own thread.
class TScreenThreadCracker : public TScreenThread {
public:
    using TScreenThread::Screen;
    using TScreenThread::TScreenThread;
};

} // namespace vorn
