# The Debian package, made from an existing build by CPack:
#   cpack --config BUILD/CPackConfig.cmake -G DEB
# gives cartree_VERSION_ARCH.deb with everything `cmake --install` installs,
# under /usr. The installed files find one another relative to their own
# places (the pkg-config file, the CMake package, the run paths), so the
# prefix the build was configured for does not matter.

set(CPACK_PACKAGE_NAME cartree)
set(CPACK_PACKAGE_VENDOR "cartree developers")
set(CARTREE_PACKAGE_MAINTAINER "cartree developers <cartree@example.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${CARTREE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "CART decision trees grown, pruned and validated out of core")
# Wrapped for the control file, whose description lines are short.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "cartree grows, prunes and validates CART decision trees (classification"
  "and regression) for host applications, on data larger than memory: the"
  "records are copied into temporary files sorted by each predictor with an"
  "external merge sort."
  "The package holds the C++17 shared library with its headers, CMake"
  "package and pkg-config file, the cartree command for CSV files with its"
  "man pages, and the Python module for the system's python3.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shlibs file and the ldconfig calls for the shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(cartree_deb_depends "")
find_program(CARTREE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CARTREE_DPKG_SHLIBDEPS)
  # libc6, libstdc++6 and libgcc-s1 with the versions the binaries need.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "cartree Debian package: no dpkg-shlibdeps (Debian: dpkg-dev), "
                 "so its library dependencies carry no versions")
  list(APPEND cartree_deb_depends libc6 libstdc++6 libgcc-s1)
endif()
set(cartree_deb_recommends "")
set(cartree_deb_suggests "")
if(TARGET cartree_python)
  # The extension is built for this interpreter's minor version alone.
  find_package(Python3 COMPONENTS Interpreter QUIET)
  math(EXPR cartree_py_next "${Python3_VERSION_MINOR} + 1")
  list(APPEND cartree_deb_depends
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~)"
    "python3 (<< ${Python3_VERSION_MAJOR}.${cartree_py_next})"
    python3-numpy)
  # With scikit-learn the estimators take its base classes.
  list(APPEND cartree_deb_suggests python3-sklearn)
  # cartree.dask scores and grows on a Dask cluster.
  list(APPEND cartree_deb_suggests python3-dask python3-distributed)
endif()
if(TARGET cartree_cli)
  # Graphviz's dot draws the pictures of `cartree grow --svg`.
  list(APPEND cartree_deb_recommends graphviz)
endif()
list(JOIN cartree_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
list(JOIN cartree_deb_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
list(JOIN cartree_deb_suggests ", " CPACK_DEBIAN_PACKAGE_SUGGESTS)

include(CPack)
