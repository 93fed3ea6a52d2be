# Timed reads, writes, drains and breaks through the JVM.
add_jvm_test(NAME transfer.read CLASS kvo.transfer.ReadTest PRELOAD velksim LABELS transfer)
add_jvm_test(NAME transfer.read_simulated CLASS kvo.transfer.SimulatedReadTest PRELOAD velksim LABELS transfer)
add_jvm_test(NAME transfer.write_drain CLASS kvo.transfer.WriteDrainTest PRELOAD velksim LABELS transfer)
add_jvm_test(NAME transfer.large_write CLASS kvo.transfer.LargeWriteTest PRELOAD velksim LABELS transfer)

if(GTest_FOUND)
  add_executable(transfer-waiting-test ${CMAKE_CURRENT_LIST_DIR}/waiting_test.cpp $<TARGET_OBJECTS:velkcore>)
  target_include_directories(transfer-waiting-test PRIVATE $<TARGET_PROPERTY:velkcore,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(transfer-waiting-test PRIVATE GTest::gtest_main Threads::Threads)
  add_ns_test(NAME transfer.waiting COMMAND $<TARGET_FILE:transfer-waiting-test> LABELS transfer)
endif()
