import ctypes

lib = ctypes.CDLL("libtessary.so.0")
lib.ConnectRuby.restype = ctypes.c_char_p           # static text: never freed
lib.ConnectRuby.argtypes = [ctypes.c_void_p]
for name in ("EvalRuby", "GetRubyOutput"):          # blocks we own: c_void_p, not c_char_p
    getattr(lib, name).restype = ctypes.c_void_p
    getattr(lib, name).argtypes = [ctypes.c_char_p]
for name in ("GetRubyError", "GetRubyErrorClass"):
    getattr(lib, name).restype = ctypes.c_void_p
    getattr(lib, name).argtypes = []
lib.FreeRubyText.argtypes = [ctypes.c_void_p]

def take(block):
    """The text of a result block, which is then released; None for null."""
    if block is None:
        return None
    try:
        return ctypes.string_at(block).decode()
    finally:
        lib.FreeRubyText(block)

def run(code):
    value = take(lib.EvalRuby(code.encode()))
    why = take(lib.GetRubyError())                  # asked first: the latest call counts
    error_class = take(lib.GetRubyErrorClass())
    print(take(lib.GetRubyOutput(b"")).replace("\r\n", "\n"), end="")
    if value is None:
        print("no value:", why)
    elif error_class:
        print(f"{error_class}: {value}")
    else:
        print("=>", value)

if lib.ConnectRuby(None) is None:
    raise SystemExit(1)
run("puts 'Hello from Ruby'; 6 * 7")
run("Integer('12x')")
run("[1, 2]")
