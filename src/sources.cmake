# libVekRDAP's sources and its installed headers (in include/), one per
# line.
set(RDAP_INCLUDE_DIR ${PROJECT_SOURCE_DIR}/include)
set(RDAP_SOURCES
  VekCountryCode.cc
  VekCountryCodes.cc
  VekIpv4CountryDb.cc
  VekRDAPBootstrap.cc
  VekRDAPFetcher.cc
  VekRDAPQuery.cc
  VekRDAPQuerySessions.cc
  VekRDAPRequestMessage.cc
  VekRDAPResponse.cc
  VekRDAPResponseMessage.cc
)
set(RDAP_HEADERS
  ${RDAP_INCLUDE_DIR}/VekCountryCode.h
  ${RDAP_INCLUDE_DIR}/VekCountryCodes.h
  ${RDAP_INCLUDE_DIR}/VekIpv4CountryDb.h
  ${RDAP_INCLUDE_DIR}/VekRDAPBootstrap.h
  ${RDAP_INCLUDE_DIR}/VekRDAPFetcher.h
  ${RDAP_INCLUDE_DIR}/VekRDAPIpv4Routes.h
  ${RDAP_INCLUDE_DIR}/VekRDAPQuery.h
  ${RDAP_INCLUDE_DIR}/VekRDAPQuerySessions.h
  ${RDAP_INCLUDE_DIR}/VekRDAPRequestMessage.h
  ${RDAP_INCLUDE_DIR}/VekRDAPResponse.h
  ${RDAP_INCLUDE_DIR}/VekRDAPResponseMessage.h
)
