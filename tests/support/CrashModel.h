#pragma once
// The crash model of the page cache, for the file calls of base/File. While
// recording, every change that has not reached the disk yet (a write or
// truncation before the file's flush, a rename or link before the folder's
// sync) is remembered together with what the file held on disk before it. A
// crash may lose any of them, let them reach the disk in another order, or
// tear a write part-way. The first use puts the recording calls in place for
// the rest of the test program; while not recording they only pass the calls
// on, copying nothing.

#include <cstddef>

namespace kestovar::fault {

// Starts or stops recording; forgets what was recorded.
void RecordUnflushed(bool on);
// How many different outcomes a crash at this moment may leave: for each file
// with unflushed changes, every subset of them applied in order, the subsets
// of two or more applied in reverse order, and each write torn in half after
// the ones before it; the outcomes of several files combined.
std::size_t CrashOutcomes();
// Rewrites the files as outcome i of CrashOutcomes leaves them (uncounted),
// forgets the unflushed changes and stops recording.
void ApplyCrashOutcome(std::size_t i);

}  // namespace kestovar::fault
