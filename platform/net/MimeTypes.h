#pragma once
// Media types of files by their extension, from the system's table (/etc/mime.types).

#include <string>
#include <string_view>
#include <unordered_map>

namespace vorn {

class TMimeTypeTable {
public:
    // Loads the system table once; a missing table leaves only the fallback.
    TMimeTypeTable();
    // Loads the given table file (lines "type ext ext ...", "#" comments).
    explicit TMimeTypeTable(const std::string& tableFile);

    // The media type for a file name by its extension (any case);
    // "application/octet-stream" for an unknown or missing extension.
    std::string GetFileMIMEType(std::string_view fileName) const;
    std::size_t Count() const { return types_.size(); }

private:
    void Load(const std::string& tableFile);
    std::unordered_map<std::string, std::string> types_; // lower-case extension -> type
};

// The system table, loaded on first use and shared (read-only afterwards).
const TMimeTypeTable& SystemMimeTypes();

} // namespace vorn
