// Keeps the parent's steps that leave something on disk, or start the child, apart from a
// clean-up that the console control handler runs on a thread of its own: the clean-up waits
// until the step at hand is done, and no step begins after the clean-up has asked for the end.
// So nothing the parent writes can appear after the handler's delete. Only the main thread runs
// steps.
#pragma once

// Begins a step. Once the end has been asked for it does not return: the handler that asked
// ends the process when it is done.
void begin_guarded_step(void);
void end_guarded_step(void);

// For the clean-up: asks for the end and waits until no step is running. Later calls return at
// once.
void hold_back_guarded_steps(void);
