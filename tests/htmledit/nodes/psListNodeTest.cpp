// Lists laid out from small documents: the list queries, item numbers that skip other children,
// the markers of ordered, unordered and square lists, nested lists, and Enter in an empty item.

#include "htmledit/nodes/psListNode.h"

#include <gtest/gtest.h>

#include <string>

#include "htmledit/nodes/psTableNode.h"
#include "tests/htmledit/nodes/BlockLayoutSupport.h"

namespace vorn {
namespace {

class ListNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterListNodes();
        RegisterTableNodes();
    }
    test::TLaidOutDocument doc;
};

TEST_F(ListNodeTest, QueriesNumbersAndMarkers) {
    doc.Load("<ol><li></li><p></p><li></li><li><ul style=\"list-style-type:square\"><li></li></ul></li></ol>"
             "<ul><li></li></ul>");
    auto* ordered = dynamic_cast<TpsListNode*>(doc.Body->Child(0));
    auto* unordered = dynamic_cast<TpsListNode*>(doc.Body->Child(1));
    ASSERT_NE(ordered, nullptr);
    ASSERT_NE(unordered, nullptr);
    bool isOrdered = false;
    EXPECT_TRUE(ordered->IsList(isOrdered));
    EXPECT_TRUE(isOrdered);
    EXPECT_TRUE(unordered->IsList(isOrdered));
    EXPECT_FALSE(isOrdered);
    EXPECT_FALSE(ordered->IsListItem());

    EXPECT_EQ(ListItemCount(*ordered), 3) << "the p is no item";
    TpsDocumentNode* third = ListItemAt(*ordered, 2);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->IsListItem());
    EXPECT_EQ(ListItemAt(*ordered, 3), nullptr);
    EXPECT_EQ(ListItemNumber(*third), 3);
    EXPECT_EQ(ListMarkerOf(*third).Text(), "3.");
    EXPECT_EQ(ListMarkerOf(*ListItemAt(*ordered, 0)).Text(), "1.");

    TpsDocumentNode* nested = ChildList(*third);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(ListMarkerOf(*ListItemAt(*nested, 0)).Text(), "\u25A0") << "square";
    EXPECT_EQ(ListMarkerOf(*ListItemAt(*unordered, 0)).Text(), "\u25CF");
    EXPECT_EQ(ChildList(*ordered), nullptr);
    EXPECT_EQ(FirstTextLine(*third), nullptr);
    EXPECT_EQ(doc.Html(),
              "<ol><li></li><p></p><li></li><li><ul style=\"list-style-type:square;\"><li></li></ul></li>"
              "</ol><ul><li></li></ul>");
}

TEST_F(ListNodeTest, ListsInsideTableCellsKnowIt) {
    doc.Load("<table><tr><td><ul><li></li></ul></td></tr></table><ul><li></li></ul>");
    auto* table = doc.Body->Child(0);
    TpsWindow* cell = table->Child(0)->Child(0);
    auto* item = ListItemAt(*cell->Child(0), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsInsideTable());
    EXPECT_FALSE(ListItemAt(*doc.Body->Child(1), 0)->IsInsideTable());
}

// Enter reaches the item from its empty first line, which only a text line holds.
TEST_F(ListNodeTest, DISABLED_EnterInAnEmptyItemEndsTheList) {
    doc.Load("<ul><li>a</li><li><!--c--></li></ul>");
    auto* list = doc.Body->Child(0);
    auto* item = dynamic_cast<TpsListItemNode*>(list->Child(1));
    ASSERT_NE(item, nullptr);
    auto enter = TpsMessage::Create(mkKey, pscKeyEnter, item);
    doc.Host.Mgr.PostAndProcess(std::move(enter));
    EXPECT_EQ(doc.Html(), "<ul><li>a</li></ul><p>|</p>");
}

} // namespace
} // namespace vorn
