# The archives DOS users download: VARNELT.ZIP, the program with its manual
# for DOS users (VARNELT.TXT) and the description that download sites show
# (FILE_ID.DIZ); and VARNELT-FD.ZIP, the same program and manual in the
# layout of a FreeDOS package, with its metadata (APPINFO/VARNELT.LSM).
# Every name is a DOS 8.3 name, every text file has CR LF line ends, and the
# version in them is the project's. CMake itself writes the archives.

set(VARNELT_ZIP ${PROJECT_BINARY_DIR}/VARNELT.ZIP)
set(VARNELT_FD_ZIP ${PROJECT_BINARY_DIR}/VARNELT-FD.ZIP)
set(zip_root ${PROJECT_BINARY_DIR}/dos-archives/plain)
set(fd_root ${PROJECT_BINARY_DIR}/dos-archives/freedos)

# Puts SOURCE, a text kept with LF line ends, at DESTINATION with CR LF
# line ends and this build's version and date filled in.
function(varnelt_dos_text source destination)
  configure_file(${source} ${destination} @ONLY NEWLINE_STYLE CRLF)
endfunction()
varnelt_dos_text(docs/VARNELT.TXT.in ${zip_root}/VARNELT.TXT)
varnelt_dos_text(packaging/dos/FILE_ID.DIZ.in ${zip_root}/FILE_ID.DIZ)
varnelt_dos_text(docs/VARNELT.TXT.in ${fd_root}/DOC/VARNELT/VARNELT.TXT)
varnelt_dos_text(packaging/dos/VARNELT.LSM.in ${fd_root}/APPINFO/VARNELT.LSM)

# Builds ARCHIVE from the files under ROOT named after it, relative to ROOT,
# once VARNELT.COM is copied to ROOT/COM_NAME. Every member carries the
# release's date, so the same sources make the same archive.
function(varnelt_dos_archive archive root com_name)
  set(members ${com_name} ${ARGN})
  list(TRANSFORM ARGN PREPEND ${root}/ OUTPUT_VARIABLE texts)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/VARNELT.COM ${root}/${com_name}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${archive} --format=zip
            "--mtime=${VARNELT_RELEASE_DATE} 12:00:00" ${members}
    WORKING_DIRECTORY ${root}
    DEPENDS varnelt_com ${PROJECT_BINARY_DIR}/VARNELT.COM ${texts}
    COMMENT "Making ${archive}")
endfunction()
varnelt_dos_archive(${VARNELT_ZIP} ${zip_root} VARNELT.COM VARNELT.TXT FILE_ID.DIZ)
varnelt_dos_archive(${VARNELT_FD_ZIP} ${fd_root} BIN/VARNELT.COM
                    APPINFO/VARNELT.LSM DOC/VARNELT/VARNELT.TXT)
add_custom_target(varnelt_dos_archives ALL DEPENDS ${VARNELT_ZIP} ${VARNELT_FD_ZIP})
