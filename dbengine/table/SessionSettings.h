#pragma once
// What a session's directories and shared tables read of the session that owns them. The session
// implements it; the directory and the table call only through it, so that neither includes the
// session above them.

#include "dbengine/files/TableHooks.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

class TSessionSettings {
public:
    virtual ~TSessionSettings() = default;

    virtual bool IsRemote() const = 0;
    virtual bool ServerSide() const = 0;
    // Record and table locks make LockRetryCount + 1 attempts, LockWaitTime ms apart.
    virtual uint8_t LockRetryCount() const = 0;
    virtual uint16_t LockWaitTime() const = 0;
    virtual bool StrictChangeDetection() const = 0;
    // The private directory, or the current directory when none is set.
    virtual std::string GetPrivateDir() const = 0;
    // The cache and flush settings as the table files read them.
    virtual TFileSessionSettings FileSettings() const = 0;
    virtual int32_t IndexBufferSize() const = 0;
    // Table passwords the session knows (never logged).
    virtual const std::vector<std::string>& Passwords() const = 0;
};

} // namespace vorn
