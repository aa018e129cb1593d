// The export table, the C interface's header and the hosts' loader agree:
// every function the header declares is in the table once, with arguments
// that match its bytes, and the loader finds each one in the built library.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "TessaryLoader.h"

namespace {

// Every argument of an export is a pointer: 4 bytes on i686, where the
// table's bytes become the stdcall decoration and the callee's stack clean-up.
template <class F> struct Arguments;
template <class R, class... A> struct Arguments<R(TESSARY_CALL*)(A...)> {
    static constexpr bool allPointers = (std::is_pointer_v<A> && ...);
    static constexpr int size = 4 * sizeof...(A);
};

#define CHECK_ARGUMENTS(name, ordinal, bytes, member, text)                                                            \
    static_assert(Arguments<decltype(&name)>::allPointers, #name ": an argument is no pointer");                       \
    static_assert(Arguments<decltype(&name)>::size == bytes, #name ": argument bytes differ from its declaration");
TESSARY_EXPORTS(CHECK_ARGUMENTS)
#undef CHECK_ARGUMENTS

struct Entry {
    const char* name;
    int ordinal;
    int bytes;
    const char* text;
};
#define ENTRY(name, ordinal, bytes, member, text) {#name, ordinal, bytes, text},
const Entry Table[] = {TESSARY_EXPORTS(ENTRY)};
#undef ENTRY

// Each function the header declares ("TESSARY_API <result> TESSARY_CALL
// <name>(<parameters>);"), with its number of arguments.
std::map<std::string, int> Declared()
{
    std::ifstream file(TESSARY_HEADER);
    std::stringstream text;
    text << file.rdbuf();
    std::string header = text.str();
    std::map<std::string, int> declared;
    for (size_t at = header.find("\nTESSARY_API "); at != std::string::npos;
         at = header.find("\nTESSARY_API ", at + 1)) {
        size_t call = header.find(" TESSARY_CALL ", at);
        size_t open = header.find('(', call);
        size_t close = header.find(')', open);
        if (call == std::string::npos || open == std::string::npos || close == std::string::npos)
            break;
        std::string name = header.substr(call + 14, open - call - 14);
        std::string params = header.substr(open + 1, close - open - 1);
        int count = params == "void" ? 0 : 1 + int(std::count(params.begin(), params.end(), ','));
        declared[name] = count;
    }
    return declared;
}

} // namespace

TEST(ExportTable, NamesOrdinalsAndTextsAreEachGivenOnce)
{
    std::set<std::string> names;
    std::set<int> ordinals;
    for (const Entry& e : Table) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name << " listed twice";
        EXPECT_GT(e.ordinal, 0) << e.name;
        EXPECT_TRUE(ordinals.insert(e.ordinal).second) << e.name << ": ordinal " << e.ordinal << " taken twice";
        std::string text = e.text;
        EXPECT_FALSE(text.empty()) << e.name;
        EXPECT_EQ(text.find('\n'), std::string::npos) << e.name;
    }
}

TEST(ExportTable, MatchesTheHeaderDeclarations)
{
    std::map<std::string, int> declared = Declared();
    ASSERT_FALSE(declared.empty()) << "no declarations read from " TESSARY_HEADER;
    std::map<std::string, int> listed;
    for (const Entry& e : Table)
        listed[e.name] = e.bytes / 4;
    EXPECT_EQ(listed, declared) << "name and argument count of each export, table against " TESSARY_HEADER;
}

TEST(ExportTable, TheLoaderFindsEveryExport)
{
    TessaryExports exports;
    std::string reason;
    ASSERT_TRUE(LoadTessary(TESSARY_LIBRARY, exports, reason)) << reason;
    std::set<void*> found;
#define FOUND(name, ordinal, bytes, member, text)                                                                      \
    EXPECT_NE(exports.member, nullptr) << #name;                                                                       \
    EXPECT_TRUE(found.insert(reinterpret_cast<void*>(exports.member)).second) << #name;
    TESSARY_EXPORTS(FOUND)
#undef FOUND
    EXPECT_EQ(found.size(), std::size(Table));
    UnloadTessary(exports);
}
