# Where `cmake --install` puts everything, relative to the prefix. The launcher
# and its providers are programs of this package alone, so they go to
# lib/quilmare literally, as Debian keeps a package's private programs in
# /usr/lib/<package>, never to the multiarch library directory.
set(QUILMARE_PACKAGE_NAME quilmare)
set(QUILMARE_PACKAGE_MAINTAINER "Quilmare <packaging@quilmare.example>")

set(CMAKE_INSTALL_DOCDIR "share/doc/${QUILMARE_PACKAGE_NAME}" CACHE PATH "Documentation (DOCDIR)")
include(GNUInstallDirs)
set(QUILMARE_INSTALL_DIR "lib/quilmare")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS QuilmareLauncher RUNTIME DESTINATION "${QUILMARE_INSTALL_DIR}")

# The local service's provider is the demo provider, under the tunnel bundle
# identifier, which must therefore be a plain file name, as the service
# requires of it.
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

install_jar(quilmare_control DESTINATION "${CMAKE_INSTALL_DATADIR}/java")

# The licence as Debian wants it in every package's documentation directory,
# and the package's own changelog, compressed as Debian keeps it (-n: no name
# or time in the header, so that the same changelog gives the same bytes).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/packaging/changelog")
set(quilmare_license_text "")
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" quilmare_license_lines)
string(REGEX MATCH "Copyright \\(c\\) ([^;]*)\\. All rights reserved\\." quilmare_copyright_line "${quilmare_license_lines}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) <year> <holder>. All rights reserved.\"")
endif()
set(quilmare_copyright "${CMAKE_MATCH_1}")
foreach(line IN LISTS quilmare_license_lines)
  if(line STREQUAL "")
    string(APPEND quilmare_license_text " .\n")
  else()
    string(APPEND quilmare_license_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" quilmare_license_text "${quilmare_license_text}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/copyright.in" "${PROJECT_BINARY_DIR}/packaging/copyright" @ONLY)

file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" quilmare_changelog_head LIMIT_COUNT 1)
if(NOT quilmare_changelog_head MATCHES "^${QUILMARE_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with the entry for ${QUILMARE_PACKAGE_NAME} ${PROJECT_VERSION}")
endif()
find_program(QUILMARE_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  COMMAND "${QUILMARE_GZIP}" -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
  VERBATIM)
add_custom_target(quilmare_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/packaging/changelog.gz")

install(FILES
  "${PROJECT_SOURCE_DIR}/README.md"
  "${PROJECT_BINARY_DIR}/packaging/copyright"
  "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
  DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# A NetworkManager VPN plugin: its program where NetworkManager keeps them,
# its D-Bus system policy `policy`, and its registration, made from
# `name_template`, in lib/NetworkManager/VPN, where NetworkManager looks for
# plugins. The registration names the program as installed, and the prefix is
# known only at install time (`cmake --install --prefix` and cpack choose
# it), so it is written then.
function(quilmare_install_network_manager_plugin program policy name_template)
  install(TARGETS ${program} RUNTIME DESTINATION lib/NetworkManager)
  install(FILES "${policy}" RENAME "${QUILMARE_TUNNEL_BUNDLE_ID}.conf"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/dbus-1/system.d")
  install(CODE "
    set(QUILMARE_TUNNEL_BUNDLE_ID \"${QUILMARE_TUNNEL_BUNDLE_ID}\")
    set(plugin_program \"\${CMAKE_INSTALL_PREFIX}/lib/NetworkManager/$<TARGET_FILE_NAME:${program}>\")
    string(RANDOM LENGTH 12 quilmare_unique)
    set(quilmare_name_dir \"${PROJECT_BINARY_DIR}/packaging/\${quilmare_unique}\")
    configure_file(\"${name_template}\" \"\${quilmare_name_dir}/${QUILMARE_TUNNEL_BUNDLE_ID}.name\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/NetworkManager/VPN\" TYPE FILE
         FILES \"\${quilmare_name_dir}/${QUILMARE_TUNNEL_BUNDLE_ID}.name\")
    file(REMOVE_RECURSE \"\${quilmare_name_dir}\")")
endfunction()

install(TARGETS quilmare-network-manager LIBRARY DESTINATION "${QUILMARE_INSTALL_DIR}/modules")
quilmare_install_network_manager_plugin(nm-quilmare-service "${QUILMARE_NM_PLUGIN_POLICY_FILE}"
  "${PROJECT_SOURCE_DIR}/demo/network_manager_plugin/nm-quilmare-service.name.in")

include("${CMAKE_CURRENT_LIST_DIR}/DebianPackage.cmake")
