/*
 * Compile-time string constants in one namespace, grouped under the table that first uses them. A
 * name that several tables share is declared once, in the earliest group, and its trailing note
 * lists the other tables, so a change to such a line reaches each table noted there. The texts
 * name stored columns: a table already on disk keeps its old column names, and a lookup by a
 * changed text no longer matches them.
 */
#pragma once
// The column names of the report tables of the screen module (common/ScreenMod.h), in one place: the schema
// and every lookup use these.

namespace vorn::cols::screen {

// report_bounce
inline constexpr const char* Id = "id";                            // also report_subscribe, report_reject
inline constexpr const char* AccountId = "account_id";             // also report_subscribe
inline constexpr const char* UtcFirstDateIn = "utc_first_date_in"; // also report_subscribe
inline constexpr const char* UtcFirstTimeIn = "utc_first_time_in"; // also report_subscribe
inline constexpr const char* UtcEmailDate = "utc_email_date";      // also report_subscribe
inline constexpr const char* UtcEmailTime = "utc_email_time";      // also report_subscribe
// The bounce table calls its recipient column "to", while report_subscribe has "email_to"; the two
// constants are not interchangeable.
inline constexpr const char* To = "to";
inline constexpr const char* BouncedAddress = "bounced_address";
inline constexpr const char* StatusCode = "status_code"; // also report_reject
inline constexpr const char* Report = "report";          // also report_reject
inline constexpr const char* BouncedAddressInReport = "bounced_address_in_report";
inline constexpr const char* MsgAttached = "msg_attached";
inline constexpr const char* PossibleOriginalAttached = "possible_original_attached";
// The stored name contains hyphens, which a C++ identifier cannot, so the constant and the column
// are spelled differently here and in the next line.
inline constexpr const char* XMailingIdDate = "x-mailing-id_date";
inline constexpr const char* XMailingIdNumber = "x-mailing-id_number";
// These three belong to report_bounce alone; report_reject keeps the same kind of data under
// "session_id", "first_name" and "last_name".
inline constexpr const char* LastSessionId = "last_session_id";
inline constexpr const char* LastSessionFirstName = "last_session_first_name";
inline constexpr const char* LastSessionLastName = "last_session_last_name";
// The four score columns are shared by report_bounce and report_reject, so one edit here alters
// both schemas.
inline constexpr const char* ScoreNo = "score_no";                    // also report_reject
inline constexpr const char* ScoreRecentEntry = "score_recent_entry"; // also report_reject
inline constexpr const char* ScoreDisableOrd = "score_disable_ord";   // also report_reject
inline constexpr const char* ScoreAdviceOrd = "score_advice_ord";     // also report_reject
inline constexpr const char* Uid = "UID";                             // also report_subscribe

// report_subscribe
inline constexpr const char* EmailTo = "email_to";
inline constexpr const char* EmailFrom = "email_from";
inline constexpr const char* EmailSubject = "email_subject";
inline constexpr const char* NewsletterId = "newsletter_id";
inline constexpr const char* NewsletterTitle = "newsletter_title";
inline constexpr const char* Unsubscribe = "unsubscribe";
inline constexpr const char* FilingResultOrd = "filing_result_ord";
inline constexpr const char* SubscriberAddress = "subscriber_address";
inline constexpr const char* SubscriberFirstName = "subscriber_first_name";
inline constexpr const char* SubscriberLastName = "subscriber_last_name";
inline constexpr const char* SubscribeFullName = "subscribe_full_name";

// report_reject
inline constexpr const char* SessionId = "session_id";
inline constexpr const char* UtcSendDate = "utc_send_date";
inline constexpr const char* UtcSendTime = "utc_send_time";
inline constexpr const char* RejectAddress = "reject_address";
inline constexpr const char* FirstName = "first_name";
inline constexpr const char* LastName = "last_name";

} // namespace vorn::cols::screen
