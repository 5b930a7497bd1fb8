# `cmake --install build --prefix DIR` lays out a self-contained application
# directory: DIR/quintara-os and the icons. The updater replaces DIR as a whole.
install(TARGETS quintara-os RUNTIME DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/icons/ DESTINATION icons PATTERN hicolor EXCLUDE)
include(${CMAKE_CURRENT_LIST_DIR}/desktop.cmake)
