# cmake --install: the module, the headers a host or a server compiles
# against, and the peer library as the CMake package "Kestrix":
#
#   find_package(Kestrix REQUIRED)
#   target_link_libraries(my_server PRIVATE Kestrix::kxpeer)
#
# Targets: Kestrix::kxpeer (the game server's side, with its headers
# kxpeer/*.h and kestrix/*.h), Kestrix::headers (the host header alone),
# Kestrix::kxcommon (pulled in by kxpeer). Kestrix_MODULE is the installed
# module's path. Nothing of src/ is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrix)

# The package's version is the module's (the project version: 1.289).
set(KX_PACKAGE_VERSION ${PROJECT_VERSION})

# The module is loaded from its file, never linked: it is installed as a
# file whose path the package names, not as a target.
install(TARGETS kxcl
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev)
if(WIN32)
  set(KX_MODULE_INSTALL_PATH ${CMAKE_INSTALL_BINDIR}/kxcl${CMAKE_SHARED_LIBRARY_SUFFIX})
else()
  set(KX_MODULE_INSTALL_PATH ${CMAKE_INSTALL_LIBDIR}/kxcl${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/kestrix
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")

add_library(kxheaders INTERFACE)
target_include_directories(kxheaders INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(kxheaders PROPERTIES EXPORT_NAME headers)
set(KX_EXPORTED_TARGETS kxheaders kxcommon)

if(TARGET kxpeer)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/peer/include/kxpeer
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev FILES_MATCHING PATTERN "*.h")
  list(APPEND KX_EXPORTED_TARGETS kxpeer)
endif()

# The server SDK: libkxserver.so.1 for the runtime package, its name link,
# the static library, the pkg-config file kestrix-server.pc and the C API's
# docs and sample for the -dev one.
if(TARGET kxserver_c)
  install(TARGETS kxserver_c EXPORT KestrixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT serverlib NAMELINK_COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT serverlib
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  list(APPEND KX_EXPORTED_TARGETS kxserver_c_static)
  if(KX_SANITIZE)
    set(KX_PC_SANITIZE "-fsanitize=address,undefined")
  else()
    set(KX_PC_SANITIZE "")
  endif()
  if(SODIUM_INCLUDE_DIR AND SODIUM_LIBRARY)
    set(KX_PC_SODIUM "-lsodium")
  else()
    set(KX_PC_SODIUM "")
  endif()
  # The prefix is found from the file's own place, so an installed tree
  # (or an unpacked .deb) may move.
  file(RELATIVE_PATH KX_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" KX_PC_UP "${KX_PC_UP}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/kestrix-server.pc.in ${CMAKE_BINARY_DIR}/cmake/kestrix-server.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/cmake/kestrix-server.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/operating.md ${CMAKE_SOURCE_DIR}/docs/protocol.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrix-dev COMPONENT dev)
  if(EXISTS ${CMAKE_SOURCE_DIR}/examples/server_c)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/server_c
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrix-dev/examples COMPONENT dev)
  endif()
endif()

# Libraries built with the sanitizers need their runtime in whatever links
# them; the targets here get it from the build's own flags.
if(KX_SANITIZE)
  foreach(target kxcommon kxpeer kxserver_c kxserver_c_static)
    if(TARGET ${target})
      target_link_options(${target} INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
    endif()
  endforeach()
endif()

install(TARGETS ${KX_EXPORTED_TARGETS} EXPORT KestrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT KestrixTargets NAMESPACE Kestrix:: FILE KestrixTargets.cmake
  DESTINATION ${KX_INSTALL_CMAKEDIR} COMPONENT dev)

# The config file finds libsodium again only when the peer was built with it
# (peer/CMakeLists.txt makes Kestrix::sodium then).
if(TARGET kxpeer AND SODIUM_INCLUDE_DIR AND SODIUM_LIBRARY)
  set(KX_PACKAGE_WITH_SODIUM ON)
else()
  set(KX_PACKAGE_WITH_SODIUM OFF)
endif()
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/KestrixConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/KestrixConfig.cmake
  INSTALL_DESTINATION ${KX_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR KX_MODULE_INSTALL_PATH)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/KestrixConfigVersion.cmake
  VERSION ${KX_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/KestrixConfig.cmake ${CMAKE_BINARY_DIR}/cmake/KestrixConfigVersion.cmake
  DESTINATION ${KX_INSTALL_CMAKEDIR} COMPONENT dev)
