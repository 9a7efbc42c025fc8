// Host-name lookup behind its interface.

#include "platform/net/NameLookup.h"

#include <gtest/gtest.h>

#include <netdb.h>

namespace vorn {
namespace {

// Checks that getaddrinfo failures turn into socket error numbers, and that the system resolver
// reports a found host together with its address, or an empty address when nothing is found.
TEST(NameLookupTest, MapsResolverErrorsToSocketCodes) {
    EXPECT_EQ(MapLookupError(0, 0), 0);
    EXPECT_EQ(MapLookupError(EAI_NONAME, 0), 11001);
    EXPECT_EQ(MapLookupError(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(MapLookupError(EAI_FAIL, 0), 11003);
    EXPECT_EQ(MapLookupError(EAI_NODATA, 0), 11004);
    // EAI_SYSTEM puts the real cause in errno, passed here as the second argument.
    EXPECT_EQ(MapLookupError(EAI_SYSTEM, EFAULT), 10014);
    EXPECT_EQ(MapLookupError(EAI_SYSTEM, EIO), 10050);
    EXPECT_LT(MapLookupError(EAI_MEMORY, 0), 0);
}

TEST(NameLookupTest, SystemResolverFindsNumericAndLocalNames) {
    TSystemNameResolver resolver;
    TNameLookupResult r = resolver.LookupHost("127.0.0.1");
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Address, "127.0.0.1");
    r = resolver.LookupHost("localhost");
    EXPECT_TRUE(r.Found);
    // rfind from position 0 is a starts-with test.
    EXPECT_EQ(r.Address.rfind("127.", 0), 0u) << r.Address;
    r = resolver.LookupHost("999.999.999.999.invalid");
    EXPECT_FALSE(r.Found);
    EXPECT_EQ(r.Address, "");
}

} // namespace
} // namespace vorn
