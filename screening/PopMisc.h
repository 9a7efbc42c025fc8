#pragma once
// The account and the UIDL records of the mailbox mirror, and the parser of one UIDL line.

#include "platform/Exceptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// A POP account as the mirror uses it.
struct TPopDataRec {
    std::string Title;
    int32_t Id = 0;
    int32_t Port = 0;
    std::string Server;
    std::string User;
    std::string Password; // in memory only; never logged
    bool RetrieveByDefault = false;
    bool DeleteAll = false;
    bool DeleteRecognised = false;
    // TLS with the certificate and host name checked (account.use_ssl); on for a new account.
    bool UseSsl = true;
};

// One message on the server: number, cleaned UID, size from a ",S=" suffix (else 0).
struct TUIDRec {
    int32_t Number = 0;
    std::string Uid;
    int64_t Size = 0;
};
using TUIDArray = std::vector<TUIDRec>;

// The longest UID the table keeps (the "UID" field); RFC 1939 allows 70 characters.
inline constexpr std::size_t kMaxUidLength = 80;

// Removes every character of "*/:<>?\| and the double quote: what is left names a file.
std::string CleanUid(std::string_view uid);

// One line of a UIDL answer ("<number> <uid>[,S=<size>]"), the UID cleaned. Nothing for a line
// without a blank and a UID that is empty after cleaning
// or longer than kMaxUidLength (such a message could never be found again by its row). A size that
// is not a number gives 0. A number that is not a positive integer raises EConvertError: the
// listing cannot be trusted.
std::optional<TUIDRec> ParseUidlLine(std::string_view line);

} // namespace vorn
