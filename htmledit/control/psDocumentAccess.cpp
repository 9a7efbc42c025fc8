// The document lock: one monitor for the GUI thread's re-entrant hold and the worker's passes.

#include "htmledit/control/psDocumentAccess.h"

#include <algorithm>

#include "htmledit/base/psGlobals.h"

namespace vorn {

namespace {

// Serialises document access between the GUI thread and one worker through a single mutex and
// condition. Acquire and Release count nested GUI holds, while WorkerAcquire waits for a free
// document and a quiet spell. A waiting GUI thread sets Yield, which the worker polls through
// ShouldYield and which keeps it from taking the document again.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

TpsDocumentAccess::TpsDocumentAccess() : Clock(SteadyMs) {}

void TpsDocumentAccess::Acquire() {
    // The worker would otherwise wait for itself. Every other thread counts as the GUI thread.
    if (OnOwnerThread()) return;
    bool wait = false;
    {
        TMutexGuard lock(M);
        if (GuiCount > 0) {
            ++GuiCount;
            return;
        }
        if (Holder != THolder::None) {
            // The worker does not take the document again while the yield request stands.
            Yield = true;
            Changed.NotifyAll();
            wait = true;
        } else {
            Holder = THolder::Gui;
            GuiCount = 1;
        }
    }
    if (wait) {
        // Outside the monitor: the worker's own waits end with the request.
        if (OnYieldRequested) OnYieldRequested();
        TMutexGuard lock(M);
        const int64_t deadline = Clock() + TimeoutMs;
        while (Holder != THolder::None) {
            const int64_t now = Clock();
            if (now >= deadline) {
                // Withdrawn on failure too: WorkerAcquire waits as long as Yield stands, so a
                // request left behind would block the worker.
                Yield = false;
                Changed.NotifyAll();
                throw EpsHtmlEditException(DocumentAccessTimeoutMessage);
            }
            // A fake clock moves without the real one: poll it in short steps.
            Changed.WaitUntil(M, std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(std::min<int64_t>(deadline - now, 10)));
        }
        Yield = false;
        Holder = THolder::Gui;
        GuiCount = 1;
    }
    if (OnAcquired) OnAcquired();
}

void TpsDocumentAccess::Release() {
    if (OnOwnerThread()) return;
    TMutexGuard lock(M);
    PsAssert(GuiCount > 0, "TpsDocumentAccess.Release: the lock is not held");
    if (--GuiCount == 0) {
        Holder = THolder::None;
        // Starts the quiet spell that WorkerAcquire measures.
        GuiLeft = std::chrono::steady_clock::now();
        Changed.NotifyAll();
    }
}

int TpsDocumentAccess::Count() const {
    TMutexGuard lock(M);
    return GuiCount;
}

bool TpsDocumentAccess::HeldByGui() const {
    TMutexGuard lock(M);
    return Holder == THolder::Gui;
}

bool TpsDocumentAccess::WorkerAcquire() {
    TMutexGuard lock(M);
    // Starts over after each wait, as the GUI thread may have come and gone meanwhile. With
    // QuietMs 5, a release at 100 ms allows 105; another at 103 moves that to 108.
    for (;;) {
        while (!Stop && (Holder != THolder::None || Yield))
            Changed.Wait(M);
        if (Stop) return false;
        const auto quiet = GuiLeft + std::chrono::milliseconds(QuietMs);
        if (std::chrono::steady_clock::now() >= quiet) break;
        Changed.WaitUntil(M, quiet);
    }
    Holder = THolder::Worker;
    return true;
}

void TpsDocumentAccess::WorkerRelease() {
    TMutexGuard lock(M);
    // Does nothing unless the worker holds the document, so a GUI hold is not cleared.
    if (Holder == THolder::Worker) {
        Holder = THolder::None;
        Changed.NotifyAll();
    }
}

bool TpsDocumentAccess::ShouldYield() const {
    TMutexGuard lock(M);
    return Yield || Stop;
}

bool TpsDocumentAccess::YieldRequested() const {
    TMutexGuard lock(M);
    return Yield;
}

bool TpsDocumentAccess::HeldByWorker() const {
    TMutexGuard lock(M);
    return Holder == THolder::Worker;
}

void TpsDocumentAccess::RequestStop() {
    TMutexGuard lock(M);
    // Stays set until ClearStop; until then WorkerAcquire returns false.
    Stop = true;
    Changed.NotifyAll();
}

void TpsDocumentAccess::ClearStop() {
    TMutexGuard lock(M);
    Stop = false;
}

bool TpsDocumentAccess::StopRequested() const {
    TMutexGuard lock(M);
    return Stop;
}

} // namespace vorn
