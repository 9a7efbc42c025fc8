// The screen module: the bounce, subscribe and reject reports, and whether an address's latest
// bounce disabled it.

#include "common/ScreenMod.h"

#include "common/CellarUtils.h"
#include "dbengine/components/CellarSession.h"
#include "platform/db/Fields.h"

namespace vorn {
namespace {

void AddField(TCellarTable& table, const char* name, TFieldType type, int size = 0) {
    auto field = CreateFieldOfType(type, size);
    field->SetFieldName(name);
    table.AddField(std::move(field));
}

} // namespace

TScreenModule::TScreenModule() {
    TCellarTable& b = BouncedTable;
    b.SetTableName("report_bounce");
    AddField(b, "id", TFieldType::ftAutoInc);
    AddField(b, "account_id", TFieldType::ftInteger);
    AddField(b, "utc_first_date_in", TFieldType::ftDate);
    AddField(b, "utc_first_time_in", TFieldType::ftTime);
    AddField(b, "utc_email_date", TFieldType::ftDate);
    AddField(b, "utc_email_time", TFieldType::ftTime);
    AddField(b, "to", TFieldType::ftString, 50);
    AddField(b, "bounced_address", TFieldType::ftString, 50);
    AddField(b, "status_code", TFieldType::ftString, 5);
    AddField(b, "report", TFieldType::ftMemo);
    AddField(b, "bounced_address_in_report", TFieldType::ftSmallint);
    AddField(b, "msg_attached", TFieldType::ftSmallint);
    AddField(b, "possible_original_attached", TFieldType::ftSmallint);
    AddField(b, "x-mailing-id_date", TFieldType::ftString, 8);
    AddField(b, "x-mailing-id_number", TFieldType::ftInteger);
    AddField(b, "last_session_id", TFieldType::ftInteger);
    AddField(b, "last_session_first_name", TFieldType::ftString, 50);
    AddField(b, "last_session_last_name", TFieldType::ftString, 50);
    AddField(b, "score_no", TFieldType::ftInteger);
    AddField(b, "score_recent_entry", TFieldType::ftSmallint);
    AddField(b, "score_disable_ord", TFieldType::ftSmallint);
    AddField(b, "score_advice_ord", TFieldType::ftSmallint);
    AddField(b, "UID", TFieldType::ftString, 80);

    TCellarTable& s = SubscribeTable;
    s.SetTableName("report_subscribe");
    AddField(s, "id", TFieldType::ftAutoInc);
    AddField(s, "account_id", TFieldType::ftInteger);
    AddField(s, "utc_first_date_in", TFieldType::ftDate);
    AddField(s, "utc_first_time_in", TFieldType::ftTime);
    AddField(s, "utc_email_date", TFieldType::ftDate);
    AddField(s, "utc_email_time", TFieldType::ftTime);
    AddField(s, "email_to", TFieldType::ftString, 50);
    AddField(s, "email_from", TFieldType::ftString, 50);
    AddField(s, "email_subject", TFieldType::ftString, 50);
    AddField(s, "newsletter_id", TFieldType::ftInteger);
    AddField(s, "newsletter_title", TFieldType::ftString, 50);
    AddField(s, "unsubscribe", TFieldType::ftSmallint);
    AddField(s, "filing_result_ord", TFieldType::ftSmallint);
    AddField(s, "subscriber_address", TFieldType::ftString, 50);
    AddField(s, "subscriber_first_name", TFieldType::ftString, 45);
    AddField(s, "subscriber_last_name", TFieldType::ftString, 45);
    AddField(s, "subscribe_full_name", TFieldType::ftString, 60);
    AddField(s, "UID", TFieldType::ftString, 80);

    TCellarTable& r = RejectTable;
    r.SetTableName("report_reject");
    AddField(r, "id", TFieldType::ftAutoInc);
    AddField(r, "session_id", TFieldType::ftInteger);
    AddField(r, "utc_send_date", TFieldType::ftDate);
    AddField(r, "utc_send_time", TFieldType::ftTime);
    AddField(r, "reject_address", TFieldType::ftString, 50);
    AddField(r, "status_code", TFieldType::ftString, 5);
    AddField(r, "report", TFieldType::ftMemo);
    AddField(r, "first_name", TFieldType::ftString, 50);
    AddField(r, "last_name", TFieldType::ftString, 50);
    AddField(r, "score_no", TFieldType::ftInteger);
    AddField(r, "score_recent_entry", TFieldType::ftSmallint);
    AddField(r, "score_disable_ord", TFieldType::ftSmallint);
    AddField(r, "score_advice_ord", TFieldType::ftSmallint);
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
