// RubyGems on first need. Loading it is most of what starting the interpreter
// costs, and most evaluations never use it; once loaded it behaves as if it
// had been there from the start.
#pragma once

// Makes `Gem` an autoload of RubyGems and wraps Kernel#require and #gem: a
// require of something the load path does not have, or any gem call, loads
// RubyGems and asks again. RubyGems then replaces both wrappers with its own.
// Loads nothing itself. Raises like any evaluation; run it under protection.
void InstallLazyGems();
