# The firmware's build identity (logged at start-up), from settings whose defaults depend only on
# the commit: the branch from git, a fixed user and host, and the date of SOURCE_DATE_EPOCH (from
# the environment, else the commit's time). Two builds of one commit give the same image.
set(LOCKFIRM_BUILD_USER "builder" CACHE STRING "build identity: user")
set(LOCKFIRM_BUILD_HOST "lockpack" CACHE STRING "build identity: host")
set(LOCKFIRM_BUILD_BRANCH "" CACHE STRING "build identity: branch (empty: git's branch)")
set(LOCKFIRM_BUILD_DATE "" CACHE STRING "build identity: date (empty: SOURCE_DATE_EPOCH, else the commit's time)")

# A commit or a change of branch configures again, so the identity follows the checkout.
execute_process(COMMAND git rev-parse --absolute-git-dir WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE lockfirm_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
foreach(f HEAD logs/HEAD)
  if(lockfirm_git_dir AND EXISTS ${lockfirm_git_dir}/${f})
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lockfirm_git_dir}/${f})
  endif()
endforeach()

if(NOT LOCKFIRM_BUILD_BRANCH)
  execute_process(COMMAND git rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE LOCKFIRM_BUILD_BRANCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT LOCKFIRM_BUILD_BRANCH)
    set(LOCKFIRM_BUILD_BRANCH "unknown")
  endif()
endif()

if(NOT LOCKFIRM_BUILD_DATE)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT commit_time MATCHES "^[0-9]+$")
      set(commit_time 0)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
  endif()
  # string(TIMESTAMP) takes SOURCE_DATE_EPOCH in place of the clock.
  string(TIMESTAMP LOCKFIRM_BUILD_DATE "%b %d %Y %H:%M:%S" UTC)
endif()

# Only the start-up code reads the identity: a header of its own keeps a new commit's date from
# recompiling everything else. Rewritten only when its content changes.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/lockfirm_identity.h CONTENT
"// Build identity of the firmware, generated from the build settings (cmake/build_identity.cmake).
#pragma once
#define LOCKFIRM_GIT_BRANCH \"${LOCKFIRM_BUILD_BRANCH}\"
#define LOCKFIRM_BUILD_USER \"${LOCKFIRM_BUILD_USER}\"
#define LOCKFIRM_BUILD_HOST \"${LOCKFIRM_BUILD_HOST}\"
#define LOCKFIRM_BUILD_DATE \"${LOCKFIRM_BUILD_DATE}\"
")
