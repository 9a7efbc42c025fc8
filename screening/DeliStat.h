#pragma once
// TDeliveryReport: the name and value lines of a delivery-status text (RFC 3464), as a bounce
// carries them in its message/delivery-status part: a per-message group, then one group per
// recipient, groups parted by empty lines.

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

class TDeliveryReport {
public:
    struct TField {
        std::string Name;  // as written
        std::string Value; // unfolded (continuation lines joined by one blank), trimmed
        int Group = 0;     // 0 the per-message group, 1 the first recipient group, ...
    };

    // Reads the text (CR LF, CR or LF line ends) anew. A line beginning with a blank or a TAB
    // continues the field before it; a line without ":" is skipped; an empty line ends a group.
    // Never raises.
    void LoadText(std::string_view text);

    // The value of the first field of that name in the whole text (names compared without
    // regard to case; the first wins); "" when absent.
    std::string Value(std::string_view name) const;
    // The same within one group.
    std::string Value(int group, std::string_view name) const;
    const std::vector<TField>& Fields() const { return fields_; }
    int GroupCount() const { return groups_; }

    // The address of the first "Final-Recipient" as ReportedAddress reads it (of type rfc822 or
    // untyped); false (address empty) when there is none.
    bool FinalRecipient(std::string& address) const;
    // The code of the first "Status" (StatusCodeOf); false when it holds none.
    bool Status(std::string& code) const;
    // Status refined from the diagnostic: where Status is the generic "c.0.0" and
    // "Diagnostic-Code" is an "smtp;" reply whose text holds an RFC 3463 code "c.x.y" of the
    // same class c, that code; without a code in Status, the code of the "smtp;" reply
    // (DiagnosticStatusCode); else Status as above. False when Status holds no code.
    bool DetailedStatus(std::string& code) const;

    // One per recipient: a group holding Final-Recipient, Original-Recipient, Action or Status;
    // within a group, a Final-Recipient or an Original-Recipient that the recipient has already
    // begins the next recipient (servers that write several into one group).
    struct TRecipient {
        // The address the list sent to: Original-Recipient's when it is of type rfc822 and
        // looks like an address, else Final-Recipient's when it is of type rfc822 or untyped
        // and looks like one; empty when neither (an x400 or unknown type is no address).
        std::string Address;
        bool InReport = false;  // the address came from the report
        std::string Action;     // the first word of Action, lower case (ActionWord)
        std::string StatusCode; // the group's status code, refined as DetailedStatus does
        std::string Diagnostic; // Diagnostic-Code and any "...-Diagnostic" field, joined
        bool SmtpReply = false; // the diagnostic is an "smtp;" reply with a reply code
    };
    std::vector<TRecipient> Recipients() const;

private:
    std::vector<TField> fields_;
    int groups_ = 0;
};

// The address of an address-type field value as the report names the recipient we sent to:
// for "rfc822; <a@b>" or an untyped "<a@b>" or "a@b", the address (trimmed, one trailing ">"
// and then one leading "<" removed) when it looks like an address (IsReportedAddress); empty for
// any other type ("x400; /S=...", "unknown; ...") and for a value that is no address.
std::string ReportedAddress(std::string_view value);
// The same, of type rfc822 only (an untyped value gives "").
std::string ReportedRfc822Address(std::string_view value);
// True for an addr-spec with a local part and a domain around its last "@" (no blanks, no
// brackets or other delimiters).
bool IsReportedAddress(std::string_view address);

// The text without its comments ("(...)", nested, "\" quoting one character).
std::string WithoutComments(std::string_view text);
// The first word of an Action value, lower case, its comments removed: "Failed (bad mailbox)"
// gives "failed".
std::string ActionWord(std::string_view value);
// The first RFC 3463 code "c.x.y" standing as a word of its own in a Status value, its comments
// removed ("5.1.1 (bad destination mailbox address)" gives "5.1.1"); "" when none.
std::string StatusCodeOf(std::string_view value);
// The RFC 3463 code of an "smtp;" Diagnostic-Code ("smtp; 550 5.1.1 User unknown" gives
// "5.1.1"): the first code in the reply, when the reply's own code (if it opens with one) is of
// the same class; "" otherwise.
std::string DiagnosticStatusCode(std::string_view diagnostic);

// True when a delivery report means the recipient did not get the message, from the Action's
// first word (ActionWord): "delivered", "relayed" and "expanded" are no bounces, "failed" and
// "delayed" are; without an Action or with any other word, any status but a success (2.x.x).
bool IsBouncedAction(const std::string& action, const std::string& statusCode);

// True for an RFC 3463 status code "c.x.y": c one of 2, 4, 5; x and y of one to three digits.
bool IsEnhancedStatusCode(std::string_view code);

} // namespace vorn
