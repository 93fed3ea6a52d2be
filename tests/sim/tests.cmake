# The simulated serial driver: a test-only library, preloaded into test JVMs,
# that makes ptys answer like UARTs (README.md). Never part of the shipped library.
add_library(velksim SHARED
  ${CMAKE_CURRENT_LIST_DIR}/sim_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_pty.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interposer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_jni.cpp)
target_include_directories(velksim PRIVATE ${PROJECT_SOURCE_DIR}/src ${JNI_INCLUDE_DIRS})
set_target_properties(velksim PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(velksim PRIVATE dl Threads::Threads)

add_jvm_test(NAME sim.selftest CLASS kvo.sim.SimUartSelfTest PRELOAD velksim LABELS sim)
add_jvm_test(NAME sim.port CLASS kvo.sim.SimUartPortTest PRELOAD velksim LABELS sim)

if(GTest_FOUND)
  add_executable(sim_interposer_test ${CMAKE_CURRENT_LIST_DIR}/interposer_test.cpp)
  target_include_directories(sim_interposer_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(sim_interposer_test PRIVATE velksim GTest::gtest_main)
  add_ns_test(NAME sim.interposer COMMAND $<TARGET_FILE:sim_interposer_test> LABELS sim)
else()
  velk_skipped("C++ test" libgtest-dev)
endif()

add_test(NAME sim.imports COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-imports
  $<TARGET_FILE:velkSerial> $<TARGET_FILE:velksim>)
set_tests_properties(sim.imports PROPERTIES LABELS sim)
