# What the package ships beside the jar: the examples in an executable jar
# of their own, and the javadoc and the sources of the classes as jars for
# the Maven entry (the javadoc's HTML also under share/doc). Included while
# CMAKE_JAVA_COMPILE_FLAGS hold --release 8.

# The examples' jar runs with java -jar: its manifest names kvo-io's jar
# beside it (the build tree) or in ../java (the installed share tree), and
# opts in to native access, which JDK 24 and later ask of a program that
# loads a native library.
file(GLOB VELK_EXAMPLE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/kvo/examples/*.java)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velk-examples.manifest.in velk-examples.manifest @ONLY)
add_jar(velk-examples SOURCES ${VELK_EXAMPLE_SOURCES} INCLUDE_JARS velk-jar OUTPUT_NAME velk-examples
  MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/velk-examples.manifest)

# The javadoc of kvo.io, with doclint on every check: a public class,
# method or field without its comment fails the build (and the test
# java.doclint, which runs the same command).
find_program(VELK_JAVADOC javadoc HINTS "${velk_jdk_bin}" "$ENV{JAVA_HOME}/bin" REQUIRED)
find_program(VELK_JAR_TOOL jar HINTS "$ENV{JAVA_HOME}/bin" REQUIRED)
set(VELK_JAVADOC_DIR ${CMAKE_BINARY_DIR}/javadoc)
set(VELK_JAVADOC_COMMAND ${VELK_JAVADOC} -quiet -encoding UTF-8 -docencoding UTF-8 -charset UTF-8
  --release 8 -Xdoclint:all -Werror -notimestamp
  -windowtitle "kvo.io ${VELK_RELEASE}" -doctitle "kvo.io serial ports ${VELK_RELEASE}")
set(velk_javadoc_jar ${CMAKE_BINARY_DIR}/kvo-io-${VELK_RELEASE}-javadoc.jar)
set(velk_sources_jar ${CMAKE_BINARY_DIR}/kvo-io-${VELK_RELEASE}-sources.jar)
add_custom_command(OUTPUT ${velk_javadoc_jar}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELK_JAVADOC_DIR}
  COMMAND ${VELK_JAVADOC_COMMAND} -d ${VELK_JAVADOC_DIR} ${VELK_JAVA_SOURCES}
  COMMAND ${VELK_JAR_TOOL} --create --file ${velk_javadoc_jar} -C ${VELK_JAVADOC_DIR} .
  DEPENDS ${VELK_JAVA_SOURCES}
  COMMENT "javadoc of kvo.io, with doclint" VERBATIM)
add_custom_command(OUTPUT ${velk_sources_jar}
  COMMAND ${VELK_JAR_TOOL} --create --file ${velk_sources_jar} -C ${PROJECT_SOURCE_DIR}/java kvo
  DEPENDS ${VELK_JAVA_SOURCES}
  COMMENT "sources jar of kvo.io" VERBATIM)
add_custom_target(velk-java-docs ALL DEPENDS ${velk_javadoc_jar} ${velk_sources_jar})
