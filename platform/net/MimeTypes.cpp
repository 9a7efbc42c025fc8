// Media types of files by extension, from the system's table.

#include "platform/net/MimeTypes.h"

#include "platform/net/MimeCoding.h"
#include "platform/os/OsFiles.h"
#include "platform/text/Charset.h"

#include <fstream>
#include <sstream>

namespace vorn {

// Turns a file name into a media type by looking up its extension in a map read from a table file.
// Each constructor fills the map once through Load and nothing changes it afterwards, so lookups
// only read. Callers of SystemMimeTypes share one table, built on the first call.
TMimeTypeTable::TMimeTypeTable() : TMimeTypeTable(std::string("/etc/mime.types")) {}

TMimeTypeTable::TMimeTypeTable(const std::string& tableFile) {
    Load(tableFile);
}

void TMimeTypeTable::Load(const std::string& tableFile) {
    std::ifstream in(tableFile);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string type, ext;
        if (!(words >> type) || type.find('/') == std::string::npos) continue;
        type = AsciiLowerCase(type);
        while (words >> ext)
            types_.emplace(AsciiLowerCase(ext), type); // first entry wins
    }
}

std::string TMimeTypeTable::GetFileMIMEType(std::string_view fileName) const {
    std::size_t slash = fileName.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    // A name ending in a dot has no extension and takes the fallback. "a.tar.gz" is looked up as
    // "gz", and ".png" as "png".
    if (dot != std::string_view::npos && dot + 1 < base.size()) {
        auto it = types_.find(AsciiLowerCase(base.substr(dot + 1)));
        if (it != types_.end()) return it->second;
    }
    return "application/octet-stream";
}

const TMimeTypeTable& SystemMimeTypes() {
    static const TMimeTypeTable table; // thread-safe static initialisation
    return table;
}

} // namespace vorn
