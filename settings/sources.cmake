list(APPEND MARABEL_WIN_SOURCES ${CMAKE_SOURCE_DIR}/settings/settings.cpp)
