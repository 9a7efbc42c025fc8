// The title list's state and events, and the binding of the editors' logic to them.

#include "common/TitleLogic.h"

#include "platform/os/OsFiles.h"
#include "platform/text/Charset.h"

#include <algorithm>

namespace vorn {

namespace {

// Case-insensitive order; equal titles keep the order they were added in.
bool TitleLess(const std::string& a, const std::string& b) {
    // Lower-casing here covers UTF-8 text, while SelectTitle ignores ASCII case only: two titles
    // that differ just in the case of an accented letter sort as equal but do not count as the
    // same title.
    return Utf8LowerCase(a) < Utf8LowerCase(b);
}

} // namespace

std::string TTitleList::GetCurrentTitle() const {
    return FItemIndex >= 0 && FItemIndex < GetCount() ? FTitles[static_cast<size_t>(FItemIndex)]
                                                      : std::string();
}

// While a switch is under way FItemIndex has already moved and FShownIndex has not, which is how
// TitleComboChange learns the title being left.
std::string TTitleList::GetPreviousTitle() const {
    return FShownIndex >= 0 && FShownIndex < GetCount() ? FTitles[static_cast<size_t>(FShownIndex)]
                                                        : std::string();
}

void TTitleList::SetTitles(std::vector<std::string> titles) {
    std::stable_sort(titles.begin(), titles.end(), TitleLess);
    FTitles = std::move(titles);
    // Both indexes refer to the old order and would point at unrelated titles after the sort. No
    // switch event fires here.
    FItemIndex = -1;
    FShownIndex = -1;
    Changed();
}

// Moves only the selection. FShownIndex stays, so the caller has to follow with TitleComboChange,
// or load the record and call SetShownIndex.
bool TTitleList::SelectTitle(const std::string& title) {
    for (size_t i = 0; i < FTitles.size(); ++i)
        if (SameTextAscii(FTitles[i], title)) {
            FItemIndex = static_cast<int>(i);
            Changed();
            return true;
        }
    return false;
}

void TTitleList::SelectLast() {
    // An empty list gives 0 - 1 = -1, the value for no selection.
    FItemIndex = GetCount() - 1;
    Changed();
}

int TTitleList::InsertSorted(const std::string& title) {
    // upper_bound lands behind equal titles, matching the stable sort of SetTitles: "B" put into
    // "a", "b", "c" gets index 2.
    auto index = std::upper_bound(FTitles.begin(), FTitles.end(), title, TitleLess) - FTitles.begin();
    FTitles.insert(FTitles.begin() + index, title);
    return static_cast<int>(index);
}

void TTitleList::AddTitle(const std::string& title) {
    // Setting both indexes together means a following TitleComboChange sees no difference and
    // fires no switch.
    FItemIndex = FShownIndex = InsertSorted(title);
    FTitleEdit.clear();
    Changed();
}

void TTitleList::RenameCurrent(const std::string& newTitle) {
    if (FItemIndex < 0 || FItemIndex >= GetCount()) return;
    // The old title goes first so that the new index fits the shortened list: renaming "a" to "d"
    // in "a", "b", "c" leaves "b", "c" and inserts at 2.
    FTitles.erase(FTitles.begin() + FItemIndex);
    FItemIndex = FShownIndex = InsertSorted(newTitle);
    FTitleEdit.clear();
    Changed();
}

void TTitleList::DeleteCurrent(std::string& newCurrent) {
    newCurrent.clear();
    if (FItemIndex < 0 || FItemIndex >= GetCount()) return;
    FTitles.erase(FTitles.begin() + FItemIndex);
    // Deleting index 2 of three titles gives min(2, 1) = 1; deleting the only one gives min(0, -1)
    // = -1.
    FItemIndex = std::min(FItemIndex, GetCount() - 1);
    // Shown follows selected without a switch event, so no handler is asked to save into the
    // deleted title.
    FShownIndex = FItemIndex;
    newCurrent = GetCurrentTitle();
    FTitleEdit.clear();
    Changed();
}

bool TTitleList::CheckNewTitle() {
    FTitleEdit = TrimText(FTitleEdit);
    // Fires even when the text turns out empty, so that a listener can pick up the trimmed text.
    Changed();
    if (FTitleEdit.empty()) return false;
    if (SelectTitle(FTitleEdit)) {
        // The selection and the shown record must not part: a later rename or switch would
        // otherwise write the shown record's content under the selected title.
        TitleComboChange();
        return false;
    }
    return true;
}

void TTitleList::SetTitleEdit(const std::string& text) {
    FTitleEdit = text;
}

void TTitleList::UserSelect(int index) {
    // An index outside the list becomes -1, and the switch then gets an empty entering title.
    FItemIndex = index >= 0 && index < GetCount() ? index : -1;
    TitleComboChange();
}

void TTitleList::TitleComboChange() {
    if (FItemIndex == FShownIndex) return;
    // Both titles are copied before the event, so they stay valid if the handler changes the list.
    std::string leaving = GetPreviousTitle();
    std::string entering = GetCurrentTitle();
    if (OnSwitchTitle) OnSwitchTitle(*this, leaving, entering);
    // Set only after the handler returns: if it throws, FShownIndex still names the title being
    // left.
    FShownIndex = FItemIndex;
    Changed();
}

// The events get copies: the logic's AddTitle or RenameCurrent clears the edit text meanwhile.
void TTitleList::NewBtnClick() {
    // The check runs before the handler test, so trimming and jumping to an existing title happen
    // even with no handler set.
    if (!CheckNewTitle() || !OnNewTitle) return;
    std::string newTitle = FTitleEdit;
    OnNewTitle(*this, GetCurrentTitle(), newTitle);
}

void TTitleList::RenameBtnClick() {
    if (!CheckNewTitle() || !OnRenameTitle) return;
    std::string newTitle = FTitleEdit;
    OnRenameTitle(*this, GetCurrentTitle(), newTitle);
}

void TTitleList::DeleteBtnClick() {
    if (OnDeleteTitle) OnDeleteTitle(*this, GetCurrentTitle());
}

// One action can fire this several times: a new title that already exists fires in CheckNewTitle,
// in SelectTitle and, when the shown title differs, in TitleComboChange. A listener must cope with
// repeated calls.
void TTitleList::Changed() const {
    if (OnChanged) OnChanged();
}

// The handlers capture this object and call its virtual operations, so the derived logic answers.
// Binding replaces the list's four earlier handlers but leaves OnChanged alone. Binding a second
// list moves Frame to it, while the first list keeps calling this object.
void TTitleLogic::BindFrame(TTitleList& frame) {
    Frame = &frame;
    frame.OnNewTitle = [this](TTitleList& sender, const std::string& current, const std::string& newTitle) {
        NewTitle(sender, current, newTitle);
    };
    frame.OnRenameTitle = [this](TTitleList& sender, const std::string& current,
                                 const std::string& newTitle) { RenameTitle(sender, current, newTitle); };
    frame.OnDeleteTitle = [this](TTitleList& sender, const std::string& current) {
        DeleteTitle(sender, current);
    };
    frame.OnSwitchTitle = [this](TTitleList& sender, const std::string& leaving,
                                 const std::string& entering) { SwitchTitle(sender, leaving, entering); };
}

} // namespace vorn
