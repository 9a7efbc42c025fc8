// The address-table module: the folder tree with its four roots, mailing lists, and paging
// through a folder's addresses with their authors.

#include "common/QuellMod.h"

#include "common/CellarUtils.h"
#include "common/QuellModColumns.h"
#include "common/StrUtil.h"
#include "platform/db/Fields.h"
#include "platform/values/NumberText.h"

#include <vector>

namespace vorn {
namespace {

// Defines the address and mail tables in code, opens them, and works on the folder tree and folder
// contents through their cursors. OpenTables comes first: it creates what is missing and fills the
// four root ids that the folder methods start from. Folder methods share FolderTable's one cursor,
// index and range, so a walk leaves a range behind that the lookups cancel before searching. Walks
// deliver rows by calling OnRow with the module itself; the handler reads the tables' current
// records and RowCount.
constexpr bool Required = true;

} // namespace

void NormalizeRequest(TRequestRec& request) {
    if (request.Start < 0) request.Start = 0;
    // A Count of 0 or less means the default page of 10; larger counts are not capped. Start -5
    // with Count 0 becomes Start 0, Count 10.
    if (request.Count <= 0) request.Count = 10;
}

void OpenAddressTable(TCellarTable& table, const std::string& folder, const TTableOpenOptions& options) {
    table.SetDatabaseName(folder);
    // Creation must precede the repair and the open, which both need the files. Exclusive mode is
    // set before the open, while the lock needs the table open.
    EnsureTableExists(table);
    if (options.Repair) table.RepairTable(true);
    table.SetExclusive(options.Exclusive);
    OpenSharedTable(table);
    if (options.Lock) table.LockTable();
}

// Describes the tables without touching files; EnsureTableExists later creates missing ones from
// these fields. The table names must match the index catalogue exactly, or creation raises. An
// existing table is not rebuilt when a field here changes, so such a change reaches new tables
// alone, apart from the column widening that OpenSharedTable does.
TQuellModule::TQuellModule() {
    TCellarTable& f = FolderTable;
    f.SetTableName("folder");
    AddTableField(f, cols::quell::Id, TFieldType::ftAutoInc, 0, Required);
    AddTableField(f, cols::quell::NameSpace, TFieldType::ftString, 8);
    AddTableField(f, cols::quell::ParentId, TFieldType::ftInteger);
    AddTableField(f, cols::quell::Name, TFieldType::ftString, 50);
    AddTableField(f, cols::quell::RefCount, TFieldType::ftInteger);

    FolderToAddressTable.SetTableName("folder_to_address");
    AddTableField(FolderToAddressTable, cols::quell::FolderId, TFieldType::ftInteger);
    AddTableField(FolderToAddressTable, cols::quell::AddressId, TFieldType::ftInteger);

    TCellarTable& a = AddressTable;
    a.SetTableName("address");
    AddTableField(a, cols::quell::Id, TFieldType::ftAutoInc);
    AddTableField(a, cols::quell::AuthorId, TFieldType::ftInteger);
    AddTableField(a, cols::quell::UserName, TFieldType::ftString, 80);
    // The shared constant keeps a new table as wide as OpenSharedTable expects of address columns;
    // a narrower one would be restructured on opening.
    AddTableField(a, cols::quell::DomainName, TFieldType::ftString, AddressFieldSize);
    AddTableField(a, cols::quell::Name, TFieldType::ftString, 50);
    AddTableField(a, cols::quell::Preferred, TFieldType::ftSmallint);
    AddTableField(a, cols::quell::Expired, TFieldType::ftSmallint);

    TCellarTable& p = AuthorTable;
    p.SetTableName("author");
    AddTableField(p, cols::quell::Id, TFieldType::ftAutoInc);
    AddTableField(p, cols::quell::FolderId, TFieldType::ftInteger, 0, Required);
    AddTableField(p, cols::quell::FullName, TFieldType::ftString, 60);
    AddTableField(p, cols::quell::LastName, TFieldType::ftString, 45);
    AddTableField(p, cols::quell::FirstName, TFieldType::ftString, 45);
    AddTableField(p, cols::quell::Notes, TFieldType::ftMemo);

    TCellarTable& e = EmailTable;
    e.SetTableName("email");
    AddTableField(e, cols::quell::Id, TFieldType::ftAutoInc, 0, Required);
    AddTableField(e, cols::quell::DateIn, TFieldType::ftDate, 0, Required);
    AddTableField(e, cols::quell::TimeIn, TFieldType::ftTime, 0, Required);
    AddTableField(e, cols::quell::FolderId, TFieldType::ftInteger, 0, Required);
    AddTableField(e, cols::quell::StartPosition, TFieldType::ftInteger, 0, Required);
    AddTableField(e, cols::quell::MessageLength, TFieldType::ftInteger, 0, Required);
    AddTableField(e, cols::quell::AttachmentCount, TFieldType::ftInteger, 0, Required);
    AddTableField(e, cols::quell::InOrOut, TFieldType::ftSmallint);

    TCellarTable& n = NoteTable;
    n.SetTableName("note");
    AddTableField(n, cols::quell::EmailId, TFieldType::ftInteger);
    AddTableField(n, cols::quell::Subject, TFieldType::ftString, 80);
    AddTableField(n, cols::quell::Replyforward, TFieldType::ftString, 50);
    AddTableField(n, cols::quell::Summary, TFieldType::ftString, 80);

    TCellarTable& r = RecipientsTable;
    r.SetTableName("recipients");
    for (const char* name : {cols::quell::EmailId, cols::quell::CodeIdRecipient, cols::quell::SortOrder,
                             cols::quell::AddressId, cols::quell::AuthorId})
        AddTableField(r, name, TFieldType::ftInteger);

    TCellarTable& t = AttachmentTable;
    t.SetTableName("attachment");
    AddTableField(t, cols::quell::EmailId, TFieldType::ftInteger, 0, Required);
    AddTableField(t, cols::quell::SortOrder, TFieldType::ftInteger, 0, Required);
    AddTableField(t, cols::quell::FileName, TFieldType::ftString, 50);
}

// ---- Opening ----

void TQuellModule::OpenTables(const std::string& folder, bool withMailTables,
                              const TTableOpenOptions& options) {
    // These four are opened in both modes, because the folder and address methods below need them.
    for (TCellarTable* t : {&FolderTable, &FolderToAddressTable, &AddressTable, &AuthorTable})
        OpenAddressTable(*t, folder, options);
    if (withMailTables)
        for (TCellarTable* t : {&EmailTable, &NoteTable, &RecipientsTable})
            OpenAddressTable(*t, folder, options);
    // The roots come before the paths, since EnsureFolderPath reads SystemRootId as its starting
    // parent. With FolderTable still closed, neither could run.
    EnsureRootFolder("SYSTEM", SystemRootId);
    EnsureRootFolder("MAILBOX", MailboxRootId);
    EnsureRootFolder("BOOK", BookRootId);
    EnsureRootFolder("MAILING", MailingRootId);
    int32_t id = 0;
    EnsureFolderPath("SYSTEM", "In", id);
    EnsureFolderPath("SYSTEM", "Sent", id);
}

void TQuellModule::OpenAddressTables(const std::string& folder) {
    OpenTables(folder, false, TTableOpenOptions{});
}

void TQuellModule::CloseTables() {
    for (TCellarTable* t : {&FolderTable, &EmailTable, &AuthorTable, &NoteTable, &AddressTable,
                            &FolderToAddressTable, &RecipientsTable})
        t->Close();
}

// ---- Folders ----

void TQuellModule::EnsureRootFolder(const std::string& nameSpace, int32_t& id) {
    TCellarTable& t = FolderTable;
    t.CancelRange(); // a folder walk's range would hide the root and make a second one
    t.SetIndexName("ndxParentID");
    // A root is a row with parent 0 whose name equals its name space, so looking up the pair (0,
    // "BOOK") finds the BOOK root.
    if (!t.FindKey({Variant(0), Variant(nameSpace)})) {
        t.Append();
        t.FieldByName(cols::quell::NameSpace).SetAsString(nameSpace);
        t.FieldByName(cols::quell::Name).SetAsString(nameSpace);
        t.FieldByName(cols::quell::ParentId).SetAsInteger(0);
        t.Post();
    }
    // The cursor stands on the row whether it was found or just posted, so one read serves both
    // cases, including the number the engine assigned.
    id = t.FieldByName(cols::quell::Id).AsInteger();
}

// Walks the path from the root down, creating missing folders, and counts a reference on the last
// one. For "A\B" on an empty tree, A is made without a count and B with RefCount 1; the same call
// again leaves A alone and raises B to 2. An unknown root name returns false and leaves id
// untouched.
bool TQuellModule::EnsureFolderPath(const std::string& rootNameSpace, const std::string& path, int32_t& id) {
    int32_t current;
    if (rootNameSpace == "SYSTEM")
        current = SystemRootId;
    else if (rootNameSpace == "MAILBOX")
        current = MailboxRootId;
    else if (rootNameSpace == "BOOK")
        current = BookRootId;
    else if (rootNameSpace == "MAILING")
        current = MailingRootId;
    else
        return false;
    std::vector<std::string> pieces;
    // The separator is a single backslash. If the split yields no pieces, the loop is skipped and
    // id becomes the root's own id.
    SplitToList(path, "\\", pieces, false);
    TCellarTable& t = FolderTable;
    t.CancelRange(); // a folder walk's range would hide folders and make them twice
    t.SetIndexName("ndxParentID");
    for (size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        if (t.FindKey({Variant(current), Variant(pieces[i])})) {
            // Folders on the way are parents, not the target, so their counts stay as they are.
            if (last) {
                t.Edit();
                t.FieldByName(cols::quell::RefCount)
                    .SetAsInteger(t.FieldByName(cols::quell::RefCount).AsInteger() + 1);
                t.Post();
            }
        } else {
            t.Append();
            t.FieldByName(cols::quell::NameSpace).SetAsString(rootNameSpace);
            t.FieldByName(cols::quell::ParentId).SetAsInteger(current);
            t.FieldByName(cols::quell::Name).SetAsString(pieces[i]);
            if (last) t.FieldByName(cols::quell::RefCount).SetAsInteger(1);
            t.Post();
        }
        // The folder found or made becomes the parent for the next piece; after the last piece it
        // is the result.
        current = t.FieldByName(cols::quell::Id).AsInteger();
    }
    id = current;
    return true;
}

// Delivers the direct children of one folder, not the deeper levels. False means that no handler
// was set, not that the folder is empty. The handler must not call other folder methods of this
// module, as they move the same cursor and replace or cancel the range this loop runs on.
bool TQuellModule::ForEachChildFolder(int32_t parentId) {
    if (!OnRow) return false;
    TCellarTable& t = FolderTable;
    t.SetIndexName("ndxParentID");
    t.SetRange({Variant(parentId)}, {Variant(parentId)});
    // Counted inside the range and before the first event, so handlers can already use the number
    // of children.
    RowCount = t.RecordCount();
    for (t.First(); !t.Eof(); t.Next())
        OnRow(*this);
    return true;
}

bool TQuellModule::ForEachMailingList(int32_t parentId) {
    // A parent of 0 stands for the MAILING root, which spares callers from knowing its id.
    return ForEachChildFolder(parentId == 0 ? MailingRootId : parentId);
}

bool TQuellModule::FindMailingList(const std::string& name, int32_t& id) {
    FolderTable.CancelRange(); // a walk below another folder would hide the lists
    FolderTable.SetIndexName("ndxParentID");
    // Looks directly below the MAILING root; a list nested in another folder is not found, and id
    // then keeps its old value.
    if (!FolderTable.FindKey({Variant(MailingRootId), Variant(name)})) return false;
    id = FolderTable.FieldByName(cols::quell::Id).AsInteger();
    return true;
}

// ---- Addresses ----

void TQuellModule::PageFolder(const TRequestRec& request) {
    TRequestRec r = request;
    NormalizeRequest(r);
    const int32_t folderId = StrToInt(r.FolderId);
    TCellarTable& links = FolderToAddressTable;
    // The empty name selects the primary index, on which the range then picks the links of this
    // one folder.
    links.SetIndexName("");
    links.SetRange({Variant(folderId)}, {Variant(folderId)});
    // The size of the whole folder, not of the page. With 35 links, Start 30 and Count 10,
    // RowCount is 35 and OnRow fires 5 times.
    RowCount = links.RecordCount();
    links.First();
    // Start counts from 0, relative to the first link of the range.
    links.MoveBy(r.Start);
    AddressTable.SetIndexName("");
    AuthorTable.SetIndexName("");
    for (int32_t visited = 0; visited < r.Count && !links.Eof(); ++visited) {
        // A link whose address is gone is still delivered and still takes a place in the page; the
        // handler must test LinkAddressFound before reading AddressTable.
        LinkAddressFound =
            AddressTable.FindKey({Variant(links.FieldByName(cols::quell::AddressId).AsInteger())});
        // The author is looked up only after the address was found; otherwise AuthorId would come
        // from a record that does not belong to this link.
        LinkAuthorFound =
            LinkAddressFound &&
            AuthorTable.FindKey({Variant(AddressTable.FieldByName(cols::quell::AuthorId).AsInteger())});
        if (OnRow) OnRow(*this);
        links.Next();
    }
}

} // namespace vorn
