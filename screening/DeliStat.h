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

    // The address of "Final-Recipient" ("rfc822; <a@b>" gives "a@b"): the text after the first
    // ";", trimmed, one trailing ">" and then one leading "<" removed. False (address empty)
    // without the field, without ";", or with fewer than 3 characters after the ";".
    bool FinalRecipient(std::string& address) const;
    // The trimmed value of "Status"; false when empty.
    bool Status(std::string& code) const;
    // Status refined from the diagnostic: where Status is the generic "c.0.0" and
    // "Diagnostic-Code" is an "smtp;" reply whose text holds an RFC 3463 code "c.x.y" of the
    // same class c, that code; else Status as above. False when both are empty.
    bool DetailedStatus(std::string& code) const;

    // One per-recipient group: a group holding Final-Recipient, Original-Recipient, Action or
    // Status.
    struct TRecipient {
        std::string Address;    // Final-Recipient's, else Original-Recipient's; may be empty
        bool FromFinal = false; // the address came from Final-Recipient
        std::string Action;     // lower case, e.g. "failed", "delayed", "delivered"
        std::string StatusCode; // the group's status, refined as DetailedStatus does
        std::string Diagnostic; // Diagnostic-Code and any "...-Diagnostic" field, joined
        bool SmtpReply = false; // the diagnostic is an "smtp;" reply with a reply code
    };
    std::vector<TRecipient> Recipients() const;

private:
    std::vector<TField> fields_;
    int groups_ = 0;
};

// The address of an address-type field value ("rfc822; <a@b>" gives "a@b"): the text after the
// first ";", trimmed, one trailing ">" and then one leading "<" removed; empty without ";" or
// with fewer than 3 characters after it.
std::string ReportedAddress(std::string_view value);

// True when a delivery report means the recipient did not get the message: Action "failed" or
// "delayed"; without an Action, any status but a success (2.x.x). "delivered", "relayed" and
// "expanded" are no bounces.
bool IsBouncedAction(const std::string& action, const std::string& statusCode);

// True for an RFC 3463 status code "c.x.y": c one of 2, 4, 5; x and y of one to three digits.
bool IsEnhancedStatusCode(std::string_view code);

} // namespace vorn
