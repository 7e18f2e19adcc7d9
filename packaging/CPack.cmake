# The Debian package: "cpack -G DEB" in the build directory. Its dependencies are the packages
# of the shared libraries the two programs link (found by dpkg-shlibdeps), adduser for the
# account that postinst creates, and the servers and drivers a deployment usually wants.
set(CPACK_PACKAGE_NAME zemoptima)
set(CPACK_PACKAGE_VENDOR ZemOptima)
set(CPACK_PACKAGE_CONTACT "ZemOptima <zemoptima@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Imports Optima ERP data into the Nemro CRM")
set(CPACK_PACKAGE_DESCRIPTION
    "ZemOptima copies the data of the Optima ERP (Microsoft SQL Server, read through ODBC) into\n\
the Nemro CRM (Firebird). zemctl runs, checks, lists and schedules the imports; the worker\n\
zemoptima does them.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL zemoptima etc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc, firebird3.0-server, firebird3.0-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cron, odbc-postgresql, postgresql-15, postgresql-client-15")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
