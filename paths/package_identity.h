// The package's own company, product and version. The packer may give a packed image values of
// its own in place of the build's (the launcher reads them from its package settings); the
// path spec variables {COMPANY}, {PRODUCT} and {VERSION} give the package's value where there
// is one and the build's otherwise.
#pragma once

enum : unsigned { package_identity_value_capacity = 256 };

// Empty until the package settings are read; an empty value means "the build's".
struct package_identity_values {
  wchar_t company[package_identity_value_capacity];
  wchar_t product[package_identity_value_capacity];
  wchar_t version[package_identity_value_capacity];
};
extern package_identity_values package_identity;

const wchar_t *identity_company(void);
const wchar_t *identity_product(void);
const wchar_t *identity_version(void);
