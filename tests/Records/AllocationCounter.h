#pragma once

// The records test replaces the global operator new and delete with versions that count the
// blocks alive, so that a test can see whether releasing an object freed everything it held.
// The count is process-wide; read it only while no other thread allocates.
namespace recordstest {

// Blocks obtained through operator new (any form) and not yet returned.
long liveAllocations();

}  // namespace recordstest
