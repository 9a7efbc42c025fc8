// Synchronised calls posted into the Qt event loop of the owner thread.
#include "platform/ui/QtSyncDispatcher.h"

#include <QMetaObject>
#include <QObject>

namespace vorn {

TQtSyncDispatcher::TQtSyncDispatcher() : m_receiver(std::make_unique<QObject>()) {}

TQtSyncDispatcher::~TQtSyncDispatcher() {
    Shutdown();
}

void TQtSyncDispatcher::Wake() {
    // One posted run per call is enough: a run takes every call pending at that moment, later
    // runs find nothing. Posts still queued when the receiver is freed are discarded by Qt.
    QMetaObject::invokeMethod(
        m_receiver.get(), [this] { RunPending(); }, Qt::QueuedConnection);
}

} // namespace vorn
