// The functions every pushed or pulled packet runs through start on a cache
// line of their own: where they fall otherwise moves with every unrelated
// change to their library, and a packet's cost with it, by a few percent.
#pragma once

#if defined(__GNUC__)
#define TESSERA_PACKET_PATH __attribute__((aligned(64)))
#else
#define TESSERA_PACKET_PATH
#endif
