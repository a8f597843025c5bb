# Helpers that keep each folder's CMakeLists short: sources are found by
# name, so adding a file pair needs no build edit.
#   foo.cc        part of the folder's library or program
#   foo_test.cc   one GoogleTest program, run by CTest
#   foo_fuzz.cc   one libFuzzer target (LUMORA_FUZZ with clang)

# Sources of DIR (recursively) that are neither tests, fuzzers nor mains.
function(lumora_collect_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cc")
  list(FILTER all EXCLUDE REGEX "_(test|fuzz|bench)\\.cc$")
  list(FILTER all EXCLUDE REGEX "/main\\.cc$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# One test program per *_test.cc under DIR, linked with LIBS.
function(lumora_add_tests dir)
  if(NOT LUMORA_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${dir}/*_test.cc")
  foreach(src IN LISTS tests)
    get_filename_component(name "${src}" NAME_WE)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    string(REGEX REPLACE "[/.]" "_" target "${rel}")
    string(REGEX REPLACE "_cc$" "" target "${target}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      # One variable per property: a list in ENVIRONMENT loses all but its
      # first item on the way through test discovery.
      PROPERTIES ENVIRONMENT "LUMORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                 ENVIRONMENT_MODIFICATION "LUMORA_BINARY_DIR=set:${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()

# One libFuzzer program per *_fuzz.cc under DIR.
function(lumora_add_fuzzers dir)
  if(NOT LUMORA_FUZZ)
    return()
  endif()
  file(GLOB_RECURSE fuzzers CONFIGURE_DEPENDS "${dir}/*_fuzz.cc")
  foreach(src IN LISTS fuzzers)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${name} PRIVATE ${ARGN})
  endforeach()
endfunction()

# The allocator of the services; off for sanitizer builds.
function(lumora_link_allocator target)
  if(LUMORA_TCMALLOC AND TCMALLOC_FOUND)
    target_link_libraries(${target} PRIVATE PkgConfig::TCMALLOC)
    target_compile_definitions(${target} PRIVATE LUMORA_WITH_TCMALLOC=1)
  endif()
endfunction()
