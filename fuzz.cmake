# libFuzzer targets, built with clang by scripts/fuzz in their own build
# directory; each source sits beside the code it fuzzes.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZELTRAK_FUZZ needs clang++ (CXX=clang++)")
endif()

function(zeltrak_fuzzer name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

foreach(format jam squish hudson)
  string(SUBSTRING ${format} 0 1 letter)
  string(TOUPPER ${letter} letter)
  zeltrak_fuzzer(${format}_fuzz ${PROJECT_SOURCE_DIR}/msgbase/base_fuzz.cpp zeltrak_factory)
  target_compile_definitions(${format}_fuzz PRIVATE ZELTRAK_FUZZ_FORMAT="${letter}")
endforeach()
zeltrak_fuzzer(control_file_fuzz ${PROJECT_SOURCE_DIR}/app/control_file_fuzz.cpp zeltrak_app zeltrak_report)
zeltrak_fuzzer(log_scanner_fuzz ${PROJECT_SOURCE_DIR}/app/log_scanner_fuzz.cpp zeltrak_app zeltrak_report)
zeltrak_fuzzer(binkd_scanner_fuzz ${PROJECT_SOURCE_DIR}/app/binkd_scanner_fuzz.cpp zeltrak_app zeltrak_report)

# The base fuzzers' seeds, made by the library.
add_executable(base_fuzz_seeds ${PROJECT_SOURCE_DIR}/msgbase/base_fuzz_seeds.cpp)
target_link_libraries(base_fuzz_seeds PRIVATE zeltrak_factory)
