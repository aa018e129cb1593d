// What only the 32-bit DLL can get wrong: the __stdcall convention (each
// function removes its own arguments with `ret N`, and an unbalanced one
// corrupts only an i686 caller's stack), hosts that find the exports by
// ordinal alone, and the 2 GB of address space a 32-bit process has.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "HostLibrary.h"

static_assert(sizeof(void*) == 4, "these cases are for the 32-bit DLL");

// Pushes args[count-1] .. args[0], calls fn and stores what it returned.
// Returns how far the stack pointer moved over the call: 0 when fn took
// exactly its own arguments off, as __stdcall must. INT_MAX when fn changed
// a register that every Windows function keeps (ebx, esi, edi).
extern "C" int StdcallProbe(void* fn, int count, void* const* args, void** result);
asm(R"(
    .text
    .globl _StdcallProbe
_StdcallProbe:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $4, %esp
    movl %esp, -16(%ebp)
    movl 12(%ebp), %ecx
    movl 16(%ebp), %edx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edx,%ecx,4)
    jmp 1b
2:  movl $0x0badf00d, %ebx
    movl $0x1badf00d, %esi
    movl $0x2badf00d, %edi
    call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl $0x7fffffff, %eax
    cmpl $0x0badf00d, %ebx
    jne 3f
    cmpl $0x1badf00d, %esi
    jne 3f
    cmpl $0x2badf00d, %edi
    jne 3f
    movl %esp, %eax
    subl -16(%ebp), %eax
3:  movl -16(%ebp), %esp
    addl $4, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {

void* Export(HMODULE module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

} // namespace

// Every export with 0, 1 and 2 arguments, many times over, through the loader
// a host loads (which forwards to the core): the stack and the kept registers
// are as before each call.
TEST(Stdcall, EveryExportKeepsTheStackBalanced)
{
    HMODULE module = LoadLibraryA(TESSARY_LIBRARY);
    ASSERT_NE(module, nullptr) << GetLastError();
    void* freeText = Export(module, "FreeRubyText");
    ASSERT_NE(freeText, nullptr);
    struct Case {
        const char* name;
        int count;
        void* args[2];
        bool ownsResult; // a block to hand back to FreeRubyText
        int times;
    } cases[] = {
        {"GetTessaryVersion", 0, {}, false, 1000},
        {"ConnectRuby", 1, {nullptr}, false, 100},
        {"EvalRuby", 1, {const_cast<char*>("puts 'x'; 6 * 7")}, true, 500},
        {"GetRubyOutput", 1, {const_cast<char*>("none")}, true, 1000},
        {"GetRubyError", 0, {}, true, 1000},
        {"GetRubyErrorClass", 0, {}, true, 1000},
        {"InterruptRuby", 0, {}, false, 1000},
        {"FindConnectedWindow", 2, {const_cast<char*>("no such caption"), const_cast<char*>("")}, true, 20},
        {"EvalRuby", 1, {const_cast<char*>("raise 'boom'")}, true, 200},
        {"FreeRubyText", 1, {nullptr}, false, 1000},
    };
    for (const Case& c : cases) {
        void* fn = Export(module, c.name);
        ASSERT_NE(fn, nullptr) << c.name;
        for (int i = 0; i < c.times; i++) {
            void* result = nullptr;
            ASSERT_EQ(StdcallProbe(fn, c.count, c.args, &result), 0) << c.name << " call " << i;
            if (c.ownsResult) {
                ASSERT_NE(result, nullptr) << c.name;
                void* unused = nullptr;
                ASSERT_EQ(StdcallProbe(freeText, 1, &result, &unused), 0) << "FreeRubyText";
            }
        }
    }
    // The calls did their work: a check that the probe called what it named.
    Library lib;
    lib.Load();
    EXPECT_EQ(Take(lib.eval("6 * 7")), "42");
}

// A host that names no export: each one found by its ordinal alone, called
// through a __stdcall pointer of its own declaration.
TEST(Ordinals, AHostUsingOnlyOrdinalsGetsEveryAnswer)
{
    HMODULE module = LoadLibraryA(TESSARY_LIBRARY);
    ASSERT_NE(module, nullptr) << GetLastError();
    auto at = [module](int ordinal) {
        void* fn = reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
        EXPECT_NE(fn, nullptr) << "ordinal " << ordinal;
        return fn;
    };
    auto find = reinterpret_cast<char*(__stdcall*)(const char*, const char*)>(at(1));
    auto output = reinterpret_cast<char*(__stdcall*)(const char*)>(at(2));
    auto eval = reinterpret_cast<char*(__stdcall*)(const char*)>(at(3));
    auto connect = reinterpret_cast<const char*(__stdcall*)(const void*)>(at(4));
    auto error = reinterpret_cast<char*(__stdcall*)()>(at(5));
    auto interrupt = reinterpret_cast<void(__stdcall*)()>(at(6));
    auto freeText = reinterpret_cast<void(__stdcall*)(char*)>(at(7));
    auto version = reinterpret_cast<const char*(__stdcall*)()>(at(8));
    auto errorClass = reinterpret_cast<char*(__stdcall*)()>(at(9));
    ASSERT_FALSE(HasFailure());
    auto take = [freeText](char* block) {
        std::string text = block ? block : "<null>";
        freeText(block);
        return text;
    };

    EXPECT_EQ(std::string(version()).rfind(TESSARY_VERSION, 0), 0u) << version();
    EXPECT_EQ(take(eval("1")), "Ruby interpreter not loaded!");
    EXPECT_STREQ(connect(nullptr), "Ruby interpreter connected!");
    EXPECT_STREQ(connect(nullptr), "Ruby interpreter was connected before!");
    interrupt(); // no evaluation runs: nothing happens, nothing is kept
    EXPECT_EQ(take(eval("puts 'one'; $stderr.puts 'two'; 6 * 7")), "42");
    EXPECT_EQ(take(output("none")), "one\r\ntwo\r\n");
    EXPECT_EQ(take(errorClass()), "");
    EXPECT_EQ(take(error()), "");
    EXPECT_EQ(take(eval("raise ArgumentError, 'bad'")), "bad");
    EXPECT_EQ(take(errorClass()), "ArgumentError");
    EXPECT_EQ(take(output("none")), "none");
    EXPECT_EQ(take(find("no such caption anywhere", "")), "0");
    EXPECT_EQ(take(eval("require 'json'; JSON.generate({'a' => [1, 2]})")), "{\"a\":[1,2]}");
    freeText(nullptr);
}

// Near the 2 GB a 32-bit process can address, a result or an output too big
// to hand over ends with a text that says so; the interpreter goes on.
TEST(AddressSpace, TooBigForTheProcessFailsWithAReason)
{
    Library lib;
    lib.Load();
    ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!");
    // The caller gets either the whole text, or null and GetRubyError's
    // reason, or Ruby's own NoMemoryError; never a crash.
    auto handedOverOrExplained = [&](const char* code, size_t size) {
        char* result = lib.eval(code);
        std::string errorClass = Take(lib.errorClass());
        if (result) {
            size_t length = strlen(result);
            ReleaseText()(result);
            if (errorClass.empty())
                EXPECT_EQ(length, size) << code;
            else
                EXPECT_EQ(errorClass, "NoMemoryError") << code;
            return errorClass.empty();
        }
        EXPECT_NE(Take(lib.error()), "") << code;
        return false;
    };
    struct Case {
        const char* code;
        size_t size;
    } cases[] = {
        {"'x' * 100_000_000", 100000000},
        {"'x' * 600_000_000", 600000000},
        {"'x' * 1_000_000_000", 1000000000},
    };
    for (const Case& c : cases) {
        handedOverOrExplained(c.code, c.size);
        EXPECT_EQ(Take(lib.eval("GC.start; 1 + 1")), "2") << "after " << c.code;
    }
    // Two copies of 1.5 GB cannot both exist in 2 GB: this one must fail.
    EXPECT_FALSE(handedOverOrExplained("'x' * 1_500_000_000", 1500000000));
    EXPECT_EQ(Take(lib.errorClass()), "NoMemoryError");
    EXPECT_EQ(Take(lib.eval("GC.start; 1 + 1")), "2");

    // Output: 1.6 GB printed in 16 MB pieces cannot be kept for the host.
    char* printed = lib.eval("s = 'y' * 16_000_000; 100.times { print s }; :done");
    std::string printedText = printed ? printed : "<null>";
    ReleaseText()(printed);
    char* output = lib.output("");
    if (output) {
        // Whatever was kept is whole lines of what was printed.
        EXPECT_EQ(strspn(output, "y\r\n"), strlen(output));
        ReleaseText()(output);
    } else {
        EXPECT_NE(Take(lib.error()), "");
    }
    EXPECT_EQ(Take(lib.eval("GC.start; 1 + 1")), "2") << "after printing: " << printedText.substr(0, 200);
}
