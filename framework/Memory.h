#pragma once
#include <chrono>

// How the process holds its heap. Each activation replaces the shown text, and texts run to megabytes: the
// window's document, its copy of the text and the clipboard's each take blocks of that size, freed and taken
// again on the next activation.
namespace Memory {

// Lets blocks up to 32 MB come from the heap, and keeps up to 64 MB free at its top. By default the C library
// maps each block above 128 KB fresh from the system and unmaps it when freed, and hands back the heap's top
// once 128 KB of it are free, so every page of a large text or feed faults in again each time (a third of a
// 1 MB activation). Call once, at start.
void keepLargeBlocksInHeap();

// Gives the heap's free memory back to the system (through the platform's heap service) `delay` after the last
// call; each call starts the wait again. The dispatcher calls it after each run of program handlers, so
// activations in quick succession keep their memory and an application left alone does not hold what a large
// text or feed left behind.
void releaseWhenIdle(std::chrono::milliseconds delay = std::chrono::seconds(10));

} // namespace Memory
