# Ports prepared by name and taken over by a later open.
add_jvm_test(NAME byname.life_cycle CLASS kvo.byname.ByNameTest PRELOAD velksim LABELS byname)
# The same device by name and by open() from several threads at once.
add_jvm_test(NAME byname.threads CLASS kvo.byname.ByNameThreadsTest PRELOAD velksim LABELS byname)
if(VELK_JUNIT_JAR)
  # Every wait inside is bounded; this bounds a hang in native code.
  set_tests_properties(byname.threads PROPERTIES TIMEOUT 300)
endif()
