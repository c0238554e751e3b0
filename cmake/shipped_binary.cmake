# What every binary we ship carries and is checked for: a version resource made from the project
# version, and a notice in THIRD-PARTY-NOTICES for every library its link pulls in (the build fails
# when the linker map names a library that has none; tools/notices.py says which).
function(marabel_shipped_binary target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(MARABEL_VERSION_FILETYPE VFT_APP)
    set(suffix .exe)
  else()
    set(MARABEL_VERSION_FILETYPE VFT_DLL)
    set(suffix .dll)
  endif()
  get_target_property(output ${target} OUTPUT_NAME)
  if(NOT output)
    set(output ${target})
  endif()
  set(MARABEL_VERSION_TARGET ${output}${suffix})
  set(MARABEL_VERSION_FILENAME ${output}${suffix})
  set(MARABEL_VERSION_INTERNAL ${output})
  set(MARABEL_VERSION_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/resources/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})

  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  target_link_options(${target} PRIVATE -Wl,-Map=${map})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.notices-checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/notices.py --map ${map}
            --notices ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES --own ${CMAKE_SOURCE_DIR} --own ${CMAKE_BINARY_DIR} --binary ${output}${suffix}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} ${CMAKE_SOURCE_DIR}/tools/notices.py ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES VERBATIM)
  add_custom_target(${target}_notices ALL DEPENDS ${stamp})
endfunction()
