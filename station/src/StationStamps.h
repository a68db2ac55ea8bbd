#pragma once
// A test hook for the benchmarks: with KVR_STATION_STAMPS naming a file, the
// steps of a vision command append "<step> <monotonic ns>\n" to it, on the
// clock the console stamps its commands with, so that the parts of a round
// trip are measured on one clock and add up. Nothing without the variable.
// Safe from any thread.
void StationStamp(const char* step);
