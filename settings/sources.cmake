list(APPEND MARABEL_CORE_SOURCES ${CMAKE_SOURCE_DIR}/settings/setting_table.cpp)
list(APPEND MARABEL_WIN_SOURCES ${CMAKE_SOURCE_DIR}/settings/settings.cpp)
