list(APPEND MARABEL_CORE_SOURCES
  ${CMAKE_SOURCE_DIR}/app/autostart_rules.cpp
  ${CMAKE_SOURCE_DIR}/app/layout_table.cpp)
list(APPEND MARABEL_WIN_SOURCES
  ${CMAKE_SOURCE_DIR}/app/about.cpp
  ${CMAKE_SOURCE_DIR}/app/autostart.cpp
  ${CMAKE_SOURCE_DIR}/app/controls.cpp
  ${CMAKE_SOURCE_DIR}/app/layout.cpp
  ${CMAKE_SOURCE_DIR}/app/picture_box.cpp
  ${CMAKE_SOURCE_DIR}/app/main_window.cpp
  ${CMAKE_SOURCE_DIR}/app/startup.cpp
  ${CMAKE_SOURCE_DIR}/app/tray.cpp
  ${CMAKE_SOURCE_DIR}/app/wiring.cpp)
