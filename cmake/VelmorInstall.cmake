# Install rules and the Debian package: the program, its web-process module in
# the program's private library folder, the icons of icons/icon.ico in the
# hicolor theme and the desktop entry, all named by the application identifier.
# `cmake --install` and CPack's DEB generator (scripts/package.sh) share them.

set(VELMOR_PACKAGE_MAINTAINER "Velmor AI <desktop@velmor.ai>" CACHE STRING "Maintainer of the Debian package")
set(VELMOR_PACKAGE_DESCRIPTION "Desktop app of Velmor AI" CACHE STRING "One-line description of the Debian package")

# Installing builds nothing: scripts/package.sh builds the program first, and
# the tests need not be built to package it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
install(TARGETS velmor-desktop RUNTIME DESTINATION bin)
# The program looks for this folder relative to itself (bin/../lib/...).
install(TARGETS velmor_web_process LIBRARY DESTINATION lib/velmor-desktop/web-process)

# The icons: every image of the icon file, by its size, into the theme.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_icon_file "${PROJECT_SOURCE_DIR}/icons/icon.ico")
set(_icon_dir "${CMAKE_BINARY_DIR}/generated/icons")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_icon_file}" "${PROJECT_SOURCE_DIR}/icons/ico_images.py")
execute_process(COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/icons/ico_images.py" "${_icon_file}" "${_icon_dir}"
                OUTPUT_VARIABLE _icon_sizes RESULT_VARIABLE _icon_failed)
if(_icon_failed)
  message(FATAL_ERROR "cannot take the images out of ${_icon_file}")
endif()
string(REPLACE "\n" ";" _icon_sizes "${_icon_sizes}")
list(FILTER _icon_sizes EXCLUDE REGEX "^$")
foreach(size IN LISTS _icon_sizes)
  install(FILES "${_icon_dir}/${size}.png" DESTINATION "share/icons/hicolor/${size}x${size}/apps"
          RENAME "${VELMOR_IDENTIFIER}.png")
endforeach()

configure_file("${PROJECT_SOURCE_DIR}/src/main/velmor-desktop.desktop.in"
               "${CMAKE_BINARY_DIR}/generated/${VELMOR_IDENTIFIER}.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/generated/${VELMOR_IDENTIFIER}.desktop" DESTINATION share/applications)

# The Debian package. Its library dependencies come from dpkg-shlibdeps; the
# engine's media plugins and the colour emoji font are not libraries the
# program links, so they are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor-desktop)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VELMOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${VELMOR_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# H.264 and AAC, which the product's media uses, play only with these two:
# without them such a video fails as unsupported, so they are dependencies.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-libav, gstreamer1.0-plugins-bad")
# The GL video sink and colour emoji improve what is drawn, and the English
# dictionary is the spelling's fallback; the window works without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-gl, fonts-noto-color-emoji, hunspell-en-us")
set(CPACK_STRIP_FILES ON)
include(CPack)
