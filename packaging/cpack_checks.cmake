# Read by cpack before it builds a package. The Debian package takes its dependencies from the
# binary through dpkg-shlibdeps; without that tool cpack would quietly build a package that
# depends on nothing, so the build stops here instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  # A tool counts only when it can be run, as cpack itself finds it.
  cmake_policy(SET CMP0109 NEW)
  find_program(DOREVO_SHLIBDEPS dpkg-shlibdeps NO_CACHE)
  if(NOT DOREVO_SHLIBDEPS)
    message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps to work out its dependencies, and "
      "it was not found. Install it (sudo apt-get install dpkg-dev) and run cpack again.")
  endif()
endif()
