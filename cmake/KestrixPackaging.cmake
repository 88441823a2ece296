# Debian packages, made with "cpack -G DEB" in a build configured with
# -DKX_PACKAGING=ON and the prefix /usr (scripts/shipping_linux.sh does it
# inside Debian 11, so that they install there and on every later release):
#
#   kxserver     the reference game server's anti-cheat side
#   kxmaster     the reference master server, with its systemd unit and
#                its settings in /etc/kestrix
#   kxpack       the package maker
#   libkxserver1 the server SDK's shared library (libkxserver.so.1)
#   kestrix-dev  the peer library, the server SDK's static library and its
#                name link, the headers, the CMake package Kestrix, the
#                pkg-config file kestrix-server.pc, the operators' documents
#                and the C sample, and the module the package names
#
# Their version is the project's (the module's).
if(WIN32 OR NOT TARGET kxserver)
  message(FATAL_ERROR "KX_PACKAGING makes the Linux server packages only")
endif()

install(TARGETS kxserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS kxmaster RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT master)
install(TARGETS kxpack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pack)

# The unit under /lib, where systemd looks on Debian 11 as on later ones;
# the settings are the package's configuration files.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kxmaster/kxmaster.service
  DESTINATION /lib/systemd/system COMPONENT master)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kxmaster/kxmaster.conf ${CMAKE_SOURCE_DIR}/packaging/kxmaster/directory.txt
  DESTINATION /etc/kestrix COMPONENT master)

set(kx_components server master pack serverlib dev)
if(EXISTS ${CMAKE_SOURCE_DIR}/LICENSE)
  foreach(component ${kx_components})
    set(name ${component})
    if(component STREQUAL "dev")
      set(name kestrix-dev)
    elseif(component STREQUAL "serverlib")
      set(name libkxserver1)
    else()
      set(name kx${component})
    endif()
    install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${name}
      RENAME copyright COMPONENT ${component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VENDOR "Kestrix")
set(CPACK_PACKAGE_CONTACT "Kestrix maintainers <maintainers@kestrix.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL ${kx_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Programs and the module stripped, as Debian ships them (static libraries
# are left as they are).
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kxserver)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Kestrix reference game server
The anti-cheat side of a game server for the Kestrix client module:
handshake, cvar checks, queries, screenshots and update delivery, driven
by a script of checked steps.")

set(CPACK_DEBIAN_MASTER_PACKAGE_NAME kxmaster)
set(CPACK_COMPONENT_MASTER_DESCRIPTION "Kestrix master server
Answers the client modules' directory queries and sends them the files it
offers in blocks. Runs as the systemd unit kxmaster, as a dynamic user
with a read-only file system; settings in /etc/kestrix/kxmaster.conf.")
set(CPACK_DEBIAN_MASTER_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/kxmaster/conffiles
  ${CMAKE_SOURCE_DIR}/packaging/debian/kxmaster/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/kxmaster/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/kxmaster/postrm)

set(CPACK_DEBIAN_PACK_PACKAGE_NAME kxpack)
set(CPACK_DEBIAN_PACK_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_PACK_DESCRIPTION "Kestrix package maker
Makes the vendor's signing key pair, signed update packages of the client
and agent modules, and their directory records.")

set(CPACK_DEBIAN_SERVERLIB_PACKAGE_NAME libkxserver1)
set(CPACK_DEBIAN_SERVERLIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_SERVERLIB_DESCRIPTION "Kestrix server SDK library
The anti-cheat side of a game server for the Kestrix client module as one
session engine behind a C API (kestrix/server.h): handshake, cvar rules and
violations, queries, screenshots, update delivery and protection scans for
every client, with the bounds of what one client may cost.")

# The CMake package finds zlib and libsodium on the server's machine.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME kestrix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev, libsodium-dev, pkg-config, libkxserver1 (= ${PROJECT_VERSION}-1)")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Kestrix development files
The server SDK (kestrix/server.h, libkxserver, the pkg-config module
kestrix-server, the C sample), the peer library (libkxpeer, libkxcommon)
that a game server or master server embeds to speak with the Kestrix client
module, the headers, the CMake package Kestrix (find_package(Kestrix)), and
the module kxcl.so it names.")

include(CPack)
