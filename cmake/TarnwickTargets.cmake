# Helpers every directory uses to declare its targets.
#
# Target names are the directory path with "/" replaced by "_":
# platform/cli -> platform_cli, internal/app/cli/cmd/common ->
# internal_app_cli_cmd_common.

function(tarnwick_target_name out)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _name "${_rel}")
  set(${out} ${_name} PARENT_SCOPE)
endfunction()

function(tarnwick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TARNWICK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tarnwick_library([NAME name] [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Without SOURCES it takes every *.cpp of the directory that is not a test.
# Headers sit beside the sources and are included by their path from the
# project root: #include "platform/cli/cli.h".
function(tarnwick_library)
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_NAME)
    set(_name ${A_NAME})
  else()
    tarnwick_target_name(_name)
  endif()
  if(NOT A_SOURCES)
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER _srcs EXCLUDE REGEX "_test\\.cpp$")
    set(A_SOURCES ${_srcs})
  endif()
  if(A_SOURCES)
    add_library(${_name} STATIC ${A_SOURCES})
    target_include_directories(${_name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${_name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    tarnwick_warnings(${_name})
  else()
    add_library(${_name} INTERFACE)
    target_include_directories(${_name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${_name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# tarnwick_tests([NAME name] [SOURCES ...] [DEPS ...])
# One GoogleTest executable from the directory's *_test.cpp files, each test
# registered with ctest.
function(tarnwick_tests)
  if(NOT TARNWICK_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(A_NAME)
    set(_name ${A_NAME})
  else()
    tarnwick_target_name(_name)
    set(_name ${_name}_test)
  endif()
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  add_executable(${_name} ${A_SOURCES})
  target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${_name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  tarnwick_warnings(${_name})
  # Tests find the source tree through this path, not the working directory,
  # so a test binary also runs when started by hand from the build folder.
  target_compile_definitions(${_name} PRIVATE TARNWICK_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${_name} DISCOVERY_MODE PRE_TEST)
endfunction()
