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
