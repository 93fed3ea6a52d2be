# A port on another machine through Debian's port server and socat, on the
# machine's loopback (a network namespace of loopback only will not do:
# ser2net's address lookup refuses 127.0.0.1 there). Without ser2net it is
# left out (velk_skipped).
find_program(VELK_SER2NET ser2net PATHS /usr/sbin NO_CACHE)
if(NOT VELK_SER2NET)
  velk_skipped("the remote-port test" ser2net)
  return()
endif()
# /usr/sbin is on no ordinary user's PATH: the test is told where ser2net is.
add_jvm_test(NAME remote.port CLASS kvo.remote.RemotePortTest PRELOAD velksim
  ENV "VELK_SER2NET=${VELK_SER2NET}" LABELS remote)
if(TEST remote.port)
  set_tests_properties(remote.port PROPERTIES TIMEOUT 120)
endif()
