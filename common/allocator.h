#pragma once

// Keeps freed buffers of up to a few megabytes in the heap for reuse. glibc's default maps
// each such buffer afresh and hands it back when freed, so every snapshot, request frame and
// the socket's copies of it cost a few hundred page faults on the way from the pen to the
// network (about a millisecond per stroke end on a 768-pixel canvas).
// Call at the start of main(), before any other thread exists. Does nothing without glibc.
void keepLargeBuffersInHeap();
