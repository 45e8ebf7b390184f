# `make install`: the release program for one user, so that the updater can
# replace its own executable without root. Under the prefix (`~/.local` for
# `make install`): the program in bin/, its launcher entry in
# share/applications/, its icons in the hicolor theme; then the link handler
# for talvoruna: links is written for the installed program.
install(TARGETS talvoruna talvoruna-key RUNTIME DESTINATION bin)
foreach(icon "32x32.png|32x32" "128x128.png|128x128" "128x128@2x.png|256x256")
  string(REPLACE "|" ";" fields "${icon}")
  list(GET fields 0 file)
  list(GET fields 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${file}
    DESTINATION share/icons/hicolor/${size}/apps RENAME talvoruna.png)
endforeach()
install(CODE "set(TV_LINK_HANDLER_TOOL \"$<TARGET_FILE:install_link_handler>\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake)
