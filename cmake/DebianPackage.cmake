# `cpack -G DEB` in the build directory makes the Debian package of what
# `cmake --install` lays out, installed under /usr.
set(CPACK_PACKAGE_NAME "${QUILMARE_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUILMARE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the Quilmare desktop VPN client")
set(CPACK_PACKAGE_DESCRIPTION
    "QuilmareLauncher starts the Quilmare desktop VPN client: it runs the\n\
client's JVM application as its child, takes the start and stop commands\n\
on a local control socket, and has the VPN configuration service save and\n\
start the tunnel. The package holds the launcher and its local tunnel\n\
provider in /usr/lib/quilmare and the Java control client in\n\
/usr/share/java. A JVM application installs its Quilmare-jvm in\n\
/usr/lib/quilmare.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# NetworkManager only recommended: without it, or without the system bus it
# talks over, the launcher runs its tunnels with the embedded local service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "network-manager, dbus-system-bus | dbus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
