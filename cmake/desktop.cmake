# What the desktop needs of an installed application directory, laid out as
# the freedesktop specifications name it under DIR/share; `install-desktop`
# registers it for a user or the whole system.
string(TIMESTAMP QOS_TODAY "%Y-%m-%d" UTC)
set(QOS_RELEASE_DATE "${QOS_TODAY}" CACHE STRING "Release date of this version (YYYY-MM-DD), shown by software centres")
if(NOT QOS_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "QOS_RELEASE_DATE must be YYYY-MM-DD, got '${QOS_RELEASE_DATE}'")
endif()

set(QOS_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/desktop)
set(QOS_APP_ID com.zarvelin.quintaraos)
configure_file(${QOS_DESKTOP_DIR}/${QOS_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/desktop/${QOS_APP_ID}.metainfo.xml @ONLY)

install(PROGRAMS ${QOS_DESKTOP_DIR}/install-desktop DESTINATION .)
install(FILES ${QOS_DESKTOP_DIR}/${QOS_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${QOS_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/icons/hicolor/ DESTINATION share/icons/hicolor)
# The administrator's installer and its authorisation actions; install-desktop
# registers the actions for a system-wide installation only.
install(TARGETS quintara-os-update RUNTIME DESTINATION .)
install(FILES ${QOS_DESKTOP_DIR}/${QOS_APP_ID}.policy DESTINATION share/polkit-1/actions)
