#pragma once
// Host-name lookup (IPv4) behind an interface, so that callers can be tested without a
// network. Error codes use the socket library numbering the callers know:
// 11001 host not found, 11002 temporary failure, 11003 unrecoverable failure,
// 11004 the name has no address of the asked kind, 10050 the network subsystem failed;
// any other failure gives a negative number.

#include <string>

namespace vorn {

struct TNameLookupResult {
    bool Found = false;  // an address was found
    std::string Address; // the first IPv4 address as "a.b.c.d"
    int ErrorCode = 0;   // when not found: the code above, or 0 when the name has no address
};

class INameResolver {
public:
    virtual ~INameResolver() = default;
    virtual TNameLookupResult LookupHost(const std::string& hostName) = 0;
};

// getaddrinfo over the system's resolver.
class TSystemNameResolver : public INameResolver {
public:
    TNameLookupResult LookupHost(const std::string& hostName) override;
};

// True for a fully qualified domain name: two or more labels of letters, digits and inner
// hyphens, a last label that is not all digits, no "localhost" and no "localdomain" (which
// name no host to anyone else). A final "." is allowed.
bool IsFullyQualifiedDomain(const std::string& name);

// This host's fully qualified domain name: the host name when it is one, else the canonical
// name the system's resolver gives for it (without a final "."); "" when the host has none.
// Worked out once per process.
std::string HostDomainName();

// Maps a getaddrinfo result code (EAI_*) to the numbering above.
int MapLookupError(int gaiError, int savedErrno);

} // namespace vorn
