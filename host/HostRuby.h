// The Ruby side of the tessary program: a module it defines in the
// interpreter (through EvalRuby, like everything it evaluates) once
// connected. The program hands texts over as hex digits, so that no byte of
// a user's code or arguments needs quoting.
#pragma once

// Evaluating this text defines the module and gives nil. The start, program and entry methods pass
// their work as a block to run, which first resets @status and @report, then notes how the block
// ended and raises the exception again, so the evaluation itself still ends with it. SystemExit
// sets just the status; another exception sets status 1 and a report whose backtrace is cut at the
// first "<tessary>:" frame. The methods incomplete? and complete bypass run, so asking them leaves
// the last status and report readable. The raw string lets Ruby's quotes and backslashes stand
// unescaped.
static const char HostRubyCode[] = R"RUBY(
module TessaryHost
  @status = 0
  @report = ""

  class << self
    # How the latest program or REPL entry ended: its exit status and, after
    # an uncaught exception, Ruby's report of it.
    attr_reader :status, :report

    # A text the program sent as hex digits, in enc when it is valid there.
    def text(hex, enc = Encoding.default_external)
      s = [hex].pack("H*").force_encoding(enc)
      s.valid_encoding? ? s : s.force_encoding(Encoding::BINARY)
    end

    # Before a program: its name, arguments, load path and libraries (-I,
    # -r), which write to the process's own streams.
    def start(name, args, dirs, libs)
      run do
        $stdout, $stderr = STDOUT, STDERR
        # $0 as ruby gives it; an alias, since assigning Ruby's own $0
        # would retitle the host process.
        $tessary_program_name = name
        eval("alias $0 $tessary_program_name; alias $PROGRAM_NAME $tessary_program_name")
        ARGV.replace(args)
        $LOAD_PATH.unshift(*dirs.map { |d| File.expand_path(d) })
        libs.each { |lib| require lib }
        nil
      end
    end

    # A program's code under its file name, so that __FILE__ and every
    # error's lines are the file's. A script writes to the process's own
    # streams as under ruby, and has no answer; -e code is captured, and its
    # value is the answer.
    def program(file, code, direct)
      run do
        $stdout, $stderr = STDOUT, STDERR if direct
        value = eval(code, TOPLEVEL_BINDING, file, 1)
        value unless direct
      end
    end

    # A REPL entry from line on: its value's inspect, kept in _ as irb does.
    def entry(code, line)
      run do
        value = eval(code, TOPLEVEL_BINDING, "(tessary)", line)
        TOPLEVEL_BINDING.local_variable_set(:_, value)
        value.inspect
      end
    end

    # Whether code ends before Ruby's parser expects it to: an open def,
    # class, do, bracket, string, heredoc or =begin.
    def incomplete?(code)
      verbose, $VERBOSE = $VERBOSE, nil
      RubyVM::InstructionSequence.compile(code)
      false
    rescue SyntaxError => e
      e.message.match?(/unexpected end-of-input|meets end of file|anywhere before EOF/)
    ensure
      $VERBOSE = verbose
    end

    KEYWORDS = %w[BEGIN END __ENCODING__ __FILE__ __LINE__ alias and begin break case class def defined?
                  do else elsif end ensure false for if in module next nil not or redo rescue retry
                  return self super then true undef unless until when while yield]

    # Completions of word, one a line: methods of a receiver ("recv.me",
    # "Mod::Na"), else locals, methods of main, constants and keywords.
    def complete(word)
      if (m = word.match(/\A(.+)(\.|::)([^.:]*)\z/m))
        recv_text, sep, part = m[1], m[2], m[3]
        found, recv = receiver(recv_text)
        return "" unless found
        names = recv.methods
        names += recv.constants if sep == "::" && recv.is_a?(Module)
        prefix = recv_text + sep
      else
        part, prefix = word, ""
        main = TOPLEVEL_BINDING.receiver
        names = TOPLEVEL_BINDING.local_variables + main.methods + main.private_methods +
                Object.constants + KEYWORDS
      end
      names.map(&:to_s).select { |n| n.start_with?(part) }.uniq.sort.first(1000)
           .map { |n| prefix + n }.join("\n")
    rescue Exception
      ""
    end

    private

    # Only what evaluates without side effects: a local, a constant path,
    # a global, a literal.
    def receiver(text)
      simple = TOPLEVEL_BINDING.local_variable_defined?(text) rescue false
      simple ||= text.match?(/\A(?:(?:::)?[A-Z]\w*(?:::[A-Z]\w*)*|\$\w+|-?\d+(?:\.\d+)?|"[^"\\#]*"|'[^'\\]*'|:\w+|\[\]|\{\})\z/)
      return [false, nil] unless simple
      [true, eval(text, TOPLEVEL_BINDING)]
    rescue Exception
      [false, nil]
    end

    def run
      @status, @report = 0, ""
      yield
    rescue SystemExit => e
      @status = e.status
      raise
    rescue Exception => e
      @status, @report = 1, report_of(e)
      raise
    end

    # Ruby's own report of an uncaught exception, without our frames.
    def report_of(e)
      cause = e
      while cause
        trace = (cause.backtrace || []).take_while { |line| !line.start_with?("<tessary>:") }
        cause.set_backtrace(trace) unless cause.frozen?
        cause = cause.cause
      end
      return "#{e.message}\n" if e.backtrace.empty? && e.is_a?(SyntaxError)
      e.full_message(highlight: false, order: :top)
    rescue Exception
      "#{e.class}\n"
    end
  end
end
nil
)RUBY";
