#pragma once
// Records the editor's failed consistency checks while it lives, caught ones included, so a test
// can say that a click or a key failed none.

#include <mutex>
#include <string>
#include <vector>

#include "htmledit/base/psGlobals.h"

namespace vorn::test {

class TCheckFailures {
public:
    TCheckFailures() {
        std::lock_guard lock(Mutex());
        Messages().clear();
        SetAssertionObserver(&Record);
    }
    ~TCheckFailures() { SetAssertionObserver(nullptr); }
    TCheckFailures(const TCheckFailures&) = delete;
    TCheckFailures& operator=(const TCheckFailures&) = delete;

    // The messages so far, and forgets them.
    std::vector<std::string> Take() {
        std::lock_guard lock(Mutex());
        std::vector<std::string> out;
        out.swap(Messages());
        return out;
    }
    bool None() {
        std::lock_guard lock(Mutex());
        return Messages().empty();
    }

private:
    static void Record(const std::string& message) {
        std::lock_guard lock(Mutex());
        Messages().push_back(message);
    }
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Messages() {
        static std::vector<std::string> m;
        return m;
    }
};

} // namespace vorn::test
