# The bridge: exported symbols, the load hooks, the bridge's own functions and
# the Java objects it reads and writes.
get_filename_component(velk_jdk_bin "${Java_JAVAC_EXECUTABLE}" DIRECTORY)
find_program(VELK_JAVAP javap HINTS "${velk_jdk_bin}" REQUIRED)
add_test(NAME bridge.exports
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-exports $<TARGET_FILE:velkSerial>
    $<TARGET_PROPERTY:velk-jar,JAR_FILE> ${VELK_JAVAP})
set_tests_properties(bridge.exports PROPERTIES LABELS bridge)

# The bridge's internal functions and descriptor state, for the JVM tests
# (kvo.bridge.BridgeProbe; the port tests use it too).
add_library(bridge-probe SHARED ${CMAKE_CURRENT_LIST_DIR}/bridge_probe.cpp $<TARGET_OBJECTS:velkcore>)
target_include_directories(bridge-probe PRIVATE $<TARGET_PROPERTY:velkcore,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(bridge-probe PRIVATE dl Threads::Threads)
set_target_properties(bridge-probe PROPERTIES CXX_VISIBILITY_PRESET hidden
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/bridge_probe.map)
target_link_options(bridge-probe PRIVATE -Wl,--no-undefined
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/bridge_probe.map)
set(VELK_BRIDGE_PROBE_ENV "VELK_BRIDGE_PROBE=$<TARGET_FILE:bridge-probe>")

add_jvm_test(NAME bridge.bridge CLASS kvo.bridge.BridgeTest PRELOAD velksim
  ENV ${VELK_BRIDGE_PROBE_ENV} LABELS bridge)

# The library's error texts come from no locale.
add_test(NAME bridge.english_texts COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-english-texts $<TARGET_FILE:velkSerial>)
set_tests_properties(bridge.english_texts PROPERTIES LABELS bridge)

# Every wait inside these tests is bounded; this bounds a hang in native code.
if(VELK_JUNIT_JAR)
  set_tests_properties(bridge.bridge PROPERTIES TIMEOUT 300)
endif()
