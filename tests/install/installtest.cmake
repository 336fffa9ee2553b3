# Installs a build into a fresh prefix, then builds against that prefix only:
# a consumer that includes every public header, the first program of
# README.md, and the demo by the README's own commands. None of them sets a
# C++ standard: the package brings it.
#   cmake -DSOURCE_DIR=<repository> -DBUILD_DIR=<build> -P installtest.cmake
# The compiler, its launcher and the build's settings come from the build's
# cache; everything goes below <build>/installtest. Prints the installed sizes.
foreach(v SOURCE_DIR BUILD_DIR)
  if(NOT ${v})
    message(FATAL_ERROR "installtest.cmake needs -D${v}=...")
  endif()
endforeach()
load_cache(${BUILD_DIR} READ_WITH_PREFIX build_
  CMAKE_CXX_COMPILER CMAKE_CXX_COMPILER_LAUNCHER CMAKE_BUILD_TYPE BUILD_SHARED_LIBS)
set(work ${BUILD_DIR}/installtest)
set(prefix ${work}/prefix)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

# Only the public headers are installed.
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(h IN LISTS installed_headers)
  if(NOT h MATCHES "^tavrinrte/")
    message(FATAL_ERROR "installed header outside include/tavrinrte: ${h}")
  endif()
endforeach()
if(NOT installed_headers)
  message(FATAL_ERROR "no header installed below ${prefix}/include")
endif()

# A shared front end exports its own symbols only.
file(GLOB shared_libs ${prefix}/lib*/libtavrinrte_api.so)
if(build_BUILD_SHARED_LIBS AND NOT shared_libs)
  message(FATAL_ERROR "no shared front end installed below ${prefix}")
endif()
foreach(so IN LISTS shared_libs)
  execute_process(COMMAND nm -D -C --defined-only ${so} OUTPUT_VARIABLE syms COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" syms "${syms}")
  set(foreign "")
  foreach(line IN LISTS syms)
    # "<address> <type> <name>"; the name may hold spaces.
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
    if(name AND NOT name MATCHES "tavrinrte::api::")
      string(APPEND foreign "  ${name}\n")
    endif()
  endforeach()
  if(foreign)
    message(FATAL_ERROR "${so} exports symbols outside tavrinrte::api:\n${foreign}")
  endif()
endforeach()

set(configure_args -G Ninja -DCMAKE_CXX_COMPILER=${build_CMAKE_CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=${build_CMAKE_BUILD_TYPE}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if(build_CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND configure_args -DCMAKE_CXX_COMPILER_LAUNCHER=${build_CMAKE_CXX_COMPILER_LAUNCHER})
endif()

function(build_alone src bin)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${bin} ${configure_args} -DCMAKE_PREFIX_PATH=${prefix}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${bin} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# Runs a program; fails unless it exits with want. Its output goes to out.
function(run_expect want out)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${work} RESULT_VARIABLE rc
    OUTPUT_VARIABLE o ERROR_VARIABLE e)
  if(NOT rc EQUAL want)
    message(FATAL_ERROR "${ARGN}: exit ${rc}, expected ${want}\n${o}\n${e}")
  endif()
  set(${out} "${o}${e}" PARENT_SCOPE)
endfunction()

build_alone(${SOURCE_DIR}/tests/install/consumer ${work}/consumer)
run_expect(0 out ${work}/consumer/consumer)

# The blocks of README.md marked "<!-- extract: NAME -->": the fenced block
# after each marker, written to ${work}/readme/NAME.
file(READ ${SOURCE_DIR}/README.md readme)
string(REGEX MATCHALL "<!-- extract: [^ ]+ -->" markers "${readme}")
if(NOT markers)
  message(FATAL_ERROR "README.md marks no block to extract")
endif()
foreach(m IN LISTS markers)
  string(REGEX REPLACE "<!-- extract: ([^ ]+) -->" "\\1" name "${m}")
  string(FIND "${readme}" "${m}" at)
  string(SUBSTRING "${readme}" ${at} -1 rest)
  # From the line after the opening fence to the closing fence.
  if(NOT rest MATCHES "^[^\n]*\n```[^\n]*\n(.*)$")
    message(FATAL_ERROR "README.md: no fenced block after ${m}")
  endif()
  set(body "${CMAKE_MATCH_1}")
  string(FIND "${body}" "\n```" end)
  if(end LESS 0)
    message(FATAL_ERROR "README.md: the block after ${m} is not closed")
  endif()
  string(SUBSTRING "${body}" 0 ${end} body)
  file(WRITE ${work}/readme/${name} "${body}\n")
endforeach()
foreach(f first/CMakeLists.txt first/main.cpp demo-build.sh)
  if(NOT EXISTS ${work}/readme/${f})
    message(FATAL_ERROR "README.md marks no block ${f}")
  endif()
endforeach()

# The first program: a task, a message and a child, with no bound of its own.
file(READ ${work}/readme/first/CMakeLists.txt first_cmake)
if(NOT first_cmake MATCHES "add_executable\\(([A-Za-z0-9_-]+)")
  message(FATAL_ERROR "the README's first CMakeLists.txt makes no program")
endif()
set(exe ${work}/first/${CMAKE_MATCH_1})
build_alone(${work}/readme/first ${work}/first)
execute_process(COMMAND timeout 120 ${exe} WORKING_DIRECTORY ${work} RESULT_VARIABLE rc
  OUTPUT_VARIABLE o ERROR_VARIABLE e)
if(NOT rc EQUAL 0 OR NOT o MATCHES "child supplied 6")
  message(FATAL_ERROR "the README's first program: exit ${rc}\n${o}\n${e}")
endif()

# The demo, by the README's commands: run from the repository, with the
# README's prefix and build directory replaced by the test's own.
file(STRINGS ${work}/readme/demo-build.sh lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^ *(#|$)")
    continue()
  endif()
  string(REPLACE "=DIR" "=${prefix}" line "${line}")
  string(REPLACE "build-demo" "${work}/demo" line "${line}")
  separate_arguments(cmd UNIX_COMMAND "${line}")
  list(GET cmd 0 tool)
  if(NOT tool STREQUAL "cmake")
    message(FATAL_ERROR "README.md's demo build runs ${tool}, expected cmake only")
  endif()
  list(REMOVE_AT cmd 0)
  if(line MATCHES " -S ")
    list(APPEND cmd ${configure_args} -DTRTE_WERROR=ON)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${cmd} WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(demo ${work}/demo/demo)
run_expect(2 out ${demo} --no-such-option)
if(NOT out MATCHES "usage:")
  message(FATAL_ERROR "demo with a bad option gives no usage:\n${out}")
endif()
run_expect(0 out ${demo} --help)
if(NOT out MATCHES "usage:.*--max-seconds")
  message(FATAL_ERROR "demo --help gives no usage:\n${out}")
endif()
# A whole run, in the test's directory, where its log file goes.
run_expect(0 out ${demo} --max-seconds 60)
if(NOT EXISTS ${work}/tavrinrte-demo.log)
  message(FATAL_ERROR "the demo wrote no tavrinrte-demo.log in the directory it ran in")
endif()

# Installed sizes, for the record.
file(GLOB_RECURSE libs ${prefix}/lib*/*.a ${prefix}/lib*/*.so*)
foreach(f IN LISTS libs ITEMS ${demo} ${exe})
  if(NOT IS_SYMLINK ${f})
    file(SIZE ${f} bytes)
    math(EXPR kib "${bytes} / 1024")
    file(RELATIVE_PATH rel ${work} ${f})
    message(STATUS "installed package (${build_CMAKE_BUILD_TYPE}): ${rel} ${kib} KiB")
  endif()
endforeach()
