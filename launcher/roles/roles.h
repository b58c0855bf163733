// The two roles of one start: the identity check that tells a child from a parent, the
// parent's publications, the child's entry into the main library and the parent's relaunch.
#pragma once

// True when PELTRA_ONEFILE_PARENT names a live process that runs this same executable file.
// When the variable is present but names no such process, it and PELTRA_ONEFILE_START are
// removed.
bool recognise_parent(void);
// Publishes this process's id as PELTRA_ONEFILE_PARENT.
void publish_parent_marker(void);
// Registers the console control handler; ends the process when that fails.
void register_console_control_handler(void);
typedef int (*run_code_function)(int argc, wchar_t **argv);
// Loads main_library_path and returns its run_code; ends the process with the launcher's
// message when the library cannot be loaded or has no such function.
run_code_function load_main_library_entry(void);
// Child role: load_main_library_entry, then returns the result of its run_code.
int enter_main_library(int argc, wchar_t **argv);
// Child role with an empty entry list: there is nothing to load; ends the process.
[[noreturn]] void exit_without_main_library(void);
// Works out PELTRA_ONEFILE_DIRECTORY's value (a short-path query, which walks every component
// of the executable's path), once: a start that waits for something else may do it meanwhile.
void work_out_own_directory(void);
// Publishes PELTRA_ONEFILE_DIRECTORY, PELTRA_ORIGINAL_ARGV0 and
// PELTRA_ONEFILE_EXTRACTION_DIRECTORY for the application.
void publish_application_variables(const wchar_t *typed_program_name);
// Parent role after extraction: publishes the application's variables, starts the child (or
// in the program form the program), waits, cleans up and returns its exit code.
int relaunch_and_wait(const wchar_t *typed_program_name);
// The program form where nothing is deleted at the end (the child role, a cache start): starts
// the program from the extraction directory, runs `started` (when not null) once it is
// created, waits for it and returns its exit code. Console interrupts are left to the program.
int run_program_and_wait(void (*started)(void));
