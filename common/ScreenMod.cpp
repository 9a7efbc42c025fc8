// The screen module: the bounce, subscribe and reject reports, whether an address's latest
// bounce disabled it, and the screening program's writers, readers and list-file filing.

#include "common/ScreenMod.h"

#include "common/CellarUtils.h"
#include "common/ScreenModColumns.h"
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

// Keeps the rows of three report tables and files subscription requests into list files. The
// constructor only declares columns, so BindTables must run before a method that opens a table,
// and SetAccount before the two recorders, which stamp rows with its id. Methods open their table
// on first use and then share its index, range and current row, so each picks the index it needs.
// RecordBounce keeps one row per address marked as the latest, and EnumerateLastBounces walks
// those marks. RecordSubscription stores the filing result it is handed, and FindRecordedFiling
// gives it back for the same address and uid.
TScreenModule::TScreenModule() {
    TCellarTable& b = BouncedTable;
    b.SetTableName("report_bounce");
    AddTableField(b, cols::screen::Id, TFieldType::ftAutoInc);
    AddTableField(b, cols::screen::AccountId, TFieldType::ftInteger);
    AddTableField(b, cols::screen::UtcFirstDateIn, TFieldType::ftDate);
    AddTableField(b, cols::screen::UtcFirstTimeIn, TFieldType::ftTime);
    AddTableField(b, cols::screen::UtcEmailDate, TFieldType::ftDate);
    AddTableField(b, cols::screen::UtcEmailTime, TFieldType::ftTime);
    AddTableField(b, cols::screen::To, TFieldType::ftString, AddressFieldSize);
    // This size decides which addresses can have a bounce row at all: RecordBounce and
    // IsAddressDisabled turn away an address that does not fit whole.
    AddTableField(b, cols::screen::BouncedAddress, TFieldType::ftString, AddressFieldSize);
    AddTableField(b, cols::screen::StatusCode, TFieldType::ftString, StatusCodeFieldSize);
    AddTableField(b, cols::screen::Report, TFieldType::ftMemo);
    AddTableField(b, cols::screen::BouncedAddressInReport, TFieldType::ftSmallint);
    AddTableField(b, cols::screen::MsgAttached, TFieldType::ftSmallint);
    AddTableField(b, cols::screen::PossibleOriginalAttached, TFieldType::ftSmallint);
    AddTableField(b, cols::screen::XMailingIdDate, TFieldType::ftString, 8);
    AddTableField(b, cols::screen::XMailingIdNumber, TFieldType::ftInteger);
    AddTableField(b, cols::screen::LastSessionId, TFieldType::ftInteger);
    AddTableField(b, cols::screen::LastSessionFirstName, TFieldType::ftString, 50);
    AddTableField(b, cols::screen::LastSessionLastName, TFieldType::ftString, 50);
    AddTableField(b, cols::screen::ScoreNo, TFieldType::ftInteger);
    // Holds 1 on an address's latest row and 0 on its older ones; RecordBounce moves the 1 along
    // as newer bounces arrive.
    AddTableField(b, cols::screen::ScoreRecentEntry, TFieldType::ftSmallint);
    AddTableField(b, cols::screen::ScoreDisableOrd, TFieldType::ftSmallint);
    AddTableField(b, cols::screen::ScoreAdviceOrd, TFieldType::ftSmallint);
    // The uid is half of the key that recognises a message screened before, so this size also
    // fixes where AsStored cuts a long one.
    AddTableField(b, cols::screen::Uid, TFieldType::ftString, 80);

    TCellarTable& s = SubscribeTable;
    s.SetTableName("report_subscribe");
    AddTableField(s, cols::screen::Id, TFieldType::ftAutoInc);
    AddTableField(s, cols::screen::AccountId, TFieldType::ftInteger);
    AddTableField(s, cols::screen::UtcFirstDateIn, TFieldType::ftDate);
    AddTableField(s, cols::screen::UtcFirstTimeIn, TFieldType::ftTime);
    AddTableField(s, cols::screen::UtcEmailDate, TFieldType::ftDate);
    AddTableField(s, cols::screen::UtcEmailTime, TFieldType::ftTime);
    AddTableField(s, cols::screen::EmailTo, TFieldType::ftString, AddressFieldSize);
    AddTableField(s, cols::screen::EmailFrom, TFieldType::ftString, AddressFieldSize);
    AddTableField(s, cols::screen::EmailSubject, TFieldType::ftString, 50);
    AddTableField(s, cols::screen::NewsletterId, TFieldType::ftInteger);
    AddTableField(s, cols::screen::NewsletterTitle, TFieldType::ftString, 50);
    AddTableField(s, cols::screen::Unsubscribe, TFieldType::ftSmallint);
    AddTableField(s, cols::screen::FilingResultOrd, TFieldType::ftSmallint);
    AddTableField(s, cols::screen::SubscriberAddress, TFieldType::ftString, AddressFieldSize);
    AddTableField(s, cols::screen::SubscriberFirstName, TFieldType::ftString, 45);
    AddTableField(s, cols::screen::SubscriberLastName, TFieldType::ftString, 45);
    AddTableField(s, cols::screen::SubscribeFullName, TFieldType::ftString, 60);
    AddTableField(s, cols::screen::Uid, TFieldType::ftString, 80);

    TCellarTable& r = RejectTable;
    r.SetTableName("report_reject");
    AddTableField(r, cols::screen::Id, TFieldType::ftAutoInc);
    AddTableField(r, cols::screen::SessionId, TFieldType::ftInteger);
    AddTableField(r, cols::screen::UtcSendDate, TFieldType::ftDate);
    AddTableField(r, cols::screen::UtcSendTime, TFieldType::ftTime);
    AddTableField(r, cols::screen::RejectAddress, TFieldType::ftString, AddressFieldSize);
    AddTableField(r, cols::screen::StatusCode, TFieldType::ftString, StatusCodeFieldSize);
    AddTableField(r, cols::screen::Report, TFieldType::ftMemo);
    AddTableField(r, cols::screen::FirstName, TFieldType::ftString, 50);
    AddTableField(r, cols::screen::LastName, TFieldType::ftString, 50);
    // The four score columns carry the same names as in the bounce table, which lets ReadScore
    // serve both.
    AddTableField(r, cols::screen::ScoreNo, TFieldType::ftInteger);
    AddTableField(r, cols::screen::ScoreRecentEntry, TFieldType::ftSmallint);
    AddTableField(r, cols::screen::ScoreDisableOrd, TFieldType::ftSmallint);
    AddTableField(r, cols::screen::ScoreAdviceOrd, TFieldType::ftSmallint);
}

// Creates missing tables but opens none. It has to come before the first Open call, since those
// methods open a table without checking that it exists.
void TScreenModule::BindTables(TCellarSession* session, const std::string& folder) {
    for (TCellarTable* t : {&BouncedTable, &SubscribeTable, &RejectTable}) {
        // Without a session the tables keep the session name they already have.
        if (session) t->SetSessionName(session->SessionName());
        t->SetDatabaseName(folder);
        EnsureTableExists(*t);
    }
}

// On a table that is already open this does nothing, so the index and range left by the previous
// method are still in force and callers set their own.
void TScreenModule::OpenBounces() {
    if (!BouncedTable.Active()) OpenSharedTable(BouncedTable);
}

// Only the newest bounce decides. If an older row has the disable mark and a later one does not,
// the address counts as enabled, and so does an address without rows.
bool TScreenModule::IsAddressDisabled(const std::string& address) {
    OpenBounces();
    TCellarTable& t = BouncedTable;
    // An address longer than the column has no row: its cut form is another address.
    if (!HoldsWhole(t.FieldByName(cols::screen::BouncedAddress), address)) return false;
    t.SetIndexName("ndxBouncedAddressDateTimeIn");
    t.SetRange({Variant(address)}, {Variant(address)});
    if (t.IsEmpty()) return false;
    // Within one address the index runs by first receipt, so the last row of the range is the
    // newest bounce.
    t.Last();
    return t.FieldByName(cols::screen::ScoreDisableOrd).AsInteger() == 1;
}

} // namespace vorn

// ---- The screening program's writers and readers ----

namespace vorn {

namespace {

// A text as a field keeps it: cut to the field's size without splitting a character, so that a
// key looked up is the key that was stored.
std::string AsStored(const TCellarTable& t, const char* field, const std::string& text) {
    // Looking up a uid longer than its column in full would miss the stored, shortened key, and
    // the recorders would append a second row for the same message.
    return Utf8Cut(text, static_cast<size_t>(t.FieldByName(field).Size()));
}

// The value 0 stands for a date or time that is not known; clearing the field keeps it from being
// stored as if it were a real one.
void SetDateOrClear(TField& field, TDateTime value) {
    if (value == 0)
        field.Clear();
    else
        field.SetAsDateTime(value);
}

// An address that may go into a list file: an addr-spec with a mailbox and a domain, not
// beginning with the comment mark.
bool IsFilableAddress(const std::string& address) {
    // A line beginning with "//" is a comment in a list file, so an address of that form would be
    // written but not read back as a subscriber.
    if (!IsValidAddressSpec(address) || address.starts_with("//")) return false;
    // The last "@" is taken because a quoted mailbox may contain one itself. "@b.org" fails with
    // at = 0, and "a@" fails because at + 1 equals the size, 2.
    const size_t at = address.rfind('@');
    return at != std::string::npos && at > 0 && at + 1 < address.size();
}

} // namespace

// frNone has no case of its own, so it gives the empty text just as an unknown number does.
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

// Both 7 and -1 become 0. EnumerateSubscriptions applies the same limits to stored values, so a
// new result code has to widen both places.
int FilingResultCode(int result) {
    return result >= 1 && result <= 6 ? result : 0;
}

// The length test comes first and makes the fixed positions valid. "5.1.1" passes; "4.1.1" fails
// as a temporary failure, "5.2.1" because its subject digit is not 1, and "5.1.8" on its last
// digit.
bool IsAddressingFailure(const std::string& statusCode) {
    // X.1.7 and X.1.8 refuse our own sender address, not the reader's mailbox.
    return statusCode.size() == 5 && statusCode[0] == '5' && statusCode[2] == '1' && statusCode[4] != '7' &&
           statusCode[4] != '8';
}

// The name depends on the id alone, so a row's copy can be found again later without storing a
// path. With create false the disk is not touched; when the folder cannot be made, fileName stays
// empty.
bool LogCopyFileName(const std::string& folder, int32_t id, bool create, std::string& fileName) {
    fileName.clear();
    if (create && !ForceDirectories(folder)) return false;
    char digits[32];
    // The precision pads with zeros to nine digits: id 1234567 becomes "001234567" and the file
    // "001-234-567.eml".
    std::snprintf(digits, sizeof digits, "%.9d", static_cast<int>(id));
    const std::string d = std::string(digits).substr(0, 9);
    fileName = folder + "/" + d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6, 3) + ".eml";
    return true;
}

// Asking for creation makes sure the folder is there before CopyLogFile writes into it.
bool DeliveryErrorCopyName(int32_t id, std::string& fileName) {
    return LogCopyFileName(DeliveryErrorFolder, id, true, fileName);
}

bool SubscriberEmailCopyName(int32_t id, std::string& fileName) {
    return LogCopyFileName(SubscriberEmailFolder, id, true, fileName);
}

bool CopyLogFile(const std::string& source, const std::string& target) {
    std::string bytes;
    // The source is read in full before the target is removed, so an unreadable source leaves an
    // existing copy in place.
    if (ReadFileContents(source, bytes) != 0) return false;
    // A file left under that name goes first, so the copy is made new with mode 0600.
    RemoveFile(target);
    return ReplaceFileContents(target, bytes) == 0;
}

// The id goes into rows that are updated as well as new ones, so a message screened again under
// another account takes over that account's id.
void TScreenModule::SetAccount(int32_t accountId, const std::string& cacheFolder) {
    accountId_ = accountId;
    cacheFolder_ = cacheFolder;
}

void TScreenModule::OpenSubscriptions() {
    if (!SubscribeTable.Active()) OpenSharedTable(SubscribeTable);
}

void TScreenModule::OpenRejects() {
    if (!RejectTable.Active()) OpenSharedTable(RejectTable);
}

// Keeps one row per address and uid: the first screening appends it, and a repeated one refreshes
// the same row. False means that the address does not fit its column, and then nothing has been
// written.
bool TScreenModule::RecordBounce(const std::string& file, const TReceiveData& receive,
                                 const TSessionData& session, const TBounceData& bounce) {
    OpenBounces();
    TCellarTable& t = BouncedTable;
    const std::string& a = bounce.BouncedAddress;
    if (!HoldsWhole(t.FieldByName(cols::screen::BouncedAddress), a)) return false;
    const std::string uid = AsStored(t, cols::screen::Uid, receive.Uid);
    t.SetIndexName("ndxBouncedAddressUID");
    int32_t rows = 0;
    {
        // Counts the address's rows through the first part of the index key alone. The inner block
        // ends the guard before FindKey searches with the full key of address and uid.
        t.SetRange({Variant(a)}, {Variant(a)});
        const TRangeGuard guard(t);
        rows = t.RecordCount();
    }
    // A hit also makes the found row current, and the Edit further down works on that row.
    const bool isNew = !t.FindKey({Variant(a), Variant(uid)});
    int32_t score = 0;
    if (isNew) {
        // The number tells which bounce of this address the row is: with two rows already there,
        // the new one gets 3. A repeated screening keeps the old number.
        score = rows + 1;
        t.Append();
        // The first receipt is written once and never refreshed. It orders an address's rows, so
        // updating it would let an old message that is screened again pass for the latest bounce.
        t.FieldByName(cols::screen::UtcFirstDateIn).SetAsDateTime(DateOf(receive.UtcDateIn));
        t.FieldByName(cols::screen::UtcFirstTimeIn).SetAsDateTime(TimeOf(receive.UtcTimeIn));
        t.FieldByName(cols::screen::LastSessionId).SetAsInteger(session.SessionId);
        t.FieldByName(cols::screen::LastSessionFirstName).SetAsString(session.FirstName);
        t.FieldByName(cols::screen::LastSessionLastName).SetAsString(session.LastName);
        // The marks come from the status code once; later screenings keep what the user set.
        const int disable =
            !bounce.Delayed && (IsAddressingFailure(bounce.StatusCode) || bounce.UnknownAddress) ? 1 : 0;
        // Both marks start equal, for example 1 for "5.1.1" and 0 for the same code in a delay
        // notice. ToggleBounceDisable changes only the first, so the second keeps what the bounce
        // itself suggested.
        t.FieldByName(cols::screen::ScoreDisableOrd).SetAsInteger(disable);
        t.FieldByName(cols::screen::ScoreAdviceOrd).SetAsInteger(disable);
    } else {
        score = t.FieldByName(cols::screen::ScoreNo).AsInteger();
        t.Edit();
    }
    t.FieldByName(cols::screen::AccountId).SetAsInteger(accountId_);
    SetDateOrClear(t.FieldByName(cols::screen::UtcEmailDate), bounce.EmailDate);
    SetDateOrClear(t.FieldByName(cols::screen::UtcEmailTime), bounce.EmailTime);
    t.FieldByName(cols::screen::To).SetAsString(bounce.To);
    t.FieldByName(cols::screen::BouncedAddress).SetAsString(a);
    // A table another program held narrow gets no code rather than a cut one, which would read
    // as another code; the report keeps it.
    TField& code = t.FieldByName(cols::screen::StatusCode);
    code.SetAsString(HoldsWhole(code, bounce.StatusCode) ? bounce.StatusCode : std::string());
    t.FieldByName(cols::screen::Report).SetAsString(bounce.Report);
    t.FieldByName(cols::screen::BouncedAddressInReport).SetAsInteger(bounce.BouncedAddressInReport ? 1 : 0);
    t.FieldByName(cols::screen::MsgAttached).SetAsInteger(bounce.MsgAttached ? 1 : 0);
    t.FieldByName(cols::screen::PossibleOriginalAttached)
        .SetAsInteger(bounce.PossibleOriginalAttached ? 1 : 0);
    t.FieldByName(cols::screen::XMailingIdDate).SetAsString(bounce.MailingIdDate);
    t.FieldByName(cols::screen::XMailingIdNumber).SetAsInteger(bounce.MailingIdNumber);
    t.FieldByName(cols::screen::ScoreNo).SetAsInteger(score);
    // The mark is cleared even on a row that held it, because the last step of this method decides
    // anew which row is the latest and sets it again.
    t.FieldByName(cols::screen::ScoreRecentEntry).SetAsInteger(0);
    t.FieldByName(cols::screen::Uid).SetAsString(uid);
    t.Post();
    // The copy is named after the row's automatic id, so it has to wait for Post. A failed copy
    // does not undo the row or change the result.
    if (isNew) {
        std::string copy;
        if (DeliveryErrorCopyName(t.FieldByName(cols::screen::Id).AsInteger(), copy)) CopyLogFile(file, copy);
    }

    // The address's latest row (by first receipt) carries the mark, the one before loses it.
    t.SetIndexName("ndxBouncedAddressDateTimeIn");
    t.SetRange({Variant(a)}, {Variant(a)});
    const TRangeGuard guard(t);
    t.Last();
    // The latest row already has the mark when the message just recorded was received before it,
    // for instance when an older message is screened late. Nothing needs to move then.
    if (t.FieldByName(cols::screen::ScoreRecentEntry).AsInteger() != 0) return true;
    t.Edit();
    // Suppose rows 1 and 2 exist and row 2 is marked. A newer row 3 gets the mark here, and the
    // step back to row 2 then clears the old one. The new mark is set first, so the address is at
    // no moment without a marked row.
    t.FieldByName(cols::screen::ScoreRecentEntry).SetAsInteger(1);
    t.Post();
    // With a single row there is no predecessor whose mark could be cleared.
    if (t.RecordCount() > 1) {
        t.Prior();
        if (t.FieldByName(cols::screen::ScoreRecentEntry).AsInteger() == 1) {
            t.Edit();
            t.FieldByName(cols::screen::ScoreRecentEntry).SetAsInteger(0);
            t.Post();
        }
    }
    return true;
}

// Works like RecordBounce without the scores: one row per address and uid, with the first receipt
// kept and everything else overwritten, the filing result included. The filing must therefore be
// done before the call, as its outcome is a parameter.
bool TScreenModule::RecordSubscription(const std::string& file, const TReceiveData& receive, int filingResult,
                                       const TSubscriptionData& data) {
    OpenSubscriptions();
    TCellarTable& t = SubscribeTable;
    const std::string& s = data.SubscriberAddress;
    if (!HoldsWhole(t.FieldByName(cols::screen::SubscriberAddress), s)) return false;
    const std::string uid = AsStored(t, cols::screen::Uid, receive.Uid);
    t.SetIndexName("ndxSubscriberAddressUID");
    // The address is compared whole but the uid in its stored form, the same key that
    // FindRecordedFiling uses.
    const bool isNew = !t.FindKey({Variant(s), Variant(uid)});
    if (isNew) {
        t.Append();
        t.FieldByName(cols::screen::UtcFirstDateIn).SetAsDateTime(DateOf(receive.UtcDateIn));
        t.FieldByName(cols::screen::UtcFirstTimeIn).SetAsDateTime(TimeOf(receive.UtcTimeIn));
    } else {
        t.Edit();
    }
    t.FieldByName(cols::screen::AccountId).SetAsInteger(accountId_);
    SetDateOrClear(t.FieldByName(cols::screen::UtcEmailDate), data.EmailDate);
    SetDateOrClear(t.FieldByName(cols::screen::UtcEmailTime), data.EmailTime);
    t.FieldByName(cols::screen::EmailTo).SetAsString(data.To);
    t.FieldByName(cols::screen::EmailFrom).SetAsString(data.From);
    t.FieldByName(cols::screen::EmailSubject).SetAsString(data.Subject);
    t.FieldByName(cols::screen::NewsletterId).SetAsInteger(data.NewsletterId);
    t.FieldByName(cols::screen::NewsletterTitle).SetAsString(data.NewsletterTitle);
    t.FieldByName(cols::screen::Unsubscribe).SetAsInteger(data.Unsubscribe ? 1 : 0);
    t.FieldByName(cols::screen::FilingResultOrd).SetAsInteger(filingResult);
    t.FieldByName(cols::screen::SubscriberAddress).SetAsString(s);
    t.FieldByName(cols::screen::SubscriberFirstName).SetAsString(data.FirstName);
    t.FieldByName(cols::screen::SubscriberLastName).SetAsString(data.LastName);
    t.FieldByName(cols::screen::SubscribeFullName).SetAsString(data.FullName);
    t.FieldByName(cols::screen::Uid).SetAsString(uid);
    t.Post();
    // The message is copied only with its first row; screening it again leaves the earlier copy
    // alone.
    if (isNew) {
        std::string copy;
        if (SubscriberEmailCopyName(t.FieldByName(cols::screen::Id).AsInteger(), copy))
            CopyLogFile(file, copy);
    }
    return true;
}

// Lets a caller learn that a message was filed before. Filing it twice would turn frSubscribed
// into frIgnoredSubscribe, and RecordSubscription would then overwrite the true result. On false,
// filingResult is left as it was.
bool TScreenModule::FindRecordedFiling(const std::string& subscriberAddress, const std::string& uid,
                                       int& filingResult) {
    OpenSubscriptions();
    TCellarTable& t = SubscribeTable;
    if (!HoldsWhole(t.FieldByName(cols::screen::SubscriberAddress), subscriberAddress)) return false;
    t.SetIndexName("ndxSubscriberAddressUID");
    if (!t.FindKey({Variant(subscriberAddress), Variant(AsStored(t, cols::screen::Uid, uid))})) return false;
    filingResult = t.FieldByName(cols::screen::FilingResultOrd).AsInteger();
    return true;
}

// The checks run from the address to the list name to the file, and the first failure decides the
// result: a bad address gives frNone even when the list name is empty too.
int TScreenModule::FileSubscription(const std::string& listName, const TSubscriptionData& data) {
    if (!IsFilableAddress(data.SubscriberAddress)) return frNone;
    const std::string name = TrimText(listName);
    if (name.empty()) return frNoAddressBook;
    std::string path;
    ListNameToPath(DelimitedAddressFolder, name, path);
    // A list is never created here, so a mistyped name gives frInvalidBook instead of starting a
    // new file.
    if (!RegularFileExists(path)) return frInvalidBook;
    TVornDsvImport list;
    // The file is read afresh on every call, so changes made to it since the last request are kept
    // when it is saved.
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
    // A redundant request that changed nothing leaves the file on disk untouched.
    if (list.Changed()) list.SaveToFile(path);
    return result;
}

namespace {

// The score columns the bounce and reject tables share.
TScoreRecord ReadScore(TCellarTable& t) {
    // Reads the current row, so the caller must have positioned the table first.
    TScoreRecord score;
    score.Id = t.FieldByName(cols::screen::Id).AsInteger();
    score.ScoreNo = t.FieldByName(cols::screen::ScoreNo).AsInteger();
    score.Disabled = t.FieldByName(cols::screen::ScoreDisableOrd).AsInteger() > 0;
    score.Advice = t.FieldByName(cols::screen::ScoreAdviceOrd).AsInteger() > 0;
    return score;
}

} // namespace

// Gives one row per address, the marked one: for an address with three bounces the callback sees
// only the latest. The callback must not call other methods that use BouncedTable, because they
// change the index and current row this loop depends on.
void TScreenModule::EnumerateLastBounces(const TBounceCallback& callback) {
    if (!callback) return;
    OpenBounces();
    TCellarTable& t = BouncedTable;
    t.SetIndexName("ndxLastBounceAddress");
    // The bounds of 1 select the rows whose recent-entry mark is set.
    t.SetRange({Variant(1)}, {Variant(1)});
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next()) {
        const TScoreRecord score = ReadScore(t);
        TSessionData session;
        session.SessionId = t.FieldByName(cols::screen::LastSessionId).AsInteger();
        session.FirstName = t.FieldByName(cols::screen::LastSessionFirstName).AsString();
        session.LastName = t.FieldByName(cols::screen::LastSessionLastName).AsString();
        TBounceData b;
        b.EmailDate = t.FieldByName(cols::screen::UtcEmailDate).AsDateTime();
        b.EmailTime = t.FieldByName(cols::screen::UtcEmailTime).AsDateTime();
        b.To = t.FieldByName(cols::screen::To).AsString();
        b.Report = t.FieldByName(cols::screen::Report).AsString();
        b.BouncedAddress = t.FieldByName(cols::screen::BouncedAddress).AsString();
        b.StatusCode = t.FieldByName(cols::screen::StatusCode).AsString();
        b.BouncedAddressInReport = t.FieldByName(cols::screen::BouncedAddressInReport).AsInteger() > 0;
        b.MsgAttached = t.FieldByName(cols::screen::MsgAttached).AsInteger() > 0;
        b.PossibleOriginalAttached = t.FieldByName(cols::screen::PossibleOriginalAttached).AsInteger() > 0;
        b.MailingIdDate = t.FieldByName(cols::screen::XMailingIdDate).AsString();
        b.MailingIdNumber = t.FieldByName(cols::screen::XMailingIdNumber).AsInteger();
        callback(score, session, b);
    }
}

// Flips the user's decision on one row. IsAddressDisabled follows it as long as that row is the
// address's newest; a later bounce gets a new row with a mark worked out from its own status code.
bool TScreenModule::ToggleBounceDisable(int32_t id) {
    OpenBounces();
    TCellarTable& t = BouncedTable;
    // An empty index name selects the primary key, here the id. Other methods leave an address
    // index behind, in which the id would be looked up as an address.
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    t.Edit();
    // Any value below 1 becomes 1 and everything else becomes 0, so the column returns to 0 or 1
    // whatever it held.
    t.FieldByName(cols::screen::ScoreDisableOrd)
        .SetAsInteger(t.FieldByName(cols::screen::ScoreDisableOrd).AsInteger() < 1 ? 1 : 0);
    t.Post();
    return true;
}

// Visits every stored request, not only the latest per address. No range has to be lifted first,
// because the methods here search this table by key only.
void TScreenModule::EnumerateSubscriptions(const TSubscriptionCallback& callback) {
    if (!callback) return;
    OpenSubscriptions();
    TCellarTable& t = SubscribeTable;
    // Without this the rows would come in address order after a recorder or a lookup has used the
    // table.
    t.SetIndexName("");
    for (t.First(); !t.Eof(); t.Next()) {
        TSubscriptionData d;
        d.EmailDate = t.FieldByName(cols::screen::UtcEmailDate).AsDateTime();
        d.EmailTime = t.FieldByName(cols::screen::UtcEmailTime).AsDateTime();
        d.To = t.FieldByName(cols::screen::EmailTo).AsString();
        d.From = t.FieldByName(cols::screen::EmailFrom).AsString();
        d.Subject = t.FieldByName(cols::screen::EmailSubject).AsString();
        d.NewsletterId = t.FieldByName(cols::screen::NewsletterId).AsInteger();
        d.NewsletterTitle = t.FieldByName(cols::screen::NewsletterTitle).AsString();
        d.Unsubscribe = t.FieldByName(cols::screen::Unsubscribe).AsInteger() > 0;
        d.SubscriberAddress = t.FieldByName(cols::screen::SubscriberAddress).AsString();
        d.FirstName = t.FieldByName(cols::screen::SubscriberFirstName).AsString();
        d.LastName = t.FieldByName(cols::screen::SubscriberLastName).AsString();
        d.FullName = t.FieldByName(cols::screen::SubscribeFullName).AsString();
        const int filed = t.FieldByName(cols::screen::FilingResultOrd).AsInteger();
        // A stored result outside 0 to 6 reaches the callback as 0, so the receiver can rely on
        // the known codes.
        callback(d, filed >= 0 && filed <= 6 ? filed : 0);
    }
}

// Walks the reject rows marked as latest, in the same way as EnumerateLastBounces. It only reads
// the marks, so they must already have been set when the rows were written, and the callback must
// likewise leave RejectTable where it is.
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
        session.SessionId = t.FieldByName(cols::screen::SessionId).AsInteger();
        session.FirstName = t.FieldByName(cols::screen::FirstName).AsString();
        session.LastName = t.FieldByName(cols::screen::LastName).AsString();
        TRejectData r;
        r.SendDate = t.FieldByName(cols::screen::UtcSendDate).AsDateTime();
        r.SendTime = t.FieldByName(cols::screen::UtcSendTime).AsDateTime();
        r.Report = t.FieldByName(cols::screen::Report).AsString();
        r.RejectAddress = t.FieldByName(cols::screen::RejectAddress).AsString();
        r.StatusCode = t.FieldByName(cols::screen::StatusCode).AsString();
        callback(score, session, r);
    }
}

} // namespace vorn
