# Foundation: exported symbols, lock files, the pre-opened registry, the
# bridge, open and close, and lock interoperability with other programs.
set(VELK_FOUNDATION_DIR ${CMAKE_CURRENT_LIST_DIR})

get_filename_component(velk_jdk_bin "${Java_JAVAC_EXECUTABLE}" DIRECTORY)
find_program(VELK_JAVAP javap HINTS "${velk_jdk_bin}" REQUIRED)
add_test(NAME foundation.exports
  COMMAND ${VELK_FOUNDATION_DIR}/check-exports $<TARGET_FILE:velkSerial>
    $<TARGET_PROPERTY:velk-jar,JAR_FILE> ${VELK_JAVAP})
set_tests_properties(foundation.exports PROPERTIES LABELS foundation)

if(GTest_FOUND)
  foreach(suite lock registry)
    add_executable(foundation-${suite}-test ${VELK_FOUNDATION_DIR}/${suite}_test.cpp
      $<TARGET_OBJECTS:velkcore>)
    target_include_directories(foundation-${suite}-test PRIVATE
      $<TARGET_PROPERTY:velkcore,INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(foundation-${suite}-test PRIVATE GTest::gtest_main Threads::Threads)
    add_ns_test(NAME foundation.${suite} COMMAND $<TARGET_FILE:foundation-${suite}-test> LABELS foundation)
    set_tests_properties(foundation.${suite} PROPERTIES TIMEOUT 120)
  endforeach()
else()
  message(WARNING "GoogleTest is not installed: foundation.lock and foundation.registry are not built")
endif()

# The bridge's internal functions and descriptor state, for the JVM tests.
add_library(foundation-probe SHARED ${VELK_FOUNDATION_DIR}/bridge_probe.cpp $<TARGET_OBJECTS:velkcore>)
target_include_directories(foundation-probe PRIVATE $<TARGET_PROPERTY:velkcore,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(foundation-probe PRIVATE dl Threads::Threads)
set_target_properties(foundation-probe PROPERTIES CXX_VISIBILITY_PRESET hidden
  LINK_DEPENDS ${VELK_FOUNDATION_DIR}/bridge_probe.map)
target_link_options(foundation-probe PRIVATE -Wl,--no-undefined
  -Wl,--version-script=${VELK_FOUNDATION_DIR}/bridge_probe.map)
set(VELK_FOUNDATION_PROBE_ENV "VELK_FOUNDATION_PROBE=$<TARGET_FILE:foundation-probe>")

add_jvm_test(NAME foundation.load_hooks CLASS kvo.foundation.LoadHooksTest PRELOAD velksim
  ENV ${VELK_FOUNDATION_PROBE_ENV} LABELS foundation)
add_jvm_test(NAME foundation.bridge CLASS kvo.foundation.BridgeTest PRELOAD velksim
  ENV ${VELK_FOUNDATION_PROBE_ENV} LABELS foundation)
add_jvm_test(NAME foundation.open_close CLASS kvo.foundation.OpenCloseTest PRELOAD velksim
  ENV ${VELK_FOUNDATION_PROBE_ENV} LABELS foundation)
add_jvm_test(NAME foundation.lock_interop CLASS kvo.foundation.LockInteropTest PRELOAD velksim
  LABELS foundation)
# The JVM takes the process's locale from the environment: the exception and
# lock texts stay the English ones under a German locale too.
add_jvm_test(NAME foundation.open_close_de CLASS kvo.foundation.OpenCloseTest PRELOAD velksim
  ENV ${VELK_FOUNDATION_PROBE_ENV} WRAP ${VELK_IN_LOCALE} de_DE.UTF-8 LABELS foundation)
# The same where orphans are adopted by a process that does not reap them:
# the JVM is the init of a PID namespace of its own. The other programs'
# processes that outlive their parents stay zombies there, as under some
# login sessions and containers.
add_jvm_test(NAME foundation.lock_interop_unreaped CLASS kvo.foundation.LockInteropTest PRELOAD velksim
  WRAP unshare --pid --fork --mount-proc LABELS foundation)

# Every wait inside these tests is bounded; this bounds a hang in native code.
if(VELK_JUNIT_JAR)
  set_tests_properties(foundation.load_hooks foundation.bridge foundation.open_close foundation.open_close_de
    foundation.lock_interop foundation.lock_interop_unreaped PROPERTIES TIMEOUT 300)
endif()

# The Debian package list: each row's file is its own package's, and the
# install advice fits a caller without sudo.
add_test(NAME foundation.package_list COMMAND ${VELK_FOUNDATION_DIR}/package-list
  ${PROJECT_SOURCE_DIR}/tools/debian-packages ${PROJECT_SOURCE_DIR}/tools/need-packages)
set_tests_properties(foundation.package_list PROPERTIES LABELS foundation)

# The library's error texts come from no locale.
add_test(NAME foundation.english_texts COMMAND ${VELK_FOUNDATION_DIR}/check-english-texts $<TARGET_FILE:velkSerial>)
set_tests_properties(foundation.english_texts PROPERTIES LABELS foundation)
