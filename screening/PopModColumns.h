#pragma once
// The column names of the mailbox mirror table of the POP module (screening/PopMod.h), in one place: the
// schema and every lookup use these.

namespace vorn::cols::remote {

// remote
inline constexpr const char* AccountId = "account_id";
inline constexpr const char* OrderNo = "order_no";
inline constexpr const char* Uid = "UID";
inline constexpr const char* Size = "size";
inline constexpr const char* UtcDateIn = "utc_date_in";
inline constexpr const char* UtcTimeIn = "utc_time_in";
inline constexpr const char* UtcEmailDate = "utc_email_date";
inline constexpr const char* UtcEmailTime = "utc_email_time";
inline constexpr const char* Retrieve = "retrieve";
inline constexpr const char* Delete = "delete";
inline constexpr const char* Retrieved = "retrieved";
inline constexpr const char* From = "from";
inline constexpr const char* Subject = "subject";
inline constexpr const char* BounceOrSubscribeChecked = "bounce_or_subscribe_checked";
inline constexpr const char* BounceReportFound = "bounce_report_found";
inline constexpr const char* SubscriptionRequestOrd = "subscription_request_ord";
inline constexpr const char* SubscriptionFiledOrd = "subscription_filed_ord";
inline constexpr const char* BouncedOrSubscriberAddress = "bounced_or_subscriber_address";
inline constexpr const char* SubscriptionNewsletterId = "subscription_newsletter_id";
inline constexpr const char* SubscriberName = "subscriber_name";

} // namespace vorn::cols::remote
