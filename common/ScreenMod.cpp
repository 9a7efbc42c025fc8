// The screen module: the bounce, subscribe and reject reports, and whether an address's latest
// bounce disabled it.

#include "common/ScreenMod.h"

#include "common/CellarUtils.h"
#include "dbengine/components/CellarSession.h"
#include "platform/db/Fields.h"

namespace vorn {

TScreenModule::TScreenModule() {
    TCellarTable& b = BouncedTable;
    b.SetTableName("report_bounce");
    AddTableField(b, "id", TFieldType::ftAutoInc);
    AddTableField(b, "account_id", TFieldType::ftInteger);
    AddTableField(b, "utc_first_date_in", TFieldType::ftDate);
    AddTableField(b, "utc_first_time_in", TFieldType::ftTime);
    AddTableField(b, "utc_email_date", TFieldType::ftDate);
    AddTableField(b, "utc_email_time", TFieldType::ftTime);
    AddTableField(b, "to", TFieldType::ftString, 50);
    AddTableField(b, "bounced_address", TFieldType::ftString, 50);
    AddTableField(b, "status_code", TFieldType::ftString, 5);
    AddTableField(b, "report", TFieldType::ftMemo);
    AddTableField(b, "bounced_address_in_report", TFieldType::ftSmallint);
    AddTableField(b, "msg_attached", TFieldType::ftSmallint);
    AddTableField(b, "possible_original_attached", TFieldType::ftSmallint);
    AddTableField(b, "x-mailing-id_date", TFieldType::ftString, 8);
    AddTableField(b, "x-mailing-id_number", TFieldType::ftInteger);
    AddTableField(b, "last_session_id", TFieldType::ftInteger);
    AddTableField(b, "last_session_first_name", TFieldType::ftString, 50);
    AddTableField(b, "last_session_last_name", TFieldType::ftString, 50);
    AddTableField(b, "score_no", TFieldType::ftInteger);
    AddTableField(b, "score_recent_entry", TFieldType::ftSmallint);
    AddTableField(b, "score_disable_ord", TFieldType::ftSmallint);
    AddTableField(b, "score_advice_ord", TFieldType::ftSmallint);
    AddTableField(b, "UID", TFieldType::ftString, 80);

    TCellarTable& s = SubscribeTable;
    s.SetTableName("report_subscribe");
    AddTableField(s, "id", TFieldType::ftAutoInc);
    AddTableField(s, "account_id", TFieldType::ftInteger);
    AddTableField(s, "utc_first_date_in", TFieldType::ftDate);
    AddTableField(s, "utc_first_time_in", TFieldType::ftTime);
    AddTableField(s, "utc_email_date", TFieldType::ftDate);
    AddTableField(s, "utc_email_time", TFieldType::ftTime);
    AddTableField(s, "email_to", TFieldType::ftString, 50);
    AddTableField(s, "email_from", TFieldType::ftString, 50);
    AddTableField(s, "email_subject", TFieldType::ftString, 50);
    AddTableField(s, "newsletter_id", TFieldType::ftInteger);
    AddTableField(s, "newsletter_title", TFieldType::ftString, 50);
    AddTableField(s, "unsubscribe", TFieldType::ftSmallint);
    AddTableField(s, "filing_result_ord", TFieldType::ftSmallint);
    AddTableField(s, "subscriber_address", TFieldType::ftString, 50);
    AddTableField(s, "subscriber_first_name", TFieldType::ftString, 45);
    AddTableField(s, "subscriber_last_name", TFieldType::ftString, 45);
    AddTableField(s, "subscribe_full_name", TFieldType::ftString, 60);
    AddTableField(s, "UID", TFieldType::ftString, 80);

    TCellarTable& r = RejectTable;
    r.SetTableName("report_reject");
    AddTableField(r, "id", TFieldType::ftAutoInc);
    AddTableField(r, "session_id", TFieldType::ftInteger);
    AddTableField(r, "utc_send_date", TFieldType::ftDate);
    AddTableField(r, "utc_send_time", TFieldType::ftTime);
    AddTableField(r, "reject_address", TFieldType::ftString, 50);
    AddTableField(r, "status_code", TFieldType::ftString, 5);
    AddTableField(r, "report", TFieldType::ftMemo);
    AddTableField(r, "first_name", TFieldType::ftString, 50);
    AddTableField(r, "last_name", TFieldType::ftString, 50);
    AddTableField(r, "score_no", TFieldType::ftInteger);
    AddTableField(r, "score_recent_entry", TFieldType::ftSmallint);
    AddTableField(r, "score_disable_ord", TFieldType::ftSmallint);
    AddTableField(r, "score_advice_ord", TFieldType::ftSmallint);
}

void TScreenModule::BindTables(TCellarSession* session, const std::string& folder) {
    for (TCellarTable* t : {&BouncedTable, &SubscribeTable, &RejectTable}) {
        if (session) t->SetSessionName(session->SessionName());
        t->SetDatabaseName(folder);
        EnsureTableExists(*t);
    }
}

void TScreenModule::OpenBounces() {
    if (!BouncedTable.Active()) BouncedTable.Open();
}

bool TScreenModule::IsAddressDisabled(const std::string& address) {
    OpenBounces();
    TCellarTable& t = BouncedTable;
    t.SetIndexName("ndxBouncedAddressDateTimeIn");
    t.SetRange({Variant(address)}, {Variant(address)});
    if (t.IsEmpty()) return false;
    t.Last();
    return t.FieldByName("score_disable_ord").AsInteger() == 1;
}

} // namespace vorn
