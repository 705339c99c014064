# Installs BUILD into a fresh PREFIX and checks what landed there:
#   cmake -DBUILD=<build dir> -DPREFIX=<dir> -DVALIDATE=<desktop-file-validate>
#         -DDATADIR=share -DBINDIR=bin -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var BUILD PREFIX DATADIR BINDIR)
  if(NOT ${var})
    message(FATAL_ERROR "check_install.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT VALIDATE)
  message(FATAL_ERROR "desktop-file-validate is missing: install desktop-file-utils (scripts/install-deps.sh)")
endif()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(desktop ${PREFIX}/${DATADIR}/applications/fluvora.desktop)
set(icon ${PREFIX}/${DATADIR}/icons/hicolor/scalable/apps/fluvora.svg)
foreach(file ${PREFIX}/${BINDIR}/fluvora ${PREFIX}/${BINDIR}/fluvora-play ${desktop} ${icon})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}\n${out}")
  endif()
endforeach()

# Both programs run from the prefix (no path into the build tree needed).
foreach(program fluvora fluvora-play)
  execute_process(COMMAND env -u DISPLAY -u WAYLAND_DISPLAY ${PREFIX}/${BINDIR}/${program} --version
    RESULT_VARIABLE rc OUTPUT_VARIABLE version ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT version MATCHES "^${program} [0-9]")
    message(FATAL_ERROR "installed ${program} --version: ${rc} '${version}' ${err}")
  endif()
endforeach()

# The entry validates without a word, and says what the menu relies on.
execute_process(COMMAND ${VALIDATE} ${desktop} RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT rc EQUAL 0 OR NOT said STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${desktop} (${rc}):\n${said}")
endif()
file(STRINGS ${desktop} lines)
foreach(expected "Type=Application" "Exec=fluvora %f" "TryExec=fluvora" "Icon=fluvora" "Terminal=false")
  list(FIND lines "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${desktop} lacks the line ${expected}")
  endif()
endforeach()
# The media types of the test corpus' containers are among those it offers.
list(FILTER lines INCLUDE REGEX "^MimeType=")
string(REPLACE "MimeType=" "" types "${lines}")  # "a;b;" is a CMake list already
foreach(type video/mpeg video/mp2t video/x-msvideo video/mp4 video/x-matroska audio/x-wav audio/mpeg audio/mp4)
  list(FIND types ${type} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${desktop} does not offer ${type}: ${types}")
  endif()
endforeach()

# The icon is an SVG picture of its own size.
file(READ ${icon} svg)
if(NOT svg MATCHES "<svg[^>]*viewBox=\"0 0 128 128\"")
  message(FATAL_ERROR "${icon} is not the 128x128 SVG icon")
endif()
message(STATUS "installed and checked: ${PREFIX}")
