# The Debian package zenvoral_<version>_<arch>.deb (`make deb`, CPack's DEB generator):
# everything the install rules put under /usr. Its dependencies are those dpkg-shlibdeps
# finds for the programs and modules, and the interpreter and NumPy of the Python module.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zenvoral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Zenvoral developers <maintainers@zenvoral.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reflections that a diamond-anvil cell lets through")
# The summary is the control file's first Description line, this text the lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"A crystal in a diamond-anvil cell is reached only by beams that pass the
cell's conical openings. From a reflection list (F-list or SHELX layout)
Zenvoral keeps the reflections whose incident and diffracted beams both pass
the openings about the load axis, or generates that accessible set from the
unit cell, and plans the completeness of an experiment.
.
This package holds the desktop program zenvoral, the batch command
zenvoral-cli with its picture module, their manual pages, bash completion,
and the Python module zenvoral.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The module is built for one interpreter's ABI (its file name says which).
if(TARGET zenvoral_python)
  find_package(Python3 COMPONENTS Interpreter)
  math(EXPR zen_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${zen_python_next}), python3-numpy")
endif()
include(CPack)
