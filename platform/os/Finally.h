#pragma once
// RunThenFinish: a body and a finishing step that runs however the body ends, for a finishing
// step that may raise itself (a report to a callback, a row written), which a scope guard's step
// must not. The body's exception continues once the step is done; an exception of the step
// replaces it.

#include <exception>
#include <type_traits>
#include <utility>

namespace vorn {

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
