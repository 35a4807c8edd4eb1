# The version tag test reads the built deliverables: it is built after them
# and told where they are.
if(TARGET test_versiontags_embedded)
  foreach(_deliverable Vek Vek_static VekRDAP originfetch)
    if(TARGET ${_deliverable})
      add_dependencies(test_versiontags_embedded ${_deliverable})
    endif()
  endforeach()
  target_compile_definitions(test_versiontags_embedded PRIVATE
    VEK_FOUNDATION_SHARED="$<TARGET_SONAME_FILE:Vek>"
    VEK_FOUNDATION_STATIC="$<TARGET_FILE:Vek_static>"
    VEK_RDAP_SHARED="$<$<TARGET_EXISTS:VekRDAP>:$<TARGET_SONAME_FILE:VekRDAP>>"
    VEK_ORIGINFETCH_PROGRAM="$<$<TARGET_EXISTS:originfetch>:$<TARGET_FILE:originfetch>>")
endif()
