/* The exported functions, listed once. Everything else that names them is
 * made from this list: the Linux version script and the Windows .def (by
 * CMake, which reads these lines), the Windows loader's forwarding, the
 * hosts' loader (host/TessaryLoader.h), and the checks of the built library.
 * Each function is declared, with its comment, in include/tessary.h.
 *
 *   X(name, ordinal, bytes, member, "what it does")
 *
 * ordinal  its fixed place in a Windows DLL's export table; never reused
 * bytes    its arguments' size on i686, where it is __stdcall. Every argument
 *          is a pointer: 4 bytes each (the table's own test checks this)
 * member   its name in TessaryExports, the loaded library as hosts see it
 *
 * Keep one entry a line: CMake and the checks read the file line by line. */
#ifndef TESSARY_EXPORT_TABLE_H
#define TESSARY_EXPORT_TABLE_H

#define TESSARY_EXPORTS(X)                                                                                             \
    X(FindConnectedWindow, 1, 8, find, "handle of the first window whose caption and class match")                     \
    X(GetRubyOutput, 2, 4, output, "what the latest evaluation printed")                                               \
    X(EvalRuby, 3, 4, eval, "evaluates Ruby code, gives its value's text")                                             \
    X(ConnectRuby, 4, 4, connect, "starts the interpreter and runs its self-test")                                     \
    X(GetRubyError, 5, 0, error, "why the latest call gave no result")                                                 \
    X(InterruptRuby, 6, 0, interrupt, "stops the running evaluation")                                                  \
    X(FreeRubyText, 7, 4, freeText, "releases a result")                                                               \
    X(GetTessaryVersion, 8, 0, version, "the library's and its Ruby's versions")                                       \
    X(GetRubyErrorClass, 9, 0, errorClass, "the class of the exception that ended the latest evaluation")              \
    X(CloseRuby, 10, 0, close, "ends the interpreter as ruby ends a program")                                          \
    X(EvalRubyNamed, 11, 8, evalNamed, "evaluates Ruby code under a file name of the host's choosing")

#endif
