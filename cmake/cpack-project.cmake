# Read by cpack: dpkg-shlibdeps looks the library's NEEDED entries up in the
# multiarch directories of the package's architecture (an i386 package built
# on amd64 needs libstdc++6:i386, not the amd64 machine's lib32 packages).
set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
