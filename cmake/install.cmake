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
