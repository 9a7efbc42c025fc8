#pragma once
// The vCard reader behind the address book: the cards of a .vcf file (versions 2.1, 3.0 and 4.0)
// as properties with decoded UTF-8 values.
//
// Reading: lines end in CR LF or LF; a line that begins with a blank or TAB continues the line
// before it (unfolding). A quoted-printable value whose line ends in "=" continues on the next
// line (a soft line break). Property names and parameter names are upper-cased; a property's
// group ("item1.EMAIL") is kept apart. A bare parameter of version 2.1 ("EMAIL;INTERNET;PREF")
// is a TYPE, except QUOTED-PRINTABLE, BASE64 and 8BIT, which are the ENCODING. Values are
// decoded (quoted-printable, base64) and converted from their CHARSET to UTF-8; bytes without
// a CHARSET that are not valid UTF-8 are taken as Windows-1252, so the values are always UTF-8.
// Backslash escapes stay in Value: TextValue and Components resolve them.
// Lines outside BEGIN:VCARD / END:VCARD and lines without a ":" are skipped; a card that the
// file ends in before its END:VCARD is kept. Nothing is rejected.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

struct TVCardProperty {
    std::string Group; // "item1" of "item1.EMAIL", else empty
    std::string Name;  // upper case: "FN", "EMAIL", "X-ADDRESSBOOKSERVER-MEMBER"
    // Parameters in file order, names upper case, values with their quotes removed.
    std::vector<std::pair<std::string, std::string>> Params;
    std::string Value; // decoded UTF-8, escapes still in place

    // The value of the first parameter of that name (upper case), empty when none.
    std::string Param(std::string_view name) const;
    // True when a TYPE parameter (or a comma-separated part of one) equals the type, case ignored.
    bool HasType(std::string_view type) const;
};

struct TVCard {
    std::vector<TVCardProperty> Properties;

    // The first property of that name (upper case), nullptr when none.
    const TVCardProperty* Find(std::string_view name) const;
    // Every property of that name, in file order.
    std::vector<const TVCardProperty*> FindAll(std::string_view name) const;
    // The first property's TextValue, empty when none.
    std::string Text(std::string_view name) const;
};

// All cards of the bytes of a .vcf file, in file order.
std::vector<TVCard> ParseVCards(std::string_view bytes);

// A text value with its escapes resolved: "\n" and "\N" a line break, "\," "\;" "\:" and "\\"
// the character itself; a backslash before anything else stays.
std::string VCardUnescape(std::string_view value);
// A structured value (N, ADR) split at every ";" that no backslash escapes, each part
// unescaped.
std::vector<std::string> VCardComponents(std::string_view value);

} // namespace vorn
