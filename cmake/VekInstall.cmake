# vek_install_pkgconfig(<name>.pc.in VERSION <version>): configures a
# pkg-config file of the calling folder and installs it.  With the usual
# relative CMAKE_INSTALL_LIBDIR the file finds its prefix from its own
# place, so the tree works wherever `cmake --install --prefix` puts it or it
# is moved to later.  With an absolute libdir the file's place says nothing
# about the prefix: the prefix is written when installing, since
# `--prefix` may change it then.  An absolute libdir or includedir is
# written as it is.
function(vek_install_pkgconfig template)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION" "")
  if(NOT arg_VERSION)
    message(FATAL_ERROR "vek_install_pkgconfig(${template}): no VERSION")
  endif()
  string(REGEX REPLACE "\\.in$" "" pc ${template})
  set(VEK_PC_VERSION ${arg_VERSION})
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(VEK_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(VEK_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    # Kept for the second pass, at install time.
    set(VEK_PC_PREFIX "@VEK_PC_PREFIX@")
    configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${pc}.in @ONLY)
    install(CODE "
      set(VEK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
      configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${pc}.in\"
                     \"${CMAKE_CURRENT_BINARY_DIR}/${pc}\" @ONLY)")
  else()
    file(RELATIVE_PATH up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(VEK_PC_PREFIX "\${pcfiledir}/${up}")
    configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${pc} @ONLY)
  endif()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
