#pragma once
// The header parser of the mailbox mirror: unfolds the header lines of a downloaded message
// and keeps the few values the message list shows. A plain line parser: it knows nothing of
// MIME encoding (the mirror decodes what it stores).

#include <string>
#include <vector>

namespace vorn {

class TEmailHeader {
public:
    // The raw header lines (the lines before the first empty line of the message).
    std::vector<std::string> Lines;

    std::string Subject, From, To, ReplyTo, Cc, Date, XMailer, MimeVersion, ContentType,
        ContentTransferEncoding;
    std::vector<std::string> Received; // the values of all "Received" lines, in order
    std::vector<std::string> Others;   // every other header as name ": " value, in order
    long long Size = 0;                // the "Sorvo-Size" header; 0 when absent or not a number

    void Add(std::string line) { Lines.push_back(std::move(line)); }
    // Parses the lines of source (the object's own Lines in every use). Names are compared
    // with case; a line without ":" is skipped; a line beginning with a blank or a TAB
    // continues the header before it.
    void Parse(const std::vector<std::string>& source);
    void Parse() { Parse(Lines); }
};

} // namespace vorn
