# Read by cpack for each generator it runs.
#
# The TGZ package is one archive: it holds the files of every Debian package, the program's
# (component pathclear) and the library's (components dev and, in a shared build, libs),
# and nothing else that is installed, such as the Python module.
if(CPACK_GENERATOR STREQUAL "TGZ")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 pathclear_build)
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 1 pathclear_project)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${pathclear_build} ${pathclear_project} ${component} /)
  endforeach()
endif()

# The Debian packages: the program's, the library's in their own layout (see
# cmake/library.cmake) and, with the Python module built, python3-pathclear, whose
# dependencies on the interpreter python/CMakeLists.txt writes in a file of their own.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(TRANSFORM CPACK_COMPONENTS_ALL REPLACE "^(dev|libs)$" "\\1_deb")
  if(CPACK_PATHCLEAR_PYTHON_PACKAGE_FILE)
    include(${CPACK_PATHCLEAR_PYTHON_PACKAGE_FILE})
    list(APPEND CPACK_COMPONENTS_ALL python_deb)
  endif()
endif()

# The shared library's package depends on what the library links, as dpkg-shlibdeps finds
# it; run here, on the built library, rather than by CPack, which would add maintainer
# scripts that call ldconfig where the package has a trigger instead. dpkg-shlibdeps wants a
# debian/control to stand in, as CPack's own call has too.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_PATHCLEAR_SHARED_LIBRARY_PATH_FILE)
  file(READ ${CPACK_PATHCLEAR_SHARED_LIBRARY_PATH_FILE} pathclear_shared_library)
  find_program(pathclear_shlibdeps dpkg-shlibdeps)
  if(NOT pathclear_shlibdeps)
    message(FATAL_ERROR "the Debian packages of a shared build need dpkg-shlibdeps "
                        "(on Debian: apt-get install dpkg-dev)")
  endif()
  set(pathclear_scratch ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps)
  file(REMOVE_RECURSE ${pathclear_scratch})
  file(MAKE_DIRECTORY ${pathclear_scratch}/debian)
  file(TOUCH ${pathclear_scratch}/debian/control)
  execute_process(COMMAND ${pathclear_shlibdeps} -O -e${pathclear_shared_library}
                  WORKING_DIRECTORY ${pathclear_scratch}
                  RESULT_VARIABLE pathclear_status
                  OUTPUT_VARIABLE pathclear_output
                  ERROR_VARIABLE pathclear_errors)
  file(REMOVE_RECURSE ${pathclear_scratch})
  if(NOT pathclear_status EQUAL 0 OR NOT pathclear_output MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${pathclear_shared_library} failed "
                        "(${pathclear_status}): ${pathclear_output}${pathclear_errors}")
  endif()
  set(CPACK_DEBIAN_LIBS_DEB_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
