const koffi = require('koffi');

const lib = koffi.load('libtessary.so.0');
// A disposable type copies the text, then gives the block back with FreeRubyText.
const RubyText = koffi.disposable('RubyText', 'str', lib.func('void FreeRubyText(void *text)'));
const ConnectRuby = lib.func('const char *ConnectRuby(void *unused)');   // static text
const EvalRuby = lib.func('RubyText EvalRuby(const char *code)');
const GetRubyOutput = lib.func('RubyText GetRubyOutput(const char *defaultText)');
const GetRubyError = lib.func('RubyText GetRubyError()');
const GetRubyErrorClass = lib.func('RubyText GetRubyErrorClass()');

function run(code) {
  const value = EvalRuby(code);
  const why = GetRubyError();                 // asked first: the latest call counts
  const errorClass = GetRubyErrorClass();
  process.stdout.write(GetRubyOutput('').replaceAll('\r\n', '\n'));
  if (value === null) console.log('no value:', why);
  else if (errorClass) console.log(`${errorClass}: ${value}`);
  else console.log('=>', value);
}

if (ConnectRuby(null) === null) process.exit(1);
run("puts 'Hello from Ruby'; 6 * 7");
run("Integer('12x')");
run('[1, 2]');
