# The pseudo-terminal driver (pty_driver.h) and the key-wait probe it syncs
# on, as a library without GoogleTest: the tests link it through
# varnelt_test_support, and the benchmarks' whole-run driver (bench/) links
# it even where the tests are not built.
include_guard(GLOBAL)

add_library(varnelt_pty_driver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/pty_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_wait.cpp)
target_include_directories(varnelt_pty_driver PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(varnelt_pty_driver PRIVATE ${VARNELT_WARNINGS})
