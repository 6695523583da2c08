# zeltrak_install_filled(<template> <name> <destination> [GZIP] [PACKAGE_ONLY]):
# installs the template as <destination>/<name> with @ZELTRAK_VERSION@,
# @ZELTRAK_BINDIR@ and @ZELTRAK_DOCDIR@ filled in at install time, so the file
# names the programs where this install puts them (a package's /usr, a sysop's
# --prefix). The file is written straight into its place: an unprivileged
# install may not write into the build tree. A relative destination is below
# the prefix, an absolute one (the package's /etc) stands as it is.
#   GZIP          compressed to <name>.gz, as Debian keeps manual pages
#   PACKAGE_ONLY  installed by the Debian package only, not by "cmake --install"
function(zeltrak_install_filled template name destination)
  cmake_parse_arguments(F "GZIP;PACKAGE_ONLY" "" "" ${ARGN})
  _zeltrak_install_code(filled "${template}" ${name} ${destination} ${F_GZIP} ${F_PACKAGE_ONLY})
endfunction()

# zeltrak_install_gzipped(<file> <name> <destination>): the file as it is,
# compressed to <destination>/<name>.gz.
function(zeltrak_install_gzipped file name destination)
  _zeltrak_install_code(copied "${file}" ${name} ${destination} TRUE FALSE)
endfunction()

# gzip -9n: the best compression, and no name or time stamp in the header, so
# the same text always gives the same bytes.
find_program(ZELTRAK_GZIP gzip REQUIRED)
# The component of what only the Debian package installs (see packaging/).
set(ZELTRAK_PACKAGE_COMPONENT debian)

function(_zeltrak_install_code how source name destination gzip package_only)
  if(IS_ABSOLUTE "${destination}")
    set(dir "${destination}")
  else()
    set(dir "\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  if(how STREQUAL "filled")
    set(write "configure_file(\"${source}\" \"\$ENV{DESTDIR}\${installed}\" @ONLY)")
  else()
    set(write "configure_file(\"${source}\" \"\$ENV{DESTDIR}\${installed}\" COPYONLY)")
  endif()
  set(compress "")
  set(listed "\${installed}")
  if(gzip)
    set(compress "execute_process(COMMAND \"${ZELTRAK_GZIP}\" -9nf \"\$ENV{DESTDIR}\${installed}\"
                      COMMAND_ERROR_IS_FATAL ANY)")
    set(listed "\${installed}.gz")
  endif()
  if(package_only)
    set(component COMPONENT ${ZELTRAK_PACKAGE_COMPONENT} EXCLUDE_FROM_ALL)
  else()
    set(component "")
  endif()
  install(CODE "
    set(ZELTRAK_VERSION \"${PROJECT_VERSION}\")
    set(ZELTRAK_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(ZELTRAK_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    set(installed \"${dir}/${name}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}${listed}\")
    ${write}
    ${compress}
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${listed}\")" ${component})
endfunction()

# The same filling at build time, for the tests that read the files.
function(zeltrak_fill template output)
  set(ZELTRAK_VERSION ${PROJECT_VERSION})
  set(ZELTRAK_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
  set(ZELTRAK_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
  configure_file(${template} ${output} @ONLY)
endfunction()
