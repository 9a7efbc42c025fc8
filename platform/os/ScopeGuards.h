#pragma once
// The two scope guards every layer uses to let go of a lock, a pin, a handle or a half-done state
// on every way out of a scope: TScopeExit runs its step however the scope is left, TScopeFail only
// when an exception leaves it. Either can be dismissed once the step is no longer wanted.
//
// Neither destructor throws (both are noexcept), so a guard never adds a second exception to one
// that is already unwinding:
// - TScopeExit's step must not throw. A step that throws anyway ends the program
//   (std::terminate), like any throwing destructor; a step that may fail and whose failure is to
//   be reported wraps its own try/catch.
// - TScopeFail's step runs only while an exception passes, and that exception is the one to
//   report: a failure of the step itself is dropped.

#include <exception>
#include <type_traits>
#include <utility>

namespace vorn {

template <class TStep> class TScopeExit {
public:
    explicit TScopeExit(TStep step) : m_step(std::move(step)) {}
    ~TScopeExit() noexcept {
        if (m_armed) m_step();
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

    // The scope reached the point where the step is no longer wanted.
    void Dismiss() noexcept { m_armed = false; }

private:
    TStep m_step;
    bool m_armed = true;
};

template <class TStep> class TScopeFail {
public:
    explicit TScopeFail(TStep step) : m_step(std::move(step)), m_uncaught(std::uncaught_exceptions()) {}
    // Compared with the count at construction, so a guard made inside a destructor that runs while
    // another exception unwinds still tells its own scope's normal end from a failure.
    ~TScopeFail() noexcept {
        if (!m_armed || std::uncaught_exceptions() <= m_uncaught) return;
        try {
            m_step();
        } catch (...) {
            // The exception that is passing is the one to report.
        }
    }
    TScopeFail(const TScopeFail&) = delete;
    TScopeFail& operator=(const TScopeFail&) = delete;

    void Dismiss() noexcept { m_armed = false; }

private:
    TStep m_step;
    int m_uncaught;
    bool m_armed = true;
};

// For a finishing step that may raise itself (a report to a callback, a row written), which a
// guard's step must not: RunThenFinish runs the body, then the step however the body ended; the
// body's exception continues once the step is done, and an exception of the step replaces it.
template <class TBody, class TFinish> void RunThenFinish(TBody&& body, TFinish&& finish) {
    static_assert(std::is_void_v<std::invoke_result_t<TBody&>>, "the body returns nothing");
    std::exception_ptr raised;
    try {
        body();
    } catch (...) {
        raised = std::current_exception();
    }
    finish();
    if (raised) std::rethrow_exception(raised);
}

} // namespace vorn
