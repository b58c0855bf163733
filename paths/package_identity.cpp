/*
 * Chooses between package and build values separately for each field, at every call, so nothing is
 * cached.
 */
#include "paths/package_identity.h"

#include "paths/build_values.h"

// Static storage starts zeroed, so each getter falls back to the build's value until its field is
// filled.
package_identity_values package_identity;

static const wchar_t *package_or_build(const wchar_t *package_value, const wchar_t *build_value) {
  return package_value[0] != 0 ? package_value : build_value;
}

const wchar_t *identity_company(void) {
  return package_or_build(package_identity.company, build_company);
}

const wchar_t *identity_product(void) {
  return package_or_build(package_identity.product, build_product);
}

const wchar_t *identity_version(void) {
  return package_or_build(package_identity.version, build_version);
}
