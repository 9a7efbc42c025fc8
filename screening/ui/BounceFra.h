#pragma once
// TBounceFrame: the page "Disabled Addresses": the latest bounce of every bounced address
// ("Bounced Emails") or the latest refusal ("Refused By Server"), with a check box that switches
// the address's disabled mark. Reads through the program's report module.

#include <QWidget>

#include <string>

class QComboBox;

namespace vorn {

class TBigTree;
class TScreenModule;
class TSessionModule;

class TBounceFrame : public QWidget {
public:
    // reports: the program's report module (main session), not owned.
    explicit TBounceFrame(TScreenModule& reports, QWidget* parent = nullptr);

    enum { colId, colDate, colStatus, colAddress, colCount, colLastMailing, colMatchedName };

    QComboBox* SourceCombo;
    TBigTree* BigTree;

    // Forgets the source shown last, selects "Bounced Emails" (or "Refused By Server") and fills.
    void Init(bool bouncesFirst);
    // Fills the list again from the selected source.
    void Reload();

private:
    void SourceComboSelectionChange();
    std::string SessionSubjectCached(int32_t sessionId);
    void ItemChecked(int row);

    TScreenModule& FReports;
    int FShownIndex = -1;
    TSessionModule* FSessions = nullptr; // while filling
    int32_t FCachedSessionId = 0;
    std::string FCachedSubject;
};

} // namespace vorn
