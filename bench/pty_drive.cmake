# The pseudo-terminal driver that answers the program's prompts, shared by the
# whole-run comparison (bench/compare.sh), bench/image_bytes.sh and the
# allocation test; a command over the tests' one driver
# (tests/support/pty_driver.h). It lands in the top of the build directory
# as pty_drive.
include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/tests/support/pty_driver.cmake)

add_executable(pty_drive ${CMAKE_CURRENT_LIST_DIR}/pty_drive.cpp)
target_link_libraries(pty_drive PRIVATE varnelt_pty_driver)
target_compile_options(pty_drive PRIVATE ${VARNELT_WARNINGS})
# Fewer shared libraries to load keep the floor of the comparison low.
target_link_options(pty_drive PRIVATE -static-libstdc++ -static-libgcc)
set_target_properties(pty_drive PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
