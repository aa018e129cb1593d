# RubyGems on first need, evaluated when the interpreter starts (LazyGems.cpp).
# RubyGems keeps the interpreter's own require as gem_original_require and
# leaves that alias alone when it finds it, so after loading it the chain is
# what a plain `ruby` has. A wrapper still in place after RubyGems loaded
# (it did not replace it) gives up rather than loop.
Object.autoload(:Gem, "rubygems")

module Kernel
  alias_method :gem_original_require, :require
  private :gem_original_require

  def require(path)
    # A piece of RubyGems itself (Bundler requires some before RubyGems):
    # RubyGems first, as a program that ruby runs has it from the start.
    name = path.respond_to?(:to_path) ? path.to_path : path
    if name.is_a?(String) && name.start_with?("rubygems/") && Object.autoload?(:Gem)
      gem_original_require("rubygems")
      return require(path) unless Kernel.instance_method(:require).source_location&.first == __FILE__
    end
    gem_original_require(path)
  rescue LoadError => e
    raise e unless e.path == name
    begin
      gem_original_require("rubygems")
    rescue LoadError
      raise e
    end
    raise e if Kernel.instance_method(:require).source_location&.first == __FILE__
    require(path)
  end

  def gem(name, *requirements)
    gem_original_require("rubygems")
    if Kernel.instance_method(:gem).source_location&.first == __FILE__
      raise NoMethodError.new("undefined method `gem' for #{self}", :gem)
    end
    gem(name, *requirements)
  end

  private :require, :gem
end
