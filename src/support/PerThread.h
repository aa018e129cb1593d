// An object of each thread's own: made at the thread's first use, destroyed
// when the thread ends, whoever started the thread.
//
// Not a thread_local object with a destructor. MinGW's thread-local storage
// is emulated, and both it and the C++ runtime's list of thread_local
// destructors are ended by thread-end callbacks of the threads library, the
// storage's first: a destructor then works on memory already freed (a
// string's destructor frees a pointer the heap wrote there), and the heap is
// corrupted now and then as threads end. Only a trivial pointer is
// thread_local here; the system's own thread-end callback destroys the object.
#pragma once

#include <new>

#include "platform/Platform.h"

template <class T> class PerThread {
public:
    // This thread's object. Throws std::bad_alloc when it cannot be made.
    static T& Mine()
    {
        thread_local T* mine = nullptr;
        if (!mine)
            mine = Make();
        return *mine;
    }

private:
    static void Destroy(void* object) { delete static_cast<T*>(object); }

    static T* Make()
    {
        static PlatformThreadKey* const key = PlatformNewThreadKey(Destroy);
        T* object = new T();
        if (!key || !PlatformSetThreadValue(key, object)) {
            delete object;
            throw std::bad_alloc();
        }
        return object;
    }
};
