# Shared compile settings for every target of the project.
add_library(zv_options INTERFACE)
target_compile_options(zv_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough)
if(ZV_WERROR)
  target_compile_options(zv_options INTERFACE -Werror)
endif()
if(ZV_SANITIZE)
  # -O1: the instrumented suite runs several times faster than at -O0 and the
  # reports keep their lines; the sanitizers find the same faults. GCC 12 at -O1
  # with ASan reports std::regex's inner std::function as maybe-uninitialized
  # (a false positive inside libstdc++), so that one warning stays a warning there.
  target_compile_options(zv_options INTERFACE -O1 -fsanitize=address,undefined
                                              -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                                              -Wno-error=maybe-uninitialized)
  target_link_options(zv_options INTERFACE -fsanitize=address,undefined)
endif()

# zv_add_layer(NAME SOURCES ... DEPENDS ...): one static library of the core.
function(zv_add_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE zv_options)
endfunction()

# zv_add_test(NAME SOURCES ... DEPENDS ...): one GoogleTest executable, registered with CTest:
# one CTest test per test case in the normal build; one per executable under the
# sanitizers, where starting an instrumented process for each case (and listing
# the cases at build time) costs more than the cases themselves.
function(zv_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gtest_main zv_options)
  if(ZV_SANITIZE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# zv_add_node_tests(PREFIX [WORKING_DIRECTORY DIR] [ENVIRONMENT VAR=VALUE...]):
# one CTest test PREFIX.<name> for each <name>.test.js beside the calling
# CMakeLists.txt, run by node's test runner; the list is taken anew whenever a
# file is added or removed.
function(zv_add_node_tests prefix)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "ENVIRONMENT" ${ARGN})
  find_program(ZV_NODE node REQUIRED)
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  endif()
  file(GLOB test_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.test.js)
  foreach(test_file IN LISTS test_files)
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME ${prefix}.${test_name}
             COMMAND ${ZV_NODE} --test ${test_file}
             WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY})
    set_tests_properties(${prefix}.${test_name} PROPERTIES
      LABELS ${prefix}
      TIMEOUT 300
      ENVIRONMENT "${ARG_ENVIRONMENT}")
  endforeach()
endfunction()
