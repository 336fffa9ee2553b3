# Installs the built libraries into a fresh prefix, then configures, builds and
# runs a consumer project that finds the package in that prefix only.
# The demo is built the same way, alone against the prefix; it must answer a
# bad option with exit status 2 and run through with exit status 0.
# Variables: BUILD_DIR PREFIX CONSUMER_SRC CONSUMER_BIN CONSUMER_EXE DEMO_SRC
# DEMO_BIN CXX LAUNCHER.
file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BIN} ${DEMO_BIN})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Only the public headers are installed.
file(GLOB_RECURSE installed_headers RELATIVE ${PREFIX}/include ${PREFIX}/include/*)
foreach(h IN LISTS installed_headers)
  if(NOT h MATCHES "^tavrinrte/")
    message(FATAL_ERROR "installed header outside include/tavrinrte: ${h}")
  endif()
endforeach()
if(NOT installed_headers)
  message(FATAL_ERROR "no header installed below ${PREFIX}/include")
endif()

set(launcher "")
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
function(build_alone src bin)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${bin} -G Ninja
      -DCMAKE_CXX_COMPILER=${CXX} ${launcher}
      -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${bin} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

build_alone(${CONSUMER_SRC} ${CONSUMER_BIN})
execute_process(COMMAND ${CONSUMER_BIN}/${CONSUMER_EXE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CONSUMER_EXE} exited with ${rc}")
endif()

build_alone(${DEMO_SRC} ${DEMO_BIN})
execute_process(COMMAND ${DEMO_BIN}/demo --no-such-option RESULT_VARIABLE rc
  OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "usage:")
  message(FATAL_ERROR "demo with a bad option: exit ${rc}, stderr: ${err}")
endif()

# A whole run, in its build directory, where its log file goes.
execute_process(COMMAND ${DEMO_BIN}/demo --max-seconds 60 WORKING_DIRECTORY ${DEMO_BIN}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "demo run: exit ${rc}\n${out}\n${err}")
endif()
