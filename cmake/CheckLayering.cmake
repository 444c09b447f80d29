# The include check: every project include in the program's folders must point to the same layer
# or one below it (platform/common <- platform/<host> <- support <- exit_report <- catalogue_builder),
# and host headers appear only in a host folder. Run as a test:
#   cmake -DSOURCE_DIR=<source root> -P cmake/CheckLayering.cmake
# It prints each offending line and fails when there is one.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayering: pass -DSOURCE_DIR=<source root>")
endif()

# What each folder may include, by path from the source root. A host folder also sees itself.
set(Contract platform/platform.h)
# The common folder's halves of the contract's services implement it, and the allocation hooks of
# the tests.
set(Allowed_platform_common platform/common/ ${Contract} platform/testing.h)
set(Allowed_platform_top platform/common/)
set(Allowed_host platform/common/ ${Contract} platform/testing.h)
set(Allowed_support platform/common/ ${Contract} support/)
set(Allowed_exit_report ${Allowed_support} exit_report/)
set(Allowed_catalogue_builder ${Allowed_exit_report} catalogue_builder/)

# Headers that only a host folder may use: they are the host's own interfaces.
set(HostHeaders
  "sys/" "unistd.h" "fcntl.h" "dirent.h" "signal.h" "csignal" "pthread.h" "malloc.h" "ucontext.h"
  "windows.h" "io.h" "direct.h")

set(Failures 0)

function(check_file File Allowed AllowsHost)
  file(RELATIVE_PATH Shown ${SOURCE_DIR} ${File})
  file(STRINGS ${File} Lines REGEX "^[ \t]*#[ \t]*include")
  foreach(Line IN LISTS Lines)
    if(Line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(Target ${CMAKE_MATCH_1})
      set(Ok FALSE)
      foreach(Prefix IN LISTS Allowed)
        string(LENGTH ${Prefix} PrefixLength)
        string(SUBSTRING ${Target} 0 ${PrefixLength} Head)
        if(Head STREQUAL Prefix)
          set(Ok TRUE)
        endif()
      endforeach()
      if(Target MATCHES "\\.\\./")
        set(Ok FALSE)
      endif()
      if(NOT Ok)
        message("${Shown}: includes \"${Target}\", which is not in its layer or below")
        math(EXPR Count "${Failures} + 1")
        set(Failures ${Count} PARENT_SCOPE)
      endif()
    elseif(Line MATCHES "#[ \t]*include[ \t]*<([^>]+)>" AND NOT AllowsHost)
      set(Target ${CMAKE_MATCH_1})
      foreach(Header IN LISTS HostHeaders)
        string(LENGTH ${Header} HeaderLength)
        string(SUBSTRING ${Target} 0 ${HeaderLength} Head)
        if(Head STREQUAL Header)
          message("${Shown}: includes <${Target}>, a host header, outside a host folder")
          math(EXPR Count "${Failures} + 1")
          set(Failures ${Count} PARENT_SCOPE)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

function(check_folder Folder Allowed AllowsHost)
  file(GLOB Files ${SOURCE_DIR}/${Folder}/*.h ${SOURCE_DIR}/${Folder}/*.cpp)
  foreach(File IN LISTS Files)
    check_file(${File} "${Allowed}" ${AllowsHost})
  endforeach()
  set(Failures ${Failures} PARENT_SCOPE)
endfunction()

check_folder(platform/common "${Allowed_platform_common}" FALSE)
check_folder(platform "${Allowed_platform_top}" FALSE)
file(GLOB PlatformFolders LIST_DIRECTORIES true ${SOURCE_DIR}/platform/*)
foreach(Path IN LISTS PlatformFolders)
  get_filename_component(Host ${Path} NAME)
  if(IS_DIRECTORY ${Path} AND NOT Host STREQUAL "common")
    check_folder(platform/${Host} "${Allowed_host};platform/${Host}/" TRUE)
  endif()
endforeach()
foreach(Folder support exit_report catalogue_builder)
  check_folder(${Folder} "${Allowed_${Folder}}" FALSE)
endforeach()

if(Failures GREATER 0)
  message(FATAL_ERROR "${Failures} include(s) against the layering")
endif()
message("Every include keeps to the layering.")
