// The document lock: one monitor for the GUI thread's re-entrant hold and the worker's passes.

#include "htmledit/control/psDocumentAccess.h"

#include <algorithm>

#include "htmledit/base/psGlobals.h"

namespace vorn {

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TpsDocumentAccess::TpsDocumentAccess() : Clock(SteadyMs) {}

void TpsDocumentAccess::Acquire() {
    if (OnOwnerThread()) return;
    {
        std::unique_lock<std::mutex> lock(M);
        if (GuiCount > 0) {
            ++GuiCount;
            return;
        }
        if (Holder != THolder::None) {
            Yield = true;
            Changed.notify_all();
            const int64_t deadline = Clock() + TimeoutMs;
            while (Holder != THolder::None) {
                const int64_t now = Clock();
                if (now >= deadline) {
                    Yield = false;
                    throw EpsHtmlEditException(DocumentAccessTimeoutMessage);
                }
                // A fake clock moves without the real one: poll it in short steps.
                Changed.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(deadline - now, 10)));
            }
            Yield = false;
        }
        Holder = THolder::Gui;
        GuiCount = 1;
    }
    if (OnAcquired) OnAcquired();
}

void TpsDocumentAccess::Release() {
    if (OnOwnerThread()) return;
    std::lock_guard<std::mutex> lock(M);
    PsAssert(GuiCount > 0, "TpsDocumentAccess.Release: the lock is not held");
    if (--GuiCount == 0) {
        Holder = THolder::None;
        Changed.notify_all();
    }
}

int TpsDocumentAccess::Count() const {
    std::lock_guard<std::mutex> lock(M);
    return GuiCount;
}

bool TpsDocumentAccess::HeldByGui() const {
    std::lock_guard<std::mutex> lock(M);
    return Holder == THolder::Gui;
}

bool TpsDocumentAccess::WorkerAcquire() {
    std::unique_lock<std::mutex> lock(M);
    Changed.wait(lock, [this]() REQUIRES(M) { return Stop || (Holder == THolder::None && !Yield); });
    if (Stop) return false;
    Holder = THolder::Worker;
    return true;
}

void TpsDocumentAccess::WorkerRelease() {
    std::lock_guard<std::mutex> lock(M);
    if (Holder == THolder::Worker) {
        Holder = THolder::None;
        Changed.notify_all();
    }
}

bool TpsDocumentAccess::ShouldYield() const {
    std::lock_guard<std::mutex> lock(M);
    return Yield || Stop;
}

bool TpsDocumentAccess::YieldRequested() const {
    std::lock_guard<std::mutex> lock(M);
    return Yield;
}

bool TpsDocumentAccess::HeldByWorker() const {
    std::lock_guard<std::mutex> lock(M);
    return Holder == THolder::Worker;
}

void TpsDocumentAccess::RequestStop() {
    std::lock_guard<std::mutex> lock(M);
    Stop = true;
    Changed.notify_all();
}

void TpsDocumentAccess::ClearStop() {
    std::lock_guard<std::mutex> lock(M);
    Stop = false;
}

bool TpsDocumentAccess::StopRequested() const {
    std::lock_guard<std::mutex> lock(M);
    return Stop;
}

} // namespace vorn
