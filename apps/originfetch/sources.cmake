# originfetch's source; the program, its test libraries and the fuzz build
# all compile this one list.
set(ORIGINFETCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/originfetch.cc)
