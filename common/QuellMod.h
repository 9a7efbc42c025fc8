#pragma once
// TQuellModule: the data module of the mailer's own address tables: addresses, their authors
// (people) and a tree of folders under four roots that groups addresses into lists. The children
// of the "MAILING" root are the mailing lists; a list's addresses are the address rows linked to
// its folder. The system reads these tables and writes only folder rows. The mailer's main window
// owns one instance for the whole run and uses it from the main thread only; database errors are
// the engine's exceptions.

#include "dbengine/components/CellarTable.h"

#include <functional>
#include <string>

namespace vorn {

// One page of a folder's addresses.
struct TRequestRec {
    std::string Kind;     // "list" for a list's addresses
    std::string FolderId; // the folder id in decimal
    int32_t Start = 0;    // the first link to visit, counted from 0
    int32_t Count = 0;    // how many links at most
};

// A start below 0 becomes 0, a count of 0 or below 10.
void NormalizeRequest(TRequestRec& request);

// How a table is opened: repaired first (forced index rebuild), exclusively, locked afterwards.
struct TTableOpenOptions {
    bool Repair = false;
    bool Exclusive = false;
    bool Lock = false;
};

// Points the table at the tables folder, creates it when missing (EnsureTableExists), repairs it
// when asked, sets the exclusive flag, opens it (OpenSharedTable) and locks it when asked.
void OpenAddressTable(TCellarTable& table, const std::string& folder, const TTableOpenOptions& options);

class TQuellModule {
public:
    using TNotifyEvent = std::function<void(TQuellModule& sender)>;

    // The tables with their persistent fields (the schemas); nothing is opened.
    TQuellModule();
    TQuellModule(const TQuellModule&) = delete;
    TQuellModule& operator=(const TQuellModule&) = delete;

    TCellarTable FolderTable;          // "folder"
    TCellarTable FolderToAddressTable; // "folder_to_address": links of folders and addresses
    TCellarTable AddressTable;         // "address"
    TCellarTable AuthorTable;          // "author"
    // Mail tables, opened only on request; they have no catalogue entry, so a missing one cannot
    // be created (EnsureTableExists raises "Missing index definitions for ..."). The attachment
    // table is never opened.
    TCellarTable EmailTable;
    TCellarTable NoteTable;
    TCellarTable RecipientsTable;
    TCellarTable AttachmentTable;

    // Called for every row of a folder walk or a page (the event reads the current rows).
    TNotifyEvent OnRow;
    // Rows in the range of the last page or folder walk.
    int32_t RowCount = 0;
    // During PageFolder's OnRow: whether the link's address row, and that address's author row,
    // were found. A missing row leaves its table on some other row, which the event then skips.
    bool LinkAddressFound = false;
    bool LinkAuthorFound = false;

    int32_t SystemRootId = 0;
    int32_t MailboxRootId = 0;
    int32_t BookRootId = 0;
    int32_t MailingRootId = 0;

    // Opens folder, folder_to_address, address and author (and email, note and recipients when
    // asked), then makes sure of the four roots ("SYSTEM", "MAILBOX", "BOOK", "MAILING", ids kept)
    // and of the folders SYSTEM\In and SYSTEM\Sent (each opening adds 1 to their ref_count).
    void OpenTables(const std::string& folder, bool withMailTables, const TTableOpenOptions& options);
    // OpenTables without the mail tables and without options: the call every user makes.
    void OpenAddressTables(const std::string& folder);
    void CloseTables();

    // The root folder of that name space (parent 0), appended when missing; id := its id.
    void EnsureRootFolder(const std::string& nameSpace, int32_t& id);
    // Makes or finds the folders of the path ("\"-separated pieces, trimmed, empty ones dropped)
    // below the root of the name space; the last folder's ref_count rises by 1 (a new one gets 1).
    // id := the last folder's id (the root's for an empty path). False for an unknown root name.
    bool EnsureFolderPath(const std::string& rootNameSpace, const std::string& path, int32_t& id);
    // Calls OnRow for at most Count links of the folder from link Start on (the request
    // normalised), with the link's address and author rows current. RowCount := the folder's
    // links. EConvertError for a folder id that is not a number. The range on folder_to_address
    // stays set.
    void PageFolder(const TRequestRec& request);
    // False without OnRow; else calls it for every child folder of the parent in name order
    // (RowCount := their number) and returns true. The range stays set.
    bool ForEachChildFolder(int32_t parentId);
    // ForEachChildFolder where parent 0 means the MAILING root.
    bool ForEachMailingList(int32_t parentId);
    // The mailing list of that name (exact) among the MAILING root's children; false when none.
    bool FindMailingList(const std::string& name, int32_t& id);
};

} // namespace vorn
