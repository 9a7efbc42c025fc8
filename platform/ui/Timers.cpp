// The editor's timers on QTimer.

#include "platform/ui/Timers.h"

#include <QTimer>

#include "platform/db/ExceptionHandler.h"

namespace vorn {

namespace {

// Wraps a QTimer behind the TTimer interface: the constructor connects the timeout once, and each
// tick calls the handler stored at that moment, so a handler can be replaced between the ticks of
// a running timer.
class TQtTimer : public TTimer {
public:
    TQtTimer() {
        Timer.setInterval(1000);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            // Qt's event loop must never see an exception.
            try {
                if (Handler) Handler();
            } catch (...) {
                ApplicationHandleCurrentException();
            }
        });
    }
    void SetInterval(int milliseconds) override { Timer.setInterval(milliseconds); }
    int Interval() const override { return Timer.interval(); }
    void SetEnabled(bool enabled) override {
        // start() on a running timer begins the interval again, so enabling twice postpones the
        // next tick.
        if (enabled)
            Timer.start();
        else
            Timer.stop();
    }
    bool Enabled() const override { return Timer.isActive(); }
    void SetOnTimer(std::function<void()> handler) override { Handler = std::move(handler); }

private:
    QTimer Timer;
    std::function<void()> Handler;
};

} // namespace

std::unique_ptr<TTimer> NewQtTimer() {
    return std::make_unique<TQtTimer>();
}

} // namespace vorn
