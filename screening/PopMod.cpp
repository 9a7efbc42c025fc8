// The mailbox mirror: the table "remote", the cache folder and the three remote jobs.

#include "screening/PopMod.h"

#include "common/CellarUtils.h"
#include "platform/db/Fields.h"
#include "platform/net/MimeCoding.h"
#include "platform/net/MimeMessage.h"
#include "platform/os/FileContents.h"
#include "platform/os/OsPaths.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Utf8.h"
#include "screening/PopModColumns.h"
#include "screening/StoreClasses.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

namespace vorn {

namespace {

namespace fs = std::filesystem;

// Keeps a local mirror of a POP mailbox: a table row for a message, found by account and UID, and
// the message itself in a file named after the UID. BindTables and SetAccount come before the
// jobs. Retrieve matches the server's listing against the rows and downloads what is absent,
// ScreenCachedMessages passes cached files to a handler and stores its findings, and ApplyRequests
// copies marked messages through a handler before it deletes marked ones on the server. The jobs
// share one table object, whose current index and range decide what a lookup or loop sees, and
// report progress through callbacks.
constexpr double kUnixEpochDay = 25569.0; // 1970-01-01 as a TDateTime

// A moment as a TDateTime in UTC, or in local time (the computer's offset at that moment added).
TDateTime ToDateTime(std::chrono::system_clock::time_point when, bool local) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(when);
    long offset = 0;
    if (local) {
        std::tm tm{};
        ::localtime_r(&secs, &tm);
        // The offset is the one in force at that moment, so a summer date gets summer time even
        // when it is converted in winter.
        offset = tm.tm_gmtoff;
    }
    const long long whole = static_cast<long long>(secs) + offset;
    long long day = whole / 86400, sec = whole % 86400;
    // Division truncates toward zero, so moments before 1970 need a borrow: -1 second gives day 0
    // and second -1, which becomes day -1 and second 86399.
    if (sec < 0) {
        sec += 86400;
        --day;
    }
    return ComposeDateTime(kUnixEpochDay + static_cast<double>(day), static_cast<double>(sec) / 86400.0);
}

[[noreturn]] void FailOs(const std::string& what, int err) {
    char buf[256];
    // The returned pointer is used because this form of strerror_r may answer with a static string
    // and leave buf untouched.
    throw Exception(what + ": " + ::strerror_r(err, buf, sizeof buf));
}

// Writes the file beside its name and renames it into place, 0600.
void WritePrivateFile(const std::string& path, const std::string& bytes) {
    if (const int error = ReplaceFileContents(path, bytes)) FailOs("Could not write " + path, error);
}

// A header value from outside as UTF-8 text for the list: 8-bit text that is not UTF-8 is taken
// as Windows-1252, encoded words are decoded, line breaks and controls become blanks, blanks at the ends go,
// and the result is cut to the field size without splitting a character.
std::string HeaderText(const std::string& raw, std::size_t fieldSize) {
    // The charset is settled before decoding because the decoder gets the whole header as text,
    // and again afterwards because an encoded word can itself yield bytes that are not UTF-8.
    std::string text = IsValidUtf8(raw) ? raw : CharsetToUtf8(raw, "windows-1252");
    text = DecodeHeaderWords(text);
    if (!IsValidUtf8(text)) text = CharsetToUtf8(text, "windows-1252");
    // The cast keeps bytes from 128 up, which belong to multi-byte characters, from comparing as
    // negative and being blanked.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    // Trimming comes before the cut, so leading blanks do not use up room in the field.
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    return Utf8Cut(text, fieldSize);
}

} // namespace

TDateTime LocalDateTime(std::chrono::system_clock::time_point when) {
    return ToDateTime(when, true);
}

// The id is padded to three digits and appended without a separator: base "mail/" and id 7 give
// "mail/007", and id 1234 gives "mail/1234". The base must therefore bring its own trailing slash
// if the folder is to lie inside it.
std::string AccountCacheFolder(int32_t accountId, const std::string& base) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.3d", static_cast<int>(accountId));
    return base + digits;
}

// Returns whether the folder exists at the end. The flag behind created becomes true only when
// this call made the folder, not when it was there already.
bool EnsureAccountCacheFolder(int32_t accountId, const std::string& base, bool create, bool* created) {
    if (created) *created = false;
    const std::string folder = AccountCacheFolder(accountId, base);
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    if (!create) return false;
    // Each missing level 0700: the cache holds the user's mail.
    if (!MakeFolders(folder)) return false;
    if (!fs::is_directory(folder, ec)) return false;
    if (created) *created = true;
    return true;
}

bool DeleteFolderTree(const std::string& folder) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as present and is
    // removed. False means either that nothing was there or that the removal failed.
    if (!fs::exists(fs::symlink_status(folder, ec))) return false;
    fs::remove_all(folder, ec); // removes links, never what they point at
    return !ec;
}

std::unique_ptr<TCellarSession> CreateThreadSession() {
    auto session = std::make_unique<TCellarSession>(nullptr);
    // The counter is raised and read under the lock, so two threads starting together cannot get
    // the same session name.
    const std::lock_guard<std::mutex> lock(ThreadSessionLock());
    session->SetSessionName("ThreadSession" + std::to_string(++ThreadSessionCount()));
    return session;
}

TPopModule::TPopModule() {
    TCellarTable& t = RemoteTable;
    t.SetTableName("remote");
    AddTableField(t, cols::remote::AccountId, TFieldType::ftInteger);
    AddTableField(t, cols::remote::OrderNo, TFieldType::ftInteger);
    // The width equals the limit in ParseUidlLine, so a UID that passes the parser fits whole and
    // can be found again by key.
    AddTableField(t, cols::remote::Uid, TFieldType::ftString, static_cast<int>(kMaxUidLength));
    AddTableField(t, cols::remote::Size, TFieldType::ftInteger);
    AddTableField(t, cols::remote::UtcDateIn, TFieldType::ftDate);
    AddTableField(t, cols::remote::UtcTimeIn, TFieldType::ftTime);
    AddTableField(t, cols::remote::UtcEmailDate, TFieldType::ftDate);
    AddTableField(t, cols::remote::UtcEmailTime, TFieldType::ftTime);
    AddTableField(t, cols::remote::Retrieve, TFieldType::ftSmallint);
    AddTableField(t, cols::remote::Delete, TFieldType::ftSmallint);
    AddTableField(t, cols::remote::Retrieved, TFieldType::ftSmallint);
    // The widths 120 and 100 are repeated as cut lengths in IndexHeaderText and SkipMessage;
    // change them together.
    AddTableField(t, cols::remote::From, TFieldType::ftString, 120);
    AddTableField(t, cols::remote::Subject, TFieldType::ftString, 100);
    AddTableField(t, cols::remote::BounceOrSubscribeChecked, TFieldType::ftSmallint);
    AddTableField(t, cols::remote::BounceReportFound, TFieldType::ftSmallint);
    AddTableField(t, cols::remote::SubscriptionRequestOrd, TFieldType::ftSmallint);
    AddTableField(t, cols::remote::SubscriptionFiledOrd, TFieldType::ftSmallint);
    AddTableField(t, cols::remote::BouncedOrSubscriberAddress, TFieldType::ftString, AddressFieldSize);
    AddTableField(t, cols::remote::SubscriptionNewsletterId, TFieldType::ftInteger);
    AddTableField(t, cols::remote::SubscriberName, TFieldType::ftMemo);
}

// Has to run before the table is first opened, since it sets the session and folder the table is
// opened in. A null session leaves the table's session name as it is.
void TPopModule::BindTables(TCellarSession* session, const std::string& tablesFolder) {
    if (session) RemoteTable.SetSessionName(session->SessionName());
    RemoteTable.SetDatabaseName(tablesFolder);
    EnsureTableExists(RemoteTable);
}

void TPopModule::SetAccount(const TPopDataRec& account, const std::string& cacheBase) {
    client_.Host = account.Server;
    // A port of 0 means none was given and leaves the client's present port in place.
    if (account.Port > 0) client_.Port = account.Port;
    client_.Username = account.User;
    client_.Password = account.Password;
    client_.UseTls = account.UseSsl;
    AccountId = account.Id;
    RetrieveByDefault = account.RetrieveByDefault;
    DeleteAll = account.DeleteAll;
    DeleteRecognised = account.DeleteRecognised;
    cacheBase_ = cacheBase;
    CacheFolder = AccountCacheFolder(account.Id, cacheBase);
    Forced = false;
}

void TPopModule::OpenRemoteTable() {
    // A table that is already open may still carry another method's range, which would hide rows
    // from the next lookup.
    if (RemoteTable.Active())
        RemoteTable.CancelRange();
    else
        OpenSharedTable(RemoteTable);
}

// Limits the table to the current account by the first field of the current index. Callers choose
// the index first, and that choice also fixes the order in which their loops meet the rows.
void TPopModule::SetAccountRange(TCellarTable& t) {
    t.SetRange({Variant(AccountId)}, {Variant(AccountId)});
}

std::string TPopModule::CachedFileName(const std::string& uid) const {
    return CacheFolder + "/" + uid + ".eml";
}

void TPopModule::RetrieveStageReport(TRetrieveStage stage, bool forced) {
    // Stage and Forced are stored before the callback runs, because the handler reads them from
    // the module it is given.
    RetrieveStage = stage;
    Forced = forced;
    if (OnRetrieveStage) OnRetrieveStage(*this);
}

void TPopModule::RequestStageReport(TRequestStage stage, bool forced) {
    RequestStage = stage;
    Forced = forced;
    if (OnRequestStage) OnRequestStage(*this, stage);
}

// ---- Retrieval ----

void TPopModule::Retrieve() {
    Stop = false;
    // -1 stands for "not known yet", which a handler can tell from an empty mailbox with a count
    // of 0.
    CountOnServer = -1;
    CountNew = -1;
    SkippedCount = 0;
    LastSkipReason.clear();
    RetrieveStageReport(TRetrieveStage::Connecting, true);
    // The disconnect is passed as the finishing step, so the connection is also closed when the
    // retrieval ends with an exception.
    RunThenFinish([this] { RetrieveFromServer(); },
                  [this] {
                      RetrieveStageReport(TRetrieveStage::Disconnecting, true);
                      client_.Disconnect();
                  });
}

// Works in a fixed order: count, list, match the rows, fetch the sizes, save the listing,
// download. The table is matched before the first download so that message numbers and rows agree
// while messages arrive.
void TPopModule::RetrieveFromServer() {
    client_.Connect();
    RetrieveStageReport(TRetrieveStage::Connected, false);
    CountOnServer = client_.Stat();
    RetrieveStageReport(TRetrieveStage::Counted, false);
    if (CountOnServer > 0) {
        std::vector<std::string> lines;
        bool listed = true;
        try {
            lines = client_.Uidl();
        } catch (const EPop3ReplyError&) {
            listed = false; // a server without UIDL: the mirror stays as it is
        }
        if (listed) {
            if (!EnsureAccountCacheFolder(AccountId, cacheBase_, true))
                FailOs("Could not create the cache folder " + CacheFolder, errno);
            TUIDArray download;
            // With appendNew false, new messages get no row yet; EditRow adds each one together
            // with its header or its skip reason.
            SyncUidList(lines, download, false);
            // The sizes bound each message's download (a line may be as long as its message).
            std::unordered_map<int, std::uint64_t> sizes;
            if (!download.empty()) {
                try {
                    sizes = client_.List();
                } catch (const EPop3ReplyError&) {
                    // No sizes: every message gets the client's bound for unknown sizes.
                }
            }
            // Saved once the listing proved sound.
            std::string text;
            // A bad line makes SyncUidList throw before this point, so the previous listing file
            // then stays as it was.
            for (const std::string& l : lines)
                text += l + "\r\n";
            WritePrivateFile(CacheFolder + "/_UIDL.txt", text);
            if (!download.empty()) {
                RetrieveStageReport(TRetrieveStage::NewCounted, false);
                for (std::size_t i = 0; i < download.size(); ++i) {
                    // Stop is looked at between messages, so a download under way is finished
                    // first. With 10 queued and a stop seen at i = 4, four are kept and six are
                    // handed to DeleteUndownloaded.
                    if (Stop) {
                        DeleteUndownloaded(download, i);
                        break;
                    }
                    // CurrentNumber is zero-based here, while DownloadIndex counts from 1: the
                    // first queued message with server number 5 reports 4 and 1.
                    CurrentNumber = download[i].Number - 1;
                    DownloadIndex = static_cast<int>(i) + 1;
                    RetrieveStageReport(TRetrieveStage::Downloading, false);
                    const auto size = sizes.find(download[i].Number);
                    DownloadMessage(download[i].Number, download[i].Uid,
                                    size == sizes.end() ? 0 : size->second);
                }
            }
        }
    }
}

// Brings the account's rows in line with the listing and fills download with the messages to
// fetch. Stored A=1, B=2, C=3 against a listing of B=1, C=2, D=3: all three rows are negated, B
// and C then get 1 and 2, D is queued as new, and A, left at -1, is removed with its file.
void TPopModule::SyncUidList(const std::vector<std::string>& lines, TUIDArray& download, bool appendNew) {
    // The whole listing first: a bad line ends the job before the table changes.
    TUIDArray listed;
    std::unordered_set<int32_t> numbers;
    for (const std::string& line : lines) {
        std::optional<TUIDRec> rec = ParseUidlLine(line);
        // When a message number appears twice, the first line wins, since two rows of an account
        // cannot share a number.
        if (rec && numbers.insert(rec->Number).second) listed.push_back(std::move(*rec));
    }
    download.clear();
    newRows_.clear();
    OpenRemoteTable();
    // Taken once, so all rows added from this listing carry the same arrival time.
    utcArrival_ = ToDateTime(std::chrono::system_clock::now(), false);
    TCellarTable& t = RemoteTable;
    // The lookups below pass account and UID, so this index has to stay current until the
    // renumbering is done.
    t.SetIndexName("ndxUID");
    // The account's rows as they stand: a message whose number did not change costs no write.
    std::unordered_map<std::string, int32_t> stored;
    {
        // The rows are copied to memory inside this block, so the range guard is gone before the
        // keyed lookups and edits start.
        SetAccountRange(t);
        const TRangeGuard guard(t);
        for (t.First(); !t.Eof(); t.Next())
            stored.emplace(t.FieldByName(cols::remote::Uid).AsString(),
                           t.FieldByName(cols::remote::OrderNo).AsInteger());
    }
    std::unordered_map<std::string, int32_t> wanted; // stored UID -> its new number
    for (const TUIDRec& rec : listed)
        if (stored.count(rec.Uid)) wanted.emplace(rec.Uid, rec.Number);
    // Rows that move or go are negated first, so that renumbering never meets the unique key;
    // a row that keeps its number holds a number no other row takes.
    for (const auto& [uid, number] : stored) {
        const auto w = wanted.find(uid);
        // A number that is already negative, left by a run that broke off, is not negated again,
        // as that would make it positive and keep the row from the final sweep. If its UID is
        // listed, the loop below gives it a new number.
        if (number > 0 && (w == wanted.end() || w->second != number) &&
            t.FindKey({Variant(AccountId), Variant(uid)})) {
            t.Edit();
            t.FieldByName(cols::remote::OrderNo).SetAsInteger(-number);
            t.Post();
        }
    }
    std::unordered_set<std::string> queued;
    for (const TUIDRec& rec : listed) {
        const auto s = stored.find(rec.Uid);
        const bool isNew = s == stored.end();
        if (!isNew && s->second != rec.Number && t.FindKey({Variant(AccountId), Variant(rec.Uid)})) {
            t.Edit();
            t.FieldByName(cols::remote::OrderNo).SetAsInteger(rec.Number);
            t.Post();
        }
        if (isNew && appendNew) {
            AppendRow(rec);
            RemoteTable.Post();
        }
        if (isNew) stored.emplace(rec.Uid, rec.Number); // a UID listed twice gets one row
        const std::string file = CachedFileName(rec.Uid);
        std::error_code ec;
        // A known message whose cached file has gone is fetched again, and its row is kept. The
        // queued set stops a UID that is listed twice from being downloaded twice.
        if ((isNew || !fs::exists(file, ec)) && queued.insert(rec.Uid).second) {
            // A leftover file of a new message's name must not pass for it (without a row yet,
            // only a skipped download could leave it in place: SkipMessage removes it).
            if (isNew && appendNew) fs::remove(file, ec);
            // Parked here until EditRow turns the record into a row.
            if (isNew && !appendNew) newRows_.emplace(rec.Uid, rec);
            download.push_back({rec.Number, rec.Uid, rec.Size});
        }
    }
    t.SetIndexName("");
    {
        // The default index sorts by account and number, so rows still negated come first and the
        // loop can stop at the first positive number. Delete moves on to the following row, hence
        // no Next.
        SetAccountRange(t);
        const TRangeGuard guard(t);
        t.First();
        while (!t.Eof() && t.FieldByName(cols::remote::OrderNo).AsInteger() <= 0) {
            std::error_code ec;
            fs::remove(CachedFileName(t.FieldByName(cols::remote::Uid).AsString()), ec);
            t.Delete();
        }
    }
    // Counts downloads, so it also includes known messages whose cached file was missing.
    CountNew = static_cast<int>(download.size());
}

// Leaves the new row unposted so that the caller can fill in more fields in the same write; the
// caller must call Post.
void TPopModule::AppendRow(const TUIDRec& rec) {
    TCellarTable& t = RemoteTable;
    t.Append();
    t.FieldByName(cols::remote::AccountId).SetAsInteger(AccountId);
    t.FieldByName(cols::remote::OrderNo).SetAsInteger(rec.Number);
    t.FieldByName(cols::remote::Uid).SetAsString(rec.Uid);
    // The field holds 32 bits, so a size of 3000000000 is stored as 2147483647 instead of wrapping
    // to a negative number.
    t.FieldByName(cols::remote::Size)
        .SetAsInteger(static_cast<int32_t>(std::min<int64_t>(rec.Size, INT32_MAX)));
    t.FieldByName(cols::remote::UtcDateIn).SetAsDateTime(DateOf(utcArrival_));
    t.FieldByName(cols::remote::UtcTimeIn).SetAsDateTime(TimeOf(utcArrival_));
    t.FieldByName(cols::remote::Retrieve).SetAsInteger(RetrieveByDefault ? 1 : 0);
    t.FieldByName(cols::remote::Delete).SetAsInteger(DeleteAll ? 1 : 0);
}

// Fetches one message into its cache file and indexes the header lines the client returns along
// the way, without reading the file again. The two exceptions caught concern this message alone;
// others, such as a lost connection, propagate and end the retrieval.
void TPopModule::DownloadMessage(int number, const std::string& uid, std::uint64_t size) {
    // The complete message replaces an old file of that name when it is renamed into place.
    const std::string path = CachedFileName(uid);
    std::string head;
    try {
        client_.RetrieveToFile(number, path, size, &head);
    } catch (const EPop3ReplyError& e) {
        SkipMessage(uid, e.what());
        return;
    } catch (const EPop3MessageRefused& e) {
        SkipMessage(uid, e.what());
        return;
    }
    IndexHeaderText(uid, head);
}

void TPopModule::SkipMessage(const std::string& uid, const std::string& reason) {
    // One message the server will not give (or gives wrongly) must not stop the mailbox: its row
    // says why, it has no cached file, and the next retrieval tries it again.
    ++SkippedCount;
    LastSkipReason = reason;
    std::error_code ec;
    fs::remove(CachedFileName(uid), ec);
    TCellarTable& t = RemoteTable;
    // EditRow looks up by account and UID and relies on this index being current.
    t.SetIndexName("ndxUID");
    if (!EditRow(uid)) return;
    t.FieldByName(cols::remote::Subject).SetAsString(Utf8Cut("Not downloaded: " + reason, 100));
    t.Post();
}

// Puts the row of this UID into edit or insert state and returns true, after which the caller must
// post. False means there is no such row and nothing to post. The ndxUID index must be current.
bool TPopModule::EditRow(const std::string& uid) {
    // A message new in this retrieval gets its row now, in the same write as its header.
    const auto fresh = newRows_.find(uid);
    if (fresh != newRows_.end()) {
        AppendRow(fresh->second);
        // Once taken, the record is dropped, so a later call for the same UID edits the stored row
        // instead of appending a second one.
        newRows_.erase(fresh);
        return true;
    }
    TCellarTable& t = RemoteTable;
    if (!t.FindKey({Variant(AccountId), Variant(uid)})) return false;
    t.Edit();
    return true;
}

// Rebuilds the header block from a message file, up to the first empty line, in the form
// IndexHeaderText expects. Both line endings, with and without a carriage return, are accepted.
void TPopModule::IndexHeader(const std::string& uid, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        head.append(line).append("\r\n");
    }
    IndexHeaderText(uid, head);
}

void TPopModule::IndexHeaderText(const std::string& uid, const std::string& head) {
    TCellarTable& t = RemoteTable;
    t.SetIndexName("ndxUID");
    if (!EditRow(uid)) return;
    TEmailHeader header;
    for (std::size_t pos = 0; pos < head.size();) {
        std::size_t end = head.find('\n', pos);
        // A last line without a line break is kept too: for "A\r\nB" the second search finds
        // nothing, end becomes 4, "B" is added, and pos = 5 ends the loop.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        header.Add(std::move(line));
        pos = end + 1;
    }
    header.Parse();
    t.FieldByName(cols::remote::From).SetAsString(HeaderText(header.From, 120));
    t.FieldByName(cols::remote::Subject).SetAsString(HeaderText(header.Subject, 100));
    if (const auto when = ParseMailDate(header.Date)) {
        // These two fields receive the sender's moment in this computer's local time, whereas the
        // arrival fields filled by AppendRow hold UTC.
        const TDateTime local = LocalDateTime(*when);
        t.FieldByName(cols::remote::UtcEmailDate).SetAsDateTime(DateOf(local));
        t.FieldByName(cols::remote::UtcEmailTime).SetAsDateTime(TimeOf(local));
    } else {
        // Null marks a date that is missing or unreadable; EnumerateMessages tests for it before
        // it composes a date.
        t.FieldByName(cols::remote::UtcEmailDate).Clear();
        t.FieldByName(cols::remote::UtcEmailTime).Clear();
    }
    t.Post();
}

// Without its row, a message counts as new in the next listing and is queued again.
void TPopModule::DeleteUndownloaded(const TUIDArray& download, std::size_t from) {
    // Only the rows still waiting for their download: messages fetched in between keep their rows.
    TCellarTable& t = RemoteTable;
    t.SetIndexName("ndxUID");
    const int total = static_cast<int>(download.size() - from);
    int done = 0;
    for (std::size_t i = from; i < download.size(); ++i) {
        // Messages still parked in newRows_ have no row and are simply not found; they still count
        // towards progress.
        if (t.FindKey({Variant(AccountId), Variant(download[i].Uid)})) t.Delete();
        ++done;
        if (OnProgress) OnProgress(*this, done, total);
    }
}

// ---- Send deletes ----

void TPopModule::CountRequests() {
    OpenRemoteTable();
    TCellarTable& t = RemoteTable;
    t.SetIndexName("");
    SetAccountRange(t);
    const TRangeGuard guard(t);
    // Both counts are rebuilt from the rows on each call, so marks changed since the last call are
    // picked up.
    MarkedRetrieve = MarkedDelete = 0;
    for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName(cols::remote::Retrieve).AsInteger() == 1) ++MarkedRetrieve;
        if (t.FieldByName(cols::remote::Delete).AsInteger() == 1) ++MarkedDelete;
    }
}

// Runs the copies before the deletions, because a successful copy clears the Retrieve mark that
// would otherwise hold a message back in DeleteOnServer. Without a stage handler nothing is done
// at all.
void TPopModule::ApplyRequests() {
    if (!OnRequestStage) return;
    Stop = false;
    CountRequests();
    RequestStageReport(TRequestStage::Counted, false);
    if (MarkedRetrieve == 0 && MarkedDelete == 0) return;
    CopiedCount = DeletedCount = CopyFailures = CopyFailuresMarkedDelete = 0;
    if (MarkedRetrieve > 0) CopyMarkedMessages();
    // Connecting is pointless when each message marked for deletion failed to copy: with 3 marked
    // and 3 such failures it is skipped, with 2 failures it goes ahead.
    if (CopyFailuresMarkedDelete < MarkedDelete) DeleteMarkedMessages();
}

void TPopModule::CopyMarkedMessages() {
    TCellarTable& t = RemoteTable;
    // Neither of the marks changed below is part of this index's key, so posting a row does not
    // move it within the loop.
    t.SetIndexName("");
    SetAccountRange(t);
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next()) {
        if (t.FieldByName(cols::remote::Retrieve).AsInteger() != 1) continue;
        CurrentNumber = t.FieldByName(cols::remote::OrderNo).AsInteger();
        RequestStageReport(TRequestStage::Copying, false);
        bool success = true;
        if (OnCopyMessage) OnCopyMessage(*this, t.FieldByName(cols::remote::Uid).AsString(), success);
        // A failed copy leaves the Retrieve mark set, so the next run tries the message again.
        if (success) {
            t.Edit();
            t.FieldByName(cols::remote::Retrieve).SetAsInteger(0);
            t.FieldByName(cols::remote::Retrieved).SetAsInteger(1);
            t.Post();
            ++CopiedCount;
            RequestStageReport(TRequestStage::Copied, false);
        } else {
            ++CopyFailures;
            if (t.FieldByName(cols::remote::Delete).AsInteger() == 1) ++CopyFailuresMarkedDelete;
            RequestStageReport(TRequestStage::CopyFailed, false);
        }
    }
}

// POP3 only marks messages on DELE and removes them at QUIT. An exception leaves deleted false,
// and the plain disconnect then makes the server forget the marks. A run ended by Stop returns
// normally, so the deletions requested up to then are carried out.
void TPopModule::DeleteMarkedMessages() {
    RequestStageReport(TRequestStage::Connecting, true);
    bool deleted = false;
    RunThenFinish(
        [&] {
            DeleteOnServer();
            deleted = true;
        },
        [&] {
            RequestStageReport(TRequestStage::Disconnecting, true);
            if (deleted)
                client_.Quit(); // the server carries out the deletions only now
            else
                client_.Disconnect();
            RequestStageReport(TRequestStage::Disconnected, false);
        });
}

// Requests the deletions but leaves the table rows alone; a later SyncUidList removes them once
// the server no longer lists their UIDs.
void TPopModule::DeleteOnServer() {
    client_.Connect();
    RequestStageReport(TRequestStage::Connected, false);
    // The numbers of the last retrieval may be stale (another client deleted messages since):
    // each marked row's message is found by its UID in a fresh listing.
    std::unordered_map<std::string, int> numberOf;
    for (const std::string& line : client_.Uidl()) {
        try {
            if (auto rec = ParseUidlLine(line)) numberOf.emplace(rec->Uid, rec->Number);
        } catch (const EConvertError&) {
            // A line without a usable number names no message that can be deleted.
        }
    }
    TCellarTable& t = RemoteTable;
    t.SetIndexName("");
    SetAccountRange(t);
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next()) {
        if (Stop) break;
        if (t.FieldByName(cols::remote::Delete).AsInteger() != 1) continue;
        // A message still waiting for its first copy stays on the server. One marked for retrieval
        // again after an earlier copy (Retrieve 1, Retrieved 1) may go.
        if (t.FieldByName(cols::remote::Retrieve).AsInteger() == 1 &&
            t.FieldByName(cols::remote::Retrieved).AsInteger() != 1)
            continue;
        const auto it = numberOf.find(t.FieldByName(cols::remote::Uid).AsString());
        if (it == numberOf.end()) continue; // gone from the server already
        CurrentNumber = t.FieldByName(cols::remote::OrderNo).AsInteger();
        RequestStageReport(TRequestStage::Deleting, false);
        // The fresh number goes to the server, while the reports show the row's own number, which
        // is the one the list displays.
        client_.Delete(it->second);
        ++DeletedCount;
        RequestStageReport(TRequestStage::Deleted, false);
    }
}

// ---- Screening loop ----

void TPopModule::ScreenCachedMessages() {
    if (!OnScreenMessage) return;
    OpenRemoteTable();
    TCellarTable& t = RemoteTable;
    t.SetIndexName("ndxContentParsed");
    SetAccountRange(t);
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next()) {
        TReceiveData data;
        data.Uid = t.FieldByName(cols::remote::Uid).AsString();
        data.UtcDateIn = t.FieldByName(cols::remote::UtcDateIn).AsDateTime();
        data.UtcTimeIn = t.FieldByName(cols::remote::UtcTimeIn).AsDateTime();
        TBounceSummary bounce;
        TSubscribeSummary subscribe;
        OnScreenMessage(*this, CachedFileName(data.Uid), data, bounce, subscribe);
        t.Edit();
        // The Delete mark is set here but not cleared, so a mark the user made by hand survives
        // screening.
        if ((bounce.Found || subscribe.Kind != TRequestKind::None) && DeleteRecognised)
            t.FieldByName(cols::remote::Delete).SetAsInteger(1);
        // The flags are reset first so that a second screening does not leave an earlier verdict
        // beside the new one.
        t.FieldByName(cols::remote::BounceReportFound).SetAsInteger(0);
        t.FieldByName(cols::remote::SubscriptionRequestOrd).SetAsInteger(0);
        t.FieldByName(cols::remote::SubscriptionFiledOrd).SetAsInteger(0);
        // The address of the summary is kept whole or not at all.
        TField& address = t.FieldByName(cols::remote::BouncedOrSubscriberAddress);
        const auto setAddress = [&address](const std::string& a) {
            address.SetAsString(HoldsWhole(address, a) ? a : std::string());
        };
        // A bounce takes precedence: when the handler reports both, the subscription request is
        // not recorded.
        if (bounce.Found) {
            t.FieldByName(cols::remote::BounceReportFound).SetAsInteger(1);
            setAddress(bounce.BouncedAddress);
        } else if (subscribe.Kind != TRequestKind::None) {
            t.FieldByName(cols::remote::SubscriptionRequestOrd)
                .SetAsInteger(static_cast<int>(subscribe.Kind));
            t.FieldByName(cols::remote::SubscriptionFiledOrd).SetAsInteger(subscribe.Filing);
            setAddress(subscribe.SubscriberAddress);
        }
        t.Post();
    }
}

// ---- The list and the cache ----

void TPopModule::EnumerateMessages(int from, int to,
                                   const std::function<void(TPopModule&, const TRemoteEmail&)>& callback) {
    if (!callback || to < from) return;
    OpenRemoteTable();
    TCellarTable& t = RemoteTable;
    t.Refresh();
    t.SetIndexName("");
    // Bounds of 0 and 0 list the whole account, while 3 and 5 list numbers 3 to 5. A call with 5
    // and 0 has already returned above.
    if (from <= 0 || to <= 0)
        SetAccountRange(t);
    else
        t.SetRange({Variant(AccountId), Variant(from)}, {Variant(AccountId), Variant(to)});
    const TRangeGuard guard(t);
    for (t.First(); !t.Eof(); t.Next()) {
        TRemoteEmail e;
        e.Retrieve = t.FieldByName(cols::remote::Retrieve).AsInteger() == 1;
        e.Delete = t.FieldByName(cols::remote::Delete).AsInteger() == 1;
        e.From = t.FieldByName(cols::remote::From).AsString();
        e.Subject = t.FieldByName(cols::remote::Subject).AsString();
        // The UID stands in for an empty subject so that the entry still has something to show.
        if (e.Subject.empty()) e.Subject = t.FieldByName(cols::remote::Uid).AsString();
        e.OrderNo = t.FieldByName(cols::remote::OrderNo).AsInteger();
        e.Size = t.FieldByName(cols::remote::Size).AsInteger();
        e.Bounce = t.FieldByName(cols::remote::BounceReportFound).AsInteger() == 1;
        e.BouncedOrSubscriberAddress = t.FieldByName(cols::remote::BouncedOrSubscriberAddress).AsString();
        if (!t.FieldByName(cols::remote::UtcEmailDate).IsNull())
            e.EmailDateTime = ComposeDateTime(t.FieldByName(cols::remote::UtcEmailDate).AsDateTime(),
                                              t.FieldByName(cols::remote::UtcEmailTime).AsDateTime());
        callback(*this, e);
    }
}

// Flips the mark by account and number, whichever account is set in the module. A value other than
// 1 counts as unmarked and becomes 1; false means there is no such row.
bool TPopModule::ToggleDeleteMark(int32_t accountId, int32_t number) {
    OpenRemoteTable();
    TCellarTable& t = RemoteTable;
    t.SetIndexName("");
    if (!t.FindKey({Variant(accountId), Variant(number)})) return false;
    t.Edit();
    t.FieldByName(cols::remote::Delete)
        .SetAsInteger(t.FieldByName(cols::remote::Delete).AsInteger() == 1 ? 0 : 1);
    t.Post();
    return true;
}

bool TPopModule::FindCachedFile(int32_t accountId, int32_t number, std::string& path) {
    OpenRemoteTable();
    TCellarTable& t = RemoteTable;
    t.SetIndexName("");
    if (!t.FindKey({Variant(accountId), Variant(number)})) return false;
    // The path is built in the current CacheFolder, so accountId should be the account given to
    // SetAccount. True says that the row exists, not that the file does, and path is untouched on
    // false.
    path = CachedFileName(t.FieldByName(cols::remote::Uid).AsString());
    return true;
}

void TPopModule::ClearAccountRows(int32_t accountId) {
    OpenRemoteTable();
    TCellarTable& t = RemoteTable;
    t.SetIndexName("");
    t.SetRange({Variant(accountId)}, {Variant(accountId)});
    const TRangeGuard guard(t);
    t.First();
    // Each Delete brings up the next row, so calling Next as well would skip every second one.
    // Cached files are not touched.
    while (!t.Eof())
        t.Delete();
}

} // namespace vorn
