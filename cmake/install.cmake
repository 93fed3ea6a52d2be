# Install layout and the Debian package.
#
# The library goes where Debian's JVMs look for JNI libraries by default, the
# multiarch directory lib/<triplet>/jni (first on java.library.path after
# /usr/java/packages/lib), so the amd64 and i386 builds never share a path.
# The jar follows Debian's Java packaging: share/java/kvo-io-<release>.jar with
# the unversioned kvo-io.jar beside it as a symbolic link, and a Maven
# repository entry under share/maven-repo (kvo.io:kvo-io:<release>, and the
# version "debian" that Debian's Maven helpers use) whose jar is a link to
# it. bin/velk runs the velk tool from share/libvelkserial-java. The tree is
# relocatable: cmake --install BUILD --prefix ~/.local installs it for one user.
include(GNUInstallDirs)
# Installing and packaging take what the build made of the library and the
# jars; they never build the rest of the tree (the test programs) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VELK_INSTALL_JNIDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/jni" CACHE STRING "Install directory of the JNI library")
else()
  set(VELK_INSTALL_JNIDIR "${CMAKE_INSTALL_LIBDIR}/jni" CACHE STRING "Install directory of the JNI library")
endif()
set(VELK_PACKAGE_NAME libvelkserial-java)
set(VELK_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELK_PACKAGE_NAME}")
set(VELK_INSTALL_TOOLDIR "${CMAKE_INSTALL_DATAROOTDIR}/${VELK_PACKAGE_NAME}")
set(VELK_MAVEN_GROUP kvo.io)
set(VELK_MAVEN_ARTIFACT kvo-io)
string(REPLACE "." "/" velk_maven_group_path "${VELK_MAVEN_GROUP}")
set(VELK_INSTALL_MAVENDIR "${CMAKE_INSTALL_DATAROOTDIR}/maven-repo/${velk_maven_group_path}/${VELK_MAVEN_ARTIFACT}")

install(TARGETS velkSerial LIBRARY DESTINATION ${VELK_INSTALL_JNIDIR})
install_jar(velk-jar DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/java)
install(FILES README.md INSTALL docs/deviations.md LICENSE CHANGELOG DESTINATION ${VELK_INSTALL_DOCDIR})
install(FILES $<TARGET_PROPERTY:velk-tool,JAR_FILE> $<TARGET_PROPERTY:velk-examples,JAR_FILE>
  DESTINATION ${VELK_INSTALL_TOOLDIR})
install(PROGRAMS ${CMAKE_BINARY_DIR}/tools/velk/installed/velk DESTINATION ${CMAKE_INSTALL_BINDIR})
# The API's javadoc, and the examples as sources to read and copy.
install(DIRECTORY ${VELK_JAVADOC_DIR}/ DESTINATION ${VELK_INSTALL_DOCDIR}/api)
install(FILES ${VELK_EXAMPLE_SOURCES} DESTINATION ${VELK_INSTALL_DOCDIR}/examples)

# The Maven entries: a pom and a link to the jar, per version.
foreach(version IN ITEMS ${VELK_RELEASE} debian)
  set(VELK_MAVEN_VERSION ${version})
  set(entry ${CMAKE_BINARY_DIR}/maven-repo/${version})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kvo-io.pom.in ${entry}/${VELK_MAVEN_ARTIFACT}-${version}.pom @ONLY)
  # From share/maven-repo/<group path>/kvo-io/<version> up to share.
  string(REGEX REPLACE "[^/]+" ".." up "maven-repo/${velk_maven_group_path}/${VELK_MAVEN_ARTIFACT}/${version}")
  file(CREATE_LINK ${up}/java/kvo-io-${VELK_RELEASE}.jar ${entry}/${VELK_MAVEN_ARTIFACT}-${version}.jar SYMBOLIC)
  install(FILES ${entry}/${VELK_MAVEN_ARTIFACT}-${version}.pom ${entry}/${VELK_MAVEN_ARTIFACT}-${version}.jar
    DESTINATION ${VELK_INSTALL_MAVENDIR}/${version})
  # The javadoc and sources jars (classifiers "javadoc", "sources") for IDEs:
  # in the release's entry, and linked from the "debian" one.
  foreach(classifier IN ITEMS javadoc sources)
    set(classified ${VELK_MAVEN_ARTIFACT}-${version}-${classifier}.jar)
    if(version STREQUAL VELK_RELEASE)
      install(FILES ${CMAKE_BINARY_DIR}/kvo-io-${VELK_RELEASE}-${classifier}.jar
        DESTINATION ${VELK_INSTALL_MAVENDIR}/${version})
    else()
      file(CREATE_LINK ../${VELK_RELEASE}/${VELK_MAVEN_ARTIFACT}-${VELK_RELEASE}-${classifier}.jar
        ${entry}/${classified} SYMBOLIC)
      install(FILES ${entry}/${classified} DESTINATION ${VELK_INSTALL_MAVENDIR}/${version})
    endif()
  endforeach()
endforeach()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VELK_DEB_ARCHITECTURE i386)
else()
  set(VELK_DEB_ARCHITECTURE amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VELK_RELEASE})
set(CPACK_PACKAGE_CONTACT "velkSerial developers <velkserial@localhost>")
# The package's copyright file, in Debian's machine-readable form.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${VELK_INSTALL_DOCDIR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial port access for Java on Linux (JNI library and classes)")
set(CPACK_PACKAGE_DESCRIPTION "The kvo.io classes and their native library: lock files in /var/lock,
line settings including custom divisors, timed reads, writes, drain and break,
an event monitor for data, transmitter and modem-line events. With the velk
command (demo, ports, info, monitor) and a Maven repository entry.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELK_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION java)
# Depends: what dpkg-shlibdeps makes of the library's NEEDED entries, for the
# package's architecture (cmake/cpack-project.cmake).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-project.cmake)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-jre-headless | java-runtime-headless, socat")
include(CPack)
