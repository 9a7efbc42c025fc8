// Dressing HTML bodies in style sheets and page templates.

#include "mailengine/HtmlBody.h"
#include "mailengine/NetFile.h"

#include "common/SorvoFolder.h"
#include "common/WebStuff.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vorn {
namespace {

// Points the styling and temporary folders of the data root at a scratch folder.
class HtmlBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These folders are globals shared with other tests, so they are kept here and put back in
        // TearDown, which relies on this order of the three entries.
        saved_ = {StyleSheetsFolder, PageTemplatesFolder, TempFolder};
        StyleSheetsFolder = root.Path() + "/Styling/Sheets";
        PageTemplatesFolder = root.Path() + "/Styling/Pages";
        TempFolder = root.Path() + "/Temp";
        sheet = root.Write("Styling/Sheets/Blue.CSS", "body { color: blue; }");
        // The template has the tag twice, so a fill that stopped after the first one would show.
        page = root.Write("Styling/Pages/frame.html",
                          "<html><BODY>top %%EMAIL%% mid %%EMAIL%% end</BODY></html>");
        bare = root.Write("Styling/Pages/bare.htm", "<html><body>no tag</body></html>");
    }
    void TearDown() override {
        StyleSheetsFolder = saved_[0];
        PageTemplatesFolder = saved_[1];
        TempFolder = saved_[2];
    }

    test::TScratchFolder root;
    std::string sheet, page, bare;
    std::vector<std::string> saved_;
};

// The sheet's text lands inside a style element and the body inside two nested DIVs. The merge tag
// in the body must come through untouched.
TEST_F(HtmlBodyTest, StyleSheetWrapsTheBody) {
    TEmailOutRec msg;
    msg.HtmlBody = "<p>%%FIRSTNAME%%</p>";
    TEmailOutHelperRec helper{true, false, sheet};
    ASSERT_TRUE(BodyTransform().ApplyStyle(helper, msg));
    EXPECT_EQ(msg.HtmlBody,
              HtmlPageHead() + "<style><!--\r\nbody { color: blue; }\r\n--></style>\r\n\r\n" +
                  "<DIV id=\"outer\">\r\n<DIV id=\"inner\">\r\n<p>%%FIRSTNAME%%</p></DIV>\r\n</DIV>\r\n" +
                  HtmlPageTail());

    TEmailOutRec preview;
    preview.HtmlBody = "<p>x</p>";
    // A bare file name is looked up in StyleSheetsFolder, unlike the full path used above.
    TEmailOutHelperRec byName{true, false, "Blue.CSS"};
    ASSERT_TRUE(BodyTransform().ApplyStyleForPreview(byName, preview));
    // The slash at the end matters: without it a browser would take the last part of the address
    // as a file name and resolve relative links one folder too high.
    std::string base = "<base href=\"" + StyleSheetsFolder + "/\" />\r\n<BODY>";
    EXPECT_NE(preview.HtmlBody.find("</HEAD>\r\n\r\n" + base), std::string::npos) << preview.HtmlBody;
}

TEST_F(HtmlBodyTest, TemplatesAndCasesThatChangeNothing) {
    TEmailOutRec msg;
    msg.HtmlBody = "<b>%%EMAIL%%</b>";
    ASSERT_TRUE(BodyTransform().ApplyStyle({true, false, page}, msg));
    // The body twice; the body's own tag stays for the merge at send time.
    EXPECT_EQ(msg.HtmlBody, "<html><BODY>top <b>%%EMAIL%%</b> mid <b>%%EMAIL%%</b> end</BODY></html>");

    // A template without the tag still counts as applied: the call returns true and the composed
    // text is gone from the result.
    msg.HtmlBody = "<b>x</b>";
    ASSERT_TRUE(BodyTransform().ApplyStyle({true, false, bare}, msg));
    EXPECT_EQ(msg.HtmlBody, "<html><body>no tag</body></html>");

    // Three ways to leave the body alone: the first flag off, an empty style name, and a file that
    // does not exist. Each returns false rather than throwing.
    for (const TEmailOutHelperRec& helper :
         {TEmailOutHelperRec{false, true, sheet}, TEmailOutHelperRec{true, false, ""},
          TEmailOutHelperRec{true, false, root.File("Styling/Sheets/none.css")}}) {
        TEmailOutRec m;
        m.HtmlBody = "<p>same</p>";
        EXPECT_FALSE(BodyTransform().ApplyStyle(helper, m));
        EXPECT_EQ(m.HtmlBody, "<p>same</p>");
    }

    // ApplyStyleFile is stricter than ApplyStyle: a missing file is an exception here, while the
    // loop above got false for one.
    std::string html = "<p>x</p>";
    EXPECT_THROW(BodyTransform().ApplyStyleFile(root.File("Styling/Sheets/missing.css"), html),
                 EStyleFileError);
}

TEST_F(HtmlBodyTest, InsertBaseHrefAndFillTemplate) {
    // The tag is found despite its mixed case and its attribute, and the base element goes
    // directly before it. Without a body tag the text stays as it is.
    std::string html = "<html><head></head><Body class=x>text</body>";
    BodyTransform().InsertBaseHref("/data/Styling/Pages/", html);
    EXPECT_EQ(html, "<html><head></head><base href=\"/data/Styling/Pages/\" />\r\n<Body class=x>text</body>");
    std::string none = "no body tag";
    BodyTransform().InsertBaseHref("/x/", none);
    EXPECT_EQ(none, "no body tag");
    // The second argument goes in as the content and comes out as the filled template. The tag
    // inside the content is not expanded again.
    std::string body = "[%%EMAIL%%]";
    BodyTransform().FillTemplate("a%%EMAIL%%b", body);
    EXPECT_EQ(body, "a[%%EMAIL%%]b");
}

TEST_F(HtmlBodyTest, DownloadedPageBecomesTheBody) {
    test::TScratchFolder site;
    // Four kinds of link: relative to the page, relative to the site root, a local file, and a
    // full address. The first two become absolute, the file link turns into about:blank and the
    // last is kept.
    site.Write("news/index.html",
               "<html><body><img src=\"logo.png\"><a href=\"/about.html\">a</a>"
               "<img src=\"file:///etc/passwd\"><a href=\"https://other.org/\">o</a></body></html>");
    site.Write("empty.html", "");
    test::TLocalHttpServer server(site.Path());

    TEmailOutRec msg;
    msg.HtmlBody = "<p>composed</p>";
    // "/news" redirects to "/news/": links resolve against where the page really is.
    ASSERT_TRUE(BodyTransform().ApplyStyle({true, false, server.Url("/news")}, msg));
    // With the redirect followed, logo.png resolves to /news/logo.png; resolved against "/news" it
    // would be /logo.png.
    const std::string site_ = server.Url("");
    EXPECT_EQ(
        msg.HtmlBody,
        "<html><body><img src=\"" + site_ + "/news/logo.png\"><a href=\"" + site_ +
            "/about.html\">a</a><img src=\"about:blank\"><a href=\"https://other.org/\">o</a></body></html>");
    std::string file = TempFolder + "/http 127.0.0.1:" + std::to_string(server.Port()) + " news.html";
    // The saved copy holds the page with its links already rewritten, not the bytes the server
    // sent.
    EXPECT_EQ(test::ReadFileBytes(file), msg.HtmlBody);

    // A page the server does not have and a page with no content both count as failures, and the
    // composed body survives.
    for (const char* path : {"/missing.html", "/empty.html"}) {
        TEmailOutRec m;
        m.HtmlBody = "<p>composed</p>";
        EXPECT_FALSE(BodyTransform().ApplyStyle({true, false, server.Url(path)}, m)) << path;
        EXPECT_EQ(m.HtmlBody, "<p>composed</p>");
    }
    EXPECT_FALSE(std::filesystem::exists(TempFolder + "/http 127.0.0.1:" + std::to_string(server.Port()) +
                                         " empty.html"));
}

TEST(NetFileTest, WebAddressesAndFileNames) {
    struct Case {
        const char* text;
        bool web;
    };
    const Case cases[] = {{"http://x.org", true},
                          {" HTTPS://x.org ", true},
                          {"www.x.org/a?b", true},
                          {"ftp://x.org", true},
                          {"", false},
                          {"   ", false},
                          {"x.org", false},
                          {"/home/u/a.css", false},
                          {"file:///a.html", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsWebAddress(c.text), c.web) << c.text;

    TDownloader d;
    // Without a folder there is no file name to give.
    EXPECT_EQ(d.FileNameFor("http://x.org/a"), "");
    d.SetFolder("/data/Temp");
    // Slashes and the question mark become spaces, and .html is added because the name does not
    // already end in an HTML extension; page.HTM below keeps its own.
    EXPECT_EQ(d.FileNameFor("www.example.org/news/list.php?id=3"),
              "/data/Temp/www.example.org news list.php id=3.html");
    EXPECT_EQ(d.FileNameFor("http://example.org/page.HTM"), "/data/Temp/http example.org page.HTM");
    EXPECT_EQ(d.FileNameFor("http://example.org/"), "/data/Temp/http example.org.html");
    // 255 bytes is the usual limit for one file name on Linux file systems, so 400 letters have to
    // be cut.
    std::string longName = d.FileNameFor("http://example.org/" + std::string(400, 'a'));
    EXPECT_LE(std::filesystem::path(longName).filename().string().size(), 255u);
}

// Answers with whatever the test put in Result and keeps the host it was asked for, so no network
// is needed. Result must be set before the lookup runs.
class FakeResolver : public INameResolver {
public:
    TNameLookupResult Result;
    std::string Asked;
    TNameLookupResult LookupHost(const std::string& host) override {
        Asked = host;
        return Result;
    }
};

TEST(NetFileTest, DnsThreadReportsAddressOrErrorText) {
    FakeResolver fake;
    fake.Result = {true, "192.0.2.7", 0};
    // The thread gets a pointer to the resolver, which is declared first and so outlives it.
    TDnsThread found(&fake);
    found.HostName = "mail.example.org";
    bool ended = false;
    found.OnTerminate = [&](TDnsThread&) { ended = true; };
    found.Start();
    found.WaitFor();
    EXPECT_TRUE(found.Finished());
    // The callback has already run by the time WaitFor returns.
    EXPECT_TRUE(ended);
    EXPECT_EQ(fake.Asked, "mail.example.org");
    EXPECT_EQ(found.AddressText, "192.0.2.7");
    EXPECT_EQ(found.ErrorText, "");

    struct Case {
        int code;
        const char* text;
    };
    // Codes without a text of their own, here 0 and -3, get the fallback text instead of an empty
    // one.
    const Case cases[] = {
        {11001, "Authoritative answer host not found."},
        {11004, "Valid name, no data record of requested type."},
        {10050, "The network subsystem has failed."},
        {0, "(No description available for this error)"},
        {-3, "(No description available for this error)"},
    };
    for (const Case& c : cases) {
        fake.Result = {false, "", c.code};
        TDnsThread t(&fake);
        t.HostName = "nowhere.invalid";
        // Calling Execute directly does the lookup on the test's own thread, so there is nothing
        // to start or wait for.
        t.Execute();
        EXPECT_EQ(t.AddressText, "");
        EXPECT_EQ(t.ErrorCode, c.code);
        EXPECT_EQ(t.ErrorText, c.text);
    }

    TDnsThread local; // the system's resolver
    // A numeric address resolves without a name server, so this part also works offline.
    local.HostName = "127.0.0.1";
    local.Start();
    local.WaitFor();
    EXPECT_EQ(local.AddressText, "127.0.0.1");
}

} // namespace
} // namespace vorn
