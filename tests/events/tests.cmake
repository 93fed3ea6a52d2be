# The event monitor: its detectors on a simulated UART, and the life cycle of
# monitors reached from other threads.
add_jvm_test(NAME events.detectors CLASS kvo.events.EventDetectorsTest PRELOAD velksim LABELS events)
add_jvm_test(NAME events.life_cycle CLASS kvo.events.MonitorLifeCycleTest PRELOAD velksim LABELS events)
add_jvm_test(NAME events.modem_line_reads CLASS kvo.events.ModemLineReadsTest PRELOAD velksim LABELS events)

# The monitor, its requests through the port's record and the data-available
# decision without a JVM, through the fake JNI environment of the test harness
# (tests/harness/fake_jni.h).
add_core_test(NAME events.record LABELS events
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_record_test.cpp ${PROJECT_SOURCE_DIR}/tests/harness/fake_jni.cpp)
