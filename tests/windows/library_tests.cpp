// The Ruby that Tessary.dll carries, used as a host uses it: OpenSSL (a
// digest, RSA keys, HTTPS to a server on the loopback), Fiddle and what is
// built on it (Fiddle::Importer, the registry), COM through
// win32ole, YAML, and the bundled gems, minitest's result reaching the host.
// TESSARY_DLL in the environment names another Tessary.dll to load (an
// unzipped release, say) instead of the build's.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "HostLibrary.h"

namespace {

class Ruby : public testing::Test {
protected:
    TessaryExports lib{};
    void SetUp() override
    {
        const char* other = getenv("TESSARY_DLL");
        std::string reason;
        ASSERT_TRUE(LoadTessary(other && *other ? other : TESSARY_LIBRARY, lib, reason)) << reason;
        ReleaseText() = lib.freeText;
        ASSERT_STREQ(lib.connect(nullptr), "Ruby interpreter connected!") << Take(lib.error());
    }
    std::string Eval(const std::string& code) { return Take(lib.eval(code.c_str())); }
};

struct LibraryCase {
    const char* name;
    const char* code;
    const char* answer;
};

// One process for the table: each case requires what it uses.
const LibraryCase Libraries[] = {
    {"SHA-256 through OpenSSL", "require 'openssl'; OpenSSL::Digest::SHA256.hexdigest('abc')",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"RSA sign and verify",
        "require 'openssl'; k = OpenSSL::PKey::RSA.new(2048); s = k.sign('SHA256', 'data'); "
        "[k.public_key.verify('SHA256', s, 'data'), k.public_key.verify('SHA256', s, 'other')].inspect",
        "[true, false]"},
    {"a Win32 function through Fiddle",
        "require 'fiddle'; f = Fiddle::Function.new(Fiddle.dlopen('kernel32.dll')['GetCurrentProcessId'], [], "
        "Fiddle::TYPE_LONG); f.call == Process.pid",
        "True"},
    {"a Win32 function through Fiddle::Importer",
        "require 'fiddle/import'; module K32; extend Fiddle::Importer; dlload 'kernel32.dll'; "
        "extern 'unsigned long GetCurrentProcessId()'; end; K32.GetCurrentProcessId == Process.pid",
        "True"},
    // (Win32API itself left Ruby's library in 3.0; Fiddle::Importer is its successor.)
    {"a registry key",
        "require 'win32/registry'; Win32::Registry::HKEY_LOCAL_MACHINE.open("
        "'SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion') { |k| k['CurrentVersion'] } =~ /\\A\\d+\\.\\d+\\z/ ? 1 : 0",
        "1"},
    {"a COM object through win32ole",
        "require 'win32ole'; d = WIN32OLE.new('Scripting.Dictionary'); d.add('a', 42); d.item('a')", "42"},
    {"YAML", "require 'yaml'; YAML.load(\"a: [1, 2]\\nb: x\\n\").then { |h| h['a'].sum.to_s + h['b'] }", "3x"},
    {"a bundled gem's specification", "Gem::Specification.find_by_name('minitest').name", "minitest"},
    {"rake", "require 'rake'; Rake::Task.define_task(:t) { $ran = 1 }; Rake::Task[:t].invoke; $ran", "1"},
    {"test-unit", "require 'test/unit'; Test::Unit::AutoRunner.need_auto_run = false; Test::Unit::TestCase.name",
        "Test::Unit::TestCase"},
    {"power_assert", "require 'power_assert'; PowerAssert.respond_to?(:start)", "True"},
};

} // namespace

TEST_F(Ruby, LibrariesLoadAndWork)
{
    for (const LibraryCase& c : Libraries)
        EXPECT_EQ(Eval(c.code), c.answer) << c.name << ": " << c.code;
}

// A test run whose summary reaches the host through the output.
TEST_F(Ruby, MinitestRunReachesTheHost)
{
    EXPECT_EQ(Eval("require 'minitest'; class T < Minitest::Test; def test_passes = assert(true); "
                   "def test_fails = assert(false); end; Minitest.run(['--seed', '1'])"),
        "False");
    std::string output = Take(lib.output(""));
    EXPECT_NE(output.find("2 runs, 2 assertions, 1 failures, 0 errors, 0 skips"), std::string::npos) << output;
}

// HTTPS to a server the evaluation starts on the loopback, with a key and a
// certificate it makes, verified against that certificate.
TEST_F(Ruby, HttpsToALoopbackServer)
{
    EXPECT_EQ(Eval(R"RUBY(
        require 'openssl'; require 'socket'; require 'net/https'
        key = OpenSSL::PKey::RSA.new(2048)
        cert = OpenSSL::X509::Certificate.new
        cert.version = 2; cert.serial = 1
        cert.subject = cert.issuer = OpenSSL::X509::Name.parse('/CN=localhost')
        cert.public_key = key.public_key
        cert.not_before = Time.now - 60; cert.not_after = Time.now + 3600
        ef = OpenSSL::X509::ExtensionFactory.new(cert, cert)
        cert.add_extension(ef.create_extension('subjectAltName', 'DNS:localhost,IP:127.0.0.1'))
        cert.sign(key, OpenSSL::Digest::SHA256.new)
        context = OpenSSL::SSL::SSLContext.new
        context.cert = cert; context.key = key
        tcp = TCPServer.new('127.0.0.1', 0)
        server = OpenSSL::SSL::SSLServer.new(tcp, context)
        thread = Thread.new do
          client = server.accept
          client.gets("\r\n\r\n")
          client.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")
          client.close
        end
        store = OpenSSL::X509::Store.new; store.add_cert(cert)
        http = Net::HTTP.new('127.0.0.1', tcp.addr[1])
        http.use_ssl = true; http.cert_store = store; http.verify_mode = OpenSSL::SSL::VERIFY_PEER
        body = http.get('/').body
        thread.join; server.close
        body
    )RUBY"),
        "hello");
}

// Every extension of the Ruby inside, and what each imports from beside
// Tessary.dll (zlib1, OpenSSL, libffi, on i686 libgcc), loads from a host
// whose working folder is elsewhere. CTest runs this once more with no DLL
// folder on PATH and Wine's own zlib1.dll refused: then only Tessary's own
// loading finds them.
TEST_F(Ruby, EveryExtensionLoadsFromAnyFolder)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    ASSERT_TRUE(SetCurrentDirectoryA(temp));
    std::string answer = Eval(R"RUBY(
        require 'rbconfig'
        folders = [RbConfig::CONFIG['archdir'], File.join(Gem.default_dir, 'extensions')]
        files = folders.flat_map { |d| Dir.glob('**/*.so', base: d).map { |f| File.join(d, f) } }
        failed = files.filter_map do |f|
          require f
          nil
        rescue LoadError => e
          e.message
        rescue StandardError, ScriptError
          nil # loaded, then unhappy alone: not what this looks for
        end
        [files.size > 90, failed].inspect
    )RUBY");
    EXPECT_EQ(answer, "[true, []]");
}
