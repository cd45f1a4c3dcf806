# The installed library: libpathclear, static or (PATHCLEAR_SHARED) shared, made of the
# engine's objects and the library's face (none of the program's), with its header, a CMake
# package (find_package(pathclear) gives pathclear::pathclear) and a pkg-config file. The
# header, the static library, the link to the shared one and the CMake and pkg-config files
# are the component `dev`; the shared library itself is the component `libs`, the runtime
# package a program built with it needs, as Debian splits them. A shared build installs the
# static library beside it, for programs linked with -static.
include(CMakePackageConfigHelpers)

# Where the libraries go. An install (cmake --install, and the TGZ package, which is unpacked
# the same way) puts them where GNUInstallDirs does: on Debian in lib/<triplet> when the
# prefix configured is /usr, where the distribution's own are, and in lib/ under any other
# prefix, where users look (PKG_CONFIG_PATH=~/.local/lib/pkgconfig). The Debian packages,
# always installed under /usr, put them in lib/<triplet> whatever the prefix configured,
# from rules of their own (components dev_deb and libs_deb), which only they install.
set(pathclear_libdir ${CMAKE_INSTALL_LIBDIR})
set(pathclear_package_libdir ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(pathclear_package_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(PATHCLEAR_INSTALL_LIBDIR ${pathclear_libdir} CACHE INTERNAL "where an install puts the library")
set(PATHCLEAR_PACKAGE_LIBDIR ${pathclear_package_libdir} CACHE INTERNAL
    "where the Debian packages put the library")

if(PATHCLEAR_SHARED)
  add_library(pathclear_library SHARED $<TARGET_OBJECTS:pathclear_engine>
            $<TARGET_OBJECTS:pathclear_face>)
  set_target_properties(pathclear_library PROPERTIES VERSION ${PROJECT_VERSION}
                                                     SOVERSION ${PATHCLEAR_SOVERSION})
  # Only the interface of <pathclear/pathclear.h> is exported; the engine stays inside.
  target_link_options(pathclear_library PRIVATE
                      "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/pathclear.map")
  set_target_properties(pathclear_library PROPERTIES
                        LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/pathclear.map)
  # The same objects (position-independent already) as a static library too.
  add_library(pathclear_static_library STATIC $<TARGET_OBJECTS:pathclear_engine>
              $<TARGET_OBJECTS:pathclear_face>)
  set_target_properties(pathclear_static_library PROPERTIES OUTPUT_NAME pathclear)
else()
  add_library(pathclear_library STATIC $<TARGET_OBJECTS:pathclear_engine>
            $<TARGET_OBJECTS:pathclear_face>)
endif()
pathclear_target_defaults(pathclear_library)
set_target_properties(pathclear_library PROPERTIES OUTPUT_NAME pathclear EXPORT_NAME pathclear)
add_library(pathclear::pathclear ALIAS pathclear_library)
# The header needs C++20 (std::span) of the code that includes it.
target_compile_features(pathclear_library INTERFACE cxx_std_20)
target_link_libraries(pathclear_library PUBLIC Threads::Threads)
# A library built with a sanitizer needs its runtime in every program that links it.
set(pathclear_sanitizer "")
if(PATHCLEAR_SANITIZE)
  set(pathclear_sanitizer -fsanitize=address,undefined)
elseif(PATHCLEAR_TSAN)
  set(pathclear_sanitizer -fsanitize=thread)
endif()
if(pathclear_sanitizer)
  target_link_options(pathclear_library INTERFACE ${pathclear_sanitizer})
endif()
target_include_directories(pathclear_library INTERFACE
                           $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)


# pathclear_install_library(LIBDIR SUFFIX [EXCLUDE_FROM_ALL]): the rules that install the
# library's files with the libraries in LIBDIR, in the components dev${SUFFIX} and
# libs${SUFFIX}; with EXCLUDE_FROM_ALL only an install of those components installs them.
# The CMake package and the .pc file find the prefix from where they lie, so the tree can be
# moved.
function(pathclear_install_library libdir suffix)
  set(dev dev${suffix})
  set(libs libs${suffix})
  set(generated ${CMAKE_BINARY_DIR}/generated/library${suffix})
  set(cmake_dir ${libdir}/cmake/pathclear)
  install(TARGETS pathclear_library EXPORT pathclear_targets${suffix}
          ARCHIVE DESTINATION ${libdir} COMPONENT ${dev} ${ARGN}
          LIBRARY DESTINATION ${libdir} COMPONENT ${libs} NAMELINK_COMPONENT ${dev} ${ARGN})
  if(TARGET pathclear_static_library)
    install(TARGETS pathclear_static_library ARCHIVE DESTINATION ${libdir} COMPONENT ${dev} ${ARGN})
  endif()
  install(FILES include/pathclear/pathclear.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pathclear
          COMPONENT ${dev} ${ARGN})
  install(EXPORT pathclear_targets${suffix} NAMESPACE pathclear:: FILE pathclearTargets.cmake
          DESTINATION ${cmake_dir} COMPONENT ${dev} ${ARGN})
  configure_package_config_file(cmake/pathclearConfig.cmake.in ${generated}/pathclearConfig.cmake
                                INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${generated}/pathclearConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${generated}/pathclearConfig.cmake ${generated}/pathclearConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT ${dev} ${ARGN})
  file(RELATIVE_PATH pathclear_pc_to_prefix /${libdir}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pathclear_pc_to_prefix "${pathclear_pc_to_prefix}")
  set(pathclear_libdir ${libdir})
  configure_file(cmake/pathclear.pc.in ${generated}/pathclear.pc @ONLY)
  install(FILES ${generated}/pathclear.pc DESTINATION ${libdir}/pkgconfig COMPONENT ${dev} ${ARGN})
  # Each package's copyright and changelog.
  set(news ${CMAKE_BINARY_DIR}/generated/changelog.gz)
  install(FILES packaging/copyright ${news}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libpathclear-dev COMPONENT ${dev} ${ARGN})
  if(PATHCLEAR_SHARED)
    install(FILES packaging/copyright ${news}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libpathclear${PATHCLEAR_SOVERSION}
            COMPONENT ${libs} ${ARGN})
  endif()
endfunction()
pathclear_install_library(${pathclear_libdir} "")
pathclear_install_library(${pathclear_package_libdir} _deb EXCLUDE_FROM_ALL)
