#pragma once
// A list of titled records of which one is shown at a time, with the actions to create, rename
// and delete a title: the title frame's state and events without its widgets (TTitleList), and
// the base of the editors' logic objects (TTitleLogic).
//
// TTitleList keeps the titles sorted without regard to case, knows the selected title and the
// one whose record the editor shows (ShownIndex), and turns every user action into an event; it
// never touches a record. The widget (common/ui/ProTitleFra.h) mirrors it and forwards the
// user's selection, edit text and button clicks; it re-reads the list after every change
// (OnChanged).
//
// The contract the logic fulfils:
// - switch: save the editor into the leaving title's record (when there is one), load the
//   entering title's record;
// - new: save the current record, create the new one in the table and only when that succeeded
//   call AddTitle and clear or preset the editor; a refused title leaves list and edit text;
// - rename: rename in the table, then RenameCurrent;
// - delete: delete in the table, then DeleteCurrent, then load the returned current title's
//   record (or empty the editor when GetCount is 0); the title may be empty.
// - filling: SetTitles, select one, load its record and SetShownIndex.

#include <functional>
#include <string>
#include <vector>

namespace vorn {

class TTitleList {
public:
    using TSwitchTitleEvent =
        std::function<void(TTitleList& sender, const std::string& leaving, const std::string& entering)>;
    using TChangeTitleEvent =
        std::function<void(TTitleList& sender, const std::string& current, const std::string& newTitle)>;
    using TDeleteTitleEvent = std::function<void(TTitleList& sender, const std::string& current)>;

    // ---- Operations used by the logic ----
    int GetCount() const { return static_cast<int>(FTitles.size()); }
    const std::vector<std::string>& Titles() const { return FTitles; }
    // The selected title; empty when nothing is selected.
    std::string GetCurrentTitle() const;
    // The title at ShownIndex; empty when ShownIndex is outside the list.
    std::string GetPreviousTitle() const;
    int GetShownIndex() const { return FShownIndex; }
    void SetShownIndex(int index) { FShownIndex = index; }
    int GetItemIndex() const { return FItemIndex; }
    // The list becomes these titles (sorted), nothing selected, ShownIndex -1.
    void SetTitles(std::vector<std::string> titles);
    // Selects the first title equal to the given one, ASCII case ignored; false when none.
    bool SelectTitle(const std::string& title);
    // Selects the last title (none when the list is empty).
    void SelectLast();
    // Adds the title in its sorted place, selects it, makes it the shown one, clears the edit.
    void AddTitle(const std::string& title);
    // Nothing when no title is selected. Otherwise the selected title is replaced, moved to its
    // sorted place, selected and shown there; the edit is cleared.
    void RenameCurrent(const std::string& newTitle);
    // newCurrent is emptied; nothing else when no title is selected. Otherwise the selected
    // title is removed; the same index (or the new last one) is selected and shown (-1 when the
    // list is now empty); newCurrent is that title; the edit is cleared.
    void DeleteCurrent(std::string& newCurrent);
    // Trims the edit text in place; false when it is then empty; a text equal to a title (ASCII
    // case ignored) selects that title (switching the editor to it when it was not the shown
    // one) and gives false; otherwise true.
    bool CheckNewTitle();

    // ---- The edit box ----
    const std::string& GetTitleEdit() const { return FTitleEdit; }
    void SetTitleEdit(const std::string& text);

    // ---- User actions (the widget calls these) ----
    // The user selected the entry at index (-1 none): fires OnSwitchTitle when it is not the
    // shown one, then makes it the shown one.
    void UserSelect(int index);
    void TitleComboChange();
    void NewBtnClick();
    void RenameBtnClick();
    void DeleteBtnClick();

    TSwitchTitleEvent OnSwitchTitle;
    TChangeTitleEvent OnNewTitle;
    TChangeTitleEvent OnRenameTitle;
    TDeleteTitleEvent OnDeleteTitle;
    // After every change of the titles, the selection or the edit text.
    std::function<void()> OnChanged;

private:
    int InsertSorted(const std::string& title); // index of the inserted title
    void Changed() const;

    std::vector<std::string> FTitles;
    int FItemIndex = -1;
    int FShownIndex = -1;
    std::string FTitleEdit;
};

// Base of the editors' logic: the four operations the list's events call.
class TTitleLogic {
public:
    virtual ~TTitleLogic() = default;
    virtual void NewTitle(TTitleList& sender, const std::string& current, const std::string& newTitle) = 0;
    virtual void RenameTitle(TTitleList& sender, const std::string& oldTitle,
                             const std::string& newTitle) = 0;
    virtual void DeleteTitle(TTitleList& sender, const std::string& title) = 0;
    virtual void SwitchTitle(TTitleList& sender, const std::string& leaving, const std::string& entering) = 0;

    // Frame := the list; its four events call the four operations of this object. The list must
    // not outlive the logic while bound.
    void BindFrame(TTitleList& frame);

    TTitleList* Frame = nullptr; // not owned
};

} // namespace vorn
