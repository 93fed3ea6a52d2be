# Guest tests: a QEMU guest with 16550 UARTs and three USB serial adapters
# runs the library in a JVM against the guest kernel's drivers: 8250,
# ftdi_sio, cdc_acm and cp210x (tests/vm/run-guest). One CTest test per group
# of guest checks, each check on every adapter; a group whose packages are
# missing is reported as skipped. The i386 build runs the same groups with
# the 32-bit JVM: the guest's 64-bit kernel runs 32-bit programs.

# A sanitized library needs its runtime preloaded, which the guest's JVM
# does not do; the sanitizer builds test on the host only.
if(VELK_SANITIZE)
  return()
endif()

# The guest checks' own JNI library: modem-control bits and the driver's
# speed record on the descriptor the library under test opened.
add_library(velkvm SHARED ${CMAKE_CURRENT_LIST_DIR}/uart_control.cpp
  ${PROJECT_SOURCE_DIR}/src/settings/serial_driver.cpp)
target_include_directories(velkvm PRIVATE ${PROJECT_SOURCE_DIR}/src ${JNI_INCLUDE_DIRS})
set_target_properties(velkvm PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

if(NOT TARGET velk-test-jar)
  velk_skipped("the guest tests" junit5)
  return()
endif()

# The guest runs the JVM of the tests: for x86_64 a runtime image linked
# from it, for i386 a copy of the 32-bit runtime (which has no jlink).
get_filename_component(VELK_VM_JAVA "${VELK_TEST_JAVA}" REALPATH)
get_filename_component(VELK_VM_JAVA_HOME "${VELK_VM_JAVA}" DIRECTORY)
get_filename_component(VELK_VM_JAVA_HOME "${VELK_VM_JAVA_HOME}" DIRECTORY)
if(EXISTS "${VELK_VM_JAVA_HOME}/bin/jlink")
  set(VELK_VM_JAVA_IMAGE jlink)
else()
  set(VELK_VM_JAVA_IMAGE copy)
endif()

# The runner's own limit on a check, on the host.
add_jvm_test(NAME vm.runner CLASS kvo.vm.GuestRunnerTest LABELS guest-runner)

list(JOIN VELK_JNI_FAILURES "|" VELK_VM_FAIL_PATTERN)
foreach(group IN ITEMS line-settings modem-lines transfer speeds unplug driver-state api)
  string(REPLACE "-" "_" name "vm.${group}")
  add_ns_test(NAME ${name}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-guest
      --cache ${CMAKE_BINARY_DIR}/vm-guest
      --java-home ${VELK_VM_JAVA_HOME}
      --java-image ${VELK_VM_JAVA_IMAGE}
      --library $<TARGET_FILE:velkSerial>
      --jar $<TARGET_PROPERTY:velk-jar,JAR_FILE>
      --test-jar $<TARGET_PROPERTY:velk-test-jar,JAR_FILE>
      --test-library $<TARGET_FILE:velkvm>
      --tool-jar $<TARGET_PROPERTY:velk-tool,JAR_FILE>
      --fail-pattern "${VELK_VM_FAIL_PATTERN}"
      ${group}
    LABELS vm)
  # One processor of CTest's count, though the guest has two: a group keeps
  # 0.6 to 0.9 of a host processor busy on average (its checks mostly wait
  # on the devices), and one that reserved two could run beside no other
  # test, so on a machine of two the groups queued behind the sanitizer
  # suite and ran one by one after it.
  set_tests_properties(${name} PROPERTIES
    SKIP_RETURN_CODE 77
    FAIL_REGULAR_EXPRESSION "${VELK_JNI_FAILURES};(^|\n)FAIL "
    TIMEOUT 600)
endforeach()
