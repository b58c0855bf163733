// Whether this image is a console program: the packer may make it one (the subsystem field of
// its own headers), and the launcher's handling of console events depends on it.
#pragma once

// The subsystem of the image that starts at `image` (a module's base, headers mapped), or 0
// when its headers are not those of a PE image.
unsigned image_subsystem(const unsigned char *image);

// True for IMAGE_SUBSYSTEM_WINDOWS_CUI in the launcher's own headers.
bool launcher_is_console_program(void);
