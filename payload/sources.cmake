list(APPEND MARABEL_CORE_SOURCES ${CMAKE_SOURCE_DIR}/payload/entry_name.cpp
  ${CMAKE_SOURCE_DIR}/payload/archive_index.cpp)
list(APPEND MARABEL_WIN_SOURCES
  ${CMAKE_SOURCE_DIR}/payload/resources.cpp
  ${CMAKE_SOURCE_DIR}/payload/payload.cpp
  ${CMAKE_SOURCE_DIR}/payload/unpack.cpp)
