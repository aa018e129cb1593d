// A failed property is a crash for libFuzzer, with the condition printed.
#pragma once
#include <cstdio>
#include <cstdlib>

// Evaluates a condition once and, when it is false, prints the place and the condition's own text
// to standard error and aborts. NDEBUG does not remove it, unlike assert, so a condition may hold
// a call that has to run. The do/while (0) makes it one statement, which keeps an unbraced if/else
// around it intact.
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                   \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)
