# Installs resources/vortel.desktop with Exec naming the installed program by its full path, so
# that the desktop starts it also where the install's bin folder is not on the PATH (a user
# install to ~/.local). Run by cmake --install; VORTEL_DESKTOP_SOURCE, VORTEL_INSTALL_BINDIR and
# VORTEL_INSTALL_DATADIR are set before it.
set(program "${CMAKE_INSTALL_PREFIX}/${VORTEL_INSTALL_BINDIR}/vortel")
# xdg-open outside a known desktop takes the Exec line's first blank-separated word as the
# program and knows no quoting, so a quoted path never starts there: a path that needs no quoting
# is written bare. A path that does (a space) can only be quoted; gio and the desktops then start
# it, xdg-open's own fallback cannot.
if(program MATCHES "^[A-Za-z0-9/._+,:@=-]+$")
  set(exec "${program}")
else()
  # A quoted Exec argument escapes these four characters with a backslash; "%" is doubled.
  string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" quoted "${program}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(exec "\"${quoted}\"")
endif()
file(READ "${VORTEL_DESKTOP_SOURCE}" entry)
string(REGEX REPLACE "\nExec=vortel " "\nExec=${exec} " entry "${entry}")
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VORTEL_INSTALL_DATADIR}/applications")
file(MAKE_DIRECTORY "${folder}")
message(STATUS "Installing: ${folder}/vortel.desktop")
file(WRITE "${folder}/vortel.desktop" "${entry}")
