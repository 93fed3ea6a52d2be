# Lock files: the lock functions themselves, interoperability with other
# programs' locks, fuzzing of lock-file contents, and races between processes.
# Long settings are cache variables; CI uses the defaults.
set(VELK_FUZZ_SECONDS 20 CACHE STRING "Seconds the lock-file fuzzer runs in the test suite")
set(VELK_RACE_SECONDS 10 CACHE STRING "Seconds each lock race between processes runs")

add_core_test(NAME lock.files LABELS lock SOURCES ${CMAKE_CURRENT_LIST_DIR}/lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lock_refusal_test.cpp ${CMAKE_CURRENT_LIST_DIR}/lock_fixture.cpp)
if(TEST lock.files)
  set_tests_properties(lock.files PROPERTIES TIMEOUT 120)
endif()

add_jvm_test(NAME lock.interop CLASS kvo.lock.LockInteropTest PRELOAD velksim LABELS lock)
# The same where orphans are adopted by a process that does not reap them:
# the JVM is the init of a PID namespace of its own. The other programs'
# processes that outlive their parents stay zombies there, as under some
# login sessions and containers.
add_jvm_test(NAME lock.interop_unreaped CLASS kvo.lock.LockInteropTest PRELOAD velksim
  WRAP unshare --pid --fork --mount-proc LABELS lock)
# What another user can do in the shared /var/lock and on the way to a device.
add_jvm_test(NAME lock.shared_dir CLASS kvo.lock.SharedLockDirTest PRELOAD velksim LABELS lock)
# Every wait inside is bounded; this bounds a hang in native code.
if(VELK_JUNIT_JAR)
  set_tests_properties(lock.interop lock.interop_unreaped lock.shared_dir PROPERTIES TIMEOUT 300)
endif()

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
  file(GLOB velk_lock_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/lock/*.cpp)
  file(GLOB velk_lock_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/lock/*.h)
  list(TRANSFORM JNI_INCLUDE_DIRS PREPEND -I OUTPUT_VARIABLE velk_jni_includes)
  add_custom_command(OUTPUT ${lock_fuzz}
    COMMAND ${VELK_CLANGXX} ${velk_fuzz_flags} -std=c++17 -g -O1 -Wall
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
      -I${PROJECT_SOURCE_DIR}/src ${velk_jni_includes}
      ${velk_lock_sources} ${PROJECT_SOURCE_DIR}/src/base/clock.cpp
      ${CMAKE_CURRENT_LIST_DIR}/fuzz/lock_fuzz.cpp -o ${lock_fuzz}
    DEPENDS ${velk_lock_sources} ${PROJECT_SOURCE_DIR}/src/base/clock.cpp ${velk_lock_headers} ${PROJECT_SOURCE_DIR}/src/SerialImp.h
      ${CMAKE_CURRENT_LIST_DIR}/fuzz/lock_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/lock_dir.h
    COMMENT "Building the lock-file fuzzer with clang" COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(lock_fuzz ALL DEPENDS ${lock_fuzz})
  # New inputs go to a corpus in the build tree; the committed seeds stay as they are.
  set(lock_fuzz_corpus ${CMAKE_CURRENT_BINARY_DIR}/lock_fuzz_corpus)
  file(MAKE_DIRECTORY ${lock_fuzz_corpus})
  # A PID namespace of its own (with its own /proc, which LeakSanitizer
  # reads): the only live pids are the fuzzer (1) and its helper child (2),
  # so no random owner id can name a stranger's process.
  add_ns_test(NAME lock.fuzz
    COMMAND unshare --pid --fork --mount-proc ${lock_fuzz} -max_total_time=${VELK_FUZZ_SECONDS}
      -print_final_stats=1 -timeout=10 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
      ${lock_fuzz_corpus} ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
    LABELS "lock;fuzz")
else()
  velk_skipped("the lock-file fuzzer" clang-14 libclang-rt-14-dev)
endif()

# ---- lock races between processes -----------------------------------------------
# Racers load the shipped library and call its fhs_lock/fhs_unlock; one race
# with SIGKILLed holders, one with Debian's cu on the same device as well.
add_executable(lock_race ${CMAKE_CURRENT_LIST_DIR}/lock_race.cpp)
target_link_libraries(lock_race PRIVATE dl util)
velk_reads_expected_texts(lock_race)
add_ns_test(NAME lock.race
  COMMAND $<TARGET_FILE:lock_race> $<TARGET_FILE:velkSerial>
    --seconds ${VELK_RACE_SECONDS} --racers 6 --kill-ms 100
  LABELS "lock;race")
find_program(VELK_CU cu)
if(VELK_CU)
  add_ns_test(NAME lock.race_cu
    COMMAND $<TARGET_FILE:lock_race> $<TARGET_FILE:velkSerial>
      --seconds ${VELK_RACE_SECONDS} --racers 3 --kill-ms 300 --cu
    LABELS "lock;race")
  set_tests_properties(lock.race_cu PROPERTIES SKIP_RETURN_CODE 77)
else()
  velk_skipped("the lock race with cu" cu)
endif()
