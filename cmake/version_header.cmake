# pathclear_version_header(VERSION BUILD_TYPE OUTPUT): writes OUTPUT, the header version.h,
# from src/version.h.in with the given version and build type and the short git commit of
# the source tree. The commit is the one checked out when CMake configures; a later commit
# shows once the build is configured again.
function(pathclear_version_header version build_type output)
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  set(pathclear_version "${version}")
  set(pathclear_build_type "${build_type}")
  set(pathclear_commit "")
  # Only a checkout of this source tree counts, not some repository it happens to lie in.
  if(EXISTS ${root}/.git)
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short HEAD
                      WORKING_DIRECTORY ${root}
                      RESULT_VARIABLE status
                      OUTPUT_VARIABLE commit
                      ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(status EQUAL 0)
        set(pathclear_commit "${commit}")
      endif()
    endif()
  endif()
  configure_file(${root}/src/version.h.in ${output} @ONLY)
endfunction()
