# Boost's header-only libraries for a cross build. The build machine's Boost
# headers are the only ones there are, but their folder /usr/include holds the
# build machine's C library as well, which must not reach a cross compiler:
# the build gets a folder of its own that holds nothing but a link named
# boost, and Boost::headers points there.
find_path(SEQBENCH_HOST_BOOST_ROOT boost/version.hpp
  PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT SEQBENCH_HOST_BOOST_ROOT)
  message(FATAL_ERROR "Boost headers not found in /usr/include (libboost-dev)")
endif()
file(STRINGS ${SEQBENCH_HOST_BOOST_ROOT}/boost/version.hpp boost_version_line
  REGEX "^#define BOOST_VERSION [0-9]+$")
string(REGEX REPLACE ".* ([0-9]+)$" "\\1" boost_version "${boost_version_line}")
if(boost_version LESS 107000)
  message(FATAL_ERROR "Boost ${boost_version} is older than 1.70")
endif()

set(boost_link_dir ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_link_dir})
file(CREATE_LINK ${SEQBENCH_HOST_BOOST_ROOT}/boost ${boost_link_dir}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
target_include_directories(Boost::headers SYSTEM INTERFACE ${boost_link_dir})
