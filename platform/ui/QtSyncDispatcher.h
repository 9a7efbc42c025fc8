#pragma once
// The dispatcher of a Qt program: synchronised calls run from the owner thread's event loop.

#include "platform/os/SyncDispatcher.h"

#include <memory>

class QObject;

namespace vorn {

class TQtSyncDispatcher final : public TSyncDispatcher {
public:
    // Construct on the thread whose event loop runs the calls (the GUI thread).
    TQtSyncDispatcher();
    // Shuts down: pending calls are dropped and waiting workers released.
    ~TQtSyncDispatcher() override;

protected:
    void Wake() override;

private:
    std::unique_ptr<QObject> m_receiver; // lives on the owner thread; posted runs die with it
};

} // namespace vorn
