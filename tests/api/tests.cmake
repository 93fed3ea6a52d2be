# The public Java API (kvo.io.SerialLine and its types): the line's life and
# events, streams and frame reads, the port list, Modbus RTU against
# libmodbus, and the shipped examples.
add_jvm_test(NAME api.line CLASS kvo.api.LineTest PRELOAD velksim LABELS api)
if(VELK_JUNIT_JAR)
  set_tests_properties(api.line PROPERTIES TIMEOUT 300)
endif()
add_jvm_test(NAME api.streams CLASS kvo.api.StreamTest PRELOAD velksim LABELS api)
# The frame reads time the far end's gaps: two processors keep its writer
# and the reader off each other's.
add_jvm_test(NAME api.frames CLASS kvo.api.FrameTest PRELOAD velksim LABELS api)
foreach(run IN ITEMS api.frames api.frames.jdk${VELK_SECOND_JAVA_MAJOR})
  if(TEST ${run})
    set_tests_properties(${run} PROPERTIES PROCESSORS 2)
  endif()
endforeach()
# The port list reads a fake sysfs tree the test makes here, one per run.
add_jvm_test(NAME api.port_list CLASS kvo.api.PortListTest PRELOAD velksim
  ENV "VELK_SYSFS_ROOT=${CMAKE_CURRENT_BINARY_DIR}/@RUN@-fake-sysfs" LABELS api)
# Modbus RTU against libmodbus, both ways (the far end: bench/c/modbus_peer.c).
if(TARGET velk-modbus-peer OR (VELK_MODBUS_INCLUDE AND VELK_MODBUS_LIBRARY))
  add_jvm_test(NAME api.modbus CLASS kvo.api.ModbusTest PRELOAD velksim
    ENV "VELK_MODBUS_PEER=$<TARGET_FILE:velk-modbus-peer>" LABELS api)
else()
  message(STATUS "libmodbus not found: api.modbus is not run (apt-get install libmodbus-dev)")
endif()
add_jvm_test(NAME api.examples CLASS kvo.api.ExamplesTest PRELOAD velksim LABELS api)
