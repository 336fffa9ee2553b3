# Install rules and the package: the libraries, the public headers of
# include/tavrinrte (never src/), tavrinrteConfig.cmake with its version file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A static front end needs the run time's archive beside it; a shared one
# holds the run time.
if(BUILD_SHARED_LIBS)
  set(TRTE_INSTALL_TARGETS tavrinrte_api)
  set(TRTE_PACKAGE_SHARED ON)
else()
  set(TRTE_INSTALL_TARGETS tavrinrte_api trte)
  set(TRTE_PACKAGE_SHARED OFF)
endif()
# The package's names inside the tree too, so that the demo builds either way.
foreach(t IN LISTS TRTE_INSTALL_TARGETS)
  if(NOT TARGET tavrinrte::${t})
    add_library(tavrinrte::${t} ALIAS ${t})
  endif()
endforeach()

# A library built with a sanitizer goes only into a program built with it:
# linked with it, and its sources instrumented too, since the linker may keep
# a program's uninstrumented copy of an inline function the library also
# uses (the thread sanitizer then misses that copy's atomics and reports
# races that are none).
foreach(t IN LISTS TRTE_INSTALL_TARGETS)
  if(TRTE_SANITIZE STREQUAL "thread")
    target_compile_options(${t} INTERFACE $<INSTALL_INTERFACE:-fsanitize=thread>)
    target_link_options(${t} INTERFACE $<INSTALL_INTERFACE:-fsanitize=thread>)
  elseif(TRTE_SANITIZE STREQUAL "address")
    target_compile_options(${t} INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
    target_link_options(${t} INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
  endif()
endforeach()

set(TRTE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrinrte)

install(TARGETS ${TRTE_INSTALL_TARGETS} EXPORT tavrinrteTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tavrinrte
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
install(EXPORT tavrinrteTargets
  NAMESPACE tavrinrte::
  DESTINATION ${TRTE_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavrinrteConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tavrinrteConfig.cmake
  INSTALL_DESTINATION ${TRTE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavrinrteConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tavrinrteConfig.cmake ${PROJECT_BINARY_DIR}/tavrinrteConfigVersion.cmake
  DESTINATION ${TRTE_INSTALL_CMAKEDIR})
