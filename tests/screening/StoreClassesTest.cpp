// The header parser: unfolding, the fixed names with case, the lists and the size.

#include "screening/StoreClasses.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Feeds raw header lines to TEmailHeader and compares its fields after Parse with the expected
// ones. The first test runs a table of cases, each on a fresh header filled through Add. The
// second assigns Lines directly and parses one object twice, because Parse has to rebuild the
// fields from the current Lines instead of adding to what an earlier call left.
TEST(EmailHeader, Cases) {
    // The rows below fill this aggregate by position, so a new field must go into each of them at
    // the same place.
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string subject, from, date;
        std::vector<std::string> others;
        long long size;
    } cases[] = {
        {"continuations trimmed and joined by one blank",
         {"Subject: Hello", " world", "\tagain  "},
         "Hello world again",
         "",
         "",
         {},
         0},
        {"empty value of an unknown name", {"X-Empty:"}, "", "", "", {"X-Empty: "}, 0},
        {"the second From wins", {"From: a@x", "From: b@x"}, "", "b@x", "", {}, 0},
        {"a first line that is a continuation is a header of its own",
         {" Lead: v", "Subject: s"},
         "s",
         "",
         "",
         {" Lead: v"},
         0},
        {"names with another case are other headers",
         {"SUBJECT: loud", "Content-type: text/plain"},
         "",
         "",
         "",
         {"SUBJECT: loud", "Content-type: text/plain"},
         0},
        {"a line without a colon is skipped",
         {"garbage", "Date:  Mon, 1 Jan 2024 10:00:00 +0000 "},
         "",
         "",
         "Mon, 1 Jan 2024 10:00:00 +0000",
         {},
         0},
        {"size", {"Sorvo-Size: 1234"}, "", "", "", {}, 1234},
        {"a size that is not a number gives 0", {"Sorvo-Size: 12x"}, "", "", "", {}, 0},
        {"name kept as it is, value trimmed", {"X-A :\t v \r"}, "", "", "", {"X-A : v"}, 0},
    };
    for (const Case& c : cases) {
        // Puts the case name into every failure message; EXPECT goes on after a failure, so one
        // run reports all wrong fields.
        SCOPED_TRACE(c.name);
        TEmailHeader h;
        for (const std::string& l : c.lines)
            h.Add(l);
        h.Parse();
        EXPECT_EQ(h.Subject, c.subject);
        EXPECT_EQ(h.From, c.from);
        EXPECT_EQ(h.Date, c.date);
        EXPECT_EQ(h.Others, c.others);
        EXPECT_EQ(h.Size, c.size);
    }
}

TEST(EmailHeader, AllFieldsAndReceivedInOrder) {
    TEmailHeader h;
    // "Received: from a" and "\tby b" make the single entry "from a by b". The later Received line
    // appends a second entry, whereas a repeated From replaces the first.
    h.Lines = {"Received: from a",
               "\tby b",
               "To: t",
               "Reply-To: r",
               "Cc: c",
               "X-Mailer: m",
               "MIME-Version: 1.0",
               "Content-Type: text/plain;",
               " charset=utf-8",
               "Content-Transfer-Encoding: 8bit",
               "Received: from c"};
    h.Parse();
    EXPECT_EQ(h.Received, (std::vector<std::string>{"from a by b", "from c"}));
    EXPECT_EQ(h.To, "t");
    EXPECT_EQ(h.ReplyTo, "r");
    EXPECT_EQ(h.Cc, "c");
    EXPECT_EQ(h.XMailer, "m");
    EXPECT_EQ(h.MimeVersion, "1.0");
    EXPECT_EQ(h.ContentType, "text/plain; charset=utf-8");
    EXPECT_EQ(h.ContentTransferEncoding, "8bit");
    // A second parse starts afresh.
    h.Lines = {"Subject: x"};
    h.Parse();
    // Without the fresh start, Received would still hold its two entries and To would still be
    // "t".
    EXPECT_TRUE(h.Received.empty());
    EXPECT_TRUE(h.To.empty());
    EXPECT_EQ(h.Subject, "x");
}

} // namespace
} // namespace vorn
