# libVekRDAP's sources and its installed headers (in include/); the library
# and the fuzz build both compile this one list.
file(GLOB RDAP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
get_filename_component(RDAP_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../include ABSOLUTE)
file(GLOB RDAP_HEADERS CONFIGURE_DEPENDS ${RDAP_INCLUDE_DIR}/*.h)
