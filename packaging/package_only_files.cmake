# Run by cpack alone, before it installs the project into its staging folder: what only the Debian
# package holds. The lintian overrides name the warnings about the package that are intended.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(INSTALL ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
    DESTINATION ${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides RENAME dorevo
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
