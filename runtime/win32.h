// The one place that brings in the Windows API for the launcher's code.
#pragma once

// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// K32GetModuleFileNameExW lives in KERNEL32 from Windows 7 on (PSAPI_VERSION 2).
#include <psapi.h>
// clang-format on
