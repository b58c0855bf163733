// The one place that brings in the Windows API for the launcher's code.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
