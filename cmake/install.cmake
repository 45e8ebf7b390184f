# `make install`: the release program for one user, so that the updater can
# replace its own executable without root. Under the prefix (`~/.local` for
# `make install`): the program in bin/, its icons in the hicolor theme, its
# AppStream metainfo in share/metainfo/; then its one desktop entry (the
# launcher and the handler of talvoruna: links) is written for the installed
# program and registered. `make uninstall` (scripts/uninstall) takes all of
# it away again.
install(TARGETS talvoruna talvoruna-key RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION share/icons)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/talvoruna.svg
  DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/com.talvoruna.desktop.metainfo.xml
  DESTINATION share/metainfo)
install(CODE "set(TV_LINK_HANDLER_TOOL \"$<TARGET_FILE:install_link_handler>\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake)
