#pragma once

// Process-wide settings of the C heap, applied once at start-up (before any thread starts).
namespace HeapTuning {

// Keeps freed heap memory in the process instead of handing it back to the system at once.
// Record lists are built and dropped all the time (a discount run copies every line of an
// order); memory given back has to be faulted in again page by page for the next list, which
// costs far more than copying the records (dozens of microseconds a page on a virtual machine).
// The process then keeps the peak of its heap, as a long-running terminal program may.
void keepFreedMemory();

// Hands the free memory of every heap back to the system, once. For after a rare message of
// megabytes: kept as above, its few copies would hold that peak in the heaps they passed for
// the rest of the run. Costs a walk over the heaps (a millisecond or so), and the next lists
// built fault their pages in again.
void giveBackFreedMemory();

} // namespace HeapTuning
