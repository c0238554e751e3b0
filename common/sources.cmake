list(APPEND MARABEL_CORE_SOURCES
  ${CMAKE_SOURCE_DIR}/common/leading_int.cpp
  ${CMAKE_SOURCE_DIR}/common/path_chars.cpp)
list(APPEND MARABEL_WIN_SOURCES
  ${CMAKE_SOURCE_DIR}/common/text.cpp
  ${CMAKE_SOURCE_DIR}/common/control.cpp
  ${CMAKE_SOURCE_DIR}/common/dpi.cpp
  ${CMAKE_SOURCE_DIR}/common/files.cpp
  ${CMAKE_SOURCE_DIR}/common/library_loader.cpp
  ${CMAKE_SOURCE_DIR}/common/message_box.cpp)
