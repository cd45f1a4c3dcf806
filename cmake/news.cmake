# NEWS.md at the top of the source holds one entry per version, newest first, each headed
#
#   ## 1.3.0 (2026-12-21)
#
# and made of items "- text", whose further lines are indented by two spaces. The entry of
# the version being built dates the manual page, and the whole file becomes the Debian
# changelog of the package (news_changelog.cmake).

# pathclear_news_date(NEWS VERSION OUT): sets OUT to the date of VERSION's entry in NEWS, and
# stops configuring when the newest entry is of another version: a version is not released
# without saying what it brings.
function(pathclear_news_date news version out)
  file(STRINGS ${news} headings REGEX "^## ")
  if(NOT headings)
    message(FATAL_ERROR "${news} has no entry '## VERSION (YYYY-MM-DD)'")
  endif()
  list(GET headings 0 newest)
  set(date_form "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
  if(NOT newest MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\((${date_form})\\)$")
    message(FATAL_ERROR "${news}: '${newest}' is not of the form '## VERSION (YYYY-MM-DD)'")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL version)
    message(FATAL_ERROR
            "${news}: the newest entry is for ${CMAKE_MATCH_1}, but project() says ${version}; "
            "write the entry for ${version} at the top")
  endif()
  set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
  # A new date or entry takes a new configuration.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${news})
endfunction()
