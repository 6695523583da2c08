# zeltrak_install_filled(<template> <name> <destination>): installs the template
# as <destination>/<name> with @ZELTRAK_VERSION@, @ZELTRAK_BINDIR@ and
# @ZELTRAK_DOCDIR@ filled in at install time, so the file names the programs
# where this install puts them (a package's /usr, a sysop's --prefix). The file
# is written straight into its place: an unprivileged install may not write
# into the build tree.
function(zeltrak_install_filled template name destination)
  install(CODE "
    set(ZELTRAK_VERSION \"${PROJECT_VERSION}\")
    set(ZELTRAK_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(ZELTRAK_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    set(installed \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${installed}\")
    configure_file(\"${template}\" \"\$ENV{DESTDIR}\${installed}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}\")")
endfunction()

# The same filling at build time, for the tests that read the files.
function(zeltrak_fill template output)
  set(ZELTRAK_VERSION ${PROJECT_VERSION})
  set(ZELTRAK_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
  set(ZELTRAK_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
  configure_file(${template} ${output} @ONLY)
endfunction()
