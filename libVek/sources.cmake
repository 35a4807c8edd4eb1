# The foundation library's sources and installed headers; the library and
# the fuzz build both compile this one list.
file(GLOB VEK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/*.cc)
file(GLOB VEK_HEADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/include/*.h)
set(VEK_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/include)
