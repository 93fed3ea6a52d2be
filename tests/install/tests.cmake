# The installed tree and the Debian package hold exactly the library, the jar
# with its unversioned link, its Maven repository entries, the velk command
# and the docs; a program outside the build tree, built with javac or with
# Maven offline, loads the installed library by name from either. A
# sanitized library is not for installing: its tree is not tested here.
# The Debian package list: each row's file is its own package's, and the
# install advice fits a caller without sudo.
add_test(NAME install.package_list COMMAND ${CMAKE_CURRENT_LIST_DIR}/package-list
  ${PROJECT_SOURCE_DIR}/tools/debian-packages ${PROJECT_SOURCE_DIR}/tools/need-packages)
set_tests_properties(install.package_list PROPERTIES LABELS install)

if(VELK_SANITIZE)
  return()
endif()
set(velk_maven "${VELK_INSTALL_MAVENDIR}")
set(VELK_INSTALLED_FILES
  "${VELK_INSTALL_JNIDIR}/$<TARGET_FILE_NAME:velkSerial>"
  "${CMAKE_INSTALL_DATAROOTDIR}/java/kvo-io-${VELK_RELEASE}.jar"
  "${CMAKE_INSTALL_DATAROOTDIR}/java/kvo-io.jar -> kvo-io-${VELK_RELEASE}.jar"
  "${velk_maven}/${VELK_RELEASE}/kvo-io-${VELK_RELEASE}.pom"
  "${velk_maven}/${VELK_RELEASE}/kvo-io-${VELK_RELEASE}.jar -> ../../../../../java/kvo-io-${VELK_RELEASE}.jar"
  "${velk_maven}/debian/kvo-io-debian.pom"
  "${velk_maven}/debian/kvo-io-debian.jar -> ../../../../../java/kvo-io-${VELK_RELEASE}.jar"
  "${CMAKE_INSTALL_BINDIR}/velk"
  "${VELK_INSTALL_TOOLDIR}/velk.jar"
  "${VELK_INSTALL_DOCDIR}/README.md"
  "${VELK_INSTALL_DOCDIR}/INSTALL"
  "${VELK_INSTALL_DOCDIR}/deviations.md"
  "${VELK_INSTALL_DOCDIR}/LICENSE"
  "${VELK_INSTALL_DOCDIR}/CHANGELOG"
  "${VELK_INSTALL_DOCDIR}/copyright"
  "${VELK_INSTALL_DOCDIR}/api/index.html"
  "${VELK_INSTALL_DOCDIR}/examples/AskInstrument.java"
  "${VELK_INSTALL_DOCDIR}/examples/Examples.java"
  "${VELK_INSTALL_DOCDIR}/examples/ReadHoldingRegisters.java"
  "${VELK_INSTALL_DOCDIR}/examples/WatchModemLines.java"
  "${VELK_INSTALL_TOOLDIR}/velk-examples.jar"
  "${velk_maven}/${VELK_RELEASE}/kvo-io-${VELK_RELEASE}-javadoc.jar"
  "${velk_maven}/${VELK_RELEASE}/kvo-io-${VELK_RELEASE}-sources.jar"
  "${velk_maven}/debian/kvo-io-debian-javadoc.jar -> ../${VELK_RELEASE}/kvo-io-${VELK_RELEASE}-javadoc.jar"
  "${velk_maven}/debian/kvo-io-debian-sources.jar -> ../${VELK_RELEASE}/kvo-io-${VELK_RELEASE}-sources.jar")
foreach(form IN ITEMS tree deb)
  add_ns_test(NAME install.${form}
    COMMAND env VELK_SECOND_JAVA=${VELK_SECOND_JAVA}
      ${CMAKE_CURRENT_LIST_DIR}/check-installed ${form} ${CMAKE_BINARY_DIR}
      ${VELK_TEST_JAVA} ${Java_JAVAC_EXECUTABLE} ${VELK_DEB_ARCHITECTURE} ${VELK_MAVEN_GROUP} ${VELK_RELEASE}
      ${VELK_INSTALLED_FILES}
    LABELS install)
  set_tests_properties(install.${form} PROPERTIES TIMEOUT 300)
endforeach()
