// The session module: message profiles, one row per mailing and its recipient trail, with the
// arithmetic that records each batch of a mailing in its session row.

#include "common/SessionModule.h"

#include "common/CellarUtils.h"
#include "common/SessionModuleColumns.h"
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

// Points a table at a folder and opens it there. The folder has to come first, because the two
// later calls work wherever the database name points. A missing table is created from the fields
// the constructor added before it is opened.
void Open(TCellarTable& table, const std::string& folder) {
    table.SetDatabaseName(folder);
    EnsureTableExists(table);
    OpenSharedTable(table);
}

// The UTC date and time now, milliseconds kept.
TDateTime NowUtc() {
    // The system clock counts from the start of 1970 in UTC, so no time zone enters the result.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A TDateTime counts days, with the time of day as the fraction, and a day has 86400000
    // milliseconds. A count of 129600000 gives 1.5, which is noon on 2 January 1970. The cast
    // keeps the division from dropping that fraction.
    return EncodeDate(1970, 1, 1) + static_cast<double>(ms) / 86400000.0;
}

} // namespace

// The text goes into the address_book column, which is 8 characters wide. "vorn+dsv" fills it
// exactly, so a new code needs a text no longer than that. An unknown code gives an empty text
// rather than an error.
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

// Both SetSessionDraft and FindSessionByDraft go through this mapping, so the stage written for a
// folder is the one later searched for. For another kind of folder it returns false and leaves
// stage as it was.
bool DraftFolderStage(TDraftFolderKind folderKind, TSessionStage& stage) {
    switch (folderKind) {
    case TDraftFolderKind::Interrupted:
        stage = TSessionStage::Interrupted;
        return true;
    case TDraftFolderKind::Sending:
        stage = TSessionStage::InProgress;
        return true;
    case TDraftFolderKind::Sent:
        stage = TSessionStage::Completed;
        return true;
    default:
        return false;
    }
}

// Describes the columns of the three tables without opening them. Open creates a missing table
// from these fields, so a column used by a method below has to be listed here as well.
TSessionModule::TSessionModule() {
    ProfileTable.SetTableName("profile");
    AddTableField(ProfileTable, cols::session::Id, TFieldType::ftAutoInc);
    // The engine assigns the id, which is why AddProfile never sets it.
    AddTableField(ProfileTable, cols::session::DisplayTitle, TFieldType::ftString, 50);
    AddTableField(ProfileTable, cols::session::DefaultTitle, TFieldType::ftSmallint);
    AddTableField(ProfileTable, cols::session::Organization, TFieldType::ftString, 40);
    AddTableField(ProfileTable, cols::session::FromName, TFieldType::ftString, 50);
    AddTableField(ProfileTable, cols::session::FromAddress, TFieldType::ftString, AddressFieldSize);
    AddTableField(ProfileTable, cols::session::ReturnPath, TFieldType::ftString, AddressFieldSize);
    AddTableField(ProfileTable, cols::session::SenderAddress, TFieldType::ftString, AddressFieldSize);
    AddTableField(ProfileTable, cols::session::ReplyTo, TFieldType::ftString, AddressFieldSize);
    AddTableField(ProfileTable, cols::session::DefaultMerge, TFieldType::ftString, 10);
    AddTableField(ProfileTable, cols::session::DefaultBook, TFieldType::ftString, 8);
    AddTableField(ProfileTable, cols::session::DefaultStyleHtml, TFieldType::ftSmallint);
    AddTableField(ProfileTable, cols::session::DefaultStyleText, TFieldType::ftSmallint);
    AddTableField(ProfileTable, cols::session::DefaultTemplate, TFieldType::ftMemo);
    AddTableField(ProfileTable, cols::session::RegAutomated, TFieldType::ftSmallint);
    AddTableField(ProfileTable, cols::session::RegUnsubscribeAddress, TFieldType::ftMemo);
    AddTableField(ProfileTable, cols::session::RegSubscribeAddress, TFieldType::ftMemo);
    AddTableField(ProfileTable, cols::session::RegVornFile, TFieldType::ftMemo);

    SessionTable.SetTableName("mailing_session");
    AddTableField(SessionTable, cols::session::Id, TFieldType::ftAutoInc);
    AddTableField(SessionTable, cols::session::SendStage, TFieldType::ftSmallint);
    AddTableField(SessionTable, cols::session::DraftDate, TFieldType::ftDate);
    AddTableField(SessionTable, cols::session::DraftNo, TFieldType::ftInteger);
    AddTableField(SessionTable, cols::session::ReportLastDate, TFieldType::ftDate);
    AddTableField(SessionTable, cols::session::ReportLastTime, TFieldType::ftTime);
    AddTableField(SessionTable, cols::session::Subject, TFieldType::ftString, 50);
    // Must hold the longest text of AddressBookCodeText, the 8 characters of "vorn+dsv".
    AddTableField(SessionTable, cols::session::AddressBook, TFieldType::ftString, 8);
    AddTableField(SessionTable, cols::session::MailingLists, TFieldType::ftMemo);
    AddTableField(SessionTable, cols::session::ReportLastSentNo, TFieldType::ftInteger);
    AddTableField(SessionTable, cols::session::ReportTrailSize, TFieldType::ftInteger);
    AddTableField(SessionTable, cols::session::ReportServerErrors, TFieldType::ftInteger);
    AddTableField(SessionTable, cols::session::ReportRetryCount, TFieldType::ftInteger);
    AddTableField(SessionTable, cols::session::ReportStatusClassOrd, TFieldType::ftSmallint);
    AddTableField(SessionTable, cols::session::ReportStatusClassName, TFieldType::ftString, 24);
    AddTableField(SessionTable, cols::session::ArchiveId, TFieldType::ftInteger);

    TrailTable.SetTableName("mailing_trail");
    // The trail has no id of its own: a row is found by session id and address together, which is
    // the key AddTrail searches with.
    AddTableField(TrailTable, cols::session::SessionId, TFieldType::ftInteger);
    AddTableField(TrailTable, cols::session::Address, TFieldType::ftString, AddressFieldSize);
    AddTableField(TrailTable, cols::session::Sent, TFieldType::ftSmallint);
    AddTableField(TrailTable, cols::session::FirstName, TFieldType::ftString, 45);
    AddTableField(TrailTable, cols::session::LastName, TFieldType::ftString, 45);
    AddTableField(TrailTable, cols::session::FullName, TFieldType::ftString, 60);
    AddTableField(TrailTable, cols::session::AddressId, TFieldType::ftInteger);
    AddTableField(TrailTable, cols::session::ListOverlaps, TFieldType::ftInteger);
    AddTableField(TrailTable, cols::session::Csv, TFieldType::ftMemo);
    AddTableField(TrailTable, cols::session::StatusClassOrd, TFieldType::ftSmallint);
    AddTableField(TrailTable, cols::session::ErrorNo, TFieldType::ftInteger);
    AddTableField(TrailTable, cols::session::ErrorText, TFieldType::ftMemo);
}

// ---- Opening ----

void TSessionModule::OpenProfiles(const std::string& folder) {
    Open(ProfileTable, folder);
}
void TSessionModule::OpenTrail(const std::string& folder) {
    Open(TrailTable, folder);
}

// Opens the profiles and the trail through the same methods that open them singly. The session
// table has no such opener here, so the session methods below rely on this call.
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
    // Reads the row the cursor stands on and does not search, so the caller positions the table
    // first, as FindProfile does.
    TCellarTable& t = ProfileTable;
    profile.Title = t.FieldByName(cols::session::DisplayTitle).AsString();
    // The default mark has to be exactly 1, as with the automated flag below, while the two style
    // columns count any value above 0 as on.
    profile.IsDefault = t.FieldByName(cols::session::DefaultTitle).AsInteger() == 1;
    profile.FromName = t.FieldByName(cols::session::FromName).AsString();
    profile.FromAddress = t.FieldByName(cols::session::FromAddress).AsString();
    profile.SenderAddress = t.FieldByName(cols::session::SenderAddress).AsString();
    profile.Organization = t.FieldByName(cols::session::Organization).AsString();
    profile.ReplyTo = t.FieldByName(cols::session::ReplyTo).AsString();
    profile.ReturnPath = t.FieldByName(cols::session::ReturnPath).AsString();
    profile.MergeKind = MergeKindFromText(t.FieldByName(cols::session::DefaultMerge).AsString());
    profile.BookKind = BookKindFromText(t.FieldByName(cols::session::DefaultBook).AsString());
    profile.HtmlPart = t.FieldByName(cols::session::DefaultStyleHtml).AsInteger() > 0;
    profile.TextPart = t.FieldByName(cols::session::DefaultStyleText).AsInteger() > 0;
    profile.DefaultTemplate = t.FieldByName(cols::session::DefaultTemplate).AsString();
    profile.Registrations.Automated = t.FieldByName(cols::session::RegAutomated).AsInteger() == 1;
    profile.Registrations.SubscribeAddress = t.FieldByName(cols::session::RegSubscribeAddress).AsString();
    profile.Registrations.UnsubscribeAddress = t.FieldByName(cols::session::RegUnsubscribeAddress).AsString();
    profile.Registrations.ListFile = t.FieldByName(cols::session::RegVornFile).AsString();
}

// Fills the current record but neither starts nor ends the edit: SaveProfile calls Edit before it
// and Post after it.
void TSessionModule::WriteProfile(const TNewsletterProfile& profile) {
    TCellarTable& t = ProfileTable;
    // The addresses first: one that its column would cut ends the write before anything else.
    SetAddressField(t, cols::session::FromAddress, profile.FromAddress);
    SetAddressField(t, cols::session::SenderAddress, profile.SenderAddress);
    SetAddressField(t, cols::session::ReplyTo, profile.ReplyTo);
    SetAddressField(t, cols::session::ReturnPath, profile.ReturnPath);
    t.FieldByName(cols::session::DisplayTitle).SetAsString(profile.Title);
    t.FieldByName(cols::session::DefaultTitle).SetAsInteger(profile.IsDefault ? 1 : 0);
    t.FieldByName(cols::session::FromName).SetAsString(profile.FromName);
    t.FieldByName(cols::session::Organization).SetAsString(profile.Organization);
    t.FieldByName(cols::session::DefaultMerge).SetAsString(MergeKindToText(profile.MergeKind));
    t.FieldByName(cols::session::DefaultBook).SetAsString(BookKindToText(profile.BookKind));
    t.FieldByName(cols::session::DefaultStyleHtml).SetAsInteger(profile.HtmlPart ? 1 : 0);
    t.FieldByName(cols::session::DefaultStyleText).SetAsInteger(profile.TextPart ? 1 : 0);
    t.FieldByName(cols::session::DefaultTemplate).SetAsString(profile.DefaultTemplate);
    t.FieldByName(cols::session::RegAutomated).SetAsInteger(profile.Registrations.Automated ? 1 : 0);
    t.FieldByName(cols::session::RegSubscribeAddress).SetAsString(profile.Registrations.SubscribeAddress);
    t.FieldByName(cols::session::RegUnsubscribeAddress).SetAsString(profile.Registrations.UnsubscribeAddress);
    t.FieldByName(cols::session::RegVornFile).SetAsString(profile.Registrations.ListFile);
}

// Walks the profiles in the order of the title index. The handler receives this module and reads
// the current row, for example through ReadProfile or HasSubscribeInfo. It shares the cursor and
// the index with this loop, so a handler that moves the cursor or selects another index changes
// which row comes next.
void TSessionModule::ForEachProfile() {
    if (!OnEachProfile) return;
    ProfileTable.SetIndexName("ndxTitle");
    for (ProfileTable.First(); !ProfileTable.Eof(); ProfileTable.Next())
        OnEachProfile(*this);
}

// Adds a row holding nothing but the title. A title that is empty or all blanks is refused, and so
// is one the index already has. The title is stored as given: trimming serves the test alone.
bool TSessionModule::AddProfile(const std::string& title) {
    if (TrimText(title).empty()) return false;
    ProfileTable.SetIndexName("ndxTitle");
    if (ProfileTable.FindKey({Variant(title)})) return false;
    ProfileTable.Append();
    ProfileTable.FieldByName(cols::session::DisplayTitle).SetAsString(title);
    ProfileTable.Post();
    return true;
}

bool TSessionModule::RenameProfile(const std::string& oldTitle, const std::string& newTitle) {
    if (TrimText(newTitle).empty()) return false;
    ProfileTable.SetIndexName("ndxTitle");
    // The order of the two searches matters. The new title must be absent, and the search for the
    // old one runs last so that the cursor stands on the row to be edited. Renaming a profile to
    // its present title finds the new title at once and returns false.
    if (ProfileTable.FindKey({Variant(newTitle)}) || !ProfileTable.FindKey({Variant(oldTitle)})) return false;
    ProfileTable.Edit();
    ProfileTable.FieldByName(cols::session::DisplayTitle).SetAsString(newTitle);
    ProfileTable.Post();
    return true;
}

bool TSessionModule::DeleteProfile(const std::string& title) {
    ProfileTable.SetIndexName("ndxTitle");
    // The search also positions the cursor, and Delete then removes that row.
    if (!ProfileTable.FindKey({Variant(title)})) return false;
    ProfileTable.Delete();
    return true;
}

// Does two jobs in one pass: it writes the row with this title and, when the saved profile is the
// default, takes the mark from the others. Saving "B" as default while "A" has the mark sets A to
// 0 and B to 1. Saving a profile that is not the default leaves the other rows alone. No row is
// added for an unknown title.
void TSessionModule::SaveProfile(const TNewsletterProfile& profile) {
    TCellarTable& t = ProfileTable;
    t.SetIndexName("ndxTitle");
    // Posting inside the walk does not disturb it, because the title that orders the index keeps
    // its value in both branches.
    for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName(cols::session::DisplayTitle).AsString() == profile.Title) {
            t.Edit();
            WriteProfile(profile);
            t.Post();
        } else if (profile.IsDefault && t.FieldByName(cols::session::DefaultTitle).AsInteger() == 1) {
            t.Edit();
            t.FieldByName(cols::session::DefaultTitle).SetAsInteger(0);
            t.Post();
        }
    }
}

// When the title is missing, profile keeps what the caller put in it.
bool TSessionModule::FindProfile(const std::string& title, TNewsletterProfile& profile) {
    ProfileTable.SetIndexName("ndxTitle");
    if (!ProfileTable.FindKey({Variant(title)})) return false;
    ReadProfile(profile);
    return true;
}

bool TSessionModule::GetFirstFromAddress(std::string& address) {
    address.clear();
    if (ProfileTable.IsEmpty()) return false;
    address = ProfileTable.FieldByName(cols::session::FromAddress).AsString();
    return true;
}

// Answers for the current profile row, so the caller positions the table first. Automation has to
// be switched on and at least one of the two addresses filled in; an address made of blanks counts
// as missing.
bool TSessionModule::HasSubscribeInfo() {
    const TCellarTable& t = ProfileTable;
    if (t.FieldByName(cols::session::RegAutomated).AsInteger() != 1) return false;
    return !TrimText(t.FieldByName(cols::session::RegSubscribeAddress).AsString()).empty() ||
           !TrimText(t.FieldByName(cols::session::RegUnsubscribeAddress).AsString()).empty();
}

// ---- Sessions ----

void TSessionModule::StampReportTime() {
    // The clock is read once so that both columns describe the same instant; two readings around
    // midnight could pair the old day with the new time. A value of 45000.75 is stored as day
    // 45000 and time 0.75, which is 18:00. The record must already be in Append or Edit.
    const TDateTime now = NowUtc();
    SessionTable.FieldByName(cols::session::ReportLastDate).SetAsDateTime(std::floor(now));
    SessionTable.FieldByName(cols::session::ReportLastTime).SetAsDateTime(now - std::floor(now));
}

// Starts the row of a mailing before any batch has run. Failures arrive as engine exceptions, so
// the result is true whenever the method returns.
bool TSessionModule::CreateSession(int addressBookCode, int32_t draftCounter, int32_t& id,
                                   const std::string& mailingLists, const std::string& subject,
                                   TDateTime draftDate) {
    TCellarTable& t = SessionTable;
    t.Append();
    t.FieldByName(cols::session::SendStage).SetAsInteger(static_cast<int>(TSessionStage::InProgress));
    StampReportTime();
    t.FieldByName(cols::session::DraftDate).SetAsDateTime(draftDate);
    t.FieldByName(cols::session::DraftNo).SetAsInteger(draftCounter);
    t.FieldByName(cols::session::Subject).SetAsString(subject);
    t.FieldByName(cols::session::AddressBook).SetAsString(AddressBookCodeText(addressBookCode));
    t.FieldByName(cols::session::MailingLists).SetAsString(mailingLists);
    // In these four columns -1 means that nothing was recorded yet, which 0 could not express.
    // TrailUnstarted looks for it in the trail size, and UpdateSession and CountRetry lift it to 0
    // before they add.
    for (const char* name : {cols::session::ReportLastSentNo, cols::session::ReportTrailSize,
                             cols::session::ReportServerErrors, cols::session::ReportRetryCount})
        t.FieldByName(name).SetAsInteger(-1);
    t.FieldByName(cols::session::ReportStatusClassOrd).SetAsInteger(scNotTried);
    t.FieldByName(cols::session::ReportStatusClassName).SetAsString(StatusClassNames(scNotTried));
    t.FieldByName(cols::session::ArchiveId).SetAsInteger(0);
    t.Post();
    // Read after Post, while the new row is still current, because the engine supplies the number.
    // The caller needs it for the trail rows and for later updates.
    id = t.FieldByName(cols::session::Id).AsInteger();
    return true;
}

// Adds the outcome of one batch to the session row: how far the trail was reached, its size, the
// resulting stage, the reply errors and the last status class. Returns false, with nothing
// written, for an unknown id.
bool TSessionModule::UpdateSession(int32_t id, TStatusClass statusClass, const TBatchResult& batch) {
    TCellarTable& t = SessionTable;
    // The primary index whatever index an earlier lookup left selected: an id is no draft key.
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    t.Edit();
    StampReportTime();
    // A trail never shrinks once a batch ran: a size of 0 from a batch cancelled in its pause
    // (before it loaded the trail) keeps the recorded size.
    const int32_t storedSize = t.FieldByName(cols::session::ReportTrailSize).AsInteger();
    const int32_t size = batch.TrailSize == 0 && storedSize > 0 ? storedSize : batch.TrailSize;
    // Rows reached, never past the end of the trail (an empty trail is reached at once).
    const int32_t reached = std::min(batch.LastIndex + 1, size);
    // The stored number only rises. After 80 rows were recorded, a batch that reached 50 leaves
    // the 80 in place.
    if (t.FieldByName(cols::session::ReportLastSentNo).AsInteger() < reached)
        t.FieldByName(cols::session::ReportLastSentNo).SetAsInteger(reached);
    t.FieldByName(cols::session::ReportTrailSize).SetAsInteger(size);
    TSessionStage stage;
    // At the end of the trail Halted alone decides, so a batch with errors that reached row 120 of
    // 120 still completes the mailing. Before the end HadErrors alone decides: at 50 of 120 the
    // mailing is interrupted with errors and in progress without them, even when Halted is set.
    if (reached >= size)
        stage = batch.Halted ? TSessionStage::Interrupted : TSessionStage::Completed;
    else
        stage = batch.HadErrors ? TSessionStage::Interrupted : TSessionStage::InProgress;
    t.FieldByName(cols::session::SendStage).SetAsInteger(static_cast<int>(stage));
    // The reply errors of every batch of every run add up (a batch counts only its own). -1
    // means "no reply error counted yet" (it stays after batches without one): the first
    // errors replace it rather than being added to it. A later batch is no retry: CountRetry
    // counts the resumes.
    const int32_t errors = t.FieldByName(cols::session::ReportServerErrors).AsInteger();
    // With -1 stored, a batch with 3 errors gives 3 and a following one with 2 gives 5. A batch
    // without errors skips the write, so the -1 survives.
    if (batch.ReplyErrors > 0)
        t.FieldByName(cols::session::ReportServerErrors)
            .SetAsInteger(std::max(errors, 0) + batch.ReplyErrors);
    t.FieldByName(cols::session::ReportStatusClassOrd).SetAsInteger(statusClass);
    t.FieldByName(cols::session::ReportStatusClassName).SetAsString(StatusClassNames(statusClass));
    t.Post();
    return true;
}

// Counts one resume of the mailing. The first call turns the -1 of CreateSession into 1 and the
// next one makes it 2.
bool TSessionModule::CountRetry(int32_t id) {
    TCellarTable& t = SessionTable;
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    t.Edit();
    const int32_t retries = t.FieldByName(cols::session::ReportRetryCount).AsInteger();
    t.FieldByName(cols::session::ReportRetryCount).SetAsInteger(std::max(retries, 0) + 1);
    t.Post();
    return true;
}

// The stage is part of the key FindSessionByDraft searches with, so after this call the draft is
// found only from the folder that matches the new stage.
bool TSessionModule::SetSessionStage(int32_t id, TSessionStage stage) {
    TCellarTable& t = SessionTable;
    t.SetIndexName("");
    if (!t.FindKey({Variant(id)})) return false;
    t.Edit();
    t.FieldByName(cols::session::SendStage).SetAsInteger(static_cast<int>(stage));
    t.Post();
    return true;
}

// Ties the session to a draft file by the date and counter in its name; the path itself is not
// stored.
bool TSessionModule::SetSessionDraft(int32_t id, const std::string& draftFileName) {
    TDateTime date = 0;
    int32_t counter = 0;
    // Parsed before the row is touched, so a name without a date and counter leaves the session
    // unchanged.
    if (!ParseDatedFileName(draftFileName, date, counter)) return false;
    SessionTable.SetIndexName("");
    if (!SessionTable.FindKey({Variant(id)})) return false;
    SessionTable.Edit();
    SessionTable.FieldByName(cols::session::DraftDate).SetAsDateTime(date);
    SessionTable.FieldByName(cols::session::DraftNo).SetAsInteger(counter);
    // The stage is the one the draft's folder is looked up by, or the draft would lose its
    // session: a mailing cancelled between recipients or ended by an error on its last row goes
    // to the interrupted folder, a resumed one back to the sending folder.
    TSessionStage stage;
    // A folder outside the three known kinds leaves the stored stage as it is.
    if (DraftFolderStage(GetDraftFolderKind(draftFileName), stage))
        SessionTable.FieldByName(cols::session::SendStage).SetAsInteger(static_cast<int>(stage));
    SessionTable.Post();
    return true;
}

// For an unknown id the result is false and stage keeps the caller's value.
bool TSessionModule::SessionStage(int32_t id, TSessionStage& stage) {
    SessionTable.SetIndexName("");
    if (!SessionTable.FindKey({Variant(id)})) return false;
    stage = static_cast<TSessionStage>(SessionTable.FieldByName(cols::session::SendStage).AsInteger());
    return true;
}

// Finds the session of a draft from its path alone: the folder gives the stage, the file name the
// date and the counter. A draft in the sent folder is therefore looked for among completed
// sessions, and a session with the same date and counter but another stage does not match.
bool TSessionModule::FindSessionByDraft(const std::string& draftPath, int32_t& id) {
    TSessionStage stage;
    if (!DraftFolderStage(GetDraftFolderKind(draftPath), stage)) return false;
    TDateTime date = 0;
    int32_t counter = 0;
    if (!ParseDatedFileName(draftPath, date, counter)) return false;
    SessionTable.SetIndexName("ndxFinishedDraft");
    // The values follow the column order of the index: stage, draft date, draft number.
    if (!SessionTable.FindKey(
            {Variant(static_cast<int>(stage)), Variant::FromDateTime(date), Variant(counter)}))
        return false;
    id = SessionTable.FieldByName(cols::session::Id).AsInteger();
    return true;
}

// The trail has to go with its session. Rows left behind would keep their sent mark, and
// FindTrailRecipient would go on returning the id of a session that no longer exists.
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
    subject = SessionTable.FieldByName(cols::session::Subject).AsString();
    return true;
}

bool TSessionModule::ProfileTitle(int32_t id, std::string& title) {
    // The other profile methods leave the title index selected, and an id is no key there.
    ProfileTable.SetIndexName("");
    if (!ProfileTable.FindKey({Variant(id)})) return false;
    title = ProfileTable.FieldByName(cols::session::DisplayTitle).AsString();
    return true;
}

// Tells whether a mailing was prepared but never tried. It asks the session row first and then the
// trail, and both must agree. A session whose trail is empty counts as unstarted; an unknown id
// gives false.
bool TSessionModule::TrailUnstarted(int32_t id) {
    SessionTable.SetIndexName("");
    if (!SessionTable.FindKey({Variant(id)})) return false;
    // The -1 from CreateSession lasts until UpdateSession records a size. The trail is still
    // checked after this, because ForEachTrailRow posts its rows one by one and a run that ended
    // before UpdateSession has left its marks there alone.
    if (SessionTable.FieldByName(cols::session::ReportTrailSize).AsInteger() != -1) return false;
    TrailTable.SetIndexName("");
    TrailTable.SetRange({Variant(id)}, {Variant(id)});
    // The guard needs its name: an unnamed temporary would be destroyed at the end of this
    // statement, before the loop, whereas this one lasts until the method returns by whichever
    // path.
    const TRangeGuard guard(TrailTable);
    for (TrailTable.First(); !TrailTable.Eof(); TrailTable.Next()) {
        // A row that failed while the trail was built was never tried.
        const int statusClass = TrailTable.FieldByName(cols::session::StatusClassOrd).AsInteger();
        if (statusClass != scNotTried && statusClass != scTrailRelatedError) return false;
    }
    return true;
}

// Counts the rows of the session whose status is an error class; an unknown id has no rows and
// gives 0.
int32_t TSessionModule::TrailErrorCount(int32_t id) {
    TrailTable.SetIndexName("");
    TrailTable.SetRange({Variant(id)}, {Variant(id)});
    const TRangeGuard guard(TrailTable);
    int32_t count = 0;
    for (TrailTable.First(); !TrailTable.Eof(); TrailTable.Next()) {
        const int statusClass = TrailTable.FieldByName(cols::session::StatusClassOrd).AsInteger();
        // The test relies on the order of the status classes. An error class added to the
        // enumeration has to lie between these two bounds to be counted.
        if (statusClass >= scOutsideSendingError && statusClass <= scLastStatusClass) ++count;
    }
    return count;
}

// Removes the whole trail of the session, sent rows included.
void TSessionModule::ClearTrail(int32_t id) {
    TrailTable.SetIndexName("");
    TrailTable.SetRange({Variant(id)}, {Variant(id)});
    const TRangeGuard guard(TrailTable);
    // The range shrinks with each deletion, so the loop takes the first row until none is left
    // instead of stepping forward. It depends on the range: without it, the rows of other sessions
    // would be deleted too.
    while (!TrailTable.IsEmpty()) {
        TrailTable.First();
        TrailTable.Delete();
    }
}

// ---- Trail ----

void TSessionModule::AddTrail(int32_t sessionId, const TTrailRecipient& recipient, int32_t addressId,
                              const std::string* csv) {
    // Adds one recipient to the trail, or counts a repeat. Both public variants end here and
    // differ in the address id and the csv text they pass.
    TCellarTable& t = TrailTable;
    t.SetIndexName("");
    TField& address = t.FieldByName(cols::session::Address);
    // An address the trail cannot hold whole is kept under the part that fits, as a row that
    // failed while the trail was built: it is never sent, and the mailing report names it whole.
    const bool whole = HoldsWhole(address, recipient.Address);
    const std::string key =
        whole ? recipient.Address : Utf8Cut(recipient.Address, static_cast<size_t>(address.Size()));
    // A recipient found in several lists gets one row and so one message. An address met three
    // times has list_overlaps 2, and the names, address id and csv of its first entry stay.
    if (t.FindKey({Variant(sessionId), Variant(key)})) {
        t.Edit();
        t.FieldByName(cols::session::ListOverlaps)
            .SetAsInteger(t.FieldByName(cols::session::ListOverlaps).AsInteger() + 1);
        t.Post();
        return;
    }
    t.Append();
    t.FieldByName(cols::session::SessionId).SetAsInteger(sessionId);
    address.SetAsString(key);
    t.FieldByName(cols::session::Sent).SetAsInteger(0);
    t.FieldByName(cols::session::AddressId).SetAsInteger(addressId);
    t.FieldByName(cols::session::FirstName).SetAsString(recipient.FirstName);
    t.FieldByName(cols::session::LastName).SetAsString(recipient.LastName);
    t.FieldByName(cols::session::FullName).SetAsString(recipient.FullName);
    t.FieldByName(cols::session::ListOverlaps).SetAsInteger(0);
    // This class is what keeps a cut address out of later steps: ScreenTrail passes such a row
    // over without asking about it, and TrailUnstarted does not take it for a tried one.
    t.FieldByName(cols::session::StatusClassOrd).SetAsInteger(whole ? scNotTried : scTrailRelatedError);
    if (!whole)
        t.FieldByName(cols::session::ErrorText)
            .SetAsString(AddressTooLongText(t, cols::session::Address, recipient.Address) +
                         "; it was not sent");
    // A null pointer leaves the column unset, while a pointer to an empty text still writes it.
    if (csv) t.FieldByName(cols::session::Csv).SetAsString(*csv);
    t.Post();
}

void TSessionModule::AddTrailRecipient(int32_t sessionId, const TTrailRecipient& recipient,
                                       int32_t addressId) {
    AddTrail(sessionId, recipient, addressId, nullptr);
}

// There is no address id to pass on for these recipients, so the column gets 0.
void TSessionModule::AddTrailRecipientCsv(int32_t sessionId, const TTrailRecipient& recipient,
                                          const std::string& csv) {
    AddTrail(sessionId, recipient, 0, &csv);
}

// Looks through the trails of every session for a row sent to this address and returns that
// session's id with the names used then. Without a match it returns an empty TSessionData.
TSessionData TSessionModule::FindTrailRecipient(const std::string& address) {
    TCellarTable& t = TrailTable;
    t.SetIndexName("ndxSentAddresses");
    // No address is compared cut: one longer than the column was never sent.
    if (!HoldsWhole(t.FieldByName(cols::session::Address), address)) return {};
    // Both ends of the range carry sent = 1, so rows that were planned or failed but never sent
    // are left out. Of several matches the last in index order is taken.
    t.SetRange({Variant(1), Variant(address)}, {Variant(1), Variant(address)});
    const TRangeGuard guard(t);
    if (t.IsEmpty()) return {};
    t.Last();
    return {t.FieldByName(cols::session::SessionId).AsInteger(),
            t.FieldByName(cols::session::FirstName).AsString(),
            t.FieldByName(cols::session::LastName).AsString()};
}

// Deletes the rows whose address the test rejects. ForEachTrailRow addresses rows by their
// position in the trail, so a deletion shifts the rows behind it, and a start index noted earlier
// no longer points at the same recipient.
void TSessionModule::ScreenTrail(int32_t sessionId, const TKeepTest& keep) {
    // Without a test there is nothing to reject, and the trail stays whole.
    if (!keep) return;
    TrailTable.SetIndexName("");
    TrailTable.SetRange({Variant(sessionId)}, {Variant(sessionId)});
    const TRangeGuard guard(TrailTable);
    TrailTable.First();
    while (!TrailTable.Eof()) {
        // A row that failed while the trail was built holds no whole address to ask about.
        if (TrailTable.FieldByName(cols::session::StatusClassOrd).AsInteger() == scTrailRelatedError ||
            keep(TrailTable.FieldByName(cols::session::Address).AsString()))
            TrailTable.Next();
        else
            TrailTable.Delete(); // the next row becomes current
    }
}

// Runs step over the trail from startIndex and stores what it reports. The result is true only
// when step asked to stop; reaching the end, filling the batch, a missing step or a start beyond
// the trail give false.
bool TSessionModule::ForEachTrailRow(int32_t sessionId, int startIndex, int batchSize,
                                     const TTrailRowStep& step, const TNotifyEvent& onFailedRow) {
    if (!step) return false;
    TCellarTable& t = TrailTable;
    t.SetIndexName("");
    t.SetRange({Variant(sessionId)}, {Variant(sessionId)});
    const TRangeGuard guard(t);
    const int count = t.RecordCount();
    // A start equal to the count passes this test, but no row is left there, so the loop does not
    // run.
    if (startIndex > count) return false;
    // A size below 1 means no limit: the whole trail counts as one batch.
    if (batchSize < 1) batchSize = count;
    t.First();
    if (startIndex > 0) t.MoveBy(startIndex);
    int position = startIndex;
    int handled = 0;
    // Only recorded rows count towards the batch. With a batch size of 50 and three rows that step
    // passes over, the loop moves through 53 rows. Starting at 8 of 10 rows with a size of 4, it
    // handles positions 8 and 9 and ends with the trail.
    while (handled < batchSize && !t.Eof()) {
        const int32_t stored = t.FieldByName(cols::session::StatusClassOrd).AsInteger();
        // A number outside the known classes, as in a row another program wrote, is handed over as
        // not tried instead of being cast to a value the enumeration lacks.
        const TStatusClass rowClass =
            stored >= 0 && stored <= scLastStatusClass ? static_cast<TStatusClass>(stored) : scNotTried;
        // The row is not in edit while step runs; its result is written afterwards, from the
        // outcome.
        const TTrailRowOutcome outcome = step(position, rowClass, count);
        if (outcome.Record) {
            t.Edit();
            // Success leaves the error columns as they are, so a row that failed before and was
            // then sent keeps the old number and text. The status class tells whether they still
            // apply.
            if (outcome.StatusClass == scOkay) {
                t.FieldByName(cols::session::Sent).SetAsInteger(1);
                t.FieldByName(cols::session::StatusClassOrd).SetAsInteger(scOkay);
            } else {
                t.FieldByName(cols::session::StatusClassOrd).SetAsInteger(outcome.StatusClass);
                t.FieldByName(cols::session::ErrorNo).SetAsInteger(outcome.ErrorNo);
                t.FieldByName(cols::session::ErrorText).SetAsString(outcome.ErrorText);
            }
            // Neither session id nor address changes here, so the row keeps its place in the
            // primary index and Next goes on to the right neighbour. Posting row by row keeps the
            // results so far if the run breaks off.
            t.Post();
            if (outcome.StatusClass != scOkay && onFailedRow) onFailedRow(*this);
            ++handled;
        }
        // Rethrown after the Post and the failed-row event, so the row that caused the exception
        // has its status stored before the caller sees it.
        if (outcome.Raised) std::rethrow_exception(outcome.Raised);
        // Leaves before Next, with the cursor still on the row that asked to stop.
        if (outcome.Stop) return true;
        ++position;
        t.Next();
    }
    return false;
}

} // namespace vorn
