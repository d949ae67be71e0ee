#include "app/platform/DirectSave.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "app/platform/NativePath.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, false, uint16_t(strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The drag's source window: Qt makes it the owner of the drag's selection when the drag starts.
xcb_window_t sourceWindow(xcb_connection_t* c) {
  const xcb_atom_t selection = atom(c, "XdndSelection");
  if (selection == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
  const Reply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

}  // namespace

namespace DirectSave {

bool available() { return connection() != nullptr; }

bool offerName(const QString& name) {
  xcb_connection_t* c = connection();
  if (!c) return false;
  const xcb_window_t window = sourceWindow(c);
  if (window == XCB_WINDOW_NONE) return false;
  // The name's bytes, typed as plain text: file managers read the property only with that type,
  // and take its bytes as a file name.
  const QByteArray bytes = native::toBytes(name);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, kType), atom(c, "text/plain"), 8,
                      uint32_t(bytes.size()), bytes.constData());
  xcb_flush(c);
  return true;
}

QByteArray destination() {
  xcb_connection_t* c = connection();
  if (!c) return {};
  const xcb_window_t window = sourceWindow(c);
  if (window == XCB_WINDOW_NONE) return {};
  // A path is far shorter than this; a longer value is cut and then fails the checks.
  constexpr uint32_t kMaxLongs = 4096;
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, false, window, atom(c, kType), XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxLongs), nullptr));
  if (!reply || reply->format != 8 || reply->bytes_after != 0) return {};
  return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    xcb_get_property_value_length(reply.get()));
}

}  // namespace DirectSave
