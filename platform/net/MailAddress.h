#pragma once
// Mail addresses as users write them ("Name <box@host>", "box@host", lists separated by
// "," or ";") and as message headers carry them.

#include "platform/Exceptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// A message that cannot be written or read as asked: a bad address, a header value that
// cannot be made safe, a file part whose file is gone.
class EMimeError : public Exception {
public:
    using Exception::Exception;
};

struct TMailAddress {
    std::string Name;    // display name, UTF-8, may be empty
    std::string Address; // box@host

    // "Name <box@host>", or the address alone when there is no name.
    std::string Text() const;
    bool Empty() const { return Address.empty() && Name.empty(); }
};

using TMailAddressList = std::vector<TMailAddress>;

// Parses a list of addresses as a user or a header writes it: entries separated by ","
// or ";" outside quotes and angle brackets; quoted names, encoded words, comments and
// group names are understood. Empty entries are dropped.
TMailAddressList ParseAddressList(std::string_view text);
// The first address of ParseAddressList, or an empty one.
TMailAddress ParseAddress(std::string_view text);
// The entries' Text() joined by ", ".
std::string AddressListText(const TMailAddressList& list);

// True when the address can stand in a header as an addr-spec: not empty, no blanks,
// control characters, quotes or the delimiters "<>,;()\".
bool IsValidAddressSpec(std::string_view address);

// The address as a header and an SMTP envelope carry it: a non-ASCII domain in its ASCII
// (IDNA) form. Raises EMimeError for an address that is not a valid addr-spec (a CR or LF, a
// blank) or whose mailbox name is not ASCII (it would need SMTPUTF8).
std::string TransportAddress(const std::string& address);

// The header value of an address list: display names quoted or encoded as needed,
// folded after commas; CR, LF and TAB in a name become blanks. firstLineUsed: characters before the value on
// the first line. A non-ASCII domain is written in its ASCII (IDNA) form. Raises EMimeError for an address
// that is not a valid addr-spec or whose mailbox name is not ASCII.
std::string FormatAddressHeader(const TMailAddressList& list, std::size_t firstLineUsed);

} // namespace vorn
