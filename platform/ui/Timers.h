#pragma once
// TTimer: an interval timer as the editor uses it (hint pause, auto-scroll), made through a
// factory so that tests drive a fake one. The Qt timer fires from the creating thread's event loop;
// an exception its handler raises goes to the application's exception handler.

#include <functional>
#include <memory>

namespace vorn {

class TTimer {
public:
    virtual ~TTimer() = default;
    // Milliseconds between ticks.
    virtual void SetInterval(int milliseconds) = 0;
    virtual int Interval() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    // Called on every tick while enabled. A handler may free the timer only through its owner's
    // deferred release (the owner must not destroy a timer from inside its own tick).
    virtual void SetOnTimer(std::function<void()> handler) = 0;
};

using TTimerFactory = std::function<std::unique_ptr<TTimer>()>;

// A disabled timer on QTimer (interval 1000 ms, as the classic timer component starts).
std::unique_ptr<TTimer> NewQtTimer();

} // namespace vorn
