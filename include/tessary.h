/*
 * Tessary: a Ruby interpreter inside the host process, driven through plain
 * exported C functions with text arguments and text results.
 *
 * Texts are zero-terminated 8-bit byte strings in the host's encoding: on
 * Windows the process's ANSI code page (GetACP), elsewhere UTF-8. Code is
 * read in it (EvalRubyNamed reads code as Ruby reads a file: see there), and
 * every text handed back (values, output, error messages and class names)
 * is in it: a string Ruby holds in another encoding (UTF-8 file names, the
 * environment and JSON on Windows, a "\u" escape) is converted as the system
 * converts, a character the encoding cannot hold becoming the system's own
 * replacement (on Windows its best fit or default character, "?"). Strings
 * already in the host's encoding, binary and ASCII ones keep their bytes. A
 * null text argument counts as the empty text.
 *
 * Threads: the interpreter belongs to the thread whose ConnectRuby started
 * it, and EvalRuby and CloseRuby work only on that thread (from any other
 * they return null or -1 and do nothing). Every other function may be called
 * from any thread, at any time, also while an evaluation runs on the
 * interpreter's thread.
 *
 * With TESSARY_THREAD=own in the environment when ConnectRuby starts it, the
 * interpreter runs on a thread of the library's own instead (with a stack as
 * large as ruby's main thread gets), and EvalRuby and CloseRuby work from any
 * host thread: calls run one at a time in the order they arrive, each
 * thread's GetRubyOutput, GetRubyError and GetRubyErrorClass tell of that
 * thread's own latest call, and Ruby threads run between calls.
 *
 * At the process's normal end the interpreter runs Ruby's end of program
 * (at_exit blocks, finalizers, closing files) by itself, or earlier through
 * CloseRuby; see CloseRuby.
 *
 * Ownership of results:
 *   - ConnectRuby and GetTessaryVersion return static text inside the
 *     library: never modify or free it.
 *   - Every other function returns a new block owned by the caller, to be
 *     released with FreeRubyText, or with free() (GlobalFree on Windows),
 *     which is the same. The library keeps no reference to it.
 *   - A null result means the call ended without a result; GetRubyError then
 *     tells why.
 */
#ifndef TESSARY_H
#define TESSARY_H

/* This header's version; GetTessaryVersion gives the loaded library's. */
#define TESSARY_VERSION "0.4.0"
#define TESSARY_VERSION_NUM 400 /* major * 10000 + minor * 100 + patch */

#if defined(_WIN32) && !defined(_WIN64)
#define TESSARY_CALL __stdcall
#else
#define TESSARY_CALL
#endif

#if defined(_WIN32)
#ifdef TESSARY_BUILDING
#define TESSARY_API __declspec(dllexport)
#else
#define TESSARY_API __declspec(dllimport)
#endif
#else
#define TESSARY_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the interpreter in this process (once) and runs its self-test.
 * Returns static text: "Ruby interpreter connected!" the first time,
 * "Ruby interpreter was connected before!" on every later call. Null when the
 * interpreter could not be started or failed its self-test; GetRubyError
 * then says why, with what Ruby said of it (Ruby's library missing, say).
 * The argument is not read. */
TESSARY_API const char* TESSARY_CALL ConnectRuby(const void* unused);

/* Evaluates Ruby code and returns the text of its last expression, or the
 * interpreter's error message when the code failed; "Ruby interpreter not
 * loaded!" before ConnectRuby. Null for a value without text form (an array),
 * a call from a thread other than the connecting one or from code that
 * EvalRuby is running, or after a failed self-test. Evaluated code finds
 * the exception that ended the previous evaluation in Tessary.last_error
 * (nil when that one gave a value). Caller releases the result with
 * FreeRubyText. */
TESSARY_API char* TESSARY_CALL EvalRuby(const char* code);

/* EvalRuby, with the code named file_name where Ruby names code: in
 * backtraces, caller, __FILE__, warnings and syntax errors ("eval" when
 * file_name is null or empty, as under EvalRuby). The code is read as Ruby
 * reads a file: UTF-8, unless a magic comment on its first lines names
 * another encoding (also on Windows, where EvalRuby reads the ANSI code page;
 * its results come back in the code page all the same, and file_name is in
 * it). As in ruby's main script, a `return` at its top level ends the code
 * (its ensure clauses run; the result is then empty), where unnamed code
 * raises LocalJumpError as Ruby's eval does. When file_name names an
 * existing file, __dir__ and
 * require_relative start from that file's real folder. In every other
 * respect it is an EvalRuby call (GetRubyOutput, GetRubyError and
 * GetRubyErrorClass tell of it). A program's main file run this way shows
 * the frames ruby shows for it. Caller releases the result with
 * FreeRubyText. */
TESSARY_API char* TESSARY_CALL EvalRubyNamed(const char* code, const char* file_name);

/* What the most recent EvalRuby printed to $stdout or $stderr, as lines each
 * ended by CR LF (NUL bytes left out); while it runs, only the lines it has
 * finished. A copy of default_text when it printed nothing. "Ruby
 * interpreter not loaded!" before ConnectRuby. Caller releases the result
 * with FreeRubyText. */
TESSARY_API char* TESSARY_CALL GetRubyOutput(const char* default_text);

/* Handle (unsigned decimal) of the first top-level window, topmost first,
 * whose caption contains caption_part and whose class name contains
 * class_part (case-sensitive, whole characters: a part never matches half
 * of a double-byte character of the ANSI code page); "0" when none does. Needs no ConnectRuby.
 * Caller releases the result with FreeRubyText. */
TESSARY_API char* TESSARY_CALL FindConnectedWindow(const char* caption_part, const char* class_part);

/* Why the calling thread's most recent call of another function ended
 * without a result (null); the empty text after a call that gave one. Caller
 * releases the result with FreeRubyText. */
TESSARY_API char* TESSARY_CALL GetRubyError(void);

/* Whether the calling thread's most recent EvalRuby failed: the class name
 * of the exception that ended it ("NameError", "SystemExit", "Interrupt"
 * after InterruptRuby, "ArgumentError" or "RangeError" when its value had no
 * text form), or the empty text when it gave the value's text, before any
 * EvalRuby on this thread, and when it returned null for another reason
 * (GetRubyError says which). Lets a host tell an error message from a value.
 * Caller releases the result with FreeRubyText. */
TESSARY_API char* TESSARY_CALL GetRubyErrorClass(void);

/* Ends the interpreter as ruby ends a program, at a time of the host's
 * choosing: runs trap("EXIT") and the at_exit and END blocks (last
 * registered first), ends the interpreter's other threads, runs finalizers,
 * and flushes and closes Ruby's IO objects, so that buffered file data
 * reaches the disk. It runs as an evaluation: what the blocks print is then
 * available through GetRubyOutput, and Ruby's report of an error in a block
 * is part of it. Returns the exit status ruby would give: 0; N after
 * `exit N` in a block; 1 after an uncaught error in one; 128 plus the signal's
 * number after a SignalException such as Interrupt (ruby would end by the
 * signal). GetRubyErrorClass then names the class of the exception that
 * decided the status ("SystemExit", "RuntimeError") and GetRubyError gives
 * its message; both are empty when no block failed or exited.
 *
 * Afterwards the interpreter is gone and cannot start again in this
 * process: EvalRuby answers "Ruby interpreter was closed!", GetRubyOutput
 * keeps giving what the closing printed, and ConnectRuby returns null with
 * GetRubyError "Ruby interpreter was closed and cannot start again in this
 * process!".
 *
 * Returns -1 and does nothing when it cannot run, GetRubyError saying why:
 * before ConnectRuby ("Ruby interpreter not loaded!"), after a failed
 * start-up, from a thread other than the connecting one, from code that
 * EvalRuby is running, and after an earlier CloseRuby ("Ruby interpreter was
 * closed!").
 *
 * Without it, the library does the same by itself when the process ends
 * normally (return from main, exit()) on the connecting thread while no
 * evaluation runs, printing to the process's standard output and error; on
 * Windows only when that exit() is msvcrt.dll's or the Universal CRT's. */
TESSARY_API int TESSARY_CALL CloseRuby(void);

/* Releases a result block of this library (null is ignored): free() here,
 * GlobalFree on Windows. The one call that is right for hosts that cannot
 * reach their C runtime's free, such as FFI users. */
TESSARY_API void TESSARY_CALL FreeRubyText(char* text);

/* Stops the evaluation that is running on the interpreter's thread, as if its
 * code raised Interrupt: ensure clauses run, what it printed so far stays for
 * GetRubyOutput, and its EvalRuby returns the Interrupt's message, which is
 * "Interrupt". Code that rescues the Interrupt and goes on is stopped by a
 * second call during the same evaluation, which no rescue clause catches
 * (ensure clauses still run; EvalRuby again returns "Interrupt"). When no
 * evaluation runs, or before ConnectRuby, it does nothing, and nothing is
 * kept for the next evaluation. Safe from any thread and from a signal
 * handler: it takes no lock and allocates nothing. */
TESSARY_API void TESSARY_CALL InterruptRuby(void);

/* Static text: the library's version, then the Ruby it carries, such as
 * "0.4.0 (ruby 3.1.2p20)". */
TESSARY_API const char* TESSARY_CALL GetTessaryVersion(void);

#ifdef __cplusplus
}
#endif

#endif
