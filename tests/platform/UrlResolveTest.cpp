// Making links absolute against a page's address.

#include "platform/net/UrlResolve.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The normal and abnormal examples of RFC 3986 section 5.4.
TEST(UrlResolveTest, Rfc3986Examples) {
    // Relative paths replace only what follows the last slash of the base path. Here that is
    // "d;p", since ";p" belongs to the last segment, so "g" gives /b/c/g. An empty reference, or
    // one starting with "?" or "#", keeps "d;p" instead.
    const std::string base = "http://a/b/c/d;p?q";
    // Dot segments are removed from the path only. In "g;x=1/../y" the ".." takes "g;x=1" away
    // whole, while the same dots after "?" or "#" stay. "http:g" has a scheme of its own and is
    // left alone, even though the base shares it.
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [ref, target] : cases)
        EXPECT_EQ(ResolveUrl(base, ref), target) << ref;
}

TEST(UrlResolveTest, BaseWithoutPathOrScheme) {
    // The base ends at its host, so a slash has to go in before the merged path; otherwise the
    // host would run into "img".
    EXPECT_EQ(ResolveUrl("http://example.org", "img/a.png"), "http://example.org/img/a.png");
    // With no scheme in the base, the reference comes back unchanged.
    EXPECT_EQ(ResolveUrl("not a url", "img/a.png"), "img/a.png");
}

} // namespace
} // namespace vorn
