# cmake --install (any prefix, DESTDIR) and the Debian package of scripts/package.
#   bin/quillmark, bin/quillmark-batch
#   <libdir>/quillmark/system/  UNLHA32.DLL, CAB32.DLL and every SFX*.BIN module the build made
#   share/quillmark/TORVIK.HLP, share/applications, share/icons/hicolor, share/metainfo, share/man
# The programs find the system folder and the help file from their own folder (quillmark_build_info.h).

set(QUILLMARK_APP_ID org.quillmark.Quillmark)
set(QUILLMARK_HOMEPAGE "https://quillmark.example.org" CACHE STRING
  "Home page named by the AppStream metadata (its screenshot is <home page>/docs/main-window.png)")
# The package's maintainer (data/changelog's entries are signed with the same address).
set(QUILLMARK_MAINTAINER "Quillmark project <maintainers@quillmark.example.org>" CACHE STRING
  "Maintainer of the Debian package (name and mail address)")

# The changelog's newest entry must be this version: the version is set in project() alone.
file(STRINGS ${CMAKE_SOURCE_DIR}/data/changelog qm_changelog_top LIMIT_COUNT 1)
if(NOT qm_changelog_top MATCHES "^quillmark \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "data/changelog starts with \"${qm_changelog_top}\", not version ${PROJECT_VERSION} "
    "of project(): add an entry for ${PROJECT_VERSION} at its top.")
endif()

install(TARGETS quillmark-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(QUILLMARK_WITH_UI)
  install(TARGETS quillmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The system folder: the two libraries (stripped with cmake --install --strip, as the package is) and every
# extractor module the build put there (built stripped).
install(TARGETS unlha32 cab32 LIBRARY DESTINATION ${QUILLMARK_INSTALL_SYSTEM_DIR})
install(DIRECTORY ${QUILLMARK_SYSTEM_DIR}/ DESTINATION ${QUILLMARK_INSTALL_SYSTEM_DIR}
  FILES_MATCHING PATTERN "SFX*.BIN")
install(FILES ${QUILLMARK_BIN_DIR}/TORVIK.HLP DESTINATION ${QUILLMARK_INSTALL_DATA_DIR})

# Desktop entry, icon, AppStream metadata.
set(qm_data ${CMAKE_BINARY_DIR}/data)
configure_file(${CMAKE_SOURCE_DIR}/data/${QUILLMARK_APP_ID}.metainfo.xml.in ${qm_data}/${QUILLMARK_APP_ID}.metainfo.xml
  @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/data/${QUILLMARK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${qm_data}/${QUILLMARK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(qm_icon ${CMAKE_SOURCE_DIR}/data/icons/${QUILLMARK_APP_ID}.svg)
install(FILES ${qm_icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
find_program(QM_RSVG_CONVERT rsvg-convert REQUIRED)
set(qm_pngs)
foreach(size 16 22 24 32 48 64 128 256)
  set(png ${qm_data}/icons/${size}x${size}/${QUILLMARK_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${qm_data}/icons/${size}x${size}
    COMMAND ${QM_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${qm_icon}
    DEPENDS ${qm_icon}
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
  list(APPEND qm_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Man pages: every docs/man/*.[1-8], with @PROJECT_VERSION@ filled in, installed compressed (as man reads
# them and Debian installs them).
file(GLOB qm_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.[1-8])
set(qm_man_gz)
foreach(page ${qm_man_pages})
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
  configure_file(${page} ${qm_data}/man/${name} @ONLY)
  add_custom_command(OUTPUT ${qm_data}/man/${name}.gz
    COMMAND gzip -9n -c ${qm_data}/man/${name} > ${qm_data}/man/${name}.gz
    DEPENDS ${qm_data}/man/${name}
    COMMENT "Compressing the man page ${name}")
  list(APPEND qm_man_gz ${qm_data}/man/${name}.gz)
  install(FILES ${qm_data}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# Debian's changelog and copyright, where Debian keeps them. The package is native (its version has no
# Debian revision: the project packages itself), so the changelog is changelog.gz.
set(qm_changelog_gz ${qm_data}/changelog.gz)
add_custom_command(OUTPUT ${qm_changelog_gz}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/data/changelog > ${qm_changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/data/changelog
  COMMENT "Compressing the changelog")
add_custom_target(qm_install_data ALL DEPENDS ${qm_pngs} ${qm_changelog_gz} ${qm_man_gz})
install(FILES ${qm_changelog_gz} ${CMAKE_SOURCE_DIR}/data/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmark)
# What lintian is told to accept, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/data/lintian-overrides RENAME quillmark
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# scripts/package: cpack -G DEB.
set(CPACK_PACKAGE_NAME quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLMARK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn many LZH and CAB archives at once into self-extracting programs")
set(CPACK_PACKAGE_DESCRIPTION "Quillmark queues LZH and CAB archives in one window and makes one
self-extracting program per archive, for DOS, Windows or Linux recipients.
quillmark-batch makes the same programs without a window.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUILLMARK_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's stored font is served by IPAMincho; Qt's own texts come in the user's language from Qt's
# translations.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-ipafont-mincho, qt6-translations-l10n")
# quillmark-batch --sign signs the Windows programs it makes through osslsigncode.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "osslsigncode")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/dist)
include(CPack)

# The screenshot program of scripts/screenshot-install.
if(QUILLMARK_WITH_UI)
  add_executable(qm-desktop-entry-shot ${CMAKE_SOURCE_DIR}/data/shots/desktop_entry_shot.cpp)
  target_link_libraries(qm-desktop-entry-shot PRIVATE Qt6::Widgets Qt6::Test)
endif()
