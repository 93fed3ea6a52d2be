# Reliability: sanitizer builds, threads under ThreadSanitizer, a bad-input
# table over every native method, soak and fault injection. Long settings are cache variables; CI uses the defaults.

set(VELK_SOAK_CYCLES 1000 CACHE STRING "Cycles of each soak run (the full run: 10000)")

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
  # The longest test by far (a build and a whole suite, two minutes and more
  # on two processors): its cost puts it first in a tree without CTest's
  # timings of earlier runs, as CI's fresh clone is, so that it does not
  # start last and run on alone.
  set_tests_properties(reliability.asan_ubsan_suite PROPERTIES
    LABELS "reliability;sanitizer" TIMEOUT 3600 COST 1000)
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
    ${PROJECT_SOURCE_DIR}/tests/harness ${PROJECT_SOURCE_DIR}/tests/lock ${JNI_INCLUDE_DIRS})
  target_compile_options(reliability_thread_stress PRIVATE -fsanitize=thread -O1 -g)
  target_link_options(reliability_thread_stress PRIVATE -fsanitize=thread)
  target_link_libraries(reliability_thread_stress PRIVATE GTest::gtest_main Threads::Threads)
  add_ns_test(NAME reliability.thread_stress COMMAND $<TARGET_FILE:reliability_thread_stress>
    LABELS "reliability;tsan")
  set_tests_properties(reliability.thread_stress PROPERTIES
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=stdout"
    FAIL_REGULAR_EXPRESSION "ThreadSanitizer" TIMEOUT 600)
elseif(NOT GTest_FOUND AND NOT VELK_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  velk_skipped("C++ test" libgtest-dev)
endif()

# ---- bad input, soak and faults in a real JVM -------------------------------------
add_jvm_test(NAME reliability.bad_input CLASS kvo.reliability.BadInputTest PRELOAD velksim LABELS reliability)
add_jvm_test(NAME reliability.soak CLASS kvo.reliability.SoakTest PRELOAD velksim
  ENV "JAVA_TOOL_OPTIONS=-XX:NativeMemoryTracking=summary" "VELK_SOAK_CYCLES=${VELK_SOAK_CYCLES}"
  LABELS "reliability;soak")
add_jvm_test(NAME reliability.faults CLASS kvo.reliability.FaultTest PRELOAD velksim LABELS reliability)
add_jvm_test(NAME reliability.unplugged CLASS kvo.reliability.UnpluggedAdapterTest PRELOAD velksim LABELS reliability)
add_jvm_test(NAME reliability.never_opened CLASS kvo.reliability.NeverOpenedPortTest PRELOAD velksim LABELS reliability)
