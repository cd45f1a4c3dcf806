# Read by cpack for each generator it runs. The TGZ package is one archive: it holds the
# files of both Debian packages, the program's (component pathclear) and the library's
# (component dev), and nothing else that is installed, such as the Python module.
if(CPACK_GENERATOR STREQUAL "TGZ")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 pathclear_build)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 pathclear_project)
  set(CPACK_INSTALL_CMAKE_PROJECTS ${pathclear_build} ${pathclear_project} pathclear /
                                   ${pathclear_build} ${pathclear_project} dev /)
endif()
