# Runs as the last step of `cmake --install`: writes quintara-os.manifest, the
# list of the application directory's own entries that the updater checks
# before it replaces the directory. QOS_APP_DIR is the directory.
#
# Format: the line "quintara-os application manifest 1", then one line per
# entry, recursively: relative path with "/" separators, directories with a
# trailing "/", the manifest itself included, sorted bytewise. Include it
# with the policies of CMake 3.25 in force.
set(name quintara-os.manifest)
set(manifest "${QOS_APP_DIR}/${name}")

# Only what this install put there may be listed: a directory that holds
# anything else is not the application's own, and the updater would treat
# the foreign files as part of it.
set(installed "")
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  file(RELATIVE_PATH rel "${QOS_APP_DIR}" "${file}")
  list(APPEND installed "${rel}")
endforeach()

file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${QOS_APP_DIR}" "${QOS_APP_DIR}/*")
set(lines "${name}")
foreach(rel IN LISTS found)
  if(rel STREQUAL name)
    continue()
  endif()
  if(IS_DIRECTORY "${QOS_APP_DIR}/${rel}" AND NOT IS_SYMLINK "${QOS_APP_DIR}/${rel}")
    set(holds_ours FALSE)
    foreach(item IN LISTS installed)
      string(FIND "${item}" "${rel}/" at)
      if(at EQUAL 0)
        set(holds_ours TRUE)
        break()
      endif()
    endforeach()
    if(NOT holds_ours)
      message(FATAL_ERROR "${QOS_APP_DIR} holds ${rel}/, which this install did not put there. "
                          "Install into a directory of its own (the default is /opt/quintara-os).")
    endif()
    list(APPEND lines "${rel}/")
  else()
    if(NOT rel IN_LIST installed)
      message(FATAL_ERROR "${QOS_APP_DIR} holds ${rel}, which this install did not put there. "
                          "Install into a directory of its own (the default is /opt/quintara-os).")
    endif()
    list(APPEND lines "${rel}")
  endif()
endforeach()
list(SORT lines COMPARE STRING)

set(text "quintara-os application manifest 1\n")
foreach(line IN LISTS lines)
  string(APPEND text "${line}\n")
endforeach()
message(STATUS "Writing: ${manifest}")
file(WRITE "${manifest}" "${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${manifest}")
