// The library-wide state behind the exports and the algorithms that use it.
// Each function throws (Exception, std::bad_alloc) where the call ends
// without a result.
#pragma once
#include <string>

class TRubyEval;
class TStringList;

extern TRubyEval* Evaluator;     // the one evaluator; set once, never released
extern TStringList* OutputLines; // output of the latest evaluation; exists once the self-test passed

extern const char ConnectedText[];
extern const char ConnectedBeforeText[];
extern const char NotLoadedText[];

// A new host-owned block holding text up to its first zero byte; the block
// is as long as the whole text plus one.
char* AllocResultString(const std::string& text);

// Evaluates the two self-test stages; throws "Ruby can't calculate!" or
// "Ruby can't write!".
void RunSelfTest();

const char* Connect();
char* Evaluate(const char* code);
char* CapturedOutput(const char* defaultText);
