# Stamps the version text (v<tag>-<commits>-g<hash>) into a generated header at configure time. Without
# a tag the text still names the build: v0.0.0-<commits since the first>-g<hash>; without git,
# v0.0.0-0-gunknown.
set(KORVO_VERSION "v0.0.0-0-gunknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --long --abbrev=7
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE _describe OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0 AND _describe MATCHES "^v?(.+-[0-9]+-g[0-9a-f]+)$")
    set(KORVO_VERSION "v${CMAKE_MATCH_1}")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE _count OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc_count ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE _hash OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc_hash ERROR_QUIET)
    if(_rc_count EQUAL 0 AND _rc_hash EQUAL 0 AND _count MATCHES "^[0-9]+$" AND _hash MATCHES "^[0-9a-f]+$")
      set(KORVO_VERSION "v0.0.0-${_count}-g${_hash}")
    endif()
  endif()
endif()
message(STATUS "KorvoBackendService version ${KORVO_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/KorvoVersion.h.in ${CMAKE_BINARY_DIR}/generated/KorvoVersion.h @ONLY)
