# The Debian package of the install folder (cpack in the build folder, or
# scripts/package): the folder at /opt/novra, with the program on PATH and
# the desktop entry, icons and metainfo under /usr/share. Such a copy is
# updated by the package manager; the program's own updater leaves it alone.
set(NOVRA_PACKAGE_MAINTAINER "Novra packagers <packaging@novra.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME novra)
# Debian sorts "~" before the release it leads to, as the updater sorts "-".
string(REPLACE "-" "~" CPACK_PACKAGE_VERSION "${NOVRA_VERSION}")
set(CPACK_PACKAGE_VENDOR "Novra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop workspace for creative studios")
set(CPACK_PACKAGE_DESCRIPTION
    "Studio members sign in to their cloud account, keep a vault of 3D, texture, image and video assets, build a knowledge base and run chips.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/novra)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NOVRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the program starts rather than links: the web view's media player
# and the keyring it keeps its secrets in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gnome-keyring")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/NovraDebianExtras.cmake)
include(CPack)
