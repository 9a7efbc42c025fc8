/*
 * Holds constants only: each pairs a C++ identifier with the exact text of a database column,
 * grouped by table. They all have the same plain string type, so the compiler reports a misspelt
 * constant but not a column used with the wrong table. Being inline, each constant is a single
 * object shared by all source files that include the header. There is no state and no order of
 * calls to keep.
 */
#pragma once
// The column names of the profile, mailing session and mailing trail tables of the session module
// (common/SessionModule.h), in one place: the schema and every lookup use these.

namespace vorn::cols::session {

// profile
inline constexpr const char* Id = "id"; // also mailing_session
inline constexpr const char* DisplayTitle = "display_title";
inline constexpr const char* DefaultTitle = "default_title";
inline constexpr const char* Organization = "organization";
inline constexpr const char* FromName = "from_name";
inline constexpr const char* FromAddress = "from_address";
// The text is spelt with a hyphen, not an underscore, and so is the one of ReplyTo. SQL reads an
// unquoted hyphen as a minus sign, so a statement that names either column has to quote it.
inline constexpr const char* ReturnPath = "return-path";
inline constexpr const char* SenderAddress = "sender_address";
inline constexpr const char* ReplyTo = "reply-to";
inline constexpr const char* DefaultMerge = "default_merge";
inline constexpr const char* DefaultBook = "default_book";
inline constexpr const char* DefaultStyleHtml = "default_style_html";
inline constexpr const char* DefaultStyleText = "default_style_text";
inline constexpr const char* DefaultTemplate = "default_template";
inline constexpr const char* RegAutomated = "reg_automated";
inline constexpr const char* RegUnsubscribeAddress = "reg_unsubscribe_address";
inline constexpr const char* RegSubscribeAddress = "reg_subscribe_address";
inline constexpr const char* RegVornFile = "reg_vorn_file";

// mailing_session
inline constexpr const char* SendStage = "send_stage";
inline constexpr const char* DraftDate = "draft_date";
inline constexpr const char* DraftNo = "draft_no";
inline constexpr const char* ReportLastDate = "report_last_date";
inline constexpr const char* ReportLastTime = "report_last_time";
inline constexpr const char* Subject = "subject";
inline constexpr const char* AddressBook = "address_book";
inline constexpr const char* MailingLists = "mailing_lists";
inline constexpr const char* ReportLastSentNo = "report_last_sent_no";
inline constexpr const char* ReportTrailSize = "report_trail_size";
inline constexpr const char* ReportServerErrors = "report_server_errors";
inline constexpr const char* ReportRetryCount = "report_retry_count";
inline constexpr const char* ReportStatusClassOrd = "report_status_class_ord";
inline constexpr const char* ReportStatusClassName = "report_status_class_name";
inline constexpr const char* ArchiveId = "archive_id";

// mailing_trail
inline constexpr const char* SessionId = "session_id";
inline constexpr const char* Address = "address";
inline constexpr const char* Sent = "sent";
inline constexpr const char* FirstName = "first_name";
inline constexpr const char* LastName = "last_name";
inline constexpr const char* FullName = "full_name";
inline constexpr const char* AddressId = "address_id";
inline constexpr const char* ListOverlaps = "list_overlaps";
inline constexpr const char* Csv = "csv";
// ReportStatusClassOrd differs from this only by its prefix and is listed under mailing_session,
// so swapping the two asks a table for the other one's column.
inline constexpr const char* StatusClassOrd = "status_class_ord";
inline constexpr const char* ErrorNo = "error_no";
inline constexpr const char* ErrorText = "error_text";

} // namespace vorn::cols::session
