# Install layout and the Debian package.
#
# The library goes where Debian's JVMs look for JNI libraries by default, the
# multiarch directory lib/<triplet>/jni (first on java.library.path after
# /usr/java/packages/lib), so the amd64 and i386 builds never share a path.
# The jar follows Debian's Java packaging: share/java/kvo-io-<release>.jar with
# the unversioned kvo-io.jar beside it as a symbolic link.
include(GNUInstallDirs)
# Installing and packaging take what the build made of the library and the
# jar; they never build the rest of the tree (the test programs) first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VELK_INSTALL_JNIDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/jni" CACHE STRING "Install directory of the JNI library")
else()
  set(VELK_INSTALL_JNIDIR "${CMAKE_INSTALL_LIBDIR}/jni" CACHE STRING "Install directory of the JNI library")
endif()
set(VELK_PACKAGE_NAME libvelkserial-java)
set(VELK_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELK_PACKAGE_NAME}")

install(TARGETS velkSerial LIBRARY DESTINATION ${VELK_INSTALL_JNIDIR})
install_jar(velk-jar DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/java)
install(FILES README.md DESTINATION ${VELK_INSTALL_DOCDIR})

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VELK_DEB_ARCHITECTURE i386)
else()
  set(VELK_DEB_ARCHITECTURE amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${VELK_RELEASE})
set(CPACK_PACKAGE_CONTACT "velkSerial developers <velkserial@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial port access for Java on Linux (JNI library and classes)")
set(CPACK_PACKAGE_DESCRIPTION "The kvo.io classes and their native library: lock files in /var/lock,
line settings including custom divisors, timed reads, writes, drain and break,
an event monitor for data, transmitter and modem-line events.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELK_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SECTION java)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-jre-headless | java-runtime-headless")
include(CPack)
