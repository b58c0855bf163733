// Numbers as the image's headers and resources store them: little-endian, at any alignment.
#pragma once

static inline unsigned read_u16(const unsigned char *at) {
  return static_cast<unsigned>(at[0] | at[1] << 8);
}

static inline unsigned long read_u32(const unsigned char *at) {
  return static_cast<unsigned long>(at[0]) | static_cast<unsigned long>(at[1]) << 8 |
         static_cast<unsigned long>(at[2]) << 16 | static_cast<unsigned long>(at[3]) << 24;
}
