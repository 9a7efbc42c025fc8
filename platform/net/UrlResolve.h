#pragma once
// Reference resolution of URLs (RFC 3986 section 5): a link of a page made absolute against
// the page's address.

#include <string>
#include <string_view>

namespace vorn {

// The target URI of reference against base. A reference with its own scheme is only
// cleaned of dot segments. When base has no scheme the reference comes back unchanged.
std::string ResolveUrl(std::string_view base, std::string_view reference);

} // namespace vorn
