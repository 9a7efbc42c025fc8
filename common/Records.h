#pragma once
// Plain records and small codes passed between the layers of all three programs and stored in
// tables, draft files and the state file. The code texts are part of the stored formats: one
// program writes them and another reads them back, so they must not change.
//
// Besides the profile records and codes, this header gathers the plain records that several
// layers exchange (the outgoing message, the trail recipient, the account parts), so that the
// mailing engine and the table modules can share them without depending on each other.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// ---------------------------------------------------------------------------------------------
// Book kind: which address book a mailing, a profile or a draft uses.
// Stored as text in profile.default_book, the draft key "Book", "Default Book" in the state file
// and after "book:" on the address book program's command line.
using TBookKind = uint8_t;
inline constexpr TBookKind bkNone = 0;    // ""
inline constexpr TBookKind bkSorvo = 1;   // "sorvo": the system's own address database
inline constexpr TBookKind bkDsv = 2;     // "dsv": list files
inline constexpr TBookKind bkWab = 3;     // "wab"
inline constexpr TBookKind bkOutlook = 4; // "Outlook"

// The stored text of a book kind; any unknown code gives "".
std::string BookKindToText(TBookKind code);
// "sorvo", "dsv", "wab", "Outlook" compared without regard to (ASCII) case give 1..4;
// any other text, the empty one included, gives 0.
TBookKind BookKindFromText(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Merge kind: stored as text in profile.default_merge and under the draft key "Filter".
using TMergeKind = uint8_t;
inline constexpr TMergeKind mkNone = 0;      // ""
inline constexpr TMergeKind mkNoMerge = 1;   // "none"
inline constexpr TMergeKind mkList = 2;      // "list"    (shown as "Newsletter Mailing")
inline constexpr TMergeKind mkContact = 3;   // "contact" (shown as "Regular Email")
inline constexpr TMergeKind mkAdhocList = 4; // "adhoclist"

// The stored text of a merge kind; any unknown code gives "".
std::string MergeKindToText(TMergeKind code);
// The text lower-cased (ASCII) and compared with "none", "list", "contact", "adhoclist" gives
// 1..4; anything else gives 0.
TMergeKind MergeKindFromText(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Status class of a send: the outcome of one recipient (mailing_trail.status_class_ord) and of a
// whole mailing (mailing_session.report_status_class_ord / report_status_class_name).
using TStatusClass = uint8_t;
inline constexpr TStatusClass scNotTried = 0;              // ""
inline constexpr TStatusClass scOkay = 1;                  // "okay"
inline constexpr TStatusClass scOutsideSendingError = 2;   // "error outside sending"
inline constexpr TStatusClass scTrailRelatedError = 3;     // "trail related error " (blank!)
inline constexpr TStatusClass scFormattingError = 4;       // "formatting error"
inline constexpr TStatusClass scSubsequentReplyErrors = 5; // "subsequent reply errors"
inline constexpr TStatusClass scConnectError = 6;          // "connect error"
inline constexpr TStatusClass scReplyError = 7;            // "reply error"
inline constexpr TStatusClass scSocketError = 8;           // socket error text (stored name)
inline constexpr TStatusClass scCatchAllNetError = 9;      // catch-all network error (stored)
inline constexpr TStatusClass scApplicationError = 10;     // "application error"
inline constexpr TStatusClass scLastStatusClass = scApplicationError;

// The stored name of a status class (codes 0..10, exactly as stored, trailing blank of code 3
// included). A code above 10 gives "" rather than reading past the table.
std::string StatusClassNames(TStatusClass code);

// ---------------------------------------------------------------------------------------------
// One SMTP account as the mailing engine uses it; the composer builds it from a TLoginAccount
// and a TSmtpAccount and hands a copy to the mailing thread's SMTP module.
struct TSmtpProfile {
    std::string Title;      // account.display_title
    bool IsDefault = false; // account.send_default_title
    std::string Server;     // SMTP host
    std::string User;
    int32_t Port = 0;          // 0 or less: the client's default port
    int32_t BatchMax = 0;      // recipients per batch; 0 means all in one batch
    int32_t BatchInterval = 0; // pause between batches in seconds
    std::string Password;      // in memory only; never logged
    std::string FromAddress;   // account.send_from_address
    // account.use_ssl: TLS with the certificate and host name checked, the login only inside
    // it; off only for a server that has no TLS (then HELO and no login).
    bool UseSsl = true;
};

// The registration block of a message profile: how the screening program recognises
// subscription requests.
struct TRegistrations {
    bool Automated = false;         // reg_automated = 1
    std::string SubscribeAddress;   // reg_subscribe_address
    std::string UnsubscribeAddress; // reg_unsubscribe_address
    std::string ListFile;           // reg_vorn_file: a list name (see DataRoot's list names)
};

// One message profile, one row of the table "profile".
struct TNewsletterProfile {
    std::string Title;             // display_title
    bool IsDefault = false;        // default_title (1 = default)
    std::string FromName;          // from_name
    std::string FromAddress;       // from_address
    std::string SenderAddress;     // sender_address
    std::string Organization;      // organization
    std::string ReplyTo;           // reply-to
    std::string ReturnPath;        // return-path
    TMergeKind MergeKind = mkNone; // default_merge, stored as its text
    TBookKind BookKind = bkNone;   // default_book, stored as its text
    bool HtmlPart = false;         // default_style_html
    bool TextPart = false;         // default_style_text
    std::string DefaultTemplate;   // default_template: style sheet, page template or web address
    TRegistrations Registrations;
};

// The composer's per-entry copy of a message profile (one per entry of its profile drop-down,
// same order). The registration block is not kept.
class TDefaultNewsletter {
public:
    explicit TDefaultNewsletter(const TNewsletterProfile& profile);
    virtual ~TDefaultNewsletter() = default;

    std::string Title;
    bool IsDefault = false;
    std::string FromName;
    std::string FromAddress;
    std::string SenderAddress;
    std::string ReplyTo;
    std::string ReturnPath;
    TMergeKind MergeKind = mkNone;
    TBookKind BookKind = bkNone;
    bool HtmlPart = false;
    bool TextPart = false;
    std::string DefaultTemplate;
};

// ---------------------------------------------------------------------------------------------
// Attachments of an outgoing message.
struct TAttachmentRec {
    std::string FileName; // path of the file to attach
};
using TAttachmentsArray = std::vector<TAttachmentRec>;

// Empties attachments, then gives it one element per line of lines, in order.
void StringsToAttachments(const std::vector<std::string>& lines, TAttachmentsArray& attachments);

// One outgoing message as the composer hands it to the SMTP module.
struct TEmailOutRec {
    std::string To; // address lines
    std::string Cc;
    std::string Bcc;
    std::string List;   // one list name a line (file paths for list-file mailings)
    std::string File;   // one list a line
    std::string Folder; // one list a line
    std::string Subject;
    std::string HtmlBody;
    std::string TextBody;
    TAttachmentsArray Attachments;
};

// The parts an e-mail is written in (the content-type boxes of the composer and the profiles).
struct TContentParts {
    bool Text = false; // a plain-text part
    bool Html = false; // an HTML part
};

// Handed with TEmailOutRec to the body styling.
struct TEmailOutHelperRec {
    bool HtmlPart = false; // an HTML part is wanted
    bool TextPart = false; // a plain-text part is wanted
    std::string StyleName; // style sheet or page template file, or a web address
};

// A recipient handed to the session module's trail.
struct TTrailRecipient {
    std::string Address;
    std::string FirstName;
    std::string LastName;
    std::string FullName;
};

// The login part of an "account" row.
struct TLoginAccount {
    std::string DisplayTitle;
    int32_t Id = 0;
    int32_t Port = 0;
    std::string Server;
    std::string User;
    std::string Password; // in memory only; never logged
    bool UseSsl = false;
};

// The SMTP part of an "account" row.
struct TSmtpAccount {
    std::string SendFromAddress;
    int32_t BatchMax = 0;
    int32_t BatchInterval = 0;
    bool IsDefault = false;
};

// True when Server, trimmed of blanks and control characters at both ends, is not empty.
bool IsValidSmtpProfile(const TSmtpProfile& profile);

// The profile of an SMTP account row: title, port, server, user, password and the TLS setting
// from the login part; default flag, batch size, batch pause and from address from the SMTP part.
TSmtpProfile MakeSmtpProfile(const TLoginAccount& login, const TSmtpAccount& smtp);

} // namespace vorn
