#pragma once
// Steps that run when a scope is left: TScopeExit on every way out, TScopeFail only when the
// scope is left by an exception (a cleanup that a normal end does itself, or must not do). A
// step must not throw: it may run while an exception unwinds. Usable by every layer.

#include <exception>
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

template <class TStep> class TScopeFail {
public:
    explicit TScopeFail(TStep step) : m_step(std::move(step)), m_exceptions(std::uncaught_exceptions()) {}
    ~TScopeFail() {
        // More exceptions in flight than at the start: this scope is being unwound.
        if (m_armed && std::uncaught_exceptions() > m_exceptions) m_step();
    }
    TScopeFail(const TScopeFail&) = delete;
    TScopeFail& operator=(const TScopeFail&) = delete;

    void Dismiss() { m_armed = false; }

private:
    TStep m_step;
    int m_exceptions;
    bool m_armed = true;
};

} // namespace vorn
