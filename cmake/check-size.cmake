# Fails the build when the shipped program is larger than allowed, and removes it, so that
# the next build links it again instead of taking the oversized file as up to date.
#   cmake -DPROGRAM=path/updater.exe -DLIMIT=bytes -P check-size.cmake
file(SIZE "${PROGRAM}" size)
if(size GREATER LIMIT)
  file(REMOVE "${PROGRAM}")
  get_filename_component(name "${PROGRAM}" NAME)
  math(EXPR over "${size} - ${LIMIT}")
  message(FATAL_ERROR
    "${name} is ${size} bytes stripped, ${over} over its limit of ${LIMIT} bytes; it was "
    "removed. What it holds: x86_64-w64-mingw32-nm --size-sort -S ${PROGRAM}.debug, or the "
    "link map (-Wl,-Map).")
endif()
message(STATUS "${PROGRAM}: ${size} bytes (limit ${LIMIT})")
