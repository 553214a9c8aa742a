#pragma once
// Makes the file calls of base/File fail, to test what a failure or a crash
// at each of them leaves behind. Every call that changes a file is counted:
// a write, truncation or flush, the rename or link that puts a file in place,
// and the sync of the folder that makes it durable (the removal of a temporary
// file is not counted, nor the rename that stands in for a link). A failing
// call fails with EIO ("I/O error 5") before it has any effect. The first use
// puts the counting calls in place for the rest of the test program.

namespace kestovar::fault {

// The k-th counted call from now on fails, the others do not (k <= 0: none).
// Starts the count anew.
void FailAtWrite(long k);
// The k-th counted call from now on and every one after it fail: the files
// stay as a crash at that point leaves them. Starts the count anew.
void FailFromWrite(long k);
// The calls counted since the last FailAtWrite or FailFromWrite.
long WritesSoFar();

}  // namespace kestovar::fault
