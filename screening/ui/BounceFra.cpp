// The page "Disabled Addresses".

#include "screening/ui/BounceFra.h"

#include "common/ScreenMod.h"
#include "common/SessionModule.h"
#include "common/SorvoFolder.h"
#include "platform/os/ScopeGuards.h"
#include "platform/text/Charset.h"
#include "screening/ReportRows.h"
#include "screening/ui/BigTree.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vorn {

TBounceFrame::TBounceFrame(TScreenModule& reports, QWidget* parent) : QWidget(parent), FReports(reports) {
    auto* top = new QWidget(this);
    SourceCombo = new QComboBox(top);
    SourceCombo->setObjectName("SourceCombo");
    SourceCombo->addItems({"Bounced Emails", "Refused By Server"});
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 4, 4, 4);
    topLayout->addWidget(new QLabel("Source:", top));
    topLayout->addWidget(SourceCombo);
    topLayout->addStretch();
    BigTree = new TBigTree({"ID", "Date", "Status", "Address", "Count", "Last Mailing", "Matched Name"},
                           colAddress, true);
    BigTree->setObjectName("BigTree");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(top);
    // The tree was made without a parent; adding it to the layout makes this frame its parent and
    // owner.
    layout->addWidget(BigTree, 1);
    // Connected only after the items are in: adding them to the empty box moves its index from -1
    // to 0, which would start a fill during construction. The first fill is left to Init.
    connect(SourceCombo, &QComboBox::currentIndexChanged, this, [this] { SourceComboSelectionChange(); });
    BigTree->OnItemChecked = [this](int row, bool) { ItemChecked(row); };
}

void TBounceFrame::Init(bool bouncesFirst) {
    if (SourceCombo->count() < 2) return;
    // With -1 the comparison in SourceComboSelectionChange cannot match, so Init fills even when
    // the same source is selected again.
    FShownIndex = -1;
    // The combo box signals only when its index really changes. Its signal is held back here and
    // the handler called directly, so the fill happens once in either case.
    const QSignalBlocker block(SourceCombo);
    SourceCombo->setCurrentIndex(bouncesFirst ? 0 : 1);
    SourceComboSelectionChange();
}

void TBounceFrame::SourceComboSelectionChange() {
    if (SourceCombo->currentIndex() == FShownIndex) return;
    Reload();
    // Recorded after the fill: if Reload throws, the source does not count as shown and the next
    // selection tries again.
    FShownIndex = SourceCombo->currentIndex();
}

// Remembers one mailing, so neighbouring rows of the same mailing cost a single lookup; the text
// for a missing mailing is kept too. FSessions is set only while Reload runs, so this must not be
// called from elsewhere.
std::string TBounceFrame::SessionSubjectCached(int32_t sessionId) {
    // No mailing (0) is no text, whatever row came before.
    if (sessionId == 0) return "";
    if (sessionId != FCachedSessionId) {
        std::string subject;
        if (!FSessions->SessionSubject(sessionId, subject)) subject = "(no longer available)";
        FCachedSessionId = sessionId;
        FCachedSubject = subject;
    }
    return FCachedSubject;
}

void TBounceFrame::Reload() {
    // Starts each fill without the remembered subject, so a mailing changed or removed since the
    // last fill is looked up again.
    FCachedSessionId = 0;
    FCachedSubject.clear();
    TSessionModule sessions;
    sessions.OpenTables(TablesFolder);
    FSessions = &sessions;
    // FSessions points at a local object, so it must be null again on every way out, exceptions
    // included. Being declared after sessions, the guard runs before that object is destroyed.
    const TScopeExit done([this] { FSessions = nullptr; });
    const bool rejects = SourceCombo->currentIndex() == 1;
    BigTree->setUpdatesEnabled(false);
    BigTree->Clear();
    auto add = [this, rejects](const TBounceRow& r) {
        TTreeRow row;
        row.Id = r.Id;
        row.MainText = QString::fromStdString(r.Address);
        row.Checked = r.Disabled;
        // A refusal row's id is no report_bounce id: its box only shows the mark.
        row.CheckReadOnly = rejects;
        row.OwnColours = !rejects && r.Advice;
        row.TextColour = QColor(128, 0, 0);
        row.Texts = {QString::number(r.Id),
                     ShortDateText(r.Date),
                     QString::fromStdString(r.StatusCode),
                     QString::number(r.ScoreNo),
                     QString::fromStdString(SessionSubjectCached(r.SessionId)),
                     QString::fromStdString(TrimText(r.FirstName + " " + r.LastName))};
        // One entry per column. Status, last mailing and matched name stay invalid and sort by
        // their text; the address column, being the main one, sorts by its box.
        row.SortValues.resize(7);
        row.SortValues[colId] = r.Id;
        row.SortValues[colDate] = static_cast<double>(r.Date);
        row.SortValues[colCount] = r.ScoreNo;
        BigTree->AddRow(row);
    };
    if (rejects)
        ForEachLastReject(FReports, add);
    else
        ForEachLastBounce(FReports, add);
    // Sorting comes before the focus is set, so that FocusLastWhenNone picks the row at the bottom
    // of the finished list.
    BigTree->Header().Resort();
    BigTree->setUpdatesEnabled(true);
    BigTree->FocusLastWhenNone();
    sessions.CloseTables();
}

void TBounceFrame::ItemChecked(int row) {
    // report_reject is written by no part of the system; its boxes change nothing.
    if (SourceCombo->currentIndex() != 0) return;
    // The id comes from the row's item data. Sorting reorders the model itself, so the row number
    // from the click still leads to the right record.
    ToggleBounceDisabled(FReports, BigTree->RowId(row).toInt());
}

} // namespace vorn
