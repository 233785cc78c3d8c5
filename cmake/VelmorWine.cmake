# Tests of the Windows build run under wine, in a prefix of their own in the
# build folder. The prefix is made once by the wine.prefix fixture; the
# wine.shutdown fixture waits for the wine server to go so that no process is
# left behind.
find_program(VELMOR_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(VELMOR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(VELMOR_WINE "${CMAKE_BINARY_DIR}/wine-run.sh")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${VELMOR_WINE}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMOR_WINE}" CACHE FILEPATH "Runs a Windows program of this build" FORCE)

add_test(NAME wine.prefix COMMAND "${VELMOR_WINE}" --init)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine LABELS wine TIMEOUT 300)
add_test(NAME wine.shutdown COMMAND "${VELMOR_WINE}" --shutdown)
set_tests_properties(wine.shutdown PROPERTIES FIXTURES_CLEANUP wine LABELS wine TIMEOUT 120)
