# Run by `cmake --install`: the desktop entry for the installed program,
# under the prefix's share/applications/ (the tool also removes the entries
# earlier installs wrote there and makes the entry the scheme's default).
set(program "${CMAKE_INSTALL_PREFIX}/bin/talvoruna")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "XDG_DATA_HOME=${CMAKE_INSTALL_PREFIX}/share"
  "${TV_LINK_HANDLER_TOOL}" "${program}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the desktop entry for ${program} was not written")
endif()
