// Downloads from a loopback HTTP server: redirects, failures, caps.

#include "platform/net/HttpDownload.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

TEST(HttpDownloadTest, NormalizeAddress) {
    EXPECT_EQ(NormalizeDownloadAddress("  www.example.org/a?b=1 "), "http://www.example.org/a?b=1");
    EXPECT_EQ(NormalizeDownloadAddress("WWW.example.org"), "http://WWW.example.org");
    EXPECT_EQ(NormalizeDownloadAddress("https://x.org/"), "https://x.org/");
}

TEST(HttpDownloadTest, AgainstLocalServer) {
    test::TScratchFolder site;
    site.Write("page.html", "<p>hello</p>");
    site.Write("sub/index.html", "<p>sub</p>");
    site.Write("empty.html", "");
    site.Write("big.bin", std::string(5000, 'b'));
    // Declared after the folder it serves, so it is destroyed before the folder is.
    test::TLocalHttpServer server(site.Path());

    THttpDownloadResult r = HttpGet(server.Url("/page.html"));
    EXPECT_EQ(r.Body, "<p>hello</p>");
    EXPECT_EQ(r.Status, 200);

    // "/sub" answers with a redirect to "/sub/".
    r = HttpGet(server.Url("/sub"));
    EXPECT_EQ(r.Body, "<p>sub</p>");
    EXPECT_EQ(r.EffectiveAddress, server.Url("/sub/"));

    // An empty body with a good status is a success and must not be taken for a failed download.
    EXPECT_EQ(HttpGet(server.Url("/empty.html")).Body, "");

    try {
        HttpGet(server.Url("/missing.html"));
        FAIL() << "404 taken as success";
    } catch (const EHttpDownloadError& e) {
        EXPECT_EQ(e.Status(), 404);
    }

    THttpDownloadOptions small;
    // The body is 5000 bytes long. Going over the cap throws; the caller does not get the first
    // 1000 bytes as if they were the whole.
    small.MaxBytes = 1000;
    EXPECT_THROW(HttpGet(server.Url("/big.bin"), small), EHttpDownloadError);

    test::TScratchFolder out;
    std::string target = out.File("page.html");
    HttpDownloadToFile(server.Url("/page.html"), target);
    EXPECT_EQ(test::ReadFileBytes(target), "<p>hello</p>");
    // Only the owner may read and write the saved file, mode 0600. The mask leaves out any bits
    // beyond the nine permission bits.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A failed download leaves the earlier file and no partial one.
    EXPECT_THROW(HttpDownloadToFile(server.Url("/missing"), target), EHttpDownloadError);
    EXPECT_EQ(test::ReadFileBytes(target), "<p>hello</p>");
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    // The server would answer this request well, but the target folder does not exist. Trouble
    // with the local file has its own exception type, apart from EHttpDownloadError.
    EXPECT_THROW(HttpDownloadToFile(server.Url("/page.html"), out.File("no/such/folder/x.html")),
                 EDownloadFileError);
}

TEST(HttpDownloadTest, RefusesOtherSchemesAndDeadServers) {
    // The scheme is checked for the empty address too, which has none and so is refused like the
    // others.
    for (const char* address : {"file:///etc/passwd", "ftp://example.org/x", "gopher://x", ""})
        EXPECT_THROW(HttpGet(address), EHttpDownloadError) << address;
    THttpDownloadOptions quick;
    // Short limits keep the test from hanging where the connection attempt is dropped without an
    // answer instead of being refused.
    quick.ConnectTimeoutSeconds = 5;
    quick.TimeoutSeconds = 5;
    EXPECT_THROW(HttpGet("http://127.0.0.1:1/", quick), EHttpDownloadError);
}

} // namespace
} // namespace vorn
