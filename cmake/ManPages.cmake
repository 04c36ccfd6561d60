# A program's manual page and bash completion, written at build time from its own --help and
# --version (so the page, the completion and the help cannot differ), installed into man1 and
# bash-completion's folder. ALIASES: other commands that are the same program (a link to it),
# whose page and completion are links to the program's.
#
#   brevanto_man_page(TARGET [COMPONENT NAME] [ALIASES NAME...])
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(brevanto_man_page target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "ALIASES")
  set(component "${arg_COMPONENT}")
  if(NOT component)
    set(component Unspecified)
  endif()
  set(folder "${PROJECT_BINARY_DIR}/docs")
  set(page "${folder}/man/${target}.1")
  set(completion "${folder}/completions/${target}")
  set(changelog "${PROJECT_SOURCE_DIR}/scripts/package/changelog")
  add_custom_command(
    OUTPUT "${page}" "${completion}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}/man" "${folder}/completions"
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/ManPage.py"
            $<TARGET_FILE:${target}> "${target}" "${page}" "${changelog}" ${arg_ALIASES}
    COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/cmake/Completion.py"
            $<TARGET_FILE:${target}> "${target}" "${completion}" ${arg_ALIASES}
    DEPENDS ${target} "${changelog}" "${PROJECT_SOURCE_DIR}/cmake/HelpText.py"
            "${PROJECT_SOURCE_DIR}/cmake/ManPage.py" "${PROJECT_SOURCE_DIR}/cmake/Completion.py"
    COMMENT "Writing the manual page and completion of ${target}")
  add_custom_target(${target}-man-page ALL DEPENDS "${page}" "${completion}")
  install(FILES "${page}" DESTINATION share/man/man1 COMPONENT ${component})
  install(FILES "${completion}" DESTINATION share/bash-completion/completions
          COMPONENT ${component})
  foreach(alias IN LISTS arg_ALIASES)
    install(CODE "
      set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share\")
      file(CREATE_LINK ${target}.1 \"\${root}/man/man1/${alias}.1\" SYMBOLIC)
      file(CREATE_LINK ${target} \"\${root}/bash-completion/completions/${alias}\" SYMBOLIC)
    " COMPONENT ${component})
  endforeach()
endfunction()
