# Runs inside `cmake --install`: writes the desktop entry for the chosen prefix and refreshes the
# icon theme's cache where the theme folder has one (without one, the desktop reads the folders).

foreach(dir QD_BINDIR QD_DATADIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()

# Exec quoting of the Desktop Entry rules: an argument with a reserved character goes in double
# quotes with '"', '`', '$' and '\' escaped; '%' is doubled; then the value's own escape doubles '\'.
set(exec "${QD_BINDIR}/${QD_PROGRAM}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" QD_EXEC "${exec}")

set(entry "${QD_ENTRY_WORK}/${QD_IDENTIFIER}.desktop")
configure_file("${QD_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${QD_DATADIR}/applications" TYPE FILE FILES "${entry}")

set(theme "${QD_DATADIR}/icons/hicolor")
if("$ENV{DESTDIR}" STREQUAL "" AND EXISTS "${theme}/icon-theme.cache")
  find_program(QD_ICON_CACHE_TOOL gtk-update-icon-cache)
  if(QD_ICON_CACHE_TOOL)
    execute_process(COMMAND "${QD_ICON_CACHE_TOOL}" --quiet --force --ignore-theme-index "${theme}")
  endif()
endif()
