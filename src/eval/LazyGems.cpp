/*
 * Evaluates the built-in Ruby source that defers loading RubyGems.
 */
#include "LazyGems.h"

#include "interp/RubyApi.h"

#include "LazyGemsCode.h" // eval/lazy_gems.rb, built in

void InstallLazyGems()
{
    EvalLibraryRuby(LazyGemsCode, "<internal:tessary/lazy_gems>");
}
