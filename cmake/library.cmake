# The installed library: libpathclear, static or (PATHCLEAR_SHARED) shared, made of the
# engine's objects and the library's face (none of the program's), with its header, a CMake package (find_package(pathclear)
# gives pathclear::pathclear) and a pkg-config file, all in the component `dev`.
include(CMakePackageConfigHelpers)

# On a multiarch system (Debian) the library's files go in lib/<triplet>, where the compiler,
# pkg-config and CMake of that architecture look, whatever the prefix.
set(pathclear_libdir ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
  set(pathclear_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(PATHCLEAR_INSTALL_LIBDIR ${pathclear_libdir} CACHE INTERNAL "where the library is installed")

if(PATHCLEAR_SHARED)
  add_library(pathclear_library SHARED $<TARGET_OBJECTS:pathclear_engine>
            $<TARGET_OBJECTS:pathclear_face>)
  set_target_properties(pathclear_library PROPERTIES VERSION ${PROJECT_VERSION}
                                                     SOVERSION ${PROJECT_VERSION_MAJOR})
  # Only the interface of <pathclear/pathclear.h> is exported; the engine stays inside.
  target_link_options(pathclear_library PRIVATE
                      "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/pathclear.map")
  set_target_properties(pathclear_library PROPERTIES
                        LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/pathclear.map)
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

set(pathclear_cmake_dir ${pathclear_libdir}/cmake/pathclear)
install(TARGETS pathclear_library EXPORT pathclear_targets
        ARCHIVE DESTINATION ${pathclear_libdir} COMPONENT dev
        LIBRARY DESTINATION ${pathclear_libdir} COMPONENT dev NAMELINK_COMPONENT dev)
install(FILES include/pathclear/pathclear.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pathclear
        COMPONENT dev)
install(EXPORT pathclear_targets NAMESPACE pathclear:: FILE pathclearTargets.cmake
        DESTINATION ${pathclear_cmake_dir} COMPONENT dev)
configure_package_config_file(cmake/pathclearConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/generated/pathclearConfig.cmake
                              INSTALL_DESTINATION ${pathclear_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/pathclearConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/pathclearConfig.cmake
              ${CMAKE_BINARY_DIR}/generated/pathclearConfigVersion.cmake
        DESTINATION ${pathclear_cmake_dir} COMPONENT dev)
# The .pc file finds the prefix from where it lies, so the tree can be moved.
file(RELATIVE_PATH pathclear_pc_to_prefix /${pathclear_libdir}/pkgconfig /)
string(REGEX REPLACE "/$" "" pathclear_pc_to_prefix "${pathclear_pc_to_prefix}")
configure_file(cmake/pathclear.pc.in ${CMAKE_BINARY_DIR}/generated/pathclear.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/pathclear.pc
        DESTINATION ${pathclear_libdir}/pkgconfig COMPONENT dev)
