# The Debian package (cpack -G DEB; scripts/package builds it from a Release build). Its
# dependencies are those of the shared libraries the program links (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME ${TALVIREN_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Talviren")
set(CPACK_PACKAGE_CONTACT "Talviren <imapdownloader@talviren.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download single e-mail messages from an IMAP server")
set(CPACK_PACKAGE_HOMEPAGE_URL "http://www.talviren.com/imapdownloader/")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
# CPack puts the summary first, as the synopsis, and indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A small desktop program that logs in to an IMAP4rev1 server, lists a mailbox
and writes a chosen message, raw and byte for byte, into a file. It fetches
the message in blocks, so a big message can be taken over a slow or
unreliable line, and a download that a lost connection cut off can be taken
up again from the file's length.")
include(CPack)
