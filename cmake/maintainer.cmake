# The Maintainer of the Debian packages, as Debian's own tools take it: DEBFULLNAME and DEBEMAIL
# from the environment ("Name <address>" in DEBEMAIL alone will do), else the project's address,
# in the reserved domain .invalid, which no mail reaches: a package built without them names no
# person and pretends to no address.
#
# `cmake -P cmake/maintainer.cmake` says which one the environment gives.

set(QF_DEFAULT_DEBIAN_MAINTAINER "qf7320-tool developers <noreply@qf7320-tool.invalid>")

function(qf_debian_maintainer out)
  string(STRIP "$ENV{DEBFULLNAME}" name)
  string(STRIP "$ENV{DEBEMAIL}" email)
  if(email MATCHES "^(.*[^ ]) *<([^<>]*)>$")
    if(name STREQUAL "")
      set(name "${CMAKE_MATCH_1}")
    endif()
    set(email "${CMAKE_MATCH_2}")
  endif()
  # A name of its own, and one address with nothing a Maintainer field cannot hold.
  if(name STREQUAL "" OR name MATCHES "[<>,\n]" OR NOT email MATCHES "^[^@ <>,\n]+@[^@ <>,\n]+\\.[^@ <>,\n]+$")
    set(${out} "${QF_DEFAULT_DEBIAN_MAINTAINER}" PARENT_SCOPE)
  else()
    set(${out} "${name} <${email}>" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qf_debian_maintainer(maintainer)
  message("${maintainer}")
endif()
