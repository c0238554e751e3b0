list(APPEND MARABEL_CORE_SOURCES
  ${CMAKE_SOURCE_DIR}/audio/device_names.cpp)
list(APPEND MARABEL_WIN_SOURCES
  ${CMAKE_SOURCE_DIR}/audio/audio_player.cpp
  ${CMAKE_SOURCE_DIR}/audio/audio_warmup.cpp
  ${CMAKE_SOURCE_DIR}/audio/output_device.cpp
  ${CMAKE_SOURCE_DIR}/audio/extra_devices.cpp)
