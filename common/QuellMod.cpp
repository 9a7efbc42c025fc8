// The address-table module: the folder tree with its four roots, mailing lists, and paging
// through a folder's addresses with their authors.

#include "common/QuellMod.h"

#include "common/CellarUtils.h"
#include "common/StrUtil.h"
#include "platform/db/Fields.h"
#include "platform/values/NumberText.h"

#include <vector>

namespace vorn {
namespace {

constexpr bool Required = true;

} // namespace

void NormalizeRequest(TRequestRec& request) {
    if (request.Start < 0) request.Start = 0;
    if (request.Count <= 0) request.Count = 10;
}

void OpenAddressTable(TCellarTable& table, const std::string& folder, const TTableOpenOptions& options) {
    table.SetDatabaseName(folder);
    EnsureTableExists(table);
    if (options.Repair) table.RepairTable(true);
    table.SetExclusive(options.Exclusive);
    table.Open();
    if (options.Lock) table.LockTable();
}

TQuellModule::TQuellModule() {
    TCellarTable& f = FolderTable;
    f.SetTableName("folder");
    AddTableField(f, "id", TFieldType::ftAutoInc, 0, Required);
    AddTableField(f, "name_space", TFieldType::ftString, 8);
    AddTableField(f, "parent_id", TFieldType::ftInteger);
    AddTableField(f, "name", TFieldType::ftString, 50);
    AddTableField(f, "ref_count", TFieldType::ftInteger);

    FolderToAddressTable.SetTableName("folder_to_address");
    AddTableField(FolderToAddressTable, "folder_id", TFieldType::ftInteger);
    AddTableField(FolderToAddressTable, "address_id", TFieldType::ftInteger);

    TCellarTable& a = AddressTable;
    a.SetTableName("address");
    AddTableField(a, "id", TFieldType::ftAutoInc);
    AddTableField(a, "author_id", TFieldType::ftInteger);
    AddTableField(a, "user_name", TFieldType::ftString, 80);
    AddTableField(a, "domain_name", TFieldType::ftString, 80);
    AddTableField(a, "name", TFieldType::ftString, 50);
    AddTableField(a, "preferred", TFieldType::ftSmallint);
    AddTableField(a, "expired", TFieldType::ftSmallint);

    TCellarTable& p = AuthorTable;
    p.SetTableName("author");
    AddTableField(p, "id", TFieldType::ftAutoInc);
    AddTableField(p, "folder_id", TFieldType::ftInteger, 0, Required);
    AddTableField(p, "full_name", TFieldType::ftString, 60);
    AddTableField(p, "last_name", TFieldType::ftString, 45);
    AddTableField(p, "first_name", TFieldType::ftString, 45);
    AddTableField(p, "notes", TFieldType::ftMemo);

    TCellarTable& e = EmailTable;
    e.SetTableName("email");
    AddTableField(e, "id", TFieldType::ftAutoInc, 0, Required);
    AddTableField(e, "date_in", TFieldType::ftDate, 0, Required);
    AddTableField(e, "time_in", TFieldType::ftTime, 0, Required);
    AddTableField(e, "folder_id", TFieldType::ftInteger, 0, Required);
    AddTableField(e, "start_position", TFieldType::ftInteger, 0, Required);
    AddTableField(e, "message_length", TFieldType::ftInteger, 0, Required);
    AddTableField(e, "attachment_count", TFieldType::ftInteger, 0, Required);
    AddTableField(e, "in_or_out", TFieldType::ftSmallint);

    TCellarTable& n = NoteTable;
    n.SetTableName("note");
    AddTableField(n, "email_id", TFieldType::ftInteger);
    AddTableField(n, "subject", TFieldType::ftString, 80);
    AddTableField(n, "replyforward", TFieldType::ftString, 50);
    AddTableField(n, "summary", TFieldType::ftString, 80);

    TCellarTable& r = RecipientsTable;
    r.SetTableName("recipients");
    for (const char* name : {"email_id", "code_id_recipient", "sort_order", "address_id", "author_id"})
        AddTableField(r, name, TFieldType::ftInteger);

    TCellarTable& t = AttachmentTable;
    t.SetTableName("attachment");
    AddTableField(t, "email_id", TFieldType::ftInteger, 0, Required);
    AddTableField(t, "sort_order", TFieldType::ftInteger, 0, Required);
    AddTableField(t, "file_name", TFieldType::ftString, 50);
}

// ---- Opening ----

void TQuellModule::OpenTables(const std::string& folder, bool withMailTables,
                              const TTableOpenOptions& options) {
    for (TCellarTable* t : {&FolderTable, &FolderToAddressTable, &AddressTable, &AuthorTable})
        OpenAddressTable(*t, folder, options);
    if (withMailTables)
        for (TCellarTable* t : {&EmailTable, &NoteTable, &RecipientsTable})
            OpenAddressTable(*t, folder, options);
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
    if (!t.FindKey({Variant(0), Variant(nameSpace)})) {
        t.Append();
        t.FieldByName("name_space").SetAsString(nameSpace);
        t.FieldByName("name").SetAsString(nameSpace);
        t.FieldByName("parent_id").SetAsInteger(0);
        t.Post();
    }
    id = t.FieldByName("id").AsInteger();
}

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
    SplitToList(path, "\\", pieces, false);
    TCellarTable& t = FolderTable;
    t.CancelRange(); // a folder walk's range would hide folders and make them twice
    t.SetIndexName("ndxParentID");
    for (size_t i = 0; i < pieces.size(); ++i) {
        const bool last = i + 1 == pieces.size();
        if (t.FindKey({Variant(current), Variant(pieces[i])})) {
            if (last) {
                t.Edit();
                t.FieldByName("ref_count").SetAsInteger(t.FieldByName("ref_count").AsInteger() + 1);
                t.Post();
            }
        } else {
            t.Append();
            t.FieldByName("name_space").SetAsString(rootNameSpace);
            t.FieldByName("parent_id").SetAsInteger(current);
            t.FieldByName("name").SetAsString(pieces[i]);
            if (last) t.FieldByName("ref_count").SetAsInteger(1);
            t.Post();
        }
        current = t.FieldByName("id").AsInteger();
    }
    id = current;
    return true;
}

bool TQuellModule::ForEachChildFolder(int32_t parentId) {
    if (!OnRow) return false;
    TCellarTable& t = FolderTable;
    t.SetIndexName("ndxParentID");
    t.SetRange({Variant(parentId)}, {Variant(parentId)});
    RowCount = t.RecordCount();
    for (t.First(); !t.Eof(); t.Next())
        OnRow(*this);
    return true;
}

bool TQuellModule::ForEachMailingList(int32_t parentId) {
    return ForEachChildFolder(parentId == 0 ? MailingRootId : parentId);
}

bool TQuellModule::FindMailingList(const std::string& name, int32_t& id) {
    FolderTable.CancelRange(); // a walk below another folder would hide the lists
    FolderTable.SetIndexName("ndxParentID");
    if (!FolderTable.FindKey({Variant(MailingRootId), Variant(name)})) return false;
    id = FolderTable.FieldByName("id").AsInteger();
    return true;
}

// ---- Addresses ----

void TQuellModule::PageFolder(const TRequestRec& request) {
    TRequestRec r = request;
    NormalizeRequest(r);
    const int32_t folderId = StrToInt(r.FolderId);
    TCellarTable& links = FolderToAddressTable;
    links.SetIndexName("");
    links.SetRange({Variant(folderId)}, {Variant(folderId)});
    RowCount = links.RecordCount();
    links.First();
    links.MoveBy(r.Start);
    AddressTable.SetIndexName("");
    AuthorTable.SetIndexName("");
    for (int32_t visited = 0; visited < r.Count && !links.Eof(); ++visited) {
        LinkAddressFound = AddressTable.FindKey({Variant(links.FieldByName("address_id").AsInteger())});
        LinkAuthorFound = LinkAddressFound &&
                          AuthorTable.FindKey({Variant(AddressTable.FieldByName("author_id").AsInteger())});
        if (OnRow) OnRow(*this);
        links.Next();
    }
}

} // namespace vorn
