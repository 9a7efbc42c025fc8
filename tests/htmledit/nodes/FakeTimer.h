#pragma once
// A timer the test fires by hand; the factory keeps track of the timers that are still alive.

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Timers.h"

namespace vorn::test {

class TFakeTimers;

class TFakeTimer : public TTimer {
public:
    explicit TFakeTimer(TFakeTimers& owner);
    ~TFakeTimer() override;
    void SetInterval(int milliseconds) override { Ms = milliseconds; }
    int Interval() const override { return Ms; }
    void SetEnabled(bool enabled) override { On = enabled; }
    bool Enabled() const override { return On; }
    void SetOnTimer(std::function<void()> handler) override { Handler = std::move(handler); }
    void Fire() {
        if (On && Handler) Handler();
    }

private:
    TFakeTimers& Owner;
    int Ms = 1000;
    bool On = false;
    std::function<void()> Handler;
};

class TFakeTimers {
public:
    TTimerFactory Factory() {
        return [this] { return std::make_unique<TFakeTimer>(*this); };
    }
    // The timer made last that is still alive, nullptr when none.
    TFakeTimer* Current() const { return Live.empty() ? nullptr : Live.back(); }
    std::vector<TFakeTimer*> Live;
    int Made = 0;
};

inline TFakeTimer::TFakeTimer(TFakeTimers& owner) : Owner(owner) {
    Owner.Live.push_back(this);
    ++Owner.Made;
}

inline TFakeTimer::~TFakeTimer() {
    Owner.Live.erase(std::remove(Owner.Live.begin(), Owner.Live.end(), this), Owner.Live.end());
}

} // namespace vorn::test
