# vek_add_programs(<var> <glob>): one program per source file matching
# <glob>, named after the file and linked with the targets that the
# calling folder lists in <name>_LIBS (if any).  Sets <var> to the names,
# for the caller to add what all of its programs share.
function(vek_add_programs var glob)
  file(GLOB sources CONFIGURE_DEPENDS ${glob})
  set(names)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${${name}_LIBS})
    list(APPEND names ${name})
  endforeach()
  set(${var} ${names} PARENT_SCOPE)
endfunction()
