// Host-name lookup behind an interface, so callers test without a network.

#include "platform/net/NameLookup.h"

#include "platform/os/OsFiles.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vorn {

// Resolves host names through getaddrinfo and works out this host's own domain name. LookupHost
// asks for IPv4 only and passes a failure, with the errno saved right after the call, to
// MapLookupError, which turns it into the callers' numbers. HostDomainName tries the name from
// gethostname first and asks the resolver only when IsFullyQualifiedDomain rejects it; the
// canonical name must then pass the same test.
int MapLookupError(int gaiError, int savedErrno) {
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return 11001;
    case EAI_AGAIN:
        return 11002;
    case EAI_FAIL:
        return 11003;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004;
#endif
    // EAI_SYSTEM means the real cause is in errno, so savedErrno must be taken before another call
    // can overwrite it.
    case EAI_SYSTEM:
        return savedErrno == EFAULT ? 10014 : 10050;
    default:
        return gaiError < 0 ? gaiError
                            : -gaiError; // no socket-library number: negative, shown with the generic text
    }
}

bool IsFullyQualifiedDomain(const std::string& nameIn) {
    std::string name = nameIn;
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > 253) return false;
    std::size_t labels = 0;
    std::size_t start = 0;
    bool lastAllDigits = false;
    std::string first, last;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::string label =
            name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        lastAllDigits = true;
        for (const char c : label) {
            const bool digit = c >= '0' && c <= '9';
            if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
            lastAllDigits = lastAllDigits && digit;
        }
        if (labels++ == 0) first = label;
        last = label;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return labels >= 2 && !lastAllDigits && !SameTextAscii(first, "localhost") &&
           !SameTextAscii(last, "localdomain");
}

std::string HostDomainName() {
    // The initialiser runs once, so an empty result is also kept until the process ends, even if
    // the name could be resolved later.
    static const std::string name = [] {
        // Passing one byte less than the size of this zero-filled buffer leaves a terminator even
        // when gethostname cuts a long name.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::string();
        if (IsFullyQualifiedDomain(host)) return std::string(host);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* list = nullptr;
        std::string canonical;
        if (::getaddrinfo(host, nullptr, &hints, &list) == 0) {
            if (list && list->ai_canonname) canonical = list->ai_canonname;
            ::freeaddrinfo(list);
        }
        if (!canonical.empty() && canonical.back() == '.') canonical.pop_back();
        return IsFullyQualifiedDomain(canonical) ? canonical : std::string();
    }();
    return name;
}

TNameLookupResult TSystemNameResolver::LookupHost(const std::string& hostName) {
    TNameLookupResult result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &list);
    int savedErrno = errno;
    if (rc != 0) {
        result.ErrorCode = MapLookupError(rc, savedErrno);
        return result;
    }
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
        result.Address = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
                         "." + std::to_string(b[3]);
        result.Found = true;
        break;
    }
    ::freeaddrinfo(list);
    return result; // no IPv4 address: not found with code 0
}

} // namespace vorn
