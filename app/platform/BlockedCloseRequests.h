#pragma once
#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

// While a sheet blocks a window, Qt drops the window system's requests to close that window (the
// title bar's close button, Alt+F4), so they never reach the window's close event. On X11 this
// catches them first: a request to close `window` for which `wanted()` says yes is handed to
// `requested` and goes no further. Elsewhere it does nothing.
class BlockedCloseRequests : public QAbstractNativeEventFilter {
 public:
  BlockedCloseRequests(QWidget* window, std::function<bool()> wanted, std::function<void()> requested);
  ~BlockedCloseRequests() override;
  BlockedCloseRequests(const BlockedCloseRequests&) = delete;
  BlockedCloseRequests& operator=(const BlockedCloseRequests&) = delete;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  QPointer<QWidget> window_;
  std::function<bool()> wanted_;
  std::function<void()> requested_;
  uint32_t protocolsAtom_ = 0;
  uint32_t deleteWindowAtom_ = 0;
};
