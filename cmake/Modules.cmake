# Helpers that keep every module's CMakeLists.txt to a few lines.

# Adds each folder matching the glob (relative to the source root) that has a CMakeLists.txt.
function(vemra_add_subdirectories pattern)
  file(GLOB dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${pattern})
  list(SORT dirs)
  foreach(d ${dirs})
    get_property(seen GLOBAL PROPERTY VEMRA_ADDED_DIRS)
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt AND NOT d IN_LIST seen)
      set_property(GLOBAL APPEND PROPERTY VEMRA_ADDED_DIRS ${d})
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# vemra_module(NAME [DEPS lib...]): a static library of every .cpp/.c in the calling folder.
function(vemra_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vemra_test(NAME [DEPS lib...] [ENV VAR=VALUE...]): one GoogleTest executable of every .cpp in
# the calling folder, registered with CTest.
function(vemra_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;ENV;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} vemra_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${name};${ARG_LABELS}" ENVIRONMENT "${ARG_ENV}")
endfunction()

# vemra_bench(NAME [DEPS lib...]): a Google Benchmark executable of every .cpp in the folder.
function(vemra_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_executable(bench_${name} ${srcs})
    target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} vemra_testsupport benchmark::benchmark)
  endif()
endfunction()

# vemra_fuzzer(NAME SOURCE [DEPS lib...]): a libFuzzer target (clang only).
function(vemra_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(fuzz_${name} ${source})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  add_dependencies(fuzzers fuzz_${name})
endfunction()

include(GoogleTest)
