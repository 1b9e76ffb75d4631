# SPDX-License-Identifier: Apache-2.0
# Where `cmake --install` puts everything, relative to the prefix. The launcher
# and its providers are programs of this package alone, so they go to
# lib/quilmare literally, as Debian keeps a package's private programs in
# /usr/lib/<package>, never to the multiarch library directory.
include(GNUInstallDirs)
set(QUILMARE_INSTALL_DIR "lib/quilmare")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The product: the launcher, its NetworkManager service (QUILMARE_NETWORK_MANAGER),
# its manual page and the Java control client (QUILMARE_JAVA).
install(TARGETS QuilmareLauncher RUNTIME DESTINATION "${QUILMARE_INSTALL_DIR}")
if(QUILMARE_NETWORK_MANAGER)
  install(TARGETS quilmare-network-manager LIBRARY DESTINATION "${QUILMARE_INSTALL_DIR}/modules")
endif()
install(FILES "${PROJECT_SOURCE_DIR}/docs/QuilmareLauncher.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
if(QUILMARE_JAVA)
  install_jar(quilmare_control DESTINATION "${CMAKE_INSTALL_DATADIR}/java")
  install(DIRECTORY "${PROJECT_BINARY_DIR}/client/api/" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quilmare-control/api")
endif()

# The demonstration: a provider that runs no tunnel, registered as the local
# service's provider under the tunnel bundle identifier (which must therefore
# be a plain file name, as the service requires of it); the NetworkManager
# plugin that passes no traffic, with its registration and D-Bus policy
# (QUILMARE_NETWORK_MANAGER); and the demo JVM application, whose
# "Quilmare-jvm" lies beside the launcher (QUILMARE_JAVA).
if(NOT QUILMARE_TUNNEL_BUNDLE_ID MATCHES "^[A-Za-z0-9][A-Za-z0-9.-]*$")
  message(FATAL_ERROR "QUILMARE_TUNNEL_BUNDLE_ID must be a bundle identifier (letters, digits, '.' and '-'): "
                      "'${QUILMARE_TUNNEL_BUNDLE_ID}'")
endif()
# install(PROGRAMS) can rename but does not strip, so the provider is
# stripped here as install(TARGETS) strips the others.
set(quilmare_installed_provider "${QUILMARE_INSTALL_DIR}/PlugIns/${QUILMARE_TUNNEL_BUNDLE_ID}")
install(PROGRAMS "$<TARGET_FILE:demo_provider>"
        DESTINATION "${QUILMARE_INSTALL_DIR}/PlugIns" RENAME "${QUILMARE_TUNNEL_BUNDLE_ID}")
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${quilmare_installed_provider}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
if(QUILMARE_JAVA)
  install(PROGRAMS "${PROJECT_SOURCE_DIR}/demo/jvm/Quilmare-jvm" DESTINATION "${QUILMARE_INSTALL_DIR}")
  install_jar(quilmare_demo DESTINATION "${CMAKE_INSTALL_DATADIR}/quilmare-demo")
endif()

# A NetworkManager VPN plugin: its program and its auth dialog in the libexec
# directory, where the plugins of current NetworkManager releases keep theirs
# (the registration names them, so any path serves every release), its D-Bus
# system policy `policy`, and its registration, made from `name_template`, in
# lib/NetworkManager/VPN, where NetworkManager looks for plugins. The
# registration names the programs as installed, and the prefix is known only
# at install time (`cmake --install --prefix` chooses it), so it is written
# then.
function(quilmare_install_network_manager_plugin program auth_dialog policy name_template)
  install(TARGETS ${program} ${auth_dialog} RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}")
  install(FILES "${policy}" RENAME "${QUILMARE_TUNNEL_BUNDLE_ID}.conf"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/dbus-1/system.d")
  install(CODE "
    set(QUILMARE_TUNNEL_BUNDLE_ID \"${QUILMARE_TUNNEL_BUNDLE_ID}\")
    set(plugin_program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/$<TARGET_FILE_NAME:${program}>\")
    set(editor_plugin \"${quilmare_editor_plugin_name}\")
    set(auth_dialog_program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/$<TARGET_FILE_NAME:${auth_dialog}>\")
    string(RANDOM LENGTH 12 quilmare_unique)
    set(quilmare_name_dir \"${PROJECT_BINARY_DIR}/packaging/\${quilmare_unique}\")
    configure_file(\"${name_template}\" \"\${quilmare_name_dir}/${QUILMARE_TUNNEL_BUNDLE_ID}.name\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/NetworkManager/VPN\" TYPE FILE
         FILES \"\${quilmare_name_dir}/${QUILMARE_TUNNEL_BUNDLE_ID}.name\")
    file(REMOVE_RECURSE \"\${quilmare_name_dir}\")")
endfunction()

# The tunnel's VPN editor plugin and its two editors, in libnm's plugin
# directory, where the registration names the plugin by its file name alone.
set(quilmare_editor_plugin_name "")
if(QUILMARE_NETWORK_MANAGER_EDITOR)
  install(TARGETS quilmare-editor-plugin quilmare-editor-gtk3 quilmare-editor-gtk4
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/NetworkManager")
  set(quilmare_editor_plugin_name "$<TARGET_FILE_NAME:quilmare-editor-plugin>")
endif()

if(QUILMARE_NETWORK_MANAGER)
  quilmare_install_network_manager_plugin(nm-quilmare-service nm-quilmare-auth-dialog "${QUILMARE_NM_PLUGIN_POLICY_FILE}"
    "${PROJECT_SOURCE_DIR}/demo/network_manager_plugin/nm-quilmare-service.name.in")
endif()
