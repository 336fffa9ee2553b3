# Installs a build into a fresh prefix by the README's install command, then
# builds against that prefix only: a consumer that includes every public
# header, the README's first program and the demo by the README's own
# commands (none of them sets a C++ standard: the package brings it), and
# the task classes MakeTask refuses, each compiled alone.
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
foreach(f install.sh first/CMakeLists.txt first/main.cpp first-build.sh demo-build.sh)
  if(NOT EXISTS ${work}/readme/${f})
    message(FATAL_ERROR "README.md marks no block ${f}")
  endif()
endforeach()

# The install, by the README's command: a Release build (the configure line
# of the README's block says so), installed into the test's prefix. The test
# installs the build it was given, in place of the README's build directory.
file(STRINGS ${work}/readme/install.sh install_lines)
set(install_line "")
foreach(line IN LISTS install_lines)
  if(line MATCHES "^cmake -S " AND NOT line MATCHES "-DCMAKE_BUILD_TYPE=Release( |$)")
    message(FATAL_ERROR "README.md's install block configures no Release build: ${line}")
  endif()
  if(line MATCHES "^cmake --install ")
    set(install_line "${line}")
  endif()
endforeach()
if(NOT install_line MATCHES "^cmake --install ([^ ]+) --prefix DIR$")
  message(FATAL_ERROR "README.md's install block has no line 'cmake --install BUILD --prefix DIR'")
endif()
string(REPLACE "--install ${CMAKE_MATCH_1} " "--install ${BUILD_DIR} " install_line "${install_line}")
string(REPLACE "--prefix DIR" "--prefix ${prefix}" install_line "${install_line}")
separate_arguments(cmd UNIX_COMMAND "${install_line}")
list(REMOVE_AT cmd 0)
execute_process(COMMAND ${CMAKE_COMMAND} ${cmd} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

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

# The installed archives hold plain machine code: no intermediate form of
# link-time optimisation, which would make every program's link optimise the
# library again.
file(GLOB archives ${prefix}/lib*/*.a)
if(NOT build_BUILD_SHARED_LIBS AND NOT archives)
  message(FATAL_ERROR "no static archive installed below ${prefix}")
endif()
foreach(a IN LISTS archives)
  execute_process(COMMAND readelf -S -W ${a} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
  if(sections MATCHES "\\.gnu\\.lto_")
    message(FATAL_ERROR "${a} holds link-time intermediate code (.gnu.lto_ sections)")
  endif()
endforeach()

# A shared front end exports its public API only: the names of
# tavrinrte::api that its headers make public (capitalised, or operators;
# of its helper namespaces only taskdetail::Attach, which the public MakeTask
# templates call), with their type information, vtables, thunks and guard
# variables; none whose signature names a type of the run time (trte::).
# Any other symbol fails the test: the front end's gateway calls, the run
# time's own and those of the libraries inside.
file(GLOB shared_libs ${prefix}/lib*/libtavrinrte_api.so)
if(build_BUILD_SHARED_LIBS AND NOT shared_libs)
  message(FATAL_ERROR "no shared front end installed below ${prefix}")
endif()
foreach(so IN LISTS shared_libs)
  execute_process(COMMAND nm -D -C --defined-only ${so} OUTPUT_VARIABLE syms COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" syms "${syms}")
  set(foreign "")
  set(public 0)
  foreach(line IN LISTS syms)
    # "<address> <type> <name>"; the name may hold spaces.
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
    if(NOT name)
      continue()
    endif()
    string(REGEX REPLACE "^(typeinfo name for |typeinfo for |vtable for |VTT for |guard variable for |construction vtable for [^ ]+-in-|(non-virtual |virtual |covariant return )thunk to )" "" bare "${name}")
    if((bare MATCHES "^tavrinrte::api::([A-Z]|operator)" OR bare MATCHES "^tavrinrte::api::taskdetail::Attach\\(")
       AND NOT name MATCHES "(^|[^A-Za-z0-9_])trte::")
      math(EXPR public "${public} + 1")
    else()
      string(APPEND foreign "  ${name}\n")
    endif()
  endforeach()
  if(foreign)
    message(FATAL_ERROR "${so} exports symbols outside the public API of tavrinrte::api:\n${foreign}")
  endif()
  if(public EQUAL 0)
    message(FATAL_ERROR "${so} exports no symbol of tavrinrte::api")
  endif()
  message(STATUS "${so}: ${public} symbols exported, all of the public API")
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

# Runs the commands of the README block file_ in dir_, one line each: cmake
# (a configure line gets the test's generator, compiler and registry
# settings, and -Werror where werror_ is true; a build line fails on any
# warning it prints, the link's included) or the program built, whose path it
# answers in out_. Each "from to" pair of ARGN replaces a word of the
# README by the test's own (DIR the install prefix, a build directory).
function(run_readme_block file_ dir_ werror_ out_)
  file(STRINGS ${work}/readme/${file_} lines)
  set(program "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *(#|$)")
      continue()
    endif()
    set(pairs ${ARGN})
    while(pairs)
      list(POP_FRONT pairs from to)
      string(REGEX REPLACE "(^|[ =])${from}( |/|$)" "\\1${to}\\2" line "${line}")
    endwhile()
    separate_arguments(cmd UNIX_COMMAND "${line}")
    list(GET cmd 0 tool)
    if(NOT tool STREQUAL "cmake")
      if(program OR NOT tool MATCHES "/")
        message(FATAL_ERROR "README.md's ${file_} runs ${tool}: expected cmake, then at most the program built")
      endif()
      get_filename_component(program ${tool} ABSOLUTE BASE_DIR ${dir_})
      continue()
    endif()
    list(REMOVE_AT cmd 0)
    if(line MATCHES " -S ")
      list(APPEND cmd ${configure_args})
      if(werror_)
        list(APPEND cmd -DTRTE_WERROR=ON)
      endif()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} ${cmd} WORKING_DIRECTORY ${dir_}
      OUTPUT_VARIABLE o ERROR_VARIABLE o RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "README.md's ${file_}: '${line}' failed (${rc}):\n${o}")
    endif()
    if(line MATCHES " --build " AND o MATCHES "[Ww]arning:")
      message(FATAL_ERROR "README.md's ${file_}: '${line}' printed warnings:\n${o}")
    endif()
  endforeach()
  set(${out_} "${program}" PARENT_SCOPE)
endfunction()

build_alone(${SOURCE_DIR}/tests/install/consumer ${work}/consumer)
run_expect(0 out ${work}/consumer/consumer)

# The task classes MakeTask refuses, against the installed headers with the
# build's compiler: each stops at its one static_assert, with its text (after
# the compiler's own error for an override it rejects first).
include(${SOURCE_DIR}/tests/tavrinrte/api/taskshapes_refused.cmake)
set(refused 0)
foreach(list IN ITEMS TRTE_TASK_SHAPES_REFUSED TRTE_TASK_SHAPES_OVERRIDE_REFUSED)
  set(shapes ${${list}})
  while(shapes)
    list(POP_FRONT shapes kind text)
    execute_process(COMMAND ${build_CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${prefix}/include
      -DTRTE_SHAPE_${kind} ${SOURCE_DIR}/tests/tavrinrte/api/taskshapes_refused.cpp
      RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE o)
    if(rc EQUAL 0 OR NOT o MATCHES "${text}" OR o MATCHES "${${list}_FAIL}")
      message(FATAL_ERROR "task shape ${kind} against the installed package: exit ${rc}, expected its "
        "static_assert with \"${text}\" and no other error of the header:\n${o}")
    endif()
    math(EXPR refused "${refused} + 1")
  endwhile()
endforeach()
message(STATUS "task shapes refused by ${build_CMAKE_CXX_COMPILER}: ${refused}, each at its static_assert")

# The first program, by the README's commands, in the directory that holds
# first/: a task, a message and a child, with no bound of its own.
file(READ ${work}/readme/first/CMakeLists.txt first_cmake)
if(NOT first_cmake MATCHES "add_executable\\(([A-Za-z0-9_-]+)")
  message(FATAL_ERROR "the README's first CMakeLists.txt makes no program")
endif()
set(first_name ${CMAKE_MATCH_1})
run_readme_block(first-build.sh ${work}/readme OFF exe DIR ${prefix})
get_filename_component(exe_name "${exe}" NAME)
if(NOT exe_name STREQUAL first_name)
  message(FATAL_ERROR "README.md's first-build.sh runs '${exe}', not the program ${first_name}")
endif()
execute_process(COMMAND timeout 120 ${exe} WORKING_DIRECTORY ${work} RESULT_VARIABLE rc
  OUTPUT_VARIABLE o ERROR_VARIABLE e)
if(NOT rc EQUAL 0 OR NOT o MATCHES "child supplied 6")
  message(FATAL_ERROR "the README's first program: exit ${rc}\n${o}\n${e}")
endif()

# The demo, by the README's commands: run from the repository, with the
# README's prefix and build directory replaced by the test's own.
run_readme_block(demo-build.sh ${SOURCE_DIR} ON unused DIR ${prefix} build-demo ${work}/demo)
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
