# Run by `cmake --install`: the launcher entry for the installed program,
# with its path quoted by the Desktop Entry rules, and the link handler.
set(program "${CMAKE_INSTALL_PREFIX}/bin/talvoruna")
set(quoted "${program}")
foreach(c "\\" "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" quoted "${quoted}")
endforeach()
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(entry "${CMAKE_INSTALL_PREFIX}/share/applications/talvoruna-launcher.desktop")
file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=Talvoruna
Exec=\"${quoted}\"
Icon=talvoruna
Terminal=false
Categories=Utility;
")
message(STATUS "Installing: ${entry}")
# The link handler beside the launcher: under the prefix's share/ folder.
execute_process(COMMAND ${CMAKE_COMMAND} -E env "XDG_DATA_HOME=${CMAKE_INSTALL_PREFIX}/share"
  "${TV_LINK_HANDLER_TOOL}" "${program}" RESULT_VARIABLE failed)
if(failed)
  message(WARNING "the link handler for talvoruna: links was not written")
endif()
