# The install target (`cmake --install build --prefix <prefix>`): the program with its web process
# extension, its desktop entry named after the identifier and its icons in the hicolor theme, where a
# desktop finds them.
include(GNUInstallDirs)

# QD_IDENTIFIER and QD_PRODUCT_NAME, the product's identity, come from cmake/flavour.cmake.
install(TARGETS quorvelane-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The web process extension that keeps the main frame's refused navigations from leaving; the
# program finds it at this place relative to its bin folder (or at an absolute QD_WEB_EXTENSION_DIR).
install(TARGETS qd_web_extension LIBRARY DESTINATION "${QD_WEB_EXTENSION_DIR}")

# The icons at the sizes of the icon resource, under the name the entry and the program use.
foreach(size IN LISTS QD_ICON_SIZES)
  install(FILES "${PROJECT_SOURCE_DIR}/assets/icons/icon-${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME "${QD_IDENTIFIER}.png")
endforeach()

# The same icons in the build tree, in the layout of an install (<build>/share/icons/hicolor), so
# that a program run from the build tree finds its icon file beside it as an installed one does.
set(_qd_build_icons "")
foreach(size IN LISTS QD_ICON_SIZES)
  set(_qd_icon "${CMAKE_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps/${QD_IDENTIFIER}.png")
  add_custom_command(OUTPUT "${_qd_icon}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/assets/icons/icon-${size}.png" "${_qd_icon}"
    DEPENDS "${PROJECT_SOURCE_DIR}/assets/icons/icon-${size}.png"
    VERBATIM)
  list(APPEND _qd_build_icons "${_qd_icon}")
endforeach()
add_custom_target(qd_build_tree_icons ALL DEPENDS ${_qd_build_icons})

# The desktop entry is written at install time: its Exec holds the prefix the user chose then.
install(CODE "
  set(QD_IDENTIFIER [[${QD_IDENTIFIER}]])
  set(QD_PRODUCT_NAME [[${QD_PRODUCT_NAME}]])
  set(QD_PROGRAM [[quorvelane-desktop]])
  set(QD_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  set(QD_DATADIR [[${CMAKE_INSTALL_DATADIR}]])
  set(QD_ENTRY_TEMPLATE [[${PROJECT_SOURCE_DIR}/assets/desktop/entry.desktop.in]])
  set(QD_ENTRY_WORK [[${CMAKE_CURRENT_BINARY_DIR}/install]])
")
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake")
