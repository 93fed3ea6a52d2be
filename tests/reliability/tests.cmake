# Reliability: fuzzing of the lock files, sanitizer builds, lock races
# between processes, a bad-input table over every native method, soak and
# fault injection. Long settings are cache variables; CI uses the defaults.

set(VELK_FUZZ_SECONDS 20 CACHE STRING "Seconds the lock-file fuzzer runs in the test suite")
set(VELK_RACE_SECONDS 10 CACHE STRING "Seconds each lock race between processes runs")
set(VELK_SOAK_CYCLES 1000 CACHE STRING "Cycles of each soak run (the full run: 10000)")

# ---- fuzzing: libFuzzer needs clang; the main build may use g++ -------------
# It is built with the build's own flags (-m32 for i386) and that
# architecture's fuzzer runtime.
find_program(VELK_CLANGXX NAMES clang++-14 clang++)
separate_arguments(velk_fuzz_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(velk_fuzz_arch i386)
else()
  set(velk_fuzz_arch x86_64)
endif()
if(VELK_CLANGXX)
  execute_process(COMMAND ${VELK_CLANGXX} ${velk_fuzz_flags} -print-file-name=libclang_rt.fuzzer-${velk_fuzz_arch}.a
    OUTPUT_VARIABLE velk_fuzzer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(VELK_CLANGXX AND IS_ABSOLUTE "${velk_fuzzer_runtime}" AND EXISTS "${velk_fuzzer_runtime}")
  set(lock_fuzz ${CMAKE_CURRENT_BINARY_DIR}/lock_fuzz)
  list(TRANSFORM JNI_INCLUDE_DIRS PREPEND -I OUTPUT_VARIABLE velk_jni_includes)
  add_custom_command(OUTPUT ${lock_fuzz}
    COMMAND ${VELK_CLANGXX} ${velk_fuzz_flags} -std=c++17 -g -O1 -Wall
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
      -I${PROJECT_SOURCE_DIR}/src ${velk_jni_includes}
      ${PROJECT_SOURCE_DIR}/src/lock/lockfile.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz/lock_fuzz.cpp
      -o ${lock_fuzz}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/lock/lockfile.cpp ${PROJECT_SOURCE_DIR}/src/lock/lock.h ${PROJECT_SOURCE_DIR}/src/SerialImp.h
      ${CMAKE_CURRENT_LIST_DIR}/fuzz/lock_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/lock_dir.h
    COMMENT "Building the lock-file fuzzer with clang" COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(lock_fuzz ALL DEPENDS ${lock_fuzz})
  # New inputs go to a corpus in the build tree; the committed seeds stay as they are.
  set(lock_fuzz_corpus ${CMAKE_CURRENT_BINARY_DIR}/lock_fuzz_corpus)
  file(MAKE_DIRECTORY ${lock_fuzz_corpus})
  # A PID namespace of its own (with its own /proc, which LeakSanitizer
  # reads): the only live pids are the fuzzer (1) and its helper child (2),
  # so no random owner id can name a stranger's process.
  add_ns_test(NAME reliability.lock_fuzz
    COMMAND unshare --pid --fork --mount-proc ${lock_fuzz} -max_total_time=${VELK_FUZZ_SECONDS}
      -print_final_stats=1 -timeout=10 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
      ${lock_fuzz_corpus} ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
    LABELS "reliability;fuzz")
else()
  message(STATUS "clang++ with libFuzzer not found: the lock-file fuzzer is not built")
endif()

# ---- sanitizers ----------------------------------------------------------------
# The whole suite again against an ASan+UBSan build of the library, in a tree
# of its own below this one, for the same architecture.
if(NOT VELK_SANITIZE)
  set(velk_toolchain "")
  if(CMAKE_TOOLCHAIN_FILE)
    set(velk_toolchain "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
  endif()
  add_test(NAME reliability.asan_ubsan_suite
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/sanitized-suite ${PROJECT_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/sanitized address,undefined ${velk_toolchain})
  set_tests_properties(reliability.asan_ubsan_suite PROPERTIES
    LABELS "reliability;sanitizer" TIMEOUT 3600)
endif()

# Threads on the shared state under ThreadSanitizer. The library's sources are
# compiled into the test itself with -fsanitize=thread and driven through a
# fake JNI environment: a JVM cannot run under ThreadSanitizer. Not in a tree
# built with other sanitizers, which cannot be combined with it, nor in the
# i386 build: ThreadSanitizer has no 32-bit x86 runtime.
if(GTest_FOUND AND NOT VELK_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_executable(reliability_thread_stress ${VELK_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/thread_stress.cpp ${PROJECT_SOURCE_DIR}/tests/harness/fake_jni.cpp)
  target_include_directories(reliability_thread_stress PRIVATE ${PROJECT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/tests/harness ${JNI_INCLUDE_DIRS})
  target_compile_options(reliability_thread_stress PRIVATE -fsanitize=thread -O1 -g)
  target_link_options(reliability_thread_stress PRIVATE -fsanitize=thread)
  target_link_libraries(reliability_thread_stress PRIVATE GTest::gtest_main Threads::Threads)
  add_ns_test(NAME reliability.thread_stress COMMAND $<TARGET_FILE:reliability_thread_stress>
    LABELS "reliability;tsan")
  set_tests_properties(reliability.thread_stress PROPERTIES
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=stdout"
    FAIL_REGULAR_EXPRESSION "ThreadSanitizer" TIMEOUT 600)
endif()

# ---- lock races between processes -----------------------------------------------
# Racers load the shipped library and call its fhs_lock/fhs_unlock; one race
# with SIGKILLed holders, one with Debian's cu on the same device as well.
add_executable(reliability_lock_race ${CMAKE_CURRENT_LIST_DIR}/lock_race.cpp)
target_link_libraries(reliability_lock_race PRIVATE dl util)
add_ns_test(NAME reliability.lock_race
  COMMAND $<TARGET_FILE:reliability_lock_race> $<TARGET_FILE:velkSerial>
    --seconds ${VELK_RACE_SECONDS} --racers 6 --kill-ms 100
  LABELS "reliability;race")
find_program(VELK_CU cu)
if(VELK_CU)
  add_ns_test(NAME reliability.lock_race_cu
    COMMAND $<TARGET_FILE:reliability_lock_race> $<TARGET_FILE:velkSerial>
      --seconds ${VELK_RACE_SECONDS} --racers 3 --kill-ms 300 --cu
    LABELS "reliability;race")
  set_tests_properties(reliability.lock_race_cu PROPERTIES SKIP_RETURN_CODE 77)
else()
  message(STATUS "cu is not installed: the lock race with cu is not run (apt-get install cu)")
endif()

# ---- bad input, soak and faults in a real JVM -------------------------------------
add_jvm_test(NAME reliability.bad_input CLASS kvo.reliability.BadInputTest PRELOAD velksim LABELS reliability)
add_jvm_test(NAME reliability.soak CLASS kvo.reliability.SoakTest PRELOAD velksim
  ENV "JAVA_TOOL_OPTIONS=-XX:NativeMemoryTracking=summary" "VELK_SOAK_CYCLES=${VELK_SOAK_CYCLES}"
  LABELS "reliability;soak")
add_jvm_test(NAME reliability.faults CLASS kvo.reliability.FaultTest PRELOAD velksim LABELS reliability)
add_jvm_test(NAME reliability.unplugged CLASS kvo.reliability.UnpluggedAdapterTest PRELOAD velksim LABELS reliability)
set(VELK_CLOSE_ROUNDS 200 CACHE STRING "Rounds of close and reopen under reads and monitors (the full run: 5000)")
add_jvm_test(NAME reliability.close CLASS kvo.reliability.CloseTest PRELOAD velksim
  ENV "VELK_CLOSE_ROUNDS=${VELK_CLOSE_ROUNDS}" LABELS reliability)
add_jvm_test(NAME reliability.port_record CLASS kvo.reliability.PortRecordTest PRELOAD velksim LABELS reliability)
add_jvm_test(NAME reliability.wake_signal CLASS kvo.reliability.WakeSignalTest PRELOAD velksim LABELS reliability)
add_jvm_test(NAME reliability.never_opened CLASS kvo.reliability.NeverOpenedPortTest PRELOAD velksim LABELS reliability)
