// The calling thread's last operating-system and socket error numbers.

#include "platform/os/OsError.h"

#include <cerrno>

namespace vorn {

namespace {
thread_local int t_osError = 0;
thread_local int t_socketError = 0;
} // namespace

int GetOSError() {
    return t_osError;
}
void SetOSError(int error) {
    t_osError = error;
}

int CaptureOSError() {
    t_osError = errno;
    return t_osError;
}

int GetSocketError() {
    return t_socketError;
}
void SetSocketError(int error) {
    t_socketError = error;
}

} // namespace vorn
