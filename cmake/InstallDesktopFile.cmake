# Installs resources/vortel.desktop with Exec naming the installed program by its full path, so
# that the desktop starts it also where the install's bin folder is not on the PATH (a user
# install to ~/.local). Run by cmake --install; VORTEL_DESKTOP_SOURCE, VORTEL_INSTALL_BINDIR and
# VORTEL_INSTALL_DATADIR are set before it.
set(program "${CMAKE_INSTALL_PREFIX}/${VORTEL_INSTALL_BINDIR}/vortel")
# A quoted Exec argument escapes these four characters with a backslash; "%" is doubled.
string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" quoted "${program}")
string(REPLACE "%" "%%" quoted "${quoted}")
file(READ "${VORTEL_DESKTOP_SOURCE}" entry)
string(REGEX REPLACE "\nExec=vortel " "\nExec=\"${quoted}\" " entry "${entry}")
set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${VORTEL_INSTALL_DATADIR}/applications")
file(MAKE_DIRECTORY "${folder}")
message(STATUS "Installing: ${folder}/vortel.desktop")
file(WRITE "${folder}/vortel.desktop" "${entry}")
