// Host-name lookup behind an interface, so callers test without a network.

#include "platform/net/NameLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace vorn {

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
    case EAI_SYSTEM:
        return savedErrno == EFAULT ? 10014 : 10050;
    default:
        return gaiError < 0 ? gaiError
                            : -gaiError; // no socket-library number: negative, shown with the generic text
    }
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
