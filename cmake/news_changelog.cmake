# Writes the Debian changelog of the package, gzipped as Debian wants it, from NEWS.md (the
# form of its entries is in news.cmake). Run at build time:
#
#   cmake -DNEWS=NEWS.md -DPACKAGE=pathclear -DMAINTAINER="Name <address>"
#         -DGZIP=/bin/gzip -DOUTPUT=changelog.gz -P news_changelog.cmake
#
# Each entry becomes "PACKAGE (VERSION) unstable; urgency=medium", its items "  * text", and
# a closing line with the maintainer and the entry's date, at MINOR:PATCH o'clock UTC for
# version MAJOR.MINOR.PATCH, so that versions released on one day keep their order. Text
# before the
# first entry (the title) is left out, and so are the backquotes of code spans. A line the
# form does not allow stops the build with its line number, as does a version that is not
# older than the one above it.
cmake_minimum_required(VERSION 3.20)
foreach(name NEWS PACKAGE MAINTAINER GZIP OUTPUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "news_changelog.cmake needs -D${name}=...")
  endif()
endforeach()

# rfc2822_date(DATE VERSION OUT): YYYY-MM-DD as "Mon, 21 Dec 2026 03:00:00 +0000", the form
# of date -R, at the hour of VERSION's minor number and the minute of its patch number.
function(rfc2822_date date version out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" ok "${date}")
  if(NOT ok)
    message(FATAL_ERROR "${NEWS}: '${date}' is not a date YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  set(day_shown ${day})  # two digits, as date -R writes it
  # Without their leading zeros, which math() would read as octal.
  string(REGEX REPLACE "^0" "" month "${month}")
  string(REGEX REPLACE "^0" "" day "${day}")
  if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31)
    message(FATAL_ERROR "${NEWS}: '${date}' is not a date")
  endif()
  # The day of the week by Sakamoto's method, 0 for Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${index} month_name)
  string(REGEX MATCH "^[0-9]+\\.([0-9]+)\\.([0-9]+)$" ok "${version}")
  if(NOT ok OR CMAKE_MATCH_1 GREATER 23 OR CMAKE_MATCH_2 GREATER 59)
    message(FATAL_ERROR "${NEWS}: version '${version}' gives no time of day")
  endif()
  set(hour ${CMAKE_MATCH_1})
  set(minute ${CMAKE_MATCH_2})
  if(hour LESS 10)
    set(hour "0${hour}")
  endif()
  if(minute LESS 10)
    set(minute "0${minute}")
  endif()
  set(${out} "${weekday_name}, ${day_shown} ${month_name} ${year} ${hour}:${minute}:00 +0000"
      PARENT_SCOPE)
endfunction()

file(READ ${NEWS} text)
string(REPLACE "`" "" text "${text}")
if(NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()

set(changelog "")
set(version "")      # of the entry being written
set(date "")
set(items 0)         # in that entry
set(line_number 0)
# emit(LINE): one line of the changelog. A function, not a macro, so that quotes or ${ in the
# text are not read again.
function(emit line)
  set(changelog "${changelog}${line}\n" PARENT_SCOPE)
endfunction()
# check_width(LINE): stops unless a line of an item fits the 80 columns Debian's tools show.
function(check_width line)
  string(LENGTH "${line}" length)
  if(length GREATER 80)
    message(FATAL_ERROR "${NEWS}:${line_number}: the changelog line would be ${length} "
                        "columns wide, more than 80; wrap the text at 76")
  endif()
endfunction()
# close_entry(): the closing line of the entry being written, if any.
macro(close_entry)
  if(NOT version STREQUAL "")
    if(items EQUAL 0)
      message(FATAL_ERROR "${NEWS}: the entry of ${version} has no item")
    endif()
    rfc2822_date(${date} ${version} when)
    emit("")
    emit(" -- ${MAINTAINER}  ${when}")
  endif()
endmacro()

# The lines are taken one by one with string(FIND), not as a CMake list, in which the
# semicolons and brackets of the text would count.
while(NOT text STREQUAL "")
  string(FIND "${text}" "\n" end)
  string(SUBSTRING "${text}" 0 ${end} line)
  math(EXPR rest "${end} + 1")
  string(SUBSTRING "${text}" ${rest} -1 text)
  math(EXPR line_number "${line_number} + 1")
  string(REGEX REPLACE "[ \t\r]+$" "" line "${line}")

  if(line MATCHES "^## ")
    if(NOT line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9-]+)\\)$")
      message(FATAL_ERROR "${NEWS}:${line_number}: '${line}' is not '## VERSION (YYYY-MM-DD)'")
    endif()
    set(next_version ${CMAKE_MATCH_1})
    set(next_date ${CMAKE_MATCH_2})
    if(NOT version STREQUAL "" AND NOT next_version VERSION_LESS version)
      message(FATAL_ERROR "${NEWS}:${line_number}: ${next_version} comes after ${version}; "
                          "the entries go newest first")
    endif()
    close_entry()
    if(NOT version STREQUAL "")
      emit("")
    endif()
    set(version ${next_version})
    set(date ${next_date})
    set(items 0)
    emit("${PACKAGE} (${version}) unstable; urgency=medium")
    emit("")
  elseif(version STREQUAL "" OR line STREQUAL "")
    # The title before the first entry, or a blank line.
  elseif(line MATCHES "^- (.+)$")
    set(item_line "  * ${CMAKE_MATCH_1}")
    check_width("${item_line}")
    emit("${item_line}")
    math(EXPR items "${items} + 1")
  elseif(items GREATER 0 AND line MATCHES "^  ([^ ].*)$")
    set(item_line "    ${CMAKE_MATCH_1}")
    check_width("${item_line}")
    emit("${item_line}")
  else()
    message(FATAL_ERROR "${NEWS}:${line_number}: expected an item '- text', its next line "
                        "indented by two spaces, or an entry '## VERSION (YYYY-MM-DD)', "
                        "found '${line}'")
  endif()
endwhile()
if(version STREQUAL "")
  message(FATAL_ERROR "${NEWS} has no entry '## VERSION (YYYY-MM-DD)'")
endif()
close_entry()

# gzip -9n: the most compression, and neither the name nor the time of the file in the
# header, so that the same NEWS.md gives the same bytes.
set(plain ${OUTPUT}.txt)
file(WRITE ${plain} "${changelog}")
execute_process(COMMAND ${GZIP} -9n INPUT_FILE ${plain} OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${GZIP} -9n failed on ${plain}: ${status}")
endif()
