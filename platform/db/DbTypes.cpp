// Names of the field types and the formatting of the framework's database errors.

#include "platform/db/DbTypes.h"
#include "platform/db/DbErrors.h"

#include <array>

namespace vorn {

// Turns field type values into names, singles out the BLOB types, and builds and raises the
// framework's database error texts. Raising runs one way: DatabaseErrorFmt fills its pattern
// through FormatText and hands the text to DatabaseError, which throws. Nothing here keeps state
// between calls.
const char* FieldTypeName(TFieldType type) {
    // Indexed by the enum's value, so the entries must keep the order of TFieldType: ftGuid is 35
    // and reads names[35]. A type added to the enum needs its name at the same position.
    static constexpr std::array<const char*, 38> names = {
        "ftUnknown",    "ftString",     "ftSmallint", "ftInteger",     "ftWord",      "ftBoolean",
        "ftFloat",      "ftCurrency",   "ftBCD",      "ftDate",        "ftTime",      "ftDateTime",
        "ftBytes",      "ftVarBytes",   "ftAutoInc",  "ftBlob",        "ftMemo",      "ftGraphic",
        "ftFmtMemo",    "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor",    "ftFixedChar",
        "ftWideString", "ftLargeint",   "ftADT",      "ftArray",       "ftReference", "ftDataSet",
        "ftOraBlob",    "ftOraClob",    "ftVariant",  "ftInterface",   "ftIDispatch", "ftGuid",
        "ftTimeStamp",  "ftFMTBcd"};
    const size_t i = static_cast<size_t>(type);
    return i < names.size() ? names[i] : "ftUnknown";
}

bool IsBlobFieldType(TFieldType type) {
    switch (type) {
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
        return true;
    default:
        return false;
    }
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A "%" at the very end, or before any other letter, is copied as it stands: "50%" stays
        // "50%".
        if (c == '%' && i + 1 < pattern.size()) {
            const char k = pattern[i + 1];
            if (k == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (k == 's' || k == 'd') {
                // A placeholder with no argument left yields nothing. Inserted text is not scanned
                // again, so a "%s" inside an argument stays literal.
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

void DatabaseError(const std::string& message, std::string_view component) {
    if (component.empty()) throw EDatabaseError(message);
    throw EDatabaseError(std::string(component) + ": " + message);
}

void DatabaseErrorFmt(std::string_view pattern, std::initializer_list<std::string> args,
                      std::string_view component) {
    DatabaseError(FormatText(pattern, args), component);
}

} // namespace vorn
