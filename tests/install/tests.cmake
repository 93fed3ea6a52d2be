# The installed tree and the Debian package hold exactly the library, the jar
# with its unversioned link, and the docs; a program outside the build tree
# loads the installed library by name from either. A sanitized library is
# not for installing: its tree is not tested here.
if(VELK_SANITIZE)
  return()
endif()
set(VELK_INSTALLED_FILES
  "${VELK_INSTALL_JNIDIR}/$<TARGET_FILE_NAME:velkSerial>"
  "${CMAKE_INSTALL_DATAROOTDIR}/java/kvo-io-${VELK_RELEASE}.jar"
  "${CMAKE_INSTALL_DATAROOTDIR}/java/kvo-io.jar -> kvo-io-${VELK_RELEASE}.jar"
  "${VELK_INSTALL_DOCDIR}/README.md")
foreach(form IN ITEMS tree deb)
  add_ns_test(NAME install.${form}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-installed ${form} ${CMAKE_BINARY_DIR}
      ${VELK_TEST_JAVA} ${Java_JAVAC_EXECUTABLE} ${VELK_DEB_ARCHITECTURE} ${VELK_INSTALLED_FILES}
    LABELS install)
endforeach()
