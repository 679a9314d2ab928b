# SPDX-License-Identifier: Apache-2.0
# Helpers shared by every family's CMakeLists.txt, so that adding a family,
# a test program, a benchmark or a fuzz target is one call.

# Applies VARNEL_SANITIZE ("address;undefined" or "thread") to everything built.
function(varnel_setup_sanitizers)
  if(NOT VARNEL_SANITIZE)
    return()
  endif()
  string(REPLACE ";" "," _san "${VARNEL_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endfunction()

# Compile options for every object of libvarnel.so. An exported function is
# interposable by default, so the compiler may neither inline it nor call it
# directly from another function of the module; with this flag it may, and calls
# inside the module cost what they cost in a static build. (The matching link
# option, -Bsymbolic-functions, is set on the module itself.)
function(varnel_module_objects target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  endif()
  target_compile_definitions(${target} PRIVATE VARNEL_BUILDING_MODULE=1)
endfunction()

# varnel_add_family(<family> SOURCES a.cpp b.cpp)
# Declares the OBJECT library varnel_<family>; libvarnel.so takes its objects.
function(varnel_add_family family)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(varnel_${family} OBJECT ${ARG_SOURCES})
  target_link_libraries(varnel_${family} PUBLIC varnel_base_common ${ARG_LIBS})
  varnel_module_objects(varnel_${family})
endfunction()

# varnel_add_test(<name> SOURCES ... [LIBS ...] [LABELS <label>] [TIMEOUT <seconds>])
# A GoogleTest program whose cases are registered with CTest one by one, each with
# the program's label (none when none is given) and timeout (300 s by default).
# LIBS usually lists the family objects it tests (varnel_parcel varnel_refbase).
function(varnel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} varnel_test_common GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # PROPERTIES is a flat list of name-value pairs, passed on through generated files:
  # an empty value vanishes from it and shifts every pair after it (TIMEOUT became a
  # label), and a list value does not survive as one value, hence one label at most.
  set(_properties TIMEOUT ${ARG_TIMEOUT})
  list(LENGTH ARG_LABELS _label_count)
  if(_label_count GREATER 1)
    message(FATAL_ERROR "varnel_add_test(${name}): one label at most, not '${ARG_LABELS}'")
  elseif(_label_count EQUAL 1)
    list(APPEND _properties LABELS ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${_properties})
  # What was declared, for tests/tools/check_test_properties.cmake to compare with what
  # CTest gives every case of the program.
  file(WRITE ${CMAKE_BINARY_DIR}/test-declarations/${name}.cmake
       "set(declared_labels \"${ARG_LABELS}\")\nset(declared_timeout ${ARG_TIMEOUT})\n")
endfunction()

# varnel_add_bench(<name> SOURCES ... [LIBS ...])
# LIBS is varnel: a benchmark calls the shipped module as a user links it, so
# that what it measures includes how calls into and inside the module bind.
function(varnel_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# varnel_add_fuzzer(<name> SOURCES ... [LIBS ...])
# A libFuzzer target, run by ctest for VARNEL_FUZZ_SECONDS over a scratch corpus
# seeded from fuzz/corpus/<name> (the regressions kept in the repository).
function(varnel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(_corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set(_scratch ${CMAKE_BINARY_DIR}/fuzz-scratch/${name})
  file(MAKE_DIRECTORY ${_corpus} ${_scratch})
  add_test(NAME fuzz.${name}
           COMMAND ${name} -max_total_time=${VARNEL_FUZZ_SECONDS} -timeout=20 -rss_limit_mb=2048
                   -print_final_stats=1 ${_scratch} ${_corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
