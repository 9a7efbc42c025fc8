#pragma once
// TScreenModule: the data module of the report tables the screening program fills while it reads
// the mailbox: "report_bounce" (delivery-status bounces), "report_subscribe" (subscribe and
// unsubscribe requests) and "report_reject" (rejections). The mailer and the address book ask it
// only whether an address is disabled: its latest bounce row says so. Made and freed by one user
// and used by one thread at a time; database errors are the engine's exceptions.

#include "dbengine/components/CellarTable.h"

#include <string>

namespace vorn {

class TCellarSession;

class TScreenModule {
public:
    // The three tables with their persistent fields (the schemas); nothing is opened.
    TScreenModule();
    TScreenModule(const TScreenModule&) = delete;
    TScreenModule& operator=(const TScreenModule&) = delete;

    TCellarTable BouncedTable;
    TCellarTable SubscribeTable;
    TCellarTable RejectTable;

    // Binds the three tables to the session by its name (none keeps the default session), points
    // them at the tables folder and creates the missing ones (EnsureTableExists). Opens nothing.
    void BindTables(TCellarSession* session, const std::string& folder);
    // Opens report_bounce when it is closed.
    void OpenBounces();
    // True when the address's latest bounce row (latest first-seen date and time; the address
    // matched without regard to case) has score_disable_ord 1. The range on the address stays
    // set; the next call replaces it.
    bool IsAddressDisabled(const std::string& address);
};

} // namespace vorn
