list(APPEND MARABEL_WIN_SOURCES
  ${CMAKE_SOURCE_DIR}/links/banner.cpp
  ${CMAKE_SOURCE_DIR}/links/contact_images.cpp
  ${CMAKE_SOURCE_DIR}/links/image_decode.cpp
  ${CMAKE_SOURCE_DIR}/links/contact_links.cpp)
