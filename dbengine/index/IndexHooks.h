#pragma once
// What the index file needs of its open table beyond TTableHooks (TableHooks.h). The shared
// table implements both; a null pointer gives the defaults below (tests, tools).

#include <cstdint>
#include <string>

namespace vorn {

class TIndexTableHooks {
public:
    virtual ~TIndexTableHooks() = default;

    // The session's index buffer size in bytes: each index caches this / 8192 pages at first.
    virtual int32_t IndexBufferBytes() const { return 16384; }
    // The table wrote something inside the running transaction (a page it has allocated may then
    // not have reached the file yet).
    virtual bool ChangedInTransaction() const { return false; }
    // The session's private directory, where temporary index files are made.
    virtual std::string PrivateDirectory() const { return {}; }
};

} // namespace vorn
