// The recipient trail builders: list files with their csv memo of extra columns, and the
// mailing lists of the own address tables.
#include "mailengine/SmtpTrails.h"

#include "common/DelimValues.h"
#include "common/QuellModColumns.h"
#include "common/SorvoDsv.h"
#include "common/SorvoFolder.h"
#include "platform/addr/WabObj.h"
#include "platform/addr/WabUtils.h"
#include "platform/os/OsFiles.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"

namespace vorn {

// Feeds the trail of a mailing session from three sources: list files, the own address tables and
// the user's address book. Each builder has a checking pass, which appends the positions of names
// or files not found, and an adding pass, which walks the source and turns its rows into
// recipients for the session module. The rows arrive through callbacks that read the session id
// from the shared sessionId_, so it is set before a walk starts. In TSorvoTrail the checking pass
// also fills the FolderId by which the adding pass walks, so FindLists has to run first on the
// same lists.
TMailingLists MailingListLines(const std::string& text) {
    TMailingLists lists;
    for (const std::string& line : SplitTextLines(text)) {
        std::string name = TrimText(line);
        if (!name.empty()) lists.push_back({std::move(name), 0});
    }
    return lists;
}

// Folder ids are not written, so lists rebuilt from this text start at id 0 and need FindLists
// again.
std::string MailingListsText(const TMailingLists& lists) {
    std::string text;
    for (const TMailingListEntry& list : lists)
        text += list.Name + "\r\n";
    return text;
}

// ---- List files ---------------------------------------------------------------------------

namespace {

bool HasAt(const std::string& s) {
    return s.find('@') != std::string::npos;
}

// Needs at least one value, because front() on an empty vector is undefined. Only the very start
// counts: "//a@b" is commented out, " //a@b" is not.
bool CommentedOut(const std::vector<std::string>& values) {
    return values.front().rfind("//", 0) == 0;
}

// A csv field: in double quotes, a double quote inside doubled.
std::string CsvQuoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        // The value a"b comes out as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

void AppendCsvColumn(std::string& line, const std::string& value) {
    // An empty line means no column yet. Even an empty value adds two quotes, so the column after
    // it still gets its comma.
    if (!line.empty()) line += ',';
    line += CsvQuoted(value);
}

} // namespace

bool TVornTrail::FindMissingFiles(const TMailingLists& paths, std::vector<int32_t>& missingIndexes) {
    bool none = true;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (FileExistsOnDisk(paths[i].Name)) continue;
        missingIndexes.push_back(static_cast<int32_t>(i));
        none = false;
    }
    return none;
}

bool TVornTrail::AddListFiles(int32_t sessionId, const TMailingLists& paths) {
    for (const TMailingListEntry& path : paths)
        AddListFile(sessionId, path.Name);
    return true;
}

void TVornTrail::AddListFile(int32_t sessionId, const std::string& path) {
    sessionId_ = sessionId;
    TVornDsvImport reader;
    reader.LoadFromFile(path);
    if (reader.Source.empty()) return;
    // The rows are handled while Run is going on, so nothing of the local reader is needed
    // afterwards.
    reader.OnRowEnd = [this](TDSVImport& sender) { AddRow(sender); };
    reader.Run();
}

void TVornTrail::AddRow(TDSVImport& reader) {
    const std::vector<std::string>& values = reader.Values;
    // The empty test has to come first, since CommentedOut reads the first value.
    if (values.empty() || CommentedOut(values)) return;
    // Titles exist only on TVornDsvImport; a row from another kind of reader is treated as
    // untitled.
    auto* titled = dynamic_cast<TVornDsvImport*>(&reader);
    const bool hasTitles = titled && titled->HasTitles && !titled->Titles.empty();
    if (!hasTitles) {
        // Untitled: the first value holding "@" is the address; names stay empty.
        for (const std::string& value : values) {
            if (!HasAt(value)) continue;
            module_->AddTrailRecipientCsv(sessionId_, {value, "", "", ""}, "");
            return;
        }
        return;
    }
    // Tested only for titled files; in an untitled one row 0 is data and was handled above.
    if (reader.Row == 0) return; // the title row itself
    const std::vector<std::string>& titles = titled->Titles;
    TTrailRecipient recipient;
    std::string titleLine, valueLine;
    // Rows may be shorter or longer than the title row; values without a title and titles without
    // a value are left out.
    const size_t n = std::min(values.size(), titles.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string& title = titles[i];
        // The comparison is exact, so a title in another case falls through to the extra columns.
        if (title == "EMAIL")
            recipient.Address = values[i];
        else if (title == "FIRSTNAME")
            recipient.FirstName = values[i];
        else if (title == "LASTNAME")
            recipient.LastName = values[i];
        else if (title == "FULLNAME")
            recipient.FullName = values[i];
        else {
            AppendCsvColumn(titleLine, title);
            AppendCsvColumn(valueLine, values[i]);
        }
    }
    // This also drops the rows of a titled file without an EMAIL column, as the address then stays
    // empty.
    if (!HasAt(recipient.Address)) return;
    // Without extra columns the memo is a bare CR LF, whereas untitled rows pass an empty one.
    module_->AddTrailRecipientCsv(sessionId_, recipient, titleLine + "\r\n" + valueLine);
}

// ---- Own address tables -------------------------------------------------------------------

bool TSorvoTrail::FindLists(TMailingLists& lists, std::vector<int32_t>& missingIndexes) {
    if (!quell_) return false;
    bool none = true;
    for (size_t i = 0; i < lists.size(); ++i) {
        // Ids already found are kept, so a repeated call looks up only the names still missing.
        if (lists[i].FolderId != 0) continue;
        int32_t id = 0;
        if (quell_->FindMailingList(lists[i].Name, id)) {
            lists[i].FolderId = id;
        } else {
            missingIndexes.push_back(static_cast<int32_t>(i));
            none = false;
        }
    }
    return none;
}

bool TSorvoTrail::AddLists(int32_t sessionId, const TMailingLists& lists) {
    if (!quell_) return false;
    for (const TMailingListEntry& list : lists)
        AddList(sessionId, list.FolderId);
    return true;
}

void TSorvoTrail::AddList(int32_t sessionId, int32_t folderId) {
    sessionId_ = sessionId;
    TRequestRec request;
    request.Kind = "list";
    request.FolderId = std::to_string(folderId);
    request.Start = 0;
    // Together with Start 0 this asks for the whole folder as a single page.
    request.Count = INT32_MAX;
    // The module's own row event comes back however the walk ends.
    const TScopeExit restore(
        [module = quell_, saved = quell_->OnRow]() mutable { module->OnRow = std::move(saved); });
    // Set only after the old event was saved above. Left in place, this handler would hold a
    // pointer to a builder that may be gone.
    quell_->OnRow = [this](TQuellModule&) { AddAddressRow(); };
    quell_->PageFolder(request);
}

// Runs once per row event during PageFolder and reads the records on which the module's tables
// stand at that moment.
void TSorvoTrail::AddAddressRow() {
    // A link whose address row is missing leaves the address table on another row.
    if (!quell_->LinkAddressFound) return;
    TCellarTable& address = quell_->AddressTable;
    TTrailRecipient recipient;
    recipient.Address = address.FieldByName(cols::quell::UserName).AsString() + "@" +
                        address.FieldByName(cols::quell::DomainName).AsString();
    // An address without an author still joins the trail, with empty names.
    if (quell_->LinkAuthorFound) {
        TCellarTable& author = quell_->AuthorTable;
        recipient.FirstName = author.FieldByName(cols::quell::FirstName).AsString();
        recipient.LastName = author.FieldByName(cols::quell::LastName).AsString();
        recipient.FullName = author.FieldByName(cols::quell::FullName).AsString();
    }
    module_->AddTrailRecipient(sessionId_, recipient, address.FieldByName(cols::quell::Id).AsInteger());
}

// ---- Address book -------------------------------------------------------------------------

TWabTrail::TWabTrail() = default;

// Defined here because unique_ptr needs the complete TWAB to delete it, and the header only
// declares that class.
TWabTrail::~TWabTrail() = default;

bool TWabTrail::OpenWab() {
    std::string folder;
    if (!WabBookExists(StateIniFile, folder)) return false;
    wab_ = std::make_unique<TWAB>(folder);
    return true;
}

bool TWabTrail::FindLists(const TMailingLists& names, int32_t firstKindCount,
                          std::vector<int32_t>& missingIndexes) {
    // The book is opened on first use and kept in wab_, so a later AddLists works on the same one.
    if (!wab_ && !OpenWab()) return false;
    TWabIterator iterator(*wab_);
    bool none = true;
    for (size_t i = 0; i < names.size(); ++i) {
        // With firstKindCount 2 and three names, positions 0 and 1 are distribution lists and
        // position 2 is a folder. AddLists splits the names the same way, so both calls need the
        // same order and count.
        const bool list = static_cast<int32_t>(i) < firstKindCount;
        if (list ? iterator.FindList(names[i].Name) : iterator.FindFolder(names[i].Name)) continue;
        missingIndexes.push_back(static_cast<int32_t>(i));
        none = false;
    }
    return none;
}

bool TWabTrail::AddLists(int32_t sessionId, const TMailingLists& names, int32_t firstKindCount) {
    if (!wab_ && !OpenWab()) return false;
    sessionId_ = sessionId;
    TWabIterator iterator(*wab_);
    iterator.OnMember = [this](TWabIterator& sender) { AddMember(sender); };
    for (size_t i = 0; i < names.size(); ++i) {
        if (static_cast<int32_t>(i) < firstKindCount)
            iterator.ForEachListMember(names[i].Name);
        else
            iterator.ForEachFolderMember(names[i].Name);
    }
    return true;
}

void TWabTrail::AddMember(TWabIterator& iterator) {
    const TWABContact* contact = iterator.Current;
    if (!contact || contact->GetPropValue(PR_EMAIL_ADDRESS).IsClear()) return;
    TTrailRecipient recipient;
    recipient.Address = contact->GetPropText(PR_EMAIL_ADDRESS);
    recipient.FirstName = contact->GetPropText(PR_GIVEN_NAME);
    recipient.LastName = contact->GetPropText(PR_SURNAME);
    recipient.FullName = contact->GetPropText(PR_DISPLAY_NAME);
    // The 0 stands where TSorvoTrail passes the id of its address row; a contact of the book has
    // none.
    module_->AddTrailRecipient(sessionId_, recipient, 0);
}

} // namespace vorn
