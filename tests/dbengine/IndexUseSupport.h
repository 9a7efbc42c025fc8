#pragma once
// What tests of index use measure below the engine's API: the data records the file layer handed
// out, and how many levels an index file's tree has.

#include "dbengine/files/DataFile.h"
#include "dbengine/index/IndexFile.h"
#include "dbengine/index/IndexPages.h"

#include <cstdint>
#include <string>

namespace vorn::test {

using vorn::DataRecordReadCount;

// Levels of index n from the root to the leaves, read from the index file itself (0 when empty).
inline int IndexDepth(const std::string& indexFile, int n) {
    TIndexFile f(nullptr, nullptr, nullptr);
    f.FileName = indexFile;
    f.OpenFile();
    int depth = 0;
    for (int32_t page = f.GetRootPage(n); page != 0;) {
        TPage* p = nullptr;
        if (!f.GetExistingPage(nullptr, n, page, p)) break;
        ++depth;
        page = IsLeafType(p->PageType) ? 0 : p->GetValue(1);
        f.ReleasePage(p);
    }
    f.CloseFile();
    return depth;
}

} // namespace vorn::test
