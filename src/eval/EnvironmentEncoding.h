// The environment named in the encoding Ruby on Windows keeps it in.
#pragma once

// Makes ENV's writers, readers, finders and delete convert names and values
// to UTF-8 on Windows, where Ruby takes their bytes as UTF-8 and the host's
// strings are in the ANSI code page. Does nothing elsewhere.
// Raises like any evaluation; run it under protection.
void InstallEnvironmentEncoding();
