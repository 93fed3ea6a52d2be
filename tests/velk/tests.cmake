# End-to-end tests of the velk command, each in the private namespace: the
# demo, ports and info on devices made in the namespace's own /dev, the
# monitor until Ctrl-C, the one-line errors, the README's quick start and its
# and INSTALL's commands for held and stale locks. They run the repository's
# ./velk on this build tree, with the JVM's JNI checks on; in a sanitized
# build its JVM gets the sanitizer runtime first, as the JVM tests do.
set(velk_java_env ${VELK_SANITIZER_JVM_ENV})
if(VELK_SANITIZER_PRELOAD)
  list(APPEND velk_java_env "LD_PRELOAD=${VELK_SANITIZER_PRELOAD}")
endif()
list(JOIN velk_java_env " " velk_java_env)
foreach(test IN ITEMS demo ports ports-identity info monitor errors readme troubleshooting)
  string(REPLACE "-" "_" name "velk.${test}")
  add_ns_test(NAME ${name}
    COMMAND env VELK_BUILD_DIR=${CMAKE_BINARY_DIR} "VELK_JAVA_ENV=${velk_java_env}"
      ${CMAKE_CURRENT_LIST_DIR}/${test}-test ${PROJECT_SOURCE_DIR}/velk
    LABELS velk)
  set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${VELK_JNI_FAILURES}" SKIP_RETURN_CODE 77)
endforeach()
