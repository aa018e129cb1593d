// The interpreter's own calls of sigaction, led to a function of ours: it
// sets SIGSEGV and SIGBUS again while it compacts its heap, and our handler
// must stay in place to hand it the faults that are its own.
#include "SignalSharing.h"

#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

// The interpreter's sigaction: a shared fault's action is recorded as the
// interpreter's, and ours stays in place.
static int InterpreterSigaction(int sig, const struct sigaction* act, struct sigaction* old)
{
    if (sig <= 0 || sig >= NSIG || !Shared[sig] || sig == SIGCHLD)
        return sigaction(sig, act, old);
    struct sigaction previous = InterpreterActions[sig];
    if (act)
        InterpreterActions[sig] = *act;
    if (old)
        *old = previous;
    return 0;
}

// Points the interpreter library's import of sigaction at ours: the slot the
// dynamic linker filled is found by the symbol's name among the library's
// relocations (read-only after loading; opened for the one write). The
// library is the one that holds the interpreter's fault handler.
bool RedirectInterpreterSigaction(void* interpreterCode)
{
    Dl_info info;
    struct link_map* map = nullptr;
    if (!dladdr1(interpreterCode, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return false;
    ElfW(Addr) base = map->l_addr;
    // Most systems' dynamic linkers store these as addresses already.
    auto address = [base](ElfW(Addr) a) { return a < base ? a + base : a; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    ElfW(Addr) relocations = 0;
    size_t size = 0;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; d++) {
        if (d->d_tag == DT_SYMTAB)
            symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr));
        else if (d->d_tag == DT_STRTAB)
            names = reinterpret_cast<const char*>(address(d->d_un.d_ptr));
        else if (d->d_tag == DT_JMPREL)
            relocations = address(d->d_un.d_ptr);
        else if (d->d_tag == DT_PLTRELSZ)
            size = d->d_un.d_val;
    }
    if (!symbols || !names || !relocations)
        return false;
#if defined(__x86_64__) || defined(__aarch64__)
    typedef ElfW(Rela) Relocation;
#else
    typedef ElfW(Rel) Relocation;
#endif
    const Relocation* r = reinterpret_cast<const Relocation*>(relocations);
    for (size_t i = 0; i < size / sizeof(Relocation); i++) {
        if (strcmp(names + symbols[r[i].r_info >> (sizeof r[i].r_info == 8 ? 32 : 8)].st_name, "sigaction") != 0)
            continue;
        void** slot = reinterpret_cast<void**>(base + r[i].r_offset);
        uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(slot) & ~(pageSize - 1));
        if (mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0)
            return false;
        *slot = reinterpret_cast<void*>(InterpreterSigaction);
        mprotect(page, pageSize, PROT_READ);
        return true;
    }
    return false;
}
