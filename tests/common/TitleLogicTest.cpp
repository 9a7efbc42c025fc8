// The title list: sorting, selection and the events of create, rename, delete and switch, driven
// by a logic that keeps its records in memory the way the editors keep them in tables.

#include "common/TitleLogic.h"

#include <gtest/gtest.h>

#include <map>

namespace vorn {
namespace {

// An editor's logic over an in-memory table: the editor shows one record's text.
class TMemoryLogic : public TTitleLogic {
public:
    std::map<std::string, std::string> Table; // title -> record text
    std::string Editor;                       // the shown record's text, as the user edits it
    std::vector<std::string> Log;

    void NewTitle(TTitleList&, const std::string& current, const std::string& newTitle) override {
        Log.push_back("new " + current + ">" + newTitle);
        if (!current.empty()) Table[current] = Editor;
        if (Table.count(newTitle)) return; // refused: the table holds it
        Table[newTitle] = "";
        Frame->AddTitle(newTitle);
        Editor = "";
    }
    void RenameTitle(TTitleList&, const std::string& oldTitle, const std::string& newTitle) override {
        Log.push_back("rename " + oldTitle + ">" + newTitle);
        if (oldTitle.empty() || Table.count(newTitle)) return;
        Table.erase(oldTitle);
        Table[newTitle] = Editor;
        Frame->RenameCurrent(newTitle);
    }
    void DeleteTitle(TTitleList&, const std::string& title) override {
        Log.push_back("delete " + title);
        if (title.empty()) return;
        Table.erase(title);
        std::string next;
        Frame->DeleteCurrent(next);
        Editor = Frame->GetCount() == 0 ? "" : Table[next];
    }
    void SwitchTitle(TTitleList&, const std::string& leaving, const std::string& entering) override {
        Log.push_back("switch " + leaving + ">" + entering);
        if (!leaving.empty()) Table[leaving] = Editor;
        Editor = Table[entering];
    }
    // Filling: every record's title, the first one shown.
    void Fill() {
        std::vector<std::string> titles;
        for (const auto& [title, text] : Table)
            titles.push_back(title);
        Frame->SetTitles(titles);
        if (Frame->GetCount() > 0) {
            Frame->SelectTitle(Frame->Titles()[0]);
            Editor = Table[Frame->GetCurrentTitle()];
            Frame->SetShownIndex(0);
        }
    }
};

class TitleLogicTest : public ::testing::Test {
protected:
    void SetUp() override { logic.BindFrame(list); }
    void Start(std::map<std::string, std::string> records) {
        logic.Table = std::move(records);
        logic.Fill();
        logic.Log.clear();
    }
    void Type(const std::string& text) { list.SetTitleEdit(text); }

    TTitleList list;
    TMemoryLogic logic;
};

TEST_F(TitleLogicTest, TitlesAreSortedWithoutRegardToCase) {
    list.SetTitles({"delta", "Bravo", "alpha", "Charlie", "ALPHA"});
    EXPECT_EQ(list.Titles(), (std::vector<std::string>{"alpha", "ALPHA", "Bravo", "Charlie", "delta"}));
    EXPECT_EQ(list.GetItemIndex(), -1);
    EXPECT_EQ(list.GetCurrentTitle(), "");
    EXPECT_EQ(list.GetPreviousTitle(), "");
    list.AddTitle("beta");
    EXPECT_EQ(list.GetCurrentTitle(), "beta");
    EXPECT_EQ(list.GetShownIndex(), 2);
    EXPECT_TRUE(list.SelectTitle("CHARLIE"));
    EXPECT_EQ(list.GetCurrentTitle(), "Charlie");
    EXPECT_FALSE(list.SelectTitle("echo"));
    list.SelectLast();
    EXPECT_EQ(list.GetCurrentTitle(), "delta");
}

// One user action and what follows from it.
struct TStep {
    const char* Action; // "select <i>", "new <text>", "rename <text>", "delete", "edit <text>"
    std::vector<std::string> Log;
    std::vector<std::string> Titles;
    std::string Current;
    int Shown;
    std::string Edit;
};

void RunSteps(TTitleList& list, TMemoryLogic& logic, const std::vector<TStep>& steps) {
    for (const TStep& step : steps) {
        std::string action = step.Action;
        std::string arg = action.find(' ') == std::string::npos ? "" : action.substr(action.find(' ') + 1);
        logic.Log.clear();
        if (action.rfind("select", 0) == 0)
            list.UserSelect(std::stoi(arg));
        else if (action.rfind("new", 0) == 0) {
            list.SetTitleEdit(arg);
            list.NewBtnClick();
        } else if (action.rfind("rename", 0) == 0) {
            list.SetTitleEdit(arg);
            list.RenameBtnClick();
        } else if (action == "delete")
            list.DeleteBtnClick();
        else if (action.rfind("edit", 0) == 0)
            logic.Editor = arg;
        EXPECT_EQ(logic.Log, step.Log) << step.Action;
        EXPECT_EQ(list.Titles(), step.Titles) << step.Action;
        EXPECT_EQ(list.GetCurrentTitle(), step.Current) << step.Action;
        EXPECT_EQ(list.GetShownIndex(), step.Shown) << step.Action;
        EXPECT_EQ(list.GetTitleEdit(), step.Edit) << step.Action;
    }
}

TEST_F(TitleLogicTest, CreateAndSwitchSequences) {
    Start({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    RunSteps(list, logic,
             {
                 {"select 0", {}, {"a", "b", "c"}, "a", 0, ""}, // already shown: no switch
                 {"select 2", {"switch a>c"}, {"a", "b", "c"}, "c", 2, ""},
                 {"new   Beta  ", {"new c>Beta"}, {"a", "b", "Beta", "c"}, "Beta", 2, ""},
                 {"new  \t ", {}, {"a", "b", "Beta", "c"}, "Beta", 2, ""}, // blanks: cleared, no event
                 {"new C", {"switch Beta>c"}, {"a", "b", "Beta", "c"}, "c", 3, "C"}, // an existing title
                 {"new c", {}, {"a", "b", "Beta", "c"}, "c", 3, "c"}, // the shown one: nothing at all
             });
    EXPECT_EQ(logic.Table.at("c"), "C");
}

TEST_F(TitleLogicTest, RenameAndDeleteSequences) {
    Start({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    RunSteps(list, logic,
             {
                 {"select 1", {"switch a>b"}, {"a", "b", "c"}, "b", 1, ""},
                 {"rename z", {"rename b>z"}, {"a", "c", "z"}, "z", 2, ""},  // moves to the end
                 {"rename A", {"switch z>a"}, {"a", "c", "z"}, "a", 0, "A"}, // a title that exists
                 {"select 2", {"switch a>z"}, {"a", "c", "z"}, "z", 2, "A"},
                 {"delete", {"delete z"}, {"a", "c"}, "c", 1, ""}, // the last: the new last one
                 {"select 0", {"switch c>a"}, {"a", "c"}, "a", 0, ""},
                 {"delete", {"delete a"}, {"c"}, "c", 0, ""}, // the same index
                 {"delete", {"delete c"}, {}, "", -1, ""},
                 {"delete", {"delete "}, {}, "", -1, ""}, // an empty list: an empty title
                 {"new first", {"new >first"}, {"first"}, "first", 0, ""},
             });
    EXPECT_EQ(logic.Table, (std::map<std::string, std::string>{{"first", ""}}));
}

TEST_F(TitleLogicTest, RecordsFollowTheirTitles) {
    // The editor's text lands in the record it was loaded from, whatever the user did between.
    Start({{"a", "A"}, {"b", "B"}});
    RunSteps(list, logic,
             {
                 {"edit A2", {}, {"a", "b"}, "a", 0, ""},
                 {"new B", {"switch a>b"}, {"a", "b"}, "b", 1, "B"}, // selects b and shows it
                 {"rename q", {"rename b>q"}, {"a", "q"}, "q", 1, ""},
                 {"edit Q2", {}, {"a", "q"}, "q", 1, ""},
                 {"select 0", {"switch q>a"}, {"a", "q"}, "a", 0, ""},
             });
    EXPECT_EQ(logic.Table, (std::map<std::string, std::string>{{"a", "A2"}, {"q", "Q2"}}));
    EXPECT_EQ(logic.Editor, "A2");
}

TEST_F(TitleLogicTest, RefusedTitleLeavesListAndEdit) {
    Start({{"a", "A"}});
    logic.Table["hidden"] = "H"; // in the table but not listed
    list.SetTitleEdit("hidden");
    list.NewBtnClick();
    EXPECT_EQ(logic.Log, (std::vector<std::string>{"new a>hidden"}));
    EXPECT_EQ(list.Titles(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(list.GetTitleEdit(), "hidden");
}

TEST(TitleListTest, EventsMayBeUnset) {
    TTitleList list;
    list.AddTitle("x");
    list.SetTitleEdit("y");
    list.NewBtnClick();
    list.RenameBtnClick();
    list.DeleteBtnClick();
    list.UserSelect(-1);
    EXPECT_EQ(list.Titles(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(list.GetShownIndex(), -1);
    list.RenameCurrent("z"); // nothing selected
    std::string next = "stale";
    list.DeleteCurrent(next);
    EXPECT_EQ(next, "");
    EXPECT_EQ(list.Titles(), (std::vector<std::string>{"x"}));
}

} // namespace
} // namespace vorn
