# VARNELT.COM: the same core built once more as a 16-bit DOS program, with the
# DOS layer of src/platform/dos in place of the host one. The compiler is the
# host's own g++ with -m16: 32-bit code that runs in real mode on a 386 or
# later. A linker script lays the program out as a .COM file, and objcopy
# takes the bytes out of the ELF file.

set(VARNELT_DOS_CXX_FLAGS
  -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-pic -fno-stack-protector
  -fno-threadsafe-statics -mregparm=3 -mpreferred-stack-boundary=2
  # The smallest code, optimised across files at the link, with data
  # aligned no further than the ABI asks: the one program must fit 13 KiB.
  # (Splitting parameters into pieces, -fipa-sra, makes it larger here.)
  -Oz -flto -malign-data=abi -fno-ipa-sra -ffunction-sections -fdata-sections
  # No frame pointer: nothing here walks the stack, and it costs a register
  # and 4 % of the file.
  -fomit-frame-pointer)
set(VARNELT_DOS_LINKER_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/dos/com.ld)

# Whether this compiler builds -m16 code at all (compiling only: there is no
# 16-bit library to link against, nor any need for one).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-m16 -march=i386 -ffreestanding")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_source_compiles("int f(int x) { return x + 1; }" VARNELT_CAN_BUILD_M16)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
unset(CMAKE_REQUIRED_FLAGS)
set(varnelt_dos_default OFF)
# The flags above are g++'s; clang takes -m16 but not all of them.
if(VARNELT_CAN_BUILD_M16 AND CMAKE_OBJCOPY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(varnelt_dos_default ON)
endif()
option(VARNELT_DOS "Build VARNELT.COM, the DOS program (needs g++ -m16 and objcopy)"
       ${varnelt_dos_default})

if(VARNELT_DOS)
  enable_language(ASM)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -Wl,--no-warn-rwx-segments VARNELT_LD_HAS_NO_WARN_RWX)

  # Builds the target NAME, the file FILE_NAME in the current build directory,
  # from the C++ and assembly sources that follow, linked by the .COM linker
  # script.
  function(varnelt_dos_program name file_name)
    add_executable(${name}_elf ${ARGN})
    # Only these flags: nothing the host build adds (sanitizers, say) may
    # reach the 16-bit code.
    set_property(TARGET ${name}_elf PROPERTY COMPILE_OPTIONS
      $<$<COMPILE_LANGUAGE:CXX>:${VARNELT_DOS_CXX_FLAGS};${VARNELT_WARNINGS}>
      $<$<COMPILE_LANGUAGE:ASM>:-m16>)
    set(link -m16 -nostdlib -static -no-pie -T ${VARNELT_DOS_LINKER_SCRIPT}
        -Wl,--gc-sections -Wl,--build-id=none)
    if(VARNELT_LD_HAS_NO_WARN_RWX)
      # A .COM file is one segment that is code, data and stack at once.
      list(APPEND link -Wl,--no-warn-rwx-segments)
    endif()
    set_property(TARGET ${name}_elf PROPERTY LINK_OPTIONS ${link})
    set_property(TARGET ${name}_elf PROPERTY LINK_DEPENDS ${VARNELT_DOS_LINKER_SCRIPT})
    target_include_directories(${name}_elf PRIVATE ${PROJECT_SOURCE_DIR}/src)
    set(com ${CMAKE_CURRENT_BINARY_DIR}/${file_name})
    add_custom_command(OUTPUT ${com}
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}_elf> ${com}
      DEPENDS ${name}_elf
      COMMENT "Making ${file_name}")
    add_custom_target(${name} ALL DEPENDS ${com})
  endfunction()

  varnelt_dos_program(varnelt_com VARNELT.COM
    src/platform/dos/start.S
    src/app/dos_main.cpp
    src/app/dos_command_line.cpp
    ${VARNELT_CORE_SOURCES}
    src/platform/dos/command_tail.cpp
    src/platform/dos/console.cpp
    src/platform/dos/files.cpp
    src/platform/dos/memory.cpp)

  # The DOSBox tests need DOSBox, a headless X server to show its window on,
  # xdotool to type into it, mtools for diskette images and Python to drive
  # it all. The tests on real DOS kernels need QEMU's PC, mtools and
  # dosfstools for the disk images, and Python. Both groups are registered
  # whenever Python is there: a test that misses a tool fails and says
  # which (scripts/check installs them all); the QEMU tests skip with a
  # message where QEMU or the kernels' diskettes (../shared/dos beside the
  # source tree) are absent.
  find_program(VARNELT_DOSBOX dosbox)
  find_program(VARNELT_XVFB Xvfb)
  find_program(VARNELT_XDOTOOL xdotool)
  find_program(VARNELT_MFORMAT mformat)
  find_program(VARNELT_QEMU qemu-system-i386)
  find_program(VARNELT_FSCK_FAT fsck.fat PATHS /usr/sbin /sbin)
  find_program(VARNELT_MKFS_FAT mkfs.fat PATHS /usr/sbin /sbin)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  # A tool not found here is looked for again on the PATH when a test runs.
  foreach(tool VARNELT_DOSBOX VARNELT_XVFB VARNELT_XDOTOOL VARNELT_MFORMAT VARNELT_QEMU
               VARNELT_FSCK_FAT VARNELT_MKFS_FAT)
    if(NOT ${tool})
      set(${tool} "")
    endif()
  endforeach()
  set(VARNELT_DOSBOX_TESTS ${Python3_Interpreter_FOUND})
  set(VARNELT_QEMU_TESTS ${Python3_Interpreter_FOUND})
  if(VARNELT_TESTS AND NOT Python3_Interpreter_FOUND)
    message(STATUS "Tests of VARNELT.COM not registered: they need python3")
  endif()
endif()
