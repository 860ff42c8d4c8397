# What `cmake --install` and CPack put where: on Linux the Debian package (FHS paths, manual
# pages compressed as Debian wants them), on Windows a zip of the .exe files with the READMEs,
# the licence and the manual pages as plain text.
set(page_names sample_fill sample_check sample_clean)

# README.md and what it links to and shows, in the tree's own layout, for the archives that
# carry it: every relative link in their copy resolves inside them.
function(install_readme)
	install(FILES README.md LICENSE CHANGELOG DESTINATION . ${ARGN})
	install(DIRECTORY docs DESTINATION . ${ARGN})
	install(FILES bench/README.md bench/throughput.png DESTINATION bench ${ARGN})
	foreach(page ${page_names})
		install(FILES man/${page}.1 DESTINATION man ${ARGN})
	endforeach()
endfunction()

# Makes the build-tree file output from the source file input with the shell command cmd,
# in which $0 names input and $1 output.
function(derive_file input output cmd)
	get_filename_component(dir ${output} DIRECTORY)
	add_custom_command(OUTPUT ${output}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
		COMMAND sh -c "${cmd}" ${PROJECT_SOURCE_DIR}/${input} ${output}
		DEPENDS ${input}
		VERBATIM)
endfunction()

if(WIN32)
	install(TARGETS sample_fill sample_check sample_clean RUNTIME DESTINATION .)
	# The zip user's own README, in CRLF for Notepad; the full one stays beside it.
	set(zip_readme ${CMAKE_BINARY_DIR}/README-windows.txt)
	configure_file(packaging/README-windows.txt.in ${zip_readme} @ONLY NEWLINE_STYLE CRLF)
	install(FILES ${zip_readme} DESTINATION .)
	install_readme()
	# Windows has no man: the pages as groff renders them for a terminal, without overstrike.
	foreach(page ${page_names})
		set(text ${CMAKE_BINARY_DIR}/man/${page}.txt)
		derive_file(man/${page}.1 ${text} "groff -man -Tutf8 -P-cbou \"$0\" > \"$1\"")
		list(APPEND page_files ${text})
	endforeach()
	add_custom_target(manual_pages ALL DEPENDS ${page_files})
	install(FILES ${page_files} DESTINATION .)

	set(CPACK_GENERATOR ZIP)
	set(CPACK_PACKAGE_FILE_NAME "sample-fill-${PROJECT_VERSION}-windows-x86_64")
else()
	include(GNUInstallDirs)
	# Three packages from one build, each of its own components (cmake/cpack-components.cmake
	# picks them per generator): the .deb with the ordinary tools, as Debian wants them;
	# the .rpm and the tarball with the static ones, which need no library, so that one
	# build runs on RHEL 8's older C library and on any Linux.  A plain cmake --install
	# takes the .deb's.
	install(TARGETS sample_fill sample_check sample_clean
		RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
	# gzip -9n: the best compression, and no name or time stamp, so that the package comes
	# out the same from the same sources.
	set(gzip "gzip -9n -c \"$0\" > \"$1\"")
	foreach(page ${page_names})
		set(gz ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
		derive_file(man/${page}.1 ${gz} "${gzip}")
		list(APPEND page_files ${gz})
	endforeach()
	# CHANGELOG, in Debian's format, is the .deb's changelog, and the .rpm's in rpm's form.
	set(changelog ${CMAKE_BINARY_DIR}/changelog.gz)
	derive_file(CHANGELOG ${changelog} "${gzip}")
	set(CPACK_RPM_PACKAGE_RELEASE 1)
	set(rpm_changelog ${CMAKE_BINARY_DIR}/rpm-changelog)
	derive_file(CHANGELOG ${rpm_changelog} "awk -v release=${CPACK_RPM_PACKAGE_RELEASE} \
-f \"${PROJECT_SOURCE_DIR}/cmake/rpm-changelog.awk\" \"$0\" > \"$1\"")
	add_custom_target(manual_pages ALL DEPENDS ${page_files} ${changelog} ${rpm_changelog})
	install(FILES ${page_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT pages)
	set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/sample-fill)
	install(FILES packaging/copyright ${changelog} DESTINATION ${doc_dir} COMPONENT debian)
	if(static_tools)
		foreach(tool ${static_tools})
			install(PROGRAMS $<TARGET_FILE:${tool}> DESTINATION ${CMAKE_INSTALL_BINDIR}
				COMPONENT static EXCLUDE_FROM_ALL)
			install(PROGRAMS $<TARGET_FILE:${tool}> DESTINATION . COMPONENT tarball
				EXCLUDE_FROM_ALL)
		endforeach()
		install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/sample-fill
			COMPONENT redhat EXCLUDE_FROM_ALL)
		install_readme(COMPONENT tarball EXCLUDE_FROM_ALL)
		set(CPACK_GENERATOR DEB RPM TGZ)
	else()
		set(CPACK_GENERATOR DEB)
	endif()

	# Debian's name for the architecture, Red Hat's (the processor's) and the tarball's.  By
	# the pointer's size too: a 32-bit system may run on a 64-bit kernel, and uname -m names
	# the kernel's.  The Red Hat family ships no 32-bit system any more: no .rpm for those.
	set(cpu ${CMAKE_SYSTEM_PROCESSOR})
	if(cpu MATCHES "^(aarch64|arm64|arm.*)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
		set(deb_arch armhf)
		set(tar_arch armhf)
	elseif(cpu MATCHES "^(x86_64|amd64|i.86)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
		set(deb_arch i386)
		set(tar_arch i686)
	elseif(cpu MATCHES "^(aarch64|arm64)$")
		set(deb_arch arm64)
		set(rpm_arch aarch64)
	elseif(cpu MATCHES "^(s390x|riscv64)$")
		set(deb_arch ${cpu})
		set(rpm_arch ${cpu})
	elseif(cpu STREQUAL "ppc64le")
		set(deb_arch ppc64el)
		set(rpm_arch ppc64le)
	else()
		set(deb_arch amd64)
		set(rpm_arch x86_64)
	endif()
	if(rpm_arch)
		set(tar_arch ${rpm_arch})
	elseif(static_tools)
		set(CPACK_GENERATOR DEB TGZ)
	endif()
	set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
	set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
	set(CPACK_DEBIAN_PACKAGE_SECTION utils)
	set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
	# A cross build's Depends come from cmake/cpack-components.cmake.in instead.
	if(NOT CMAKE_CROSSCOMPILING)
		set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
	endif()
	set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
	set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The sample_fill authors <sample-fill@example.org>")
	set(description
"sample_fill writes numbered copies of one sample file beside it, each the
sample's bytes followed by its own index, until the sample and its copies
together reach 5 GiB. The set is known and reproducible, and every file in it
differs, for load-testing storage, backup, sync, upload and deduplication
systems.
.
sample_check verifies such a set after it has been copied, restored or
deduplicated: every copy present, whole and unchanged, against the sample or
an original kept aside. sample_clean removes exactly the set again.")
	set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")

	set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
	set(CPACK_RPM_PACKAGE_ARCHITECTURE ${rpm_arch})
	set(CPACK_RPM_PACKAGE_LICENSE MIT)
	set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
	set(CPACK_RPM_PACKAGE_URL "https://example.org/sample-fill")
	string(REPLACE "\n.\n" "\n\n" rpm_description "${description}")
	set(CPACK_RPM_PACKAGE_DESCRIPTION "${rpm_description}")
	set(CPACK_RPM_CHANGELOG_FILE ${rpm_changelog})
	# The directories the system owns already are not the package's.
	set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses /usr/share/man
		/usr/share/man/man1)
	set(CPACK_RPM_PACKAGE_SUMMARY "Make a large, reproducible set of nearly identical files")
	# No build-id links: the static tools are the whole package.
	set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none
%define packager ${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
	set(tarball_name "sample-fill-${PROJECT_VERSION}-linux-${tar_arch}")
	configure_file(cmake/cpack-components.cmake.in ${CMAKE_BINARY_DIR}/cpack-components.cmake
		@ONLY)
	set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-components.cmake)
endif()

set(CPACK_PACKAGE_NAME sample-fill)
set(CPACK_PACKAGE_VENDOR "the sample_fill authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make a large, reproducible set of nearly identical files")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
