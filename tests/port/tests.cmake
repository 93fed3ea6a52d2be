# The port: the registry of ports prepared by name, open and close, and
# by-name preparation taken over by a later open.
add_core_test(NAME port.registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp LABELS port)
if(TEST port.registry)
  set_tests_properties(port.registry PROPERTIES TIMEOUT 120)
endif()

add_jvm_test(NAME port.open_close CLASS kvo.port.OpenCloseTest PRELOAD velksim
  ENV ${VELK_BRIDGE_PROBE_ENV} LABELS port)
# The JVM takes the process's locale from the environment: the exception and
# lock texts stay the English ones under a German locale too.
add_jvm_test(NAME port.open_close_de CLASS kvo.port.OpenCloseTest PRELOAD velksim
  ENV ${VELK_BRIDGE_PROBE_ENV} WRAP ${VELK_IN_LOCALE} de_DE.UTF-8 LABELS port)
# Ports prepared by name and taken over by a later open.
add_jvm_test(NAME port.by_name CLASS kvo.port.ByNameTest PRELOAD velksim LABELS port)
# The same device by name and by open() from several threads at once.
add_jvm_test(NAME port.by_name_threads CLASS kvo.port.ByNameThreadsTest PRELOAD velksim LABELS port)
# Every wait inside is bounded; this bounds a hang in native code.
if(VELK_JUNIT_JAR)
  set_tests_properties(port.open_close port.open_close_de port.by_name_threads PROPERTIES TIMEOUT 300)
endif()
