// The composer's screening mediator over report_bounce rows written by the screen module: only
// an address whose latest bounce disabled it is blocked, and both counters count.

#include "mailer/ScreeningMediator.h"

#include "common/ScreenMod.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "platform/values/DateTime.h"
#include "tests/mailengine/MailingTestSupport.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

class ScreeningMediatorTest : public test::TMailingRootTest {
protected:
    // A bounce of the address received on the day (December 2026), with its status code.
    void Bounce(TScreenModule& screen, const std::string& address, const std::string& uid, int day,
                const std::string& statusCode) {
        TReceiveData receive;
        receive.Uid = uid;
        receive.UtcDateIn = EncodeDate(2026, 12, day);
        receive.UtcTimeIn = EncodeTime(9, 0, 0, 0);
        TBounceData bounce;
        bounce.BouncedAddress = address;
        bounce.StatusCode = statusCode;
        bounce.Report = "Status: " + statusCode;
        screen.RecordBounce(root.Write(uid + ".eml", "bounce\r\n"), receive, TSessionData(), bounce);
    }
};

TEST_F(ScreeningMediatorTest, CountsThreeAskedAndBlocksOnlyTheAddressItsLatestBounceDisabled) {
    {
        TScreenModule screen;
        screen.BindTables(nullptr, TablesFolder);
        screen.SetAccount(1, root.Path());
        Bounce(screen, "gone@example.org", "u1", 1, "5.1.1"); // addressing failure: disabled
        Bounce(screen, "back@example.org", "u2", 2, "5.1.1"); // disabled once ...
        Bounce(screen, "back@example.org", "u3", 5, "4.2.2"); // ... but its latest bounce is not
        screen.BouncedTable.Close();
    }
    // The mailing thread's engine session of its own.
    TCellarSession session(nullptr, "MediatorTest");
    session.SetAutoSessionName(true);
    {
        TScreeningMediator mediator(&session, TablesFolder);
        EXPECT_EQ(mediator.AddressesAsked, 0);
        EXPECT_EQ(mediator.AddressesBlocked, 0);
        EXPECT_FALSE(mediator.HasModule()); // made on the first question, on the asking thread
        EXPECT_TRUE(mediator.IsBlocked("GONE@Example.org"));
        EXPECT_TRUE(mediator.HasModule());
        EXPECT_FALSE(mediator.IsBlocked("back@example.org"));
        EXPECT_FALSE(mediator.IsBlocked("never@example.org"));
        EXPECT_EQ(mediator.AddressesAsked, 3);
        EXPECT_EQ(mediator.AddressesBlocked, 1);
    }
}

TEST_F(ScreeningMediatorTest, AnEmptyDataRootBlocksNothing) {
    // No report table yet: the first question creates it empty.
    TCellarSession session(nullptr, "MediatorTest");
    session.SetAutoSessionName(true);
    TScreeningMediator mediator(&session, TablesFolder);
    EXPECT_FALSE(mediator.IsBlocked("ann@example.org"));
    EXPECT_EQ(mediator.AddressesAsked, 1);
    EXPECT_EQ(mediator.AddressesBlocked, 0);
}

} // namespace
} // namespace vorn
