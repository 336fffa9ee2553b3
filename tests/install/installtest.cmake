# Installs the built libraries into a fresh prefix, then configures, builds and
# runs a consumer project that finds the package in that prefix only.
# Variables: BUILD_DIR PREFIX CONSUMER_SRC CONSUMER_BIN CXX LAUNCHER RUN_ARGS.
file(REMOVE_RECURSE ${PREFIX} ${CONSUMER_BIN})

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
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SRC} -B ${CONSUMER_BIN} -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX} ${launcher}
    -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${CONSUMER_BIN}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CONSUMER_BIN}/${CONSUMER_EXE} ${RUN_ARGS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${CONSUMER_EXE} exited with ${rc}")
endif()
