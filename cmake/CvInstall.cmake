# Install layout (`cmake --install`, and the Debian package made from it).
#
# The install folder (CMAKE_INSTALL_PREFIX, default /opt/corvane) receives
# what the build stages in build/<preset>/dist: the executables and shared
# libraries side by side, the help page, the images. The data files the
# programs rewrite (filters.dat, hosts.dat, PopUps.dat, log/) live in the data
# folder CV_DATA_DIR (default /var/opt/corvane), writable by the group
# CV_GROUP and nobody else; the install folder names them by symbolic links.
# The shipped data files go into <install folder>/defaults and become the
# data files on the first install (an existing one is kept).
#
# One line per deliverable:
#
#   cv_install_deliverable(TARGET [CAPABILITY cap] [GROUP_ONLY])
#
# installs an executable or shared library target into the install folder
# (the output directories already stage it in the dist folder). CAPABILITY
# gives the file the capability (e.g. cap_net_raw) at set-up; GROUP_ONLY
# makes it mode 0750 and group CV_GROUP, so that only root and the group may
# run it.
#
# Set-up (creating the group, the data folder, the modes, the capabilities)
# is done by the package's post-install script; `cmake --install` runs the
# same script (without touching the service) when it runs as root.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/corvane CACHE PATH "Install folder" FORCE)
endif()
set(CV_DATA_DIR /var/opt/corvane CACHE PATH "Folder of the data files the programs rewrite")
set(CV_GROUP corvane CACHE STRING "Group whose members may use the daemon and the data files")
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME corvane)

# The data files the programs rewrite, each a link from the install folder.
set(CV_DATA_FILES filters.dat hosts.dat PopUps.dat corvane.conf unattended.dat)

function(cv_install_deliverable target)
    cmake_parse_arguments(D "GROUP_ONLY" "CAPABILITY" "" ${ARGN})
    install(TARGETS ${target} RUNTIME DESTINATION . LIBRARY DESTINATION .)
    if(D_GROUP_ONLY)
        set_property(GLOBAL APPEND PROPERTY CV_GROUP_ONLY_FILES $<TARGET_FILE_NAME:${target}>)
    endif()
    if(D_CAPABILITY)
        set_property(GLOBAL APPEND PROPERTY CV_CAPABILITY_FILES
                     "$<TARGET_FILE_NAME:${target}>=${D_CAPABILITY}")
    endif()
endfunction()

# Called once at the end of the top-level list: the maintainer scripts, the
# set-up step of `cmake --install` and the package description.
function(cv_finish_install)
    get_property(group_only GLOBAL PROPERTY CV_GROUP_ONLY_FILES)
    get_property(capabilities GLOBAL PROPERTY CV_CAPABILITY_FILES)
    list(JOIN group_only " " CV_GROUP_ONLY)
    list(JOIN capabilities " " CV_CAPABILITIES)
    list(JOIN CV_DATA_FILES " " CV_DATA_FILE_LIST)
    set(CV_INSTALL_DIR ${CMAKE_INSTALL_PREFIX})
    set(out ${CMAKE_BINARY_DIR}/package)
    foreach(script postinst prerm postrm)
        configure_file(${CMAKE_SOURCE_DIR}/dist/system/${script}.in ${out}/${script}.in @ONLY)
        file(GENERATE OUTPUT ${out}/${script} INPUT ${out}/${script}.in
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
    endforeach()
    foreach(f cv_fltdvr.service cv_session.service corvane.desktop Corvane.desktop)
        configure_file(${CMAKE_SOURCE_DIR}/dist/system/${f}.in ${out}/${f} @ONLY)
    endforeach()

    install(FILES ${out}/cv_fltdvr.service ${out}/cv_session.service
            DESTINATION /lib/systemd/system)
    install(FILES ${out}/corvane.desktop DESTINATION /usr/share/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/dist/system/corvane.svg
            DESTINATION /usr/share/icons/hicolor/scalable/apps)
    install(FILES ${out}/Corvane.desktop DESTINATION /etc/xdg/autostart)
    foreach(command cvctl cv_run)
        install(FILES ${CMAKE_SOURCE_DIR}/dist/system/${command}.bash
                DESTINATION /usr/share/bash-completion/completions RENAME ${command})
    endforeach()
    # Man pages and the changelog compressed as Debian has them (gzip -9n:
    # no name, no time stamp, so the package is reproducible).
    file(GLOB man_pages ${CMAKE_SOURCE_DIR}/dist/man/*.[1-8])
    configure_file(${CMAKE_SOURCE_DIR}/dist/system/changelog.in ${out}/changelog @ONLY)
    set(compressed)
    foreach(page ${man_pages} ${out}/changelog)
        get_filename_component(name ${page} NAME)
        add_custom_command(OUTPUT ${out}/gz/${name}.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${page} ${out}/gz/${name}
            COMMAND gzip -9nf ${out}/gz/${name}
            DEPENDS ${page})
        list(APPEND compressed ${out}/gz/${name}.gz)
        if(name MATCHES "\\.([1-8])$")
            install(FILES ${out}/gz/${name}.gz DESTINATION /usr/share/man/man${CMAKE_MATCH_1})
        endif()
    endforeach()
    add_custom_target(package_docs ALL DEPENDS ${compressed})
    install(FILES ${out}/gz/changelog.gz ${CMAKE_SOURCE_DIR}/dist/system/copyright
            DESTINATION /usr/share/doc/corvane)
    install(FILES ${CMAKE_SOURCE_DIR}/dist/system/lintian-overrides
            DESTINATION /usr/share/lintian/overrides RENAME corvane)
    install(PROGRAMS ${out}/postinst DESTINATION defaults RENAME setup)
    # The commands a user types, in PATH.
    file(MAKE_DIRECTORY ${out}/bin)
    foreach(command corvane cvctl cv_run)
        file(CREATE_LINK ${CMAKE_INSTALL_PREFIX}/${command} ${out}/bin/${command} SYMBOLIC)
        install(FILES ${out}/bin/${command} DESTINATION /usr/bin)
    endforeach()

    # The shipped data files: defaults for the data folder, links to it.
    file(MAKE_DIRECTORY ${out}/links)
    foreach(f ${CV_DATA_FILES} log)
        if(EXISTS ${CMAKE_SOURCE_DIR}/dist/${f})
            install(FILES ${CMAKE_SOURCE_DIR}/dist/${f} DESTINATION defaults)
        endif()
        file(CREATE_LINK ${CV_DATA_DIR}/${f} ${out}/links/${f} SYMBOLIC)
        install(FILES ${out}/links/${f} DESTINATION .)
    endforeach()
    # The rest of the dist folder ships as it is (help page, images).
    file(GLOB_RECURSE shipped RELATIVE ${CMAKE_SOURCE_DIR}/dist ${CMAKE_SOURCE_DIR}/dist/*)
    list(FILTER shipped EXCLUDE REGEX "^(CMakeLists.txt|system/|man/)")
    foreach(f ${shipped})
        if(NOT f IN_LIST CV_DATA_FILES)
            get_filename_component(sub ${f} DIRECTORY)
            install(FILES ${CMAKE_SOURCE_DIR}/dist/${f} DESTINATION ./${sub})
        endif()
    endforeach()

    # From source, as root: the same set-up as the package, service aside.
    install(CODE "
        if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
            execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(uid STREQUAL \"0\")
                execute_process(COMMAND env CV_SETUP_ONLY=1 ${out}/postinst configure
                                RESULT_VARIABLE rc)
                if(NOT rc EQUAL 0)
                    message(FATAL_ERROR \"set-up of ${CV_INSTALL_DIR} failed\")
                endif()
            else()
                message(STATUS \"Not root: run ${CV_INSTALL_DIR}/defaults/setup configure as root \"
                               \"to create the group ${CV_GROUP} and the data folder ${CV_DATA_DIR}\")
            endif()
        endif()" COMPONENT setup)

    # The Debian package: the corvane component only (the set-up is the
    # maintainer scripts' job).
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME corvane)
    set(CPACK_PACKAGE_VENDOR "Velmora")
    set(CPACK_PACKAGE_CONTACT "Corvane developers <corvane@velmora.net>")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal application firewall")
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Corvane decides every socket operation of the programs it supervises by\nrule chains loaded from filters.dat, asks the user about unknown programs\nand logs every decision; as root its daemon checks every IPv4 packet too.")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "acl, libcap2-bin, iptables, passwd")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
    set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
    set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};corvane;/")
    set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
    file(WRITE ${out}/conffiles "/etc/xdg/autostart/Corvane.desktop\n")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
        ${out}/postinst ${out}/prerm ${out}/postrm ${out}/conffiles)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    include(CPack)
endfunction()
