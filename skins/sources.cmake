# Skin selection: the portable skin cycle.
list(APPEND MARABEL_CORE_SOURCES ${CMAKE_SOURCE_DIR}/skins/skin_cycle.cpp)
list(APPEND MARABEL_WIN_SOURCES ${CMAKE_SOURCE_DIR}/skins/skin_selection.cpp)
