# A flavour is one executable of the program built with one set of build values. The product is
# one flavour; the tests build others from the same sources with a local configuration.
#
# qd_add_flavour(<target> FRONTEND_URL <text> DEV_URL <url> PRODUCTION_ORIGIN <origin>
#                UPDATE_ENDPOINT <url> PUBKEY <base64> [UPDATE_INTERVAL <seconds>]
#                [DOWNLOAD_LIMITS "<bytes a second>, <over seconds>, <whole seconds>"] [NO_WINDOW]
#                [IDENTIFIER <id> PRODUCT_NAME <text> PACKAGE_NAME <text>])
# FRONTEND_URL empty means no front-end address; a text that is not a URL stands for a folder.
# UPDATE_INTERVAL is the pause between periodic update checks (default 1800 seconds).
# DOWNLOAD_LIMITS replaces the update service's limits on a release's download: the lowest speed,
# the time it may stay below it, and the longest whole download (default: the service's own).
# IDENTIFIER, PRODUCT_NAME and PACKAGE_NAME give a flavour an identity of its own (its per-user
# folders, single-instance guard, start-at-sign-in entry, notification registration and window
# title); by default it has the product's, from config/context.hpp.
#
# Every flavour carries the same icon resources: one group of the images
# assets/icons/icon-<size>.png (made by assets/icons/make_icons.py), in this order.
set(QD_ICON_SIZES 16 24 32 48 64 256)

# The product's identity, read from the compiled configuration so that it has one home.
file(STRINGS "${PROJECT_SOURCE_DIR}/config/context.hpp" _qd_identity REGEX "k(Identifier|ProductName|PackageName) = \"")
string(REGEX REPLACE ".*kIdentifier = \"([^\"]+)\".*" "\\1" QD_IDENTIFIER "${_qd_identity}")
string(REGEX REPLACE ".*kProductName = \"([^\"]+)\".*" "\\1" QD_PRODUCT_NAME "${_qd_identity}")
string(REGEX REPLACE ".*kPackageName = \"([^\"]+)\".*" "\\1" QD_PACKAGE_NAME "${_qd_identity}")

function(qd_add_flavour target)
  cmake_parse_arguments(F "NO_WINDOW" "FRONTEND_URL;DEV_URL;PRODUCTION_ORIGIN;UPDATE_ENDPOINT;PUBKEY;UPDATE_INTERVAL;DOWNLOAD_LIMITS;IDENTIFIER;PRODUCT_NAME;PACKAGE_NAME" "" ${ARGN})
  set(QD_CFG_FRONTEND "${F_FRONTEND_URL}")
  set(QD_CFG_DEV "${F_DEV_URL}")
  set(QD_CFG_PRODUCTION_ORIGIN "${F_PRODUCTION_ORIGIN}")
  set(QD_CFG_UPDATE_ENDPOINT "${F_UPDATE_ENDPOINT}")
  set(QD_CFG_PUBKEY "${F_PUBKEY}")
  if(DEFINED F_UPDATE_INTERVAL)
    set(QD_CFG_UPDATE_INTERVAL "${F_UPDATE_INTERVAL}")
  else()
    set(QD_CFG_UPDATE_INTERVAL 1800)
  endif()
  if(DEFINED F_DOWNLOAD_LIMITS)
    set(QD_CFG_DOWNLOAD_LIMITS "${F_DOWNLOAD_LIMITS}")
  else()
    set(QD_CFG_DOWNLOAD_LIMITS "0, 0, 0")
  endif()
  foreach(part IDENTIFIER PRODUCT_NAME PACKAGE_NAME)
    if(DEFINED F_${part})
      set(QD_CFG_${part} "${F_${part}}")
    else()
      set(QD_CFG_${part} "${QD_${part}}")
    endif()
  endforeach()
  if(F_NO_WINDOW)
    set(QD_CFG_HAS_WINDOW false)
  else()
    set(QD_CFG_HAS_WINDOW true)
  endif()
  if(F_FRONTEND_URL STREQUAL "")
    set(QD_CFG_HAS_FRONTEND false)
  else()
    set(QD_CFG_HAS_FRONTEND true)
  endif()
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/flavours/${target}")
  configure_file("${PROJECT_SOURCE_DIR}/config/build_values.hpp.in" "${gen}/build_values.hpp" @ONLY)
  # The executable's icon resources, compiled in from the committed images.
  set(icon_images "")
  foreach(size IN LISTS QD_ICON_SIZES)
    list(APPEND icon_images "${PROJECT_SOURCE_DIR}/assets/icons/icon-${size}.png")
  endforeach()
  string(REPLACE ";" "|" icon_images_arg "${icon_images}")
  add_custom_command(OUTPUT "${gen}/icon_resources.cpp"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${gen}/icon_resources.cpp" "-DIMAGES=${icon_images_arg}"
            -P "${PROJECT_SOURCE_DIR}/cmake/icon_resources.cmake"
    DEPENDS ${icon_images} "${PROJECT_SOURCE_DIR}/cmake/icon_resources.cmake"
    COMMENT "Embedding the icon resources of ${target}"
    VERBATIM)
  file(GLOB config_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/config/*.cpp")
  list(APPEND config_sources "${gen}/icon_resources.cpp")
  # The compiled configuration of this flavour, also linked by the unit tests: its build values,
  # which the executable hands to the program at start-up, and its context. An object library, so
  # that its icon resources resolve the platform's reference to them whatever the link order.
  add_library(${target}-config OBJECT ${config_sources})
  target_include_directories(${target}-config PRIVATE "${gen}")
  target_link_libraries(${target}-config PUBLIC qd_program)
  # The production origin must be an http(s) origin as the program reads it, or the build stops.
  add_custom_command(OUTPUT "${gen}/production_origin.checked"
    COMMAND qd_check_origin "the production origin of ${target}" "${F_PRODUCTION_ORIGIN}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${gen}/production_origin.checked"
    DEPENDS qd_check_origin
    COMMENT "Checking the production origin of ${target}"
    VERBATIM)
  add_custom_target(${target}-production-origin DEPENDS "${gen}/production_origin.checked")
  add_dependencies(${target}-config ${target}-production-origin)
  add_executable(${target} "${PROJECT_SOURCE_DIR}/src/main/main.cpp")
  target_link_libraries(${target} PRIVATE ${target}-config)
  # Its icon files in the build tree (cmake/install.cmake), for the program run from there.
  add_dependencies(${target} qd_build_tree_icons)
endfunction()
