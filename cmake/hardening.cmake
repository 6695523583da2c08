# Debian's hardening for the programs a sysop installs, in every optimised
# build (Release, RelWithDebInfo, what cpack packs and "cmake --install"
# installs): position-independent executables, read-only relocations bound at
# start (-z relro -z now), the strong stack protector, fortified libc calls and
# format-string checks. _FORTIFY_SOURCE needs the optimiser, so a Debug build
# goes without it; the sanitizer and fuzz builds instrument the same places
# their own way and are left as they are.
option(ZELTRAK_HARDENING "Build optimised programs with Debian's hardening flags" ON)
# ZELTRAK_HARDENED: 1 in a hardened build, 0 elsewhere (a generator expression).
set(ZELTRAK_HARDENED 0)
if(ZELTRAK_HARDENING AND NOT ZELTRAK_SANITIZE AND NOT ZELTRAK_FUZZ)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(zeltrak_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  set(ZELTRAK_HARDENED "${zeltrak_optimised}")
  add_compile_options(
    "$<${zeltrak_optimised}:-fstack-protector-strong>"
    "$<${zeltrak_optimised}:-Wformat>"
    "$<${zeltrak_optimised}:-Werror=format-security>"
    # A compiler that fortifies by itself (at another level) would warn of the
    # redefinition; ours is the level Debian builds with.
    "$<${zeltrak_optimised}:-U_FORTIFY_SOURCE>"
    "$<${zeltrak_optimised}:-D_FORTIFY_SOURCE=2>")
  add_link_options("$<${zeltrak_optimised}:LINKER:-z,relro>" "$<${zeltrak_optimised}:LINKER:-z,now>")
endif()
