# Foundation: exported symbols, lock files, the pre-opened registry, the
# bridge, open and close, and lock interoperability with other programs.
set(VELK_FOUNDATION_DIR ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME foundation.exports
  COMMAND ${VELK_FOUNDATION_DIR}/check-exports $<TARGET_FILE:velkSerial>
    $<TARGET_PROPERTY:velk-jar,JAR_FILE> ${Java_JAVAP_EXECUTABLE})

if(GTest_FOUND)
  foreach(suite lock registry)
    add_executable(foundation-${suite}-test ${VELK_FOUNDATION_DIR}/${suite}_test.cpp
      $<TARGET_OBJECTS:velkcore>)
    target_include_directories(foundation-${suite}-test PRIVATE
      $<TARGET_PROPERTY:velkcore,INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(foundation-${suite}-test PRIVATE GTest::gtest_main Threads::Threads)
    add_ns_test(NAME foundation.${suite} COMMAND $<TARGET_FILE:foundation-${suite}-test>)
  endforeach()
else()
  message(WARNING "GoogleTest is not installed: foundation.lock and foundation.registry are not built")
endif()
