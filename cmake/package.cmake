# What gets installed, and the Debian package of it made by CPack
# (cmake --build build --target package): the program, its manual page,
# VARNELT.COM to copy onto DOS disks when it is built, the licence and the
# changelog. Without VARNELT.COM (-DVARNELT_DOS=OFF) the package is made
# without it.

include(GNUInstallDirs)

# The release's date comes from the changelog's first entry, whose version
# must be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
list(GET changelog 0 release_line)
if(NOT release_line MATCHES "^varnelt \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog begins with '${release_line}': "
                      "its first entry must be version ${PROJECT_VERSION}")
endif()
list(FILTER changelog INCLUDE REGEX "^ -- ")
list(GET changelog 0 trailer_line)
if(NOT trailer_line MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: no date in '${trailer_line}'")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND month_names ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
foreach(part day month)
  if(${part} LESS 10)
    set(${part} 0${${part}})
  endif()
endforeach()
# As the DOS archives' metadata writes it: 2026-12-13.
set(VARNELT_RELEASE_DATE "${year}-${month}-${day}")

find_program(VARNELT_GZIP gzip REQUIRED)
set(share ${PROJECT_BINARY_DIR}/share)

# Builds OUTPUT, INPUT compressed with gzip as Debian wants it: at the
# highest level, with no name or time stamp inside.
function(varnelt_gzip output input)
  add_custom_command(OUTPUT ${output}
    COMMAND ${VARNELT_GZIP} -9 -n -c ${input} > ${output}
    DEPENDS ${input}
    COMMENT "Compressing ${output}")
endfunction()

configure_file(man/varnelt.1.in ${share}/varnelt.1 @ONLY)
varnelt_gzip(${share}/varnelt.1.gz ${share}/varnelt.1)
varnelt_gzip(${share}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/changelog)

# The copyright file states the licence in Debian's machine-readable form,
# with the terms of LICENSE: each line indented by one blank, an empty line
# as a lone dot.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*\n\n(Permission)" "\\1" terms "${license}")
string(REGEX REPLACE "\n$" "" terms "${terms}")
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
set(VARNELT_LICENSE_TERMS " ${terms}")
configure_file(packaging/copyright.in ${share}/copyright @ONLY)

add_custom_target(varnelt_share ALL DEPENDS ${share}/varnelt.1.gz ${share}/changelog.gz)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS varnelt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${share}/varnelt.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${share}/copyright ${share}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(VARNELT_DOS)
  install(FILES ${PROJECT_BINARY_DIR}/VARNELT.COM DESTINATION ${CMAKE_INSTALL_DATADIR}/varnelt)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnelt)
set(CPACK_PACKAGE_VENDOR "The Varnelt developers")
# Debian wants a mail address beside the name. The project has none to
# give, so the default stands in with a host in the reserved .invalid
# domain, which no mail can reach; whoever publishes the package sets the
# real one here.
set(VARNELT_PACKAGE_MAINTAINER "The Varnelt developers <developers@varnelt.invalid>"
    CACHE STRING "The Maintainer field of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT "${VARNELT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The name CPack gives the package (varnelt_1.0.0_amd64.deb), for the tests.
find_program(VARNELT_DPKG dpkg)
if(VARNELT_DPKG)
  execute_process(COMMAND ${VARNELT_DPKG} --print-architecture
                  OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(VARNELT_DEB ${PROJECT_BINARY_DIR}/varnelt_${PROJECT_VERSION}_${architecture}.deb)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qemu-nbd serves the disks of virtual machines (qcow2, VHD, VDI, VMDK, VHDX,
# QED).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-utils")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"make CONFIG.SYS on a DOS boot disk allow 15 open files
Varnelt makes sure that CONFIG.SYS on a DOS boot disk holds a FILES line
whose value is at least 15. It asks which drive holds the boot disk, then
creates CONFIG.SYS, appends a FILES line or raises the value, each only
after the user agrees, and never loses the old file on an error.
.
On Linux, drive letters are mapped to directories or to FAT12, FAT16 and
FAT32 disk images (diskette images, raw emulator hard disks, and the disks
of virtual machines: qcow2, VDI, VHD, VMDK, VHDX, QED, through qemu-nbd),
which it changes in place without mounting them, never leaving a
half-written file.")
if(VARNELT_DOS)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
The package also holds VARNELT.COM, the same program for DOS 2.0 or later
on an 80386, to copy onto DOS disks.")
endif()
include(CPack)
