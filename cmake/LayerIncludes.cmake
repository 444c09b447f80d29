# Include roots per layer. Every source includes by its path from the source root
# ("support/short_string.h"), so each library gets include roots of its own that hold only the
# folders and headers named here, and sees the layers below through the libraries it links. An
# include of a layer above, or of another library's private folder, is then "file not found" at
# build time. The roots are links into the source tree, kept in the build tree.
#
#   dorevo_layer_includes(<target> PUBLIC|PRIVATE <path from the source root>...)
function(dorevo_layer_includes Target Scope)
  string(TOLOWER ${Scope} ScopeName)
  set(Root ${PROJECT_BINARY_DIR}/layer_includes/${Target}_${ScopeName})
  foreach(Path IN LISTS ARGN)
    set(Link ${Root}/${Path})
    get_filename_component(Parent ${Link} DIRECTORY)
    file(MAKE_DIRECTORY ${Parent})
    if(NOT IS_SYMLINK ${Link})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${Path} ${Link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${Target} ${Scope} ${Root})
endfunction()
