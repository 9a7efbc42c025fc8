// The screening thread and the recognition of subscribe and unsubscribe requests.

#include "screening/ScreenThr.h"

#include "common/CellarUtils.h"
#include "common/DelimValues.h"
#include "common/SessionModule.h"
#include "common/StrUtil.h"
#include "platform/db/Fields.h"
#include "platform/net/MailAddress.h"
#include "platform/os/OsLockFile.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"
#include "screening/MsgMod.h"

namespace vorn {

namespace {

std::string Normalised(const std::string& address) {
    return Utf8LowerCase(TrimText(address));
}

// The message's Date as the mirror stores dates (local time); 0 and 0 without a usable Date.
void MessageDate(const TMimeMessage& m, TDateTime& date, TDateTime& time) {
    date = time = 0;
    if (!m.Date) return;
    // Converted to local time before it is split, so that day and time belong together: 23:30 UTC
    // in a zone two hours ahead is stored as the next day and 01:30.
    const TDateTime local = LocalDateTime(*m.Date);
    date = DateOf(local);
    time = TimeOf(local);
}

} // namespace

// ---- TSubscribeLogic ----

void TSubscribeLogic::AddProfile(const std::string& title, int32_t id, const std::string& subscribeAddress,
                                 const std::string& unsubscribeAddress, const std::string& listName) {
    Profiles.push_back(
        {title, id, Normalised(subscribeAddress), Normalised(unsubscribeAddress), TrimText(listName)});
}

void TSubscribeLogic::Clear() {
    // The position lists must be emptied between messages, since MatchAddress appends to them; a
    // leftover entry would turn a single match into several. Profiles stays, as it is filled once
    // for the whole run.
    subscribeOnly_.clear();
    unsubscribeOnly_.clear();
    both_.clear();
    MatchClass = mcNoProfile;
    RequestKind = rkNone;
    UnsubscribeWord = false;
    FirstName.clear();
    LastName.clear();
    FullName.clear();
    Address.clear();
}

std::vector<std::string> TSubscribeLogic::BodyLines(const TMsgModule& module) {
    const TMimeMessage& m = module.Message();
    if (m.Parts.empty()) return SplitTextLines(m.Body);
    for (std::size_t i = 0; i < m.Parts.size(); ++i) {
        const TMimePart& part = m.Parts[i];
        if (part.Kind != TMimePartKind::Text) continue;
        std::string type = AsciiLowerCase(part.ContentType.MediaType);
        // A first part without a type of its own takes the message's type. A later part without
        // one is passed over.
        if (type.empty() && i == 0) type = AsciiLowerCase(m.ContentType.MediaType);
        if (type == "text/plain") return SplitTextLines(part.Text);
    }
    // With no text/plain part there are no lines to read, and ReadSubscriber falls back on the
    // From entry.
    return {};
}

bool TSubscribeLogic::Analyse(const TMsgModule& module) {
    Clear();
    const TMimeMessage& m = module.Message();
    // The order matters: To is tested for empty before front() is used, and MatchAddress sets
    // RequestKind, which the lines below depend on. Further To addresses are not looked at. After
    // a false result the names and the address are empty, because Clear has already run.
    if (module.BodyKind() != kBodyPlain || m.To.empty() || !MatchAddress(m.To.front().Address)) return false;
    if (RequestKind != rkSubscribe && RequestKind != rkUnsubscribe && RequestKind != rkBoth) return false;
    const std::vector<std::string> lines = BodyLines(module);
    // The wording is consulted just for a shared address; with separate addresses the address
    // itself has decided the kind.
    if (RequestKind == rkBoth) {
        // Any case: "Please Unsubscribe me" to a shared address is an unsubscribe.
        for (const std::string& line : lines) {
            if (Utf8LowerCase(line).find("unsubscribe") != std::string::npos) {
                UnsubscribeWord = true;
                break;
            }
        }
    }
    ReadSubscriber(module, lines);
    return true;
}

bool TSubscribeLogic::MatchAddress(const std::string& address) {
    const std::string a = Normalised(address);
    // A profile may have an empty subscribe or unsubscribe address. Without this test an empty To
    // address would match such a profile.
    if (a.empty()) return false;
    for (std::size_t i = 0; i < Profiles.size(); ++i) {
        const TProfileWithSubscribeInfo& p = Profiles[i];
        // A profile lands in at most one of the three lists, so the sum of their sizes below is
        // the number of matching profiles.
        if (a == p.SubscribeAddress) {
            if (a == p.UnsubscribeAddress)
                both_.push_back(i);
            else
                subscribeOnly_.push_back(i);
        } else if (a == p.UnsubscribeAddress) {
            unsubscribeOnly_.push_back(i);
        }
    }
    const std::size_t matches = both_.size() + subscribeOnly_.size() + unsubscribeOnly_.size();
    MatchClass = matches == 0 ? mcNoProfile : matches == 1 ? mcOneProfile : mcSeveralProfiles;
    // Both can also come from two profiles: if one subscribes at an address and another
    // unsubscribes at it, the class is several profiles and the kind is Both, though both_ is
    // empty.
    if (matches == 0)
        RequestKind = rkNone;
    else if (!both_.empty() || (!subscribeOnly_.empty() && !unsubscribeOnly_.empty()))
        RequestKind = rkBoth;
    else if (!subscribeOnly_.empty())
        RequestKind = rkSubscribe;
    else
        RequestKind = rkUnsubscribe;
    return matches > 0;
}

void TSubscribeLogic::ReadBodyFields(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::string key, value;
        if (!SplitAtFirst(line, ":", key, value)) continue;
        key = Utf8LowerCase(key);
        std::string word, rest;
        // "First-Name: Ann" gives the key "first-name", split into "first" and "name", and sets
        // FirstName. A key such as "first name of child" leaves "name of child" as the rest and is
        // skipped.
        if (SplitAtFirstOfSet(key, " -_", word, rest)) {
            if (rest != "name") continue;
            if (word == "first")
                FirstName = value;
            else if (word == "last")
                LastName = value;
            else if (word == "full")
                FullName = value;
        } else if (key == "email") {
            // The address is used as an address: the blank after the colon is not part of it.
            Address = TrimText(value);
        } else if (key == "name" && FullName.empty()) {
            // A bare "Name:" fills a gap but does not replace: after "Full Name: Ann Lee" a line
            // "Name: Bob" is ignored, while in the opposite order "Full Name:" overrides it.
            FullName = value;
        }
    }
}

void TSubscribeLogic::ReadSubscriber(const TMsgModule& module, const std::vector<std::string>& lines) {
    ReadBodyFields(lines);
    const TMimeMessage& m = module.Message();
    // Without a From entry an empty address stands in, so the fallbacks below give empty texts.
    const TMailAddress from = m.From.empty() ? TMailAddress{} : m.From.front();
    // The From name is used when the body gave no name at all; a lone "First Name:" line is enough
    // to keep it out.
    if (FirstName.empty() && LastName.empty() && FullName.empty()) FullName = from.Name;
    // Decided apart from the names: a body with names but no "Email:" line still gets the sender's
    // address.
    if (Address.empty()) Address = from.Address;
}

bool TSubscribeLogic::MatchedProfile(int32_t& id, std::string& title, std::string& listName) const {
    id = 0;
    title.clear();
    listName.clear();
    // With several matches no single profile can be named, so the caller gets id 0 and an empty
    // title and list name, the same as for no match.
    if (MatchClass != mcOneProfile) return false;
    // Exactly one match means that one of the three lists holds one position and the other two are
    // empty, so the last branch can take front() without a test.
    const std::size_t index = !subscribeOnly_.empty()     ? subscribeOnly_.front()
                              : !unsubscribeOnly_.empty() ? unsubscribeOnly_.front()
                                                          : both_.front();
    const TProfileWithSubscribeInfo* p = &Profiles.at(index);
    id = p->Id;
    title = p->Title;
    listName = p->ListName;
    return true;
}

bool TSubscribeLogic::IsUnsubscribe() const {
    // A shared address without the word in the body counts as a subscribe.
    return RequestKind == rkUnsubscribe || (RequestKind == rkBoth && UnsubscribeWord);
}

// ---- TScreenThread ----

// The session and modules of one run, freed in reverse order (tables before the session).
struct TScreenThread::TRun {
    std::unique_ptr<TCellarSession> Session = CreateThreadSession();
    TPopModule Pop;
    TScreenModule Screen;
    TSessionModule Sessions;
    TSubscribeLogic Logic;

    // The destructor body runs before any member is destroyed, so the tables are closed while
    // their session still exists. Session is declared first and is therefore destroyed last; keep
    // it there.
    ~TRun() {
        Pop.RemoteTable.Close();
        for (TCellarTable* t : {&Screen.BouncedTable, &Screen.SubscribeTable, &Screen.RejectTable})
            t->Close();
        Sessions.CloseTables();
    }
};

TScreenThread::~TScreenThread() {
    // The wait has to happen in this class: once this destructor has finished, the counts and run_
    // that Execute works on are gone, and a wait in a base destructor would come too late.
    if (!Finished()) {
        Terminate();
        WaitFor();
    }
}

void TScreenThread::Execute() {
    bool bounce = false, isSubscription = false;
    TSubscriptionData subscription;
    TBounceData bounceData;
    // Called without a file name, Screen goes through the whole account. The four result variables
    // are not used in that case; the outcome is in the public counts.
    Screen({}, bounce, subscription, bounceData, isSubscription);
}

void TScreenThread::Screen(const std::string& fileName, bool& bounce, TSubscriptionData& subscription,
                           TBounceData& bounceData, bool& isSubscription) {
    ScreenedCount = RowTotal = BounceCount = SubscriptionCount = 0;
    AlreadyRunning = false;
    position_ = 0;
    TRun run;
    // AnalyseFile, FindLastSession and ScreenMessage reach the modules through run_, so they work
    // only while Screen is running. The guard below is declared after run and so is destroyed
    // before it: run_ is null again before the modules go, also when an exception ends the run.
    run_ = &run;
    struct TForget {
        TRun*& r;
        ~TForget() { r = nullptr; }
    } const forget{run_};

    const std::string& folder = TablesFolder();
    TSessionModule& sessions = run.Sessions;
    // The session names are set before the tables open, so that they open in this thread's own
    // session.
    sessions.ProfileTable.SetSessionName(run.Session->SessionName());
    sessions.TrailTable.SetSessionName(run.Session->SessionName());
    sessions.OpenProfiles(folder);
    sessions.OnEachProfile = [&run](TSessionModule& m) {
        // Profiles without registration data never enter the logic, so no message can match them.
        if (!m.HasSubscribeInfo()) return;
        const TCellarTable& t = m.ProfileTable;
        run.Logic.AddProfile(t.FieldByName("display_title").AsString(), t.FieldByName("id").AsInteger(),
                             t.FieldByName("reg_subscribe_address").AsString(),
                             t.FieldByName("reg_unsubscribe_address").AsString(),
                             t.FieldByName("reg_vorn_file").AsString());
    };
    sessions.ForEachProfile();
    // The logic now holds its own list of the profiles, so the table need not stay open during the
    // screening.
    sessions.CloseTables();

    // This branch leaves before the lock is taken and before the mailbox and report tables are
    // bound, so analysing one message neither waits for nor blocks a run over the account.
    if (!fileName.empty()) {
        std::string listName;
        AnalyseFile(fileName, bounce, listName, subscription, bounceData, isSubscription);
        return;
    }

    // One run per account: two would append the same bounce rows twice.
    const std::string lockPath = folder + "/.screening-" + std::to_string(Account().Id) + ".lock";
    const int lock = AcquireOSLockFile(lockPath, 1, 0);
    // Busy is an expected outcome, reported through the flag with the counts still 0, so it is
    // tested before the general failure below.
    if (lock == OSLockFileBusy) {
        AlreadyRunning = true;
        return;
    }
    if (lock < 0) throw Exception("Could not lock the screening of the account (" + lockPath + ")");
    // Releases the lock on a normal return and when an exception ends the run. It refers to
    // lockPath, which must therefore be declared before it.
    struct TUnlock {
        int Handle;
        const std::string& Path;
        ~TUnlock() { ReleaseOSLockFile(Handle, Path, false); }
    } const unlock{lock, lockPath};

    // The mailbox and report tables only now: the single-message analysis writes nothing.
    run.Pop.BindTables(run.Session.get(), folder);
    run.Pop.SetAccount(Account(), CacheBase());
    // Must be set before ScreenCachedMessages, which hands over the messages through this handler;
    // ScreenMessage does the analysis and recording.
    run.Pop.OnScreenMessage = [this](TPopModule& m, const std::string& file, const TReceiveData& receive,
                                     TBounceSummary& b,
                                     TSubscribeSummary& s) { ScreenMessage(m, file, receive, b, s); };
    run.Screen.BindTables(run.Session.get(), folder);
    // Reads the cache folder from Pop, so it has to follow Pop.SetAccount.
    run.Screen.SetAccount(Account().Id, run.Pop.CacheFolder);
    sessions.OpenTrail(folder);
    run.Pop.ScreenCachedMessages();
}

void TScreenThread::AnalyseFile(const std::string& fileName, bool& bounce, std::string& listName,
                                TSubscriptionData& subscription, TBounceData& bounceData,
                                bool& isSubscription) {
    // Reset before the load, so that a file that raises leaves both answers false.
    bounce = isSubscription = false;
    listName.clear();
    TMsgModule module;
    module.LoadMessage(fileName);
    const TMimeMessage& m = module.Message();
    const TBounceFacts& facts = module.Bounce();

    bounceData = TBounceData{};
    bounceData.Report = facts.Report;
    // The report text alone decides: a message with an empty report is no bounce, even if other
    // facts were found. The remaining fields are filled in either case.
    bounce = !bounceData.Report.empty();
    MessageDate(m, bounceData.EmailDate, bounceData.EmailTime);
    bounceData.To = AddressListText(m.To);
    bounceData.BouncedAddress = facts.BouncedAddress;
    bounceData.StatusCode = facts.StatusCode;
    bounceData.BouncedAddressInReport = facts.BouncedAddressInReport;
    bounceData.MsgAttached = facts.MsgAttached;
    bounceData.PossibleOriginalAttached = facts.PossibleOriginalAttached;
    bounceData.MailingIdDate = facts.MailingIdDate;
    bounceData.MailingIdNumber = facts.MailingIdNumber;
    // A message that is neither a bounce nor plain text ends here, with subscription left as the
    // caller passed it. A bounce goes on and may be found to be a request as well, so callers must
    // test bounce first.
    if (!bounce && module.BodyKind() != kBodyPlain) return;

    // The logic is shared by all messages of the run and its results are replaced by the next
    // Analyse, which is why they are copied into subscription here.
    TSubscribeLogic& logic = run_->Logic;
    isSubscription = logic.Analyse(module);
    subscription = TSubscriptionData{};
    MessageDate(m, subscription.EmailDate, subscription.EmailTime);
    logic.MatchedProfile(subscription.NewsletterId, subscription.NewsletterTitle, listName);
    subscription.Unsubscribe = logic.IsUnsubscribe();
    subscription.SubscriberAddress = logic.Address;
    subscription.FirstName = logic.FirstName;
    subscription.LastName = logic.LastName;
    subscription.FullName = logic.FullName;
    subscription.To = AddressListText(m.To);
    subscription.From = AddressListText(m.From);
    subscription.Subject = m.Subject;
}

TSessionData TScreenThread::FindLastSession(const std::string& address) {
    TSessionData data;
    std::string fullName;
    // The full name is required by the call but dropped, since the session data is filled with
    // first and last name.
    data.SessionId = run_->Sessions.FindTrailRecipient(address, data.FirstName, data.LastName, fullName);
    return data;
}

void TScreenThread::ScreenMessage(TPopModule& module, const std::string& file, const TReceiveData& receive,
                                  TBounceSummary& bounceSummary, TSubscribeSummary& subscribeSummary) {
    // Counted at the first message and then kept, so the total stays fixed while the run goes on.
    if (RowTotal == 0) RowTotal = module.RemoteTable.RecordCount();
    // Reported before the analysis, so unreadable files advance the position too: three rows give
    // 1, 2 and 3 of 3 even if the second is skipped, while ScreenedCount ends at 2.
    ReportProgress(module, ++position_, RowTotal);
    // Emptied first, so that the early return for an unreadable file hands back nothing found.
    bounceSummary = TBounceSummary{};
    subscribeSummary = TSubscribeSummary{};

    bool bounce = false, isSubscription = false;
    std::string listName;
    TSubscriptionData subscription;
    TBounceData bounceData;
    try {
        AnalyseFile(file, bounce, listName, subscription, bounceData, isSubscription);
    } catch (const EMimeError&) {
        // An unreadable file (gone, a folder, no access) is skipped: it would end every run at the
        // same row. Nothing is recorded and the row stays unmarked.
        return;
    }

    if (bounce) {
        // The bounced address is looked up in the trail, so that the bounce is recorded together
        // with the last mailing sent to it and the recipient's names.
        run_->Screen.RecordBounce(file, receive, FindLastSession(bounceData.BouncedAddress), bounceData);
        bounceSummary.Found = true;
        bounceSummary.BouncedAddress = bounceData.BouncedAddress;
        ++BounceCount;
    } else if (isSubscription) {
        // A request is filed once: screening its message again keeps the result it had, so
        // a subscribe is not reported as redundant and a line does not get a second "//".
        int filed = frNone;
        // The lookup uses address and Uid, so a new message from the same subscriber is filed on
        // its own. When a result is found, it is placed in filed and the list file is not touched.
        if (!run_->Screen.FindRecordedFiling(subscription.SubscriberAddress, receive.Uid, filed))
            filed = run_->Screen.FileSubscription(listName, subscription);
        // Runs for a request filed earlier too, with the filing result it had then.
        run_->Screen.RecordSubscription(file, receive, filed, subscription);
        subscribeSummary.NewsletterId = subscription.NewsletterId;
        subscribeSummary.Kind = subscription.Unsubscribe ? 2 : 1;
        subscribeSummary.Filing = FilingResultCode(filed);
        subscribeSummary.SubscriberAddress = subscription.SubscriberAddress;
        // Without a full name the two parts are joined, and trimming removes the blank left by a
        // missing one: "Ann" and an empty last name give "Ann".
        subscribeSummary.SubscriberName =
            !subscription.FullName.empty() ? subscription.FullName
                                           : TrimText(subscription.FirstName + " " + subscription.LastName);
        ++SubscriptionCount;
    }
    // Messages that are neither bounce nor request count as screened as well.
    ++ScreenedCount;
}

} // namespace vorn
