// Header block parsing for the mailbox mirror.

#include "screening/StoreClasses.h"

#include <charconv>
#include <string_view>

namespace vorn {

namespace {

// Blanks and control characters off both ends.
std::string_view Trim(std::string_view s) {
    // The casts matter for text beyond ASCII: where char is signed, a UTF-8 byte such as 0xC3
    // would be negative and be cut off as a blank. As unsigned char it is 195, above 32, and
    // stays.
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// The empty test comes first, so line[0] is read only when there is a character. An empty line
// continues nothing.
bool IsContinuation(const std::string& line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

} // namespace

void TEmailHeader::Parse(const std::vector<std::string>& source) {
    // source may be Lines itself; nothing below changes it.
    Subject.clear();
    From.clear();
    To.clear();
    ReplyTo.clear();
    Cc.clear();
    Date.clear();
    XMailer.clear();
    MimeVersion.clear();
    ContentType.clear();
    ContentTransferEncoding.clear();
    Received.clear();
    Others.clear();
    Size = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const std::string& line = source[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The name is taken as it stands up to the first colon, without trimming. Later colons
        // stay in the value, so "Subject: Re: Hi" gives "Subject" and "Re: Hi".
        const std::string name = line.substr(0, colon);
        std::string value(Trim(std::string_view(line).substr(colon + 1)));
        // Unfolding moves i past the continuation lines, so the outer loop does not take them for
        // headers of their own. "Subject: Hello" followed by a TAB and "world" gives "Hello
        // world", with one blank at the join whatever the indent was.
        while (i + 1 < source.size() && IsContinuation(source[i + 1])) {
            ++i;
            value += ' ';
            value += Trim(source[i]);
        }
        struct Slot {
            const char* name;
            std::string* text;
        } const slots[] = {{"Subject", &Subject},
                           {"From", &From},
                           {"To", &To},
                           {"Reply-To", &ReplyTo},
                           {"Cc", &Cc},
                           {"Date", &Date},
                           {"X-Mailer", &XMailer},
                           {"MIME-Version", &MimeVersion},
                           {"Content-Type", &ContentType},
                           {"Content-Transfer-Encoding", &ContentTransferEncoding}};
        bool stored = false;
        // A header of the table that occurs twice keeps its last value, as each match overwrites
        // the text. Received and Others collect every occurrence instead.
        for (const Slot& slot : slots)
            if (name == slot.name) {
                *slot.text = std::move(value);
                stored = true;
                break;
            }
        if (stored) continue;
        if (name == "Received") {
            Received.push_back(std::move(value));
        } else if (name == "Sorvo-Size") {
            // A value that is not a number gives 0: a message from outside must not end the
            // retrieval.
            long long size = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
            // The whole value must be used up: for "123 bytes" from_chars reads 123 but p stops at
            // the blank, so Size is 0. A number too large for long long sets ec and gives 0 as
            // well.
            Size = ec == std::errc() && p == value.data() + value.size() ? size : 0;
        } else {
            Others.push_back(name + ": " + value);
        }
    }
}

} // namespace vorn
