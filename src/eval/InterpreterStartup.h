// Starting the one interpreter of the process, on the host's calling thread,
// and knowing afterwards which thread that was.
//
// Start-up gives the host back the process-wide settings the interpreter
// changes (signal dispositions and mask, huge pages), installs the console
// and the host guards, and keeps the few objects evaluation needs
// (InterpreterObjects.h).
//
// Nothing here names a VALUE: the library's state layer calls it.
#pragma once

// Starts the interpreter if it is not running. Throws LibraryError when it
// cannot be started (a later call tries the failed stages again) or when
// called off the thread that first tried.
void StartInterpreter();

// True when the calling thread is the one that started the interpreter (or
// none has been started yet). Ruby crashes when entered from any other.
bool OnInterpreterThread();

// True on a thread of the interpreter's: the one it runs on, or one that
// evaluated code made.
bool OnRubyThread();
