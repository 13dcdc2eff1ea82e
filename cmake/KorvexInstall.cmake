# `cmake --install build --prefix <folder>` lays out one program folder as the
# build lays out bin/: the programs side by side with the data files they read
# from their own folder.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/korvex CACHE PATH "The program folder" FORCE)
endif()

install(TARGETS console panel drvinst Scopewell RUNTIME DESTINATION .)
file(GLOB korvex_shipped CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/*.xml)
install(FILES ${korvex_shipped} DESTINATION .)
