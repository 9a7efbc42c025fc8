#pragma once
// The header layout of a list (column order, widths, hidden columns and sort) in one section of
// the state file, restored at the next start. The list is reached through TTreeHeader, so the
// rules run without widgets.
//
// Keys: "Header sections" holds the columns in visual order, each as
// "<logical index>,<width>,<hidden 0|1>", joined by ";"; "H<i> sort order" holds logical column
// i's sort mode: 0 not sorted, 1 ascending, 2 descending. A text that does not name every column
// exactly once keeps the design layout.

#include <string>
#include <vector>

namespace vorn {

class TIniFile;

enum class TSortMode { None = 0, Ascending = 1, Descending = 2 };

// One column of a list's header.
struct THeaderSection {
    int Logical = 0;
    int Width = 0;
    bool Hidden = false;
};

// What the layout needs of a list.
class TTreeHeader {
public:
    virtual ~TTreeHeader() = default;
    virtual int SectionCount() const = 0;
    // The columns in visual order.
    virtual std::vector<THeaderSection> Sections() const = 0;
    // Applies the columns in this visual order (every logical column once).
    virtual void SetSections(const std::vector<THeaderSection>& sections) = 0;
    virtual TSortMode SortMode(int logical) const = 0;
    virtual void SetSortMode(int logical, TSortMode mode) = 0;
    // The column the list is sorted by (-1 none), and sorting the list again.
    virtual int SortSection() const = 0;
    virtual void SetSortSection(int logical) = 0;
    virtual void Resort() = 0;
};

std::string FormatHeaderSections(const std::vector<THeaderSection>& sections);
// False (sections untouched) unless the text lists each of the count columns exactly once with
// a width of 0 or more.
bool ParseHeaderSections(const std::string& text, int count, std::vector<THeaderSection>& sections);
// "H<i> sort order".
std::string SortOrderKey(int logical);

class TElTreeState {
public:
    TElTreeState(std::string section, TTreeHeader& tree, TIniFile& ini)
        : FSection(std::move(section)), FTree(tree), FIni(ini) {}

    // Section order, the sort modes that differ from the list's, the sort section (the first
    // column with a sort mode, -1 none) and a new sort.
    void Restore();
    void Save();
    void ApplySortSection();

private:
    std::string FSection;
    TTreeHeader& FTree;
    TIniFile& FIni;
};

void RestoreTreeLayout(TIniFile& ini, const std::string& section, TTreeHeader& tree);
void SaveTreeLayout(TIniFile& ini, const std::string& section, TTreeHeader& tree);

} // namespace vorn
