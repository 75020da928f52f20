# Replays every fuzz target once over its committed corpus and reproducers
# (tests/fuzz/corpus/<target> and tests/fuzz/repro/<target>): a few seconds,
# deterministic, no fuzzing; the long runs are scripts/fuzz.  The targets
# are built by clang with libFuzzer in a tree of their own (<build>/fuzz);
# when this machine's clang cannot build them the replay is left out with a
# note.  The sanitizer builds leave the replay to the normal one, as the
# targets carry their own sanitizers.
if(NUVRA_SANITIZE OR NUVRA_TSAN)
  return()
endif()

if(NOT DEFINED NUVRA_FUZZ_REPLAY)
  find_program(NUVRA_CLANG NAMES clang)
  find_program(NUVRA_CLANGXX NAMES clang++)
  set(replay_ok OFF)
  if(NUVRA_CLANG AND NUVRA_CLANGXX)
    set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
    file(MAKE_DIRECTORY ${probe_dir})
    file(WRITE ${probe_dir}/probe.cc
         "#include <cstddef>\n#include <cstdint>\n"
         "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
    execute_process(
      COMMAND ${NUVRA_CLANGXX} -fsanitize=fuzzer,address,undefined probe.cc -o probe
      WORKING_DIRECTORY ${probe_dir} RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(replay_ok ON)
    endif()
    file(REMOVE_RECURSE ${probe_dir})
  endif()
  set(NUVRA_FUZZ_REPLAY ${replay_ok} CACHE BOOL "Build the fuzz targets and replay their corpora")
endif()
if(NOT NUVRA_FUZZ_REPLAY)
  message(STATUS "clang with libFuzzer not found: the fuzz corpora are not replayed")
  return()
endif()

include(ExternalProject)
ExternalProject_Add(fuzz_targets
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
  CMAKE_GENERATOR Ninja
  # Without optimisation: the replay runs each input once, and the tree
  # builds in half the time.
  CMAKE_ARGS -DNUVRA_FUZZ=ON -DCMAKE_C_COMPILER=${NUVRA_CLANG}
             -DCMAKE_CXX_COMPILER=${NUVRA_CLANGXX} -DCMAKE_BUILD_TYPE=Debug
  INSTALL_COMMAND ""
  BUILD_ALWAYS TRUE)

file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cc)
foreach(source IN LISTS fuzz_sources)
  get_filename_component(name ${source} NAME_WE)
  add_test(NAME fuzz_replay.${name}
    COMMAND ${NUVRA_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/replay.py
            ${CMAKE_BINARY_DIR}/fuzz/fuzz-bin/${name}
            ${CMAKE_CURRENT_LIST_DIR}/corpus/${name} ${CMAKE_CURRENT_LIST_DIR}/repro/${name})
  set_tests_properties(fuzz_replay.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
endforeach()
