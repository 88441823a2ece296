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
