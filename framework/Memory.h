#pragma once
#include <chrono>
#include <functional>

// How the process holds its heap. Each activation replaces the shown text, and texts run to megabytes: the
// window's document, its copy of the text and the clipboard's each take blocks of that size, freed and taken
// again on the next activation.
namespace Memory {

// Lets blocks up to 32 MB come from the heap. By default the C library maps each block above 128 KB fresh
// from the system and unmaps it when freed, so every page of a large text faults in again on each activation
// (a third of a 1 MB activation). Call once, at start.
void keepLargeBlocksInHeap();

// Gives the heap's free memory back to the system `delay` after the last call; each call starts the wait
// again, so activations in quick succession keep their memory and a window left alone does not hold what a
// large text left behind.
void releaseWhenIdle(std::chrono::milliseconds delay = std::chrono::seconds(10));

// What releaseWhenIdle runs when the wait ends (the C library's trim unless a test sets another).
void setReleaseForTesting(std::function<void()> release);

} // namespace Memory
