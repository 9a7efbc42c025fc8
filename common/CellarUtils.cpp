// Index catalogue of the shared tables and the creation of a missing table: create from the
// persistent fields, then restructure to the catalogue's indexes, version 2.0, 256-byte blocks.

#include "common/CellarUtils.h"

#include "common/SorvoFolder.h"
#include "dbengine/base/EngineErrors.h"
#include "platform/Exceptions.h"
#include "platform/db/DbTypes.h"
#include "platform/os/FileContents.h"
#include "platform/os/OsLockFile.h"
#include "platform/text/Charset.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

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

constexpr TCatalogueColumn AddressColumnList[] = {
    {"profile", "from_address"},
    {"profile", "return-path"},
    {"profile", "sender_address"},
    {"profile", "reply-to"},
    {"mailing_trail", "address"},
    {"remote", "bounced_or_subscriber_address"},
    {"report_bounce", "to"},
    {"report_bounce", "bounced_address"},
    {"report_reject", "reject_address"},
    {"report_subscribe", "email_to"},
    {"report_subscribe", "email_from"},
    {"report_subscribe", "subscriber_address"},
    {"account", "send_from_address"},
    // A domain may be as long as an address; the local part (user_name) is at most 64.
    {"address", "domain_name"},
};

constexpr TCatalogueColumn StatusCodeColumnList[] = {
    {"report_bounce", "status_code"},
    {"report_reject", "status_code"},
};

// Columns that earlier versions made narrower, with the width they have now and the log's name
// for them: a table found with one of them narrower is widened when it is opened.
struct TWidening {
    std::span<const TCatalogueColumn> Columns;
    int Size;
    const char* What;
};
constexpr TWidening Widenings[] = {
    {AddressColumnList, AddressFieldSize, "Address columns"},
    {StatusCodeColumnList, StatusCodeFieldSize, "Status code columns"},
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

// Restructures the table to the fields and indexes given, user version 2.0, 256-byte blocks.
void RestructureTo(TCellarTable& table, const TFieldDefs& fields, const TIndexDefs& indexes,
                   const std::string& password) {
    table.RestructureFieldDefs().Clear();
    for (int i = 0; i < fields.Count(); ++i) {
        const TFieldDef& d = fields[i];
        table.RestructureFieldDefs().Add(i + 1, d.Name, d.DataType, static_cast<uint16_t>(d.Size),
                                         d.Required);
    }
    table.RestructureIndexDefs().Clear();
    for (int i = 0; i < indexes.Count(); ++i) {
        const TIndexDef& d = indexes[i];
        table.RestructureIndexDefs().Add(d.Name, d.Fields, d.Options);
    }
    table.AlterTable(0, 0, 2, 0, !password.empty(), password, "", 256, -1, true);
}

bool IsDamageCode(uint16_t code) {
    return code == CELLAR_HEADERCORRUPT || code == CELLAR_FILECORRUPT || code == CELLAR_MEMOCORRUPT ||
           code == CELLAR_INDEXCORRUPT || code == CELLAR_JOURNALCORRUPT || code == CELLAR_READERR;
}

std::string DamagedText(const std::string& table) {
    return "The table \"" + table +
           "\" is damaged. It will be repaired the next time a Vorn program opens it while no other "
           "Vorn program uses it: close the other programs and start this one again.";
}

// A component on the same table as `table`, without its persistent fields or events.
void PointAt(TCellarTable& other, const TCellarTable& table) {
    other.SetSessionName(table.SessionName());
    other.SetDatabaseName(table.DatabaseName());
    other.SetTableName(table.TableName());
}

// Points `probe` at the table and opens and closes it once (its field definitions are then the
// table's), without asking for a password.
void OpenOnce(TCellarTable& probe, const TCellarTable& table) {
    PointAt(probe, table);
    const TNoPasswordQuestion noQuestion(GetSession(table.SessionName()));
    probe.Open();
    probe.Close();
}

// The damage code of opening the table; 0 when it opens or fails for another reason (a missing
// password, a lock), which the caller's own open meets again.
uint16_t DamageAtOpen(const TCellarTable& table) {
    TCellarTable probe;
    try {
        OpenOnce(probe, table);
    } catch (const ECellarEngineError& e) {
        return IsDamageCode(e.ErrorCode) ? e.ErrorCode : 0;
    } catch (const std::exception&) {
    }
    return 0;
}

void AppendRepairLog(const std::string& lines) {
    std::string text;
    ReadFileContents(RepairLogFile(), text);
    // A log that cannot be written costs the record of the repair, not the repair.
    ReplaceFileContents(RepairLogFile(), text + lines);
}

// The module's fields of a type other than the table's field of that name: a type byte of the
// table's header damaged into another of the same size shows only this way.
bool FieldTypesDiffer(TCellarTable& table) {
    TCellarTable probe;
    try {
        OpenOnce(probe, table);
    } catch (const std::exception&) {
        return false;
    }
    for (const auto& f : table.Fields())
        if (const TFieldDef* def = probe.FieldDefs().FindDef(f->FieldName());
            def && f->FieldKind() == fkData && def->DataType != f->DataType())
            return true;
    return false;
}

// Repairs the damaged table (code: the damage found at open; 0: its fields' types differ from the
// module's); ETableDamaged when the repair cannot run or leaves it damaged.
void RepairDamaged(TCellarTable& table, uint16_t code, const std::string& password) {
    const std::string name = table.TableName();
    TCellarTable repair;
    PointAt(repair, table);
    std::string log = "Table " + name +
                      (code ? " found damaged (Cellar Engine Error # " + std::to_string(code) + ")\n"
                            : " found with field types other than the program's\n");
    repair.OnRepairLog = [&log](TCellarTable&, const std::string& line) { log += line + "\n"; };
    bool ran = false;
    try {
        const TNoPasswordQuestion noQuestion(GetSession(table.SessionName()));
        // The module's own fields mend a damaged header before the repair reads a record by it.
        TFieldDefs known;
        for (const auto& f : table.Fields())
            if (f->FieldKind() == fkData) known.Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
        repair.RepairTable(false, known.Count() > 0 ? &known : nullptr);
        ran = true;
    } catch (const std::exception& e) {
        log += std::string("Repair not possible now: ") + e.what() + "\n";
    }
    if (!ran) {
        AppendRepairLog(log);
        throw ETableDamaged(name, DamagedText(name));
    }
    // A repair that had to give the table a new index file keeps only its internal indexes: the
    // catalogue's are made again on the table's own fields, the records kept.
    int catalogued = 0;
    for (const TCatalogueIndex& c : Catalogue)
        catalogued += table.TableName() == c.Table ? 1 : 0;
    try {
        TCellarTable rebuild;
        OpenOnce(rebuild, table);
        rebuild.UpdateIndexDefs();
        if (catalogued > 0 && rebuild.IndexDefs().Count() < catalogued) {
            log += "Indexes of table " + name + " made again from the catalogue\n";
            SetTableIndexDefs(rebuild);
            RestructureTo(rebuild, rebuild.FieldDefs(), rebuild.IndexDefs(), password);
        }
    } catch (const ECellarEngineError& e) {
        // Damage the repair left is told below.
        if (!IsDamageCode(e.ErrorCode)) throw;
    }
    const uint16_t left = DamageAtOpen(table);
    if (left != 0)
        log += "Table " + name + " still damaged (Cellar Engine Error # " + std::to_string(left) + ")\n";
    AppendRepairLog(log);
    if (left != 0)
        throw ETableDamaged(name, "The table \"" + name +
                                      "\" is damaged and the repair could not mend it. What the repair "
                                      "found is in \"" +
                                      RepairLogFile() + "\".");
}

// Widens the open table's columns that are narrower than their Widenings width (see
// OpenSharedTable): the table is closed, restructured under the folder's creation lock to its own
// fields and indexes with those columns widened, and opened again.
void WidenColumns(TCellarTable& table, const std::string& password) {
    // The Widenings that find a column of the table narrower than theirs; with widen, made wide.
    const auto narrow = [&table](TFieldDefs& defs, bool widen) {
        std::vector<const TWidening*> found;
        for (const TWidening& w : Widenings)
            for (const TCatalogueColumn& c : w.Columns) {
                if (table.TableName() != c.Table) continue;
                TFieldDef* def = defs.FindDef(c.Field);
                if (!def || def->DataType != TFieldType::ftString || def->Size >= w.Size) continue;
                if (found.empty() || found.back() != &w) found.push_back(&w);
                if (widen) def->Size = w.Size;
            }
        return found;
    };
    const std::vector<const TWidening*> before = narrow(table.FieldDefs(), false);
    if (before.empty()) return;
    // An encrypted table is restructured under its own password, or not at all.
    const bool encrypted = table.Handle()->IsEncrypted();
    if (encrypted && password.empty()) return;
    const std::string name = table.TableName();
    table.Close();
    {
        const TCreateLock lock(TrimText(table.DatabaseName()) + CreateLockName);
        std::vector<const TWidening*> widened = before;
        try {
            // Read again under the lock: another program may have widened it meanwhile.
            TCellarTable widen;
            OpenOnce(widen, table);
            widen.UpdateIndexDefs();
            widened = narrow(widen.FieldDefs(), true);
            if (!widened.empty()) {
                RestructureTo(widen, widen.FieldDefs(), widen.IndexDefs(), encrypted ? password : "");
                for (const TWidening* w : widened)
                    AppendRepairLog(std::string(w->What) + " of table " + name + " widened to " +
                                    std::to_string(w->Size) + " characters\n");
            }
        } catch (const std::exception& e) {
            // Another program holds the table: it stays as it is until the next open.
            for (const TWidening* w : widened)
                AppendRepairLog(std::string(w->What) + " of table " + name + " not widened now: " + e.what() +
                                "\n");
        }
    }
    table.Open();
}

} // namespace

bool IsTableDamage(const std::exception& e) {
    if (dynamic_cast<const ETableDamaged*>(&e)) return true;
    const auto* engine = dynamic_cast<const ECellarEngineError*>(&e);
    return engine && IsDamageCode(engine->ErrorCode);
}

std::string UserErrorText(const std::exception& e) {
    const auto* engine = dynamic_cast<const ECellarEngineError*>(&e);
    if (!engine || !IsDamageCode(engine->ErrorCode) || engine->ContextTable.empty()) return e.what();
    return DamagedText(engine->ContextTable) + " (" + e.what() + ")";
}

std::string RepairLogFile() {
    return DataRoot + "Vorn repair.log";
}

TNoPasswordQuestion::TNoPasswordQuestion(TCellarSession& session)
    : m_session(session), m_saved(session.OnPassword) {
    session.OnPassword = [](TCellarSession&, bool& continueWork) { continueWork = false; };
}

TNoPasswordQuestion::~TNoPasswordQuestion() {
    m_session.OnPassword = std::move(m_saved);
}

std::span<const TCatalogueIndex> IndexCatalogue() {
    return Catalogue;
}

std::span<const TCatalogueColumn> AddressColumns() {
    return AddressColumnList;
}

std::span<const TCatalogueColumn> StatusCodeColumns() {
    return StatusCodeColumnList;
}

bool HoldsWhole(const TField& field, std::string_view text) {
    return text.size() <= static_cast<size_t>(field.Size());
}

std::string AddressTooLongText(const TCellarTable& table, const char* field, const std::string& address) {
    return "The address \"" + address + "\" is longer than the " +
           std::to_string(table.FieldByName(field).Size()) + " characters that " + table.TableName() + "." +
           field + " holds";
}

void SetAddressField(TCellarTable& table, const char* field, const std::string& address) {
    TField& f = table.FieldByName(field);
    if (!HoldsWhole(f, address)) throw EAddressTooLong(AddressTooLongText(table, field, address));
    f.SetAsString(address);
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
    RestructureTo(table, table.FieldDefs(), table.IndexDefs(), password);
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

void OpenSharedTable(TCellarTable& table, const std::string& password) {
    bool typesDiffer = false;
    try {
        table.Open();
        WidenColumns(table, password);
        return;
    } catch (const ECellarEngineError& e) {
        if (!IsDamageCode(e.ErrorCode)) throw;
    } catch (const EDatabaseError&) {
        // A field the header gives another type: a repair mends it from the module's fields
        // where the record layout agrees; a table that is truly otherwise fails again below.
        if (!FieldTypesDiffer(table)) throw;
        typesDiffer = true;
    }
    {
        // Under the creation lock, so that two programs meeting the same damage repair it once:
        // the one that waited finds it mended and opens it.
        const TCreateLock lock(TrimText(table.DatabaseName()) + CreateLockName);
        if (const uint16_t code = DamageAtOpen(table))
            RepairDamaged(table, code, password);
        else if (typesDiffer && FieldTypesDiffer(table))
            RepairDamaged(table, 0, password);
    }
    table.Open();
    WidenColumns(table, password);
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
