# Fuzz targets, defined once for both builds that make them:
#
# - the ordinary build (any compiler, no option): each target is linked with
#   the replay driver (testing/fuzz_replay.c), a main() that runs every file
#   of its seed corpus once, and that run is a CTest test named
#   fuzz_<target>; a target that stops building, or whose own check has gone
#   stale, fails ./scripts/test;
# - the fuzz build (clang, -DVRT_FUZZ=ON): each target is a libFuzzer program,
#   and the libraries it reaches are built with the fuzzer's coverage (see
#   vrt_fuzz_instrument) for long runs started by hand:
#
#     CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVRT_FUZZ=ON \
#         -DVRT_SANITIZE=ON -DVRT_BUILD_TESTS=OFF -DVRT_BUILD_BENCH=OFF
#     cmake --build build-fuzz --target <target> -j3
#     mkdir -p scratch && ./build-fuzz/<folder>/<target> -max_total_time=300 scratch <folder>/corpus/<target>
#
#   (libFuzzer adds what it finds to the first folder: keep the committed
#   seeds second.)
#
# vrt_fuzz_target(<name> SOURCES <files>... [LIBRARIES <libs>...]
#                 [CORPUS <folders>...] [FIXTURES <fixtures>...])
#   CORPUS defaults to the folder corpus/<name> beside the calling
#   CMakeLists.txt; FIXTURES names CTest fixtures that write a corpus at test
#   time (the libraries' seed writers), which the replay test then needs.

if(VRT_FUZZ AND NOT (CMAKE_C_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  message(FATAL_ERROR "VRT_FUZZ needs clang (CC=clang CXX=clang++)")
endif()

# Whether the fuzz folders have anything to define in this build.
if(VRT_FUZZ OR VRT_BUILD_TESTS)
  set(VRT_FUZZ_TARGETS ON)
else()
  set(VRT_FUZZ_TARGETS OFF)
endif()

# Where the test-time seed writers put their corpora.
set(VRT_FUZZ_GENERATED_CORPUS ${CMAKE_BINARY_DIR}/fuzz-corpus)

function(vrt_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 FZ "" "" "SOURCES;LIBRARIES;CORPUS;FIXTURES")
  if(NOT FZ_CORPUS)
    set(FZ_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  endif()
  add_executable(${name} ${FZ_SOURCES})
  target_link_libraries(${name} PRIVATE ${FZ_LIBRARIES})
  if(VRT_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  target_link_libraries(${name} PRIVATE vrt_fuzz_replay)
  # Compiled as the test programs are: light optimisation, line tables.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1>)
  add_test(NAME fuzz_${name} COMMAND ${name} ${FZ_CORPUS})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz)
  if(FZ_FIXTURES)
    set_tests_properties(fuzz_${name} PROPERTIES FIXTURES_REQUIRED "${FZ_FIXTURES}")
  endif()
endfunction()

# The fuzzer's coverage in the code of library targets that fuzz targets
# reach (object libraries of the fuzz build alone).
function(vrt_fuzz_instrument)
  if(VRT_FUZZ)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  endif()
endfunction()

# Shared libraries that fuzz targets reach through a static archive are built
# with the sanitizers in the fuzz build, and their strict link does not take
# clang's sanitizer runtime: there their sanitizer symbols come from the fuzz
# program instead, so their --no-undefined goes.
function(vrt_fuzz_allow_runtime_from_program)
  if(NOT VRT_FUZZ)
    return()
  endif()
  foreach(lib IN LISTS ARGN)
    get_target_property(opts ${lib} LINK_OPTIONS)
    if(opts)
      list(REMOVE_ITEM opts -Wl,--no-undefined)
      set_target_properties(${lib} PROPERTIES LINK_OPTIONS "${opts}")
    endif()
  endforeach()
endfunction()

# A seed writer of a library's tests run as a CTest fixture: it writes its
# corpora under VRT_FUZZ_GENERATED_CORPUS before the replay tests that need
# them (only in the ordinary build, where the tests are built).
function(vrt_fuzz_seed_writer program)
  if(VRT_FUZZ OR NOT TARGET ${program})
    return()
  endif()
  add_test(NAME fuzz_seeds_${program} COMMAND ${program} ${VRT_FUZZ_GENERATED_CORPUS})
  set_tests_properties(fuzz_seeds_${program} PROPERTIES FIXTURES_SETUP ${program} LABELS fuzz)
endfunction()
