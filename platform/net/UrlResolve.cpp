// Making a page's links absolute against the page's address.

#include "platform/net/UrlResolve.h"

#include <optional>

namespace vorn {

namespace {

// Turns a link into an absolute URL by splitting both texts into their parts, choosing each part
// from the link or the base, and joining the result. ResolveUrl drives this: Split fills a TUri
// for each text, Merge puts a relative path in the base's directory, and RemoveDotSegments then
// folds "." and "..". The optional members keep a part that is absent apart from one that is
// present but empty, which decides both what is inherited and which separators are written.
struct TUri {
    std::optional<std::string> Scheme, Authority, Query, Fragment;
    std::string Path;
};

// Splits by the regular expression of RFC 3986 appendix B.
TUri Split(std::string_view s) {
    TUri u;
    std::size_t i = 0;
    // The colon ends a scheme only when it comes before any "/", "?" or "#": "a/b:c" is all path.
    std::size_t colon = s.find_first_of(":/?#");
    if (colon != std::string_view::npos && s[colon] == ':' && colon > 0) {
        u.Scheme = std::string(s.substr(0, colon));
        i = colon + 1;
    }
    if (s.substr(i, 2) == "//") {
        std::size_t end = s.find_first_of("/?#", i + 2);
        if (end == std::string_view::npos) end = s.size();
        u.Authority = std::string(s.substr(i + 2, end - i - 2));
        i = end;
    }
    std::size_t end = s.find_first_of("?#", i);
    if (end == std::string_view::npos) end = s.size();
    u.Path = std::string(s.substr(i, end - i));
    i = end;
    if (i < s.size() && s[i] == '?') {
        end = s.find('#', i);
        if (end == std::string_view::npos) end = s.size();
        u.Query = std::string(s.substr(i + 1, end - i - 1));
        i = end;
    }
    if (i < s.size() && s[i] == '#') u.Fragment = std::string(s.substr(i + 1));
    return u;
}

// Moves segments from input to output, and ".." takes the last one back: "/a/b/../c" gives "/a",
// "/a/b", "/a" and finally "/a/c". A ".." with nothing left to remove is dropped.
std::string RemoveDotSegments(std::string_view path) {
    std::string input(path), output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0)
            input.erase(0, 3);
        else if (input.rfind("./", 0) == 0)
            input.erase(0, 2);
        else if (input.rfind("/./", 0) == 0)
            input.erase(0, 2);
        else if (input == "/.")
            input = "/";
        else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input == "/.." ? "/" : input.substr(3);
            std::size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..")
            input.clear();
        else {
            // The search skips a leading slash, which belongs to the segment. Found at 0 it would
            // move nothing, and the loop would not end.
            std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            if (next == std::string::npos) next = input.size();
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

std::string Merge(const TUri& base, std::string_view refPath) {
    if (base.Authority && base.Path.empty()) return "/" + std::string(refPath);
    std::size_t slash = base.Path.rfind('/');
    if (slash == std::string::npos) return std::string(refPath);
    // The base's last segment gives way: "/a/b" with "c" becomes "/a/c".
    return base.Path.substr(0, slash + 1) + std::string(refPath);
}

} // namespace

std::string ResolveUrl(std::string_view baseText, std::string_view reference) {
    TUri base = Split(baseText);
    if (!base.Scheme) return std::string(reference);
    TUri r = Split(reference);
    TUri t;
    if (r.Scheme) {
        t.Scheme = r.Scheme;
        t.Authority = r.Authority;
        t.Path = RemoveDotSegments(r.Path);
        t.Query = r.Query;
    } else {
        if (r.Authority) {
            t.Authority = r.Authority;
            t.Path = RemoveDotSegments(r.Path);
            t.Query = r.Query;
        } else {
            if (r.Path.empty()) {
                t.Path = base.Path;
                t.Query = r.Query ? r.Query : base.Query;
            } else {
                t.Path =
                    r.Path[0] == '/' ? RemoveDotSegments(r.Path) : RemoveDotSegments(Merge(base, r.Path));
                t.Query = r.Query;
            }
            t.Authority = base.Authority;
        }
        t.Scheme = base.Scheme;
    }
    t.Fragment = r.Fragment;
    // Scheme is set on both paths, since a base without one returned early.
    std::string out = *t.Scheme + ":";
    if (t.Authority) out += "//" + *t.Authority;
    out += t.Path;
    if (t.Query) out += "?" + *t.Query;
    if (t.Fragment) out += "#" + *t.Fragment;
    return out;
}

} // namespace vorn
