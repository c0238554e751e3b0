# Hotkeys: the portable hash table and text forms, and the Windows router, bindings, dialog and edit control.
list(APPEND MARABEL_CORE_SOURCES
  ${CMAKE_SOURCE_DIR}/hotkeys/int_hash_table.cpp
  ${CMAKE_SOURCE_DIR}/hotkeys/hotkey_text.cpp)
list(APPEND MARABEL_WIN_SOURCES
  ${CMAKE_SOURCE_DIR}/hotkeys/window_object.cpp
  ${CMAKE_SOURCE_DIR}/hotkeys/hotkey_box.cpp
  ${CMAKE_SOURCE_DIR}/hotkeys/hotkey_router.cpp
  ${CMAKE_SOURCE_DIR}/hotkeys/hotkey_bindings.cpp
  ${CMAKE_SOURCE_DIR}/hotkeys/hotkey_dialog.cpp
  ${CMAKE_SOURCE_DIR}/hotkeys/hotkey_objects.cpp)
