// The HTML page helpers.

#include "common/WebStuff.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Compares each helper's output with a complete string, so the \r\n line ends and blank lines are
// fixed as well. An empty id leaves the attribute out, and quotes and apostrophes are escaped too.
TEST(WebStuffTest, PageHelpers) {
    EXPECT_EQ(HtmlPageHead(),
              "<HTML>\r\n<HEAD>\r\n<TITLE></TITLE>\r\n<!--#style-->\r\n</HEAD>\r\n\r\n<BODY>\r\n\r\n");
    EXPECT_EQ(HtmlPageTail(), "\r\n\r\n</BODY>\r\n</HTML>");
    EXPECT_EQ(HtmlParagraph("x"), "<p>x</p>\r\n");
    EXPECT_EQ(HtmlDiv("t", "inner"), "<DIV id=\"inner\">\r\nt</DIV>\r\n");
    EXPECT_EQ(HtmlDiv("t", ""), "<DIV>\r\nt</DIV>\r\n");
    EXPECT_EQ(EscapeHtml("Tom & \"Jerry\" <b>'s</b>"),
              "Tom &amp; &quot;Jerry&quot; &lt;b&gt;&#39;s&lt;/b&gt;");
}

} // namespace
} // namespace vorn
