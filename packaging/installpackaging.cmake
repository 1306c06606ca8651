# Runs at install time (see CMakeLists.txt beside it).
function(pharolux_full_dir relative result)
    if(IS_ABSOLUTE "${relative}")
        set(${result} "${relative}" PARENT_SCOPE)
    else()
        set(${result} "${CMAKE_INSTALL_PREFIX}/${relative}" PARENT_SCOPE)
    endif()
endfunction()

pharolux_full_dir("${PHAROLUX_INSTALL_BINDIR}" CMAKE_INSTALL_FULL_BINDIR)
pharolux_full_dir("${PHAROLUX_INSTALL_DATADIR}" datadir)

set(generated "${PHAROLUX_PACKAGING_BINARY_DIR}/install")
configure_file("${PHAROLUX_PACKAGING_SOURCE_DIR}/pharolux-config.desktop" "${generated}/pharolux-config.desktop" @ONLY)
configure_file("${PHAROLUX_PACKAGING_SOURCE_DIR}/pharolux-daemon.service" "${generated}/pharolux-daemon.service" @ONLY)
configure_file("${PHAROLUX_PACKAGING_SOURCE_DIR}/pharolux-console.desktop" "${generated}/pharolux-console.desktop" @ONLY)
configure_file("${PHAROLUX_PACKAGING_SOURCE_DIR}/pharolux-console-autostart.desktop"
               "${generated}/autostart/pharolux-console.desktop" @ONLY)

# file(INSTALL) honours DESTDIR and records the files in the install manifest.
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE
     FILES "${generated}/pharolux-config.desktop" "${generated}/pharolux-console.desktop")
# XDG autostart entries are read from $XDG_CONFIG_DIRS/autostart, /etc/xdg
# for a system's prefix /usr; under any other prefix, beside it.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(autostartdir "/etc/xdg/autostart")
else()
    set(autostartdir "${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart")
endif()
file(INSTALL DESTINATION "${autostartdir}" TYPE FILE FILES "${generated}/autostart/pharolux-console.desktop")
# systemd looks for user units in lib/systemd/user, never in a multiarch libdir.
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user" TYPE FILE FILES "${generated}/pharolux-daemon.service")
