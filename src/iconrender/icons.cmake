# The program's pictures, drawn as SVG in data-src/icons/ and rendered at build time by iconrender:
#   - the file-type, chooser and logo pictures go into the program folder's icon/ (loaded at run time);
#   - the tool-bar images go into the compiled resource set (":/icon/icon/<name>.png"), whose file
#     list is src/icon_rc.qrc.
add_executable(iconrender ${CMAKE_CURRENT_LIST_DIR}/iconrender.cpp)
target_link_libraries(iconrender PRIVATE Qt5::Gui Qt5::Svg)
lumadex_warnings(iconrender)

set(_icon_src "${CMAKE_SOURCE_DIR}/data-src/icons")

# name:size for the program folder (64 pixels: the views draw them at 16 to 26, twice that on HiDPI).
set(LUMADEX_PROGRAM_ICONS
  doc docx wps xls xlsx et ppt pptx pdf epub mobi txt md conf yaml json srt
  image psd png jpg tiff raw bmp sysfile computer disk folder
  archive ofd odf rtf mht chm)
set(_jobs "")
set(_outputs "")
set(_sources "")
foreach(name ${LUMADEX_PROGRAM_ICONS})
  list(APPEND _jobs "${_icon_src}/${name}.svg=${name}.png@64")
  list(APPEND _outputs "${LUMADEX_PROGRAM_DIR}/icon/${name}.png")
  list(APPEND _sources "${_icon_src}/${name}.svg")
endforeach()
list(APPEND _jobs "${_icon_src}/logo.svg=logo.ico")
list(APPEND _outputs "${LUMADEX_PROGRAM_DIR}/icon/logo.ico")
list(APPEND _sources "${_icon_src}/logo.svg")
add_custom_command(OUTPUT ${_outputs}
  COMMAND iconrender "${LUMADEX_PROGRAM_DIR}/icon" ${_jobs}
  DEPENDS iconrender ${_sources}
  COMMENT "Rendering the pictures of the program folder" VERBATIM)
add_custom_target(lumadex_icons ALL DEPENDS ${_outputs})

# The resource set: tool-bar images at the size they were drawn for.
set(_rc_dir "${CMAKE_CURRENT_BINARY_DIR}/icon_rc")
set(_rc_jobs "")
set(_rc_outputs "")
set(_rc_sources "")
foreach(entry planning:512 folders:512 types:512 working:512 settings:512 all-inclusive:512
              documents:512 zoom-in:512 zoom-out:512 remind:200)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 size)
  list(APPEND _rc_jobs "${_icon_src}/${name}.svg=${name}.png@${size}")
  list(APPEND _rc_outputs "${_rc_dir}/icon/${name}.png")
  list(APPEND _rc_sources "${_icon_src}/${name}.svg")
endforeach()
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/icon_rc.qrc" "${_rc_dir}/icon_rc.qrc" COPYONLY)
add_custom_command(OUTPUT ${_rc_outputs}
  COMMAND iconrender "${_rc_dir}/icon" ${_rc_jobs}
  DEPENDS iconrender ${_rc_sources}
  COMMENT "Rendering the tool-bar images" VERBATIM)
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/qrc_icon_rc.cpp"
  COMMAND Qt5::rcc --name icon_rc --output "${CMAKE_CURRENT_BINARY_DIR}/qrc_icon_rc.cpp" "${_rc_dir}/icon_rc.qrc"
  DEPENDS ${_rc_outputs} "${_rc_dir}/icon_rc.qrc"
  WORKING_DIRECTORY "${_rc_dir}"
  COMMENT "Compiling the tool-bar resource set" VERBATIM)
set(LUMADEX_ICON_RC_CPP "${CMAKE_CURRENT_BINARY_DIR}/qrc_icon_rc.cpp")
set_source_files_properties("${LUMADEX_ICON_RC_CPP}" PROPERTIES GENERATED TRUE SKIP_AUTOGEN ON)
