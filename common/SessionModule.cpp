// The session module: message profiles, one row per mailing and its recipient trail, with the
// arithmetic that records each batch of a mailing in its session row.

#include "common/SessionModule.h"

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "platform/db/Fields.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"
#include "platform/values/DateTime.h"

#include <chrono>
#include <cmath>
#include <exception>

namespace vorn {
namespace {

void Open(TCellarTable& table, const std::string& folder) {
    table.SetDatabaseName(folder);
    EnsureTableExists(table);
    table.Open();
}

// The UTC date and time now, milliseconds kept.
TDateTime NowUtc() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return EncodeDate(1970, 1, 1) + static_cast<double>(ms) / 86400000.0;
}

} // namespace

std::string AddressBookCodeText(int code) {
    switch (code) {
    case abSorvo:
        return "sorvo";
    case abVorn:
        return "vorn";
    case abDsv:
        return "dsv";
    case abVornDsv:
        return "vorn+dsv";
    case abWab:
        return "wab";
    case abOutlook:
        return "outlook";
    default:
        return "";
    }
}

TSessionModule::TSessionModule() {
    ProfileTable.SetTableName("profile");
    AddTableField(ProfileTable, "id", TFieldType::ftAutoInc);
    AddTableField(ProfileTable, "display_title", TFieldType::ftString, 50);
    AddTableField(ProfileTable, "default_title", TFieldType::ftSmallint);
    AddTableField(ProfileTable, "organization", TFieldType::ftString, 40);
    AddTableField(ProfileTable, "from_name", TFieldType::ftString, 50);
    AddTableField(ProfileTable, "from_address", TFieldType::ftString, 60);
    AddTableField(ProfileTable, "return-path", TFieldType::ftString, 60);
    AddTableField(ProfileTable, "sender_address", TFieldType::ftString, 60);
    AddTableField(ProfileTable, "reply-to", TFieldType::ftString, 60);
    AddTableField(ProfileTable, "default_merge", TFieldType::ftString, 10);
    AddTableField(ProfileTable, "default_book", TFieldType::ftString, 8);
    AddTableField(ProfileTable, "default_style_html", TFieldType::ftSmallint);
    AddTableField(ProfileTable, "default_style_text", TFieldType::ftSmallint);
    AddTableField(ProfileTable, "default_template", TFieldType::ftMemo);
    AddTableField(ProfileTable, "reg_automated", TFieldType::ftSmallint);
    AddTableField(ProfileTable, "reg_unsubscribe_address", TFieldType::ftMemo);
    AddTableField(ProfileTable, "reg_subscribe_address", TFieldType::ftMemo);
    AddTableField(ProfileTable, "reg_vorn_file", TFieldType::ftMemo);

    SessionTable.SetTableName("mailing_session");
    AddTableField(SessionTable, "id", TFieldType::ftAutoInc);
    AddTableField(SessionTable, "send_stage", TFieldType::ftSmallint);
    AddTableField(SessionTable, "draft_date", TFieldType::ftDate);
    AddTableField(SessionTable, "draft_no", TFieldType::ftInteger);
    AddTableField(SessionTable, "report_last_date", TFieldType::ftDate);
    AddTableField(SessionTable, "report_last_time", TFieldType::ftTime);
    AddTableField(SessionTable, "subject", TFieldType::ftString, 50);
    AddTableField(SessionTable, "address_book", TFieldType::ftString, 8);
    AddTableField(SessionTable, "mailing_lists", TFieldType::ftMemo);
    AddTableField(SessionTable, "report_last_sent_no", TFieldType::ftInteger);
    AddTableField(SessionTable, "report_trail_size", TFieldType::ftInteger);
    AddTableField(SessionTable, "report_server_errors", TFieldType::ftInteger);
    AddTableField(SessionTable, "report_retry_count", TFieldType::ftInteger);
    AddTableField(SessionTable, "report_status_class_ord", TFieldType::ftSmallint);
    AddTableField(SessionTable, "report_status_class_name", TFieldType::ftString, 24);
    AddTableField(SessionTable, "archive_id", TFieldType::ftInteger);

    TrailTable.SetTableName("mailing_trail");
    AddTableField(TrailTable, "session_id", TFieldType::ftInteger);
    AddTableField(TrailTable, "address", TFieldType::ftString, 80);
    AddTableField(TrailTable, "sent", TFieldType::ftSmallint);
    AddTableField(TrailTable, "first_name", TFieldType::ftString, 45);
    AddTableField(TrailTable, "last_name", TFieldType::ftString, 45);
    AddTableField(TrailTable, "full_name", TFieldType::ftString, 60);
    AddTableField(TrailTable, "address_id", TFieldType::ftInteger);
    AddTableField(TrailTable, "list_overlaps", TFieldType::ftInteger);
    AddTableField(TrailTable, "csv", TFieldType::ftMemo);
    AddTableField(TrailTable, "status_class_ord", TFieldType::ftSmallint);
    AddTableField(TrailTable, "error_no", TFieldType::ftInteger);
    AddTableField(TrailTable, "error_text", TFieldType::ftMemo);
}

// ---- Opening ----

void TSessionModule::OpenProfiles(const std::string& folder) {
    Open(ProfileTable, folder);
}
void TSessionModule::OpenTrail(const std::string& folder) {
    Open(TrailTable, folder);
}

void TSessionModule::OpenTables(const std::string& folder) {
    OpenProfiles(folder);
    Open(SessionTable, folder);
    OpenTrail(folder);
}

void TSessionModule::CloseTables() {
    ProfileTable.Close();
    SessionTable.Close();
    TrailTable.Close();
}

// ---- Profiles ----

void TSessionModule::ReadProfile(TNewsletterProfile& profile) {
    TCellarTable& t = ProfileTable;
    profile.Title = t.FieldByName("display_title").AsString();
    profile.IsDefault = t.FieldByName("default_title").AsInteger() == 1;
    profile.FromName = t.FieldByName("from_name").AsString();
    profile.FromAddress = t.FieldByName("from_address").AsString();
    profile.SenderAddress = t.FieldByName("sender_address").AsString();
    profile.Organization = t.FieldByName("organization").AsString();
    profile.ReplyTo = t.FieldByName("reply-to").AsString();
    profile.ReturnPath = t.FieldByName("return-path").AsString();
    profile.MergeKind = MergeKindFromText(t.FieldByName("default_merge").AsString());
    profile.BookKind = BookKindFromText(t.FieldByName("default_book").AsString());
    profile.HtmlPart = t.FieldByName("default_style_html").AsInteger() > 0;
    profile.TextPart = t.FieldByName("default_style_text").AsInteger() > 0;
    profile.DefaultTemplate = t.FieldByName("default_template").AsString();
    profile.Registrations.Automated = t.FieldByName("reg_automated").AsInteger() == 1;
    profile.Registrations.SubscribeAddress = t.FieldByName("reg_subscribe_address").AsString();
    profile.Registrations.UnsubscribeAddress = t.FieldByName("reg_unsubscribe_address").AsString();
    profile.Registrations.ListFile = t.FieldByName("reg_vorn_file").AsString();
}

void TSessionModule::WriteProfile(const TNewsletterProfile& profile) {
    TCellarTable& t = ProfileTable;
    t.FieldByName("display_title").SetAsString(profile.Title);
    t.FieldByName("default_title").SetAsInteger(profile.IsDefault ? 1 : 0);
    t.FieldByName("from_name").SetAsString(profile.FromName);
    t.FieldByName("from_address").SetAsString(profile.FromAddress);
    t.FieldByName("sender_address").SetAsString(profile.SenderAddress);
    t.FieldByName("organization").SetAsString(profile.Organization);
    t.FieldByName("reply-to").SetAsString(profile.ReplyTo);
    t.FieldByName("return-path").SetAsString(profile.ReturnPath);
    t.FieldByName("default_merge").SetAsString(MergeKindToText(profile.MergeKind));
    t.FieldByName("default_book").SetAsString(BookKindToText(profile.BookKind));
    t.FieldByName("default_style_html").SetAsInteger(profile.HtmlPart ? 1 : 0);
    t.FieldByName("default_style_text").SetAsInteger(profile.TextPart ? 1 : 0);
    t.FieldByName("default_template").SetAsString(profile.DefaultTemplate);
    t.FieldByName("reg_automated").SetAsInteger(profile.Registrations.Automated ? 1 : 0);
    t.FieldByName("reg_subscribe_address").SetAsString(profile.Registrations.SubscribeAddress);
    t.FieldByName("reg_unsubscribe_address").SetAsString(profile.Registrations.UnsubscribeAddress);
    t.FieldByName("reg_vorn_file").SetAsString(profile.Registrations.ListFile);
}

void TSessionModule::ForEachProfile() {
    if (!OnEachProfile) return;
    ProfileTable.SetIndexName("ndxTitle");
    for (ProfileTable.First(); !ProfileTable.Eof(); ProfileTable.Next())
        OnEachProfile(*this);
}

bool TSessionModule::AddProfile(const std::string& title) {
    if (TrimText(title).empty()) return false;
    ProfileTable.SetIndexName("ndxTitle");
    if (ProfileTable.FindKey({Variant(title)})) return false;
    ProfileTable.Append();
    ProfileTable.FieldByName("display_title").SetAsString(title);
    ProfileTable.Post();
    return true;
}

bool TSessionModule::RenameProfile(const std::string& oldTitle, const std::string& newTitle) {
    if (TrimText(newTitle).empty()) return false;
    ProfileTable.SetIndexName("ndxTitle");
    if (ProfileTable.FindKey({Variant(newTitle)}) || !ProfileTable.FindKey({Variant(oldTitle)})) return false;
    ProfileTable.Edit();
    ProfileTable.FieldByName("display_title").SetAsString(newTitle);
    ProfileTable.Post();
    return true;
}

bool TSessionModule::DeleteProfile(const std::string& title) {
    ProfileTable.SetIndexName("ndxTitle");
    if (!ProfileTable.FindKey({Variant(title)})) return false;
    ProfileTable.Delete();
    return true;
}

void TSessionModule::SaveProfile(const TNewsletterProfile& profile) {
    TCellarTable& t = ProfileTable;
    t.SetIndexName("ndxTitle");
    for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName("display_title").AsString() == profile.Title) {
            t.Edit();
            WriteProfile(profile);
            t.Post();
        } else if (profile.IsDefault && t.FieldByName("default_title").AsInteger() == 1) {
            t.Edit();
            t.FieldByName("default_title").SetAsInteger(0);
            t.Post();
        }
    }
}

bool TSessionModule::FindProfile(const std::string& title, TNewsletterProfile& profile) {
    ProfileTable.SetIndexName("ndxTitle");
    if (!ProfileTable.FindKey({Variant(title)})) return false;
    ReadProfile(profile);
    return true;
}

bool TSessionModule::GetFirstFromAddress(std::string& address) {
    address.clear();
    if (ProfileTable.IsEmpty()) return false;
    address = ProfileTable.FieldByName("from_address").AsString();
    return true;
}

bool TSessionModule::HasSubscribeInfo() {
    const TCellarTable& t = ProfileTable;
    if (t.FieldByName("reg_automated").AsInteger() != 1) return false;
    return !TrimText(t.FieldByName("reg_subscribe_address").AsString()).empty() ||
           !TrimText(t.FieldByName("reg_unsubscribe_address").AsString()).empty();
}

// ---- Sessions ----

void TSessionModule::StampReportTime() {
    const TDateTime now = NowUtc();
    SessionTable.FieldByName("report_last_date").SetAsDateTime(std::floor(now));
    SessionTable.FieldByName("report_last_time").SetAsDateTime(now - std::floor(now));
}

bool TSessionModule::CreateSession(int addressBookCode, int32_t draftCounter, int32_t& id,
                                   const std::string& mailingLists, const std::string& subject,
                                   TDateTime draftDate) {
    TCellarTable& t = SessionTable;
    t.Append();
    t.FieldByName("send_stage").SetAsInteger(static_cast<int>(TSessionStage::InProgress));
    StampReportTime();
    t.FieldByName("draft_date").SetAsDateTime(draftDate);
    t.FieldByName("draft_no").SetAsInteger(draftCounter);
    t.FieldByName("subject").SetAsString(subject);
    t.FieldByName("address_book").SetAsString(AddressBookCodeText(addressBookCode));
    t.FieldByName("mailing_lists").SetAsString(mailingLists);
    for (const char* name :
         {"report_last_sent_no", "report_trail_size", "report_server_errors", "report_retry_count"})
        t.FieldByName(name).SetAsInteger(-1);
    t.FieldByName("report_status_class_ord").SetAsInteger(scNotTried);
    t.FieldByName("report_status_class_name").SetAsString(StatusClassNames(scNotTried));
    t.FieldByName("archive_id").SetAsInteger(0);
    t.Post();
    id = t.FieldByName("id").AsInteger();
    return true;
}

bool TSessionModule::UpdateSession(int32_t id, TStatusClass statusClass, const TBatchResult& batch) {
    TCellarTable& t = SessionTable;
    // The primary index whatever index an earlier lookup left selected: an id is no draft key.
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    t.Edit();
    StampReportTime();
    // A trail never shrinks once a batch ran: a size of 0 from a batch cancelled in its pause
    // (before it loaded the trail) keeps the recorded size.
    const int32_t storedSize = t.FieldByName("report_trail_size").AsInteger();
    const int32_t size = batch.TrailSize == 0 && storedSize > 0 ? storedSize : batch.TrailSize;
    // Rows reached, never past the end of the trail (an empty trail is reached at once).
    const int32_t reached = std::min(batch.LastIndex + 1, size);
    if (t.FieldByName("report_last_sent_no").AsInteger() < reached)
        t.FieldByName("report_last_sent_no").SetAsInteger(reached);
    t.FieldByName("report_trail_size").SetAsInteger(size);
    TSessionStage stage;
    if (reached >= size)
        stage = batch.Halted ? TSessionStage::Interrupted : TSessionStage::Completed;
    else
        stage = batch.HadErrors ? TSessionStage::Interrupted : TSessionStage::InProgress;
    t.FieldByName("send_stage").SetAsInteger(static_cast<int>(stage));
    // The reply errors of every batch of every run add up (a batch counts only its own). -1
    // means "no reply error counted yet" (it stays after batches without one): the first
    // errors replace it rather than being added to it. A later batch is no retry: CountRetry
    // counts the resumes.
    const int32_t errors = t.FieldByName("report_server_errors").AsInteger();
    if (batch.ReplyErrors > 0)
        t.FieldByName("report_server_errors").SetAsInteger(std::max(errors, 0) + batch.ReplyErrors);
    t.FieldByName("report_status_class_ord").SetAsInteger(statusClass);
    t.FieldByName("report_status_class_name").SetAsString(StatusClassNames(statusClass));
    t.Post();
    return true;
}

bool TSessionModule::CountRetry(int32_t id) {
    TCellarTable& t = SessionTable;
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    t.Edit();
    const int32_t retries = t.FieldByName("report_retry_count").AsInteger();
    t.FieldByName("report_retry_count").SetAsInteger(std::max(retries, 0) + 1);
    t.Post();
    return true;
}

bool TSessionModule::SetSessionStage(int32_t id, TSessionStage stage) {
    TCellarTable& t = SessionTable;
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    t.Edit();
    t.FieldByName("send_stage").SetAsInteger(static_cast<int>(stage));
    t.Post();
    return true;
}

bool TSessionModule::SetSessionDraft(int32_t id, const std::string& draftFileName) {
    TDateTime date = 0;
    int32_t counter = 0;
    if (!ParseDatedFileName(draftFileName, date, counter)) return false;
    SessionTable.SetIndexName("");
    if (!SessionTable.FindKey({Variant(id)})) return false;
    SessionTable.Edit();
    SessionTable.FieldByName("draft_date").SetAsDateTime(date);
    SessionTable.FieldByName("draft_no").SetAsInteger(counter);
    // A mailing cancelled between recipients recorded no failure and is still in progress: moved
    // to "Out/Interrupted" it must read as interrupted, the stage that folder's lookup asks for,
    // or a resume would not find it and would start the list again.
    if (GetDraftFolderKind(draftFileName) == 2 &&
        SessionTable.FieldByName("send_stage").AsInteger() == static_cast<int>(TSessionStage::InProgress))
        SessionTable.FieldByName("send_stage").SetAsInteger(static_cast<int>(TSessionStage::Interrupted));
    SessionTable.Post();
    return true;
}

bool TSessionModule::FindSessionByDraft(const std::string& draftPath, int32_t& id) {
    const int kind = GetDraftFolderKind(draftPath);
    if (kind < 2 || kind > 4) return false;
    TDateTime date = 0;
    int32_t counter = 0;
    if (!ParseDatedFileName(draftPath, date, counter)) return false;
    SessionTable.SetIndexName("ndxFinishedDraft");
    if (!SessionTable.FindKey({Variant(kind - 1), Variant::FromDateTime(date), Variant(counter)}))
        return false;
    id = SessionTable.FieldByName("id").AsInteger();
    return true;
}

bool TSessionModule::DeleteSession(int32_t id) {
    SessionTable.SetIndexName("");
    if (!SessionTable.FindKey({Variant(id)})) return false;
    SessionTable.Delete();
    ClearTrail(id);
    return true;
}

bool TSessionModule::SessionSubject(int32_t id, std::string& subject) {
    SessionTable.SetIndexName("");
    if (!SessionTable.FindKey({Variant(id)})) return false;
    subject = SessionTable.FieldByName("subject").AsString();
    return true;
}

bool TSessionModule::ProfileTitle(int32_t id, std::string& title) {
    ProfileTable.SetIndexName("");
    if (!ProfileTable.FindKey({Variant(id)})) return false;
    title = ProfileTable.FieldByName("display_title").AsString();
    return true;
}

bool TSessionModule::TrailUnstarted(int32_t id) {
    SessionTable.SetIndexName("");
    if (!SessionTable.FindKey({Variant(id)})) return false;
    if (SessionTable.FieldByName("report_trail_size").AsInteger() != -1) return false;
    TrailTable.SetIndexName("");
    TrailTable.SetRange({Variant(id)}, {Variant(id)});
    const TRangeGuard guard(TrailTable);
    for (TrailTable.First(); !TrailTable.Eof(); TrailTable.Next())
        if (TrailTable.FieldByName("status_class_ord").AsInteger() != scNotTried) return false;
    return true;
}

int32_t TSessionModule::TrailErrorCount(int32_t id) {
    TrailTable.SetIndexName("");
    TrailTable.SetRange({Variant(id)}, {Variant(id)});
    const TRangeGuard guard(TrailTable);
    int32_t count = 0;
    for (TrailTable.First(); !TrailTable.Eof(); TrailTable.Next()) {
        const int statusClass = TrailTable.FieldByName("status_class_ord").AsInteger();
        if (statusClass >= scOutsideSendingError && statusClass <= scLastStatusClass) ++count;
    }
    return count;
}

void TSessionModule::ClearTrail(int32_t id) {
    TrailTable.SetIndexName("");
    TrailTable.SetRange({Variant(id)}, {Variant(id)});
    const TRangeGuard guard(TrailTable);
    while (!TrailTable.IsEmpty()) {
        TrailTable.First();
        TrailTable.Delete();
    }
}

// ---- Trail ----

void TSessionModule::AddTrail(int32_t sessionId, const TTrailRecipient& recipient, int32_t addressId,
                              const std::string* csv) {
    TCellarTable& t = TrailTable;
    t.SetIndexName("");
    if (t.FindKey({Variant(sessionId), Variant(recipient.Address)})) {
        t.Edit();
        t.FieldByName("list_overlaps").SetAsInteger(t.FieldByName("list_overlaps").AsInteger() + 1);
        t.Post();
        return;
    }
    t.Append();
    t.FieldByName("session_id").SetAsInteger(sessionId);
    t.FieldByName("address").SetAsString(recipient.Address);
    t.FieldByName("sent").SetAsInteger(0);
    t.FieldByName("address_id").SetAsInteger(addressId);
    t.FieldByName("first_name").SetAsString(recipient.FirstName);
    t.FieldByName("last_name").SetAsString(recipient.LastName);
    t.FieldByName("full_name").SetAsString(recipient.FullName);
    t.FieldByName("list_overlaps").SetAsInteger(0);
    t.FieldByName("status_class_ord").SetAsInteger(scNotTried);
    if (csv) t.FieldByName("csv").SetAsString(*csv);
    t.Post();
}

void TSessionModule::AddTrailRecipient(int32_t sessionId, const TTrailRecipient& recipient,
                                       int32_t addressId) {
    AddTrail(sessionId, recipient, addressId, nullptr);
}

void TSessionModule::AddTrailRecipientCsv(int32_t sessionId, const TTrailRecipient& recipient,
                                          const std::string& csv) {
    AddTrail(sessionId, recipient, 0, &csv);
}

int32_t TSessionModule::FindTrailRecipient(const std::string& address, std::string& firstName,
                                           std::string& lastName, std::string& fullName) {
    firstName.clear();
    lastName.clear();
    fullName.clear();
    TCellarTable& t = TrailTable;
    t.SetIndexName("ndxSentAddresses");
    // The key as the field keeps it: a longer address was stored cut.
    const std::string key = Utf8Cut(address, static_cast<size_t>(t.FieldByName("address").Size()));
    t.SetRange({Variant(1), Variant(key)}, {Variant(1), Variant(key)});
    const TRangeGuard guard(t);
    if (t.IsEmpty()) return 0;
    t.Last();
    firstName = t.FieldByName("first_name").AsString();
    lastName = t.FieldByName("last_name").AsString();
    fullName = t.FieldByName("full_name").AsString();
    return t.FieldByName("session_id").AsInteger();
}

void TSessionModule::ScreenTrail(int32_t sessionId, const TKeepTest& keep) {
    if (!keep) return;
    TrailTable.SetIndexName("");
    TrailTable.SetRange({Variant(sessionId)}, {Variant(sessionId)});
    const TRangeGuard guard(TrailTable);
    TrailTable.First();
    while (!TrailTable.Eof()) {
        if (keep(TrailTable.FieldByName("address").AsString()))
            TrailTable.Next();
        else
            TrailTable.Delete(); // the next row becomes current
    }
}

bool TSessionModule::ForEachTrailRow(int32_t sessionId, int startIndex, int batchSize,
                                     const TTrailRowStep& step, const TNotifyEvent& onFailedRow) {
    if (!step) return false;
    TCellarTable& t = TrailTable;
    t.SetIndexName("");
    t.SetRange({Variant(sessionId)}, {Variant(sessionId)});
    const TRangeGuard guard(t);
    const int count = t.RecordCount();
    if (startIndex > count) return false;
    if (batchSize < 1) batchSize = count;
    t.First();
    if (startIndex > 0) t.MoveBy(startIndex);
    int position = startIndex;
    int handled = 0;
    while (handled < batchSize && !t.Eof()) {
        const int32_t stored = t.FieldByName("status_class_ord").AsInteger();
        const TStatusClass rowClass =
            stored >= 0 && stored <= scLastStatusClass ? static_cast<TStatusClass>(stored) : scNotTried;
        const TTrailRowOutcome outcome = step(position, rowClass, count);
        if (outcome.Record) {
            t.Edit();
            if (outcome.StatusClass == scOkay) {
                t.FieldByName("sent").SetAsInteger(1);
                t.FieldByName("status_class_ord").SetAsInteger(scOkay);
            } else {
                t.FieldByName("status_class_ord").SetAsInteger(outcome.StatusClass);
                t.FieldByName("error_no").SetAsInteger(outcome.ErrorNo);
                t.FieldByName("error_text").SetAsString(outcome.ErrorText);
            }
            t.Post();
            if (outcome.StatusClass != scOkay && onFailedRow) onFailedRow(*this);
            ++handled;
        }
        if (outcome.Raised) std::rethrow_exception(outcome.Raised);
        if (outcome.Stop) return true;
        ++position;
        t.Next();
    }
    return false;
}

} // namespace vorn
