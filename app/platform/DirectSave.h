#pragma once
#include <QByteArray>
#include <QString>

// The window-system half of saving by drag and drop (XdndDirectSave0): on X11 the drag's source
// window carries a property with the suggested file name, which the drop target replaces with
// the place it wants the file at. Everywhere else these do nothing. GUI thread.
namespace DirectSave {

// The type a drag offers, and the name of the property.
inline constexpr char kType[] = "XdndDirectSave0";

// Whether drags of this program run on X11, where targets may ask for direct saving.
bool available();
// Puts `name` on the window that owns the running drag's selection; false when there is none.
bool offerName(const QString& name);
// What the drop target wrote in its place (a file URI); empty when nothing can be read.
QByteArray destination();

}  // namespace DirectSave
