list(APPEND MARABEL_WIN_SOURCES ${CMAKE_SOURCE_DIR}/links/links_placeholder.cpp)
