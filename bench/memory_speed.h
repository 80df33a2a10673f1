// The bare digest speeds: each digest alone over one 1 MiB buffer in memory, fed again
// and again, so no file or read loop is involved. Shared by both benchmark programs.
#pragma once

// Prints one line per digest, "memory_md5 <MB/s>" and so on. Each digest runs for at
// least `seconds`.
void PrintMemorySpeeds(double seconds);
