# A program's manual page, written at build time from its own --help and --version (so the
# page and the help cannot differ), installed into man1.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(brevanto_man_page target)
  set(page "${PROJECT_BINARY_DIR}/docs/man/${target}.1")
  add_custom_command(
    OUTPUT "${page}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/docs/man"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/ManPage.py"
            $<TARGET_FILE:${target}> "${target}" "${page}"
    DEPENDS ${target} "${PROJECT_SOURCE_DIR}/cmake/ManPage.py"
    COMMENT "Writing the manual page of ${target}")
  add_custom_target(${target}-man-page ALL DEPENDS "${page}")
  install(FILES "${page}" DESTINATION share/man/man1)
endfunction()
