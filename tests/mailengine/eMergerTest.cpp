// Tag replacement, merging and the link changers.

#include "mailengine/eMerger.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <regex>

namespace vorn {
namespace {

// One replacer serves the whole table, so the rows also show that nothing carries over from one
// Replace call to the next.
TEST(eMergerTest, TagReplacerScansAsDescribed) {
    TTagReplacer r;
    std::vector<std::string> seen;
    // The handler answers A only. A tag it leaves unanswered is replaced by nothing, even though
    // earlier tags on the same object were given "[a]".
    r.OnTag = [&](TTagReplacer& s) {
        seen.push_back(s.TagContent);
        if (s.TagContent == "A") s.SetReplacement("[a]");
    };
    struct Case {
        const char* in;
        const char* out;
    };
    // In "a%%%%%%b" the tag opens at index 1 and the close search starts at 2, so it matches there
    // and scanning resumes at 4. The remaining "%%%b" opens at 4 and closes at 5, which leaves
    // only "b". An opening mark without a closing one is copied as it stands.
    const Case cases[] = {
        {"", ""},
        {"no tags here", "no tags here"},
        {"%%A%%", "[a]"},
        {"x%%A%%y%%A%%z", "x[a]y[a]z"},
        {"%%A%%!", "[a]!"}, // one character after a closing tag stays
        {"unknown %%B%% gone", "unknown  gone"},
        {"single %% stays", "single %% stays"},
        {"%%A%% then %% open", "[a] then %% open"},
        {"%%A%%A%%", "[a]A%%"}, // tags do not nest or overlap
        {"%%%%", "%"},          // the close search starts one after the open one
        {"a%%%%%%b", "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.Replace(c.in), c.out) << c.in;

    // Replacements are not scanned again.
    r.OnTag = [](TTagReplacer& s) { s.SetReplacement("%%A%%"); };
    // The replacement is itself a tag that the handler would answer with the same text, so a
    // replacer that scanned its own output would never finish.
    EXPECT_EQ(r.Replace("%%X%%"), "%%A%%");
}

// Merge matches field names in any letter case but otherwise exactly: the space in "FIRST NAME"
// makes it an unknown field, which merges to nothing.
TEST(eMergerTest, EmailMergerFields) {
    TEmailMerger m;
    m.Email = "ann@example.org";
    m.FirstName = "Ann";
    m.LastName = "Lee";
    m.FullName = "Ann Lee";
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"%%EMAIL%%", "ann@example.org"},
        {"Dear %%firstname%% %%LastName%%", "Dear Ann Lee"},
        {"%%FULLNAME%%", "Ann Lee"},
        {"%%FIRST NAME%%|", "|"},
        {"%%NOPE%%", ""},
        {"100%% sure", "100%% sure"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.Merge(c.in), c.out) << c.in;
    EXPECT_TRUE(m.FieldValue("EMAIL"));
    EXPECT_FALSE(m.FieldValue("email")); // the handler upper-cases, FieldValue does not
}

TEST(eMergerTest, DsvMergerColumns) {
    TDSVMerger m;
    m.Email = "a@x";
    m.ColumnTitles = {"EMAIL", "CITY", "EXTRA", "ZIP"};
    // Three values stand against four titles, so ZIP at index 3 has no value and must merge to an
    // empty string rather than read past the end. The two escaped bytes are one UTF-8 letter and
    // must come through unchanged.
    m.ColumnValues = {"a@x", "K\xC3\xB6ln", "<b>bold</b> & more"};
    EXPECT_EQ(m.Merge("%%email%% in %%City%%"), "a@x in K\xC3\xB6ln");
    EXPECT_EQ(m.Merge("[%%ZIP%%]"), "[]"); // the row has fewer values than titles
    EXPECT_EQ(m.Merge("%%extra%%"), "<b>bold</b> & more");
    // In the HTML body the value shows as written and adds no markup.
    EXPECT_EQ(m.MergeHtml("<p>%%EXTRA%%</p>"), "<p>&lt;b&gt;bold&lt;/b&gt; &amp; more</p>");
    m.FirstName = "Tom & \"Jerry\"";
    // The quotes must be escaped too, or the value would end the title attribute early. This
    // covers the name fields as well as the columns.
    EXPECT_EQ(m.MergeHtml("<a title=\"%%FIRSTNAME%%\">%%FIRSTNAME%%</a>"),
              "<a title=\"Tom &amp; &quot;Jerry&quot;\">Tom &amp; &quot;Jerry&quot;</a>");
    // Escaping belongs to the MergeHtml call alone; a later Merge on the same object gives the raw
    // value again.
    EXPECT_EQ(m.Merge("%%FIRSTNAME%%"), "Tom & \"Jerry\"");
}

// Members are initialised in declaration order, so dir must stay first: the others use it. The
// names pic.png and PIC.png are two files only where the file system is case-sensitive.
class ResourceEmbeddingTest : public ::testing::Test {
protected:
    test::TScratchFolder dir;
    std::string base = dir.Path() + "/";
    std::string pic = dir.Write("pic.png", "png");
    std::string other = dir.Write("img/other.gif", "gif");
    std::string spaced = dir.Write("my pic.png", "png");
    std::string upper = dir.Write("PIC.png", "PNG");
};

TEST_F(ResourceEmbeddingTest, Cases) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"<img src=\"pic.png\">", "<img src=\"cid:#1\">"},
        {"<img src='img/other.gif' alt=x>", "<img src='cid:#1' alt=x>"},
        {"<img src=\"http://example.org/pic.png\">", "<img src=\"http://example.org/pic.png\">"},
        {"<img src=\"file://" + pic + "\">", "<img src=\"cid:#1\">"},
        {"<img src=\"FILE://" + dir.Path() + "/my%20pic.png\">", "<img src=\"cid:#1\">"},
        {"<img src=\"missing.png\">", "<img src=\"missing.png\">"},
        {"<img src=\"/no/such/file.png\">", "<img src=\"/no/such/file.png\">"},
        {"<img src=pic.png>", "<img src=cid:#1>"},
        {"<img src=pic.png width=3>", "<img src=pic.png width=3>"}, // unquoted runs to the tag's end
        {"<td background=\"pic.png\">x</td>", "<td background=\"cid:#1\">x</td>"},
        {"<img SRC=\"pic.png\">", "<img SRC=\"pic.png\">"}, // attribute names are case-sensitive
        {"<img src=\"img\">", "<img src=\"img\">"},         // a folder is no file
        {"<img src=\"\">", "<img src=\"\">"},
        {"text < 3 and > 2", "text < 3 and > 2"},
    };
    TResourceEmbedding e;
    e.SetBaseFolder(base);
    for (const Case& c : cases) {
        // Parts pile up over Merge calls, so without this the count of one below would fail from
        // the second embedded picture on.
        e.ClearParts();
        std::string out = e.Merge(c.in);
        std::string expected = c.out;
        std::size_t hash = expected.find("#1");
        if (hash != std::string::npos) {
            // This has to be an ASSERT, because the first id is read right after it.
            ASSERT_EQ(e.ContentIds().size(), 1u) << c.in;
            expected.replace(hash, 2, e.ContentIds()[0]);
        } else {
            EXPECT_TRUE(e.Paths().empty()) << c.in;
        }
        EXPECT_EQ(out, expected) << c.in;
    }
}

TEST_F(ResourceEmbeddingTest, IdsArePerPathAndNumbered) {
    TResourceEmbedding e;
    e.SetBaseFolder(base);
    // Four links name two files: the plain, "./" and absolute forms all resolve to pic and share
    // its id, while PIC.png gets its own.
    std::string out =
        e.Merge("<img src=\"pic.png\"><img src=\"./pic.png\"><img src=\"PIC.png\"><img src=\"" + pic + "\">");
    ASSERT_EQ(e.Paths().size(), 2u);
    EXPECT_EQ(e.Paths()[0], pic);
    EXPECT_EQ(e.Paths()[1], upper);
    // The number after "part" counts distinct paths from 1 in order of first use, so the repeated
    // links do not raise it.
    std::regex idForm(R"(part(\d+)\.\d{8}\.\d{9})");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(e.ContentIds()[0], m, idForm)) << e.ContentIds()[0];
    EXPECT_EQ(m[1], "1");
    ASSERT_TRUE(std::regex_match(e.ContentIds()[1], m, idForm));
    EXPECT_EQ(m[1], "2");
    // This refers into the id list, so it must not be used once ClearParts has run.
    const std::string& id = e.ContentIds()[0];
    EXPECT_EQ(out, "<img src=\"cid:" + id + "\"><img src=\"cid:" + id +
                       "\"><img src=\"cid:" + e.ContentIds()[1] + "\"><img src=\"cid:" + id + "\">");
    e.ClearParts();
    EXPECT_TRUE(e.Paths().empty());
    EXPECT_TRUE(e.ContentIds().empty());
}

TEST_F(ResourceEmbeddingTest, NothingWithoutBaseFolderAndOnlyAllowedFiles) {
    TResourceEmbedding e;
    // The second link is an absolute path to an existing file, yet it too stays as written while
    // no base folder is set.
    std::string html = "<img src=\"pic.png\"><img src=\"" + pic + "\">";
    EXPECT_EQ(e.Merge(html), html);
    EXPECT_TRUE(e.Paths().empty());

    e.SetBaseFolder(base);
    // The allowed list holds full paths, and the relative "pic.png" passes because it is compared
    // after being resolved. The other picture exists but is not listed, so it adds no part.
    e.SetAllowedPaths({pic});
    e.Merge("<img src=\"" + other + "\"><img src=\"pic.png\">");
    ASSERT_EQ(e.Paths().size(), 1u);
    EXPECT_EQ(e.Paths()[0], pic);
}

TEST(ResourceResolverTest, Cases) {
    TResourceResolver r;
    // The last segment, page.html, is dropped when a relative link is joined, so "more.html" lands
    // under /news/, "../" climbs to the root and a leading "/" keeps only the host.
    r.SetBaseAddress("http://example.org/news/page.html");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"<a href=\"more.html\">", "<a href=\"http://example.org/news/more.html\">"},
        {"<link href=\"/css/site.css\" rel=stylesheet>",
         "<link href=\"http://example.org/css/site.css\" rel=stylesheet>"},
        {"<a href=\"https://other.org/x\">", "<a href=\"https://other.org/x\">"},
        {"<img src=\"../img/a.png\">", "<img src=\"http://example.org/img/a.png\">"},
        {"<form action=\"post.cgi\">", "<form action=\"http://example.org/news/post.cgi\">"},
        {"<a href=\"mailto:x@example.org\">", "<a href=\"mailto:x@example.org\">"},
        {"<img src=\"file:///etc/passwd\">", "<img src=\"about:blank\">"},
        {"<img src=\"/etc/passwd\">", "<img src=\"http://example.org/etc/passwd\">"},
        {"<p>", "<p>"},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.Merge(c.in), c.out) << c.in;
    // With no base address there is nothing to join to, so a relative link stays as it is.
    TResourceResolver none;
    EXPECT_EQ(none.Merge("<a href=\"more.html\">"), "<a href=\"more.html\">");
}

} // namespace
} // namespace vorn
