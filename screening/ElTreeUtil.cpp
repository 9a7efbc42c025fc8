// The list header layout in the state file.

#include "screening/ElTreeUtil.h"

#include "platform/ini/IniFile.h"

#include <charconv>

namespace vorn {

namespace {

// Turns a list's header layout into ini text and back, and applies it to the list. Restore checks
// the section text as a whole against the list's present column count, then sets the sort modes,
// derives the sort section from them and sorts once at the end. Save writes the same keys from the
// list's current state. Both directions depend on SortOrderKey and on the field order logical,
// width, hidden, so a change on one side needs the same change on the other.
bool ParseInt(std::string_view text, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Empty pieces are kept: "1,,0" gives three fields and a trailing separator adds an empty last
// one, which ParseInt then refuses. The views point into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

} // namespace

std::string FormatHeaderSections(const std::vector<THeaderSection>& sections) {
    std::string text;
    for (const THeaderSection& s : sections) {
        if (!text.empty()) text += ";";
        text += std::to_string(s.Logical) + "," + std::to_string(s.Width) + "," + (s.Hidden ? "1" : "0");
    }
    return text;
}

bool ParseHeaderSections(const std::string& text, int count, std::vector<THeaderSection>& sections) {
    if (text.empty() || count <= 0) return false;
    std::vector<std::string_view> parts = Split(text, ';');
    // With exactly count entries, each in range and none repeated, every column is named once. For
    // count 2, "1,80,0;0,60,1" passes and "1,80,0;1,60,1" fails on seen.
    if (static_cast<int>(parts.size()) != count) return false;
    std::vector<bool> seen(count, false);
    std::vector<THeaderSection> parsed;
    for (std::string_view part : parts) {
        std::vector<std::string_view> fields = Split(part, ',');
        THeaderSection s;
        int hidden = 0;
        if (fields.size() != 3 || !ParseInt(fields[0], s.Logical) || !ParseInt(fields[1], s.Width) ||
            !ParseInt(fields[2], hidden))
            return false;
        // The range tests must stay ahead of seen[s.Logical], which they keep within bounds.
        if (s.Logical < 0 || s.Logical >= count || seen[s.Logical] || s.Width < 0 || hidden < 0 || hidden > 1)
            return false;
        seen[s.Logical] = true;
        s.Hidden = hidden == 1;
        parsed.push_back(s);
    }
    // Assigned only after every entry has passed, so a failure leaves the caller's sections as
    // they were.
    sections = std::move(parsed);
    return true;
}

std::string SortOrderKey(int logical) {
    return "H" + std::to_string(logical) + " sort order";
}

void TElTreeState::Restore() {
    std::vector<THeaderSection> sections;
    if (ParseHeaderSections(FIni.ReadString(FSection, "Header sections", ""), FTree.SectionCount(), sections))
        FTree.SetSections(sections);
    for (int i = 0; i < FTree.SectionCount(); ++i) {
        const int current = static_cast<int>(FTree.SortMode(i));
        int mode = FIni.ReadInteger(FSection, SortOrderKey(i), current);
        // An out-of-range number falls back to the list's own mode, so the cast below only meets
        // declared enum values.
        if (mode < 0 || mode > 2) mode = current;
        if (mode != current) FTree.SetSortMode(i, static_cast<TSortMode>(mode));
    }
    // Has to follow the loop, because it picks the section from the modes just set.
    ApplySortSection();
    FTree.Resort();
}

void TElTreeState::ApplySortSection() {
    int sortSection = -1;
    for (int i = 0; i < FTree.SectionCount() && sortSection < 0; ++i)
        if (FTree.SortMode(i) != TSortMode::None) sortSection = i;
    if (sortSection != FTree.SortSection()) FTree.SetSortSection(sortSection);
}

void TElTreeState::Save() {
    FIni.WriteString(FSection, "Header sections", FormatHeaderSections(FTree.Sections()));
    for (int i = 0; i < FTree.SectionCount(); ++i)
        FIni.WriteInteger(FSection, SortOrderKey(i), static_cast<int>(FTree.SortMode(i)));
}

void RestoreTreeLayout(TIniFile& ini, const std::string& section, TTreeHeader& tree) {
    TElTreeState(section, tree, ini).Restore();
}

void SaveTreeLayout(TIniFile& ini, const std::string& section, TTreeHeader& tree) {
    TElTreeState(section, tree, ini).Save();
}

} // namespace vorn
