// The build's company, product and version. They are defined in build_values.cpp alone, so a
// variant with other settings needs only that one file compiled again.
#pragma once

extern const wchar_t build_company[];
extern const wchar_t build_product[];
// Three parts ("1.2.0"), where the version resource has four.
extern const wchar_t build_version[];
