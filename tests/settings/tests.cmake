# Line settings of an open port: serial parameters and the driver record,
# modem lines, flow control and control characters.
add_jvm_test(NAME settings.serial_params CLASS kvo.settings.SerialParamsTest PRELOAD velksim LABELS settings)
add_jvm_test(NAME settings.modem_lines CLASS kvo.settings.ModemLinesTest PRELOAD velksim LABELS settings)
add_jvm_test(NAME settings.flow_control CLASS kvo.settings.FlowControlTest PRELOAD velksim LABELS settings)
add_jvm_test(NAME settings.plain_pty CLASS kvo.settings.PtyLineTest PRELOAD velksim LABELS settings)
add_jvm_test(NAME settings.line_rate CLASS kvo.settings.LineRateTest PRELOAD velksim LABELS settings)
add_jvm_test(NAME settings.low_latency CLASS kvo.settings.LowLatencyTest PRELOAD velksim LABELS settings)

if(GTest_FOUND)
  add_executable(settings_modem_line_test ${CMAKE_CURRENT_LIST_DIR}/modem_line_test.cpp $<TARGET_OBJECTS:velkcore>)
  target_include_directories(settings_modem_line_test PRIVATE ${PROJECT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/tests/sim ${JNI_INCLUDE_DIRS})
  target_link_libraries(settings_modem_line_test PRIVATE velksim GTest::gtest_main Threads::Threads)
  add_ns_test(NAME settings.modem_line_state COMMAND $<TARGET_FILE:settings_modem_line_test> LABELS settings)
  add_executable(settings_rate_change_test ${CMAKE_CURRENT_LIST_DIR}/rate_change_test.cpp $<TARGET_OBJECTS:velkcore>)
  target_include_directories(settings_rate_change_test PRIVATE ${PROJECT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/tests/sim ${JNI_INCLUDE_DIRS})
  target_link_libraries(settings_rate_change_test PRIVATE velksim GTest::gtest_main Threads::Threads)
  add_ns_test(NAME settings.rate_change COMMAND $<TARGET_FILE:settings_rate_change_test> LABELS settings)
else()
  velk_skipped("C++ test" libgtest-dev)
endif()
