// Keeping the link key out of core dumps: on Linux the process is made not
// dumpable (no core file, no ptrace by its own user, /proc/PID owned by root).
// It stays so for the rest of its life: copies of a key live on in
// connections that started sealed even after a reload drops it. Nothing elsewhere.
#pragma once

void StopCoreDumps();
