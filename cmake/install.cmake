# `cmake --install build` lays out a self-contained application directory:
# PREFIX/quintara-os, the release checker, the icons and the application
# manifest. The updater
# replaces PREFIX as a whole, so it is a directory of its own, never a shared
# one such as /usr/local.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/quintara-os CACHE PATH "The application directory" FORCE)
endif()

install(TARGETS quintara-os check-release RUNTIME DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/icons/ DESTINATION icons PATTERN hicolor EXCLUDE)
include(${CMAKE_CURRENT_LIST_DIR}/desktop.cmake)

# The manifest lists what the install put in place, so it is written last,
# after every install rule of the project, wherever it was declared.
function(qos_install_app_manifest)
  install(CODE "set(QOS_APP_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
include(\"${PROJECT_SOURCE_DIR}/cmake/write_app_manifest.cmake\")
cmake_policy(POP)")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qos_install_app_manifest)
