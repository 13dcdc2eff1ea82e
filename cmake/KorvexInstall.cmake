# `cmake --install build [--prefix <prefix>] [--strip]` lays the system out as
# Linux expects:
#   <prefix>/lib/korvex/       the program folder: the four programs with the
#                              shipped config.xml and data files beside them,
#                              where each program finds them from its own path
#   <prefix>/bin/              links to the programs, for the PATH: korvex-console,
#                              korvex-panel, korvex-scopewell, korvex-drvinst
#   <prefix>/share/applications/korvex-panel.desktop, and its icon in
#   <prefix>/share/icons/hicolor/scalable/apps/korvex-panel.svg
#   <prefix>/share/man/man1/   a manual page for each, by the name on the PATH
#   <prefix>/lib/udev/rules.d/70-korvex-touch.rules
#                              frames and uinput for the user at the seat
#   <prefix>/lib/modules-load.d/korvex-uinput.conf
#                              loads uinput at boot
# udev and systemd read rules and module lists from /usr/lib and /usr/local/lib,
# so the default prefix (/usr/local) and /usr work as they are; for another
# prefix point the last two folders at /etc/udev/rules.d and /etc/modules-load.d.
# `--strip` strips the programs (most of their size is debugging information).
include(GNUInstallDirs)

set(KORVEX_PROGRAM_DIR lib/korvex CACHE STRING "The program folder, under the prefix")
set(KORVEX_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rule goes (under the prefix when relative)")
set(KORVEX_MODULES_LOAD_DIR lib/modules-load.d
    CACHE STRING "Where the modules-load.d file goes (under the prefix when relative)")

set(KORVEX_INSTALLED_PROGRAMS console panel drvinst Scopewell)
# The programs alone, without the tests, benchmarks and fuzz regressions that
# make up most of a whole build: `cmake --build build --target korvex_programs`
# before `cmake --install build`, which builds nothing itself.
add_custom_target(korvex_programs)
add_dependencies(korvex_programs ${KORVEX_INSTALLED_PROGRAMS})
install(TARGETS ${KORVEX_INSTALLED_PROGRAMS} RUNTIME DESTINATION ${KORVEX_PROGRAM_DIR})
file(GLOB korvex_shipped CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/*.xml)
install(FILES ${korvex_shipped} DESTINATION ${KORVEX_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/korvex-panel.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/dist/70-korvex-touch.rules DESTINATION ${KORVEX_UDEV_RULES_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/korvex-uinput.conf DESTINATION ${KORVEX_MODULES_LOAD_DIR})
# The links on the PATH, the desktop entry and the manual pages name the
# prefix the install is made for, known only when it runs.
configure_file(${PROJECT_SOURCE_DIR}/cmake/KorvexInstallLinks.cmake.in ${CMAKE_BINARY_DIR}/KorvexInstallLinks.cmake
               @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/KorvexInstallLinks.cmake)
