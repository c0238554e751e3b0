list(APPEND MARABEL_WIN_SOURCES ${CMAKE_SOURCE_DIR}/hotkeys/hotkeys_placeholder.cpp)
