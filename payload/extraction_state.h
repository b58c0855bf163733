// State that the entry loop shares with the run sequence and the clean-up. Sizes are in
// UTF-16 units with the terminating zero included.
#pragma once

enum : unsigned {
  extraction_directory_capacity = 4096,
  main_library_path_capacity = 1024,
};

// Written once when the extraction directory spec is expanded and never changed afterwards,
// so the console handler's thread may read it at any time.
extern wchar_t extraction_directory[extraction_directory_capacity];
// Goes from false to true just before the first entry is read, never back.
extern volatile bool extraction_started;
// The first entry's target path: the main library. Empty until the first entry.
extern wchar_t main_library_path[main_library_path_capacity];
