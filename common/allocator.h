#pragma once

// Keeps freed buffers of up to a few megabytes (rasters, decoded pictures, snapshots, request
// and result frames and their copies) in the heap for reuse, on every thread. glibc's default
// maps the first such buffers afresh and then moves its thresholds with the largest buffer
// freed so far: a thread's heap hands its freed buffers back to the system once they pass
// about twice that size, and faults them in again a few strokes later, so the resident set
// steps up and down by several megabytes while the memory in use stays flat. Kept, the
// resident set levels off at what the busiest stroke needed (about 12 MB of freed buffers
// across the threads' heaps on a 768-pixel canvas), and a stroke end reuses pages it has.
// Call at the start of main(), before any other thread exists. Does nothing without glibc.
void keepLargeBuffersInHeap();
