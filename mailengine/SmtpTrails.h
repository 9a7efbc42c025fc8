#pragma once
// The recipient trail builders of a list mailing: they turn the mailing's lists into the trail of
// its new session, one mailing_trail row per distinct address. TVornTrail reads list files,
// TSorvoTrail the mailing lists of the own address tables. They run in the mailing thread, except
// TSorvoTrail, which runs inside the thread's synchronised calls (the address tables belong to the
// main window).

#include "common/QuellMod.h"
#include "common/SessionModule.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn {

class TDSVImport;
class TWAB;
class TWabIterator;

// One list of a mailing: its name (or list-file path) and, for the own address tables, the id
// of its folder once found (0 before).
struct TMailingListEntry {
    std::string Name;
    int32_t FolderId = 0;
};
using TMailingLists = std::vector<TMailingListEntry>;

// The lines of a multi-line text that are not blank, trimmed, in order.
TMailingLists MailingListLines(const std::string& text);
// The names, one a line, each line ended by CR LF (the form the session row stores).
std::string MailingListsText(const TMailingLists& lists);

class TAbstractTrail {
public:
    TAbstractTrail() = default;
    virtual ~TAbstractTrail() = default;
    TAbstractTrail(const TAbstractTrail&) = delete;
    TAbstractTrail& operator=(const TAbstractTrail&) = delete;

    // The thread's session module (not owned).
    void SetModule(TSessionModule* module) { module_ = module; }
    TSessionModule* SessionModule() const { return module_; }
    int32_t SessionId() const { return sessionId_; }

protected:
    TSessionModule* module_ = nullptr;
    int32_t sessionId_ = 0;
};

// List files read by the list-file reader; a titled file's extra columns travel with each row as
// a csv memo (a title line and a value line) for the mail merge.
class TVornTrail : public TAbstractTrail {
public:
    // The positions of the paths for which no file exists, in order; true when none is missing.
    bool FindMissingFiles(const TMailingLists& paths, std::vector<int32_t>& missingIndexes);
    // AddListFile for every path in order; true.
    bool AddListFiles(int32_t sessionId, const TMailingLists& paths);
    // The rows of one list file into the trail. A file that cannot be read raises EFOpenError.
    void AddListFile(int32_t sessionId, const std::string& path);

    // The row steps, open for the tests: the reader's current row into the trail.
    void AddRow(TDSVImport& reader);
};

// The mailing lists of the own address tables.
class TSorvoTrail : public TAbstractTrail {
public:
    using TAbstractTrail::SetModule;
    // The address-table module (not owned; none after construction).
    void SetModule(TQuellModule* module) { quell_ = module; }
    TQuellModule* AddressModule() const { return quell_; }

    // False at once without an address-table module. Each list whose folder id is still 0 is
    // looked up by name and gets its id; a name not found adds its position to missingIndexes.
    // True when none is missing.
    bool FindLists(TMailingLists& lists, std::vector<int32_t>& missingIndexes);
    // False without an address-table module; else AddList for every list; true.
    bool AddLists(int32_t sessionId, const TMailingLists& lists);
    // Every address linked to the list's folder into the trail (the module's row event is
    // borrowed and put back, also on an exception). A link whose address row is missing is
    // skipped.
    void AddList(int32_t sessionId, int32_t folderId);

private:
    void AddAddressRow();

    TQuellModule* quell_ = nullptr;
};

// The distribution lists and folders of the user's address book (the vCard folder named in the
// state file).
class TWabTrail : public TAbstractTrail {
public:
    TWabTrail();
    ~TWabTrail() override;

    // Opens the book named by the state file when its folder exists; false otherwise. A book
    // that is there but cannot be read raises EWabError.
    bool OpenWab();
    // False when no book is open and none can be opened. A name below firstKindCount must be a
    // distribution list, any other a folder; positions not found go to missingIndexes. True when
    // none is missing.
    bool FindLists(const TMailingLists& names, int32_t firstKindCount, std::vector<int32_t>& missingIndexes);
    // False when no book can be opened; else the members of every list (below firstKindCount) and
    // the contacts of every folder (the others) into the trail; a contact without an e-mail
    // address adds nothing. True.
    bool AddLists(int32_t sessionId, const TMailingLists& names, int32_t firstKindCount);

private:
    void AddMember(TWabIterator& iterator);

    std::unique_ptr<TWAB> wab_;
};

} // namespace vorn
