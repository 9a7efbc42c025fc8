// The page "Subscribe Requests".

#include "screening/ui/SubscribeFra.h"

#include "common/ScreenMod.h"
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "platform/os/ScopeGuards.h"
#include "screening/ReportRows.h"
#include "screening/ui/BigTree.h"

#include <QVBoxLayout>

namespace vorn {

namespace {

// Fills a list with the subscribe and unsubscribe requests that the report module enumerates, one
// row per request. Reload opens a session module of its own for the duration of the filling, and
// the row callback reaches it through FSessions to turn newsletter numbers into titles.
// NewsletterTitle therefore works for nonzero numbers only while Reload runs.
std::string NameText(const TSubscribeRow& r) {
    if (r.FirstName.empty() && r.LastName.empty()) return r.FullName;
    if (r.FirstName.empty()) return "? " + r.LastName;
    if (r.LastName.empty()) return r.FirstName + " ?";
    return r.FirstName + " " + r.LastName;
}

} // namespace

TSubscribeFrame::TSubscribeFrame(TScreenModule& reports, QWidget* parent)
    : QWidget(parent), FReports(reports) {
    BigTree = new TBigTree({"No", "Date", "Newsletter / Address Book", "Address", "Full Name", "Action"},
                           colAddress, false);
    BigTree->setObjectName("BigTree");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BigTree);
}

std::string TSubscribeFrame::NewsletterTitle(int32_t id) {
    // No newsletter (0) is no text, whatever was looked up before.
    if (id == 0) return "";
    // Neighbouring rows with the same newsletter cost one lookup. A failed lookup is remembered
    // too, as its placeholder text.
    if (id != FCachedId) {
        std::string title;
        if (!FSessions->ProfileTitle(id, title)) title = "(title not available)";
        FCachedId = id;
        FCachedTitle = title;
    }
    return FCachedTitle;
}

void TSubscribeFrame::Reload() {
    TSessionModule sessions;
    sessions.OpenTables(TablesFolder);
    FSessions = &sessions;
    // Declared after sessions, so it runs first on leaving, even by exception: FSessions is null
    // before the module it points to is destroyed.
    const TScopeExit done([this] { FSessions = nullptr; });
    BigTree->setUpdatesEnabled(false);
    BigTree->Clear();
    ForEachSubscription(FReports, [this](const TSubscribeRow& r) {
        TTreeRow row;
        row.MainText = QString::fromStdString(r.Address);
        // Five texts serve six columns: the address goes into MainText, so the name directly
        // follows the newsletter title.
        row.Texts = {QString(), ShortDateText(r.Date),
                     QString::fromStdString(NewsletterTitle(r.NewsletterId)),
                     QString::fromStdString(NameText(r)), QString::fromStdString(FilingResultText(r.Filing))};
        row.SortValues.resize(6);
        row.SortValues[colDate] = static_cast<double>(r.Date);
        BigTree->AddRow(row);
    });
    BigTree->Header().Resort();
    BigTree->setUpdatesEnabled(true);
    BigTree->FocusLastWhenNone();
    sessions.CloseTables();
}

} // namespace vorn
