# vek_install_pkgconfig(<name>.pc.in): configures a pkg-config file of the
# calling folder and installs it.  The file finds its prefix from its own
# place, so the tree works wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH VEK_PC_PREFIX_FROM_PCDIR
  "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VEK_PC_PREFIX_FROM_PCDIR "${VEK_PC_PREFIX_FROM_PCDIR}")

function(vek_install_pkgconfig template)
  string(REGEX REPLACE "\\.in$" "" pc ${template})
  configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${pc} @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
