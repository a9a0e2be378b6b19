# What `cmake --install` puts in place, and the Debian package CPack makes of it: the executable,
# the desktop entry (named by the application id, which is also the window's class and the
# program's GApplication id, so that docks and media controls find Velmor's name and icon), the
# icons in the hicolor theme and the AppStream metadata.
include(GNUInstallDirs)

string(JSON VELMOR_APP_ID GET "${_app_config}" identifier)
# The day of this version's release, for the AppStream release entry.
set(VELMOR_RELEASE_DATE "2026-12-17" CACHE STRING "Release date of this version (YYYY-MM-DD)")

configure_file(config/desktop/${VELMOR_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/generated/${VELMOR_APP_ID}.metainfo.xml @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             config/desktop/${VELMOR_APP_ID}.desktop config/desktop/${VELMOR_APP_ID}.metainfo.xml.in)

install(TARGETS velmor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The decoder process, found by the program in ../libexec/velmor (playback/decoders.hpp).
install(TARGETS velmor-decoder RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/velmor)
install(FILES config/desktop/${VELMOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/generated/${VELMOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128)
  install(FILES config/icons/${size}x${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${VELMOR_APP_ID}.png)
endforeach()
install(FILES config/icons/128x128@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME ${VELMOR_APP_ID}.png)

# cpack -G DEB in the build folder: velmor_VERSION_amd64.deb, its library dependencies found by
# dpkg-shlibdeps from what the executable links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor)
set(CPACK_PACKAGE_VENDOR Velmor)
set(_contact "${VELMOR_SUPPORT_EMAIL}")
if(NOT _contact)
  string(REGEX REPLACE "^[a-z]+://([^/:]+).*$" "support@\\1" _contact "${VELMOR_SITE_ORIGIN}")
endif()
set(CPACK_PACKAGE_CONTACT "Velmor <${_contact}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Private music library with end-to-end encryption")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmor keeps your music library private: tracks are encrypted on this computer before they leave it.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, but what the program needs at run time: the keyring it keeps the account key in, the
# decoders its decoder process plays through (and bubblewrap, which shuts that process off), and
# the tool that makes it the handler of its links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, bubblewrap")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, gstreamer1.0-libav, gstreamer1.0-pulseaudio | gstreamer1.0-pipewire, xdg-desktop-portal, xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
