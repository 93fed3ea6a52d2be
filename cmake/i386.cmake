# The library's 32-bit i386 build on an x86_64 Debian machine: Debian's
# multilib compilers with -m32 (g++-multilib), and the 32-bit JVM for the
# tests and the velk tool (openjdk-17-jre-headless:i386). javac and the JNI
# headers stay the machine's own; the headers serve both architectures.
#   cmake -S . -B build-i386 --toolchain cmake/i386.cmake
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(VELK_TEST_JAVA /usr/lib/jvm/java-17-openjdk-i386/bin/java CACHE FILEPATH "JVM that loads the built library (tests, velk)")
# Debian ships GoogleTest built for the machine's own architecture only.
set(VELK_GTEST_FROM_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build with the library's flags")
