# The library's load hooks, Initialize and SIGIO, the exit hook, and the trace
# channel read at load.
add_jvm_test(NAME library.load_hooks CLASS kvo.library.LoadHooksTest PRELOAD velksim
  ENV ${VELK_BRIDGE_PROBE_ENV} LABELS library)
# A JVM that ends with its port open leaves the driver record as it found it.
add_jvm_test(NAME library.exit_hook CLASS kvo.library.ExitHookTest PRELOAD velksim LABELS library)
# Every wait inside is bounded; this bounds a hang in native code.
if(VELK_JUNIT_JAR)
  set_tests_properties(library.load_hooks PROPERTIES TIMEOUT 300)
endif()
