# Ruby on Windows takes the bytes of an environment variable's name and value
# as UTF-8, whatever the string's encoding says; a string in the ANSI code
# page (every literal of a host's code) would be stored garbled, or not
# found. Such strings are converted to UTF-8 first, by ENV's writers,
# readers and deleters. Ruby hands the environment back in UTF-8,
# which reaches the host in its code page.
if RUBY_PLATFORM.match?(/mingw|mswin/)
  class << ENV
    prepend(Module.new do
      utf8 = lambda do |text|
        next text unless text.is_a?(String) && !text.ascii_only?
        next text if [Encoding::UTF_8, Encoding::BINARY].include?(text.encoding)
        text.encode(Encoding::UTF_8)
      rescue EncodingError
        text # not text of its encoding: Ruby's own rules then
      end
      in_utf8 = lambda do |hash|
        hash.to_hash.to_h { |name, value| [utf8.(name), utf8.(value)] }
      end

      # Readers and deleters look names up the same way.
      %i[[] fetch key? include? has_key? member? delete assoc].each do |method|
        define_method(method) { |name, *rest, &block| super(utf8.(name), *rest, &block) }
      end
      %i[values_at slice except].each do |method|
        define_method(method) { |*names| super(*names.map(&utf8)) }
      end
      %i[key value? has_value? rassoc].each do |method|
        define_method(method) { |value| super(utf8.(value)) }
      end
      %i[[]= store].each do |method|
        define_method(method) { |name, value| super(utf8.(name), utf8.(value)) }
      end
      %i[update merge!].each do |method|
        define_method(method) { |*hashes, &block| super(*hashes.map(&in_utf8), &block) }
      end
      define_method(:replace) { |hash| super(in_utf8.(hash)) }
    end)
  end
end
