/*
 * Catches X11 close requests for one window before Qt drops them. The constructor looks up the two
 * atoms that a WM_DELETE_WINDOW client message carries, and installs itself as an application-wide
 * native event filter only when both resolve; the destructor removes it again. For each event, the
 * filter matches the message type, the protocol and the window's native id, then asks `wanted`
 * before it calls `requested` and swallows the event.
 */
#include "app/platform/BlockedCloseRequests.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace {

// This is a synchronous round trip to the X server. It returns 0 when no reply comes, and the
// constructor then leaves the filter uninstalled.
uint32_t internAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return 0;
  const uint32_t atom = reply->atom;
  std::free(reply);
  return atom;
}

}  // namespace

BlockedCloseRequests::BlockedCloseRequests(QWidget* window, std::function<bool()> wanted,
                                           std::function<void()> requested)
    : window_(window), wanted_(std::move(wanted)), requested_(std::move(requested)) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  protocolsAtom_ = internAtom(x11->connection(), "WM_PROTOCOLS");
  deleteWindowAtom_ = internAtom(x11->connection(), "WM_DELETE_WINDOW");
  if (protocolsAtom_ && deleteWindowAtom_) QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedCloseRequests::~BlockedCloseRequests() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool BlockedCloseRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The high bit marks events sent by another client, which is how a window manager's close
  // request arrives, so it is masked off.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
  if (client->format != 32 || client->type != protocolsAtom_ || client->data.data32[0] != deleteWindowAtom_) {
    return false;
  }
  // Only a window that has been shown has a native window to compare with.
  if (!window_ || !window_->testAttribute(Qt::WA_WState_Created) || client->window != window_->winId()) return false;
  // Returning false here lets Qt handle the request as it normally would.
  if (!wanted_()) return false;
  requested_();
  return true;
}
