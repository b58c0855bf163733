# The three build-time values. One setting each feeds the version block and the
# {COMPANY}/{PRODUCT}/{VERSION} path spec variables.
set(PELTRA_COMPANY "Corvane Sp. z .o.o." CACHE STRING "Company name of the packed executable")
set(PELTRA_PRODUCT "Halvora" CACHE STRING "Product name of the packed executable")
set(PELTRA_VERSION "1.2.0" CACHE STRING "Product version, three parts")
if(NOT PELTRA_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "PELTRA_VERSION must have three numeric parts, got '${PELTRA_VERSION}'")
endif()
