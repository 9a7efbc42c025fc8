// The small records and codes shared by the programs, and the code texts they are stored as.

#include "common/Records.h"

#include "platform/os/OsFiles.h"

#include <array>

namespace vorn {

namespace {

// Turns small codes into the texts that tables and draft files keep and back again, and copies
// account and profile records from one shape to another. A code is the index into its text table,
// so moving or inserting an entry changes what stored texts and the constants in the header mean.
// An unknown code becomes an empty text and an unknown text becomes code 0, so neither direction
// reports an error.
constexpr std::array<std::string_view, 5> kBookKindTexts = {"", "sorvo", "dsv", "wab", "Outlook"};
constexpr std::array<std::string_view, 5> kMergeKindTexts = {"", "none", "list", "contact", "adhoclist"};
constexpr std::array<std::string_view, 11> kStatusClassNames = {
    "",
    "okay",
    "error outside sending",
    "trail related error ",
    "formatting error",
    "subsequent reply errors",
    "connect error",
    "reply error",
    "Indy socket error",
    "catch all Indy error",
    "application error",
};

} // namespace

std::string BookKindToText(TBookKind code) {
    return code < kBookKindTexts.size() ? std::string(kBookKindTexts[code]) : std::string();
}

// The search starts at 1 because entry 0 is the empty text, which the fall-through to bkNone
// already covers. "DSV" matches entry 2 and gives bkDsv.
TBookKind BookKindFromText(std::string_view text) {
    for (size_t i = 1; i < kBookKindTexts.size(); ++i)
        if (SameTextAscii(text, kBookKindTexts[i])) return static_cast<TBookKind>(i);
    return bkNone;
}

std::string MergeKindToText(TMergeKind code) {
    return code < kMergeKindTexts.size() ? std::string(kMergeKindTexts[code]) : std::string();
}

// The text "none" gives mkNoMerge (1), a stored choice, while an empty or unknown text gives
// mkNone (0).
TMergeKind MergeKindFromText(std::string_view text) {
    for (size_t i = 1; i < kMergeKindTexts.size(); ++i)
        if (SameTextAscii(text, kMergeKindTexts[i])) return static_cast<TMergeKind>(i);
    return mkNone;
}

std::string StatusClassNames(TStatusClass code) {
    return code < kStatusClassNames.size() ? std::string(kStatusClassNames[code]) : std::string();
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// pass for a blank.
bool IsValidSmtpProfile(const TSmtpProfile& profile) {
    // Trim of blanks and control characters: anything above ' ' counts.
    for (char c : profile.Server)
        if (static_cast<unsigned char>(c) > ' ') return true;
    return false;
}

TSmtpProfile MakeSmtpProfile(const TLoginAccount& login, const TSmtpAccount& smtp) {
    TSmtpProfile profile;
    profile.Title = login.DisplayTitle;
    profile.Port = login.Port;
    profile.Server = login.Server;
    profile.User = login.User;
    profile.Password = login.Password;
    profile.UseSsl = login.UseSsl;
    profile.IsDefault = smtp.IsDefault;
    profile.BatchMax = smtp.BatchMax;
    profile.BatchInterval = smtp.BatchInterval;
    profile.FromAddress = smtp.SendFromAddress;
    return profile;
}

TDefaultNewsletter::TDefaultNewsletter(const TNewsletterProfile& profile)
    : Title(profile.Title), IsDefault(profile.IsDefault), FromName(profile.FromName),
      FromAddress(profile.FromAddress), SenderAddress(profile.SenderAddress), ReplyTo(profile.ReplyTo),
      ReturnPath(profile.ReturnPath), MergeKind(profile.MergeKind), BookKind(profile.BookKind),
      HtmlPart(profile.HtmlPart), TextPart(profile.TextPart), DefaultTemplate(profile.DefaultTemplate) {}

void StringsToAttachments(const std::vector<std::string>& lines, TAttachmentsArray& attachments) {
    attachments.clear();
    attachments.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        attachments[i].FileName = lines[i];
}

} // namespace vorn
