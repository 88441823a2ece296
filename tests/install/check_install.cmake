# Installs the build into a fresh prefix, checks that only public headers
# went there, then configures, builds and runs the consumer project against
# that prefix alone. Run as cmake -DKX_SETTINGS=<file> -P check_install.cmake.
include(${KX_SETTINGS})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "FAIL ${what} (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${KX_WORK_DIR}/prefix)
set(consumer_build ${KX_WORK_DIR}/consumer)
file(REMOVE_RECURSE ${KX_WORK_DIR})
file(MAKE_DIRECTORY ${KX_WORK_DIR})

run("cmake --install" ${CMAKE_COMMAND} --install ${KX_BUILD_DIR} --prefix ${prefix})

# Only the public headers: include/kestrix and include/kxpeer.
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/*)
if(NOT installed_headers)
  message(FATAL_ERROR "FAIL no header was installed")
endif()
foreach(header ${installed_headers})
  if(NOT header MATCHES "^(kestrix|kxpeer)/[^/]+\\.h$")
    message(FATAL_ERROR "FAIL include/${header} is installed but is not a public header")
  endif()
endforeach()

set(configure_args -S ${KX_CONSUMER_DIR} -B ${consumer_build} -G ${KX_GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DKX_EXPECTED_PREFIX=${prefix}
  -DCMAKE_CXX_COMPILER=${KX_CXX_COMPILER}
  "-DCMAKE_CXX_FLAGS=${KX_CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${KX_EXE_LINKER_FLAGS}"
  -DCMAKE_BUILD_TYPE=${KX_BUILD_TYPE})
if(KX_MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${KX_MAKE_PROGRAM})
endif()
if(KX_LIBRARY_ARCHITECTURE)
  list(APPEND configure_args -DCMAKE_LIBRARY_ARCHITECTURE=${KX_LIBRARY_ARCHITECTURE})
endif()
run("configuring the consumer" ${CMAKE_COMMAND} ${configure_args})
run("building the consumer" ${CMAKE_COMMAND} --build ${consumer_build})

run("running the consumer" ${KX_EMULATOR} ${consumer_build}/kx_consumer)
message("${run_output}")

# The server SDK from C: once through find_package(Kestrix), once with
# nothing but pkg-config's flags, as a C operator's Makefile would.
set(server_build ${KX_WORK_DIR}/server_consumer)
set(server_args -S ${KX_SERVER_CONSUMER_DIR} -B ${server_build} -G ${KX_GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER=${KX_C_COMPILER}
  "-DCMAKE_C_FLAGS=${KX_C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${KX_EXE_LINKER_FLAGS}" -DCMAKE_BUILD_TYPE=${KX_BUILD_TYPE})
if(KX_MAKE_PROGRAM)
  list(APPEND server_args -DCMAKE_MAKE_PROGRAM=${KX_MAKE_PROGRAM})
endif()
if(KX_LIBRARY_ARCHITECTURE)
  list(APPEND server_args -DCMAKE_LIBRARY_ARCHITECTURE=${KX_LIBRARY_ARCHITECTURE})
endif()
run("configuring the C consumer" ${CMAKE_COMMAND} ${server_args})
run("building the C consumer" ${CMAKE_COMMAND} --build ${server_build})
run("running the C consumer" ${KX_EMULATOR} ${server_build}/kx_server_consumer)
message("${run_output}")

find_program(pkg_config pkg-config)
if(NOT pkg_config)
  message(FATAL_ERROR "FAIL pkg-config not found (Debian: pkg-config)")
endif()
set(ENV{PKG_CONFIG_PATH} ${prefix}/${KX_INSTALL_LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${KX_INSTALL_LIBDIR}/pkgconfig)
run("pkg-config kestrix-server" ${pkg_config} --cflags --libs kestrix-server)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(c_flags UNIX_COMMAND "${KX_C_FLAGS}")
run("building the C consumer with pkg-config" ${KX_C_COMPILER} ${c_flags} -std=c99 -pedantic -Wall -Wextra -Werror
  ${KX_SERVER_CONSUMER_DIR}/main.c ${pc_flags} -Wl,-rpath,${prefix}/${KX_INSTALL_LIBDIR} -o ${KX_WORK_DIR}/kx_server_pc)
run("running the C consumer built with pkg-config" ${KX_EMULATOR} ${KX_WORK_DIR}/kx_server_pc)
message("${run_output}")
