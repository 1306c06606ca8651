# The Debian package of the programs, made with CPack from the install rules:
#   cpack --config build/CPackConfig.cmake   (scripts/package does this)
# Runtime dependencies come from the programs themselves (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pharolux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pharolux developers <pharolux@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "alarm notifier for EPICS detector control systems")
# CPack puts the summary above this text as the synopsis line.
set(CPACK_PACKAGE_DESCRIPTION "pharolux-daemon subscribes to the alarm topic of an ActiveMQ broker, on which
the alarm server publishes the alarm state of every EPICS process variable.
Once an alarm has stood unacknowledged for its delay, it alerts people with a
desktop notification, an e-mail listing the process variables, and a flash
light switched through a relay on a serial line. It runs as a systemd user
service. pharolux-console shows the alarms on the operator's desktop: a tray
icon that turns red, the list of what stands and an alarm clip with sound.
pharolux-config edits their settings; pharolux-publish publishes a test
alarm as the alarm server does, for a test topic or a test setup.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# OpenSSL is opened at run time for an ssl:// broker, where dpkg-shlibdeps
# cannot see it; the soname is that of the headers the client is built with.
string(REGEX MATCH "^[0-9]+" openssl_major "${OPENSSL_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl${openssl_major}")
# What the binaries cannot tell: where notifications and icons come from.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session, breeze-icon-theme | adwaita-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The console's autostart entry is the one file under /etc: a local change
# to it survives an upgrade.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/debian/conffiles "/etc/xdg/autostart/pharolux-console.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/debian/conffiles)
set(CPACK_STRIP_FILES ON)
include(CPack)
