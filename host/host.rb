# The Ruby side of the tessary program: the module TessaryHost, which the
# program defines in the interpreter once connected, through EvalRuby like
# everything it evaluates. The program hands texts over as hex digits, so
# that no byte of a user's code or arguments needs quoting. Built into the
# program (cmake/EmbedText.cmake) and evaluated under the file name
# <tessary>, whose frames reports leave out.
module TessaryHost
  # A command line that turns out wrong once Ruby reads it (an unknown
  # encoding): one line, as ruby reports it.
  class OptionError < StandardError; end

  @status = 0
  @report = ""
  @hushed = []
  @out, @err = STDOUT, STDERR

  class << self
    # How the latest program or REPL entry ended: its exit status and, after
    # an uncaught exception, Ruby's report of it. What to run next: a
    # -n/-p loop's code (or a REPL entry) to evaluate under file from line on.
    attr_reader :status, :report, :code, :file, :line, :line_call

    # A text the program sent as hex digits, in enc when it is valid there.
    def text(hex, enc = Encoding.default_external)
      s = [hex].pack("H*").force_encoding(enc)
      s.valid_encoding? ? s : s.force_encoding(Encoding::BINARY)
    end

    # Before a program: its name, arguments and the command line's settings
    # (a Hash), applied in ruby's order; -r's libraries last.
    def start(name, args, settings)
      run do
        $stdout, $stderr = @out, @err
        # $0 as ruby gives it; an alias, since assigning Ruby's own $0
        # would retitle the host process.
        $tessary_program_name = name
        eval("alias $0 $tessary_program_name; alias $PROGRAM_NAME $tessary_program_name")
        encodings(settings[:encoding])
        without_gems if settings[:no_gems]
        ARGV.replace(args.map { |a| external(a) })
        ARGF.inplace_mode = settings[:in_place] if settings.key?(:in_place)
        $LOAD_PATH.unshift(*settings[:dirs].map { |d| File.expand_path(d) })
        settings[:warnings].each { |w| warnings(w) }
        $DEBUG = true if settings[:debug]
        quietly do
          $/ = settings[:separator] if settings.key?(:separator)
          $\ = $/ if settings[:chomp]
          $; = Regexp.new(settings[:split]) if settings[:split]
        end
        # ruby's hints in reports, as a program run by ruby gets them (in
        # ruby's order); error_highlight needs the source lines of code
        # compiled from a text.
        unless settings[:no_error_highlight]
          require "error_highlight"
          RubyVM.keep_script_lines = true
        end
        require "did_you_mean" unless settings[:no_did_you_mean]
        settings[:libs].each { |lib| require lib }
        nil
      end
    end

    # The program to run, compiled as ruby compiles it, so that a syntax
    # error is ruby's report of the program as written: a script file, -e or
    # standard input (which the program then evaluates itself, under its
    # name), or the code of a -n/-p loop, kept for the program to evaluate at
    # the top level. What follows __END__ becomes DATA. Runs nothing; check
    # compiles a loop's code too, for -c. Answers "loop", or the size in
    # bytes of the code before __END__ and where its first BEGIN block
    # starts (-1 when it has none).
    def compile(file, code, loop, check)
      run do
        $stdout, $stderr = @out, @err
        code, data, offset = split_end(code)
        @code = nil
        if loop
          # On line 0, so that the code's own lines keep their numbers.
          head = "while gets;"
          head << "$_.chomp!;" if loop.include?("l")
          head << "$F = $_.split;" if loop.include?("a")
          tail = loop.include?("p") ? "\nprint $_\nend" : "\nend"
          body, begins = hoist_begins(code)
          @code, @file, @line = head + "\n" + body + tail + "\n" + begins, file, 0
          line_helpers
        elsif file == "-e" || file == "-"
          RubyVM::InstructionSequence.compile(code, file)
        else
          RubyVM::InstructionSequence.compile_file(file)
        end
        RubyVM::InstructionSequence.compile(@code, @file, nil, @line) if check && @code
        Object.const_set(:DATA, data_of(file, data, offset)) if data && file != "-e"
        loop ? "loop" : "#{code.bytesize} #{first_begin(code) || -1}"
      end
    end

    # The program reads and writes the process's streams, as under ruby
    # (each evaluation starts with the library's console); Ruby's own
    # STDIN reads as ruby's does, with $/ and -0.
    def direct
      $stdin, $stdout, $stderr = STDIN, @out, @err
      unhush
    end

    # Before the evaluation that runs a program compile has checked: its
    # parse would warn once more, into the library's console, as the
    # program's BEGIN block that calls direct has not run yet. So it parses
    # silently, and direct puts the warning level back.
    def hush
      @hushed = [$VERBOSE]
      $VERBOSE = nil
    end

    def unhush
      $VERBOSE = @hushed.pop unless @hushed.empty?
      nil
    end

    # The outcome of the program that failed with e.
    def failed(e)
      @status, @report = e.is_a?(SystemExit) ? [e.status, ""] : [1, report_of(e)]
    end

    # -t: code's value for the library to give as text.
    def value(code)
      run { eval(code, TOPLEVEL_BINDING, "-e", 1) }
    end

    # A REPL entry, run by the program at the top of its evaluation as a
    # script is: enter before it (its code, first line, the terminal's
    # width), leave after it. Its output is written as it comes, to the
    # terminal or wherever the user's code pointed $stdout and $stderr.
    def enter(code, line, width)
      @status, @report = 0, ""
      @code, @file, @line, @width = code, "(tessary)", line, width
      $stdout, $stderr = @out, @err
      nil
    end

    def leave
      @out, @err = $stdout, $stderr
      STDOUT.flush
      STDERR.flush
      nil
    end

    # The entry's value, kept in _ as irb does, and its pretty-printed text.
    def show(value)
      TOPLEVEL_BINDING.local_variable_set(:_, value)
      shown(value, @width)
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

    # What a literal's completion offers: its class's methods, found without
    # evaluating anything.
    LITERALS = [[/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/, String], [/:\w+[?!]?/, Symbol],
                [/\d[\d_]*\.\d[\d_]*(?:e-?\d+)?/, Float], [/\d[\d_]*/, Integer],
                [/\[.*\]/m, Array], [/\{.*\}/m, Hash], [%r{/(?:[^/\\]|\\.)*/[imx]*}, Regexp],
                [/\d+\.\.\.?\d+|\(.*\.\..*\)/m, Range]]

    # Completions of what the line before the cursor ends with, one a line,
    # each the whole line with its last word completed: methods after a
    # receiver ("recv.me", a literal, a variable, "Mod::Na"), file names
    # inside require "…", else locals, @ivars, $globals, methods of main,
    # constants and keywords.
    def complete(line)
      main = TOPLEVEL_BINDING.receiver
      if (m = line.match(/\b(require(?:_relative)?|load)\s*\(?\s*["']([^"']*)\z/))
        start, names = m.begin(2), files(m[1], m[2])
      elsif (m = line.match(/(?<recv>#{LITERALS.map(&:first).join("|")}|[@$]{0,2}\w+(?:::[A-Z]\w*)*)(?<sep>\.|::)(?<part>\w*[?!]?)\z/))
        start = m.begin(:recv)
        recv = literal_class(m[:recv])
        found, recv = recv ? [true, nil] : receiver(m[:recv])
        return "" unless found
        names = recv ? recv.methods : literal_class(m[:recv]).instance_methods
        names += recv.constants if m[:sep] == "::" && recv.is_a?(Module)
        prefix = m[:recv] + m[:sep]
        names = names.map { |n| prefix + n.to_s }
      else
        word = line[/[@$]{0,2}\w*[?!]?\z/]
        start = line.size - word.size
        names = if word.start_with?("$") then global_variables
                elsif word.start_with?("@") then main.instance_variables
                else TOPLEVEL_BINDING.local_variables + main.methods + main.private_methods +
                     Object.constants + KEYWORDS
                end
      end
      word = line[start..]
      names.map(&:to_s).select { |n| n.start_with?(word) }.uniq.sort.first(1000)
           .map { |n| line[0, start] + n }.join("\n")
    rescue Exception
      ""
    end

    private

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

    # --disable-gems: the library's RubyGems on first need taken away, so
    # that require is the interpreter's own and Gem and gem do not exist,
    # as under ruby --disable-gems.
    def without_gems
      return if $LOADED_FEATURES.any? { |f| f.end_with?("/rubygems.rb") }
      Object.send(:remove_const, :Gem) if Object.autoload?(:Gem)
      Kernel.module_eval do
        alias_method :require, :gem_original_require
        private :require
        remove_method :gem_original_require, :gem
      end
    end

    # The helpers ruby defines for -n and -p: Kernel#chomp, #chop, #sub and
    # #gsub, which change the loop's line ($_) and answer it. The loop runs
    # at the top level of TOPLEVEL_BINDING, whose $_ is the one its code sees;
    # the call is made there too, so that sub's and gsub's $~ are the code's.
    def line_helpers
      %i[chomp chop sub gsub].each do |name|
        Kernel.send(:define_method, name) do |*args, &block|
          TessaryHost.instance_variable_set(:@line_call, [args, block])
          TOPLEVEL_BINDING.eval("$_ = $_.#{name}(*TessaryHost.line_call[0], &TessaryHost.line_call[1])")
        end
        Kernel.send(:private, name)
      end
    end

    # Writing settings that would warn that they are deprecated, as ruby's
    # own options set them: silently.
    def quietly
      verbose, $VERBOSE = $VERBOSE, nil
      yield
    ensure
      $VERBOSE = verbose
    end

    # -E ex[:in]
    def encodings(names)
      return unless names
      external, internal = names.split(":", 2)
      quietly do
        Encoding.default_external = Encoding.find(external) unless external.to_s.empty?
        Encoding.default_internal = Encoding.find(internal) unless internal.to_s.empty?
      end
    rescue ArgumentError => e
      raise OptionError, e.message
    end

    # A text from outside as ruby makes ARGV's: in the default external
    # encoding, converted to the internal one when there is one.
    def external(text)
      text = text.dup.force_encoding(Encoding.default_external)
      internal = Encoding.default_internal
      internal ? (text.encode(internal) rescue text) : text
    end

    # -w and -W[level|:category]
    def warnings(setting)
      case setting
      when "", "2"
        $VERBOSE = true
        Warning[:deprecated] = true
      when "1" then $VERBOSE = false
      when "0" then $VERBOSE = nil
      when /\A:(no-)?(\w+)\z/
        Warning[$2.to_sym] = !$1 if %w[deprecated experimental].include?($2)
      end
    end

    # The code before a __END__ line as Ruby's parser finds it (not inside a
    # string or heredoc), and the bytes after that line.
    def split_end(code)
      return [code, nil, 0] unless code.match?(/^__END__\r?$/)
      require "ripper"
      token = Ripper.lex(code).find { |_, type, _| type == :on___end__ }
      return [code, nil, 0] unless token
      (row, column), _, text = token
      at = code.lines[0, row - 1].sum(&:bytesize) + column
      rest = at + text.bytesize
      [code.byteslice(0, at), code.byteslice(rest..) || "", rest]
    end

    # A loop's BEGIN blocks, which ruby runs once before the loop: each is
    # blanked where it stands, so that no line of the code moves, and given
    # back to go after the loop, where BEGIN is allowed and runs first all
    # the same (its own lines are then counted from there).
    def hoist_begins(code)
      return [code, ""] unless code.include?("BEGIN")
      require "ripper"
      tokens = Ripper.lex(code).reject { |_, type, _| type == :on_sp || type == :on_ignored_nl || type == :on_nl }
      starts = [0]
      code.each_line { |l| starts << starts.last + l.bytesize }
      offset = ->((row, column)) { starts[row - 1] + column }
      body, begins = code.b, +"".b
      tokens.each_with_index do |(at, type, text), i|
        next unless type == :on_kw && text == "BEGIN" && tokens[i + 1]&.at(1) == :on_lbrace
        depth = 0
        close = tokens[(i + 1)..].find do |_, t, _|
          depth += 1 if t == :on_lbrace || t == :on_tlambeg
          depth -= 1 if t == :on_rbrace
          depth.zero?
        end
        next unless close
        from, to = offset.(at), offset.(close[0]) + 1
        begins << body.byteslice(from...to) << "\n"
        body[from...to] = body.byteslice(from...to).gsub(/[^\n]/n, " ")
      end
      [body.force_encoding(code.encoding), begins.force_encoding(code.encoding)]
    end

    # The byte offset of the first BEGIN keyword in code, or nil.
    def first_begin(code)
      return nil unless code.include?("BEGIN")
      require "ripper"
      token = Ripper.lex(code).find { |_, type, text| type == :on_kw && text == "BEGIN" }
      return nil unless token
      (row, column), = token
      code.lines[0, row - 1].sum(&:bytesize) + column
    end

    # DATA as ruby opens it: the script's file at the bytes after __END__;
    # standard input was read whole, so its rest is kept in a StringIO.
    def data_of(file, data, offset)
      return (require "stringio"; StringIO.new(data)) if file == "-"
      io = File.open(file)
      io.seek(offset)
      io
    end

    def literal_class(text)
      LITERALS.find { |pattern, _| text.match?(/\A(?:#{pattern})\z/) }&.last
    end

    # Only what evaluates without side effects: a local, an instance or
    # global variable, a constant path.
    def receiver(text)
      main = TOPLEVEL_BINDING.receiver
      if text.match?(/\A[a-z_]\w*\z/) && TOPLEVEL_BINDING.local_variable_defined?(text)
        [true, TOPLEVEL_BINDING.local_variable_get(text)]
      elsif text.match?(/\A@\w+\z/)
        [main.instance_variable_defined?(text), main.instance_variable_get(text)]
      elsif text.match?(/\A\$\w+\z/)
        [global_variables.include?(text.to_sym), eval(text, TOPLEVEL_BINDING)]
      elsif text.match?(/\A[A-Z]\w*(?:::[A-Z]\w*)*\z/)
        [true, Object.const_get(text)]
      else
        [false, nil]
      end
    rescue Exception
      [false, nil]
    end

    # Loadable names under the load path (require) or file names beside the
    # REPL (require_relative, load) that begin with prefix.
    def files(how, prefix)
      roots = how == "require" ? $LOAD_PATH.map(&:to_s) : [Dir.pwd]
      roots.flat_map do |root|
        Dir.glob("#{Dir.glob_escape(root) rescue root}/#{prefix}*").map do |path|
          name = path.delete_prefix(root + "/")
          next name + "/" if File.directory?(path)
          how == "load" ? name : name.sub(/\.(rb|so)\z/, "")
        end
      end.compact
    end

    # irb's form of a value: pp's text to the terminal's width.
    def shown(value, width)
      require "pp"
      PP.pp(value, +"", width).chomp
    rescue NoMethodError
      "(Object doesn't support #inspect)"
    end

    # Ruby's own report of an uncaught exception, without the frames of this
    # program's code, of the evaluation that ran it, or of the lazy RubyGems
    # require (which also makes a failed require a second, nested LoadError).
    def report_of(e)
      seen = {}
      cause = e
      while cause && !seen[cause]
        seen[cause] = true
        trace = (cause.backtrace || []).reject { |line| line.start_with?("<tessary>:", "<internal:tessary") }
        # the evaluation's frames under the program's: EvalRuby's, its
        # eval, and (without a line) the host's call
        trace.pop while trace.last&.match?(/\Aeval:\d+:in `(?:eval|<main>)'\z|\A[^:]*:in `eval'\z/)
        cause.set_backtrace(trace) unless cause.frozen?
        cause = cause.cause
      end
      return "tessary: #{e.message}\n" if e.is_a?(OptionError)
      if e.is_a?(LoadError) && e.cause.is_a?(LoadError) && e.cause.message == e.message
        e = e.class.new(e.message).tap { |copy| copy.set_backtrace(e.backtrace) }
      end
      if e.backtrace.empty?
        return e.is_a?(SyntaxError) ? "#{e.message}\n" : "tessary: #{e.message} (#{e.class})\n"
      end
      e.full_message(highlight: false, order: :top)
    rescue Exception
      "#{e.class}\n"
    end
  end
end
