# The version tag test reads the built deliverables, so it is built after
# them (the libraries it links come first anyway; the program does not).
if(TARGET test_versiontags_embedded)
  foreach(_deliverable Vek VekRDAP originfetch)
    if(TARGET ${_deliverable})
      add_dependencies(test_versiontags_embedded ${_deliverable})
    endif()
  endforeach()
endif()
