# libFuzzer targets, built by the top-level option PARLORA_FUZZ (clang) over the application's own
# libraries, which that option instruments with AddressSanitizer, UndefinedBehaviorSanitizer and coverage.
# tests/fuzz/run_fuzzers.sh builds them in build-fuzz/ and runs each for a bounded time.
set(PARLORA_FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
set(PARLORA_FUZZ_TARGETS property_stream version proxy_tree proxy_text feed)
foreach(name ${PARLORA_FUZZ_TARGETS})
  add_executable(fuzz_${name} ${PARLORA_FUZZ_DIR}/fuzz_${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE parlora_app parlora_sanitizer_options)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
add_custom_target(parlora_fuzzers)
foreach(name ${PARLORA_FUZZ_TARGETS})
  add_dependencies(parlora_fuzzers fuzz_${name})
endforeach()
# The list for run_fuzzers.sh, which runs every target named here: this is the one place a target is listed.
list(JOIN PARLORA_FUZZ_TARGETS "\n" PARLORA_FUZZ_TARGET_LINES)
file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${PARLORA_FUZZ_TARGET_LINES}\n")

# Writes the property-stream target's seeds from the program's own windows (see the source).
add_executable(fuzz_property_stream_seeds ${PARLORA_FUZZ_DIR}/property_stream_seeds.cpp)
target_link_libraries(fuzz_property_stream_seeds PRIVATE parlora_app parlora_sanitizer_options)
set_target_properties(fuzz_property_stream_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
