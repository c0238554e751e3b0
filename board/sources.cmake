list(APPEND MARABEL_CORE_SOURCES
  ${CMAKE_SOURCE_DIR}/board/catalogue.cpp
  ${CMAKE_SOURCE_DIR}/board/slot_name.cpp
  ${CMAKE_SOURCE_DIR}/board/loudness_gain.cpp)
list(APPEND MARABEL_WIN_SOURCES
  ${CMAKE_SOURCE_DIR}/board/effects.cpp
  ${CMAKE_SOURCE_DIR}/board/custom_slots.cpp
  ${CMAKE_SOURCE_DIR}/board/input_box.cpp)
