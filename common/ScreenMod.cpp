// The screen module: the bounce, subscribe and reject reports, whether an address's latest
// bounce disabled it, and the screening program's writers, readers and list-file filing.

#include "common/ScreenMod.h"

#include "common/CellarUtils.h"
#include "common/SorvoDsv.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "platform/db/Fields.h"
#include "platform/net/MailAddress.h"
#include "platform/os/FileContents.h"
#include "platform/os/OsPaths.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

#include <cstdio>

namespace vorn {

TScreenModule::TScreenModule() {
    TCellarTable& b = BouncedTable;
    b.SetTableName("report_bounce");
    AddTableField(b, "id", TFieldType::ftAutoInc);
    AddTableField(b, "account_id", TFieldType::ftInteger);
    AddTableField(b, "utc_first_date_in", TFieldType::ftDate);
    AddTableField(b, "utc_first_time_in", TFieldType::ftTime);
    AddTableField(b, "utc_email_date", TFieldType::ftDate);
    AddTableField(b, "utc_email_time", TFieldType::ftTime);
    AddTableField(b, "to", TFieldType::ftString, 50);
    AddTableField(b, "bounced_address", TFieldType::ftString, 50);
    AddTableField(b, "status_code", TFieldType::ftString, 5);
    AddTableField(b, "report", TFieldType::ftMemo);
    AddTableField(b, "bounced_address_in_report", TFieldType::ftSmallint);
    AddTableField(b, "msg_attached", TFieldType::ftSmallint);
    AddTableField(b, "possible_original_attached", TFieldType::ftSmallint);
    AddTableField(b, "x-mailing-id_date", TFieldType::ftString, 8);
    AddTableField(b, "x-mailing-id_number", TFieldType::ftInteger);
    AddTableField(b, "last_session_id", TFieldType::ftInteger);
    AddTableField(b, "last_session_first_name", TFieldType::ftString, 50);
    AddTableField(b, "last_session_last_name", TFieldType::ftString, 50);
    AddTableField(b, "score_no", TFieldType::ftInteger);
    AddTableField(b, "score_recent_entry", TFieldType::ftSmallint);
    AddTableField(b, "score_disable_ord", TFieldType::ftSmallint);
    AddTableField(b, "score_advice_ord", TFieldType::ftSmallint);
    AddTableField(b, "UID", TFieldType::ftString, 80);

    TCellarTable& s = SubscribeTable;
    s.SetTableName("report_subscribe");
    AddTableField(s, "id", TFieldType::ftAutoInc);
    AddTableField(s, "account_id", TFieldType::ftInteger);
    AddTableField(s, "utc_first_date_in", TFieldType::ftDate);
    AddTableField(s, "utc_first_time_in", TFieldType::ftTime);
    AddTableField(s, "utc_email_date", TFieldType::ftDate);
    AddTableField(s, "utc_email_time", TFieldType::ftTime);
    AddTableField(s, "email_to", TFieldType::ftString, 50);
    AddTableField(s, "email_from", TFieldType::ftString, 50);
    AddTableField(s, "email_subject", TFieldType::ftString, 50);
    AddTableField(s, "newsletter_id", TFieldType::ftInteger);
    AddTableField(s, "newsletter_title", TFieldType::ftString, 50);
    AddTableField(s, "unsubscribe", TFieldType::ftSmallint);
    AddTableField(s, "filing_result_ord", TFieldType::ftSmallint);
    AddTableField(s, "subscriber_address", TFieldType::ftString, 50);
    AddTableField(s, "subscriber_first_name", TFieldType::ftString, 45);
    AddTableField(s, "subscriber_last_name", TFieldType::ftString, 45);
    AddTableField(s, "subscribe_full_name", TFieldType::ftString, 60);
    AddTableField(s, "UID", TFieldType::ftString, 80);

    TCellarTable& r = RejectTable;
    r.SetTableName("report_reject");
    AddTableField(r, "id", TFieldType::ftAutoInc);
    AddTableField(r, "session_id", TFieldType::ftInteger);
    AddTableField(r, "utc_send_date", TFieldType::ftDate);
    AddTableField(r, "utc_send_time", TFieldType::ftTime);
    AddTableField(r, "reject_address", TFieldType::ftString, 50);
    AddTableField(r, "status_code", TFieldType::ftString, 5);
    AddTableField(r, "report", TFieldType::ftMemo);
    AddTableField(r, "first_name", TFieldType::ftString, 50);
    AddTableField(r, "last_name", TFieldType::ftString, 50);
    AddTableField(r, "score_no", TFieldType::ftInteger);
    AddTableField(r, "score_recent_entry", TFieldType::ftSmallint);
    AddTableField(r, "score_disable_ord", TFieldType::ftSmallint);
    AddTableField(r, "score_advice_ord", TFieldType::ftSmallint);
}

void TScreenModule::BindTables(TCellarSession* session, const std::string& folder) {
    for (TCellarTable* t : {&BouncedTable, &SubscribeTable, &RejectTable}) {
        if (session) t->SetSessionName(session->SessionName());
        t->SetDatabaseName(folder);
        EnsureTableExists(*t);
    }
}

void TScreenModule::OpenBounces() {
    if (!BouncedTable.Active()) BouncedTable.Open();
}

bool TScreenModule::IsAddressDisabled(const std::string& address) {
    OpenBounces();
    TCellarTable& t = BouncedTable;
    t.SetIndexName("ndxBouncedAddressDateTimeIn");
    t.SetRange({Variant(address)}, {Variant(address)});
    if (t.IsEmpty()) return false;
    t.Last();
    return t.FieldByName("score_disable_ord").AsInteger() == 1;
}

} // namespace vorn

// ---- The screening program's writers and readers ----

namespace vorn {

namespace {

// A text as a field keeps it: cut to the field's size without splitting a character, so that a
// key looked up is the key that was stored.
std::string AsStored(const TCellarTable& t, const char* field, const std::string& text) {
    return Utf8Cut(text, static_cast<size_t>(t.FieldByName(field).Size()));
}

void SetDateOrClear(TField& field, TDateTime value) {
    if (value == 0)
        field.Clear();
    else
        field.SetAsDateTime(value);
}

// An address that may go into a list file: an addr-spec with a mailbox and a domain, not
// beginning with the comment mark.
bool IsFilableAddress(const std::string& address) {
    if (!IsValidAddressSpec(address) || address.starts_with("//")) return false;
    const size_t at = address.rfind('@');
    return at != std::string::npos && at > 0 && at + 1 < address.size();
}

} // namespace

std::string FilingResultText(int result) {
    switch (result) {
    case frNoAddressBook:
        return "No address book";
    case frInvalidBook:
        return "Invalid address book ";
    case frSubscribed:
        return "Subscribed";
    case frIgnoredSubscribe:
        return "Ignored redundant subscribe";
    case frUnsubscribed:
        return "Unsubscribed";
    case frIgnoredUnsubscribe:
        return "Ignored redundant unsubscribe";
    default:
        return "";
    }
}

int FilingResultCode(int result) {
    return result >= 1 && result <= 6 ? result : 0;
}

bool IsAddressingFailure(const std::string& statusCode) {
    return statusCode.size() == 5 && statusCode[0] == '5' && statusCode[2] == '1';
}

bool LogCopyFileName(const std::string& folder, int32_t id, bool create, std::string& fileName) {
    fileName.clear();
    if (create && !ForceDirectories(folder)) return false;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.9d", static_cast<int>(id));
    const std::string d = std::string(digits).substr(0, 9);
    fileName = folder + "/" + d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6, 3) + ".eml";
    return true;
}

bool DeliveryErrorCopyName(int32_t id, std::string& fileName) {
    return LogCopyFileName(DeliveryErrorFolder, id, true, fileName);
}

bool SubscriberEmailCopyName(int32_t id, std::string& fileName) {
    return LogCopyFileName(SubscriberEmailFolder, id, true, fileName);
}

bool CopyLogFile(const std::string& source, const std::string& target) {
    std::string bytes;
    if (ReadFileContents(source, bytes) != 0) return false;
    // A file left under that name goes first, so the copy is made new with mode 0600.
    RemoveFile(target);
    return ReplaceFileContents(target, bytes) == 0;
}

void TScreenModule::SetAccount(int32_t accountId, const std::string& cacheFolder) {
    accountId_ = accountId;
    cacheFolder_ = cacheFolder;
}

void TScreenModule::OpenSubscriptions() {
    if (!SubscribeTable.Active()) SubscribeTable.Open();
}

void TScreenModule::OpenRejects() {
    if (!RejectTable.Active()) RejectTable.Open();
}

void TScreenModule::RecordBounce(const std::string& file, const TReceiveData& receive,
                                 const TSessionData& session, const TBounceData& bounce) {
    OpenBounces();
    TCellarTable& t = BouncedTable;
    const std::string a = AsStored(t, "bounced_address", bounce.BouncedAddress);
    const std::string uid = AsStored(t, "UID", receive.Uid);
    t.SetIndexName("ndxBouncedAddressUID");
    int32_t rows = 0;
    {
        t.SetRange({Variant(a)}, {Variant(a)});
        const TRangeGuard guard(t);
        rows = t.RecordCount();
    }
    const bool isNew = !t.FindKey({Variant(a), Variant(uid)});
    int32_t score = 0;
    if (isNew) {
        score = rows + 1;
        t.Append();
        t.FieldByName("utc_first_date_in").SetAsDateTime(DateOf(receive.UtcDateIn));
        t.FieldByName("utc_first_time_in").SetAsDateTime(TimeOf(receive.UtcTimeIn));
        t.FieldByName("last_session_id").SetAsInteger(session.SessionId);
        t.FieldByName("last_session_first_name").SetAsString(session.FirstName);
        t.FieldByName("last_session_last_name").SetAsString(session.LastName);
        // The marks come from the status code once; later screenings keep what the user set.
        const int disable =
            !bounce.Delayed && (IsAddressingFailure(bounce.StatusCode) || bounce.UnknownAddress) ? 1 : 0;
        t.FieldByName("score_disable_ord").SetAsInteger(disable);
        t.FieldByName("score_advice_ord").SetAsInteger(disable);
    } else {
        score = t.FieldByName("score_no").AsInteger();
        t.Edit();
    }
    t.FieldByName("account_id").SetAsInteger(accountId_);
    SetDateOrClear(t.FieldByName("utc_email_date"), bounce.EmailDate);
    SetDateOrClear(t.FieldByName("utc_email_time"), bounce.EmailTime);
    t.FieldByName("to").SetAsString(bounce.To);
    t.FieldByName("bounced_address").SetAsString(a);
    t.FieldByName("status_code").SetAsString(bounce.StatusCode);
    t.FieldByName("report").SetAsString(bounce.Report);
    t.FieldByName("bounced_address_in_report").SetAsInteger(bounce.BouncedAddressInReport ? 1 : 0);
    t.FieldByName("msg_attached").SetAsInteger(bounce.MsgAttached ? 1 : 0);
    t.FieldByName("possible_original_attached").SetAsInteger(bounce.PossibleOriginalAttached ? 1 : 0);
    t.FieldByName("x-mailing-id_date").SetAsString(bounce.MailingIdDate);
    t.FieldByName("x-mailing-id_number").SetAsInteger(bounce.MailingIdNumber);
    t.FieldByName("score_no").SetAsInteger(score);
    t.FieldByName("score_recent_entry").SetAsInteger(0);
    t.FieldByName("UID").SetAsString(uid);
    t.Post();
    if (isNew) {
        std::string copy;
        if (DeliveryErrorCopyName(t.FieldByName("id").AsInteger(), copy)) CopyLogFile(file, copy);
    }

    // The address's latest row (by first receipt) carries the mark, the one before loses it.
    t.SetIndexName("ndxBouncedAddressDateTimeIn");
    t.SetRange({Variant(a)}, {Variant(a)});
    const TRangeGuard guard(t);
    t.Last();
    if (t.FieldByName("score_recent_entry").AsInteger() != 0) return;
    t.Edit();
    t.FieldByName("score_recent_entry").SetAsInteger(1);
    t.Post();
    if (t.RecordCount() > 1) {
        t.Prior();
        if (t.FieldByName("score_recent_entry").AsInteger() == 1) {
            t.Edit();
            t.FieldByName("score_recent_entry").SetAsInteger(0);
            t.Post();
        }
    }
}

void TScreenModule::RecordSubscription(const std::string& file, const TReceiveData& receive, int filingResult,
                                       const TSubscriptionData& data) {
    OpenSubscriptions();
    TCellarTable& t = SubscribeTable;
    const std::string s = AsStored(t, "subscriber_address", data.SubscriberAddress);
    const std::string uid = AsStored(t, "UID", receive.Uid);
    t.SetIndexName("ndxSubscriberAddressUID");
    const bool isNew = !t.FindKey({Variant(s), Variant(uid)});
    if (isNew) {
        t.Append();
        t.FieldByName("utc_first_date_in").SetAsDateTime(DateOf(receive.UtcDateIn));
        t.FieldByName("utc_first_time_in").SetAsDateTime(TimeOf(receive.UtcTimeIn));
    } else {
        t.Edit();
    }
    t.FieldByName("account_id").SetAsInteger(accountId_);
    SetDateOrClear(t.FieldByName("utc_email_date"), data.EmailDate);
    SetDateOrClear(t.FieldByName("utc_email_time"), data.EmailTime);
    t.FieldByName("email_to").SetAsString(data.To);
    t.FieldByName("email_from").SetAsString(data.From);
    t.FieldByName("email_subject").SetAsString(data.Subject);
    t.FieldByName("newsletter_id").SetAsInteger(data.NewsletterId);
    t.FieldByName("newsletter_title").SetAsString(data.NewsletterTitle);
    t.FieldByName("unsubscribe").SetAsInteger(data.Unsubscribe ? 1 : 0);
    t.FieldByName("filing_result_ord").SetAsInteger(filingResult);
    t.FieldByName("subscriber_address").SetAsString(s);
    t.FieldByName("subscriber_first_name").SetAsString(data.FirstName);
    t.FieldByName("subscriber_last_name").SetAsString(data.LastName);
    t.FieldByName("subscribe_full_name").SetAsString(data.FullName);
    t.FieldByName("UID").SetAsString(uid);
    t.Post();
    if (isNew) {
        std::string copy;
        if (SubscriberEmailCopyName(t.FieldByName("id").AsInteger(), copy)) CopyLogFile(file, copy);
    }
}

bool TScreenModule::FindRecordedFiling(const std::string& subscriberAddress, const std::string& uid,
                                       int& filingResult) {
    OpenSubscriptions();
    TCellarTable& t = SubscribeTable;
    t.SetIndexName("ndxSubscriberAddressUID");
    if (!t.FindKey({Variant(AsStored(t, "subscriber_address", subscriberAddress)),
                    Variant(AsStored(t, "UID", uid))}))
        return false;
    filingResult = t.FieldByName("filing_result_ord").AsInteger();
    return true;
}

int TScreenModule::FileSubscription(const std::string& listName, const TSubscriptionData& data) {
    if (!IsFilableAddress(data.SubscriberAddress)) return frNone;
    const std::string name = TrimText(listName);
    if (name.empty()) return frNoAddressBook;
    std::string path;
    ListNameToPath(DelimitedAddressFolder, name, path);
    if (!RegularFileExists(path)) return frInvalidBook;
    TVornDsvImport list;
    list.LoadFromFile(path);
    int result = frNone;
    if (data.Unsubscribe)
        result = list.Unsubscribe(data.SubscriberAddress, data.FirstName, data.LastName, data.FullName)
                     ? frUnsubscribed
                     : frIgnoredUnsubscribe;
    else
        result = list.Subscribe(data.SubscriberAddress, data.FirstName, data.LastName, data.FullName)
                     ? frSubscribed
                     : frIgnoredSubscribe;
    if (list.Changed()) list.SaveToFile(path);
    return result;
}

namespace {

// The score columns the bounce and reject tables share.
TScoreRecord ReadScore(TCellarTable& t) {
    TScoreRecord score;
    score.Id = t.FieldByName("id").AsInteger();
    score.ScoreNo = t.FieldByName("score_no").AsInteger();
    score.Disabled = t.FieldByName("score_disable_ord").AsInteger() > 0;
    score.Advice = t.FieldByName("score_advice_ord").AsInteger() > 0;
    return score;
}

} // namespace

void TScreenModule::EnumerateLastBounces(const TBounceCallback& callback) {
    if (!callback) return;
    OpenBounces();
    TCellarTable& t = BouncedTable;
    t.SetIndexName("ndxLastBounceAddress");
    t.SetRange({Variant(1)}, {Variant(1)});
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next()) {
        const TScoreRecord score = ReadScore(t);
        TSessionData session;
        session.SessionId = t.FieldByName("last_session_id").AsInteger();
        session.FirstName = t.FieldByName("last_session_first_name").AsString();
        session.LastName = t.FieldByName("last_session_last_name").AsString();
        TBounceData b;
        b.EmailDate = t.FieldByName("utc_email_date").AsDateTime();
        b.EmailTime = t.FieldByName("utc_email_time").AsDateTime();
        b.To = t.FieldByName("to").AsString();
        b.Report = t.FieldByName("report").AsString();
        b.BouncedAddress = t.FieldByName("bounced_address").AsString();
        b.StatusCode = t.FieldByName("status_code").AsString();
        b.BouncedAddressInReport = t.FieldByName("bounced_address_in_report").AsInteger() > 0;
        b.MsgAttached = t.FieldByName("msg_attached").AsInteger() > 0;
        b.PossibleOriginalAttached = t.FieldByName("possible_original_attached").AsInteger() > 0;
        b.MailingIdDate = t.FieldByName("x-mailing-id_date").AsString();
        b.MailingIdNumber = t.FieldByName("x-mailing-id_number").AsInteger();
        callback(score, session, b);
    }
}

bool TScreenModule::ToggleBounceDisable(int32_t id) {
    OpenBounces();
    TCellarTable& t = BouncedTable;
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    t.Edit();
    t.FieldByName("score_disable_ord")
        .SetAsInteger(t.FieldByName("score_disable_ord").AsInteger() < 1 ? 1 : 0);
    t.Post();
    return true;
}

void TScreenModule::EnumerateSubscriptions(const TSubscriptionCallback& callback) {
    if (!callback) return;
    OpenSubscriptions();
    TCellarTable& t = SubscribeTable;
    t.SetIndexName("");
    for (t.First(); !t.Eof(); t.Next()) {
        TSubscriptionData d;
        d.EmailDate = t.FieldByName("utc_email_date").AsDateTime();
        d.EmailTime = t.FieldByName("utc_email_time").AsDateTime();
        d.To = t.FieldByName("email_to").AsString();
        d.From = t.FieldByName("email_from").AsString();
        d.Subject = t.FieldByName("email_subject").AsString();
        d.NewsletterId = t.FieldByName("newsletter_id").AsInteger();
        d.NewsletterTitle = t.FieldByName("newsletter_title").AsString();
        d.Unsubscribe = t.FieldByName("unsubscribe").AsInteger() > 0;
        d.SubscriberAddress = t.FieldByName("subscriber_address").AsString();
        d.FirstName = t.FieldByName("subscriber_first_name").AsString();
        d.LastName = t.FieldByName("subscriber_last_name").AsString();
        d.FullName = t.FieldByName("subscribe_full_name").AsString();
        const int filed = t.FieldByName("filing_result_ord").AsInteger();
        callback(d, filed >= 0 && filed <= 6 ? filed : 0);
    }
}

void TScreenModule::EnumerateLastRejects(const TRejectCallback& callback) {
    if (!callback) return;
    OpenRejects();
    TCellarTable& t = RejectTable;
    t.SetIndexName("ndxLastRejectAddress");
    t.SetRange({Variant(1)}, {Variant(1)});
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next()) {
        const TScoreRecord score = ReadScore(t);
        TSessionData session;
        session.SessionId = t.FieldByName("session_id").AsInteger();
        session.FirstName = t.FieldByName("first_name").AsString();
        session.LastName = t.FieldByName("last_name").AsString();
        TRejectData r;
        r.SendDate = t.FieldByName("utc_send_date").AsDateTime();
        r.SendTime = t.FieldByName("utc_send_time").AsDateTime();
        r.Report = t.FieldByName("report").AsString();
        r.RejectAddress = t.FieldByName("reject_address").AsString();
        r.StatusCode = t.FieldByName("status_code").AsString();
        callback(score, session, r);
    }
}

} // namespace vorn
