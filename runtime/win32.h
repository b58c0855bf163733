// The one place that brings in the Windows API for the launcher's code.
#pragma once

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on
