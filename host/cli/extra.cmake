# Extra link needs of the lumo executable.

# JACK, for `lumo play` and `lumo edit --play`.
find_package(PkgConfig REQUIRED)
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
target_link_libraries(lumo PRIVATE PkgConfig::JACK)
