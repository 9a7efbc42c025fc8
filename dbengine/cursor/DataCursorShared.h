#pragma once
// What the cursor's source files share and nothing outside the cursor uses: name comparison as
// the cursor does it, and the read bracket of a public read.

#include "dbengine/cursor/DataCursor.h"
#include "platform/text/Utf8.h"

#include <string>
#include <string_view>

namespace vorn {

inline bool SameText(std::string_view a, std::string_view b) {
    return Utf8UpperCase(a) == Utf8UpperCase(b);
}

inline std::string TrimmedName(std::string_view text) {
    while (!text.empty() && static_cast<uint8_t>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<uint8_t>(text.back()) <= ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// Ends a read bracket on every way out.
struct TReadBracket {
    TDataCursor& Cursor;
    // jump: the read puts the cursor somewhere new (TDataCursor::CheckRefresh).
    explicit TReadBracket(TDataCursor& cursor, bool jump = false) : Cursor(cursor) {
        Cursor.CheckRefresh(jump);
    }
    ~TReadBracket() { Cursor.EndRead(); }
};

} // namespace vorn
