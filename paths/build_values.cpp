// The one translation unit that reads the build settings' macros.
#include "paths/build_values.h"

const wchar_t build_company[] = PELTRA_COMPANY;
const wchar_t build_product[] = PELTRA_PRODUCT;
const wchar_t build_version[] = PELTRA_VERSION;
