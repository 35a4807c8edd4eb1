# originfetch's source, one per line.
set(ORIGINFETCH_SOURCES
  originfetch.cc
)
