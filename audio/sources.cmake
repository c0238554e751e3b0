list(APPEND MARABEL_WIN_SOURCES
  ${CMAKE_SOURCE_DIR}/audio/audio_player.cpp
  ${CMAKE_SOURCE_DIR}/audio/output_device.cpp)
