# What the configure leaves out for want of a Debian package, said once: each
# test or row that cannot be built calls velk_skipped, and velk_report_skipped
# prints one line at the end, with what is skipped and the command that
# brings it, instead of a warning per test.

# velk_skipped(WHAT PACKAGE...): WHAT is not built without the PACKAGEs. A WHAT
# given more than once is counted ("JVM test" twice: "2 JVM tests").
function(velk_skipped what)
  list(JOIN ARGN ", " packages)
  set_property(GLOBAL APPEND PROPERTY VELK_SKIPPED "${what} (${packages})")
  set_property(GLOBAL APPEND PROPERTY VELK_SKIPPED_PACKAGES ${ARGN})
endfunction()

function(velk_report_skipped)
  get_property(entries GLOBAL PROPERTY VELK_SKIPPED)
  if(NOT entries)
    return()
  endif()
  get_property(packages GLOBAL PROPERTY VELK_SKIPPED_PACKAGES)
  list(REMOVE_DUPLICATES packages)
  list(JOIN packages " " packages)
  set(distinct ${entries})
  list(REMOVE_DUPLICATES distinct)
  set(parts "")
  foreach(entry IN LISTS distinct)
    set(count 0)
    foreach(other IN LISTS entries)
      if(other STREQUAL entry)
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    if(count GREATER 1)
      string(REGEX REPLACE "^([^(]*[^ (]) \\(" "${count} \\1s (" entry "${entry}")
    endif()
    list(APPEND parts "${entry}")
  endforeach()
  list(JOIN parts ", " parts)
  message(STATUS "Not installed, so skipped: ${parts}; to have them, as root: "
    "apt-get install --no-install-recommends ${packages}")
endfunction()
