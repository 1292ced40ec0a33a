# Where each file goes in an installation, and so in an archive. A Windows program's folder holds
# it and its documents side by side, with text files named so that a double-click opens them, a
# README for Windows users that points only to what the folder holds, and the manual page as
# text, since Windows has no man; elsewhere the usual prefix. The tests and the release channels
# read these variables too.
include(GNUInstallDirs)

if(WIN32)
  set(program_dir .)
  set(doc_dir .)
  set(manual_dir .)
  set(text_extension .txt)
  set(readme README.txt)
  set(readme_source ${PROJECT_BINARY_DIR}/README.txt)
  set(manual ${PROJECT_BINARY_DIR}/MANUAL.txt)

  # The manual page as plain text, which mandoc renders.
  find_program(TOVAR_MANDOC mandoc)
  if(NOT TOVAR_MANDOC)
    message(FATAL_ERROR "The Windows program carries its manual page as text, which mandoc "
                        "renders, and mandoc is not found: install mandoc.")
  endif()
  add_custom_command(OUTPUT ${manual}
                     COMMAND ${CMAKE_COMMAND} -D MANDOC=${TOVAR_MANDOC} -D PAGE=${manual_page}
                             -D TEXT=${manual} -P ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
                     DEPENDS ${manual_page} cmake/manual_text.cmake
                     VERBATIM)
  # The Windows programs are published in zips, whose README tells how to check, install and run
  # them; the archives' channel owns it.
  configure_file(release/archives/README-windows.txt.in ${readme_source} @ONLY)
else()
  set(program_dir ${CMAKE_INSTALL_BINDIR})
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(manual_dir ${CMAKE_INSTALL_MANDIR}/man1)
  set(text_extension "")
  set(readme README.md)
  set(readme_source ${PROJECT_SOURCE_DIR}/README.md)
  set(manual ${manual_page})
endif()
set(licence LICENSE${text_extension})
set(changelog CHANGELOG${text_extension})
if(NOT WIN32)
  set(changelog CHANGELOG.md)
endif()
add_custom_target(manual ALL DEPENDS ${manual})

install(TARGETS tovar RUNTIME DESTINATION ${program_dir})
install(FILES ${manual} DESTINATION ${manual_dir})
install(FILES ${readme_source} DESTINATION ${doc_dir} RENAME ${readme})
install(FILES LICENSE DESTINATION ${doc_dir} RENAME ${licence})
install(FILES CHANGELOG.md DESTINATION ${doc_dir} RENAME ${changelog})
