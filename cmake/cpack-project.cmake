# Read by cpack: dpkg-shlibdeps looks the library's NEEDED entries up in the
# multiarch directories of the package's architecture (an i386 package built
# on amd64 needs libstdc++6:i386, not the amd64 machine's lib32 packages).
set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")

# The package's Depends are what dpkg-shlibdeps makes of the library, and CPack
# runs it only when it finds it and `file`: without dpkg-shlibdeps it builds a
# package with no Depends at all, after one line of warning. So either missing
# stops the package here, with the packages that bring them.
if(CPACK_GENERATOR STREQUAL "DEB")
  cmake_policy(PUSH)
  cmake_policy(SET CMP0109 NEW)  # a program is one that may be run, not one that may be read
  find_program(VELK_FILE_PROGRAM file)
  find_program(VELK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  cmake_policy(POP)
  set(velk_missing "")
  if(NOT VELK_FILE_PROGRAM)
    list(APPEND velk_missing file)
  endif()
  if(NOT VELK_DPKG_SHLIBDEPS)
    list(APPEND velk_missing dpkg-dev)
  endif()
  if(velk_missing)
    list(JOIN velk_missing " " velk_missing)
    message(FATAL_ERROR "the .deb's Depends need file and dpkg-shlibdeps, and this machine lacks the Debian "
      "packages ${velk_missing}: as root, apt-get install ${velk_missing}, then cpack -G DEB again")
  endif()
endif()
