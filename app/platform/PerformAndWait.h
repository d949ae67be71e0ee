#pragma once
#include <QCoreApplication>
#include <QThread>

#include <utility>

inline bool isGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs `operation` on the GUI thread and returns when it has finished. On the GUI thread it is
// a plain call, so the GUI thread never waits for itself.
template <class Operation>
void performOnMainAndWait(Operation&& operation) {
  if (isGuiThread()) {
    operation();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Operation>(operation),
                            Qt::BlockingQueuedConnection);
}
