# Run as a script at every build (cmake -P) so a new commit shows in the
# version line without a reconfigure. configure_file rewrites the generated
# sources only when their text changes, so an unchanged revision rebuilds
# nothing.
#   -DSOURCE_DIR=... -DOUTPUT_DIR=... -DRELEASE=...
set(commit "0000000000000000000000000000000000000000")
set(branch "unknown")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse HEAD
    OUTPUT_VARIABLE git_commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND git_commit MATCHES "^[0-9a-f]+$")
    string(LENGTH "${git_commit}" commit_length)
    if(commit_length EQUAL 40)
      set(commit "${git_commit}")
    endif()
  endif()
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse --abbrev-ref HEAD
    OUTPUT_VARIABLE git_branch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_result ERROR_QUIET)
  # A detached checkout (CI) has no branch name to report.
  if(git_result EQUAL 0 AND git_branch MATCHES "^[A-Za-z0-9._/-]+$" AND NOT git_branch STREQUAL "HEAD")
    set(branch "${git_branch}")
  endif()
endif()
string(SUBSTRING "${commit}" 0 7 short_commit)
configure_file("${CMAKE_CURRENT_LIST_DIR}/templates/build_identity.cc.in" "${OUTPUT_DIR}/build_identity.cc" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/templates/library_version.cc.in" "${OUTPUT_DIR}/library_version.cc" @ONLY)
