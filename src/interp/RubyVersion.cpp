/*
 * Joins libruby's version and patch-level constants; a negative level adds no suffix.
 */
#include "RubyVersion.h"

#include "RubyApi.h"

#include <ruby/version.h>

std::string RubyVersionText()
{
    std::string text = ruby_version;
    if (ruby_patchlevel >= 0)
        text += "p" + std::to_string(ruby_patchlevel);
    return text;
}
