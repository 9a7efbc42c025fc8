// The screen module on a scratch tables folder: an address is disabled by its latest bounce row
// (first-seen date, then time), whatever the row order or the letter case; binding to a session.

#include "common/ScreenMod.h"

#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/values/DateTime.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

class ScreenModTest : public ::testing::Test {
protected:
    void SetUp() override { EngineStartup(); }
    void TearDown() override {
        module.BouncedTable.Close();
        DefaultSession().SetActive(false);
        EngineShutdown();
    }
    std::string Tables() const { return root.Path() + "/Tables"; }
    // A bounce row of the address first seen on that day of December 2026 at that hour.
    void Bounce(const std::string& address, int day, int hour, int disable) {
        TCellarTable& t = module.BouncedTable;
        t.Append();
        t.FieldByName("bounced_address").SetAsString(address);
        t.FieldByName("utc_first_date_in").SetAsDateTime(EncodeDate(2026, 12, day));
        t.FieldByName("utc_first_time_in").SetAsDateTime(EncodeTime(hour, 0, 0, 0));
        t.FieldByName("score_disable_ord").SetAsInteger(disable);
        t.Post();
    }

    test::TScratchFolder root;
    TScreenModule module;
};

TEST_F(ScreenModTest, LatestBounceRowDecides) {
    module.BindTables(nullptr, Tables());
    for (const char* name : {"report_bounce", "report_subscribe", "report_reject"})
        EXPECT_TRUE(std::filesystem::exists(Tables() + "/" + name + ".DAT")) << name;
    EXPECT_FALSE(module.BouncedTable.Active()); // binding opens nothing
    EXPECT_EQ(module.BouncedTable.SessionName(), "");
    module.OpenBounces();

    // Rows appended out of order: the latest by date and time decides, not the latest appended.
    Bounce("ada@example.org", 10, 9, 0);
    Bounce("ada@example.org", 12, 8, 1); // latest: disabled
    Bounce("ada@example.org", 12, 7, 0);
    Bounce("Bob@Example.org", 3, 12, 1);
    Bounce("bob@example.org", 3, 18, 0); // latest: enabled again
    Bounce("bob@example.org", 1, 23, 1);
    Bounce("cy@example.org", 5, 5, 1);
    Bounce("cy@example.org.uk", 6, 5, 0); // another address, not a longer one's row
    struct Case {
        const char* Address;
        bool Disabled;
    };
    const Case cases[] = {{"ada@example.org", true},
                          {"ADA@EXAMPLE.ORG", true},
                          {"bob@example.org", false},
                          {"BOB@example.org", false},
                          {"cy@example.org", true},
                          {"dan@example.org", false},
                          {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(module.IsAddressDisabled(c.Address), c.Disabled) << c.Address;
}

TEST_F(ScreenModTest, BindingToASessionByName) {
    TCellarSession session;
    session.SetSessionName("ThreadSession 2");
    module.BindTables(&session, Tables());
    for (TCellarTable* t : {&module.BouncedTable, &module.SubscribeTable, &module.RejectTable})
        EXPECT_EQ(t->SessionName(), "ThreadSession 2");
    EXPECT_FALSE(module.IsAddressDisabled("ada@example.org"));
    EXPECT_TRUE(module.BouncedTable.Active());
    module.BouncedTable.Close();
    session.SetActive(false);
}

} // namespace
} // namespace vorn
