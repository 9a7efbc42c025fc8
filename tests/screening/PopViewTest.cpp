// The mailbox page's status texts.

#include "screening/PopView.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// ScreenDoneText takes its counts in the order bounces, subscriptions, total, while its text names
// subscriptions first. A count of one is spelt out, and the subscription phrase changes when it
// stands alone: {0, 2, 3} gives "2 subscription emails", {2, 4, 9} gives "4 subscriptions, 2
// bounce reports".
TEST(PopViewTest, ScreeningEndTexts) {
    struct TCase {
        int b, s, t;
        const char* text;
    } cases[] = {
        {0, 0, 0, "No emails."},
        {1, 0, 1, "Processed one email. Found one bounce report."},
        {0, 0, 5, "Processed 5 emails. No new subscriptions or bounces found."},
        {3, 0, 5, "Processed 5 emails. Found 3 bounce reports."},
        {1, 1, 2, "Processed 2 emails. Found one subscription, one bounce report."},
        {2, 4, 9, "Processed 9 emails. Found 4 subscriptions, 2 bounce reports."},
        {0, 1, 1, "Processed one email. Found one subscription email."},
        {0, 2, 3, "Processed 3 emails. Found 2 subscription emails."},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ScreenDoneText(c.b, c.s, c.t), c.text);
}

TEST(PopViewTest, StageTextsOfTheTwoJobs) {
    TPlainDispatcher dispatcher; // the threads are never started
    TRetrieveThread retrieve(dispatcher);
    retrieve.CountOnServer = 7;
    retrieve.CountNew = 3;
    retrieve.DownloadIndex = 2;
    const char* retrieveTexts[] = {"Connecting...",
                                   "Connected",
                                   "Found 7 emails on server",
                                   "Found 3 -new- emails on server",
                                   "Downloading email #2 out of 3 emails",
                                   "Disconnecting..."};
    // The stage is the index into retrieveTexts, so the array has to keep the order of the stage
    // numbers. value_or turns a missing text into "(none)", which shows up as a plain mismatch.
    for (int stage = 0; stage <= 5; ++stage) {
        retrieve.Stage = stage;
        EXPECT_EQ(RetrieveStageText(retrieve).value_or("(none)"), retrieveTexts[stage]);
    }
    retrieve.Stage = 6;
    EXPECT_FALSE(RetrieveStageText(retrieve));

    TRequestThread request(dispatcher);
    request.MarkedRetrieve = 1;
    // The deletion texts count against what can still be deleted: 5 marked less 1 that could not
    // be copied gives the 4 in "2/4". The copying texts show the full 5.
    request.MarkedDelete = 5;
    request.CopyFailuresMarkedDelete = 1;
    request.DeletedCount = 2;
    request.CopiedCount = 0;
    request.CurrentNumber = 9;
    const char* first[] = {"Retrieve 1, delete 5",    "Copying email #9 (0|5)",
                           "Copied email #9 (0|5)",   "Failure copying email #9",
                           "Connecting...",           "Connected",
                           "Deleting email 2/4 (#9)", "Deleted email 2/4 (#9)",
                           "Disconnecting...",        "Disconnected"};
    for (int stage = 0; stage <= 9; ++stage) {
        request.Stage = stage;
        EXPECT_EQ(RequestStageText(request).value_or("(none)"), first[stage]);
    }
    // The batch number is the finished connections plus one. In the loop above the count was 0 and
    // no text had the prefix.
    request.FinishedConnections = 1; // the second connection
    for (int stage : {4, 5, 6, 8}) {
        request.Stage = stage;
        const std::string text = RequestStageText(request).value_or("");
        // Comparing the two truth values checks both directions: stages 5 and 6 must have the
        // prefix, 4 and 8 must not.
        EXPECT_EQ(text.starts_with("Batch 2: "), stage == 5 || stage == 6) << text;
    }
    request.Stage = 10;
    EXPECT_FALSE(RequestStageText(request));
}

TEST(PopViewTest, RowAndSelectionTexts) {
    EXPECT_EQ(CatchText(true, "a@x.org"), "Bounce: a@x.org");
    EXPECT_EQ(CatchText(false, "a@x.org"), "List: a@x.org");
    EXPECT_EQ(CatchText(true, ""), "");
    EXPECT_EQ(SelectionText(6, "12/1/26"), "Count 6: 12/1/26");
    EXPECT_EQ(SelectionText(0, ""), "no sub items");
    EXPECT_EQ(CleaningUpText(3, 40), "Cleaning up 3/40");
    TBounceSummary bounce;
    TSubscribeSummary subscription;
    EXPECT_EQ(AnalyzeFindingText(bounce, subscription), "No new subscriptions or bounces found.");
    subscription.Kind = TRequestKind::Subscribe;
    subscription.SubscriberAddress = "s@x.org";
    EXPECT_EQ(AnalyzeFindingText(bounce, subscription), "List: s@x.org");
    // The subscription filled in above stays in place, so this shows that a bounce wins when both
    // summaries hold a finding.
    bounce.Found = true;
    bounce.BouncedAddress = "b@x.org";
    EXPECT_EQ(AnalyzeFindingText(bounce, subscription), "Bounce: b@x.org");
}

} // namespace
} // namespace vorn
