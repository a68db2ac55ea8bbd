# Optional libraries of the camera families. Each is looked for once, at
# configure time; a folder that needs one starts its CMakeLists.txt with
#
#     kvr_requires(aravis)          # or gstreamer, dc1394, v4l2; several at once
#
# and is left out (with a line saying why and which Debian packages bring
# it) on a machine without it; everything else builds. What a folder gets
# when the library is there:
#
#   KVR_HAVE_ARAVIS     PkgConfig::ARAVIS     aravis-0.8
#   KVR_HAVE_GSTREAMER  PkgConfig::GSTREAMER  gstreamer-1.0, gstreamer-app-1.0, gstreamer-video-1.0
#   KVR_HAVE_DC1394     PkgConfig::DC1394     libdc1394-2
#   KVR_HAVE_V4L2       PkgConfig::V4L2       libv4l2
#
# KVR_WITHOUT (a list of those names) makes the configure step act as if
# they were missing, to try the skip on a machine that has them.

set(KVR_WITHOUT "" CACHE STRING "Optional libraries to leave out even when installed (aravis;gstreamer;dc1394;v4l2)")

set(KVR_OPTIONAL_DEPS aravis gstreamer dc1394 v4l2)
set(KVR_DEP_aravis_MODULES aravis-0.8)
set(KVR_DEP_aravis_PACKAGES libaravis-dev aravis-tools)
set(KVR_DEP_gstreamer_MODULES gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
set(KVR_DEP_gstreamer_PACKAGES libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-tools)
set(KVR_DEP_dc1394_MODULES libdc1394-2)
set(KVR_DEP_dc1394_PACKAGES libdc1394-dev)
set(KVR_DEP_v4l2_MODULES libv4l2)
set(KVR_DEP_v4l2_PACKAGES libv4l-dev)

find_package(PkgConfig QUIET)
set(_kvr_found "")
set(_kvr_missing "")
foreach(_kvr_dep IN LISTS KVR_OPTIONAL_DEPS)
  string(TOUPPER ${_kvr_dep} _kvr_up)
  set(KVR_HAVE_${_kvr_up} OFF)
  if(NOT _kvr_dep IN_LIST KVR_WITHOUT AND PKG_CONFIG_FOUND)
    pkg_check_modules(${_kvr_up} QUIET IMPORTED_TARGET GLOBAL ${KVR_DEP_${_kvr_dep}_MODULES})
    if(${_kvr_up}_FOUND)
      set(KVR_HAVE_${_kvr_up} ON)
    endif()
  endif()
  if(KVR_HAVE_${_kvr_up})
    list(APPEND _kvr_found ${_kvr_dep})
  else()
    list(APPEND _kvr_missing ${_kvr_dep})
  endif()
endforeach()
list(JOIN _kvr_found ", " _kvr_found_text)
if(_kvr_found)
  message(STATUS "Optional libraries found: ${_kvr_found_text}")
endif()
foreach(_kvr_dep IN LISTS _kvr_missing)
  list(JOIN KVR_DEP_${_kvr_dep}_MODULES ", " _kvr_modules)
  list(JOIN KVR_DEP_${_kvr_dep}_PACKAGES " " _kvr_packages)
  if(_kvr_dep IN_LIST KVR_WITHOUT)
    set(_kvr_why "left out by KVR_WITHOUT")
  else()
    set(_kvr_why "not found (pkg-config ${_kvr_modules})")
  endif()
  message(STATUS "Optional library ${_kvr_dep}: ${_kvr_why}; the folders that need it are left out. "
                 "It comes with: apt-get install ${_kvr_packages}")
endforeach()

# Leaves the calling CMakeLists.txt (a macro, so that return() ends the
# folder) when one of the named libraries is missing, and says so. Call it
# at the top level of the folder's file, not inside a function.
macro(kvr_requires)
  set(_kvr_req_missing "")
  set(_kvr_req_packages "")
  foreach(_kvr_req IN ITEMS ${ARGN})
    if(NOT _kvr_req IN_LIST KVR_OPTIONAL_DEPS)
      message(FATAL_ERROR "kvr_requires: unknown library \"${_kvr_req}\" (known: ${KVR_OPTIONAL_DEPS})")
    endif()
    string(TOUPPER ${_kvr_req} _kvr_req_up)
    if(NOT KVR_HAVE_${_kvr_req_up})
      list(APPEND _kvr_req_missing ${_kvr_req})
      list(APPEND _kvr_req_packages ${KVR_DEP_${_kvr_req}_PACKAGES})
    endif()
  endforeach()
  if(_kvr_req_missing)
    file(RELATIVE_PATH _kvr_req_here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    list(JOIN _kvr_req_missing ", " _kvr_req_missing_text)
    list(JOIN _kvr_req_packages " " _kvr_req_packages_text)
    message(STATUS "${_kvr_req_here}: left out, needs ${_kvr_req_missing_text} "
                   "(apt-get install ${_kvr_req_packages_text})")
    set_property(GLOBAL APPEND PROPERTY KVR_LEFT_OUT_FOLDERS ${_kvr_req_here})
    return()
  endif()
endmacro()

# One line at the end of the configure step with every folder left out.
function(kvr_report_left_out)
  get_property(left GLOBAL PROPERTY KVR_LEFT_OUT_FOLDERS)
  if(left)
    list(JOIN left ", " text)
    message(STATUS "Left out for want of optional libraries: ${text}")
  endif()
endfunction()
