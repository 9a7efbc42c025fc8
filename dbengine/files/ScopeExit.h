#pragma once
// A step that runs when its scope is left, however it is left, unless it was dismissed first:
// the release of a pin, a handle or a half-done state on every way out, including an exception.
// The step must not throw (it may run while an exception unwinds).

#include <utility>

namespace vorn {

template <class TStep> class TScopeExit {
public:
    explicit TScopeExit(TStep step) : m_step(std::move(step)) {}
    ~TScopeExit() {
        if (m_armed) m_step();
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

    // The scope reached the point where the step is no longer wanted.
    void Dismiss() { m_armed = false; }

private:
    TStep m_step;
    bool m_armed = true;
};

} // namespace vorn
