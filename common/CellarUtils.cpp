// Index catalogue of the shared tables and the creation of a missing table: create from the
// persistent fields, then restructure to the catalogue's indexes, version 2.0, 256-byte blocks.

#include "common/CellarUtils.h"

#include "platform/db/DbTypes.h"
#include "platform/os/OsLockFile.h"
#include "platform/text/Charset.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vorn {
namespace {

constexpr TIndexOptions PrimaryUnique = ixPrimary | ixUnique;                     // 3
constexpr TIndexOptions PrimaryNoCase = ixPrimary | ixUnique | ixCaseInsensitive; // 11
constexpr TIndexOptions NoCase = ixCaseInsensitive;                               // 8

constexpr TCatalogueIndex Catalogue[] = {
    {"profile", "", "id", PrimaryUnique},
    {"profile", "ndxTitle", "display_title", 0},
    {"mailing_session", "", "id", PrimaryUnique},
    {"mailing_session", "ndxFinishedDraft", "send_stage;draft_date;draft_no", 0},
    {"mailing_trail", "", "session_id;address", PrimaryNoCase},
    {"mailing_trail", "ndxSessionIDSent", "session_id;sent;address", 0},
    // A bounce for A@B.org finds the trail row of a@b.org, as the trail's own key does.
    {"mailing_trail", "ndxSentAddresses", "sent;address", NoCase},
    {"remote", "", "account_id;order_no", PrimaryUnique},
    {"remote", "ndxUID", "account_id;UID", 0},
    {"remote", "ndxContentParsed", "account_id;bounce_or_subscribe_checked;order_no", 0},
    {"remote", "ndxAll", "utc_date_in;utc_time_in;account_id;order_no", 0},
    {"report_bounce", "", "id", PrimaryUnique},
    {"report_bounce", "ndxBouncedAddressUID", "bounced_address;UID", NoCase},
    {"report_bounce", "ndxLastBounceAddress", "score_recent_entry;utc_first_date_in;utc_first_time_in", 0},
    {"report_bounce", "ndxBouncedAddressDateTimeIn", "bounced_address;utc_first_date_in;utc_first_time_in",
     NoCase},
    {"report_reject", "", "id", PrimaryUnique},
    {"report_reject", "ndxRejectAddressSessionID", "reject_address;session_id", NoCase},
    {"report_reject", "ndxLastRejectAddress", "score_recent_entry;reject_address", NoCase},
    {"report_subscribe", "", "id", PrimaryUnique},
    {"report_subscribe", "ndxSubscriberAddressUID", "subscriber_address;UID", NoCase},
    {"account", "", "id", PrimaryUnique},
    {"account", "ndxProtServerUser", "protocol;server;user", 0},
    {"account", "ndxProtTitle", "protocol;display_title", 0},
    {"folder", "", "id", PrimaryUnique},
    {"folder", "ndxParentID", "parent_id;name", 0},
    {"folder_to_address", "", "folder_id;address_id", PrimaryUnique},
    {"folder_to_address", "ndxAddress", "address_id;folder_id", 0},
    {"address", "", "id", PrimaryUnique},
    {"address", "ndxAddress", "user_name;domain_name", NoCase},
    {"address", "ndxAuthorID", "author_id", 0},
    {"author", "", "id", PrimaryUnique},
    {"author", "ndxFullName", "full_name", NoCase},
    {"author", "ndxFolder", "folder_id;last_name;first_name", NoCase},
    {"author", "ndxAll", "last_name;first_name", NoCase},
};

// Name of the lock file that serialises table creation in a tables folder.
constexpr const char* CreateLockName = "/.create.lock";
// A creation takes well under a second; waiting up to a minute covers a slow disk.
constexpr int CreateLockAttempts = 1200;
constexpr int CreateLockWaitMs = 50;

// Holds the creation lock of a folder for its lifetime; an untakeable lock holds nothing.
class TCreateLock {
public:
    explicit TCreateLock(std::string path)
        : m_path(std::move(path)), m_handle(AcquireOSLockFile(m_path, CreateLockAttempts, CreateLockWaitMs)) {
    }
    ~TCreateLock() {
        if (m_handle >= 0) ReleaseOSLockFile(m_handle, m_path, false);
    }
    TCreateLock(const TCreateLock&) = delete;
    TCreateLock& operator=(const TCreateLock&) = delete;

private:
    std::string m_path;
    int m_handle;
};

} // namespace

std::span<const TCatalogueIndex> IndexCatalogue() {
    return Catalogue;
}

void AddTableField(TCellarTable& table, const char* name, TFieldType type, int size, bool required) {
    auto field = CreateFieldOfType(type, size);
    field->SetFieldName(name);
    field->SetRequired(required);
    table.AddField(std::move(field));
}

void SetTableIndexDefs(TCellarTable& table) {
    bool known = false;
    for (const TCatalogueIndex& c : Catalogue)
        known = known || table.TableName() == c.Table;
    if (!known) throw std::runtime_error("Missing index definitions for " + table.TableName());
    table.IndexDefs().Clear();
    for (const TCatalogueIndex& c : Catalogue)
        if (table.TableName() == c.Table) table.IndexDefs().Add(c.Name, c.Fields, c.Options);
}

void CreateTableFromDefs(TCellarTable& table, const std::string& password) {
    table.RestructureFieldDefs().Clear();
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
        const TFieldDef& d = table.FieldDefs()[i];
        table.RestructureFieldDefs().Add(i + 1, d.Name, d.DataType, static_cast<uint16_t>(d.Size),
                                         d.Required);
    }
    table.RestructureIndexDefs().Clear();
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
        const TIndexDef& d = table.IndexDefs()[i];
        table.RestructureIndexDefs().Add(d.Name, d.Fields, d.Options);
    }
    table.AlterTable(0, 0, 2, 0, !password.empty(), password, "", 256, -1, true);
}

void EnsureTableExists(TCellarTable& table, const std::string& password) {
    const std::string folder = TrimText(table.DatabaseName());
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return;
    // The existence test runs under the lock too: a table another process is still restructuring
    // is held exclusively and would answer with an access error.
    const TCreateLock lock(folder + CreateLockName);
    if (table.Exists()) return;
    SetTableIndexDefs(table);
    table.CreateTable();
    CreateTableFromDefs(table, password);
}

std::mutex& ThreadSessionLock() {
    static std::mutex lock;
    return lock;
}

int& ThreadSessionCount() {
    static int count = 0;
    return count;
}

} // namespace vorn
