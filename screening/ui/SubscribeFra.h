#pragma once
// TSubscribeFrame: the page "Subscribe Requests": every recorded subscribe and unsubscribe request
// with its newsletter and filing result. Reads through the program's report module.

#include <QWidget>

#include <string>

namespace vorn {

class TBigTree;
class TScreenModule;
class TSessionModule;

class TSubscribeFrame : public QWidget {
public:
    explicit TSubscribeFrame(TScreenModule& reports, QWidget* parent = nullptr);

    enum { colNo, colDate, colNewsletter, colAddress, colFullName, colAction };

    TBigTree* BigTree;

    void Reload();

private:
    std::string NewsletterTitle(int32_t id);

    TScreenModule& FReports;
    TSessionModule* FSessions = nullptr; // while filling
    // The last title looked up; not cleared between fillings.
    int32_t FCachedId = 0;
    std::string FCachedTitle;
};

} // namespace vorn
